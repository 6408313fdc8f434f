// The coefficient-track kernel, written once over a vector type. Included by each instruction
// set's source inside an anonymous namespace within its target region (isa_target.h), with `V`
// (a GCC vector of `W` doubles, W dividing 8) declared before, for the reasons given in
// iir_lanes.h.
//
// Each output sample waits for the previous one through a multiply and m + 1 additions: y[i-1]
// enters the feedback sum first. Nothing else waits for it, and column i of the tracks lies in
// 2m + 1 arrays IIR_ADAPT_LEN doubles apart, all in the same cache sets: more than a dozen cannot
// stay resident side by side, so reading the tracks column by column evicts each line before its
// eight columns are used, and prefetched lines evict one another before they are read. Read
// track after track, a run of whole lines at a time, they stream at several times the rate the
// recurrence needs.
//
// So the work is split by what depends on y. Per chunk of columns, and track after track:
//   - the feed-forward sums F, which need only x, are formed a vector of samples at a time (lane
//     l of a vector is one sample, and each lane adds its terms in the order j = 0..m);
//   - the a tracks are copied into a small local table, one row per tap;
//   - the a[0] track of those columns is set to 1.0, unless x or y lies in it.
// That preparation of the next chunk is spread over the samples of the current one, a few lines
// per sample, where it overlaps the wait for y[i-1]; the recurrence then only adds the feedback
// products to G from the table and subtracts G from F. Every sample gets exactly the operations
// of the column loop, in its order.

constexpr int kChunk = 32;                     // columns per chunk
constexpr int kLineCols = 8;                   // doubles per 64-byte cache line
constexpr int kChunkLines = kChunk / kLineCols; // lines of one track in a chunk

// A vector that may lie anywhere a double may. Declared by typedef: in an alias declaration
// clang drops the alignment and would assume the vector's own, and load rows of the tracks as if
// aligned to it.
typedef double VU __attribute__((vector_size(sizeof(V)), aligned(alignof(double))));
static_assert(alignof(VU) == alignof(double));

inline V load(const double *p) { return *reinterpret_cast<const VU *>(p); }
inline void store(double *p, V v) { *reinterpret_cast<VU *>(p) = v; }

inline V splat(double v)
{
    V r;
    for (int k = 0; k < W; ++k)
        r[k] = v;
    return r;
}

template <int M> struct Chunk {
    alignas(64) double ff[kChunk];
    alignas(64) double a[M > 0 ? M : 1][kChunk]; // a[j - 1] holds track a[j]
};

// Samples [from, to) straight from the tracks and the histories.
template <int M>
inline void plain(const IIRfiltAdapt *f, const double *x, double *y, int from, int to)
{
    const double gain = f->gain;
    for (int i = from; i < to; ++i) {
        double ff = (f->b[0][i] * gain) * x[i] + 0.0;
        double fb = 0.0;
        for (int j = 1; j <= M; ++j) {
            const double xj = i - j < 0 ? f->xhist[M + i - j] : x[i - j];
            const double yj = i - j < 0 ? f->yhist[M + i - j] : y[i - j];
            ff = (f->b[j][i] * gain) * xj + ff;
            fb = f->a[j][i] * yj + fb;
        }
        y[i] = ff - fb;
    }
}

// Line q of a whole chunk from column `first` (a line boundary of the tracks): row q / kChunkLines,
// columns 8 (q % kChunkLines) onwards. Rows 0..M add feed-forward tap `row`, rows M + 1..2M copy
// track a[row - M], row 2M + 1 sets the chunk's columns of `a0` to 1.0.
// Inlined into the sample loop: a call per line would cost more than the line.
template <int M>
[[gnu::always_inline]] inline void prepare_line(const IIRfiltAdapt *f, const double *x, V gain, int first, Chunk<M> &c, double *a0, int q)
{
    // Split as unsigned, so that the compiler sees row >= 0: at order 0, a negative row would be
    // the one way into the feed-forward branch below.
    const unsigned line = static_cast<unsigned>(q);
    const int row = static_cast<int>(line / kChunkLines);
    const int col = static_cast<int>(line % kChunkLines) * kLineCols;
    if (row == 0) {
        const double *b = f->b[0] + first + col;
        for (int k = 0; k < kLineCols; k += W)
            store(c.ff + col + k, (load(b + k) * gain) * load(x + first + col + k) + V{});
    } else if (row <= M) {
        const double *b = f->b[row] + first + col;
        const double *xs = x + first + col - row;
        double *ff = c.ff + col;
        for (int k = 0; k < kLineCols; k += W)
            store(ff + k, (load(b + k) * gain) * load(xs + k) + load(ff + k));
    } else if (row <= 2 * M) {
        const double *a = f->a[row - M] + first + col;
        double *d = c.a[row - M - 1] + col;
        for (int k = 0; k < kLineCols; k += W)
            store(d + k, load(a + k));
    } else {
        for (int k = 0; k < kLineCols; k += W)
            store(a0 + col + k, splat(1.0));
    }
}

// A chunk of fewer columns, the last of a call: only its own columns are read.
template <int M>
inline void prepare_partial(const IIRfiltAdapt *f, const double *x, int first, int cols, Chunk<M> &c)
{
    const double gain = f->gain;
    for (int k = 0; k < cols; ++k)
        c.ff[k] = (f->b[0][first + k] * gain) * x[first + k] + 0.0;
    for (int j = 1; j <= M; ++j)
        for (int k = 0; k < cols; ++k)
            c.ff[k] = (f->b[j][first + k] * gain) * x[first + k - j] + c.ff[k];
    for (int j = 1; j <= M; ++j)
        for (int k = 0; k < cols; ++k)
            c.a[j - 1][k] = f->a[j][first + k];
}

