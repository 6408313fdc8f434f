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

#include "block_check.h"
#include "block_io.h"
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

struct IntRange {
    int index;
    const char *name;
    int low, high;
};

// Reads the optional parameters into `state`; a value out of range gets one line and refuses
// the block.
bool read_options(const scicos_block *block, socket_state &state, int max_window)
{
    const int n = block->nipar;
    const int *ipar = block->ipar;
    state.extended = n > 1;
    const IntRange ranges[] = {
        {1, "port", 1, 65535},
        {2, "connect time-out (ms)", 1, kMaxConnectMs},
        // 0, the frame, only where a window can be had: a block that cannot pipeline takes 1.
        {3, "window", max_window > 1 ? 0 : 1, max_window},
        {4, "answer time-out (ms)", 0, kMaxAnswerMs},
        {kHostIpar, "host length", 0, kMaxHostBytes},
    };
    const block_check check{block, state.who, "output left untouched"};
    for (const IntRange &r : ranges)
        if (r.index < n && !check.in_range(r.name, ipar[r.index], r.low, r.high)) return false;
    if (n > 1) state.port = ipar[1];
    if (n > 2) state.connect_ms = ipar[2];
    if (n > 3) state.window = ipar[3];
    if (n > 4) state.answer_ms = ipar[4];
    if (state.window == 0) state.window = std::clamp(state.nsamp, 1, kMaxWindow);
    if (n <= kHostIpar) return true;
    const int len = ipar[kHostIpar];
    const int tail = kHostIpar + 1 + len;
    if (n < tail) {
        vexa::say("%s: host length = %d needs %d integer parameters, the block has %d; output left untouched\n",
                    state.who, len, tail, n);
        return false;
    }
    if (n > tail + kTailIpar) {
        vexa::say("%s: host length = %d leaves room for at most %d integer parameters, the block has %d; output "
                    "left untouched\n",
                    state.who, len, tail + kTailIpar, n);
        return false;
    }
    for (int i = 0; i < len; ++i) {
        const int c = ipar[kHostIpar + 1 + i];
        if (c < 1 || c > 255) {
            vexa::say("%s: host byte %d = %d is out of range (1 to 255); output left untouched\n", state.who,
                        i + 1, c);
            return false;
        }
        state.host[i] = static_cast<char>(c);
    }
    if (len > 0) state.host[len] = '\0';
    const IntRange tails[] = {
        {tail + kReconnectAfterHost, "reconnect every (ms)", 0, kMaxReconnectMs},
        {tail + kSpinAfterHost, "poll before sleeping (us)", 0, kMaxSpinUs},
    };
    for (const IntRange &r : tails)
        if (r.index < n && !check.in_range(r.name, ipar[r.index], r.low, r.high)) return false;
    if (tail + kReconnectAfterHost < n) state.reconnect_ms = ipar[tail + kReconnectAfterHost];
    if (tail + kSpinAfterHost < n) state.spin_us = ipar[tail + kSpinAfterHost];
    return true;
}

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

int connected(socket_state &state)
{
    state.established = true;
    if (state.window > 1) {
        const int one = 1;
        // Refills of the window go out as soon as answers make room.
        (void)::setsockopt(state.sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int granted = window_granted(state.sock, state.window);
        if (granted < state.window) {
            vexa::say("%s: window = %d narrowed to %d, as far as the socket buffers the system grants reach\n",
                        state.who, state.window, granted);
            state.window = granted;
        }
    }
    vexa::say_line("Connected");
    return 0;
}

// A block saved with nsamp alone: 127.0.0.1:2602, IPv4, silent when it fails.
int open_default(socket_state &state)
{
    const int fd = new_socket(AF_INET);
    if (fd < 0) return 1;
    state.sock = fd;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(state.port));
    peer.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (connect_within(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer, kDefaultConnectMs) != 0)
        return 1;
    return connected(state);
}

