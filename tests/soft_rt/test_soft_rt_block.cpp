// The soft real-time block on the fake platform: initialisation, priority, deadline arithmetic,
// lateness, the time-overflow guard, deadline modes and ports.
#include <cerrno>

#include "failing_new.h"
#include "soft_rt_fixture.h"
#include "vexa/soft_rt.h"

namespace vexa::test {
namespace {

using SoftRtBlock = SoftRtTest;

// Updates the block once with its console output captured.
struct Update {
    std::string out, err;
};
Update update_captured(TestBlock &b, int preset_errno = 0)
{
    Capture cap;
    errno = preset_errno;
    b.update();
    return {cap.out(), cap.err()};
}

TEST_F(SoftRtBlock, InitAnnouncesTheWaitMethod)
{
    const struct { int method; const char *line; } cases[] = {
        {kRtc, "Use RTC\n"},          {kSelect, "Use Select\n"}, {kNanoSleep, "Use NanoSleep\n"},
        {kHpet, "Use HPET\n"},        {kNoWaiting, "No Waiting\n"}, {4, ""}, {7, ""}, {-2, ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.method);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, c.method, 1, 10));
        EXPECT_EQ(init_out_, c.line);
        EXPECT_EQ(init_err_, "");
        EXPECT_TRUE(init_log_.empty()) << "scheduling or devices touched at priority switch 0";
        const soft_rt_state *s = state_of(*b);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->deadline, kT0);
        EXPECT_EQ(s->start_time, kT0);
        EXPECT_EQ(s->prev_elapsed, 0u);
        EXPECT_EQ(s->steps, 0u);
        b->end();
        EXPECT_EQ(b->state(), nullptr);
    }
}

TEST_F(SoftRtBlock, FlagsOtherThanInitUpdateAndEndDoNothing)
{
    auto b = make_block(soft_rt_ipar(0, kSelect, 1, 10));
    const soft_rt_state before = *state_of(*b);
    Capture cap;
    for (int flag : {0, 2, 3, 6, 7, -1, 99}) b->call(flag, 1);
    EXPECT_EQ(cap.out(), "");
    EXPECT_EQ(cap.err(), "");
    EXPECT_TRUE(shim::log().empty());
    for (int port = 0; port < 3; ++port) EXPECT_TRUE(same_bits(b->out(port)[0], kUntouched));
    EXPECT_EQ(state_of(*b)->deadline, before.deadline);
    EXPECT_EQ(state_of(*b)->steps, 0u);
    b->end();
}

