// Direct form I kernels of the filter library, one instantiation per order.
//
// Each output sample waits for the previous one through a multiply and 2m - 1 additions, so
// the kernels keep that chain in registers: the accumulator is a local, the recent samples are
// carried in registers from one sample to the next, and the coefficients are copied out of the
// record so that stores to the output cannot force them to be reloaded. The operations and
// their order are exactly those of the accumulate-in-y[i] loop; only where the operands live
// differs.
#pragma once

#include <utility>

#include "order_table.h"
#include "vexa/iir_filter.h"

namespace vexa::iir {

// Orders up to this one keep their rings entirely in registers; above it the rings would spill
// to the stack and be shuffled through memory on every sample, so the block's own arrays serve
// as the window instead once the first M samples are done.
inline constexpr int kRingOrders = 4;

// One whole call of order M. The recent inputs and outputs live in local rings (newest first)
// loaded from the histories at the start; a block shorter than M simply leaves older history in
// the rings. Coefficients are read one double at a time straight from the record: a wider load
// over a just-written a[0] or over separately stored products would miss store forwarding and
// stall the first sample. UnitGain leaves out the exact multiplication by a gain of 1.0.
template <int M, bool UnitGain>
inline void filter_call(IIRfilt *f, const double *__restrict x, double *__restrict y, int n)
{
    double cb[M + 1];
    double ca[M + 1];
    double xr[M + 1];
    double yr[M + 1];
    const double gain = f->gain;
    for (int j = 0; j <= M; ++j)
        cb[j] = UnitGain ? f->b[j] : f->b[j] * gain;
    for (int j = 1; j <= M; ++j)
        ca[j] = f->a[j];
    for (int j = 0; j < M; ++j) {
        xr[j] = f->xhist[M - 1 - j];
        yr[j] = f->yhist[M - 1 - j];
    }

    const int ring_samples = M <= kRingOrders || n < M ? n : M;
    for (int i = 0; i < ring_samples; ++i) {
        const double xi = x[i];
        // Tap 0: its feedback coefficient is 0.0 and its sample is the accumulator itself, so
        // an infinite accumulator becomes NaN here, as in the plain loop.
        double acc = 0.0 + cb[0] * xi;
        acc = acc - 0.0 * acc;
        [&]<int... J>(std::integer_sequence<int, J...>) {
            ((acc = acc + cb[J + 1] * xr[J], acc = acc - ca[J + 1] * yr[J]), ...);
        }(std::make_integer_sequence<int, M>{});
        [&]<int... J>(std::integer_sequence<int, J...>) {
            ((xr[M - 1 - J] = xr[M - 2 - J], yr[M - 1 - J] = yr[M - 2 - J]), ...);
        }(std::make_integer_sequence<int, (M > 0 ? M - 1 : 0)>{});
        xr[0] = xi;
        yr[0] = acc;
        y[i] = acc;
    }
    if (ring_samples == n) {
        for (int j = 0; j < M; ++j) {
            f->xhist[M - 1 - j] = xr[j];
            f->yhist[M - 1 - j] = yr[j];
        }
        return;
    }

    // From sample M on every operand lies in the block; y[i-1] stays in a register.
    if constexpr (M > kRingOrders) {
        double y1 = yr[0];
        for (int i = M; i < n; ++i) {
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
        for (int k = 0; k < M; ++k) {
            f->xhist[k] = x[n - M + k];
            f->yhist[k] = y[n - M + k];
        }
    }
}

using CallKernel = void (*)(IIRfilt *, const double *, double *, int);

// call_kernels<g>[m] filters a whole block with order m, 0 <= m < IIR_MAX_TAPS.
template <bool UnitGain>
inline constexpr auto call_kernels =
    order_table([](auto m) -> CallKernel { return &filter_call<decltype(m)::value, UnitGain>; });

} // namespace vexa::iir