// Any host and port: every address the name resolves to is tried in turn; a failure names the
// host, the port and the reason of the last attempt, and keeps that attempt's socket.
int open_host(socket_state &state)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%d", static_cast<int>(state.port));
    addrinfo *found = nullptr;
    const int resolved = ::getaddrinfo(state.host, service, &hints, &found);
    if (resolved != 0) {
        vexa::warn("%s: cannot connect to %s port %d: %s\n", state.who, state.host,
                     static_cast<int>(state.port),
                     resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved));
        // As after any failed connect: an unconnected socket whose sends fail. A reconnecting
        // block has no address to try again and holds nothing.
        if (state.reconnect_ms == 0) state.sock = new_socket(AF_INET);
        return 1;
    }
    if (state.reconnect_ms > 0)
        for (const addrinfo *a = found; a != nullptr && state.naddresses < kMaxPeerAddresses; a = a->ai_next) {
            if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
            std::memcpy(&state.addresses[state.naddresses], a->ai_addr, a->ai_addrlen);
            state.address_len[state.naddresses++] = a->ai_addrlen;
        }
    int error = 0;
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        if (state.sock != kNoSocket) close_link(state);
        const int fd = new_socket(a->ai_family);
        if (fd < 0) {
            ::freeaddrinfo(found);
            return 1;
        }
        state.sock = fd;
        if (state.window > 1) size_buffers(fd, state.window);
        error = connect_within(fd, a->ai_addr, a->ai_addrlen, state.connect_ms);
        if (error == 0) break;
    }
    ::freeaddrinfo(found);
    if (error != 0) {
        vexa::warn("%s: cannot connect to %s port %d: %s\n", state.who, state.host,
                     static_cast<int>(state.port), std::strerror(error));
        if (state.reconnect_ms > 0) {
            close_link(state); // not up yet: quietly
            state.next_attempt_ns = monotonic_ns() + ms_to_ns(state.reconnect_ms);
        }
        return 1;
    }
    return connected(state);
}

void drop_attempt(socket_state &state)
{
    if (state.pending != kNoSocket) ::close(state.pending);
    state.pending = kNoSocket;
}

// The attempt under way has come up: its socket becomes the block's, blocking again as the
// waits expect.
bool adopt_attempt(socket_state &state)
{
    const int fd = state.pending;
    state.pending = kNoSocket;
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    state.sock = fd;
    connected(state);
    return true;
}

// One step of reconnecting, never waiting: true once the block holds a connection again.
bool reconnect_step(socket_state &state)
{
    if (state.naddresses == 0) return false;
    const std::int64_t now = monotonic_ns();
    if (state.pending == kNoSocket && now >= state.next_attempt_ns) {
        const int at = state.next_address;
        state.next_address = (at + 1) % state.naddresses;
        state.attempt_ns = now;
        state.next_attempt_ns = now + ms_to_ns(state.reconnect_ms);
        const auto *addr = reinterpret_cast<const sockaddr *>(&state.addresses[at]);
        const int fd = new_socket(addr->sa_family, true);
        if (fd < 0) return false;
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (state.window > 1) size_buffers(fd, state.window);
        state.pending = fd;
        if (::connect(fd, addr, state.address_len[at]) == 0) return adopt_attempt(state);
        if (errno != EINPROGRESS && errno != EINTR) {
            drop_attempt(state);
            return false;
        }
        // On loopback the handshake is often done already: looked at below, at once.
    }
    if (state.pending == kNoSocket) return false;
    pollfd p{state.pending, POLLOUT, 0};
    const int n = ::poll(&p, 1, 0);
    if (n > 0) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(state.pending, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 &&
            (p.revents & (POLLERR | POLLHUP)) == 0)
            return adopt_attempt(state);
        drop_attempt(state);
    } else if ((n < 0 && errno != EINTR) || now - state.attempt_ns >= ms_to_ns(state.connect_ms)) {
        drop_attempt(state);
    }
    return false;
}

} // namespace

socket_state::~socket_state()
{
    if (sock != kNoSocket) ::close(sock);
    if (pending != kNoSocket) ::close(pending);
}

