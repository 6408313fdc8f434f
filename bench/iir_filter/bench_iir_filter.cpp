// Filter library throughput. Each output sample of the direct form I recurrence waits for the
// previous one through a multiply and 2m - 1 additions, so the floor is set by latency, not by
// arithmetic. Two floors are measured in the same run: the latencies of a dependent add and
// multiply (BM_latency), and `Bound<M>`, a fixed-order loop doing the same operations in the same
// order with the recent samples in local variables, history loaded and stored once per call.
// The table printed at the end gives mIIRfilter's cycles per sample over both.
//
// Cycles are TSC cycles. For steady figures: taskset -c <cpu> bench_iir_filter
//   --benchmark_repetitions=5 --benchmark_report_aggregates_only=true (the table uses the fastest
// repetition: other load on the machine only ever adds time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <x86intrin.h>

#include "vexa/iir_filter.h"

#include "run_skipped.h"

namespace {

constexpr int kOrders[] = {1, 2, 4, 8, 19};
constexpr int kSizes[] = {64, 1000000};

// A stable filter: real poles inside radius 0.9, random numerator, random history.
IIRfilt make_filter(int order, double gain)
{
    std::mt19937_64 rng(static_cast<unsigned>(order));
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    IIRfilt f{};
    f.ntaps = order + 1;
    f.gain = gain;
    std::vector<double> poly = {1.0};
    for (int k = 0; k < order; ++k) {
        const double r = 0.9 * d(rng);
        poly.push_back(0.0);
        for (size_t j = poly.size() - 1; j > 0; --j)
            poly[j] -= r * poly[j - 1];
    }
    for (int j = 0; j <= order; ++j) {
        f.b[j] = d(rng) / (order + 1);
        f.a[j] = poly[static_cast<size_t>(j)];
    }
    return f;
}

std::vector<double> signal_of(size_t n)
{
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double &x : v)
        x = d(rng);
    return v;
}

void set_counters(benchmark::State &state, int64_t n, uint64_t tsc)
{
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(n);
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["cyc/sample"] = static_cast<double>(tsc) / samples;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

// The floor: the same operations in the same order, state in locals, fixed order.
template <int M> struct Bound {
    double bg[M + 1], a[M + 1];
    double xh[M + 1], yh[M + 1]; // newest first: xh[j-1] is x[i-j]

    explicit Bound(const IIRfilt &f)
    {
        for (int j = 0; j <= M; ++j) {
            bg[j] = f.b[j] * f.gain;
            a[j] = f.a[j];
            xh[j] = yh[j] = 0.0;
        }
    }

    void run(const double *__restrict x, double *__restrict y, int n)
    {
        double xr[M + 1], yr[M + 1];
        for (int j = 0; j < M; ++j) {
            xr[j] = xh[j];
            yr[j] = yh[j];
        }
        for (int i = 0; i < n; ++i) {
            const double xi = x[i];
            double acc = 0.0 + bg[0] * xi;
            acc = acc - 0.0 * acc;
#pragma GCC unroll 32
            for (int j = 1; j <= M; ++j) {
                acc = acc + bg[j] * xr[j - 1];
                acc = acc - a[j] * yr[j - 1];
            }
#pragma GCC unroll 32
            for (int j = M - 1; j > 0; --j) {
                xr[j] = xr[j - 1];
                yr[j] = yr[j - 1];
            }
            if constexpr (M > 0) {
                xr[0] = xi;
                yr[0] = acc;
            }
            y[i] = acc;
        }
        for (int j = 0; j < M; ++j) {
            xh[j] = xr[j];
            yh[j] = yr[j];
        }
    }
};

// The tracks' floor: the same operations in the same order as mIIRfilterAdapt (two sums from
// 0.0, y[i-1] first into the feedback sum, subtracted once), with one fixed set of coefficients
// in locals instead of a column of the tracks per sample.
template <int M> struct TracksBound {
    double bg[M + 1], a[M + 1];
    double xh[M + 1], yh[M + 1];

    explicit TracksBound(const IIRfilt &f)
    {
        for (int j = 0; j <= M; ++j) {
            bg[j] = f.b[j] * f.gain;
            a[j] = f.a[j];
            xh[j] = yh[j] = 0.0;
        }
    }

    void run(const double *__restrict x, double *__restrict y, int n)
    {
        double xr[M + 1], yr[M + 1];
        for (int j = 0; j < M; ++j) {
            xr[j] = xh[j];
            yr[j] = yh[j];
        }
        for (int i = 0; i < n; ++i) {
            const double xi = x[i];
            double ff = bg[0] * xi + 0.0;
            double fb = 0.0;
#pragma GCC unroll 32
            for (int j = 1; j <= M; ++j) {
                ff = bg[j] * xr[j - 1] + ff;
                fb = a[j] * yr[j - 1] + fb;
            }
            const double yi = ff - fb;
#pragma GCC unroll 32
            for (int j = M - 1; j > 0; --j) {
                xr[j] = xr[j - 1];
                yr[j] = yr[j - 1];
            }
            if constexpr (M > 0) {
                xr[0] = xi;
                yr[0] = yi;
            }
            y[i] = yi;
        }
        for (int j = 0; j < M; ++j) {
            xh[j] = xr[j];
            yh[j] = yr[j];
        }
    }
};

template <int M> void BM_tracks_bound(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    TracksBound<M> bound(make_filter(M, 0.5));
    const std::vector<double> x = signal_of(static_cast<size_t>(n));
    std::vector<double> y(static_cast<size_t>(n));
    uint64_t tsc = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        bound.run(x.data(), y.data(), n);
        tsc += __rdtsc() - t0;
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, n, tsc);
}

