// The soft real-time block on the real clock: Select really paces, and the timer devices, absent
// on a machine without access to them, fall back to nanosleep with their messages and still pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "capture.h"
#include "test_host.h"
#include "vexa/blocks.h"
#include "vexa/soft_rt.h"

namespace vexa::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(RealClock, MuTimeReadsTheWallClock)
{
    timeval before{}, after{};
    gettimeofday(&before, nullptr);
    const uint64_t t = mu_time();
    gettimeofday(&after, nullptr);
    EXPECT_LE(timeval2li(before), t);
    EXPECT_LE(t, timeval2li(after));
}

// Runs n updates; returns the wall time they took (ms) and the step times on port 2 (s).
struct PacedRun {
    double wall_ms;
    std::vector<double> steps;
    std::string out, err;
};
PacedRun paced_run(int method, int period_ms, int n)
{
    TestBlock b(sci_soft_rt, {}, {1, 1, 1}, {0, method, 1, period_ms});
    PacedRun r;
    Capture cap;
    b.init();
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        b.update();
        r.steps.push_back(b.out(1)[0]);
    }
    r.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    b.end();
    r.out = cap.out();
    r.err = cap.err();
    return r;
}

// The deadlines form an absolute chain, so one late wake-up on a busy machine shortens the next
// step instead of shifting the rest: the median step shows the pacing, the total the waiting.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST(RealClock, SelectTwentyMillisecondsTakesAboutTwentyPerUpdate)
{
    const PacedRun r = paced_run(1, 20, 10);
    EXPECT_EQ(r.out, "Use Select\n");
    EXPECT_EQ(r.err, "");
    EXPECT_GT(r.wall_ms, 195.0);
    EXPECT_LT(r.wall_ms, 500.0);
    EXPECT_GT(median(r.steps), 0.018);
    EXPECT_LT(median(r.steps), 0.030);
}

TEST(RealClock, AbsentTimerDeviceFallsBackAndStillPaces)
{
    const struct { int method; const char *device, *announce, *open_error, *hint; } cases[] = {
        {0, "/dev/rtc", "Use RTC\n", "/dev/rtc konnte nicht geoeffnet werden : ",
         "Please start scilab as root or do the following: sudo sysctl -w dev.rtc.max-user-freq=8192\n"},
        {3, "/dev/hpet", "Use HPET\n", "/dev/hpet konnte nicht geoeffnet werden : ",
         "Please start scilab as root or do the following: sudo  echo 64000 > /proc/sys/dev/hpet/max-user-freq\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        if (access(c.device, F_OK) == 0) {
            std::printf("%s exists on this machine: its fallback is not exercised here\n", c.device);
            continue;
        }
        const int n = 5;
        const PacedRun r = paced_run(c.method, 20, n);
        std::string out = c.announce;
        std::string err;
        for (int i = 0; i < n; ++i) {
            out += c.hint;
            err += std::string(c.open_error) + "No such file or directory\n" +
                   "using nanosleep instead!\n: No such file or directory\n";
        }
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
        // the fallback wakes 1 ms before each deadline
        EXPECT_GT(r.wall_ms, 90.0);
        EXPECT_LT(r.wall_ms, 400.0);
        const std::vector<double> later(r.steps.begin() + 1, r.steps.end());
        EXPECT_GT(median(later), 0.015);
        EXPECT_LT(median(later), 0.030);
    }
}

} // namespace
} // namespace vexa::test
