// The deadline waits of the soft real-time block.
#include "timer_wait.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <linux/hpet.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "console.h"
#include "soft_rt_time.h"
#include "vexa/soft_rt.h"

namespace {

// Timer device requests; the numbers are part of the kernel ABI.
constexpr unsigned long kRtcPieOn = 0x7005;
constexpr unsigned long kRtcIrqpSet = 0x4008700C;
constexpr unsigned long kRtcPieOff = 0x7006;
constexpr unsigned long kHpetIrqFreq = 0x40086806;
constexpr unsigned long kHpetIeOn = 0x6801;
constexpr unsigned long kHpetEpi = 0x6804;
constexpr unsigned long kHpetIeOff = 0x6802;
static_assert(kRtcPieOn == RTC_PIE_ON && kRtcIrqpSet == RTC_IRQP_SET && kRtcPieOff == RTC_PIE_OFF);
static_assert(kHpetIrqFreq == HPET_IRQFREQ && kHpetIeOn == HPET_IE_ON && kHpetEpi == HPET_EPI &&
              kHpetIeOff == HPET_IE_OFF);

constexpr int kTimerFreq = 8192;        // Hz, both devices
constexpr uint64_t kDeviceMargin = 100; // us before the deadline at which a device wait ends
constexpr uint64_t kSleepMargin = 1000; // us before the deadline at which NanoSleep wakes

const char kRtcHint[] = "Please start scilab as root or do the following: sudo sysctl -w dev.rtc.max-user-freq=8192";
const char kHpetFreqHint[] =
    "Please start scilab as root or do the following: sudo echo 64000 > /proc/sys/dev/hpet/max-user-freq ";
const char kHpetHint[] =
    "Please start scilab as root or do the following: sudo  echo 64000 > /proc/sys/dev/hpet/max-user-freq";

// Time-out of every select of every RTC wait, in every block instance. Linux leaves the unslept
// time in it, and that rest is what the next select gets: it is never reset.
timeval tv = {1, 0};

using vexa::deadline_wait;
using vexa::mono_time;
using vexa::timer_device;

bool expired(const deadline_wait &w) { return mono_time() >= w.limit; }

// Time left until the deadline less `margin`, clamped at zero so no negative duration is
// converted, and at what the monotonic limit leaves.
uint64_t remaining(const deadline_wait &w, uint64_t margin)
{
    const int64_t left = static_cast<int64_t>(w.deadline - mu_time()) - static_cast<int64_t>(margin);
    const uint64_t now = mono_time();
    const uint64_t cap = w.limit > now ? w.limit - now : 0;
    return left > 0 ? std::min(static_cast<uint64_t>(left), cap) : 0;
}

void wait_select(const deadline_wait &w)
{
    timeval t = li2timeval(remaining(w, w.margin));
    select(0, nullptr, nullptr, nullptr, &t);
}

// With a spin margin the sleep ends that far before the deadline instead of 1 ms.
void wait_nanosleep(const deadline_wait &w)
{
    const timespec t = li2timespec(remaining(w, w.margin > 0 ? w.margin : kSleepMargin));
    nanosleep(&t, nullptr);
}

void fall_back(const deadline_wait &w, const char *hint)
{
    vexa::report_errno("using nanosleep instead!\n");
    vexa::say_line(hint);
    wait_nanosleep(w);
}

// Sleeping ends some 100 us or more after the time asked for, whatever the call; only reading the
// clock until the deadline ends on it.
void spin_until(const deadline_wait &w)
{
    while (mu_time() < w.deadline && !expired(w)) {
    }
}

// The device loops read the wall clock between interrupts; the monotonic limit ends them too.
void wait_rtc(timer_device &d, const deadline_wait &w)
{
    const uint64_t until = w.deadline - (w.margin > 0 ? w.margin : kDeviceMargin);
    bool failed = false;
    d.fd = open("/dev/rtc", O_RDONLY);
    if (d.fd < 0) {
        vexa::report_errno("/dev/rtc konnte nicht geoeffnet werden ");
        fall_back(w, kRtcHint);
        return;
    }
    fflush(stderr);
    if (ioctl(d.fd, kRtcPieOn, 0) == -1) {
        vexa::report_errno("ioctl RTC_PIE_ON error ");
        failed = true;
    } else {
        d.freq = kTimerFreq;
        if (ioctl(d.fd, kRtcIrqpSet, static_cast<unsigned long>(d.freq)) == -1) {
            // periodic interrupts stay requested: the device is closed as it is
            vexa::report_errno("ioctl RTC_IRQP_SET error ");
            failed = true;
        } else {
            FD_ZERO(&d.fds);
            FD_SET(d.fd, &d.fds);
            // select may empty the set on a time-out; the blocking read paces the loop anyway
            unsigned char buf[8];
            while (mu_time() < until && !failed && !expired(w)) {
                if (select(d.fd + 1, &d.fds, nullptr, nullptr, &tv) == -1) {
                    vexa::report_errno("Fehler bei select ");
                    failed = true;
                } else if (read(d.fd, buf, sizeof buf) == -1) {
                    vexa::report_errno("Fehler bei read ");
                    failed = true;
                }
            }
            if (ioctl(d.fd, kRtcPieOff, 0) == -1) {
                vexa::report_errno("ioctl RTC_PIE_OFF error ");
                failed = true;
            }
        }
    }
    close(d.fd);
    if (failed) fall_back(w, kRtcHint);
}

void wait_hpet(timer_device &d, const deadline_wait &w)
{
    const uint64_t until = w.deadline - (w.margin > 0 ? w.margin : kDeviceMargin);
    bool failed = false;
    d.fd = open("/dev/hpet", O_RDONLY);
    if (d.fd < 0) {
        vexa::report_errno("/dev/hpet konnte nicht geoeffnet werden ");
        fall_back(w, kHpetHint);
        return;
    }
    fflush(stderr);
    d.freq = kTimerFreq;
    if (ioctl(d.fd, kHpetIrqFreq, static_cast<unsigned long>(d.freq)) == -1) {
        const int err = errno; // the hint line must not change what perror reports
        vexa::say_line(kHpetFreqHint);
        errno = err;
        vexa::report_errno("ioctl HPET_IRGFREQ error ");
        failed = true;
    } else if (ioctl(d.fd, kHpetIeOn, 0) == -1) {
        vexa::report_errno("ioctl HPET_IE_ON error ");
        failed = true;
    } else {
        ioctl(d.fd, kHpetEpi, 0);
        unsigned char buf[8];
        pollfd pfd{};
        pfd.fd = d.fd;
        pfd.events = POLLIN;
        // poll has no time-out: the device interrupts 8192 times a second
        while (!failed && mu_time() < until && !expired(w)) {
            pfd.revents = 0;
            if (poll(&pfd, 1, -1) < 0) {
                vexa::report_errno("Fehler bei poll ");
                failed = true;
            } else if (read(d.fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) {
                vexa::report_errno("Fehler bei read ");
                failed = true;
            }
        }
        if (ioctl(d.fd, kHpetIeOff, 0) == -1) {
            vexa::report_errno("ioctl HPET_IE_OFF error ");
            failed = true;
        }
    }
    close(d.fd);
    if (failed) fall_back(w, kHpetHint);
}

} // namespace

namespace vexa {

uint64_t wait_bound(int64_t period, uint64_t margin)
{
    return static_cast<uint64_t>(std::max<int64_t>(period, 0)) + std::max(margin, kSleepMargin);
}

void wait_for(timer_device &device, int method, const deadline_wait &w)
{
    switch (method) {
    case kRtc: wait_rtc(device, w); break;
    case kSelect: wait_select(w); break;
    case kNanoSleep: wait_nanosleep(w); break;
    case kHpet: wait_hpet(device, w); break;
    default: return; // no waiting, and so no spinning either
    }
    if (w.margin > 0) spin_until(w);
}

const char *method_name(int method)
{
    switch (method) {
    case kRtc: return "Use RTC";
    case kSelect: return "Use Select";
    case kNanoSleep: return "Use NanoSleep";
    case kHpet: return "Use HPET";
    case kNoWaiting: return "No Waiting";
    default: return nullptr;
    }
}

} // namespace vexa
