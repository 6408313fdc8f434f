// Direct form I kernels of the filter library, one instantiation per order.
//
// Each output sample waits for the previous one through a multiply and 2m - 1 additions, so
// the kernels keep that chain in registers: the accumulator is a local, the recent samples are
// carried in registers from one sample to the next, and the coefficients are copied out of the
// record so that stores to the output cannot force them to be reloaded. The operations and
// their order are exactly those of the accumulate-in-y[i] loop; only where the operands live
// differs.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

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

template <bool UnitGain, std::size_t... M>
constexpr auto make_call_kernels(std::index_sequence<M...>)
{
    return std::array<CallKernel, sizeof...(M)>{&filter_call<static_cast<int>(M), UnitGain>...};
}

// call_kernels<g>[m] filters a whole block with order m, 0 <= m < IIR_MAX_TAPS.
template <bool UnitGain>
inline constexpr auto call_kernels = make_call_kernels<UnitGain>(std::make_index_sequence<IIR_MAX_TAPS>{});

// Coefficient tracks read in place, for orders whose 2m + 1 tracks fit the ways of a cache set
// side by side: histories in local rings as in filter_call.
template <int M>
inline void filter_tracks_direct(IIRfiltAdapt *f, const double *__restrict x, double *__restrict y, int n)
{
    const double gain = f->gain;
    double xr[M + 1];
    double yr[M + 1];
    for (int j = 0; j < M; ++j) {
        xr[j] = f->xhist[M - 1 - j];
        yr[j] = f->yhist[M - 1 - j];
    }
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        double ff = (f->b[0][i] * gain) * xi + 0.0;
        double fb = 0.0;
        [&]<int... J>(std::integer_sequence<int, J...>) {
            ((ff = (f->b[J + 1][i] * gain) * xr[J] + ff, fb = f->a[J + 1][i] * yr[J] + fb), ...);
        }(std::make_integer_sequence<int, M>{});
        const double yi = ff - fb;
        [&]<int... J>(std::integer_sequence<int, J...>) {
            ((xr[M - 1 - J] = xr[M - 2 - J], yr[M - 1 - J] = yr[M - 2 - J]), ...);
        }(std::make_integer_sequence<int, (M > 0 ? M - 1 : 0)>{});
        xr[0] = xi;
        yr[0] = yi;
        y[i] = yi;
    }
    for (int j = 0; j < M; ++j) {
        f->xhist[M - 1 - j] = xr[j];
        f->yhist[M - 1 - j] = yr[j];
    }
}


// Coefficient-track kernel for a whole call: column i of the tracks belongs to sample i. The
// feed-forward and feedback sums are kept apart, each starting from 0.0, and subtracted once at
// the end; y[i-1] enters the feedback sum first, so the recurrence's critical path is one
// multiply and m + 1 additions per sample. The feed-forward sum and the later feedback products
// do not wait for it, as long as their coefficients are at hand: column i of the tracks lies in
// 2m + 1 arrays IIR_ADAPT_LEN doubles apart, which all fall into the same cache sets and evict
// one another. So the tracks are copied, a chunk of columns at a time and one track after the
// other, into a small local table with one row per sample; the copy of the next chunk is spread
// over the samples of the current one, where it overlaps the wait for y[i-1].
inline constexpr int kTrackChunk = 32;
inline constexpr int kTracksInPlaceOrders = 4;

template <int M>
inline void tracks_history(IIRfiltAdapt *f, const double *x, const double *y, int n)
{
    if (n >= M) {
        for (int k = 0; k < M; ++k) {
            f->xhist[k] = x[n - M + k];
            f->yhist[k] = y[n - M + k];
        }
        return;
    }
    for (int k = 0; k < M - n; ++k) {
        f->xhist[k] = f->xhist[k + n];
        f->yhist[k] = f->yhist[k + n];
    }
    for (int k = M - n; k < M; ++k) {
        f->xhist[k] = x[k - (M - n)];
        f->yhist[k] = y[k - (M - n)];
    }
}

template <int M> struct TrackTable {
    double bg[kTrackChunk][M + 1]; // b[j][i] * gain
    double a[kTrackChunk][M + 1];  // a[j][i], j >= 1
};

