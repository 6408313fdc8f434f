// Waiting for a deadline on the wall clock: with the RTC or HPET timer device, select, nanosleep,
// or not at all, each optionally followed by reading the clock until the deadline.
#pragma once

#include <cstdint>
#include <sys/select.h>

namespace vexa {

enum WaitMethod { kNoWaiting = -1, kRtc = 0, kSelect = 1, kNanoSleep = 2, kHpet = 3 };

// One wait: for the wall-clock deadline, but never past `limit` on the monotonic clock, so a
// wall clock set back while the block waits cannot stretch the wait.
struct deadline_wait {
    uint64_t deadline; // wall clock, us
    uint64_t margin;   // spin margin, us; 0 keeps each method's own
    uint64_t limit;    // monotonic, us
};

// What a device wait works on; the device is open only inside one wait.
struct timer_device {
    int fd;     // timer device
    int freq;   // interrupt rate asked of it (Hz)
    fd_set fds; // read set of the RTC wait
};

// The longest wait: a period, and as much again as the previous wait may have ended early (the
// spin margin, or NanoSleep's own). Only a wall clock set back, during the wait or by less than a
// period between waits, makes a wait reach it.
uint64_t wait_bound(int64_t period, uint64_t margin);

// Waits with `method` (a WaitMethod; any other value does not wait). A device that cannot be used
// is reported and the wait falls back to nanosleep, never ending early.
void wait_for(timer_device &device, int method, const deadline_wait &w);

// The line that names a method, or null for a value that is none.
const char *method_name(int method);

} // namespace vexa