template <int M> void BM_bound(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    Bound<M> bound(make_filter(M, 0.5));
    const std::vector<double> x = signal_of(static_cast<size_t>(n));
    std::vector<double> y(static_cast<size_t>(n));
    uint64_t tsc = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        bound.run(x.data(), y.data(), n);
        tsc += __rdtsc() - t0;
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, n, tsc);
}

template <int M> void BM_mIIRfilter(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    IIRfilt f = make_filter(M, 0.5);
    const std::vector<double> x = signal_of(static_cast<size_t>(n));
    std::vector<double> y(static_cast<size_t>(n));
    uint64_t tsc = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        mIIRfilter(&f, x.data(), y.data(), n);
        tsc += __rdtsc() - t0;
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, n, tsc);
}

template <int M> void BM_mIIRfilter_gain1(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    IIRfilt f = make_filter(M, 1.0);
    const std::vector<double> x = signal_of(static_cast<size_t>(n));
    std::vector<double> y(static_cast<size_t>(n));
    uint64_t tsc = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        mIIRfilter(&f, x.data(), y.data(), n);
        tsc += __rdtsc() - t0;
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, n, tsc);
}

template <int M> void BM_mIIRfiltfilt(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    IIRfilt f = make_filter(M, 0.5);
    const std::vector<double> x = signal_of(static_cast<size_t>(n));
    std::vector<double> y(static_cast<size_t>(n));
    uint64_t tsc = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        mIIRfiltfilt(&f, x.data(), y.data(), n);
        tsc += __rdtsc() - t0;
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, n, tsc);
}

template <int M> void BM_mIIRfilterAdapt(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    auto f = std::make_unique<IIRfiltAdapt>();
    const IIRfilt fixed = make_filter(M, 0.5);
    f->ntaps = fixed.ntaps;
    f->gain = fixed.gain;
    for (int j = 0; j <= M; ++j)
        for (int i = 0; i < IIR_ADAPT_LEN; ++i) {
            f->b[j][i] = fixed.b[j];
            f->a[j][i] = fixed.a[j];
        }
    const std::vector<double> x = signal_of(static_cast<size_t>(n));
    std::vector<double> y(static_cast<size_t>(n));
    uint64_t tsc = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        mIIRfilterAdapt(f.get(), x.data(), y.data(), n);
        tsc += __rdtsc() - t0;
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, n, tsc);
}

// Latency of one dependent double addition and multiplication, in TSC cycles: the recurrence's
// floor is one multiply and 2m - 1 additions per sample.
void BM_latency(benchmark::State &state)
{
    const bool multiply = state.range(0) != 0;
    constexpr int kChain = 1 << 20;
    double v = 1.0;
    const double add = 1e-300, mul = 1.0000000001;
    uint64_t tsc = 0;
    for (auto _ : state) {
        const uint64_t t0 = __rdtsc();
        for (int i = 0; i < kChain; ++i) {
            v = multiply ? v * mul : v + add;
            asm volatile("" : "+x"(v));
        }
        tsc += __rdtsc() - t0;
    }
    benchmark::DoNotOptimize(v);
    state.counters["cyc/op"] = static_cast<double>(tsc) / (static_cast<double>(state.iterations()) * kChain);
}

