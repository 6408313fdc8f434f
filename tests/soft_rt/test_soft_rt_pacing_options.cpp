// The optional pacing parameters on the fake platform: the spin margin (integer parameter 5), the
// missed-deadline policy (6) and the count of late updates on a fourth output port; and that a
// block with zeros there paces exactly as one without them.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "soft_rt_fixture.h"

namespace vexa::test {
namespace {

std::vector<int> ipar6(int prio, int method, int mode, int period_ms, int margin_us, int policy)
{
    return {prio, method, mode, period_ms, margin_us, policy};
}

struct UpdateRun {
    std::string console;
    std::vector<std::string> log;
    std::vector<double> ports;
};

// Updates with stdout and stderr merged in call order, and every port read after it.
UpdateRun update_run(TestBlock &b)
{
    shim::clear_log();
    UpdateRun r;
    {
        Capture cap(Capture::kMerged);
        b.update();
        r.console = cap.out();
    }
    r.log = shim::log();
    for (int port = 0; port < b.record().nout; ++port) r.ports.push_back(b.out(port)[0]);
    return r;
}

bool is_clock(const std::string &line) { return line.rfind("clock ", 0) == 0; }
int64_t clock_value(const std::string &line) { return std::strtoll(line.c_str() + 6, nullptr, 10); }

// The time a sleep line asks for, in us.
bool sleep_us(const std::string &line, int64_t &us)
{
    double s = 0;
    if (std::sscanf(line.c_str(), "select none %lf", &s) == 1 || std::sscanf(line.c_str(), "nanosleep %lf", &s) == 1) {
        us = std::llround(s * 1e6);
        return true;
    }
    return false;
}

// With a margin m, every sleep (the method's own or the fallback's) asks for D - m less the
// reading before it, clamped at zero; a device loop ends at its first check no earlier than
// D - m; and then the clock is read, one reading after another, until one is no earlier than D.
void expect_spun_to_deadline(const std::vector<std::string> &log, int64_t deadline, int64_t margin, bool loop_ran_out)
{
    for (size_t i = 1; i < log.size(); ++i) {
        int64_t us = 0;
        if (sleep_us(log[i], us)) {
            ASSERT_TRUE(is_clock(log[i - 1])) << log[i];
            EXPECT_EQ(us, std::max<int64_t>(0, deadline - margin - clock_value(log[i - 1]))) << log[i];
        }
        if (loop_ran_out && (log[i] == "ioctl RTC_PIE_OFF 0" || log[i] == "ioctl HPET_IE_OFF 0")) {
            ASSERT_TRUE(is_clock(log[i - 1]));
            EXPECT_GE(clock_value(log[i - 1]), deadline - margin) << "device loop ended early";
            ASSERT_GE(i, 4u);
            ASSERT_TRUE(is_clock(log[i - 4]));
            EXPECT_LT(clock_value(log[i - 4]), deadline - margin) << "device loop ran one pass too many";
        }
    }
    // the readings after the last wait call: the spin, then the elapsed-time reading
    size_t first = log.size();
    while (first > 0 && is_clock(log[first - 1])) --first;
    ASSERT_GE(log.size() - first, 2u);
    for (size_t i = first + 1; i < log.size(); ++i)
        EXPECT_EQ(clock_value(log[i]), clock_value(log[i - 1]) + 1) << "the clock steps 1 us per reading";
    if (clock_value(log[first]) >= deadline) {
        EXPECT_EQ(log.size() - first, 2u) << "past the deadline already: one reading, no spin";
    } else {
        EXPECT_EQ(clock_value(log[log.size() - 2]), deadline) << "the spin ends at the first reading no earlier than D";
        EXPECT_GE(clock_value(log[first]), deadline - margin);
    }
}

struct SpinCase {
    const char *name;
    int method;
    int margin;
    const char *fault; // nullptr: none
    int nth, err;
};

TEST(SpinMargin, SleepsToTheDeadlineLessTheMarginThenReadsTheClockUntilIt)
{
    const SpinCase cases[] = {
        {"Select", kSelect, 200, nullptr, 0, 0},
        {"NanoSleep", kNanoSleep, 200, nullptr, 0, 0},
        {"NanoSleep under its own 1 ms", kNanoSleep, 50, nullptr, 0, 0},
        {"RTC", kRtc, 200, nullptr, 0, 0},
        {"HPET", kHpet, 500, nullptr, 0, 0},
        // the loop's last interrupt may end it past the deadline: then there is nothing to spin
        {"RTC under one interrupt", kRtc, 30, nullptr, 0, 0},
        {"RTC open fails", kRtc, 200, "open /dev/rtc", 1, ENOENT},
        {"RTC read fails in the loop", kRtc, 200, "read dev", 3, EIO},
        {"HPET rate refused", kHpet, 200, "ioctl HPET_IRQFREQ", 1, EACCES},
        {"HPET poll fails in the loop", kHpet, 500, "poll dev", 2, EINTR},
        {"margin beyond the period", kSelect, 20000, nullptr, 0, 0},
    };
    const int64_t deadline = 10000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // the console of the same update in a block without a margin: messages are unchanged
        std::string plain_console;
        {
            shim::reset(kT0);
            TestBlock plain(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(0, c.method, 1, 10));
            Capture quiet;
            plain.init();
            if (c.fault) shim::fail(c.fault, c.err, c.nth);
            shim::set_clock_step(1);
            Capture cap(Capture::kMerged);
            plain.update();
            plain_console = cap.out();
            plain.end();
        }
        shim::reset(kT0);
        TestBlock b(sci_soft_rt, {}, {1, 1, 1}, ipar6(0, c.method, 1, 10, c.margin, 0));
        {
            Capture quiet;
            b.init();
        }
        if (c.fault) shim::fail(c.fault, c.err, c.nth);
        shim::set_clock_step(1);
        shim::log_clock_values(true);
        const UpdateRun r = update_run(b);
        EXPECT_EQ(r.console, plain_console);
        expect_spun_to_deadline(r.log, deadline, c.margin, c.fault == nullptr);
        ASSERT_TRUE(is_clock(r.log.back()));
        EXPECT_EQ(r.ports[0], secs(static_cast<uint64_t>(clock_value(r.log.back()))));
        EXPECT_EQ(r.ports[2], secs(deadline - 2)) << "slack: D less the reading before the wait";
        EXPECT_EQ(shim::open_devices(), 0u);
        Capture quiet;
        b.end();
    }
}

TEST(SpinMargin, NoWaitingDoesNotSpin)
{
    for (int method : {int{kNoWaiting}, 7}) {
        SCOPED_TRACE(method);
        shim::reset(kT0);
        TestBlock b(sci_soft_rt, {}, {1, 1, 1}, ipar6(0, method, 1, 10, 200, 0));
        Capture quiet;
        b.init();
        shim::set_clock_step(1);
        const size_t reads = shim::clock_reads();
        b.update();
        EXPECT_EQ(shim::clock_reads() - reads, 4u);   // guard, lateness, slack, elapsed
        EXPECT_EQ(b.out(2)[0], secs(10000 - 2));
        b.end();
    }
}

// A script of updates with work, a late one and a long one, for every method and deadline mode:
// a block whose margin and policy are zero (or out of range: a negative margin, an unknown
// policy) makes the same calls, prints the same bytes and writes the same ports as a block with
// the four parameters alone.
TEST(OptionalParameters, ZeroOrUnknownValuesPaceAsTheFourParameterBlock)
{
    const uint64_t work[] = {0, 3000, 45000, 4000, 1200000000, 100, 9950};
    auto script = [&](std::vector<int> ipar) {
        shim::reset(kT0);
        TestBlock b(sci_soft_rt, {}, {1, 1, 1}, std::move(ipar));
        std::vector<UpdateRun> runs;
        Capture quiet;
        b.init();
        shim::log_clock_reads(true);
        for (uint64_t w : work) {
            shim::advance(w);
            runs.push_back(update_run(b));
        }
        b.end();
        return runs;
    };
    auto same = [](const std::vector<UpdateRun> &a, const std::vector<UpdateRun> &b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].console != b[i].console || a[i].log != b[i].log || a[i].ports.size() != b[i].ports.size())
                return false;
            for (size_t k = 0; k < a[i].ports.size(); ++k)
                if (!same_bits(a[i].ports[k], b[i].ports[k])) return false;
        }
        return true;
    };
    for (int method : {int{kRtc}, int{kSelect}, int{kNanoSleep}, int{kHpet}, int{kNoWaiting}, 7}) {
        for (int mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " mode " << mode);
            const std::vector<UpdateRun> four = script(soft_rt_ipar(0, method, mode, 10));
            ASSERT_NE(four[2].console, "") << "the script has a late update";
            EXPECT_TRUE(same(four, script({0, method, mode, 10, 0})));
            EXPECT_TRUE(same(four, script(ipar6(0, method, mode, 10, 0, 0))));
            EXPECT_TRUE(same(four, script(ipar6(0, method, mode, 10, -5, 7))));
        }
    }
}

