// The soft real-time block: paces the simulation to the wall clock, one period per update.
#include <cerrno>
#include <cstdint>
#include <new>

#include "block_check.h"
#include "block_io.h"
#include "console.h"
#include "priority_hold.h"
#include "soft_rt_state.h"
#include "soft_rt_time.h"
#include "timer_wait.h"
#include "vexa/blocks.h"
#include "vexa/soft_rt.h"

namespace {

constexpr int32_t kGuardLimit = 1 << 30;

enum MissPolicy { kCatchUp = 0, kSkip = 1 };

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

double seconds(uint64_t us) { return static_cast<double>(us) * 1e-6; }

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

int init_soft_rt(scicos_block *block)
{
    *block->work = nullptr;
    if (!setup_usable(block)) return 0;
    auto *s = new (std::nothrow) soft_rt_state{};
    if (s == nullptr) return -1; // the work slot stays empty; updates and ending then do nothing
    const Params p = params_of(block);
    if (p.prio == 1) {
        vexa::acquire_priority();
        s->holds_priority = true;
    }
    s->mark = vexa::take_mark();
    s->deadline = s->start_time = s->mark.wall;
    s->prev_elapsed = 0;
    s->steps = 0;
    if (const char *name = vexa::method_name(p.method)) vexa::say_line(name);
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
    const clock_mark mark = vexa::take_mark();
    const int64_t step = vexa::wall_step(s->mark, mark, period);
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
        vexa::wait_for(s->device, p.method, {deadline, p.margin_us, mark.mono + vexa::wait_bound(period, p.margin_us)});
    }

    // After a step, and with RTC and HPET in deadline mode 0, the chain restarts from the clock
    if (step != 0 || (p.mode == 0 && (p.method == vexa::kRtc || p.method == vexa::kHpet)))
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
    if (s->holds_priority) vexa::release_priority();
    delete s;
    *block->work = nullptr;
}

void sci_soft_rt(scicos_block *block, int flag)
{
    vexa::dispatch<init_soft_rt, inout_soft_rt, end_soft_rt>(block, flag);
}

} // extern "C"
