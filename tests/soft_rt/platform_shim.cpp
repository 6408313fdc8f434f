#include "platform_shim.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

namespace shim {
namespace {

struct Fault {
    int err;
    int nth;
    long result;
};

struct State {
    bool faking = false;
    uint64_t now = 0;
    uint64_t step = 0;
    uint64_t wall_shift = 0; // wall clock less monotonic clock, moved by step_wall (wrapping)
    size_t step_at_read = 0; // readings left until a pending wall step, 0 for none
    int64_t pending_step = 0;
    size_t reads = 0;
    bool log_clock = false;
    bool log_values = false;
    uint64_t base = 0;
    std::vector<std::string> log;
    std::multimap<std::string, Fault> faults;
    std::map<std::string, int> calls;
    std::set<int> devices;
    uint64_t device_select_cost = 0;
    std::vector<SelectTimeout> timeouts;
    int policy = SCHED_OTHER;
    int priority = 0;
    bool ipc_lock = true;
    uint64_t memlock_limit = 8u << 20;
};

State &st()
{
    static State s;
    return s;
}

template <class F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Counts the call and returns the fault scripted for it, if any.
const Fault *fault_for(const std::string &key)
{
    const int n = ++st().calls[key];
    auto [lo, hi] = st().faults.equal_range(key);
    for (auto it = lo; it != hi; ++it)
        if (it->second.nth == 0 || it->second.nth == n) return &it->second;
    return nullptr;
}

void note(std::string line)
{
    if (st().log.size() < kLogCap)
        st().log.push_back(std::move(line));
    else if (st().log.size() == kLogCap)
        st().log.push_back("log truncated");
}

// Where the fake monotonic clock stood when the wall clock read kT0-like values: an arbitrary boot.
constexpr uint64_t kMonoAtReset = 5000000000ull;

std::string request_name(unsigned long request)
{
    static const std::map<unsigned long, std::string> names = {
        {0x7005, "RTC_PIE_ON"},   {0x4008700C, "RTC_IRQP_SET"}, {0x7006, "RTC_PIE_OFF"},
        {0x40086806, "HPET_IRQFREQ"}, {0x6801, "HPET_IE_ON"},   {0x6804, "HPET_EPI"},
        {0x6802, "HPET_IE_OFF"}};
    auto it = names.find(request);
    if (it != names.end()) return it->second;
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", request);
    return buf;
}

std::string policy_name(int policy)
{
    switch (policy) {
    case SCHED_OTHER: return "SCHED_OTHER";
    case SCHED_FIFO: return "SCHED_FIFO";
    case SCHED_RR: return "SCHED_RR";
    case SCHED_BATCH: return "SCHED_BATCH";
    default: return std::to_string(policy);
    }
}

bool is_device(int fd) { return st().devices.count(fd) != 0; }

uint64_t us_of(const timeval &t) { return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_usec); }

timeval timeval_of(uint64_t us)
{
    timeval t{};
    t.tv_sec = static_cast<time_t>(us / 1000000u);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000u);
    return t;
}

} // namespace

void reset(uint64_t now_us)
{
    for (int fd : st().devices) real<int (*)(int)>("close")(fd);
    st() = State{};
    st().faking = true;
    st().now = now_us;
    st().base = now_us;
}
void set_faking(bool on) { st().faking = on; }
uint64_t now() { return st().now; }
void set_now(uint64_t us) { st().now = us; }
void advance(uint64_t us) { st().now += us; }
void set_clock_step(uint64_t us) { st().step = us; }
void step_wall(int64_t us)
{
    st().now += static_cast<uint64_t>(us);
    st().wall_shift += static_cast<uint64_t>(us);
}
void step_wall_at_read(size_t nth, int64_t us)
{
    st().step_at_read = nth;
    st().pending_step = us;
}
uint64_t mono_now() { return st().now - st().wall_shift - st().base + kMonoAtReset; }
size_t clock_reads() { return st().reads; }
void log_clock_reads(bool on) { st().log_clock = on; }
void log_clock_values(bool on) { st().log_values = on; }
const std::vector<std::string> &log() { return st().log; }
void clear_log() { st().log.clear(); }
size_t count(const std::string &line) { return static_cast<size_t>(std::count(st().log.begin(), st().log.end(), line)); }
void fail(const std::string &key, int err, int nth, long result) { st().faults.insert({key, Fault{err, nth, result}}); }
void set_device_select_cost(uint64_t us) { st().device_select_cost = us; }
const std::vector<SelectTimeout> &device_select_timeouts() { return st().timeouts; }
size_t open_devices() { return st().devices.size(); }
void set_sched(int policy, int priority)
{
    st().policy = policy;
    st().priority = priority;
}
int sched_policy() { return st().policy; }
int sched_priority() { return st().priority; }
void set_ipc_lock(bool effective) { st().ipc_lock = effective; }
void set_memlock_limit(uint64_t bytes) { st().memlock_limit = bytes; }

} // namespace shim

