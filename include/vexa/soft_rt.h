/*
 * Microsecond time helpers and the soft real-time block's handlers.
 * A microsecond time is an unsigned 64-bit count: as a point in time, microseconds since the Unix
 * epoch on the wall clock (gettimeofday, not a monotonic clock); as a duration, microseconds.
 * None of these functions keeps state of its own; all run on the caller's thread.
 */
#ifndef VEXA_SOFT_RT_H
#define VEXA_SOFT_RT_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "vexa/export.h"
#include "vexa/scicos_block.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Current wall-clock time in us: tv_sec * 1000000 + tv_usec of exactly one gettimeofday call.
 * Not monotonic: setting the system time moves it. */
VEXA_API uint64_t mu_time(void);

/* -1 when a < 0, otherwise 1 (sign(0) is 1). */
VEXA_API int sign(int a);

/* t as a us count: tv_sec * 1000000 + tv_usec, in unsigned 64-bit arithmetic. Exact for
 * tv_sec >= 0 and 0 <= tv_usec < 1000000; nothing is checked. */
VEXA_API uint64_t timeval2li(struct timeval t);

/* us as a timeval: tv_sec = us / 1000000, tv_usec = us % 1000000 (unsigned, truncating).
 * Inverse of timeval2li on its exact range. A "negative" duration that wrapped to near 2^64
 * becomes some 1.8e13 s: callers clamp at zero first. */
VEXA_API struct timeval li2timeval(uint64_t us);

/* us as a timespec: tv_sec = us / 1000000, tv_nsec = (us % 1000000) * 1000, so tv_nsec is always
 * a multiple of 1000. Same range caveat as li2timeval. */
VEXA_API struct timespec li2timespec(uint64_t us);

/*
 * Soft real-time block. block->ipar holds four ints (nipar is not checked for them):
 *   ipar[0] priority switch: 1 raises the calling thread to the highest SCHED_RR priority until
 *           end_soft_rt; other values leave it. The first instance with the switch at 1 saves the
 *           thread's scheduling, the last one to end restores it, the others change nothing.
 *           Future memory is locked (mlockall(MCL_FUTURE)) only with CAP_IPC_LOCK effective or an
 *           unlimited RLIMIT_MEMLOCK, otherwise a line says why not;
 *   ipar[1] wait method: 0 RTC (/dev/rtc at 8192 Hz), 1 select, 2 nanosleep (wakes 1 ms early),
 *           3 HPET (/dev/hpet at 8192 Hz), -1 no waiting; other values wait not at all, silently;
 *   ipar[2] deadline mode: non-zero, each deadline lies one period after the previous one; 0, with
 *           RTC and HPET the next period counts from the end of the wait;
 *   ipar[3] period in ms; period * 1000 must fit a 32-bit signed int.
 * Optional, read only when nipar covers them (absent means 0):
 *   ipar[4] spin margin in us: > 0, the wait (or its nanosleep fallback) ends that far before the
 *           deadline instead of its own margin, and the clock is then read until the deadline;
 *           costs the margin in CPU time per update. 0 or negative: no spin;
 *   ipar[5] missed-deadline policy: 1, a late update moves the next deadline to the first period
 *           boundary after the clock; any other value, the chain catches up period by period.
 * Outputs (only ports below nout are written, each one double, in seconds): 1 elapsed time since
 * initialisation, 2 time since the previous update, 3 slack left when the wait began (0 when late),
 * 4 (optional) number of updates so far that found their deadline passed or a stepped wall clock.
 * Clock steps: between two updates the wall clock and CLOCK_MONOTONIC should move alike. When they
 * differ by more than one period, either way, the update prints "soft_rt: the wall clock stepped
 * by S s; pacing restarts from now", counts one on port 4, does not wait, and the next deadline
 * lies one period after a clock reading taken then. No wait lasts longer than one period plus the
 * larger of the spin margin and 1 ms, on CLOCK_MONOTONIC.
 * The state record lives in *block->work from init_soft_rt to end_soft_rt.
 */

/* Allocates the state and stores it in *block->work, takes the start time, prints the wait method
 * on standard output. Returns 0; -1 (and leaves *block->work untouched) when the state cannot be
 * allocated. A refused priority is reported on standard output and the block runs on. */
VEXA_API int init_soft_rt(scicos_block *block);

/* One output update: computes the next deadline, reports a stepped wall clock, a late deadline or
 * a tripped time-overflow guard, otherwise waits for it; then writes the ports. Timer device failures fall back to
 * nanosleep with messages and never end the update early. Allocates nothing. Does nothing when
 * *block->work holds no state. */
VEXA_API void inout_soft_rt(scicos_block *block);

/* With the priority switch at 1 and no other such instance left: ends memory locking (for the
 * whole process), restores the scheduling saved by the first instance and prints the priority now
 * in force. Frees the state and empties *block->work; does nothing when it holds no state. */
VEXA_API void end_soft_rt(scicos_block *block);

#ifdef __cplusplus
}
#endif

#endif