TEST_F(SoftRtBlock, PrioritySwitchRaisesAndRestoresScheduling)
{
    const std::vector<std::string> ask = {"sched_getscheduler 0", "sched_getparam 0",
                                          "sched_get_priority_max SCHED_RR", "sched_setscheduler 0 SCHED_RR 99"};
    const struct {
        const char *name;
        int prio;
        bool refused;
        int old_policy, old_priority;
        std::vector<std::string> init_log;
        std::string init_out;
        std::vector<std::string> end_log;
        std::string end_out;
    } cases[] = {
        {"granted", 1, false, SCHED_OTHER, 0, ask + lines({"mlockall MCL_FUTURE"}),
         "Got Real-Time Priority\nUse Select\n",
         {"munlockall", "sched_setscheduler 0 SCHED_OTHER 0", "sched_getparam 0"}, "priority reset to 0\n"},
        {"granted over FIFO 5", 1, false, SCHED_FIFO, 5, ask + lines({"mlockall MCL_FUTURE"}),
         "Got Real-Time Priority\nUse Select\n",
         {"munlockall", "sched_setscheduler 0 SCHED_FIFO 5", "sched_getparam 0"}, "priority reset to 5\n"},
        {"refused", 1, true, SCHED_BATCH, 0, ask,
         "Could no set sched priority to 99\n Please start scilab with root rights!\nUse Select\n",
         {"munlockall", "sched_setscheduler 0 SCHED_BATCH 0", "sched_getparam 0"}, "priority reset to 0\n"},
        {"switch 0", 0, false, SCHED_OTHER, 0, {}, "Use Select\n", {}, ""},
        {"switch 2", 2, false, SCHED_OTHER, 0, {}, "Use Select\n", {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shim::reset(kT0);
        shim::set_sched(c.old_policy, c.old_priority);
        if (c.refused) shim::fail("sched_setscheduler", EPERM, 1);
        auto b = make_block(soft_rt_ipar(c.prio, kSelect, 1, 10));
        EXPECT_EQ(init_log_, c.init_log);
        EXPECT_EQ(init_out_, c.init_out);
        EXPECT_EQ(init_err_, "");
        Capture cap;
        b->end();
        EXPECT_EQ(shim::log(), c.end_log);
        EXPECT_EQ(cap.out(), c.end_out);
        EXPECT_EQ(cap.err(), "");
        EXPECT_EQ(shim::sched_policy(), c.old_policy);
        EXPECT_EQ(shim::sched_priority(), c.old_priority);
        EXPECT_EQ(b->state(), nullptr);
    }
}

TEST_F(SoftRtBlock, SelectSleepsUntilTheDeadlineOnePeriodAfterThePrevious)
{
    auto b = make_block(soft_rt_ipar(0, kSelect, 1, 10));
    const struct { uint64_t work_us; const char *select; uint64_t elapsed, step, slack; } steps[] = {
        {0, "select none 0.010000", 10000, 10000, 10000},   // first update: step equals elapsed
        {3000, "select none 0.007000", 20000, 10000, 7000},
        {4000, "select none 0.006000", 30000, 10000, 6000},
        {9999, "select none 0.000001", 40000, 10000, 1},
    };
    uint64_t n = 0;
    for (auto s : steps) {
        SCOPED_TRACE(++n);
        shim::clear_log();
        shim::advance(s.work_us);
        const Update u = update_captured(*b);
        EXPECT_EQ(u.out, "");
        EXPECT_EQ(u.err, "");
        EXPECT_EQ(shim::log(), lines({s.select}));
        EXPECT_EQ(b->out(0)[0], secs(s.elapsed));
        EXPECT_EQ(b->out(1)[0], secs(s.step));
        EXPECT_EQ(b->out(2)[0], secs(s.slack));
        EXPECT_EQ(state_of(*b)->steps, n);
        EXPECT_EQ(state_of(*b)->deadline, kT0 + 10000 * n);
    }
    b->end();
}

TEST_F(SoftRtBlock, NanoSleepWakesOneMillisecondEarly)
{
    auto b = make_block(soft_rt_ipar(0, kNanoSleep, 1, 10));
    const struct { uint64_t work_us; const char *sleep; uint64_t elapsed, step, slack; } steps[] = {
        {0, "nanosleep 0.009000000", 9000, 9000, 10000},
        {0, "nanosleep 0.010000000", 19000, 10000, 11000},
        {10500, "nanosleep 0.000000000", 29500, 10500, 500},   // under 1 ms left: returns at once
    };
    for (auto s : steps) {
        shim::clear_log();
        shim::advance(s.work_us);
        const Update u = update_captured(*b);
        EXPECT_EQ(u.out + u.err, "");
        EXPECT_EQ(shim::log(), lines({s.sleep}));
        EXPECT_EQ(b->out(0)[0], secs(s.elapsed));
        EXPECT_EQ(b->out(1)[0], secs(s.step));
        EXPECT_EQ(b->out(2)[0], secs(s.slack));
    }
    b->end();
}

TEST_F(SoftRtBlock, EveryTestAndValueTakesAReadingOfItsOwn)
{
    // Clock 1 us on per reading, starting 1 us before the deadline: the lateness test finds the
    // update on time, the slack reading is past the deadline and the select reading later still.
    auto b = make_block(soft_rt_ipar(0, kSelect, 1, 10));
    const uint64_t deadline = kT0 + 10000;
    shim::set_now(deadline - 1);
    shim::set_clock_step(1);
    const size_t reads = shim::clock_reads();
    const Update u = update_captured(*b);
    EXPECT_EQ(u.out + u.err, "");
    EXPECT_EQ(shim::log(), lines({"select none 0.000000"}));
    EXPECT_EQ(shim::clock_reads() - reads, 5u);   // guard, lateness, slack, select, elapsed
    EXPECT_EQ(b->out(2)[0], 0.0);
    EXPECT_EQ(b->out(0)[0], secs(10003));
    b->end();
}

TEST_F(SoftRtBlock, LateUpdateReportsAndDoesNotWait)
{
    auto b = make_block(soft_rt_ipar(0, kSelect, 1, 10));
    shim::advance(15000);
    Update u = update_captured(*b);
    EXPECT_EQ(u.out, "Failed at 0.0150002 by 5000 us\n");
    EXPECT_EQ(u.err, "");
    EXPECT_TRUE(shim::log().empty());
    EXPECT_EQ(b->out(0)[0], secs(15000));
    EXPECT_EQ(b->out(1)[0], secs(15000));
    EXPECT_EQ(b->out(2)[0], 0.0);
    // the chain moved on by one period: the next deadline is on time again
    u = update_captured(*b);
    EXPECT_EQ(u.out, "");
    EXPECT_EQ(shim::log(), lines({"select none 0.005000"}));
    EXPECT_EQ(b->out(2)[0], secs(5000));
    b->end();
}

TEST_F(SoftRtBlock, LatenessIsReadBeforeTheSecondsSinceStart)
{
    auto b = make_block(soft_rt_ipar(0, kSelect, 1, 10));
    shim::set_now(kT0 + 15000);
    shim::set_clock_step(1);
    // guard 15000, lateness test 15001, lateness 15002, seconds 15003
    const Update u = update_captured(*b);
    EXPECT_EQ(u.out, "Failed at 0.0150032 by 5002 us\n");
    b->end();
}

TEST_F(SoftRtBlock, SlowerThanTheClockEveryUpdateIsLate)
{
    auto b = make_block(soft_rt_ipar(0, kNoWaiting, 1, 10));
    const char *expected[] = {"Failed at 0.0120002 by 2000 us\n", "Failed at 0.0240002 by 4000 us\n",
                              "Failed at 0.0360002 by 6000 us\n"};
    for (const char *e : expected) {
        shim::advance(12000);
        const Update u = update_captured(*b);
        EXPECT_EQ(u.out, e);
        EXPECT_EQ(b->out(2)[0], 0.0);
    }
    EXPECT_TRUE(shim::log().empty());
    b->end();
}

TEST_F(SoftRtBlock, WithoutWaitingTheLeadGrowsSilently)
{
    for (int method : {int{kNoWaiting}, 4, 7}) {
        SCOPED_TRACE(method);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, method, 1, 10));
        for (uint64_t k = 1; k <= 5; ++k) {
            const Update u = update_captured(*b);
            EXPECT_EQ(u.out + u.err, "");
            EXPECT_EQ(b->out(0)[0], 0.0);
            EXPECT_EQ(b->out(1)[0], 0.0);
            EXPECT_EQ(b->out(2)[0], secs(10000 * k));
            EXPECT_EQ(state_of(*b)->deadline, kT0 + 10000 * k);
        }
        EXPECT_TRUE(shim::log().empty());
        b->end();
    }
}

