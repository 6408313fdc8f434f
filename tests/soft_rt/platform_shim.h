// A fake platform for the soft real-time block, linked into the test executable: its definitions
// of gettimeofday, select, nanosleep, poll, open/ioctl/read/close, the sched_* calls and
// mlockall/munlockall take precedence over the C library's for every caller, libvexa included.
//
// While faking (the default after reset()) time stands still except when the block sleeps or the
// test advances it:
//   - gettimeofday (and clock_gettime of CLOCK_REALTIME) returns the fake wall clock, then
//     gettimeofday adds the clock step (0 unless set); clock_gettime of CLOCK_MONOTONIC returns a
//     monotonic clock that moves with it except where the test steps the wall clock alone;
//   - select with no descriptors and nanosleep advance the clock by their time-out and select
//     leaves zero in it, as Linux does;
//   - /dev/rtc and /dev/hpet open as fake devices (a real descriptor on /dev/null underneath):
//     their select/poll is ready at once, and each 8-byte read waits for the next interrupt,
//     advancing the clock by kTickUs;
//   - scheduling calls act on a fake policy and priority, never on the real thread; mlockall and
//     munlockall are only logged;
//   - capget reports CAP_IPC_LOCK as effective or not, and getrlimit(RLIMIT_MEMLOCK) a fake lock
//     limit (by default: the capability held, an 8 MiB limit); neither is logged.
// Descriptors and files other than the fake devices, and the clock while not faking, go to the
// real system. Faults are scripted per call key (see fail()).
#pragma once

#include <cstdint>
#include <string>
#include <sys/time.h>
#include <vector>

namespace shim {

// An interrupt period of the fake devices at 8192 Hz, rounded to whole microseconds.
inline constexpr uint64_t kTickUs = 122;

// Fake mode on, clock at now_us with step 0, empty log, no faults, policy SCHED_OTHER priority 0.
void reset(uint64_t now_us);
// Off: clock, sleeps and descriptors go to the real system (scheduling calls stay fake).
void set_faking(bool on);

uint64_t now();
void set_now(uint64_t us);
void advance(uint64_t us);
void set_clock_step(uint64_t us);
// Steps the wall clock alone by `us` (either way), as setting the system time does: now, or just
// before the nth gettimeofday reading from here on (1-based), which then reads the stepped clock.
void step_wall(int64_t us);
void step_wall_at_read(size_t nth, int64_t us);
// The fake monotonic clock, in us (its zero is not the wall clock's).
uint64_t mono_now();
size_t clock_reads();
// Adds a "clock" entry to the log at every reading (to check the order of readings and calls).
void log_clock_reads(bool on);
// Adds "clock <us since the reset time>" instead, the value the reading returned.
void log_clock_values(bool on);

// Calls of the fake platform, one line each:
//   "open /dev/rtc O_RDONLY", "ioctl RTC_PIE_ON 0", "ioctl RTC_IRQP_SET 8192", "select dev {dev}",
//   "read dev 8", "poll dev POLLIN -1", "close dev", "select none 0.010000", "nanosleep 0.009000000",
//   "sched_getscheduler 0", "sched_getparam 0", "sched_get_priority_max SCHED_RR",
//   "sched_setscheduler 0 SCHED_RR 99", "mlockall MCL_FUTURE", "munlockall", "clock".
// ioctl requests are named from their numbers (unknown numbers appear in hex).
// A runaway loop cannot fill memory: past kLogCap lines only "log truncated" is added, once.
inline constexpr size_t kLogCap = 200000;
const std::vector<std::string> &log();
void clear_log();
// Number of log lines equal to `line`.
size_t count(const std::string &line);

// Makes call `key` fail on its nth call after reset (1-based; 0 = every call): it returns `result`
// with errno set to `err`. A result >= 0 stands for a short read or a time-out (select 0).
// Keys: "open /dev/rtc", "open /dev/hpet", "ioctl <NAME>", "select dev", "read dev", "poll dev",
//       "sched_setscheduler", "capget", "getrlimit RLIMIT_MEMLOCK".
void fail(const std::string &key, int err, int nth = 0, long result = -1);

// Each select on a fake device takes this long: the clock advances and the time-out record loses
// as much (never below zero), as Linux leaves the unslept rest in it.
void set_device_select_cost(uint64_t us);
struct SelectTimeout {
    const timeval *address;
    timeval at_entry;
    timeval at_exit;
};
const std::vector<SelectTimeout> &device_select_timeouts();

// Fake devices open now.
size_t open_devices();

// Fake scheduling state of the calling thread.
void set_sched(int policy, int priority);
int sched_policy();
int sched_priority();

// What the memory-locking decision finds.
void set_ipc_lock(bool effective);
void set_memlock_limit(uint64_t bytes); // RLIM_INFINITY for unlimited

} // namespace shim
