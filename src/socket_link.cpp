#include "socket_link.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "console.h"

namespace vexa {

namespace {

// Each wait gets its own second: a peer that answers late is waited for without limit, but
// asleep, not by spinning on a time-out that has run down to zero.
constexpr int kWaitMilliseconds = 1000;

std::int64_t monotonic_ns()
{
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

constexpr std::int64_t ms_to_ns(int ms) { return static_cast<std::int64_t>(ms) * 1000000; }

// Connects `fd` within `limit_ms`. Returns 0 when connected, otherwise the reason (errno
// value); a socket whose attempt ran out of time is left unconnected, not half-open.
int connect_within(int fd, const sockaddr *addr, socklen_t len, int limit_ms)
{
    const int flags = ::fcntl(fd, F_GETFL);
    (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (::connect(fd, addr, len) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            const int ready = wait_ready(fd, POLLOUT, deadline_in(limit_ms));
            if (ready > 0) {
                socklen_t size = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            } else {
                error = ready == 0 ? ETIMEDOUT : errno;
                sockaddr none{};
                none.sa_family = AF_UNSPEC;
                (void)::connect(fd, &none, sizeof none);
            }
        }
    }
    (void)::fcntl(fd, F_SETFL, flags);
    return error;
}

// A socket of `family` with SO_REUSEADDR, or -1 when it cannot be had (reported, unless
// `quietly`: a reconnect attempt prints nothing).
int new_socket(int family, bool quietly = false)
{
    // Close-on-exec: a program the host starts later must not keep the connection open.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (!quietly) vexa::report_errno("setsockopt");
        return -1;
    }
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        if (!quietly) vexa::report_errno("setsockopt");
        ::close(fd);
        return -1;
    }
    return fd;
}

// Room for a whole window each way in the block's own buffers (see kMaxWindow). Set before
// connecting, so that the receive window is offered from the first segment.
void size_buffers(int fd, int window)
{
    const int bytes = std::max(window * kSampleBytes, 4096);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// The window the granted buffers hold (the kernel reports twice the data it allows).
int window_granted(int fd, int window)
{
    int snd = 0, rcv = 0;
    socklen_t len = sizeof snd;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, &len) != 0) return 1;
    len = sizeof rcv;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, &len) != 0) return 1;
    const int fits = std::min(snd, rcv) / 2 / kSampleBytes;
    return std::clamp(fits, 1, window);
}

int connected(peer_link &link)
{
    link.established = true;
    if (link.window > 1) {
        const int one = 1;
        // Refills of the window go out as soon as answers make room.
        (void)::setsockopt(link.sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int granted = window_granted(link.sock, link.window);
        if (granted < link.window) {
            vexa::notice(link.who, "window = %d narrowed to %d, as far as the socket buffers the system grants reach",
                         link.window, granted);
            link.window = granted;
        }
    }
    vexa::say_line("Connected");
    return 0;
}

void drop_attempt(peer_link &link)
{
    if (link.pending != kNoSocket) ::close(link.pending);
    link.pending = kNoSocket;
}

// The attempt under way has come up: its socket becomes the block's, blocking again as the
// waits expect.
bool adopt_attempt(peer_link &link)
{
    const int fd = link.pending;
    link.pending = kNoSocket;
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    link.sock = fd;
    connected(link);
    return true;
}

// One step of reconnecting, never waiting: true once the block holds a connection again.
bool reconnect_step(peer_link &link)
{
    if (link.naddresses == 0) return false;
    const std::int64_t now = monotonic_ns();
    if (link.pending == kNoSocket && now >= link.next_attempt_ns) {
        const int at = link.next_address;
        link.next_address = (at + 1) % link.naddresses;
        link.attempt_ns = now;
        link.next_attempt_ns = now + ms_to_ns(link.reconnect_ms);
        const auto *addr = reinterpret_cast<const sockaddr *>(&link.addresses[at]);
        const int fd = new_socket(addr->sa_family, true);
        if (fd < 0) return false;
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (link.window > 1) size_buffers(fd, link.window);
        link.pending = fd;
        if (::connect(fd, addr, link.address_len[at]) == 0) return adopt_attempt(link);
        if (errno != EINPROGRESS && errno != EINTR) {
            drop_attempt(link);
            return false;
        }
        // On loopback the handshake is often done already: looked at below, at once.
    }
    if (link.pending == kNoSocket) return false;
    pollfd p{link.pending, POLLOUT, 0};
    const int n = ::poll(&p, 1, 0);
    if (n > 0) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(link.pending, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 &&
            (p.revents & (POLLERR | POLLHUP)) == 0)
            return adopt_attempt(link);
        drop_attempt(link);
    } else if ((n < 0 && errno != EINTR) || now - link.attempt_ns >= ms_to_ns(link.connect_ms)) {
        drop_attempt(link);
    }
    return false;
}

} // namespace

peer_link::~peer_link()
{
    if (sock != kNoSocket) ::close(sock);
    if (pending != kNoSocket) ::close(pending);
}

