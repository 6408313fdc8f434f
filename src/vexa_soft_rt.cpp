// Microsecond time helpers, the soft real-time block and its deadline waits.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/hpet.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "block_check.h"
#include "block_io.h"
#include "console.h"
#include "soft_rt_state.h"
#include "vexa/blocks.h"
#include "vexa/soft_rt.h"

// The C library exports the system call wrapper but declares it nowhere.
extern "C" int capget(cap_user_header_t header, cap_user_data_t data);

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
constexpr int32_t kGuardLimit = 1 << 30;
// Truncating each clock to whole microseconds moves a difference of two readings by under 1 us,
// so a pair of differences disagrees by under 2 us on a clock that was not stepped.
constexpr uint64_t kTruncationUs = 2;

enum WaitMethod { kNoWaiting = -1, kRtc = 0, kSelect = 1, kNanoSleep = 2, kHpet = 3 };
enum MissPolicy { kCatchUp = 0, kSkip = 1 };

const char kRtcHint[] = "Please start scilab as root or do the following: sudo sysctl -w dev.rtc.max-user-freq=8192";
const char kHpetFreqHint[] =
    "Please start scilab as root or do the following: sudo echo 64000 > /proc/sys/dev/hpet/max-user-freq ";
const char kHpetHint[] =
    "Please start scilab as root or do the following: sudo  echo 64000 > /proc/sys/dev/hpet/max-user-freq";

// Time-out of every select of every RTC wait, in every block instance. Linux leaves the unslept
// time in it, and that rest is what the next select gets: it is never reset.
timeval tv = {1, 0};

struct Params {
    int prio;
    int method;
    int mode;
    int period_ms;
    uint64_t margin_us; // spin before the deadline; 0 keeps each method's own wait
    int policy;         // MissPolicy
};

// The first four parameters are always there; the spin margin (5) and the missed-deadline policy
// (6) only in blocks saved with them, and a block without them paces as it always did.
Params params_of(const scicos_block *block)
{
    const int *ip = block->ipar;
    const int margin = block->nipar > 4 ? ip[4] : 0;
    return {ip[0], ip[1], ip[2], ip[3], margin > 0 ? static_cast<uint64_t>(margin) : 0u,
            block->nipar > 5 ? ip[5] : kCatchUp};
}

// ms -> us in 32-bit signed arithmetic, widened with its sign. A product beyond int32 is outside
// the block's range; it wraps instead of being undefined.
int64_t period_us(int period_ms)
{
    return static_cast<int32_t>(static_cast<uint32_t>(period_ms) * 1000u);
}

// The monotonic clock in us. The block keeps the wall clock for its deadlines and ports; this one
// only bounds the waits and tells a stepped wall clock from time that really passed.
uint64_t mono_time()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// One wall-clock reading between two monotonic ones, paired with their midpoint.
clock_mark take_mark()
{
    const uint64_t before = mono_time();
    const uint64_t wall = mu_time();
    const uint64_t after = mono_time();
    return {wall, before + (after - before) / 2, after - before};
}

// How far the wall clock moved beyond the monotonic clock from `prev` to `now`, when that is more
// than one period (and the pairings' uncertainty) either way; otherwise 0. Lateness moves both
// clocks alike, so only a step of the wall clock shows here.
int64_t wall_step(const clock_mark &prev, const clock_mark &now, int64_t period)
{
    const int64_t step = static_cast<int64_t>(now.wall - prev.wall) - static_cast<int64_t>(now.mono - prev.mono);
    const uint64_t size = step < 0 ? 0u - static_cast<uint64_t>(step) : static_cast<uint64_t>(step);
    const uint64_t tolerance =
        static_cast<uint64_t>(std::max<int64_t>(period, 0)) + prev.spread + now.spread + kTruncationUs;
    return size > tolerance ? step : 0;
}

// One update's wait: for the wall-clock deadline, but never past `limit` on the monotonic clock,
// so a wall clock set back while the block waits cannot stretch the wait.
struct Wait {
    uint64_t deadline; // wall clock, us
    uint64_t margin;   // spin margin, us; 0 keeps each method's own
    uint64_t limit;    // monotonic, us
};

// The longest wait: a period, and as much again as the previous update may have ended early (the
// spin margin, or NanoSleep's own). Only a wall clock set back, during the wait or by less than a
// period between updates, makes a wait reach it.
uint64_t wait_bound(int64_t period, uint64_t margin)
{
    return static_cast<uint64_t>(std::max<int64_t>(period, 0)) + std::max(margin, kSleepMargin);
}

bool expired(const Wait &w) { return mono_time() >= w.limit; }