// Copies lines q .. q + count - 1 of the chunk of columns from `first`, `cols` wide, into `t`. A
// line is 8 consecutive columns of one track, in track-major order: b tracks 0..M, then a tracks
// 1..M. Whole lines at a fixed count per sample keep the copy's branches predictable.
inline constexpr int kChunkLines = kTrackChunk / 8;

template <int M>
inline void copy_lines(const IIRfiltAdapt *f, double gain, int first, int cols, TrackTable<M> &t, int q, int count)
{
    constexpr int kLines = (2 * M + 1) * kChunkLines;
    for (int line = q; line < q + count && line < kLines; ++line) {
        const int track = line / kChunkLines;
        const int c0 = (line % kChunkLines) * 8;
        const int c1 = c0 + 8 < cols ? c0 + 8 : cols;
        if (track <= M) {
            const double *src = f->b[track] + first;
            for (int c = c0; c < c1; ++c)
                t.bg[c][track] = src[c] * gain;
        } else {
            const double *src = f->a[track - M] + first;
            for (int c = c0; c < c1; ++c)
                t.a[c][track - M] = src[c];
        }
    }
}

template <int M>
inline void filter_tracks_call(IIRfiltAdapt *f, const double *__restrict x, double *__restrict y, int n)
{
    const double gain = f->gain;
    const auto X = [&](int k) { return k < 0 ? f->xhist[M + k] : x[k]; };
    const auto Y = [&](int k) { return k < 0 ? f->yhist[M + k] : y[k]; };

    // The first M samples reach into the histories.
    const int head = n < M ? n : M;
    for (int i = 0; i < head; ++i) {
        double ff = (f->b[0][i] * gain) * x[i] + 0.0;
        double fb = 0.0;
        for (int j = 1; j <= M; ++j) {
            ff = (f->b[j][i] * gain) * X(i - j) + ff;
            fb = f->a[j][i] * Y(i - j) + fb;
        }
        y[i] = ff - fb;
    }

    if (n > M) {
        constexpr int kLinesPerSample = (2 * M + 1 + 7) / 8;
        TrackTable<M> table[2];
        int first = M;
        int cols = n - first < kTrackChunk ? n - first : kTrackChunk;
        copy_lines<M>(f, gain, first, cols, table[0], 0, (2 * M + 1) * kChunkLines);
        double y1 = M > 0 ? y[M - 1] : 0.0;
        for (int chunk = 0; first < n; ++chunk) {
            const TrackTable<M> &t = table[chunk & 1];
            TrackTable<M> &next_table = table[(chunk + 1) & 1];
            const int next_first = first + cols;
            const int next_cols = n - next_first < kTrackChunk ? n - next_first : kTrackChunk;
            for (int r = 0; r < cols; ++r) {
                const int i = first + r;
                if (next_cols > 0)
                    copy_lines<M>(f, gain, next_first, next_cols, next_table, r * kLinesPerSample, kLinesPerSample);
                double ff = t.bg[r][0] * x[i] + 0.0;
                [&]<int... J>(std::integer_sequence<int, J...>) {
                    ((ff = t.bg[r][J + 1] * x[i - (J + 1)] + ff), ...);
                }(std::make_integer_sequence<int, M>{});
                double fb = 0.0;
                if constexpr (M > 0) {
                    fb = t.a[r][1] * y1 + 0.0;
                    [&]<int... J>(std::integer_sequence<int, J...>) {
                        ((fb = t.a[r][J + 2] * y[i - (J + 2)] + fb), ...);
                    }(std::make_integer_sequence<int, (M > 0 ? M - 1 : 0)>{});
                }
                const double yi = ff - fb;
                y[i] = yi;
                y1 = yi;
            }
            first = next_first;
            cols = next_cols;
        }
    }
    tracks_history<M>(f, x, y, n);
}

using TracksKernel = void (*)(IIRfiltAdapt *, const double *, double *, int);

template <std::size_t... M>
constexpr auto make_tracks_kernels(std::index_sequence<M...>)
{
    return std::array<TracksKernel, sizeof...(M)>{
        (static_cast<int>(M) <= kTracksInPlaceOrders ? &filter_tracks_direct<static_cast<int>(M)>
                                                     : &filter_tracks_call<static_cast<int>(M)>)...};
}

inline constexpr auto tracks_kernels = make_tracks_kernels(std::make_index_sequence<IIR_MAX_TAPS>{});

} // namespace vexa::iir
