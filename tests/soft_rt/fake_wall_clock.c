/* Preloaded into scilab-cli for the headless Scicos test of a stepped wall clock: the process's
 * wall clock (gettimeofday, clock_gettime of CLOCK_REALTIME) reads the real one plus an offset
 * that fake_wall_step moves, as setting the machine's time would, while the monotonic clock
 * stays the real one. The machine's own clock is never touched. The script also reads the
 * monotonic clock and moves standard output into a file and back, to read what the blocks print.
 * Scilab calls the four functions through call(). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define FAKE_API __attribute__((visibility("default")))

static int64_t offset_us; /* read on any thread, moved on the simulation thread */
static int saved_stdout = -1;

static int64_t offset(void) { return __atomic_load_n(&offset_us, __ATOMIC_RELAXED); }

/* Steps the wall clock by *seconds, either way. */
FAKE_API void fake_wall_step(double *seconds)
{
    __atomic_fetch_add(&offset_us, (int64_t)llround(*seconds * 1e6), __ATOMIC_RELAXED);
}

/* The monotonic clock, in seconds. */
FAKE_API void fake_monotonic(double *seconds)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    *seconds = (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Standard output into the file at path (truncated), until fake_stdout_back. */
FAKE_API void fake_stdout_to(char *path)
{
    fflush(stdout);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (saved_stdout < 0) saved_stdout = dup(1);
    dup2(fd, 1);
    close(fd);
}

FAKE_API void fake_stdout_back(void)
{
    fflush(stdout);
    if (saved_stdout < 0) return;
    dup2(saved_stdout, 1);
    close(saved_stdout);
    saved_stdout = -1;
}

FAKE_API int gettimeofday(struct timeval *restrict tv, void *restrict tz)
{
    static int (*real)(struct timeval *, void *);
    if (!real) real = (int (*)(struct timeval *, void *))dlsym(RTLD_NEXT, "gettimeofday");
    const int rc = real(tv, tz);
    const int64_t off = offset();
    if (rc == 0 && off != 0) {
        const int64_t us = (int64_t)tv->tv_sec * 1000000 + tv->tv_usec + off;
        tv->tv_sec = (time_t)(us / 1000000);
        tv->tv_usec = (suseconds_t)(us % 1000000);
    }
    return rc;
}

FAKE_API int clock_gettime(clockid_t clock, struct timespec *ts)
{
    static int (*real)(clockid_t, struct timespec *);
    if (!real) real = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
    const int rc = real(clock, ts);
    const int64_t off = offset();
    if (rc == 0 && off != 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
        const int64_t ns = (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec + off * 1000;
        ts->tv_sec = (time_t)(ns / 1000000000);
        ts->tv_nsec = (long)(ns % 1000000000);
    }
    return rc;
}
