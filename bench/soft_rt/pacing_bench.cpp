// Pacing accuracy of the soft real-time block against the wall clock, in one run: Select,
// NanoSleep, Select with spin margins of 100, 200 and 500 us, and a bare absolute
// clock_nanosleep loop as the floor; at periods of 10 ms and 1 ms, with the priority switch at 0
// and at 1, on an idle machine and with every core kept busy by a load generator this program
// starts. Within each case the methods take turns in short chunks, so the machine's noise falls
// on all of them alike.
//
// Per method: the step-time error |step - period| (steps between update ends on the monotonic
// clock), the median lateness of the update's end against its deadline, and the CPU time of the
// pacing thread per second of wall time.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "soft_rt_state.h"
#include "test_host.h"
#include "vexa/blocks.h"
#include "vexa/soft_rt.h"

namespace {

struct Method {
    const char *name;
    int method;    // block wait method; -2 for the bare clock_nanosleep loop
    int margin_us; // spin margin
};
const Method kMethods[] = {
    {"Select", 1, 0},        {"NanoSleep", 2, 0},         {"Select, margin 100", 1, 100},
    {"Select, margin 200", 1, 200}, {"Select, margin 500", 1, 500}, {"clock_nanosleep (bare)", -2, 0},
};
constexpr size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];
constexpr size_t kFloor = kMethodCount - 1;

struct Samples {
    std::vector<double> step_err_us; // |step - period|
    std::vector<double> late_us;     // update end - deadline
    double cpu_ns = 0, wall_ns = 0;
};