TEST_F(SoftRtBlock, TimeOverflowGuard)
{
    // The guard compares the low 32 bits of deadline and clock; "Zeitueberlauf " depends on the
    // sign of the low 32 bits of a clock reading, not of the deadline.
    const uint64_t low_pos = 0x0000600040000000ull;  // deadline low bits negative after 20 min
    const uint64_t low_neg = 0x00006000C0000000ull;  // deadline low bits positive after 20 min
    const uint64_t half = 1ull << 30, full = 1ull << 31;
    const struct {
        const char *name;
        uint64_t start;
        int period_ms;
        uint64_t advance;
        bool trips;
        std::string out;   // lateness line when it does not trip and is late
        bool zeitueberlauf;
    } cases[] = {
        {"20 min ahead, clock low bits positive", low_pos, 1200000, 0, true, "", false},
        {"20 min ahead, clock low bits negative", low_neg, 1200000, 0, true, "", true},
        {"exactly 2^30 ahead waits", kT0, 1073742, 176, false, "", false},
        {"2^30 + 1 ahead trips", kT0, 1073742, 175, true, "", false},
        {"2^30 behind is late", kT0, 10, 10000 + half, false, "Failed at 1073.7518242 by 1073741824 us\n", false},
        {"2^30 + 1 behind trips", kT0, 10, 10000 + half + 1, true, "", false},
        {"-2^31 stays negative and is late", kT0, 10, 10000 + full, false,
         "Failed at 2147.4936482 by 2147483648 us\n", false},
        {"2^31 + 1 behind wraps and trips", kT0, 10, 10000 + full + 1, true, "", true},   // clock bit 31 set
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shim::reset(c.start);
        auto b = make_block(soft_rt_ipar(0, kSelect, 1, c.period_ms));
        shim::advance(c.advance);
        // a stale error number from an earlier call is not the guard's reason
        const Update u = update_captured(*b, ETIMEDOUT);
        const uint64_t deadline = c.start + static_cast<uint64_t>(c.period_ms) * 1000;
        EXPECT_EQ(u.err, c.zeitueberlauf ? perror_text("Zeitueberlauf ", EOVERFLOW) : "");
        EXPECT_EQ(u.out, c.out);
        const bool waited = !shim::log().empty();
        EXPECT_EQ(waited, !c.trips && c.out.empty());
        if (c.trips || !c.out.empty()) {
            EXPECT_EQ(b->out(2)[0], 0.0);
        }
        EXPECT_EQ(state_of(*b)->deadline, deadline) << "the chain moves on by one period";
        b->end();
    }
}

TEST_F(SoftRtBlock, DeviceWaitInModeZeroTripsTheGuardEveryUpdate)
{
    for (int method : {kRtc, kHpet}) {
        SCOPED_TRACE(method);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, method, 0, 1200000));
        for (int k = 0; k < 3; ++k) {
            shim::advance(5000);
            const Update u = update_captured(*b);
            EXPECT_EQ(u.out + u.err, "");
            EXPECT_EQ(b->out(2)[0], 0.0);
            EXPECT_EQ(state_of(*b)->deadline, shim::now());
        }
        EXPECT_TRUE(shim::log().empty()) << "no device opened";
        b->end();
    }
}

