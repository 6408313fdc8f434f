#include <climits>

#include "soft_rt_fixture.h"
#include "vexa/soft_rt.h"

namespace vexa::test {
namespace {

using TimeHelpers = SoftRtTest;

TEST_F(TimeHelpers, MuTimeCombinesOneReading)
{
    const uint64_t readings[] = {0, 999999, 1000000, 1700000000123456ull, 0x7fffffff000f423full};
    for (uint64_t t : readings) {
        SCOPED_TRACE(t);
        shim::set_now(t);
        const size_t before = shim::clock_reads();
        EXPECT_EQ(mu_time(), t);
        EXPECT_EQ(shim::clock_reads() - before, 1u);
    }
}

TEST_F(TimeHelpers, MuTimeNeverReusesAReading)
{
    shim::set_clock_step(7);
    const uint64_t a = mu_time();
    const uint64_t b = mu_time();
    EXPECT_EQ(b - a, 7u);
}

TEST(Sign, NegativeIsMinusOneElseOne)
{
    const struct { int a; int s; } cases[] = {{0, 1}, {1, 1}, {INT_MAX, 1}, {-1, -1}, {INT_MIN, -1}};
    for (auto c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(sign(c.a), c.s);
    }
}

TEST(Conversions, SplitAndJoinMicroseconds)
{
    const struct { uint64_t us; long sec; long usec; } cases[] = {
        {0, 0, 0},
        {1, 0, 1},
        {999999, 0, 999999},
        {1000000, 1, 0},
        {2 * 1000000 - 1, 1, 999999},
        {1700000000123456ull, 1700000000, 123456},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.us);
        const timeval tv = li2timeval(c.us);
        EXPECT_EQ(tv.tv_sec, c.sec);
        EXPECT_EQ(tv.tv_usec, c.usec);
        const timespec ts = li2timespec(c.us);
        EXPECT_EQ(ts.tv_sec, c.sec);
        EXPECT_EQ(ts.tv_nsec, c.usec * 1000);
        EXPECT_EQ(timeval2li(tv), c.us);
    }
}

TEST(Conversions, TakeTheCountAsUnsigned)
{
    // a duration that came out negative arrives near 2^64
    const uint64_t minus_one = ~uint64_t{0};
    const timeval tv = li2timeval(minus_one);
    EXPECT_EQ(tv.tv_sec, 18446744073709L);
    EXPECT_EQ(tv.tv_usec, 551615);
    const timespec ts = li2timespec(minus_one);
    EXPECT_EQ(ts.tv_sec, 18446744073709L);
    EXPECT_EQ(ts.tv_nsec, 551615000L);
}

TEST(Conversions, TimevalToMicroseconds)
{
    timeval t{};
    t.tv_sec = 5;
    t.tv_usec = 250;
    EXPECT_EQ(timeval2li(t), 5000250u);
}

} // namespace
} // namespace vexa::test