double now_ns(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Standard output goes to /dev/null while the blocks print their set-up lines.
class Quiet {
public:
    Quiet()
    {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

// One chunk of n updates through the real block. The first update's step starts at the block's
// initialisation, not at a previous update, and is left out.
void chunk_block(const Method &m, int prio, int period_ms, int n, Samples &out)
{
    vexa::test::TestBlock b(sci_soft_rt, {}, {1, 1, 1}, {prio, m.method, 1, period_ms, m.margin_us, 0});
    Quiet quiet;
    b.init();
    const auto *s = static_cast<const soft_rt_state *>(b.state());
    const double cpu0 = now_ns(CLOCK_THREAD_CPUTIME_ID), wall0 = now_ns(CLOCK_MONOTONIC);
    double prev = 0;
    for (int i = 0; i <= n; ++i) {
        const uint64_t deadline = s->deadline + static_cast<uint64_t>(period_ms) * 1000u;
        b.update();
        const double end = now_ns(CLOCK_MONOTONIC);
        const uint64_t end_us = mu_time();
        if (i > 0) {
            out.step_err_us.push_back(std::fabs((end - prev) / 1e3 - period_ms * 1000.0));
            out.late_us.push_back(static_cast<double>(static_cast<int64_t>(end_us - deadline)));
        }
        prev = end;
    }
    out.cpu_ns += now_ns(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    out.wall_ns += now_ns(CLOCK_MONOTONIC) - wall0;
    b.end();
}

// The floor: absolute sleeps on the monotonic clock, at the same priority as the block would run.
void chunk_floor(int prio, int period_ms, int n, Samples &out)
{
    sched_param old{};
    const int old_policy = sched_getscheduler(0);
    sched_getparam(0, &old);
    if (prio == 1) {
        sched_param rt{};
        rt.sched_priority = sched_get_priority_max(SCHED_RR);
        sched_setscheduler(0, SCHED_RR, &rt);
    }
    const double cpu0 = now_ns(CLOCK_THREAD_CPUTIME_ID), wall0 = now_ns(CLOCK_MONOTONIC);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    double prev = 0;
    for (int i = 0; i <= n; ++i) {
        next.tv_nsec += static_cast<long>(period_ms) * 1000000L;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const double end = now_ns(CLOCK_MONOTONIC);
        if (i > 0) {
            out.step_err_us.push_back(std::fabs((end - prev) / 1e3 - period_ms * 1000.0));
            const double deadline = static_cast<double>(next.tv_sec) * 1e9 + static_cast<double>(next.tv_nsec);
            out.late_us.push_back((end - deadline) / 1e3);
        }
        prev = end;
    }
    out.cpu_ns += now_ns(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    out.wall_ns += now_ns(CLOCK_MONOTONIC) - wall0;
    sched_setscheduler(0, old_policy, &old);
}

// One busy loop per core, at normal priority; each dies with this program.
class Load {
public:
    Load()
    {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        const pid_t parent = getpid();
        std::fflush(stdout);
        for (long i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                volatile unsigned long x = 0;
                for (;;) x = x + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
        usleep(200000); // let the scheduler spread them
    }
    ~Load()
    {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

struct Row {
    double p50, p99, max, late50, cpu_pct;
};
Row row_of(const Samples &s)
{
    return {percentile(s.step_err_us, 0.5), percentile(s.step_err_us, 0.99),
            *std::max_element(s.step_err_us.begin(), s.step_err_us.end()), percentile(s.late_us, 0.5),
            s.cpu_ns / s.wall_ns * 100.0};
}

struct Case {
    int period_ms, prio;
    bool loaded;
    Row rows[kMethodCount];
};

Case run_case(int period_ms, int prio, bool loaded, int updates, int chunk)
{
    Case c{period_ms, prio, loaded, {}};
    Samples s[kMethodCount];
    for (int done = 0; done < updates; done += chunk) {
        const int n = std::min(chunk, updates - done);
        for (size_t k = 0; k < kMethodCount; ++k) {
            if (k == kFloor)
                chunk_floor(prio, period_ms, n, s[k]);
            else
                chunk_block(kMethods[k], prio, period_ms, n, s[k]);
        }
    }
    for (size_t k = 0; k < kMethodCount; ++k) c.rows[k] = row_of(s[k]);
    return c;
}

void print_case(const Case &c)
{
    std::printf("\n%d ms, priority switch %d, %s\n", c.period_ms, c.prio, c.loaded ? "every core loaded" : "idle");
    std::printf("  %-24s | %9s %9s %9s | %9s | %7s\n", "method", "p50", "p99", "max", "late p50", "CPU %");
    for (size_t k = 0; k < kMethodCount; ++k) {
        const Row &r = c.rows[k];
        std::printf("  %-24s | %9.1f %9.1f %9.1f | %9.1f | %7.2f\n", kMethods[k].name, r.p50, r.p99, r.max, r.late50,
                    r.cpu_pct);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int updates_10 = argc > 1 ? std::atoi(argv[1]) : 200;
    const int updates_1 = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (updates_10 < 1 || updates_1 < 1) {
        std::fprintf(stderr, "usage: %s [updates per method at 10 ms] [updates per method at 1 ms]\n", argv[0]);
        return 2;
    }
    sched_param probe{};
    probe.sched_priority = 1;
    const int policy = sched_getscheduler(0);
    sched_param old{};
    sched_getparam(0, &old);
    const bool rt_allowed = sched_setscheduler(0, SCHED_RR, &probe) == 0;
    sched_setscheduler(0, policy, &old);
    if (!rt_allowed) std::printf("real-time priority refused here: the priority switch 1 rows run at normal priority\n");

    std::vector<Case> cases;
    for (bool loaded : {false, true}) {
        Load *load = loaded ? new Load : nullptr;
        for (int period_ms : {10, 1})
            for (int prio : {0, 1})
                cases.push_back(run_case(period_ms, prio, loaded, period_ms == 10 ? updates_10 : updates_1,
                                         period_ms == 10 ? 25 : 100));
        delete load;
    }

    std::printf("step-time error |step - period| in us; late p50: update end - deadline, in us; CPU: "
                "pacing thread, %% of one core\n(%d updates per method at 10 ms, %d at 1 ms, %ld cores)\n",
                updates_10, updates_1, sysconf(_SC_NPROCESSORS_ONLN));
    for (const Case &c : cases) print_case(c);

    // the goal: margin 200 at priority 1, 10 ms, idle
    for (const Case &c : cases) {
        if (c.period_ms != 10 || c.prio != 1 || c.loaded) continue;
        const Row &m = c.rows[3], &f = c.rows[kFloor];
        std::printf("\nmargin 200 us, priority 1, 10 ms, idle: p99 %.1f us = %.2f x the bare sleep's %.1f us "
                    "(goal <= 0.25 and <= 50 us); CPU %.2f %% (goal <= 3 %%)\n",
                    m.p99, m.p99 / f.p99, f.p99, m.cpu_pct);
    }
    return 0;
}
