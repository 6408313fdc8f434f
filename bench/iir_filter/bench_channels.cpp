// Several channels through one IIR filter block (every channel filtered, side by side in vector
// lanes) against the same channels filtered by separate single-channel mIIRfilter calls, each
// instruction set's multi-channel kernels on the same channels, and the floor of merely copying
// them (through the caches, and around them with streaming stores), in the same run. The table at
// the end gives samples per second in total, the block's total over one channel's, the block's
// over the copy floor, and the kernel width that ran fastest.
//
// For steady figures: taskset -c <cpu> bench_iir_channels --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true (the table uses the fastest repetition).
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "iir_channels.h"
#include "vexa/blocks.h"
#include "vexa/iir_filter.h"

#include "run_skipped.h"

namespace {

constexpr int kOrders[] = {2, 8};
constexpr int kFrames[] = {64, 4096, 1000000};
constexpr int kChannels[] = {1, 2, 4, 8, 16};
constexpr vexa::iir::Isa kIsas[] = {vexa::iir::Isa::sse2, vexa::iir::Isa::avx2, vexa::iir::Isa::avx512};
const char *const kIsaNames[] = {"sse2", "avx2", "avx512"};

// Stable: real poles inside radius 0.9; ascending powers of z, as the block's parameters.
std::vector<double> polynomials(int order)
{
    std::mt19937_64 rng(static_cast<unsigned>(order));
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> den = {1.0}; // coefficients of z^-k, then reversed
    for (int k = 0; k < order; ++k) {
        const double r = 0.9 * d(rng);
        den.push_back(0.0);
        for (size_t j = den.size() - 1; j > 0; --j)
            den[j] -= r * den[j - 1];
    }
    std::vector<double> rpar;
    for (int k = 0; k <= order; ++k)
        rpar.push_back(d(rng) / (order + 1));
    rpar.insert(rpar.end(), den.rbegin(), den.rend());
    return rpar;
}

// How the channels' arrays lie. host: each in a vector of its own, as the host allocates its
// ports (long ones all start at the same offset into a page, inputs and outputs alike); lines:
// one allocation each way, channel c c cache lines further into its page than channel 0, the
// outputs at the inputs' offsets; apart: as lines, with the outputs half a page from the inputs.
enum Layout { host, lines, apart };
const char *const kLayoutNames[] = {"host", "lines", "apart"};
constexpr size_t kPage = 4096 / sizeof(double), kLine = 64 / sizeof(double);

struct Signals {
    std::vector<std::vector<double>> x, y; // host
    std::vector<double> arena;             // lines, apart: inputs, then outputs
    std::vector<const double *> in;
    std::vector<double *> out;
    Signals(int nchan, int n, Layout layout = host)
    {
        std::mt19937_64 rng(99);
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        if (layout == host) {
            x.assign(static_cast<size_t>(nchan), std::vector<double>(static_cast<size_t>(n)));
            y = x;
            for (int c = 0; c < nchan; ++c) {
                in.push_back(x[c].data());
                out.push_back(y[c].data());
            }
        } else {
            const size_t pitch = (static_cast<size_t>(n) + kPage - 1) / kPage * kPage + kLine;
            const size_t side = pitch * static_cast<size_t>(nchan) + kPage;
            arena.assign(2 * side + 2 * kPage, 0.0);
            double *base = arena.data() + (kPage - reinterpret_cast<std::uintptr_t>(arena.data()) / sizeof(double) % kPage) % kPage;
            for (int c = 0; c < nchan; ++c) {
                in.push_back(base + pitch * static_cast<size_t>(c));
                out.push_back(base + side + (layout == apart ? kPage / 2 : 0) + pitch * static_cast<size_t>(c));
            }
        }
        for (const double *c : in)
            for (int i = 0; i < n; ++i)
                const_cast<double *>(c)[i] = d(rng);
    }
};

std::vector<IIRfilt> records(int order, int nchan)
{
    const std::vector<double> rpar = polynomials(order);
    std::vector<IIRfilt> filt(static_cast<size_t>(nchan));
    for (IIRfilt &f : filt) {
        f = IIRfilt{};
        f.ntaps = order + 1;
        for (int i = 0; i <= order; ++i) {
            f.b[order - i] = rpar[i];
            f.a[order - i] = rpar[order + 1 + i];
        }
        f.gain = 1.0;
    }
    return filt;
}

// The block as the host holds it: nchan ports of n samples each way, every channel filtered.
struct Block {
    std::vector<int> ipar, insz;
    std::vector<double> rpar;
    std::vector<void *> inptr, outptr;
    void *state = nullptr;
    scicos_block rec{};

