// Tables of kernels over the filter orders: entry m is the kernel instantiated for order m, for
// every order 0 <= m < IIR_MAX_TAPS, so that no order can be missing whatever the limit.
#pragma once

#include <array>
#include <type_traits>
#include <utility>

#include "vexa/iir_filter.h"

namespace vexa::iir {

// order_table([](auto m) { return &kernel<decltype(m)::value>; }): `make` is called with
// std::integral_constant<int, m> for each order, at compile time. All entries must have one type.
template <typename Make>
consteval auto order_table(Make make)
{
    const auto table = [&]<int... M>(std::integer_sequence<int, M...>) {
        return std::array{make(std::integral_constant<int, M>{})...};
    }(std::make_integer_sequence<int, IIR_MAX_TAPS>{});
    static_assert(std::tuple_size_v<decltype(table)> == IIR_MAX_TAPS);
    return table;
}

} // namespace vexa::iir
