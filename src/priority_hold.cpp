// Real-time priority and memory locking, held once for the whole process.
#include "priority_hold.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "console.h"

// The C library exports the system call wrapper but declares it nowhere.
extern "C" int capget(cap_user_header_t header, cap_user_data_t data);

namespace {

struct PriorityHold {
    int users = 0;
    bool raised = false;
    int policy = SCHED_OTHER;
    sched_param param{};
};
PriorityHold hold;

// Locked future memory counts every new mapping against the lock limit: under a finite limit
// the process soon fails every allocation. Locking is safe only when the limit does not apply.
void lock_memory_if_safe()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    const bool ipc_lock = capget(&header, caps) == 0 && (caps[CAP_TO_INDEX(CAP_IPC_LOCK)].effective &
                                                         CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
    rlimit limit{};
    const bool have_limit = getrlimit(RLIMIT_MEMLOCK, &limit) == 0;
    if (ipc_lock || (have_limit && limit.rlim_cur == RLIM_INFINITY)) {
        mlockall(MCL_FUTURE);
    } else if (have_limit) {
        vexa::say("Memory not locked: no CAP_IPC_LOCK and the lock limit is %llu kB, not unlimited\n",
               static_cast<unsigned long long>(limit.rlim_cur / 1024));
    } else {
        vexa::say_line("Memory not locked: no CAP_IPC_LOCK and the lock limit cannot be read");
    }
}

} // namespace

namespace vexa {

void acquire_priority()
{
    if (hold.users++ == 0) {
        hold.policy = sched_getscheduler(0);
        sched_getparam(0, &hold.param);
    }
    if (hold.raised) {
        say_line("Got Real-Time Priority");
        return;
    }
    sched_param rt{};
    rt.sched_priority = sched_get_priority_max(SCHED_RR);
    if (sched_setscheduler(0, SCHED_RR, &rt) == 0) {
        hold.raised = true;
        say_line("Got Real-Time Priority");
        lock_memory_if_safe();
    } else {
        say("Could no set sched priority to %d\n Please start scilab with root rights!\n", rt.sched_priority);
    }
}

void release_priority()
{
    if (--hold.users > 0) return;
    munlockall();
    sched_setscheduler(0, hold.policy, &hold.param);
    hold.raised = false;
    sched_param now{};
    sched_getparam(0, &now);
    say("priority reset to %i\n", now.sched_priority);
}

} // namespace vexa
