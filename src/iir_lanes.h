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

constexpr int kChunk = 64; // rows of new samples per window fill

template <int M, int NV>
void lanes_group(IIRfilt *f, int live, const double *const *in, double *const *out, int n, bool reversed)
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
    const long first = reversed ? n - 1 : 0;
    const long step = reversed ? -1 : 1;
    for (int done = 0; done < n;) {
        const int rows = n - done < kChunk ? n - done : kChunk;
        for (int i = 0; i < rows; ++i) {
            const long idx = first + step * (done + i);
#pragma GCC unroll 8
            for (int v = 0; v < NV; ++v) {
                V xi;
#pragma GCC unroll 16
                for (int l = 0; l < W; ++l)
                    xi[l] = ip[v * W + l][idx];
                xw[M + i][v] = xi;
                V acc = zero + cb[0][v] * xi;
                acc = acc - zero * acc;
#pragma GCC unroll 32
                for (int j = 1; j <= M; ++j) {
                    acc = acc + cb[j][v] * xw[M + i - j][v];
                    acc = acc - ca[j][v] * (j == 1 ? y1[v] : yw[M + i - j][v]);
                }
                yw[M + i][v] = acc;
                y1[v] = acc;
#pragma GCC unroll 16
                for (int l = 0; l < W; ++l)
                    op[v * W + l][idx] = acc[l];
            }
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

using GroupKernel = void (*)(IIRfilt *, int, const double *const *, double *const *, int, bool);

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
const GroupKernel kGroups4[IIR_MAX_TAPS] = VEXA_LANE_ORDERS(4);

#undef VEXA_LANE_ORDERS

// Channels in groups of up to 4 vectors: one group's recurrences run side by side.
void lanes_pass(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n, bool reversed)
{
    const int m = filt[0].ntaps - 1;
    for (int c = 0; c < nchan;) {
        const int rest = nchan - c;
        const int nv = rest > 2 * W ? 4 : rest > W ? 2 : 1;
        const int live = rest < nv * W ? rest : nv * W;
        const GroupKernel *table = nv == 4 ? kGroups4 : nv == 2 ? kGroups2 : kGroups1;
        table[m](filt + c, live, in + c, out + c, n, reversed);
        c += live;
    }
}