size_t failures(const std::string &console)
{
    size_t n = 0;
    for (size_t at = console.find("Failed at "); at != std::string::npos; at = console.find("Failed at ", at + 1)) ++n;
    return n;
}

// After a stall before the first update, updates run until one waits again: under catch-up
// every passed deadline makes one late update; under skip only the first is late, and the next
// deadline is the first period boundary after the clock.
TEST(MissPolicy, CatchUpRepeatsEveryPassedDeadlineSkipPaysOnePeriod)
{
    const struct {
        const char *name;
        int method, mode, policy;
        uint64_t stall_us;
        size_t late;                  // late updates until one waits
        uint64_t next_deadline;       // deadline of the update that waits, relative to kT0
    } cases[] = {
        {"catch-up 2.5 periods", kSelect, 1, 0, 25000, 2, 30000},
        {"skip 2.5 periods", kSelect, 1, 1, 25000, 1, 30000},
        {"catch-up 1 s", kSelect, 1, 0, 1000000, 99, 1000000},   // the 100th deadline is not passed
        {"skip 1 s", kSelect, 1, 1, 1000000, 1, 1010000},        // clock on a boundary: the next one
        {"skip 1 s NanoSleep", kNanoSleep, 1, 1, 1000000, 1, 1010000},
        {"skip 1 s RTC", kRtc, 1, 1, 1000000, 1, 1010000},
        {"skip 1 s HPET", kHpet, 1, 1, 1000000, 1, 1010000},
        {"skip just past a boundary", kSelect, 1, 1, 30001, 1, 40000},
        {"unknown policy catches up", kSelect, 1, 2, 25000, 2, 30000},
        // with RTC in deadline mode 0 the chain restarts from the clock under either policy
        {"RTC mode 0 catch-up", kRtc, 0, 0, 1000000, 1, 1010000},
        {"RTC mode 0 skip", kRtc, 0, 1, 1000000, 1, 1010000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shim::reset(kT0);
        TestBlock b(sci_soft_rt, {}, {1, 1, 1, 1}, ipar6(0, c.method, c.mode, 10, 0, c.policy));
        {
            Capture quiet;
            b.init();
        }
        shim::advance(c.stall_us);
        std::string console;
        UpdateRun r;
        for (int n = 0; n < 200; ++n) {
            const uint64_t base = state_of(b)->deadline;
            r = update_run(b);
            console += r.console;
            if (!r.log.empty()) {
                EXPECT_EQ(base + 10000, kT0 + c.next_deadline);
                break;
            }
            // a late update never waits, and is counted on port 4 at once
            EXPECT_EQ(r.ports[3], static_cast<double>(failures(console)));
        }
        EXPECT_EQ(failures(console), c.late) << console;
        EXPECT_EQ(r.ports[3], static_cast<double>(c.late));
        Capture quiet;
        b.end();
    }
}

TEST(MissPolicy, SkipKeepsASlowSimulationsLatenessUnderAPeriod)
{
    // No Waiting, 12 ms of work per 10 ms period: catching up, the lag grows without end;
    // skipping, it falls back whenever it passes a period.
    const struct { int policy; std::vector<std::string> by; } cases[] = {
        {0, {"by 2000 us", "by 4000 us", "by 6000 us", "by 8000 us", "by 10000 us", "by 12000 us", "by 14000 us"}},
        {1, {"by 2000 us", "by 4000 us", "by 6000 us", "by 8000 us", "by 10000 us", "by 2000 us", "by 4000 us"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.policy);
        shim::reset(kT0);
        TestBlock b(sci_soft_rt, {}, {1, 1, 1}, ipar6(0, kNoWaiting, 1, 10, 0, c.policy));
        Capture quiet;
        b.init();
        for (const std::string &by : c.by) {
            shim::advance(12000);
            const UpdateRun r = update_run(b);
            EXPECT_NE(r.console.find(by + "\n"), std::string::npos) << r.console;
        }
        b.end();
    }
}

TEST(MissPolicy, SkipWithAPeriodOfZeroKeepsTheChain)
{
    shim::reset(kT0);
    TestBlock b(sci_soft_rt, {}, {1, 1, 1, 1}, ipar6(0, kNoWaiting, 1, 0, 0, 1));
    Capture quiet;
    b.init();
    for (int k = 1; k <= 3; ++k) {
        shim::advance(5);
        const UpdateRun r = update_run(b);
        EXPECT_NE(r.console.find("by " + std::to_string(5 * k) + " us\n"), std::string::npos) << r.console;
        EXPECT_EQ(state_of(b)->deadline, kT0);
        EXPECT_EQ(r.ports[3], k);
    }
    b.end();
}

TEST(MissCount, FourthPortCountsLateUpdatesInEveryUpdate)
{
    // the count needs only the port: a block with four parameters has it too
    for (const std::vector<int> &ipar : {soft_rt_ipar(0, kSelect, 1, 10), ipar6(0, kSelect, 1, 10, 200, 1)}) {
        SCOPED_TRACE(ipar.size());
        shim::reset(kT0);
        TestBlock b(sci_soft_rt, {}, {1, 1, 1, 1}, ipar);
        Capture quiet;
        b.init();
        const struct { uint64_t advance; double count; } steps[] = {
            {0, 0},                  // on time: written as 0
            {15000, 1},              // late
            {0, 1},                  // on time
            {1200000000, 1},         // the guard trips: not counted as late
        };
        for (auto s : steps) {
            shim::advance(s.advance);
            shim::set_clock_step(ipar.size() > 4 ? 1 : 0);   // the spin needs a moving clock
            const UpdateRun r = update_run(b);
            shim::set_clock_step(0);
            ASSERT_EQ(r.ports.size(), 4u);
            EXPECT_EQ(r.ports[3], s.count);
        }
        b.end();
    }
}

TEST(MissCount, AnEmptyFourthPortIsRefusedAtInitialisation)
{
    shim::reset(kT0);
    TestBlock b(sci_soft_rt, {}, {1, 1, 1, 0}, ipar6(0, kSelect, 1, 10, 200, 1));
    Capture cap;
    b.init();
    b.update();
    b.end();
    EXPECT_EQ(cap.out(), "soft_rt: output port 4 has 0 samples, 1 needed; no wait, outputs left untouched\n");
    EXPECT_TRUE(shim::log().empty());
    for (int port = 0; port < 3; ++port) EXPECT_TRUE(same_bits(b.out(port)[0], kUntouched));
}

} // namespace
} // namespace vexa::test