// Collects the per-sample times of the filter and its floor and prints their ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (run_skipped(r))
                continue;
            std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "min")
                continue;
            auto cyc = r.counters.find("cyc/sample");
            if (cyc == r.counters.end())
                cyc = r.counters.find("cyc/op");
            if (cyc == r.counters.end())
                continue;
            // The fastest repetition: other load on the machine only ever adds time.
            const auto it = cycles_.find(name);
            if (it == cycles_.end() || cyc->second.value < it->second)
                cycles_[name] = cyc->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double add = get("BM_latency/0"), mul = get("BM_latency/1");
        std::printf("\nTSC cycles per sample (fastest repetition); floor = 1 multiply + (2m - 1) additions at the\n"
                    "measured latencies (add %.2f, mul %.2f TSC cycles); bound = fixed-order loop, same run\n",
                    add, mul);
        std::printf("%-6s %-8s %9s %9s %9s %9s %9s %10s %10s\n", "order", "n", "floor", "bound", "filter", "gain=1",
                    "Ms/s", "vs bound", "vs floor");
        for (int order : kOrders)
            for (int n : kSizes) {
                const std::string suffix = "<" + std::to_string(order) + ">/" + std::to_string(n);
                const double b = get("BM_bound" + suffix), f = get("BM_mIIRfilter" + suffix),
                             g = get("BM_mIIRfilter_gain1" + suffix);
                const double floor = mul + (2 * order - 1) * add;
                if (b > 0 && f > 0)
                    std::printf("%-6d %-8d %9.2f %9.2f %9.2f %9.2f %9.1f %10.3f %10.3f\n", order, n, floor, b, f, g,
                                tsc_hz_ / f / 1e6, f / b, f / floor);
            }
        std::printf("goal: filter within 10%% of the floor (ratio <= 1.10) for every order and size\n");

        std::printf("\nCoefficient tracks, %d samples per call: TSC cycles per sample (fastest repetition);\n"
                    "chain = 1 multiply + (m + 1) additions at the latencies above; bound = the same operations in\n"
                    "the same order with fixed coefficients in locals, same run\n",
                    IIR_ADAPT_LEN);
        std::printf("%-6s %9s %9s %9s %9s %12s\n", "order", "chain", "bound", "tracks", "Ms/s", "of bound");
        for (int order = 1; order < IIR_MAX_TAPS; ++order) {
            const std::string suffix = "<" + std::to_string(order) + ">/" + std::to_string(IIR_ADAPT_LEN);
            const double t = get("BM_mIIRfilterAdapt" + suffix), b = get("BM_tracks_bound" + suffix);
            if (t > 0 && b > 0)
                std::printf("%-6d %9.2f %9.2f %9.2f %9.1f %12.3f\n", order, mul + (order + 1) * add, b, t,
                            tsc_hz_ / t / 1e6, b / t);
        }
        std::printf("goal: tracks at least 0.9 of the bound at every order\n");
    }

private:
    double get(const std::string &name) const
    {
        const auto it = cycles_.find(name);
        return it == cycles_.end() ? -1.0 : it->second;
    }
    std::map<std::string, double> cycles_;
    double tsc_hz_ = tsc_frequency();

    // TSC ticks per second, measured against the steady clock over 100 ms.
    static double tsc_frequency()
    {
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t c0 = __rdtsc();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(100)) {
        }
        const uint64_t c1 = __rdtsc();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        return static_cast<double>(c1 - c0) / dt.count();
    }
};

double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

void add(const std::string &name, void (*fn)(benchmark::State &), int64_t arg)
{
    benchmark::RegisterBenchmark(name.c_str(), fn)->Arg(arg)->ComputeStatistics("min", fastest);
}

template <int M> void register_order()
{
    const std::string order = "<" + std::to_string(M) + ">";
    for (int n : kSizes) {
        // Bound and filter side by side for each size.
        add("BM_bound" + order, BM_bound<M>, n);
        add("BM_mIIRfilter" + order, BM_mIIRfilter<M>, n);
        add("BM_mIIRfilter_gain1" + order, BM_mIIRfilter_gain1<M>, n);
    }
}

} // namespace

int main(int argc, char **argv)
{
    add("BM_latency", BM_latency, 0);
    add("BM_latency", BM_latency, 1);
    register_order<1>();
    register_order<2>();
    register_order<4>();
    register_order<8>();
    register_order<19>();
    for (int n : kSizes) {
        add("BM_mIIRfiltfilt<2>", BM_mIIRfiltfilt<2>, n);
        add("BM_mIIRfiltfilt<8>", BM_mIIRfiltfilt<8>, n);
    }
    [&]<int... M>(std::integer_sequence<int, M...>) {
        ((add("BM_tracks_bound<" + std::to_string(M + 1) + ">", BM_tracks_bound<M + 1>, IIR_ADAPT_LEN),
          add("BM_mIIRfilterAdapt<" + std::to_string(M + 1) + ">", BM_mIIRfilterAdapt<M + 1>, IIR_ADAPT_LEN)),
         ...);
    }(std::make_integer_sequence<int, IIR_MAX_TAPS - 1>{});

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
