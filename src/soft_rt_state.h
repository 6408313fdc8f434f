// Private state of the soft real-time block, hung on the block's work slot from flag 4 to flag 5.
#pragma once

#include <cstdint>

#include "soft_rt_time.h"
#include "timer_wait.h"

struct soft_rt_state {
    uint64_t deadline;     // us; base of the next deadline (next = deadline + period)
    uint64_t start_time;   // us; clock reading at initialisation
    uint64_t prev_elapsed; // us; elapsed time of the previous update, 0 before the first
    uint64_t elapsed;      // us; elapsed time of the current update
    uint64_t steps;        // output updates so far
    vexa::timer_device device;
    bool holds_priority;   // initialisation took a share of the priority hold; ending gives it back
    uint64_t misses;       // updates that found their deadline passed, or a stepped wall clock
    clock_mark mark;       // taken at initialisation and at the start of every update
};
