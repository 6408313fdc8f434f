// A wall clock stepped under the soft real-time block (by hand, by a time daemon, by a resumed
// virtual machine), on the fake platform: no wait outlasts a period plus the margin on the
// monotonic clock, a step of more than a period restarts the deadline chain from the clock with
// one line and one count, and real lateness is still reported as lateness.
#include <algorithm>
#include <cstdio>

#include "soft_rt_fixture.h"

namespace vexa::test {
namespace {

constexpr int kPeriodMs = 10;
constexpr uint64_t kPeriodUs = 10000;
constexpr uint64_t kWorkUs = 2000;   // simulation time spent between two updates
constexpr int64_t kMinute = 60000000;

const int kMethods[] = {kRtc, kSelect, kNanoSleep, kHpet, kNoWaiting};
const int kWaitingMethods[] = {kRtc, kSelect, kNanoSleep, kHpet};

// The longest wait: a period and the larger of the spin margin and NanoSleep's 1 ms, plus one
// interrupt, which a device loop that finds the limit passed has already begun waiting for.
uint64_t longest_wait(int margin) { return kPeriodUs + std::max<uint64_t>(margin, 1000) + shim::kTickUs; }

std::string step_line(int64_t step_us)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "soft_rt: the wall clock stepped by %+.3f s; pacing restarts from now\n",
                  static_cast<double>(step_us) * 1e-6);
    return buf;
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Updated {
    std::string console;
    uint64_t mono_us; // monotonic time the update took
    double slack, count;
};

Updated update_timed(TestBlock &b)
{
    Updated u{};
    const uint64_t before = shim::mono_now();
    {
        Capture cap(Capture::kMerged);
        b.update();
        u.console = cap.out();
    }
    u.mono_us = shim::mono_now() - before;
    u.slack = b.out(2)[0];
    u.count = b.out(3)[0];
    return u;
}

struct Config {
    int method, mode, policy, margin;
};

std::unique_ptr<TestBlock> started(const Config &c)
{
    shim::reset(kT0);
    auto b = std::make_unique<TestBlock>(sci_soft_rt, std::vector<int>{}, std::vector<int>{1, 1, 1, 1},
                                         std::vector<int>{0, c.method, c.mode, kPeriodMs, c.margin, c.policy});
    Capture quiet;
    b->init();
    shim::set_clock_step(1); // time passes as the block reads the clock, so a spin can end
    return b;
}

// Five paced updates, the step, twenty more: the step is reported once, counted once, no wait
// outlasts its bound, and after the restart the updates are on time again at one per period.
TEST(WallClockStep, BetweenUpdatesRestartsTheChainOnce)
{
    const int64_t steps[] = {-3000000, 3000000, -10 * kMinute, 10 * kMinute, -30 * kMinute, 30 * kMinute};
    for (int method : kMethods)
        for (int mode : {0, 1})
            for (int policy : {0, 1})
                for (int64_t step : steps) {
                    const Config c{method, mode, policy, 0};
                    SCOPED_TRACE(testing::Message() << "method " << method << " mode " << mode << " policy "
                                                    << policy << " step " << step << " us");
                    auto b = started(c);
                    std::string console;
                    std::vector<Updated> after;
                    for (int k = 0; k < 25; ++k) {
                        if (k == 5) shim::step_wall(step);
                        shim::advance(kWorkUs);
                        const Updated u = update_timed(*b);
                        console += u.console;
                        EXPECT_LE(u.mono_us, longest_wait(c.margin)) << "update " << k;
                        EXPECT_EQ(u.count, k < 5 ? 0.0 : 1.0) << "update " << k;
                        if (k == 5) {
                            EXPECT_EQ(u.slack, 0.0) << "the update that finds the step does not wait";
                        }
                        if (k > 5) {
                            EXPECT_GT(u.slack, 0.0) << "update " << k << " on time again";
                            after.push_back(u);
                        }
                    }
                    EXPECT_EQ(console, step_line(step));
                    if (method != kNoWaiting) {
                        uint64_t total = 0;
                        for (const Updated &u : after) total += u.mono_us + kWorkUs;
                        // one update per period again, not a burst and not a stall
                        EXPECT_NEAR(static_cast<double>(total), static_cast<double>(after.size() * kPeriodUs),
                                    static_cast<double>(kPeriodUs));
                    }
                    Capture quiet;
                    b->end();
                }
}

// The step lands inside an update's wait: at its first reading there (every method's sleep or
// device loop), or later (a device loop's next pass, or the spin after a sleep).
TEST(WallClockStep, DuringTheWaitEndsItInTimeAndTheNextUpdateRestarts)
{
    const int64_t steps[] = {-3000000, 3000000, -10 * kMinute};
    for (int method : kWaitingMethods)
        for (int margin : {0, 300})
            for (size_t reading : {4u, 6u})
                for (int64_t step : steps) {
                    const Config c{method, 1, 0, margin};
                    SCOPED_TRACE(testing::Message() << "method " << method << " margin " << margin << " reading "
                                                    << reading << " step " << step << " us");
                    auto b = started(c);
                    shim::advance(kWorkUs);
                    shim::step_wall_at_read(reading, step);
                    const Updated stepped = update_timed(*b);
                    EXPECT_LE(stepped.mono_us, longest_wait(margin));
                    shim::advance(kWorkUs);
                    const Updated found = update_timed(*b);
                    EXPECT_EQ(found.console, step_line(step));
                    EXPECT_EQ(found.count, 1.0);
                    shim::advance(kWorkUs);
                    const Updated next = update_timed(*b);
                    EXPECT_EQ(next.console, "");
                    EXPECT_GT(next.slack, 0.0);
                    EXPECT_LE(next.mono_us, longest_wait(margin));
                    EXPECT_EQ(next.count, 1.0);
                    Capture quiet;
                    b->end();
                }
}

// More than one period either way is a step; a stall of the simulation moves both clocks and
// stays lateness, reported as before.
TEST(WallClockStep, OnlyMoreThanOnePeriodIsAStepAndAStallIsLateness)
{
    // with the clock standing still between readings, pairing a wall reading with the monotonic
    // clock is exact to the microsecond truncation of each
    const int64_t tolerance = static_cast<int64_t>(kPeriodUs) + 2;
    const struct {
        const char *name;
        int64_t step, stall;
        bool reported, late;
    } cases[] = {
        {"a period back", -tolerance, 0, false, false},
        {"just over a period back", -tolerance - 1, 0, true, false},
        {"a period ahead", tolerance, 0, false, true},
        {"just over a period ahead", tolerance + 1, 0, true, false},
        {"a stall of 3 s", 0, 3000000, false, true},
        {"a stall of 30 min", 0, 30 * kMinute, false, false}, // the time-overflow guard, as before
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shim::reset(kT0);
        TestBlock b(sci_soft_rt, {}, {1, 1, 1, 1}, soft_rt_ipar(0, kSelect, 1, kPeriodMs));
        Capture quiet;
        b.init();
        b.update();
        shim::step_wall(c.step);
        shim::advance(kWorkUs + static_cast<uint64_t>(c.stall));
        const Updated u = update_timed(b);
        EXPECT_EQ(occurrences(u.console, "stepped by"), c.reported ? 1u : 0u) << u.console;
        EXPECT_EQ(occurrences(u.console, "Failed at "), c.late ? 1u : 0u) << u.console;
        EXPECT_LE(u.mono_us, longest_wait(0));
        b.end();
    }
}

} // namespace
} // namespace vexa::test
