// Pacing accuracy of the soft real-time block: for each method, the lateness of each update's end
// against its deadline, the step time's error against the period, and the CPU time spent per
// second of wall time. The floor is an absolute clock_nanosleep loop on the monotonic clock.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <vector>

#include "soft_rt_state.h"
#include "test_host.h"
#include "vexa/blocks.h"
#include "vexa/soft_rt.h"

namespace {

struct Result {
    std::string name;
    std::vector<double> lateness_us; // update end - deadline
    std::vector<double> step_err_us; // step time - period
    double cpu_ms_per_s = 0;
};

double now_ns(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU time of the process per second of wall time over the run, in ms/s.
struct CpuMeter {
    double cpu0 = now_ns(CLOCK_PROCESS_CPUTIME_ID), wall0 = now_ns(CLOCK_MONOTONIC);
    double ms_per_s() const
    {
        return (now_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / (now_ns(CLOCK_MONOTONIC) - wall0) * 1e3;
    }
};

Result run_block(const char *name, int method, int updates, int period_ms)
{
    vexa::test::TestBlock b(sci_soft_rt, {}, {1, 1, 1}, {0, method, 1, period_ms});
    b.init();
    const auto *s = static_cast<const soft_rt_state *>(b.state());
    Result r{name, {}, {}, 0};
    r.lateness_us.reserve(static_cast<size_t>(updates));
    r.step_err_us.reserve(static_cast<size_t>(updates));
    const CpuMeter cpu;
    for (int i = 0; i < updates; ++i) {
        const uint64_t deadline = s->deadline + static_cast<uint64_t>(period_ms) * 1000u;
        b.update();
        const uint64_t end = mu_time();
        r.lateness_us.push_back(static_cast<double>(static_cast<int64_t>(end - deadline)));
        r.step_err_us.push_back(b.out(1)[0] * 1e6 - period_ms * 1000.0);
    }
    r.cpu_ms_per_s = cpu.ms_per_s();
    b.end();
    return r;
}

Result run_floor(int updates, int period_ms)
{
    Result r{"clock_nanosleep (floor)", {}, {}, 0};
    r.lateness_us.reserve(static_cast<size_t>(updates));
    r.step_err_us.reserve(static_cast<size_t>(updates));
    const CpuMeter cpu;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    double prev = now_ns(CLOCK_MONOTONIC);
    for (int i = 0; i < updates; ++i) {
        next.tv_nsec += static_cast<long>(period_ms) * 1000000L;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const double end = now_ns(CLOCK_MONOTONIC);
        const double deadline = static_cast<double>(next.tv_sec) * 1e9 + static_cast<double>(next.tv_nsec);
        r.lateness_us.push_back((end - deadline) / 1e3);
        r.step_err_us.push_back((end - prev) / 1e3 - period_ms * 1000.0);
        prev = end;
    }
    r.cpu_ms_per_s = cpu.ms_per_s();
    return r;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

void print(const Result &r)
{
    auto stats = [](const std::vector<double> &v) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%9.1f %9.1f %9.1f %9.1f", *std::min_element(v.begin(), v.end()),
                      percentile(v, 0.5), percentile(v, 0.99), *std::max_element(v.begin(), v.end()));
        return std::string(buf);
    };
    std::printf("%-26s | %s | %s | %8.2f\n", r.name.c_str(), stats(r.lateness_us).c_str(),
                stats(r.step_err_us).c_str(), r.cpu_ms_per_s);
}

} // namespace

int main(int argc, char **argv)
{
    const int updates = argc > 1 ? std::atoi(argv[1]) : 500;
    const int period_ms = argc > 2 ? std::atoi(argv[2]) : 10;
    if (updates < 1 || period_ms < 1) {
        std::fprintf(stderr, "usage: %s [updates >= 1] [period_ms >= 1]\n", argv[0]);
        return 2;
    }
    std::vector<Result> results;
    results.push_back(run_block("Select (block)", 1, updates, period_ms));
    results.push_back(run_block("NanoSleep (block)", 2, updates, period_ms));
    results.push_back(run_floor(updates, period_ms));
    std::fflush(stdout);
    std::printf("\n%d updates at %d ms; times in us\n", updates, period_ms);
    std::printf("%-26s | %39s | %39s | %8s\n", "", "update end - deadline", "step time - period", "CPU");
    std::printf("%-26s | %9s %9s %9s %9s | %9s %9s %9s %9s | %8s\n", "method", "min", "p50", "p99", "max", "min",
                "p50", "p99", "max", "ms/s");
    for (const Result &r : results) print(r);
    return 0;
}
