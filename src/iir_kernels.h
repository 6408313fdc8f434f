// Direct form I kernels of the filter library, one instantiation per order.
//
// Each output sample waits for the previous one through a multiply and 2m - 1 additions, so
// the kernels keep that chain in registers: the accumulator is a local, y[i-1] is carried in a
// register from one sample to the next, and the coefficients are copied out of the record so
// that stores to the output cannot force them to be reloaded. The operations and their order
// are exactly those of the accumulate-in-y[i] loop; only where the operands live differs.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "vexa/iir_filter.h"

namespace vexa::iir {

// Runs samples 0..n-1 of y[i] = sum_j (bg[j] x[i-j]) - sum_{j>=1} a[j] y[i-j], interleaved tap
// by tap and starting from 0.0, where bg[j] is already b[j] * gain. x[-M..-1] and y[-M..-1]
// must be readable: they are the M samples before the block.
template <int M>
inline void direct_form_1(const double *bg, const double *a, const double *__restrict x,
                          double *__restrict y, int n)
{
    double cb[M + 1];
    double ca[M + 1];
    for (int j = 0; j <= M; ++j) {
        cb[j] = bg[j];
        ca[j] = a[j];
    }
    double y1 = 0.0;
    if constexpr (M > 0)
        y1 = y[-1];
    for (int i = 0; i < n; ++i) {
        // Tap 0: its feedback coefficient is 0.0 and its sample is the accumulator itself, so
        // an infinite accumulator becomes NaN here, as in the plain loop.
        double acc = 0.0 + cb[0] * x[i];
        acc = acc - 0.0 * acc;
        [&]<int... J>(std::integer_sequence<int, J...>) {
            ((acc = acc + cb[J + 1] * x[i - (J + 1)],
              acc = acc - ca[J + 1] * (J == 0 ? y1 : y[i - (J + 1)])),
             ...);
        }(std::make_integer_sequence<int, M>{});
        y[i] = acc;
        y1 = acc;
    }
}

using Kernel = void (*)(const double *, const double *, const double *, double *, int);

template <std::size_t... M>
constexpr auto make_kernels(std::index_sequence<M...>)
{
    return std::array<Kernel, sizeof...(M)>{&direct_form_1<static_cast<int>(M)>...};
}

// kernels[m] filters with order m, 0 <= m < IIR_MAX_TAPS.
inline constexpr auto kernels = make_kernels(std::make_index_sequence<IIR_MAX_TAPS>{});

// Coefficient-track kernel: column first + i of the tracks belongs to sample i. The feed-forward
// and feedback sums are kept apart, each starting from 0.0, and subtracted once at the end.
template <int M>
inline void direct_form_1_tracks(const IIRfiltAdapt *f, int first, const double *__restrict x,
                                 double *__restrict y, int n)
{
    const double gain = f->gain;
    double y1 = 0.0;
    if constexpr (M > 0)
        y1 = y[-1];
    for (int i = 0; i < n; ++i) {
        const int c = first + i;
        double ff = (f->b[0][c] * gain) * x[i] + 0.0;
        double fb = 0.0;
        [&]<int... J>(std::integer_sequence<int, J...>) {
            ((ff = (f->b[J + 1][c] * gain) * x[i - (J + 1)] + ff,
              fb = f->a[J + 1][c] * (J == 0 ? y1 : y[i - (J + 1)]) + fb),
             ...);
        }(std::make_integer_sequence<int, M>{});
        y[i] = ff - fb;
        y1 = y[i];
    }
}

using AdaptKernel = void (*)(const IIRfiltAdapt *, int, const double *, double *, int);

template <std::size_t... M>
constexpr auto make_adapt_kernels(std::index_sequence<M...>)
{
    return std::array<AdaptKernel, sizeof...(M)>{&direct_form_1_tracks<static_cast<int>(M)>...};
}

inline constexpr auto adapt_kernels = make_adapt_kernels(std::make_index_sequence<IIR_MAX_TAPS>{});

} // namespace vexa::iir