TEST_F(SoftRtBlock, DeadlineModes)
{
    // The first update starts at kT0 with the deadline kT0 + 10 ms. A device wait ends after 82
    // interrupts (kT0 + 10004), NanoSleep at kT0 + 9000, Select at the deadline.
    const struct {
        int method, mode;
        uint64_t deadline_after;   // base of the next deadline, relative to kT0
        uint64_t next_slack;       // slack of the second update
    } cases[] = {
        {kRtc, 0, 10004, 10000},      {kRtc, 1, 10000, 9996},       {kRtc, 5, 10000, 9996},
        {kHpet, 0, 10004, 10000},     {kHpet, 1, 10000, 9996},      {kHpet, -3, 10000, 9996},
        {kSelect, 0, 10000, 10000},   {kSelect, 1, 10000, 10000},
        {kNanoSleep, 0, 10000, 11000}, {kNanoSleep, 1, 10000, 11000},
        {kNoWaiting, 0, 10000, 20000}, {kNoWaiting, 1, 10000, 20000},
        {7, 0, 10000, 20000},         {7, 1, 10000, 20000},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " mode " << c.mode);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, c.method, c.mode, 10));
        Update u = update_captured(*b);
        EXPECT_EQ(u.out + u.err, "");
        EXPECT_EQ(state_of(*b)->deadline, kT0 + c.deadline_after);
        u = update_captured(*b);
        EXPECT_EQ(u.out + u.err, "");
        EXPECT_EQ(b->out(2)[0], secs(c.next_slack));
        b->end();
    }
}

TEST_F(SoftRtBlock, LateDeviceWaitInModeZeroRestartsTheChain)
{
    const struct { int mode; std::string second_out; } cases[] = {
        {0, ""},                                       // chain restarted from the clock: on time
        {1, "Failed at 0.0250002 by 5000 us\n"},       // chain kept: late again
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, kRtc, c.mode, 10));
        shim::advance(25000);
        EXPECT_EQ(update_captured(*b).out, "Failed at 0.0250002 by 15000 us\n");
        EXPECT_EQ(update_captured(*b).out, c.second_out);
        b->end();
    }
}

TEST_F(SoftRtBlock, PeriodZeroWithDeviceInModeZeroIsAlwaysLate)
{
    const char *expected[] = {"Failed at 0.0000032 by 2 us\n", "Failed at 0.0000092 by 4 us\n",
                              "Failed at 0.0000152 by 4 us\n"};
    for (int method : {kRtc, kHpet}) {
        SCOPED_TRACE(method);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, method, 0, 0));
        shim::set_clock_step(1);
        for (const char *e : expected) {
            const Update u = update_captured(*b);
            EXPECT_EQ(u.out, e);
            EXPECT_EQ(b->out(2)[0], 0.0);
        }
        EXPECT_TRUE(shim::log().empty()) << "no device opened";
        b->end();
    }
}

TEST_F(SoftRtBlock, WritesOnlyThePortsItHas)
{
    for (int nout = 0; nout <= 3; ++nout) {
        SCOPED_TRACE(nout);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, kSelect, 1, 10));
        b->record().nout = nout;
        shim::advance(2500);
        b->update();
        const double expected[] = {secs(10000), secs(10000), secs(7500)};
        for (int port = 0; port < 3; ++port) {
            if (port < nout) {
                EXPECT_EQ(b->out(port)[0], expected[port]) << "port " << port + 1;
            } else {
                EXPECT_TRUE(same_bits(b->out(port)[0], kUntouched)) << "port " << port + 1;
            }
        }
        b->end();
    }
}

TEST_F(SoftRtBlock, UpdateAndEndWithoutStateDoNothing)
{
    TestBlock b(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(1, kSelect, 1, 10));
    Capture cap;
    b.update();
    b.end();
    EXPECT_EQ(cap.out() + cap.err(), "");
    EXPECT_TRUE(shim::log().empty());
    EXPECT_TRUE(same_bits(b.out(0)[0], kUntouched));
}

TEST_F(SoftRtBlock, WithoutMemoryForItsStateTheBlockStaysInert)
{
    TestBlock b(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(1, kSelect, 1, 10));
    Capture cap;
    {
        FailingNothrowNew no_memory;
        EXPECT_EQ(init_soft_rt(&b.record()), -1);
    }
    EXPECT_EQ(b.state(), nullptr);
    b.call(VEXA_FLAG_REINIT);
    b.update();
    b.end();
    EXPECT_EQ(cap.out() + cap.err(), "");
    EXPECT_TRUE(shim::log().empty()) << "no scheduling change without a state to restore it from";
    EXPECT_TRUE(same_bits(b.out(0)[0], kUntouched));
}

} // namespace
} // namespace vexa::test
