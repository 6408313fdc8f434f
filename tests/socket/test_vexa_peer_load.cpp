// vexa-peer under load and faults: hundreds of idle clients, blocks exchanging in lock step and
// pipelined at once, clients that reset with half a sample or with answers unread; a flood of
// idle connections that holds every descriptor the peer may open, beside short-lived good
// clients; connections refused when none can be closed for them. Built twice:
// against the plain peer and against the peer built with ThreadSanitizer, which fails the run
// (exit status 66) if it saw a data race.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loopback_peer.h"
#include "peer_process.h"
#include "socket_test_util.h"
#include "vexa/blocks.h"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void reset_close(int fd)
{
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

// Connects once the peer listens (it may still be starting): -1 after 5 s.
int connect_when_listening(int port)
{
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {
        std::this_thread::sleep_for(50ms);
        fd = connect_to(port);
    }
    return fd;
}

int free_port_for_peer()
{
    int port = 0;
    ::close(listen_on(Endpoint{"127.0.0.1", 0}, 1, &port));
    return port;
}

TEST(VexaPeerLoad, IdleCrowdsResetsAndHalfSamplesBesideWorkingBlocks)
{
    constexpr int kIdle = 300, kBlocks = 8, kHalf = 20, kUnread = 20;
    constexpr int kConnections = kIdle + kBlocks + kHalf + kUnread;
    const int port = free_port_for_peer();
    PeerProcess peer({"gain", "2", "--bulk", "--quiet", "--port", std::to_string(port), "--connections",
                      std::to_string(kConnections), "--timeout", "60"});
    ASSERT_GT(peer.pid(), 0);

    const int first = connect_when_listening(port);
    ASSERT_GE(first, 0) << "the peer never listened";
    std::vector<int> idle = {first};
    for (int i = 1; i < kIdle; ++i) idle.push_back(connect_to(port));
    for (int fd : idle) EXPECT_GE(fd, 0);

    std::vector<std::thread> workers;
    std::vector<int> wrong(kBlocks, 0);
    for (int b = 0; b < kBlocks; ++b) {
        workers.emplace_back([&, b] {
            const int window = b % 2 == 0 ? 1 : 64, nsamp = 256;
            TestBlock blk(rt_socket, {nsamp}, {nsamp}, link_ipar(nsamp, {.port = port, .window = window}));
            blk.init();
            for (int u = 0; u < 20; ++u) {
                for (int i = 0; i < nsamp; ++i) blk.in(0)[static_cast<size_t>(i)] = b * 1e6 + u * 1e3 + i;
                blk.update();
                for (int i = 0; i < nsamp; ++i)
                    wrong[static_cast<size_t>(b)] += blk.out(0)[static_cast<size_t>(i)] != 2 * blk.in(0)[static_cast<size_t>(i)];
            }
            blk.end();
        });
    }
    for (int i = 0; i < kHalf; ++i) {
        const int fd = connect_to(port);
        const double x = 1.0;
        ::send(fd, &x, 4, MSG_NOSIGNAL); // half a sample, then a reset
        std::this_thread::sleep_for(1ms);
        reset_close(fd);
    }
    for (int i = 0; i < kUnread; ++i) {
        const int fd = connect_to(port);
        const double x[3] = {1, 2, 3};
        ::send(fd, x, sizeof x, MSG_NOSIGNAL); // answers never read
        std::this_thread::sleep_for(1ms);
        reset_close(fd);
    }
    for (auto &w : workers) w.join();
    for (int b = 0; b < kBlocks; ++b) EXPECT_EQ(wrong[static_cast<size_t>(b)], 0) << "block " << b;
    for (int fd : idle)
        if (fd >= 0) ::close(fd);

    const int status = peer.wait();
    const std::string text = peer.log();
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_EQ(text.find("ThreadSanitizer"), std::string::npos) << text;
}

// Idle connections kept open against the peer: each one the peer closes is opened again at once,
// and more are kept than the peer can hold, so it stays at its limit with some waiting to be
// accepted. Connects never block; one the full queue left unanswered for 100 ms is tried afresh
// (rather than after the system's backoff of seconds), so the flood keeps up with any peer.
class IdleFlood {
public:
    IdleFlood(int port, int target) : thread_([this, port, target] { run(port, target); }) {}
    IdleFlood(const IdleFlood &) = delete;
    IdleFlood &operator=(const IdleFlood &) = delete;
    ~IdleFlood()
    {
        stop_ = true;
        thread_.join();
    }
    // Connections the peer closed.
    long long closed() const { return closed_; }

private:
    struct Conn {
        int fd;
        bool connected = false;
        std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
    };
    static int open_to(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 &&
            errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void run(int port, int target)
    {
        std::vector<Conn> conns;
        std::vector<pollfd> polled;
        while (!stop_) {
            while (static_cast<int>(conns.size()) < target) {
                const int fd = open_to(port);
                if (fd < 0) break;
                conns.push_back({fd});
            }
            polled.clear();
            // Connected and idle, a connection reads nothing but the end of its stream.
            for (const Conn &c : conns) polled.push_back({c.fd, static_cast<short>(c.connected ? POLLIN : POLLOUT), 0});
            ::poll(polled.data(), polled.size(), 20);
            const auto now = std::chrono::steady_clock::now();
            for (size_t i = 0; i < conns.size(); ++i) {
                Conn &c = conns[i];
                const short ev = polled[i].revents;
                bool drop = false;
                if (c.connected) {
                    drop = ev != 0;
                    closed_ += drop;
                } else if (ev & (POLLERR | POLLHUP)) {
                    drop = true;
                } else if (ev & POLLOUT) {
                    c.connected = true;
                } else {
                    drop = now - c.opened > 100ms;
                }
                if (drop) {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
            std::erase_if(conns, [](const Conn &c) { return c.fd < 0; });
        }
        for (const Conn &c : conns) ::close(c.fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<long long> closed_{0};
    std::thread thread_; // last: starts once the rest exists
};

// What a block does in brief against a peer doubling every sample: connects, exchanges a few
// samples, disconnects. True when every answer came, right, within 10 s.
bool good_client(int port, int k)
{
    constexpr int n = 16;
    const int fd = connect_to(port);
    if (fd < 0) return false;
    double x[n], y[n];
    for (int i = 0; i < n; ++i) x[i] = k * 100.0 + i;
    bool ok = ::send(fd, x, sizeof x, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof x);
    size_t got = 0;
    while (ok && got < sizeof y) {
        pollfd p{fd, POLLIN, 0};
        const ssize_t r = ::poll(&p, 1, 10000) == 1 ? ::recv(fd, reinterpret_cast<char *>(y) + got, sizeof y - got, 0) : -1;
        ok = r > 0;
        if (ok) got += static_cast<size_t>(r);
    }
    for (int i = 0; ok && i < n; ++i) ok = y[i] == 2 * x[i];
    ::close(fd);
    return ok;
}

// The sanitizer's report in a log, empty when there is none.
std::string race_report(const std::string &log)
{
    const size_t at = log.find("ThreadSanitizer");
    return at == std::string::npos ? "" : log.substr(at, 8000);
}

// Enough of a log to tell what happened, not a flood's worth.
std::string head(const std::string &log) { return log.substr(0, 4000); }

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Lines of the log that tell of refused connections, and the sum of N over those that say
// "refused N connection(s)".
std::pair<int, long long> refusals_in(const std::string &log)
{
    int lines = 0;
    long long sum = 0;
    for (size_t at = 0, end; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        if (const size_t r = line.find("refused"); r != std::string::npos) {
            ++lines;
            sum += std::atoll(line.c_str() + r + 7);
        }
    }
    return {lines, sum};
}

constexpr int kDescriptors = 256; // the peer's limit in the flood

TEST(VexaPeerLoad, ServesGoodClientsWhileIdleConnectionsHoldEveryDescriptor)
{
    const int port = free_port_for_peer();
    PeerProcess peer({"gain", "2", "--quiet", "--port", std::to_string(port), "--timeout", "100"}, kDescriptors);
    ASSERT_GT(peer.pid(), 0);
    const int probe = connect_when_listening(port);
    ASSERT_GE(probe, 0) << "the peer never listened";
    ::close(probe);

    const auto begin = std::chrono::steady_clock::now();
    IdleFlood flood(port, kDescriptors + 30);
    // The peer at its limit: standard streams, listener and spare beside 250 idle connections.
    bool full = false;
    for (int i = 0; i < 200 && !full; ++i) {
        std::this_thread::sleep_for(50ms);
        full = peer.descriptors() >= kDescriptors - 1;
    }
    ASSERT_TRUE(full) << peer.descriptors() << " descriptors open\n" << head(peer.log());

    constexpr int kThreads = 8, kEach = 25;
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k) served += good_client(port, t * kEach + k);
        });
    for (auto &c : clients) c.join();
    const long long evicted = flood.closed();
    // The flood takes back what the last clients were made room with (a slow machine may still
    // be at it).
    int held = peer.descriptors();
    for (int i = 0; i < 100 && held < kDescriptors - 2; ++i) {
        std::this_thread::sleep_for(50ms);
        held = peer.descriptors();
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    const std::string log = peer.log();
    EXPECT_GE(served * 100, 99 * kThreads * kEach) << served << " of " << kThreads * kEach << " served\n" << head(log);
    EXPECT_GT(evicted, 0) << "the flood was never made room for";
    EXPECT_GE(held, kDescriptors - 2) << "the flood no longer filled the peer";
    // Refusal lines come at most once a second, whatever the flood does.
    EXPECT_LE(refusals_in(log).first, static_cast<int>(secs) + 1) << head(log);
    EXPECT_EQ(race_report(log), "");
}

TEST(VexaPeerLoad, RefusesWhatItCannotServeInOneLineASecond)
{
    // A slow paced stream: every connection waits on the peer's own clock, none is idle, so
    // nothing can be closed for the newcomers, which are refused once they have waited.
    constexpr int kLimit = 32, kClients = 60;
    const int port = free_port_for_peer();
    PeerProcess peer({"sine", "--rate", "0.05", "--quiet", "--port", std::to_string(port), "--timeout", "60"}, kLimit);
    ASSERT_GT(peer.pid(), 0);
    std::vector<int> fds = {connect_when_listening(port)};
    ASSERT_GE(fds[0], 0) << "the peer never listened";
    for (int i = 1; i < kClients; ++i) fds.push_back(connect_to(port));

    int streamed = 0, refused = 0;
    for (int fd : fds) {
        ASSERT_GE(fd, 0);
        pollfd p{fd, POLLIN, 0};
        double first;
        const ssize_t r = ::poll(&p, 1, 8000) == 1 ? ::recv(fd, &first, sizeof first, MSG_WAITALL) : -1;
        streamed += r == sizeof first;
        refused += r == 0;
    }
    EXPECT_EQ(streamed + refused, kClients);
    EXPECT_GT(refused, 0);
    EXPECT_GE(streamed, kLimit - 8) << "a stream waiting on its own clock is not idle";
    std::string log;
    for (int i = 0; i < 40 && refusals_in(log).second < refused; ++i) {
        std::this_thread::sleep_for(50ms);
        log = peer.log();
    }
    const auto [lines, sum] = refusals_in(log);
    EXPECT_EQ(sum, refused) << head(log);
    EXPECT_LE(lines, 2) << head(log);
    EXPECT_EQ(count_of(log, "descriptor limit"), 0) << head(log);
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(race_report(log), "");
}

} // namespace
} // namespace vexa::test
