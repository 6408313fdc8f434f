// Real-time priority shared by several blocks in one process, on the fake platform: the first
// block to start saves the thread's scheduling, the last one to end gives exactly that back, and
// memory is locked only where the lock limit cannot starve the process.
#include <cerrno>
#include <sys/resource.h>

#include "failing_new.h"
#include "soft_rt_fixture.h"
#include "vexa/soft_rt.h"

namespace vexa::test {
namespace {

using Priority = SoftRtTest;

const std::vector<std::string> kSave = {"sched_getscheduler 0", "sched_getparam 0"};
const std::vector<std::string> kRaise = {"sched_get_priority_max SCHED_RR", "sched_setscheduler 0 SCHED_RR 99"};
const char kRefused[] = "Could no set sched priority to 99\n Please start scilab with root rights!\n";

struct Step {
    std::string out;
    std::vector<std::string> log;
};

Step init_step(TestBlock &b)
{
    shim::clear_log();
    Capture cap;
    b.init();
    return {cap.out(), shim::log()};
}

Step end_step(TestBlock &b)
{
    shim::clear_log();
    Capture cap;
    b.end();
    return {cap.out(), shim::log()};
}

TEST_F(Priority, FirstToStartSavesLastToEndRestoresInEveryOrder)
{
    // instances started 0, 1, 2 (or 0, 1) and ended in the given order
    const std::vector<std::vector<int>> orders = {{0, 1}, {1, 0}, {0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}};
    for (const auto &order : orders) {
        SCOPED_TRACE(testing::PrintToString(order));
        shim::reset(kT0);
        shim::set_sched(SCHED_FIFO, 7);
        std::vector<std::unique_ptr<TestBlock>> blocks;
        for (size_t i = 0; i < order.size(); ++i) {
            blocks.push_back(std::make_unique<TestBlock>(sci_soft_rt, std::vector<int>{}, std::vector<int>{1, 1, 1},
                                                         soft_rt_ipar(1, kSelect, 1, 10)));
            const Step s = init_step(*blocks.back());
            EXPECT_EQ(s.out, "Got Real-Time Priority\nUse Select\n");
            if (i == 0) {
                EXPECT_EQ(s.log, kSave + kRaise + lines({"mlockall MCL_FUTURE"}));
            } else {
                EXPECT_TRUE(s.log.empty()) << "a later instance changes nothing";
            }
            EXPECT_EQ(shim::sched_policy(), SCHED_RR);
        }
        for (size_t k = 0; k < order.size(); ++k) {
            const Step s = end_step(*blocks[static_cast<size_t>(order[k])]);
            if (k + 1 < order.size()) {
                EXPECT_EQ(s.out, "");
                EXPECT_TRUE(s.log.empty());
                EXPECT_EQ(shim::sched_policy(), SCHED_RR) << "still raised for the instances left";
                EXPECT_EQ(shim::sched_priority(), 99);
            } else {
                EXPECT_EQ(s.out, "priority reset to 7\n");
                EXPECT_EQ(s.log, lines({"munlockall", "sched_setscheduler 0 SCHED_FIFO 7", "sched_getparam 0"}));
            }
        }
        EXPECT_EQ(shim::sched_policy(), SCHED_FIFO);
        EXPECT_EQ(shim::sched_priority(), 7);
    }
}

TEST_F(Priority, RefusedInstancesJoinTheHoldAndALaterGrantIsGivenBack)
{
    // the first instance is refused, the second granted, the third finds the thread raised
    shim::set_sched(SCHED_BATCH, 0);
    shim::fail("sched_setscheduler", EPERM, 1);
    std::vector<std::unique_ptr<TestBlock>> blocks;
    for (int i = 0; i < 3; ++i)
        blocks.push_back(std::make_unique<TestBlock>(sci_soft_rt, std::vector<int>{}, std::vector<int>{1, 1, 1},
                                                     soft_rt_ipar(1, kNanoSleep, 1, 10)));
    Step s = init_step(*blocks[0]);
    EXPECT_EQ(s.out, std::string(kRefused) + "Use NanoSleep\n");
    EXPECT_EQ(s.log, kSave + kRaise);
    s = init_step(*blocks[1]);
    EXPECT_EQ(s.out, "Got Real-Time Priority\nUse NanoSleep\n");
    EXPECT_EQ(s.log, kRaise + lines({"mlockall MCL_FUTURE"})) << "asked again, nothing saved again";
    s = init_step(*blocks[2]);
    EXPECT_EQ(s.out, "Got Real-Time Priority\nUse NanoSleep\n");
    EXPECT_TRUE(s.log.empty());
    EXPECT_EQ(end_step(*blocks[1]).out, "");
    EXPECT_EQ(end_step(*blocks[0]).out, "");
    s = end_step(*blocks[2]);
    EXPECT_EQ(s.out, "priority reset to 0\n");
    EXPECT_EQ(shim::sched_policy(), SCHED_BATCH);
}

TEST_F(Priority, AllRefusedTheLastToEndStillRestoresAndReports)
{
    shim::fail("sched_setscheduler", EPERM);
    TestBlock a(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(1, kSelect, 1, 10));
    TestBlock b(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(1, kSelect, 1, 10));
    EXPECT_EQ(init_step(a).out, std::string(kRefused) + "Use Select\n");
    EXPECT_EQ(init_step(b).log, kRaise);
    EXPECT_EQ(end_step(a).out, "");
    const Step s = end_step(b);
    EXPECT_EQ(s.log, lines({"munlockall", "sched_setscheduler 0 SCHED_OTHER 0", "sched_getparam 0"}));
    EXPECT_EQ(s.out, "priority reset to 0\n");
}

TEST_F(Priority, BlocksWithoutTheSwitchOrWithoutStateDoNotCount)
{
    TestBlock raised(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(1, kSelect, 1, 10));
    TestBlock plain(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(0, kSelect, 1, 10));
    TestBlock stateless(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(1, kSelect, 1, 10));
    init_step(raised);
    init_step(plain);
    {
        FailingNothrowNew no_memory;
        EXPECT_EQ(init_soft_rt(&stateless.record()), -1);
    }
    EXPECT_TRUE(end_step(stateless).log.empty());
    EXPECT_TRUE(end_step(plain).log.empty());
    EXPECT_EQ(shim::sched_policy(), SCHED_RR);
    EXPECT_EQ(end_step(raised).out, "priority reset to 0\n");
    EXPECT_EQ(shim::sched_policy(), SCHED_OTHER);
}

TEST_F(Priority, EachRunSavesAfresh)
{
    for (const auto &[policy, priority] : {std::pair{SCHED_OTHER, 0}, std::pair{SCHED_FIFO, 3}}) {
        SCOPED_TRACE(policy);
        shim::set_sched(policy, priority);
        TestBlock b(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(1, kSelect, 1, 10));
        EXPECT_EQ(init_step(b).log, kSave + kRaise + lines({"mlockall MCL_FUTURE"}));
        end_step(b);
        EXPECT_EQ(shim::sched_policy(), policy);
        EXPECT_EQ(shim::sched_priority(), priority);
    }
}

TEST_F(Priority, MemoryIsLockedOnlyWhereTheLockLimitCannotStarveTheProcess)
{
    const uint64_t kUnlimited = RLIM_INFINITY;
    const struct {
        const char *name;
        bool ipc_lock;
        uint64_t limit;
        const char *fault;
        bool locked;
        std::string line;
    } cases[] = {
        {"CAP_IPC_LOCK", true, 8u << 20, nullptr, true, ""},
        {"unlimited", false, kUnlimited, nullptr, true, ""},
        {"8 MiB limit", false, 8u << 20, nullptr, false,
         "Memory not locked: no CAP_IPC_LOCK and the lock limit is 8192 kB, not unlimited\n"},
        {"capget fails", true, 64u << 10, "capget", false,
         "Memory not locked: no CAP_IPC_LOCK and the lock limit is 64 kB, not unlimited\n"},
        {"limit unreadable", false, kUnlimited, "getrlimit RLIMIT_MEMLOCK", false,
         "Memory not locked: no CAP_IPC_LOCK and the lock limit cannot be read\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shim::reset(kT0);
        shim::set_ipc_lock(c.ipc_lock);
        shim::set_memlock_limit(c.limit);
        if (c.fault) shim::fail(c.fault, EPERM);
        TestBlock a(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(1, kSelect, 1, 10));
        TestBlock b(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(1, kSelect, 1, 10));
        const Step s = init_step(a);
        EXPECT_EQ(s.out, "Got Real-Time Priority\n" + c.line + "Use Select\n");
        EXPECT_EQ(shim::count("mlockall MCL_FUTURE"), c.locked ? 1u : 0u);
        EXPECT_EQ(init_step(b).out, "Got Real-Time Priority\nUse Select\n") << "decided once";
        EXPECT_EQ(shim::count("mlockall MCL_FUTURE"), 0u);
        end_step(a);
        end_step(b);
    }
    // refused priority: nothing to lock for
    shim::reset(kT0);
    shim::set_ipc_lock(false);
    shim::fail("sched_setscheduler", EPERM, 1);
    TestBlock a(sci_soft_rt, {}, {1, 1, 1}, soft_rt_ipar(1, kSelect, 1, 10));
    EXPECT_EQ(init_step(a).out, std::string(kRefused) + "Use Select\n");
    end_step(a);
}

} // namespace
} // namespace vexa::test