using shim::st;

extern "C" {

int gettimeofday(struct timeval *tv, void *tz)
{
    if (!st().faking) return shim::real<int (*)(struct timeval *, void *)>("gettimeofday")(tv, tz);
    ++st().reads;
    if (st().step_at_read > 0 && --st().step_at_read == 0) shim::step_wall(st().pending_step);
    if (st().log_values)
        shim::note("clock " + std::to_string(static_cast<int64_t>(st().now - st().base)));
    else if (st().log_clock)
        shim::note("clock");
    *tv = shim::timeval_of(st().now);
    st().now += st().step;
    return 0;
}

int clock_gettime(clockid_t clock, struct timespec *ts)
{
    using Real = int (*)(clockid_t, struct timespec *);
    if (!st().faking || (clock != CLOCK_MONOTONIC && clock != CLOCK_REALTIME))
        return shim::real<Real>("clock_gettime")(clock, ts);
    const uint64_t us = clock == CLOCK_MONOTONIC ? shim::mono_now() : st().now;
    ts->tv_sec = static_cast<time_t>(us / 1000000u);
    ts->tv_nsec = static_cast<long>(us % 1000000u) * 1000;
    return 0;
}

int select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds, struct timeval *timeout)
{
    if (!st().faking)
        return shim::real<int (*)(int, fd_set *, fd_set *, fd_set *, timeval *)>("select")(nfds, readfds, writefds,
                                                                                      exceptfds, timeout);
    if (nfds == 0 && !readfds && !writefds && !exceptfds) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "select none %ld.%06ld", static_cast<long>(timeout->tv_sec),
                      static_cast<long>(timeout->tv_usec));
        shim::note(buf);
        st().now += shim::us_of(*timeout);
        *timeout = timeval{};
        return 0;
    }
    int dev = nfds - 1;
    if (!shim::is_device(dev) || writefds || exceptfds) {
        shim::note("select unexpected n=" + std::to_string(nfds));
        errno = EBADF;
        return -1;
    }
    shim::note(readfds && FD_ISSET(dev, readfds) ? "select dev {dev}" : "select dev {}");
    shim::SelectTimeout rec{timeout, timeout ? *timeout : timeval{}, {}};
    if (timeout) {
        const uint64_t left = shim::us_of(*timeout);
        const uint64_t cost = std::min(left, st().device_select_cost);
        st().now += cost;
        *timeout = shim::timeval_of(left - cost);
        rec.at_exit = *timeout;
    }
    st().timeouts.push_back(rec);
    if (const shim::Fault *f = shim::fault_for("select dev")) {
        if (f->result == 0 && readfds) FD_ZERO(readfds); // a time-out leaves no descriptor set
        errno = f->err;
        return static_cast<int>(f->result);
    }
    return readfds && FD_ISSET(dev, readfds) ? 1 : 0;
}

int nanosleep(const struct timespec *req, struct timespec *rem)
{
    if (!st().faking) return shim::real<int (*)(const timespec *, timespec *)>("nanosleep")(req, rem);
    char buf[64];
    std::snprintf(buf, sizeof buf, "nanosleep %ld.%09ld%s", static_cast<long>(req->tv_sec), req->tv_nsec,
                  rem ? " rem" : "");
    shim::note(buf);
    st().now += static_cast<uint64_t>(req->tv_sec) * 1000000u + static_cast<uint64_t>(req->tv_nsec) / 1000u;
    return 0;
}

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const std::string p = path;
    if (!st().faking || (p != "/dev/rtc" && p != "/dev/hpet"))
        return shim::real<int (*)(const char *, int, ...)>("open")(path, flags, mode);
    shim::note("open " + p + (flags == O_RDONLY ? " O_RDONLY" : " flags=" + std::to_string(flags)));
    if (const shim::Fault *f = shim::fault_for("open " + p)) {
        errno = f->err;
        return static_cast<int>(f->result);
    }
    const int fd = shim::real<int (*)(const char *, int, ...)>("open")("/dev/null", O_RDONLY, 0);
    st().devices.insert(fd);
    return fd;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!shim::is_device(fd)) return shim::real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
    const std::string name = shim::request_name(request);
    shim::note("ioctl " + name + " " + std::to_string(reinterpret_cast<unsigned long>(arg)));
    if (const shim::Fault *f = shim::fault_for("ioctl " + name)) {
        errno = f->err;
        return static_cast<int>(f->result);
    }
    return 0;
}