// Any host and port: every address the name resolves to is tried in turn; a failure names the
// host, the port and the reason of the last attempt, and keeps that attempt's socket.
int open_peer(peer_link &link)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%d", link.port);
    addrinfo *found = nullptr;
    const int resolved = ::getaddrinfo(link.host, service, &hints, &found);
    if (resolved != 0) {
        if (!link.quiet)
            vexa::trouble(link.who, "cannot connect to %s port %d: %s", link.host, link.port,
                          resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved));
        // As after any failed connect: an unconnected socket whose sends fail. A reconnecting
        // block has no address to try again and holds nothing.
        if (link.reconnect_ms == 0) link.sock = new_socket(AF_INET);
        return 1;
    }
    if (link.reconnect_ms > 0)
        for (const addrinfo *a = found; a != nullptr && link.naddresses < kMaxPeerAddresses; a = a->ai_next) {
            if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
            std::memcpy(&link.addresses[link.naddresses], a->ai_addr, a->ai_addrlen);
            link.address_len[link.naddresses++] = a->ai_addrlen;
        }
    int error = 0;
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        if (link.sock != kNoSocket) close_link(link);
        const int fd = new_socket(a->ai_family);
        if (fd < 0) {
            ::freeaddrinfo(found);
            return 1;
        }
        link.sock = fd;
        if (link.window > 1) size_buffers(fd, link.window);
        error = connect_within(fd, a->ai_addr, a->ai_addrlen, link.connect_ms);
        if (error == 0) break;
    }
    ::freeaddrinfo(found);
    if (error != 0) {
        if (!link.quiet)
            vexa::trouble(link.who, "cannot connect to %s port %d: %s", link.host, link.port, std::strerror(error));
        if (link.reconnect_ms > 0) {
            close_link(link); // not up yet: quietly
            link.next_attempt_ns = monotonic_ns() + ms_to_ns(link.reconnect_ms);
        }
        return 1;
    }
    return connected(link);
}

bool link_up(peer_link &link)
{
    if (link.sock != kNoSocket) return true;
    return link.reconnect_ms > 0 && reconnect_step(link);
}

deadline deadline_in(int limit_ms)
{
    // Only a bounded update reads the clock: lock step without a time-out pays nothing for it.
    if (limit_ms <= 0) return {};
    return {monotonic_ns() + ms_to_ns(limit_ms)};
}

int wait_ready(int fd, short events, deadline until, int spin_us)
{
    if (spin_us > 0) {
        // Busy: each look is a poll that returns at once; the clock is read from the vDSO.
        std::int64_t end = monotonic_ns() + static_cast<std::int64_t>(spin_us) * 1000;
        if (until.bounded()) end = std::min(end, until.at_ns);
        for (;;) {
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, 0);
            if (n > 0) return p.revents;
            if (n < 0 && errno != EINTR) return -1;
            if (monotonic_ns() >= end) break;
        }
    }
    for (;;) {
        int wait = kWaitMilliseconds;
        if (until.bounded()) {
            const std::int64_t left_ns = until.at_ns - monotonic_ns();
            if (left_ns <= 0) return 0;
            // Rounded up, so that a wait never ends just short of the deadline and polls again.
            wait = static_cast<int>(std::min<std::int64_t>((left_ns + 999999) / 1000000, kWaitMilliseconds));
        }
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, wait);
        if (n > 0) return p.revents;
        // A signal caught by the host is no reason to give up on an answer already owed: the
        // next update would read it as the answer to its own first sample.
        if (n < 0 && errno != EINTR) return -1;
    }
}

int answer_timed_out(peer_link &link, const char *what)
{
    vexa::trouble(link.who, "no %s from %s port %d within %g s; connection closed", what, link.host, link.port,
                  link.answer_ms / 1000.0);
    close_link(link);
    return 1;
}

int surplus(peer_link &link, std::size_t consumed)
{
    int waiting = 0;
    if (::ioctl(link.sock, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
    const std::size_t n = std::max<std::size_t>(consumed + static_cast<std::size_t>(waiting), 1);
    vexa::trouble(link.who, "%s port %d sent %zu byte%s no sample asked for; connection closed", link.host,
                  link.port, n, n == 1 ? "" : "s");
    close_link(link);
    return 1;
}

int receive_sample(peer_link &link, unsigned char (&sample)[kSampleBytes], const char *what, deadline until,
                   bool alone)
{
    unsigned char in[kSampleBytes + 1];
    int have = 0;
    while (have < kSampleBytes) {
        const int ready = wait_ready(link.sock, POLLIN, until, link.spin_us);
        if (ready == 0) return answer_timed_out(link, what);
        if (ready < 0) {
            vexa::report_errno("select");
            return 1;
        }
        const int ask = kSampleBytes - have + (alone ? 1 : 0);
        const ssize_t got = ::recv(link.sock, in + have, static_cast<size_t>(ask), 0);
        if (got == 0) {
            close_link(link);
            return 1;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            // Usually ECONNRESET: a lock-step peer that quits with our next sample unread.
            link_failed(link, "recv");
            return 1;
        }
        have += static_cast<int>(got);
        if (have > kSampleBytes) return surplus(link, static_cast<std::size_t>(have - kSampleBytes));
        if (have < kSampleBytes) {
            // The rest of the sample may sit in the peer's Nagle queue until our delayed ACK
            // goes out, 40 ms later; acknowledge now.
            const int one = 1;
            (void)::setsockopt(link.sock, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
    }
    std::memcpy(sample, in, kSampleBytes);
    return 0;
}

void close_link(peer_link &link)
{
    if (link.sock != kNoSocket) ::close(link.sock);
    link.sock = kNoSocket;
    if (link.established && link.reconnect_ms > 0) {
        // Whatever was in flight went with the connection: the next one starts from nothing.
        link.established = false;
        link.next_attempt_ns = monotonic_ns() + ms_to_ns(link.reconnect_ms);
        vexa::trouble(link.who, "connection to %s port %d lost; retrying every %d ms", link.host, link.port,
                      link.reconnect_ms);
    }
}

void link_failed(peer_link &link, const char *what)
{
    if (link.reconnect_ms == 0) vexa::report_errno(what);
    close_link(link);
}

} // namespace vexa
