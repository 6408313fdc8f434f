// The multi-channel kernel, written once over a vector type. Included by each instruction set's
// source inside an anonymous namespace within its target region (isa_target.h), with `V` (a GCC
// vector of `W` doubles) declared before: everything here then gets that source's instruction set
// and internal linkage, so no copy compiled for a wider set can stand in for the baseline one at
// link time. No standard-library code is called from here for the same reason.
//
// Lane l of vector v is channel v * W + l of the group. For output sample i, per lane and in this
// order, as the scalar kernels: acc = 0.0 + cb[0] * x[i]; acc = acc - 0.0 * acc; then for
// j = 1..M: acc = acc + cb[j] * x[i-j]; acc = acc - a[j] * y[i-j]. The recent samples live in a
// window of rows (one row per sample, NV vectors wide) whose first M rows are the history; y[i-1]
// stays in a register, since it is the one operand on the recurrence's critical path.

constexpr int kChunk = 64; // rows of new samples per window fill, a multiple of every W

// The most channels a group of a streaming pass holds (see lanes_pass).
constexpr int kLongGroup = 8;

// A vector that may lie anywhere a double may (declared by typedef, which keeps the alignment
// under every compiler).
typedef double VU __attribute__((vector_size(sizeof(V)), aligned(alignof(double))));

// Only vectors that fill a cache line are streamed: a streaming store of part of a line waits
// for the rest of it in a write-combining buffer, and the other channels' stores evict it first.
constexpr bool kStreamed = sizeof(V) >= 64;

inline V load(const double *p) { return *reinterpret_cast<const VU *>(p); }
inline void store(double *p, V v) { *reinterpret_cast<VU *>(p) = v; }

// Exchanges bit B of the row index with bit B of the lane index between rows a and a + B.
template <int B, int... P>
inline void exchange_lanes(V &a, V &b)
{
    const V lo = __builtin_shufflevector(a, b, ((P & B) ? W + P - B : P)...);
    const V hi = __builtin_shufflevector(a, b, ((P & B) ? W + P : P + B)...);
    a = lo;
    b = hi;
}

template <int B>
inline void exchange(V &a, V &b)
{
    if constexpr (W == 8)
        exchange_lanes<B, 0, 1, 2, 3, 4, 5, 6, 7>(a, b);
    else if constexpr (W == 4)
        exchange_lanes<B, 0, 1, 2, 3>(a, b);
    else
        exchange_lanes<B, 0, 1>(a, b);
}

// c[r][l] becomes c[l][r]: W samples of W channels become W rows of one sample each.
template <int B = 1>
inline void transpose(V (&c)[W])
{
    if constexpr (B < W) {
#pragma GCC unroll 8
        for (int r = 0; r < W; ++r)
            if ((r & B) == 0)
                exchange<B>(c[r], c[r + B]);
        transpose<2 * B>(c);
    }
}