ssize_t read(int fd, void *buf, size_t count)
{
    if (!shim::is_device(fd)) return shim::real<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, count);
    shim::note("read dev " + std::to_string(count));
    if (const shim::Fault *f = shim::fault_for("read dev")) {
        errno = f->err;
        if (f->result > 0) st().now += shim::kTickUs;
        return f->result;
    }
    st().now += shim::kTickUs;
    std::memset(buf, 0, count);
    return static_cast<ssize_t>(count);
}

// The C library declares the descriptor array write-only, but poll reads fd and events from it
// (GCC's warning; clang has none of that name).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    if (nfds != 1 || !shim::is_device(fds[0].fd))
        return shim::real<int (*)(pollfd *, nfds_t, int)>("poll")(fds, nfds, timeout);
    std::string line = "poll dev";
    line += fds[0].events == POLLIN ? " POLLIN" : " events=" + std::to_string(fds[0].events);
    line += " " + std::to_string(timeout);
    if (fds[0].revents != 0) line += " stale-revents";
    shim::note(line);
    if (const shim::Fault *f = shim::fault_for("poll dev")) {
        errno = f->err;
        return static_cast<int>(f->result);
    }
    fds[0].revents = POLLIN;
    return 1;
}
#pragma GCC diagnostic pop

int close(int fd)
{
    if (shim::is_device(fd)) {
        shim::note("close dev");
        st().devices.erase(fd);
    }
    return shim::real<int (*)(int)>("close")(fd);
}

int sched_getscheduler(pid_t pid)
{
    shim::note("sched_getscheduler " + std::to_string(pid));
    return st().policy;
}

int sched_getparam(pid_t pid, struct sched_param *param)
{
    shim::note("sched_getparam " + std::to_string(pid));
    param->sched_priority = st().priority;
    return 0;
}

int sched_get_priority_max(int policy)
{
    shim::note("sched_get_priority_max " + shim::policy_name(policy));
    return policy == SCHED_RR || policy == SCHED_FIFO ? 99 : 0;
}

int sched_setscheduler(pid_t pid, int policy, const struct sched_param *param)
{
    shim::note("sched_setscheduler " + std::to_string(pid) + " " + shim::policy_name(policy) + " " +
               std::to_string(param->sched_priority));
    if (const shim::Fault *f = shim::fault_for("sched_setscheduler")) {
        errno = f->err;
        return static_cast<int>(f->result);
    }
    st().policy = policy;
    st().priority = param->sched_priority;
    return 0;
}

int capget(cap_user_header_t header, cap_user_data_t data)
{
    if (const shim::Fault *f = shim::fault_for("capget")) {
        errno = f->err;
        return static_cast<int>(f->result);
    }
    if (header->version != _LINUX_CAPABILITY_VERSION_3 || data == nullptr) {
        header->version = _LINUX_CAPABILITY_VERSION_3;
        errno = EINVAL;
        return -1;
    }
    // every capability but CAP_IPC_LOCK effective, so a check of the wrong bit shows
    for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) data[i] = {~0u, ~0u, 0u};
    if (!st().ipc_lock) data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective &= ~CAP_TO_MASK(CAP_IPC_LOCK);
    return 0;
}

static int fake_getrlimit(int resource, struct rlimit *rlim)
{
    if (const shim::Fault *f = shim::fault_for("getrlimit RLIMIT_MEMLOCK")) {
        errno = f->err;
        return static_cast<int>(f->result);
    }
    (void)resource;
    rlim->rlim_cur = rlim->rlim_max = st().memlock_limit;
    return 0;
}

int getrlimit(__rlimit_resource_t resource, struct rlimit *rlim) noexcept
{
    if (resource != RLIMIT_MEMLOCK)
        return shim::real<int (*)(__rlimit_resource_t, struct rlimit *)>("getrlimit")(resource, rlim);
    return fake_getrlimit(resource, rlim);
}

int getrlimit64(__rlimit_resource_t resource, struct rlimit64 *rlim) noexcept
{
    if (resource != RLIMIT_MEMLOCK)
        return shim::real<int (*)(__rlimit_resource_t, struct rlimit64 *)>("getrlimit64")(resource, rlim);
    struct rlimit r{};
    const int rc = fake_getrlimit(resource, &r);
    rlim->rlim_cur = r.rlim_cur;
    rlim->rlim_max = r.rlim_max;
    return rc;
}

int mlockall(int flags)
{
    shim::note(flags == MCL_FUTURE ? "mlockall MCL_FUTURE" : "mlockall flags=" + std::to_string(flags));
    return 0;
}

int munlockall(void)
{
    shim::note("munlockall");
    return 0;
}

} // extern "C"
