// The deadline waits on fake timer devices: request sequences, every failure with its messages
// and fallback sleep, the order of clock readings, and the shared select time-out.
#include <cerrno>

#include "soft_rt_fixture.h"

namespace vexa::test {
namespace {

const std::string kRtcOpen = "open /dev/rtc O_RDONLY";
const std::string kRtcOn = "ioctl RTC_PIE_ON 0";
const std::string kRtcRate = "ioctl RTC_IRQP_SET 8192";
const std::string kRtcOff = "ioctl RTC_PIE_OFF 0";
const std::string kRtcSelect = "select dev {dev}";
const std::string kHpetOpen = "open /dev/hpet O_RDONLY";
const std::string kHpetRate = "ioctl HPET_IRQFREQ 8192";
const std::string kHpetOn = "ioctl HPET_IE_ON 0";
const std::string kHpetEpi = "ioctl HPET_EPI 0";
const std::string kHpetOff = "ioctl HPET_IE_OFF 0";
const std::string kPoll = "poll dev POLLIN -1";
const std::string kRead = "read dev 8";
const std::string kClose = "close dev";

const std::string kRtcHint =
    "Please start scilab as root or do the following: sudo sysctl -w dev.rtc.max-user-freq=8192\n";
const std::string kHpetRateHint =
    "Please start scilab as root or do the following: sudo echo 64000 > /proc/sys/dev/hpet/max-user-freq \n";
const std::string kHpetHint =
    "Please start scilab as root or do the following: sudo  echo 64000 > /proc/sys/dev/hpet/max-user-freq\n";

// From kT0 to the first deadline (kT0 + 10 ms) a device loop runs 82 passes of one interrupt.
constexpr size_t kPasses = 82;

std::vector<std::string> rtc_passes(size_t n) { return repeat({kRtcSelect, kRead}, n); }
std::vector<std::string> hpet_passes(size_t n) { return repeat({kPoll, kRead}, n); }

std::string fallback(int err, const std::string &hint) { return perror_text("using nanosleep instead!\n", err) + hint; }

using DeviceWait = SoftRtTest;

// Updates with stdout and stderr merged in call order.
std::string update_merged(TestBlock &b)
{
    Capture cap(Capture::kMerged);
    b.update();
    return cap.out();
}

TEST_F(DeviceWait, RequestSequenceUntilOneHundredMicrosecondsBeforeTheDeadline)
{
    const struct { int method; std::vector<std::string> log; } cases[] = {
        {kRtc, lines({kRtcOpen, kRtcOn, kRtcRate}) + rtc_passes(kPasses) + lines({kRtcOff, kClose})},
        {kHpet, lines({kHpetOpen, kHpetRate, kHpetOn, kHpetEpi}) + hpet_passes(kPasses) + lines({kHpetOff, kClose})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, c.method, 1, 10));
        EXPECT_EQ(update_merged(*b), "");
        EXPECT_EQ(shim::log(), c.log);
        EXPECT_EQ(shim::now(), kT0 + kPasses * shim::kTickUs);   // first check no earlier than D - 100
        EXPECT_EQ(state_of(*b)->device.freq, 8192);
        EXPECT_EQ(b->out(0)[0], secs(kPasses * shim::kTickUs));
        EXPECT_EQ(b->out(2)[0], secs(10000));
        b->end();
    }
}

TEST_F(DeviceWait, UnderOneHundredMicrosecondsTheDeviceIsStillSetUpAndClosed)
{
    const struct { int method; std::vector<std::string> log; } cases[] = {
        {kRtc, {kRtcOpen, kRtcOn, kRtcRate, kRtcOff, kClose}},
        {kHpet, {kHpetOpen, kHpetRate, kHpetOn, kHpetEpi, kHpetOff, kClose}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, c.method, 1, 10));
        shim::advance(9950);
        EXPECT_EQ(update_merged(*b), "");
        EXPECT_EQ(shim::log(), c.log);
        b->end();
    }
}