int open_link(scicos_block *block, const char *name, int inputs, int max_window)
{
    const block_check check{block, name, "output left untouched"};
    if (!check.integer_parameters(1, "(nsamp)") || block->ipar == nullptr) return 1;
    const int nsamp = block->ipar[0];
    // A block of no samples looks at no port.
    const bool ports_fit = nsamp == 0 ||
        (check.in_range("nsamp", nsamp, 0) && check.ports("nsamp", nsamp, inputs, 1) &&
         check.inputs_hold(inputs, nsamp, "nsamp", nsamp) && check.outputs_hold(1, nsamp, "nsamp", nsamp));
    auto *state = new (std::nothrow) socket_state;
    if (state == nullptr) return 1;
    state->nsamp = nsamp;
    state->ports_fit = ports_fit;
    state->who = name;
    if (!read_options(block, *state, max_window)) {
        delete state;
        return 1;
    }
    *block->work = state;
    return state->extended ? open_host(*state) : open_default(*state);
}

void end_link(scicos_block *block)
{
    delete block_state<socket_state>(block);
    *block->work = nullptr;
}

socket_state *linked_state(const scicos_block *block)
{
    auto *state = block_state<socket_state>(block);
    if (state == nullptr || !state->ports_fit) return nullptr;
    if (state->sock != kNoSocket) return state;
    return state->reconnect_ms > 0 && reconnect_step(*state) ? state : nullptr;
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

int answer_timed_out(socket_state &state, const char *what)
{
    vexa::warn("%s: no %s from %s port %d within %g s; connection closed\n", state.who, what, state.host,
                 static_cast<int>(state.port), state.answer_ms / 1000.0);
    close_link(state);
    return 1;
}

int surplus(socket_state &state, std::size_t consumed)
{
    int waiting = 0;
    if (::ioctl(state.sock, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
    const std::size_t n = std::max<std::size_t>(consumed + static_cast<std::size_t>(waiting), 1);
    vexa::warn("%s: %s port %d sent %zu byte%s no sample asked for; connection closed\n", state.who,
                 state.host, static_cast<int>(state.port), n, n == 1 ? "" : "s");
    close_link(state);
    return 1;
}

int receive_sample(socket_state &state, unsigned char (&sample)[kSampleBytes], const char *what, deadline until,
                   bool alone)
{
    unsigned char in[kSampleBytes + 1];
    int have = 0;
    while (have < kSampleBytes) {
        const int ready = wait_ready(state.sock, POLLIN, until, state.spin_us);
        if (ready == 0) return answer_timed_out(state, what);
        if (ready < 0) {
            vexa::report_errno("select");
            return 1;
        }
        const int ask = kSampleBytes - have + (alone ? 1 : 0);
        const ssize_t got = ::recv(state.sock, in + have, static_cast<size_t>(ask), 0);
        if (got == 0) {
            close_link(state);
            return 1;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            // Usually ECONNRESET: a lock-step peer that quits with our next sample unread.
            link_failed(state, "recv");
            return 1;
        }
        have += static_cast<int>(got);
        if (have > kSampleBytes) return surplus(state, static_cast<std::size_t>(have - kSampleBytes));
        if (have < kSampleBytes) {
            // The rest of the sample may sit in the peer's Nagle queue until our delayed ACK
            // goes out, 40 ms later; acknowledge now.
            const int one = 1;
            (void)::setsockopt(state.sock, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
    }
    std::memcpy(sample, in, kSampleBytes);
    return 0;
}

void close_link(socket_state &state)
{
    if (state.sock != kNoSocket) ::close(state.sock);
    state.sock = kNoSocket;
    if (state.established && state.reconnect_ms > 0) {
        // Whatever was in flight went with the connection: the next one starts from nothing.
        state.established = false;
        state.next_attempt_ns = monotonic_ns() + ms_to_ns(state.reconnect_ms);
        vexa::warn("%s: connection to %s port %d lost; retrying every %d ms\n", state.who, state.host,
                     static_cast<int>(state.port), state.reconnect_ms);
    }
}

void link_failed(socket_state &state, const char *what)
{
    if (state.reconnect_ms == 0) vexa::report_errno(what);
    close_link(state);
}

} // namespace vexa
