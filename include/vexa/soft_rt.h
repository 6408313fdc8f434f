/*
 * Microsecond time helpers and the soft real-time block's handlers.
 * A microsecond time is an unsigned 64-bit count: as a point in time, microseconds since the Unix
 * epoch on the wall clock (gettimeofday, not a monotonic clock); as a duration, microseconds.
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

VEXA_API uint64_t mu_time(void);
VEXA_API int sign(int a);
VEXA_API uint64_t timeval2li(struct timeval t);
VEXA_API struct timeval li2timeval(uint64_t us);
VEXA_API struct timespec li2timespec(uint64_t us);

VEXA_API int init_soft_rt(scicos_block *block);
VEXA_API void inout_soft_rt(scicos_block *block);
VEXA_API void end_soft_rt(scicos_block *block);

#ifdef __cplusplus
}
#endif

#endif