    Block(int order, int nchan, int n, Signals &s) : rpar(polynomials(order))
    {
        ipar = {nchan, n, order, 0, 1, 0};
        insz.assign(3 * static_cast<size_t>(nchan), 1);
        for (int c = 0; c < nchan; ++c) {
            insz[c] = n;
            insz[2 * nchan + c] = 10;
            inptr.push_back(const_cast<double *>(s.in[c]));
            outptr.push_back(s.out[c]);
        }
        rec.nin = rec.nout = nchan;
        rec.insz = rec.outsz = insz.data();
        rec.inptr = inptr.data();
        rec.outptr = outptr.data();
        rec.nipar = static_cast<int>(ipar.size());
        rec.ipar = ipar.data();
        rec.nrpar = static_cast<int>(rpar.size());
        rec.rpar = rpar.data();
        rec.work = &state;
        rt_filtfilt(&rec, VEXA_FLAG_INIT);
    }
    ~Block() { rt_filtfilt(&rec, VEXA_FLAG_END); }
    void update() { rt_filtfilt(&rec, VEXA_FLAG_OUTPUT_UPDATE); }
};

void counters(benchmark::State &state, int nchan, int n)
{
    const double samples = static_cast<double>(state.iterations()) * n * nchan;
    state.counters["total/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["per channel/s"] = benchmark::Counter(samples / nchan, benchmark::Counter::kIsRate);
}

void BM_block(benchmark::State &state)
{
    const int order = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1)),
              nchan = static_cast<int>(state.range(2));
    Signals s(nchan, n);
    Block block(order, nchan, n, s);
    for (auto _ : state) {
        block.update();
        benchmark::ClobberMemory();
    }
    counters(state, nchan, n);
}

void BM_separate(benchmark::State &state)
{
    const int order = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1)),
              nchan = static_cast<int>(state.range(2));
    Signals s(nchan, n);
    std::vector<IIRfilt> filt = records(order, nchan);
    for (auto _ : state) {
        for (int c = 0; c < nchan; ++c)
            mIIRfilter(&filt[c], s.in[c], s.out[c], n);
        benchmark::ClobberMemory();
    }
    counters(state, nchan, n);
}

// One instruction set's kernels on all channels, as the block would run them if that were the
// widest set (range 3: index into kIsas), on the arrays laid out as range 4 says.
void BM_kernel(benchmark::State &state)
{
    const int order = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1)),
              nchan = static_cast<int>(state.range(2));
    const vexa::iir::Isa isa = kIsas[state.range(3)];
    if (!vexa::iir::isa_supported(isa)) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    Signals s(nchan, n, static_cast<Layout>(state.range(4)));
    std::vector<IIRfilt> filt = records(order, nchan);
    for (auto _ : state) {
        vexa::iir::filter_channels(filt.data(), nchan, s.in.data(), s.out.data(), n, isa);
        benchmark::ClobberMemory();
    }
    counters(state, nchan, n);
}

// The floor: each channel copied, as the C library copies.
void BM_copy(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(1)), nchan = static_cast<int>(state.range(2));
    Signals s(nchan, n);
    for (auto _ : state) {
        for (int c = 0; c < nchan; ++c)
            std::memcpy(s.out[c], s.in[c], static_cast<size_t>(n) * sizeof(double));
        benchmark::ClobberMemory();
    }
    counters(state, nchan, n);
}

// The floor of any filtering: each channel copied with streaming stores of whole cache lines,
// which memory is spared reading before they are written.
__attribute__((target("avx512f"))) void stream_copy(const double *x, double *y, int n)
{
    int i = 0;
    for (; i < n && reinterpret_cast<std::uintptr_t>(y + i) % 64 != 0; ++i)
        y[i] = x[i];
    for (; i + 8 <= n; i += 8)
        _mm512_stream_pd(y + i, _mm512_loadu_pd(x + i));
    for (; i < n; ++i)
        y[i] = x[i];
    _mm_sfence();
}