// Time left until the deadline less `margin`, clamped at zero so no negative duration is
// converted, and at what the monotonic limit leaves.
uint64_t remaining(const Wait &w, uint64_t margin)
{
    const int64_t left = static_cast<int64_t>(w.deadline - mu_time()) - static_cast<int64_t>(margin);
    const uint64_t now = mono_time();
    const uint64_t cap = w.limit > now ? w.limit - now : 0;
    return left > 0 ? std::min(static_cast<uint64_t>(left), cap) : 0;
}

void wait_select(const Wait &w)
{
    timeval t = li2timeval(remaining(w, w.margin));
    select(0, nullptr, nullptr, nullptr, &t);
}

// With a spin margin the sleep ends that far before the deadline instead of 1 ms.
void wait_nanosleep(const Wait &w)
{
    const timespec t = li2timespec(remaining(w, w.margin > 0 ? w.margin : kSleepMargin));
    nanosleep(&t, nullptr);
}

void fall_back(const Wait &w, const char *hint)
{
    vexa::report_errno("using nanosleep instead!\n");
    vexa::say_line(hint);
    wait_nanosleep(w);
}

// Sleeping ends some 100 us or more after the time asked for, whatever the call; only reading the
// clock until the deadline ends on it.
void spin_until(const Wait &w)
{
    while (mu_time() < w.deadline && !expired(w)) {
    }
}

// The device loops read the wall clock between interrupts; the monotonic limit ends them too.
void wait_rtc(soft_rt_state *s, const Wait &w)
{
    const uint64_t until = w.deadline - (w.margin > 0 ? w.margin : kDeviceMargin);
    bool failed = false;
    s->fd = open("/dev/rtc", O_RDONLY);
    if (s->fd < 0) {
        vexa::report_errno("/dev/rtc konnte nicht geoeffnet werden ");
        fall_back(w, kRtcHint);
        return;
    }
    fflush(stderr);
    if (ioctl(s->fd, kRtcPieOn, 0) == -1) {
        vexa::report_errno("ioctl RTC_PIE_ON error ");
        failed = true;
    } else {
        s->freq = kTimerFreq;
        if (ioctl(s->fd, kRtcIrqpSet, static_cast<unsigned long>(s->freq)) == -1) {
            // periodic interrupts stay requested: the device is closed as it is
            vexa::report_errno("ioctl RTC_IRQP_SET error ");
            failed = true;
        } else {
            FD_ZERO(&s->fds);
            FD_SET(s->fd, &s->fds);
            // select may empty the set on a time-out; the blocking read paces the loop anyway
            unsigned char buf[8];
            while (mu_time() < until && !failed && !expired(w)) {
                if (select(s->fd + 1, &s->fds, nullptr, nullptr, &tv) == -1) {
                    vexa::report_errno("Fehler bei select ");
                    failed = true;
                } else if (read(s->fd, buf, sizeof buf) == -1) {
                    vexa::report_errno("Fehler bei read ");
                    failed = true;
                }
            }
            if (ioctl(s->fd, kRtcPieOff, 0) == -1) {
                vexa::report_errno("ioctl RTC_PIE_OFF error ");
                failed = true;
            }
        }
    }
    close(s->fd);
    if (failed) fall_back(w, kRtcHint);
}

