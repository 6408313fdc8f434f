/*
 * Provides a scripted TCP peer for socket tests, along with helpers that claim a port or check
 * that nobody listens on it. A peer binds in its constructor and starts an acceptor thread, which
 * hands each accepted connection to a worker thread. The worker runs the script, and its
 * connection object closes the socket when the script returns. Workers share one script object and
 * can run it at the same time.
 */
#include "loopback_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexa::test {

namespace {

// Any event poll reports counts as ready, including hang-up and error, so the recv that follows
// sees the end of the connection. A signal restarts the wait with the full timeout.
bool wait_for(int fd, short events, int timeout_ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeout_ms);
        if (n >= 0) return n > 0;
        if (errno != EINTR) return false;
    }
}

// Binds `where` and listens, retrying for a few seconds while another program holds the port.
int take_port(Endpoint where, int backlog, int *port)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const bool v6 = std::strchr(where.address, ':') != nullptr;
    for (;;) {
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        // Lets the peer bind again while connections of an earlier test are still in TIME_WAIT; it
        // has to be set before bind.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage addr{};
        socklen_t len;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<std::uint16_t>(where.port));
            ::inet_pton(AF_INET6, where.address, &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&addr);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<std::uint16_t>(where.port));
            ::inet_pton(AF_INET, where.address, &a->sin_addr);
            len = sizeof *a;
        }
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0 && ::listen(fd, backlog) == 0) {
            // With port 0 the system picks the port, so the real number is read back. len is reset
            // first because getsockname takes it as the buffer size.
            len = sizeof addr;
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
            if (port)
                *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port
                                 : reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
            return fd;
        }
        // Saved first because close may change errno. Only a port in use is retried; other errors
        // give up at once.
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE || std::chrono::steady_clock::now() > give_up) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

int listen_on(Endpoint where, int backlog, int *port) { return take_port(where, backlog, port); }

// The timeout covers each wait for more data, not the whole read, and bytes read before a failure
// are already consumed.
bool PeerConnection::read_exact(void *buf, size_t n, int timeout_ms)
{
    auto *p = static_cast<unsigned char *>(buf);
    size_t have = 0;
    while (have < n) {
        if (!wait_for(fd_, POLLIN, timeout_ms)) return false;
        const ssize_t r = ::recv(fd_, p + have, n - have, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        have += static_cast<size_t>(r);
    }
    return true;
}

bool PeerConnection::write_all(const void *buf, size_t n)
{
    const auto *p = static_cast<const unsigned char *>(buf);
    size_t done = 0;
    while (done < n) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a broken
        // connection into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t r = ::send(fd_, p + done, n - done, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}

bool PeerConnection::readable_within(int timeout_ms) { return wait_for(fd_, POLLIN, timeout_ms); }

bool PeerConnection::closed_within(int timeout_ms, size_t *bytes_before)
{
    size_t count = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool closed = false;
    for (;;) {
        // Recomputed on every pass, so arriving data cannot stretch the wait beyond the one
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() < 0 || !wait_for(fd_, POLLIN, static_cast<int>(left.count()))) break;
        unsigned char buf[256];
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r > 0) {
            count += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        closed = true; // end of stream, or reset
        break;
    }
    if (bytes_before) *bytes_before = count;
    return closed;
}

void PeerConnection::reset()
{
    if (fd_ < 0) return;
    // Lingering for zero seconds makes close drop unsent data and send a reset.
    const linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

void PeerConnection::close()
{
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close harmless, which the destructor relies on after a script has closed or
    // reset the connection itself.
    fd_ = -1;
}

LoopbackPeer::LoopbackPeer(Script script, int connections, Endpoint where) : script_(std::move(script))
{
    listen_fd_ = take_port(where, 8, &port_);
    if (listen_fd_ >= 0) acceptor_ = std::thread([this, connections] { accept_loop(connections); });
}

void LoopbackPeer::accept_loop(int connections)
{
    for (int i = 0; i < connections; ++i) {
        // Bounds the wait for each connection, so the acceptor ends even if fewer clients arrive
        // than planned.
        if (!wait_for(listen_fd_, POLLIN, kPeerWaitMs)) break;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        ++accepted_;
        workers_.emplace_back([this, fd, i] {
            PeerConnection conn(fd);
            script_(conn, i);
        });
    }
    ::close(listen_fd_);
}

void LoopbackPeer::join()
{
    // The acceptor adds to workers_, so it must have ended before the vector is walked.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto &w : workers_)
        if (w.joinable()) w.join();
    workers_.clear();
}

namespace {

sockaddr_in port_address()
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(2602);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

bool someone_listens()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = port_address();
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}

} // namespace

PortGuard::PortGuard()
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // No SO_REUSEADDR: a socket bound without it keeps every other bind off the port.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = port_address();
        if (::bind(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
            free_ = true;
            return;
        }
        ::close(fd_);
        fd_ = -1;
        // A failed bind with no listener still counts as free, but fd_ stays -1 and the port is
        // not held.
        if (!someone_listens()) {
            free_ = true;
            return;
        }
        // free_ stays false here, which tells the test that a listener outlasted the five seconds.
        if (std::chrono::steady_clock::now() > give_up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PortGuard::~PortGuard()
{
    if (fd_ >= 0) ::close(fd_);
}

double from_bits(std::uint64_t bits)
{
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::uint64_t to_bits(double value)
{
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

} // namespace vexa::test