void BM_stream_copy(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(1)), nchan = static_cast<int>(state.range(2));
    if (!vexa::iir::isa_supported(vexa::iir::Isa::avx512)) {
        state.SkipWithError("avx512f not supported here");
        return;
    }
    Signals s(nchan, n);
    for (auto _ : state) {
        for (int c = 0; c < nchan; ++c)
            stream_copy(s.in[c], s.out[c], n);
        benchmark::ClobberMemory();
    }
    counters(state, nchan, n);
}

// The floor of the kernels' access pattern: every channel read and written a cache line after
// the other, as the widest kernel's blocks read and write them, fetched as far ahead, with its
// choice of stores, and nothing computed.
__attribute__((target("avx512f"))) void lanes_copy(const double *const *x, double *const *y, int nchan, int n)
{
    const bool streaming = static_cast<long>(nchan) * n * static_cast<long>(sizeof(double)) > vexa::iir::kStreamBytes;
    int i = 0;
    for (; i < n && reinterpret_cast<std::uintptr_t>(y[0] + i) % 64 != 0; ++i)
        for (int c = 0; c < nchan; ++c)
            y[c][i] = x[c][i];
    for (; i + 8 <= n; i += 8)
        for (int c = 0; c < nchan; ++c) {
            if (i + vexa::iir::kFetchAhead < n)
                __builtin_prefetch(x[c] + i + vexa::iir::kFetchAhead, 0, 3);
            const __m512d v = _mm512_loadu_pd(x[c] + i);
            if (streaming && reinterpret_cast<std::uintptr_t>(y[c] + i) % 64 == 0)
                _mm512_stream_pd(y[c] + i, v);
            else
                _mm512_storeu_pd(y[c] + i, v);
        }
    for (; i < n; ++i)
        for (int c = 0; c < nchan; ++c)
            y[c][i] = x[c][i];
    _mm_sfence();
}

void BM_lanes_copy(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(1)), nchan = static_cast<int>(state.range(2));
    if (!vexa::iir::isa_supported(vexa::iir::Isa::avx512)) {
        state.SkipWithError("avx512f not supported here");
        return;
    }
    Signals s(nchan, n, static_cast<Layout>(state.range(3)));
    for (auto _ : state) {
        lanes_copy(s.in.data(), s.out.data(), nchan, n);
        benchmark::ClobberMemory();
    }
    counters(state, nchan, n);
}

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (run_skipped(r) || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "max"))
                continue;
            const auto it = r.counters.find("total/s");
            if (it == r.counters.end())
                continue;
            const std::string name = r.run_name.function_name + "/" + r.run_name.args;
            rate_[name] = std::max(rate_[name], it->second.value); // the fastest repetition
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nMsamples/s in total (fastest repetition): the block filtering every channel, separate\n"
                    "single-channel calls, the copy floors (C library; streaming stores; the kernels' pattern of\n"
                    "loads and stores with nothing computed), each kernel width. 'x 1 ch': the block over one\n"
                    "channel's calls; '/ floor': the block over the pattern's floor; 'won': the fastest width\n");
        std::printf("%-5s %-7s %-5s %9s %6s %9s %9s %9s %9s %6s %9s %9s %9s %-6s\n", "order", "frame", "nchan",
                    "block", "x 1 ch", "calls", "copy", "stream", "floor", "/ floor", "sse2", "avx2", "avx512", "won");
        for (int order : kOrders)
            for (int n : kFrames) {
                const double one = get("BM_separate", order, n, 1);
                for (int nchan : kChannels) {
                    const double b = get("BM_block", order, n, nchan), floor = get("BM_lanes_copy", 0, n, nchan, host);
                    double k[3];
                    const int won = kernels(order, n, nchan, host, k);
                    std::printf("%-5d %-7d %-5d %9.1f %6.2f %9.1f %9.1f %9.1f %9.1f %6.2f %9.1f %9.1f %9.1f %-6s\n",
                                order, n, nchan, b / 1e6, b / one, get("BM_separate", order, n, nchan) / 1e6,
                                get("BM_copy", order, n, nchan) / 1e6, get("BM_stream_copy", order, n, nchan) / 1e6,
                                floor / 1e6, b / floor, k[0] / 1e6, k[1] / 1e6, k[2] / 1e6, kIsaNames[won]);
                }
            }
        std::printf("\nThe kernels on long frames by the layout of the arrays (host: the host's separate\n"
                    "vectors; lines: staggered by a cache line per channel; apart: as lines, the outputs half a\n"
                    "page from the inputs), against the pattern's floor on the same layout\n");
        std::printf("%-5s %-7s %-5s %-6s %9s %9s %9s %9s %6s %-6s\n", "order", "frame", "nchan", "layout", "floor",
                    "sse2", "avx2", "avx512", "/ floor", "won");
        for (int order : kOrders)
            for (int nchan : kChannels)
                for (int layout = host; layout <= apart; ++layout) {
                    const int n = kFrames[std::size(kFrames) - 1];
                    const double floor = get("BM_lanes_copy", 0, n, nchan, layout);
                    double k[3];
                    const int won = kernels(order, n, nchan, layout, k);
                    std::printf("%-5d %-7d %-5d %-6s %9.1f %9.1f %9.1f %9.1f %6.2f %-6s\n", order, n, nchan,
                                kLayoutNames[layout], floor / 1e6, k[0] / 1e6, k[1] / 1e6, k[2] / 1e6, k[won] / floor,
                                kIsaNames[won]);
                }
        std::printf("goals at order 2, frame 1000000: 'x 1 ch' at least 3.3 for 4 channels, 6 for 8, 8 for 16\n");
    }