void wait_hpet(soft_rt_state *s, const Wait &w)
{
    const uint64_t until = w.deadline - (w.margin > 0 ? w.margin : kDeviceMargin);
    bool failed = false;
    s->fd = open("/dev/hpet", O_RDONLY);
    if (s->fd < 0) {
        vexa::report_errno("/dev/hpet konnte nicht geoeffnet werden ");
        fall_back(w, kHpetHint);
        return;
    }
    fflush(stderr);
    s->freq = kTimerFreq;
    if (ioctl(s->fd, kHpetIrqFreq, static_cast<unsigned long>(s->freq)) == -1) {
        const int err = errno; // the hint line must not change what perror reports
        vexa::say_line(kHpetFreqHint);
        errno = err;
        vexa::report_errno("ioctl HPET_IRGFREQ error ");
        failed = true;
    } else if (ioctl(s->fd, kHpetIeOn, 0) == -1) {
        vexa::report_errno("ioctl HPET_IE_ON error ");
        failed = true;
    } else {
        ioctl(s->fd, kHpetEpi, 0);
        unsigned char buf[8];
        pollfd pfd{};
        pfd.fd = s->fd;
        pfd.events = POLLIN;
        // poll has no time-out: the device interrupts 8192 times a second
        while (!failed && mu_time() < until && !expired(w)) {
            pfd.revents = 0;
            if (poll(&pfd, 1, -1) < 0) {
                vexa::report_errno("Fehler bei poll ");
                failed = true;
            } else if (read(s->fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) {
                vexa::report_errno("Fehler bei read ");
                failed = true;
            }
        }
        if (ioctl(s->fd, kHpetIeOff, 0) == -1) {
            vexa::report_errno("ioctl HPET_IE_OFF error ");
            failed = true;
        }
    }
    close(s->fd);
    if (failed) fall_back(w, kHpetHint);
}

void wait_for(soft_rt_state *s, int method, const Wait &w)
{
    switch (method) {
    case kRtc: wait_rtc(s, w); break;
    case kSelect: wait_select(w); break;
    case kNanoSleep: wait_nanosleep(w); break;
    case kHpet: wait_hpet(s, w); break;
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

double seconds(uint64_t us) { return static_cast<double>(us) * 1e-6; }

// The thread's scheduling is one thing shared by every instance with the priority switch at 1:
// the first to start saves what it finds, the last to end gives exactly that back, and those in
// between change nothing (restoring its own saved copy, a second instance would hand back the
// first one's raised priority).
struct PriorityHold {
    int users = 0;
    bool raised = false;
    int policy = SCHED_OTHER;
    sched_param param{};
};
PriorityHold hold;

// Locked future memory counts every new mapping against the lock limit: under a finite limit
// the process soon fails every allocation. Locking is safe only when the limit does not apply.
void lock_memory_if_safe()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    const bool ipc_lock = capget(&header, caps) == 0 && (caps[CAP_TO_INDEX(CAP_IPC_LOCK)].effective &
                                                         CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
    rlimit limit{};
    const bool have_limit = getrlimit(RLIMIT_MEMLOCK, &limit) == 0;
    if (ipc_lock || (have_limit && limit.rlim_cur == RLIM_INFINITY)) {
        mlockall(MCL_FUTURE);
    } else if (have_limit) {
        vexa::say("Memory not locked: no CAP_IPC_LOCK and the lock limit is %llu kB, not unlimited\n",
               static_cast<unsigned long long>(limit.rlim_cur / 1024));
    } else {
        vexa::say_line("Memory not locked: no CAP_IPC_LOCK and the lock limit cannot be read");
    }
}

void acquire_priority(soft_rt_state *s)
{
    if (hold.users++ == 0) {
        hold.policy = sched_getscheduler(0);
        sched_getparam(0, &hold.param);
    }
    s->old_policy = hold.policy;
    s->old_param = hold.param;
    if (hold.raised) {
        vexa::say_line("Got Real-Time Priority");
        return;
    }
    sched_param rt{};
    rt.sched_priority = sched_get_priority_max(SCHED_RR);
    if (sched_setscheduler(0, SCHED_RR, &rt) == 0) {
        hold.raised = true;
        vexa::say_line("Got Real-Time Priority");
        lock_memory_if_safe();
    } else {
        vexa::say("Could no set sched priority to %d\n Please start scilab with root rights!\n", rt.sched_priority);
    }
}

void release_priority()
{
    if (--hold.users > 0) return;
    munlockall();
    sched_setscheduler(0, hold.policy, &hold.param);
    hold.raised = false;
    sched_param now{};
    sched_getparam(0, &now);
    vexa::say("priority reset to %i\n", now.sched_priority);
}

// Under the skip policy a late update puts the next deadline on the first period boundary after
// the clock: one late update costs one period instead of a burst of back-to-back updates.
uint64_t skipped_base(uint64_t deadline, int64_t period)
{
    const uint64_t now = mu_time();
    if (period <= 0 || now <= deadline) return deadline;
    const uint64_t p = static_cast<uint64_t>(period);
    return deadline + (now - deadline) / p * p;
}

// Distance between deadline and clock in the low 32 bits, as the guard measures it. The absolute
// value of -2^31 stays -2^31 and so never exceeds the limit.
int32_t guard_distance(uint64_t deadline, uint64_t now)
{
    const uint32_t diff = static_cast<uint32_t>(deadline) - static_cast<uint32_t>(now);
    const uint32_t magnitude = static_cast<int32_t>(diff) < 0 ? 0u - diff : diff;
    return static_cast<int32_t>(magnitude);
}

// Without its four parameters the block would read those of the next block in the host's array;
// a port too small for its one sample would be overrun. Either way it neither waits nor writes.
bool setup_usable(const scicos_block *block)
{
    constexpr int kParameters = 4;
    constexpr int kPorts = 4; // elapsed, step, slack, late updates: written where the host gave them
    const vexa::block_check check{block, "soft_rt", "no wait, outputs left untouched"};
    if (!check.integer_parameters(kParameters, "(prio, method, mode, period)")) return false;
    for (int i = 0; i < kPorts && i < block->nout; ++i)
        if (!check.output_holds(i, 1)) return false;
    return true;
}

} // namespace

extern "C" {

uint64_t mu_time(void)
{
    timeval t;
    struct timezone tz;
    gettimeofday(&t, &tz);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
}

int sign(int a) { return a < 0 ? -1 : 1; }

uint64_t timeval2li(struct timeval t)
{
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec);
}

struct timeval li2timeval(uint64_t us)
{
    timeval t{};
    t.tv_sec = static_cast<time_t>(us / 1000000u);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000u);
    return t;
}

struct timespec li2timespec(uint64_t us)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(us / 1000000u);
    t.tv_nsec = static_cast<long>((us % 1000000u) * 1000u);
    return t;
}