// The channels are read and written a W x W block at a time, W consecutive samples of each of
// W channels as whole vectors, and transposed in registers: each channel's stream is then read
// and written a cache line after the other, where one sample of every channel per row would
// touch as many lines as there are channels on every row and lose them to each other once the
// frames outgrow the caches.
template <int M, int NV>
void lanes_group(IIRfilt *f, int live, const double *const *in, double *const *out, int n, bool reversed,
                 bool streaming)
{
    constexpr int L = NV * W;
    V cb[M + 1][NV];
    V ca[M + 1][NV];
    V xw[M + kChunk][NV];
    V yw[M + kChunk][NV];
    V y1[NV];
    const double *ip[L];
    double *op[L];

    // Lanes beyond the live channels repeat channel 0 (record, input and output): they compute
    // its samples again and store the same bits after it, which spares the stores a test.
    for (int k = 0; k < L; ++k) {
        const IIRfilt &c = f[k < live ? k : 0];
        const int v = k / W, l = k % W;
        for (int j = 0; j <= M; ++j) {
            cb[j][v][l] = c.gain == 1.0 ? c.b[j] : c.b[j] * c.gain;
            ca[j][v][l] = c.a[j];
        }
        for (int r = 0; r < M; ++r) {
            xw[r][v][l] = c.xhist[r];
            yw[r][v][l] = c.yhist[r];
        }
        ip[k] = in[k < live ? k : 0];
        op[k] = out[k < live ? k : 0];
    }
    for (int v = 0; v < NV; ++v)
        y1[v] = M > 0 ? yw[M > 0 ? M - 1 : 0][v] : V{};

    const V zero = {};
    // The first fill takes only the rows up to the first block whose loads from channel 0 lie
    // on whole vectors: loads that straddle cache lines cost the wide kernels half their speed
    // once the frames outgrow the caches. Buffers of the same alignment as channel 0's (as the
    // allocator gives large ones) are aligned with it.
    const long lead = static_cast<long>(reinterpret_cast<__UINTPTR_TYPE__>(ip[0]) / sizeof(double) % W);
    const int head = static_cast<int>(reversed ? (lead + n) % W : (W - lead) % W);
    for (int done = 0; done < n;) {
        const int fill = done == 0 && head > 0 ? head : kChunk;
        const int rows = n - done < fill ? n - done : fill;
        const int blocks = rows / W * W;
        // Element of the arrays that holds row i of this fill.
        const auto at = [&](int i) { return reversed ? long{n} - 1 - done - i : long{done} + i; };
        // A block's W rows lie in ascending elements from its first row on, or, reversed, in
        // descending ones down from it.
        const auto block_start = [&](int r) { return reversed ? at(r + W - 1) : at(r); };
        const auto row_of = [&](int r, int t) { return M + r + (reversed ? W - 1 - t : t); };

        // Row i of the fill, on every vector: the recurrence, on the rows already in the window.
        const auto row = [&](int i) {
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v) {
                V acc = zero + cb[0][v] * xw[M + i][v];
                acc = acc - zero * acc;
#pragma GCC unroll 32
                for (int j = 1; j <= M; ++j) {
                    acc = acc + cb[j][v] * xw[M + i - j][v];
                    acc = acc - ca[j][v] * (j == 1 ? y1[v] : yw[M + i - j][v]);
                }
                yw[M + i][v] = acc;
                y1[v] = acc;
            }
        };
        // Block by block, so that the next block's loads and transpositions run while the
        // recurrence of this one waits on its latency.
        for (int r = 0; r < blocks; r += W) {
            const long e = block_start(r);
            const long ahead = reversed ? e - vexa::iir::kFetchAhead : e + vexa::iir::kFetchAhead;
            const bool fetch = reversed ? ahead >= 0 : ahead < n;
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) {
                V c[W];
#pragma GCC unroll 8
                for (int l = 0; l < W; ++l) {
                    if (fetch)
                        __builtin_prefetch(ip[v * W + l] + ahead, 0, 3);
                    c[l] = load(ip[v * W + l] + e);
                }
                transpose(c);
#pragma GCC unroll 8
                for (int t = 0; t < W; ++t)
                    xw[row_of(r, t)][v] = c[t];
            }
#pragma GCC unroll 8
            for (int t = 0; t < W; ++t)
                row(r + t);
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v) {
                V c[W];
#pragma GCC unroll 8
                for (int t = 0; t < W; ++t)
                    c[t] = yw[row_of(r, t)][v];
                transpose(c);
#pragma GCC unroll 8
                for (int l = 0; l < W; ++l) {
                    double *p = op[v * W + l] + e;
                    if (kStreamed && streaming && reinterpret_cast<__UINTPTR_TYPE__>(p) % sizeof(V) == 0)
                        stream(p, c[l]);
                    else
                        store(p, c[l]);
                }
            }
        }
        for (int i = blocks; i < rows; ++i) {
            for (int k = 0; k < L; ++k)
                xw[M + i][k / W][k % W] = ip[k][at(i)];
            row(i);
            for (int k = 0; k < L; ++k)
                op[k][at(i)] = yw[M + i][k / W][k % W];
        }

        done += rows;
        // The last M rows become the history rows of the next fill (ascending: the source rows
        // never lie below their destination).
        for (int r = 0; r < M; ++r)
            for (int v = 0; v < NV; ++v) {
                xw[r][v] = xw[rows + r][v];
                yw[r][v] = yw[rows + r][v];
            }
    }

    for (int k = 0; k < live; ++k) {
        const int v = k / W, l = k % W;
        for (int r = 0; r < M; ++r) {
            f[k].xhist[r] = xw[r][v][l];
            f[k].yhist[r] = yw[r][v][l];
        }
        f[k].a[0] = 1.0;
    }
}

using GroupKernel = void (*)(IIRfilt *, int, const double *const *, double *const *, int, bool, bool);

#define VEXA_LANE_ORDERS(NV)                                                                          \
    {                                                                                                 \
        lanes_group<0, NV>, lanes_group<1, NV>, lanes_group<2, NV>, lanes_group<3, NV>,               \
            lanes_group<4, NV>, lanes_group<5, NV>, lanes_group<6, NV>, lanes_group<7, NV>,           \
            lanes_group<8, NV>, lanes_group<9, NV>, lanes_group<10, NV>, lanes_group<11, NV>,         \
            lanes_group<12, NV>, lanes_group<13, NV>, lanes_group<14, NV>, lanes_group<15, NV>,       \
            lanes_group<16, NV>, lanes_group<17, NV>, lanes_group<18, NV>, lanes_group<19, NV>        \
    }

const GroupKernel kGroups1[IIR_MAX_TAPS] = VEXA_LANE_ORDERS(1);
const GroupKernel kGroups2[IIR_MAX_TAPS] = VEXA_LANE_ORDERS(2);

#undef VEXA_LANE_ORDERS

// Channels in groups of up to 2 vectors: one group's recurrences run side by side. Two
// recurrences already fill the time one waits on its latency; measured, groups of 4 vectors run
// at 0.6 of the speed of pairs, their blocks' transpositions crowding the registers. Passes
// that stream their outputs (frames that outgrow the caches) keep a group to kLongGroup
// channels, one stream in and one out each: measured on 16 channels of 10^6 samples, one
// 16-channel group ran at 0.75 of two 8-channel ones, the memory serving 32 streams worse than 16.
void lanes_pass(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n, bool reversed,
                bool streaming)
{
    const int m = filt[0].ntaps - 1;
    for (int c = 0; c < nchan;) {
        const int rest = nchan - c;
        const int nv = rest > W && (!streaming || 2 * W <= kLongGroup) ? 2 : 1;
        const int live = rest < nv * W ? rest : nv * W;
        const GroupKernel *table = nv == 2 ? kGroups2 : kGroups1;
        table[m](filt + c, live, in + c, out + c, n, reversed, streaming);
        c += live;
    }
    // Streaming stores are weakly ordered: all of them reach memory before the pass returns.
    if (kStreamed && streaming)
        fence();
}