template <int M>
inline void update_history(IIRfiltAdapt *f, const double *x, const double *y, int n)
{
    if constexpr (M == 0)
        return;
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

inline bool overlaps(const double *p, int n, const double *track)
{
    const auto lo = reinterpret_cast<__UINTPTR_TYPE__>(p), hi = lo + sizeof(double) * static_cast<__UINTPTR_TYPE__>(n);
    const auto tlo = reinterpret_cast<__UINTPTR_TYPE__>(track), thi = tlo + sizeof(double) * IIR_ADAPT_LEN;
    return n > 0 && lo < thi && tlo < hi;
}

template <int M> constexpr bool kInPlace = vexa::iir::tracks_in_place(M + 1);

template <int M>
inline void in_place(IIRfiltAdapt *f, const double *__restrict x, double *__restrict y, int n)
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

struct Span {
    int from, to;
};

// One whole call of order M. Returns the columns of the a[0] track it has set to 1.0.
template <int M>
Span tracks_call(IIRfiltAdapt *f, const double *__restrict x, double *__restrict y, int n)
{
    if constexpr (kInPlace<M>) {
        in_place<M>(f, x, y, n);
        return {0, 0};
    }
    // The samples below M reach into the histories, and chunks start on a line of the tracks.
    const int skew = static_cast<int>(reinterpret_cast<__UINTPTR_TYPE__>(&f->b[0][0]) / sizeof(double) % kLineCols);
    int head = M + (kLineCols - (M + skew) % kLineCols) % kLineCols;
    if (head > n)
        head = n;
    plain<M>(f, x, y, 0, head);

    // The a[0] track is set along the way where that cannot change what is read or written.
    const bool set_a0 = !overlaps(x, n, f->a[0]) && !overlaps(y, n, f->a[0]);
    int a0_from = 0, a0_to = 0; // the part set along the way
    if (head < n) {
        const V gain = splat(f->gain);
        constexpr int kPrepared = (2 * M + 1) * kChunkLines; // lines of a chunk before the loop
        constexpr int kLines = kPrepared + kChunkLines;       // and along the way, with a[0]
        constexpr int kPerSample = (kLines + kChunk - 1) / kChunk;
        Chunk<M> chunks[2];
        alignas(64) double unused[kChunk]; // stands in for the a[0] track when it may not be set yet

        int first = head;
        int cols = n - first < kChunk ? n - first : kChunk;
        if (cols == kChunk) {
            for (int q = 0; q < kPrepared; ++q)
                prepare_line<M>(f, x, gain, first, chunks[0], unused, q);
        } else {
            prepare_partial<M>(f, x, first, cols, chunks[0]);
        }
        double y1 = M > 0 ? y[head - 1] : 0.0;
        for (int k = 0; first < n; ++k) {
            const Chunk<M> &c = chunks[k & 1];
            Chunk<M> &next = chunks[(k + 1) & 1];
            const int next_first = first + cols;
            const int next_cols = n - next_first < kChunk ? n - next_first : kChunk;
            const bool spread = next_cols == kChunk;
            if (spread && a0_to == 0)
                a0_from = a0_to = next_first;
            if (spread && set_a0)
                a0_to = next_first + kChunk;
            if (next_cols > 0 && !spread)
                prepare_partial<M>(f, x, next_first, next_cols, next);
            double *const a0 = set_a0 ? f->a[0] + next_first : unused;
            for (int r = 0; r < cols; ++r) {
                if (spread) {
                    [&]<int... K>(std::integer_sequence<int, K...>) {
                        ((r * kPerSample + K < kLines
                              ? prepare_line<M>(f, x, gain, next_first, next, a0, r * kPerSample + K)
                              : void()),
                         ...);
                    }(std::make_integer_sequence<int, kPerSample>{});
                }
                const int i = first + r;
                double fb = 0.0;
                if constexpr (M > 0) {
                    fb = c.a[0][r] * y1 + 0.0;
                    [&]<int... J>(std::integer_sequence<int, J...>) {
                        ((fb = c.a[J + 1][r] * y[i - (J + 2)] + fb), ...);
                    }(std::make_integer_sequence<int, (M > 0 ? M - 1 : 0)>{});
                }
                const double yi = c.ff[r] - fb;
                y[i] = yi;
                y1 = yi;
            }
            first = next_first;
            cols = next_cols;
        }
    }
    update_history<M>(f, x, y, n);
    return {a0_from, a0_to};
}

// A vector at a time: one double at a time, the whole track costs a tenth of a low order's call.
inline void set_ones(double *p, int count)
{
    int k = 0;
    for (; k + W <= count; k += W)
        store(p + k, splat(1.0));
    for (; k < count; ++k)
        p[k] = 1.0;
}

using TracksKernel = Span (*)(IIRfiltAdapt *, const double *, double *, int);

template <int... M> struct KernelTable {
    static constexpr TracksKernel kernel[] = {&tracks_call<M>...};
};
template <int... M> KernelTable<M...> kernel_table(std::integer_sequence<int, M...>);
using Kernels = decltype(kernel_table(std::make_integer_sequence<int, IIR_MAX_TAPS>{}));

// mIIRfilterAdapt on a valid call: 1 <= ntaps <= IIR_MAX_TAPS, 0 <= n <= IIR_ADAPT_LEN.
void tracks_pass(IIRfiltAdapt *f, const double *x, double *y, int n)
{
    // The rest of the a[0] track is set out here, where x or y may lie in it.
    const Span set = Kernels::kernel[f->ntaps - 1](f, x, y, n);
    set_ones(f->a[0], set.from);
    set_ones(f->a[0] + set.to, IIR_ADAPT_LEN - set.to);
}
