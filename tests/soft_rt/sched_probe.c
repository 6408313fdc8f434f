/* Scheduling of the calling thread, for the headless Scicos tests: Scilab calls these through
 * call(), on the thread that runs the simulation. */
#include <sched.h>

#define PROBE_API __attribute__((visibility("default")))

/* The policy and priority now in force. */
PROBE_API void sched_probe(double *policy, double *priority)
{
    struct sched_param p = {0};
    *policy = sched_getscheduler(0);
    sched_getparam(0, &p);
    *priority = p.sched_priority;
}

/* 1 when the thread may take round-robin real-time priority, else 0; leaves its scheduling as it
 * was. */
PROBE_API void sched_probe_rt_allowed(double *allowed)
{
    struct sched_param old = {0}, rt = {0};
    const int policy = sched_getscheduler(0);
    sched_getparam(0, &old);
    rt.sched_priority = 1;
    *allowed = sched_setscheduler(0, SCHED_RR, &rt) == 0;
    if (*allowed) sched_setscheduler(0, policy, &old);
}
