// The clocks behind the soft real-time block's pacing. The exported microsecond helpers (mu_time
// and the conversions) are declared in vexa/soft_rt.h and defined beside these.
#pragma once

#include <cstdint>

// A wall-clock reading paired with the monotonic time at which it was taken (us); spread is how far
// apart the two monotonic readings around it lay, the uncertainty of the pairing.
struct clock_mark {
    uint64_t wall;
    uint64_t mono;
    uint64_t spread;
};

namespace vexa {

// The monotonic clock in us. The block keeps the wall clock for its deadlines and ports; this one
// only bounds the waits and tells a stepped wall clock from time that really passed.
uint64_t mono_time();

// One wall-clock reading between two monotonic ones, paired with their midpoint.
clock_mark take_mark();

// How far the wall clock moved beyond the monotonic clock from `prev` to `now`, when that is more
// than one period (and the pairings' uncertainty) either way; otherwise 0. Lateness moves both
// clocks alike, so only a step of the wall clock shows here.
int64_t wall_step(const clock_mark &prev, const clock_mark &now, int64_t period);

} // namespace vexa