private:
    // The rate of a run by its arguments; the copy floors have no order, the pattern's floor
    // takes order 0 and its layout as the last argument.
    double get(const char *fn, int order, int n, int nchan, int isa = -1, int layout = -1) const
    {
        std::string key = std::string(fn) + "/";
        if (std::strcmp(fn, "BM_lanes_copy") == 0)
            key += "0/" + std::to_string(n) + "/" + std::to_string(nchan) + "/" + std::to_string(isa);
        else {
            key += std::to_string(order) + "/" + std::to_string(n) + "/" + std::to_string(nchan);
            if (isa >= 0)
                key += "/" + std::to_string(isa) + "/" + std::to_string(layout);
        }
        const auto it = rate_.find(key);
        return it == rate_.end() ? -1.0 : it->second;
    }
    // Each width's kernels on one layout into k; the index of the fastest.
    int kernels(int order, int n, int nchan, int layout, double (&k)[3]) const
    {
        int won = 0;
        for (int i = 0; i < 3; ++i) {
            k[i] = get("BM_kernel", order, n, nchan, i, layout);
            won = k[i] > k[won] ? i : won;
        }
        return won;
    }
    std::map<std::string, double> rate_;
};

double fastest(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char **argv)
{
    // Side by side: every case of one order, frame and channel count before the next.
    const auto add = [](const char *name, void (*fn)(benchmark::State &), std::vector<int64_t> args) {
        benchmark::RegisterBenchmark(name, fn)->Args(args)->MinTime(0.1)->ComputeStatistics("max", fastest);
    };
    // The other layouts on the longest frames only, where the caches no longer hide them.
    const auto layouts = [](int n) { return n == kFrames[std::size(kFrames) - 1] ? apart : host; };
    for (int order : kOrders)
        for (int n : kFrames)
            for (int nchan : kChannels) {
                add("BM_block", BM_block, {order, n, nchan});
                add("BM_separate", BM_separate, {order, n, nchan});
                add("BM_copy", BM_copy, {order, n, nchan});
                add("BM_stream_copy", BM_stream_copy, {order, n, nchan});
                for (int layout = host; layout <= layouts(n); ++layout) {
                    if (order == kOrders[0])
                        add("BM_lanes_copy", BM_lanes_copy, {0, n, nchan, layout});
                    for (int isa = 0; isa < 3; ++isa)
                        add("BM_kernel", BM_kernel, {order, n, nchan, isa, layout});
                }
            }
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
