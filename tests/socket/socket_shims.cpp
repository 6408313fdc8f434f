#include "socket_shims.h"

#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexa::test::shim {
namespace {

std::mutex g_lock;
bool g_armed = false;
pthread_t g_thread;
Plan g_plan;
Record g_record;

template <class Fn> Fn real(const char *name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

bool on_armed_thread()
{
    return g_armed && pthread_equal(g_thread, pthread_self());
}

} // namespace

void arm(const Plan &plan)
{
    std::lock_guard lock(g_lock);
    g_plan = plan;
    g_record = Record{};
    g_thread = pthread_self();
    g_armed = true;
}

void disarm()
{
    std::lock_guard lock(g_lock);
    g_armed = false;
}

Record record()
{
    std::lock_guard lock(g_lock);
    return g_record;
}

} // namespace vexa::test::shim

using namespace vexa::test::shim;

extern "C" int poll(pollfd *fds, nfds_t nfds, int timeout)
{
    static const auto next = real<int (*)(pollfd *, nfds_t, int)>("poll");
    {
        std::lock_guard lock(g_lock);
        if (on_armed_thread()) {
            ++g_record.polls;
            g_record.poll_timeouts.push_back(timeout);
            if (g_plan.poll_eintr > 0) {
                --g_plan.poll_eintr;
                errno = EINTR;
                return -1;
            }
            if (g_plan.poll_errno != 0) {
                errno = g_plan.poll_errno;
                return -1;
            }
        }
    }
    return next(fds, nfds, timeout);
}

extern "C" int socket(int domain, int type, int protocol)
{
    static const auto next = real<int (*)(int, int, int)>("socket");
    {
        std::lock_guard lock(g_lock);
        if (on_armed_thread()) {
            if (g_plan.socket_errno != 0) {
                errno = g_plan.socket_errno;
                return -1;
            }
        }
    }
    const int fd = next(domain, type, protocol);
    std::lock_guard lock(g_lock);
    if (on_armed_thread() && fd >= 0) g_record.sockets.push_back(fd);
    return fd;
}

extern "C" int setsockopt(int fd, int level, int name, const void *value, socklen_t len) noexcept
{
    static const auto next = real<int (*)(int, int, int, const void *, socklen_t)>("setsockopt");
    {
        std::lock_guard lock(g_lock);
        if (on_armed_thread()) {
            if (level == SOL_SOCKET && name == SO_REUSEADDR && g_plan.reuseaddr_errno != 0) {
                errno = g_plan.reuseaddr_errno;
                return -1;
            }
            if (level == IPPROTO_TCP && name == TCP_QUICKACK) ++g_record.quickacks;
            if (level == SOL_SOCKET && (name == SO_SNDBUF || name == SO_RCVBUF) && g_plan.buffer_cap > 0 &&
                len == sizeof(int) && *static_cast<const int *>(value) > g_plan.buffer_cap)
                return next(fd, level, name, &g_plan.buffer_cap, len);
        }
    }
    return next(fd, level, name, value, len);
}

extern "C" int close(int fd)
{
    static const auto next = real<int (*)(int)>("close");
    {
        std::lock_guard lock(g_lock);
        if (on_armed_thread()) g_record.closed.push_back(fd);
    }
    return next(fd);
}