// A failure on one call of a device wait: the log of the update and its console bytes, stdout and
// stderr merged in call order. Every fallback sleeps until 1 ms before the deadline, measured from
// a fresh reading.
struct FailureCase {
    const char *name;
    int method;
    const char *key;
    int nth;
    int err;
    long result;
    std::vector<std::string> log;
    std::string console;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class DeviceFailure : public SoftRtTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeviceFailure, ReportsFallsBackAndUpdatesAsUsual)
{
    const FailureCase &c = GetParam();
    auto b = make_block(soft_rt_ipar(0, c.method, 1, 10));
    shim::fail(c.key, c.err, c.nth, c.result);
    EXPECT_EQ(update_merged(*b), c.console);
    EXPECT_EQ(shim::log(), c.log);
    // the update goes on: deadline, elapsed time and ports as usual
    EXPECT_EQ(state_of(*b)->deadline, kT0 + 10000);
    EXPECT_EQ(b->out(0)[0], secs(shim::now() - kT0));
    EXPECT_EQ(b->out(2)[0], secs(10000));
    b->end();
}

INSTANTIATE_TEST_SUITE_P(
    Rtc, DeviceFailure,
    ::testing::Values(
        FailureCase{"open", kRtc, "open /dev/rtc", 1, ENOENT, -1, {kRtcOpen, "nanosleep 0.009000000"},
                    perror_text("/dev/rtc konnte nicht geoeffnet werden ", ENOENT) + fallback(ENOENT, kRtcHint)},
        FailureCase{"pie_on", kRtc, "ioctl RTC_PIE_ON", 1, EACCES, -1,
                    {kRtcOpen, kRtcOn, kClose, "nanosleep 0.009000000"},
                    perror_text("ioctl RTC_PIE_ON error ", EACCES) + fallback(EACCES, kRtcHint)},
        // the rate is refused with periodic interrupts still requested: closed without switching off
        FailureCase{"irqp_set", kRtc, "ioctl RTC_IRQP_SET", 1, EINVAL, -1,
                    {kRtcOpen, kRtcOn, kRtcRate, kClose, "nanosleep 0.009000000"},
                    perror_text("ioctl RTC_IRQP_SET error ", EINVAL) + fallback(EINVAL, kRtcHint)},
        FailureCase{"select", kRtc, "select dev", 3, EINTR, -1,
                    lines({kRtcOpen, kRtcOn, kRtcRate}) + rtc_passes(2) +
                        lines({kRtcSelect, kRtcOff, kClose, "nanosleep 0.008756000"}),
                    perror_text("Fehler bei select ", EINTR) + fallback(EINTR, kRtcHint)},
        FailureCase{"read", kRtc, "read dev", 1, EIO, -1,
                    {kRtcOpen, kRtcOn, kRtcRate, kRtcSelect, kRead, kRtcOff, kClose, "nanosleep 0.009000000"},
                    perror_text("Fehler bei read ", EIO) + fallback(EIO, kRtcHint)},
        FailureCase{"pie_off", kRtc, "ioctl RTC_PIE_OFF", 1, EBUSY, -1,
                    lines({kRtcOpen, kRtcOn, kRtcRate}) + rtc_passes(kPasses) +
                        lines({kRtcOff, kClose, "nanosleep 0.000000000"}),
                    perror_text("ioctl RTC_PIE_OFF error ", EBUSY) + fallback(EBUSY, kRtcHint)},
        // a short read is accepted; a select that times out still reads, on a set it does not rebuild
        FailureCase{"short read", kRtc, "read dev", 0, 0, 4,
                    lines({kRtcOpen, kRtcOn, kRtcRate}) + rtc_passes(kPasses) + lines({kRtcOff, kClose}), ""},
        FailureCase{"select time-out", kRtc, "select dev", 1, 0, 0,
                    lines({kRtcOpen, kRtcOn, kRtcRate, kRtcSelect, kRead}) +
                        repeat({"select dev {}", kRead}, kPasses - 1) + lines({kRtcOff, kClose}),
                    ""}),
    [](const auto &info) {
        std::string n = info.param.name;
        for (char &ch : n) if (ch == ' ' || ch == '-') ch = '_';
        return n;
    });

