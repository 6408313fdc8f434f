// Several channels through one IIR filter block (every channel filtered, side by side in vector
// lanes) against the same channels filtered by separate single-channel mIIRfilter calls, in the
// same run. The table at the end gives samples per second per channel and in total, and the
// block's total over one channel's.
//
// For steady figures: taskset -c <cpu> bench_iir_channels --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true (the table uses the fastest repetition).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vexa/blocks.h"
#include "vexa/iir_filter.h"

#include "run_skipped.h"

namespace {

constexpr int kOrders[] = {2, 8};
constexpr int kFrames[] = {64, 1000000};
constexpr int kChannels[] = {1, 2, 4, 8};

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

struct Signals {
    std::vector<std::vector<double>> x, y;
    Signals(int nchan, int n)
    {
        std::mt19937_64 rng(99);
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        x.assign(static_cast<size_t>(nchan), std::vector<double>(static_cast<size_t>(n)));
        y = x;
        for (auto &c : x)
            for (double &v : c)
                v = d(rng);
    }
};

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
            inptr.push_back(s.x[c].data());
            outptr.push_back(s.y[c].data());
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
    for (auto _ : state) {
        for (int c = 0; c < nchan; ++c)
            mIIRfilter(&filt[c], s.x[c].data(), s.y[c].data(), n);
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
        std::printf("\nMsamples/s (fastest repetition): the block filtering every channel against separate\n"
                    "single-channel calls; 'x 1 ch' is the block's total over one channel's total\n");
        std::printf("%-6s %-8s %-6s %12s %12s %12s %12s %8s\n", "order", "frame", "nchan", "block total",
                    "per channel", "calls total", "per channel", "x 1 ch");
        for (int order : kOrders)
            for (int n : kFrames) {
                const double one = get("BM_separate", order, n, 1);
                for (int nchan : kChannels) {
                    const double b = get("BM_block", order, n, nchan), c = get("BM_separate", order, n, nchan);
                    std::printf("%-6d %-8d %-6d %12.1f %12.1f %12.1f %12.1f %8.2f\n", order, n, nchan, b / 1e6,
                                b / nchan / 1e6, c / 1e6, c / nchan / 1e6, b / one);
                }
            }
        std::printf("goal: 4 channels at order 2 give at least 3x the total samples per second of one channel\n");
    }

private:
    double get(const char *fn, int order, int n, int nchan) const
    {
        const auto it = rate_.find(std::string(fn) + "/" + std::to_string(order) + "/" + std::to_string(n) + "/" +
                                   std::to_string(nchan));
        return it == rate_.end() ? -1.0 : it->second;
    }
    std::map<std::string, double> rate_;
};

double fastest(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char **argv)
{
    for (int order : kOrders)
        for (int n : kFrames)
            for (int nchan : kChannels)
                for (auto fn : {std::make_pair("BM_block", BM_block), std::make_pair("BM_separate", BM_separate)})
                    benchmark::RegisterBenchmark(fn.first, fn.second)
                        ->Args({order, n, nchan})
                        ->MinTime(0.1)
                        ->ComputeStatistics("max", fastest);
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