int init_soft_rt(scicos_block *block)
{
    *block->work = nullptr;
    if (!setup_usable(block)) return 0;
    auto *s = new (std::nothrow) soft_rt_state{};
    if (s == nullptr) return -1; // the work slot stays empty; updates and ending then do nothing
    const Params p = params_of(block);
    if (p.prio == 1) acquire_priority(s);
    s->mark = take_mark();
    s->deadline = s->start_time = s->mark.wall;
    s->prev_elapsed = 0;
    s->steps = 0;
    if (const char *name = method_name(p.method)) vexa::say_line(name);
    *block->work = s;
    return 0;
}

void inout_soft_rt(scicos_block *block)
{
    auto *s = vexa::block_state<soft_rt_state>(block);
    if (s == nullptr) return;
    double *elapsed_port = vexa::output_port(block, 0);
    double *step_port = vexa::output_port(block, 1);
    double *slack_port = vexa::output_port(block, 2);
    double *misses_port = vexa::output_port(block, 3);
    const Params p = params_of(block);
    ++s->steps;

    const int64_t period = period_us(p.period_ms);
    const uint64_t deadline = s->deadline + static_cast<uint64_t>(period);
    uint64_t slack = 0;
    bool late = false;
    // The guard's reading, paired with the monotonic clock: a wall clock stepped since the last
    // update by more than a period would make this update sleep for the step or never wait
    // again, so the chain restarts from the clock instead.
    const clock_mark mark = take_mark();
    const int64_t step = wall_step(s->mark, mark, period);
    s->mark = mark;
    if (step != 0) {
        vexa::say("soft_rt: the wall clock stepped by %+.3f s; pacing restarts from now\n",
               static_cast<double>(step) * 1e-6);
        ++s->misses;
    } else if (guard_distance(deadline, mark.wall) > kGuardLimit) {
        if (sign(static_cast<int32_t>(static_cast<uint32_t>(mu_time()))) == -1) {
            errno = EOVERFLOW; // the guard's own reason, not whatever call failed last
            vexa::report_errno("Zeitueberlauf ");
        }
    } else if (mu_time() > deadline) {
        const uint64_t lateness = mu_time() - deadline;
        const double at = seconds(mu_time() - s->start_time);
        vexa::say("Failed at %f2 by %lu us\n", at, static_cast<unsigned long>(lateness));
        late = true;
        ++s->misses;
    } else {
        const uint64_t now = mu_time();
        slack = now < deadline ? deadline - now : 0;
        wait_for(s, p.method, {deadline, p.margin_us, mark.mono + wait_bound(period, p.margin_us)});
    }

    // After a step, and with RTC and HPET in deadline mode 0, the chain restarts from the clock
    if (step != 0 || (p.mode == 0 && (p.method == kRtc || p.method == kHpet)))
        s->deadline = mu_time();
    else if (late && p.policy == kSkip)
        s->deadline = skipped_base(deadline, period);
    else
        s->deadline = deadline;

    s->elapsed = mu_time() - s->start_time;
    if (elapsed_port) *elapsed_port = seconds(s->elapsed);
    if (step_port) *step_port = seconds(s->elapsed - s->prev_elapsed);
    if (slack_port) *slack_port = seconds(slack);
    if (misses_port) *misses_port = static_cast<double>(s->misses);
    s->prev_elapsed = s->elapsed;
}

void end_soft_rt(scicos_block *block)
{
    auto *s = vexa::block_state<soft_rt_state>(block);
    if (s == nullptr) return;
    if (params_of(block).prio == 1) release_priority();
    delete s;
    *block->work = nullptr;
}

void sci_soft_rt(scicos_block *block, int flag)
{
    vexa::dispatch<init_soft_rt, inout_soft_rt, end_soft_rt>(block, flag);
}

} // extern "C"