INSTANTIATE_TEST_SUITE_P(
    Hpet, DeviceFailure,
    ::testing::Values(
        FailureCase{"open", kHpet, "open /dev/hpet", 1, ENOENT, -1, {kHpetOpen, "nanosleep 0.009000000"},
                    perror_text("/dev/hpet konnte nicht geoeffnet werden ", ENOENT) + fallback(ENOENT, kHpetHint)},
        // the first hint comes before the error, the second one at the fallback
        FailureCase{"irqfreq", kHpet, "ioctl HPET_IRQFREQ", 1, EACCES, -1,
                    {kHpetOpen, kHpetRate, kClose, "nanosleep 0.009000000"},
                    kHpetRateHint + perror_text("ioctl HPET_IRGFREQ error ", EACCES) + fallback(EACCES, kHpetHint)},
        FailureCase{"ie_on", kHpet, "ioctl HPET_IE_ON", 1, EIO, -1,
                    {kHpetOpen, kHpetRate, kHpetOn, kClose, "nanosleep 0.009000000"},
                    perror_text("ioctl HPET_IE_ON error ", EIO) + fallback(EIO, kHpetHint)},
        FailureCase{"poll", kHpet, "poll dev", 2, EINTR, -1,
                    lines({kHpetOpen, kHpetRate, kHpetOn, kHpetEpi}) + hpet_passes(1) +
                        lines({kPoll, kHpetOff, kClose, "nanosleep 0.008878000"}),
                    perror_text("Fehler bei poll ", EINTR) + fallback(EINTR, kHpetHint)},
        FailureCase{"short read", kHpet, "read dev", 1, EAGAIN, 4,
                    lines({kHpetOpen, kHpetRate, kHpetOn, kHpetEpi}) + hpet_passes(1) +
                        lines({kHpetOff, kClose, "nanosleep 0.008878000"}),
                    perror_text("Fehler bei read ", EAGAIN) + fallback(EAGAIN, kHpetHint)},
        FailureCase{"read", kHpet, "read dev", 3, EIO, -1,
                    lines({kHpetOpen, kHpetRate, kHpetOn, kHpetEpi}) + hpet_passes(3) +
                        lines({kHpetOff, kClose, "nanosleep 0.008756000"}),
                    perror_text("Fehler bei read ", EIO) + fallback(EIO, kHpetHint)},
        FailureCase{"ie_off", kHpet, "ioctl HPET_IE_OFF", 1, EBUSY, -1,
                    lines({kHpetOpen, kHpetRate, kHpetOn, kHpetEpi}) + hpet_passes(kPasses) +
                        lines({kHpetOff, kClose, "nanosleep 0.000000000"}),
                    perror_text("ioctl HPET_IE_OFF error ", EBUSY) + fallback(EBUSY, kHpetHint)},
        // the result of the periodic-mode request is not looked at
        FailureCase{"epi", kHpet, "ioctl HPET_EPI", 1, EINVAL, -1,
                    lines({kHpetOpen, kHpetRate, kHpetOn, kHpetEpi}) + hpet_passes(kPasses) +
                        lines({kHpetOff, kClose}),
                    ""}),
    [](const auto &info) {
        std::string n = info.param.name;
        for (char &ch : n) if (ch == ' ' || ch == '-') ch = '_';
        return n;
    });

