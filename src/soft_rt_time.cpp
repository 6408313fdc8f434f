// Microsecond time helpers: the exported wall-clock helpers and the monotonic pairing.
#include "soft_rt_time.h"

#include <algorithm>
#include <sys/time.h>
#include <time.h>

#include "vexa/soft_rt.h"

namespace {

// Truncating each clock to whole microseconds moves a difference of two readings by under 1 us,
// so a pair of differences disagrees by under 2 us on a clock that was not stepped.
constexpr uint64_t kTruncationUs = 2;

} // namespace

namespace vexa {

uint64_t mono_time()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

clock_mark take_mark()
{
    const uint64_t before = mono_time();
    const uint64_t wall = mu_time();
    const uint64_t after = mono_time();
    return {wall, before + (after - before) / 2, after - before};
}

int64_t wall_step(const clock_mark &prev, const clock_mark &now, int64_t period)
{
    const int64_t step = static_cast<int64_t>(now.wall - prev.wall) - static_cast<int64_t>(now.mono - prev.mono);
    const uint64_t size = step < 0 ? 0u - static_cast<uint64_t>(step) : static_cast<uint64_t>(step);
    const uint64_t tolerance =
        static_cast<uint64_t>(std::max<int64_t>(period, 0)) + prev.spread + now.spread + kTruncationUs;
    return size > tolerance ? step : 0;
}

} // namespace vexa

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

} // extern "C"
