// Private state of the soft real-time block, hung on the block's work slot from flag 4 to flag 5.
#pragma once

#include <cstdint>
#include <sched.h>
#include <sys/select.h>

// A wall-clock reading paired with the monotonic time at which it was taken (us); spread is how far
// apart the two monotonic readings around it lay, the uncertainty of the pairing.
struct clock_mark {
    uint64_t wall;
    uint64_t mono;
    uint64_t spread;
};

struct soft_rt_state {
    uint64_t deadline;     // us; base of the next deadline (next = deadline + period)
    uint64_t start_time;   // us; clock reading at initialisation
    uint64_t prev_elapsed; // us; elapsed time of the previous update, 0 before the first
    uint64_t elapsed;      // us; elapsed time of the current update
    uint64_t steps;        // output updates so far
    int fd;                // timer device, open only inside one update's wait
    int freq;              // interrupt rate asked of the timer device (Hz)
    fd_set fds;            // read set of the RTC wait
    int old_policy;        // scheduling policy before initialisation (priority switch 1 only)
    struct sched_param old_param;
    uint64_t misses;       // updates that found their deadline passed, or a stepped wall clock
    clock_mark mark;       // taken at initialisation and at the start of every update
};