TEST_F(DeviceWait, ClockIsReadBeforeTheFlagInRtcAndAfterItInHpet)
{
    // After a failed select the RTC loop still takes a reading before it tests the flag; after a
    // failed poll the HPET loop does not.
    const struct { int method; const char *key; std::vector<std::string> tail; } cases[] = {
        {kRtc, "select dev", {"clock", kRtcSelect, "clock", kRtcOff, kClose, "clock", "nanosleep 0.009000000"}},
        {kHpet, "poll dev", {"clock", kPoll, kHpetOff, kClose, "clock", "nanosleep 0.009000000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, c.method, 1, 10));
        shim::fail(c.key, EINTR, 1);
        shim::log_clock_reads(true);
        update_merged(*b);
        const auto &log = shim::log();
        ASSERT_GE(log.size(), c.tail.size() + 1);
        const std::vector<std::string> tail(log.end() - static_cast<long>(c.tail.size()) - 1, log.end() - 1);
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(log.back(), "clock");   // elapsed time
        b->end();
    }
}

TEST_F(DeviceWait, ModeZeroRestartsFromAReadingAfterTheWait)
{
    auto b = make_block(soft_rt_ipar(0, kRtc, 0, 10));
    shim::log_clock_reads(true);
    update_merged(*b);
    const std::vector<std::string> expected =
        lines({"clock", "clock", "clock", kRtcOpen, kRtcOn, kRtcRate}) +
        repeat({"clock", kRtcSelect, kRead}, kPasses) + lines({"clock", kRtcOff, kClose, "clock", "clock"});
    EXPECT_EQ(shim::log(), expected);
    EXPECT_EQ(state_of(*b)->deadline, kT0 + kPasses * shim::kTickUs);
    b->end();
}

TEST_F(DeviceWait, FallbackUnderOneMillisecondReturnsAtOnce)
{
    const struct { int method; const char *key; std::string console; } cases[] = {
        {kRtc, "open /dev/rtc", perror_text("/dev/rtc konnte nicht geoeffnet werden ", ENOENT) + fallback(ENOENT, kRtcHint)},
        {kHpet, "open /dev/hpet", perror_text("/dev/hpet konnte nicht geoeffnet werden ", ENOENT) + fallback(ENOENT, kHpetHint)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        shim::reset(kT0);
        auto b = make_block(soft_rt_ipar(0, c.method, 1, 10));
        shim::fail(c.key, ENOENT);
        shim::advance(9500);
        EXPECT_EQ(update_merged(*b), c.console);
        EXPECT_EQ(shim::log().back(), "nanosleep 0.000000000");
        b->end();
    }
}

TEST_F(DeviceWait, EveryUpdateTriesTheDeviceAgain)
{
    // refused for good: every update repeats all messages
    {
        auto b = make_block(soft_rt_ipar(0, kRtc, 1, 10));
        shim::fail("open /dev/rtc", ENOENT);
        const std::string each = perror_text("/dev/rtc konnte nicht geoeffnet werden ", ENOENT) + fallback(ENOENT, kRtcHint);
        EXPECT_EQ(update_merged(*b), each);
        EXPECT_EQ(update_merged(*b), each);
        EXPECT_EQ(shim::count(kRtcOpen), 2u);
        b->end();
    }
    // refused once: the next update uses the device
    shim::reset(kT0);
    auto b = make_block(soft_rt_ipar(0, kHpet, 1, 10));
    shim::fail("ioctl HPET_IE_ON", EIO, 1);
    EXPECT_NE(update_merged(*b), "");
    shim::clear_log();
    EXPECT_EQ(update_merged(*b), "");
    // from kT0 + 9000 (the fallback woke 1 ms early) to D - 100 = kT0 + 19900: 90 interrupts
    EXPECT_EQ(shim::log(), lines({kHpetOpen, kHpetRate, kHpetOn, kHpetEpi}) + hpet_passes(90) + lines({kHpetOff, kClose}));
    b->end();
}

TEST_F(DeviceWait, AllRtcWaitsShareOneSelectTimeout)
{
    // Whatever select leaves in the time-out is what the next select gets, in any block instance.
    shim::set_device_select_cost(300);
    auto first = make_block(soft_rt_ipar(0, kRtc, 1, 10));
    update_merged(*first);
    const size_t first_count = shim::device_select_timeouts().size();
    auto second = make_block(soft_rt_ipar(0, kRtc, 1, 10));   // starts now, so it is on time
    update_merged(*second);
    const auto &t = shim::device_select_timeouts();
    ASSERT_GT(first_count, 1u);
    ASSERT_GT(t.size(), first_count);
    for (size_t i = 1; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].address, t[0].address);
        EXPECT_EQ(t[i].at_entry.tv_sec, t[i - 1].at_exit.tv_sec);
        EXPECT_EQ(t[i].at_entry.tv_usec, t[i - 1].at_exit.tv_usec);
    }
    first->end();
    second->end();
}

} // namespace
} // namespace vexa::test
