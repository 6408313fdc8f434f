// The socket blocks with their optional parameters: any address and port, a bounded connect,
// the pipelined exchange and the answer time-out. Every peer here listens on a free port of its
// own, so nothing else on the machine can disturb these tests.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loopback_peer.h"
#include "socket_test_util.h"
#include "vexa/blocks.h"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Endpoint kAnyPort{"127.0.0.1", 0};

// The k-th answer on a connection: the sample's bits mixed with its position, so that an answer
// stored one place off, or a lost or doubled sample, shows.
std::uint64_t answer_bits(std::uint64_t bits, std::uint64_t k) { return bits ^ (0x9E3779B97F4A7C15u * (k + 1)); }

// Answers sample by sample, as it reads them.
LoopbackPeer::Script per_sample()
{
    return [](PeerConnection &c, int) {
        std::uint64_t bits, k = 0;
        while (c.read_exact(&bits, 8)) {
            const std::uint64_t a = answer_bits(bits, k++);
            if (!c.write_all(&a, 8)) return;
        }
    };
}

// Reads whatever has arrived and answers all of it in one write.
LoopbackPeer::Script in_bulk()
{
    return [](PeerConnection &c, int) {
        std::vector<unsigned char> in;
        std::uint64_t k = 0;
        for (;;) {
            if (!c.readable_within(kPeerWaitMs)) return;
            unsigned char buf[65536];
            const ssize_t got = ::recv(c.fd(), buf, sizeof buf, 0);
            if (got <= 0) return;
            in.insert(in.end(), buf, buf + got);
            std::vector<std::uint64_t> out;
            size_t at = 0;
            for (; at + 8 <= in.size(); at += 8) {
                std::uint64_t bits;
                std::memcpy(&bits, &in[at], 8);
                out.push_back(answer_bits(bits, k++));
            }
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
            if (!out.empty() && !c.write_all(out.data(), out.size() * 8)) return;
        }
    };
}

struct Address {
    const char *name;    // as the block is given it
    const char *listen;  // where the peer listens
};

class SocketAddresses : public testing::TestWithParam<Address> {};

TEST_P(SocketAddresses, ConnectAndExchangeInLockStepAndPipelined)
{
    for (const int window : {1, 8}) {
        SCOPED_TRACE(window);
        LoopbackPeer peer(per_sample(), 1, Endpoint{GetParam().listen, 0});
        if (!peer.listening()) GTEST_SKIP() << "cannot listen on " << GetParam().listen;
        TestBlock blk(rt_socket, {3}, {3}, link_ipar(3, {.port = peer.port(), .window = window, .host = GetParam().name}));
        const Console c = console_of([&] { blk.init(); });
        EXPECT_EQ(c.out, "Connected\n");
        EXPECT_EQ(c.err, "");
        blk.in(0) = {1, -2, 0.5};
        blk.update();
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(to_bits(blk.out(0)[i]), answer_bits(to_bits(blk.in(0)[i]), i)) << i;
        blk.end();
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, SocketAddresses,
                         testing::Values(Address{"127.0.0.1", "127.0.0.1"}, Address{"127.0.0.2", "127.0.0.2"},
                                         Address{"::1", "::1"}, Address{"localhost", "127.0.0.1"}),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(SocketOptions, TwoBlocksOnTwoPortsReachTheirOwnPeers)
{
    auto scaled = [](double g) {
        return [g](PeerConnection &c, int) {
            double x;
            while (c.read_sample(x))
                if (!c.write_sample(g * x)) return;
        };
    };
    LoopbackPeer p2(scaled(2), 1, kAnyPort), p3(scaled(3), 1, kAnyPort);
    ASSERT_TRUE(p2.listening() && p3.listening());
    TestBlock a(rt_socket, {2}, {2}, link_ipar(2, {.port = p2.port()}));
    TestBlock b(rt_socket, {2}, {2}, link_ipar(2, {.port = p3.port(), .window = 64}));
    a.init();
    b.init();
    a.in(0) = b.in(0) = {1, 5};
    a.update();
    b.update();
    EXPECT_EQ(a.out(0), (std::vector<double>{2, 10}));
    EXPECT_EQ(b.out(0), (std::vector<double>{3, 15}));
    a.end();
    b.end();
}

// A listener whose accept queue is full: the kernel drops further connection requests, so a
// connect waits until its own time-out.
class StalledListener {
public:
    StalledListener()
    {
        fd_ = listen_on(kAnyPort, 0, &port_);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 16 && !stalled_; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            clients_.push_back(c);
            ::connect(c, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
            pollfd p{c, POLLOUT, 0};
            stalled_ = ::poll(&p, 1, 200) == 0;
        }
    }
    ~StalledListener()
    {
        for (int c : clients_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    bool stalled() const { return stalled_; }
    int port() const { return port_; }

private:
    int fd_ = -1, port_ = 0;
    bool stalled_ = false;
    std::vector<int> clients_;
};

TEST(SocketOptions, AConnectThatIsNeverAcceptedGivesUpInTime)
{
    StalledListener stalled;
    ASSERT_TRUE(stalled.stalled());
    for (BlockFunction fn : {rt_socket, rt_socketin}) {
        const bool exchange = fn == rt_socket;
        SCOPED_TRACE(exchange ? "exchange" : "receive");
        TestBlock blk(fn, exchange ? std::vector<int>{2} : std::vector<int>{}, {2},
                      link_ipar(2, {.port = stalled.port(), .connect_ms = 300}));
        const auto t0 = Clock::now();
        const Console c = console_of([&] { blk.init(); });
        const auto took = Clock::now() - t0;
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, 2s);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, std::string(exchange ? "socket" : "socketin") + ": cannot connect to 127.0.0.1 port " +
                             std::to_string(stalled.port()) + ": " + std::strerror(ETIMEDOUT) + "\n");
        ASSERT_NE(block_socket(blk), kNoSocket) << "a failed connect keeps its unconnected socket";
        if (exchange) {
            // Not half-open: the update fails at its first send, at once, and keeps the socket.
            for (int i = 0; i < 2; ++i) {
                const auto t1 = Clock::now();
                const Console u = console_of([&] { blk.update(); });
                EXPECT_LT(Clock::now() - t1, 500ms);
                EXPECT_EQ(u.err.rfind("send: ", 0), 0u) << u.err;
                EXPECT_NE(block_socket(blk), kNoSocket);
            }
        }
        EXPECT_EQ(blk.out(0), (std::vector<double>{kUntouched, kUntouched}));
        blk.end();
    }
}

TEST(SocketOptions, ARefusedConnectNamesHostPortAndReason)
{
    int port = 0;
    const int held = listen_on(kAnyPort, 1, &port);
    ASSERT_GE(held, 0);
    ::close(held); // nobody listens there now
    TestBlock blk(rt_socket, {1}, {1}, link_ipar(1, {.port = port, .window = 4}));
    const Console c = console_of([&] { blk.init(); });
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "socket: cannot connect to 127.0.0.1 port " + std::to_string(port) + ": " +
                         std::strerror(ECONNREFUSED) + "\n");
    const Console u = console_of([&] { blk.update(); });
    EXPECT_EQ(u.err.rfind("send: ", 0), 0u) << u.err;
    EXPECT_EQ(blk.out(0)[0], kUntouched);
    blk.end();
}

struct Refusal {
    const char *name;
    BlockFunction fn;
    std::vector<int> ipar;
    const char *line;
};

class SocketOptionRefused : public testing::TestWithParam<Refusal> {};

TEST_P(SocketOptionRefused, OneLineNoStateNoSocket)
{
    const Refusal &r = GetParam();
    const bool exchange = r.fn == rt_socket;
    TestBlock blk(r.fn, exchange ? std::vector<int>{1} : std::vector<int>{}, {1}, r.ipar);
    const Console c = console_of([&] {
        blk.init();
        blk.update();
        blk.end();
    });
    EXPECT_EQ(c.out, r.line);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(blk.state(), nullptr);
    EXPECT_EQ(blk.out(0)[0], kUntouched);
}

std::vector<int> with_host(std::vector<int> head, const std::string &host)
{
    head.push_back(static_cast<int>(host.size()));
    for (unsigned char ch : host) head.push_back(ch);
    return head;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Values, SocketOptionRefused,
    testing::Values(
        Refusal{"port_0", rt_socket, {1, 0}, "socket: port = 0 is out of range (1 to 65535); output left untouched\n"},
        Refusal{"port_65536", rt_socketin, {1, 65536}, "socketin: port = 65536 is out of range (1 to 65535); output left untouched\n"},
        Refusal{"connect_0", rt_socket, {1, 5000, 0}, "socket: connect time-out (ms) = 0 is out of range (1 to 3600000); output left untouched\n"},
        Refusal{"window_negative", rt_socket, {1, 5000, 100, -1}, "socket: window = -1 is out of range (0 to 16384); output left untouched\n"},
        Refusal{"window_16385", rt_socket, {1, 5000, 100, 16385}, "socket: window = 16385 is out of range (0 to 16384); output left untouched\n"},
        Refusal{"receive_window_2", rt_socketin, {1, 5000, 100, 2}, "socketin: window = 2 is out of range (1 to 1); output left untouched\n"},
        Refusal{"receive_window_0", rt_socketin, {1, 5000, 100, 0}, "socketin: window = 0 is out of range (1 to 1); output left untouched\n"},
        Refusal{"answer_negative", rt_socket, {1, 5000, 100, 1, -1}, "socket: answer time-out (ms) = -1 is out of range (0 to 86400000); output left untouched\n"},
        Refusal{"host_too_long", rt_socket, {1, 5000, 100, 1, 0, 256}, "socket: host length = 256 is out of range (0 to 255); output left untouched\n"},
        Refusal{"host_cut_short", rt_socket, {1, 5000, 100, 1, 0, 9, 'l', 'o'}, "socket: host length = 9 needs 15 integer parameters, the block has 8; output left untouched\n"},
        Refusal{"host_trailing", rt_socket, {1, 5000, 100, 1, 0, 0, 0, 0, 'x'}, "socket: host length = 0 leaves room for at most 8 integer parameters, the block has 9; output left untouched\n"},
        Refusal{"trailing_after_host", rt_socketin, with_host({1, 5000, 100, 1, 0}, "::1") + std::vector<int>{0, 0, 1}, "socketin: host length = 3 leaves room for at most 11 integer parameters, the block has 12; output left untouched\n"},
        Refusal{"reconnect_negative", rt_socket, {1, 5000, 100, 1, 0, 0, -1}, "socket: reconnect every (ms) = -1 is out of range (0 to 3600000); output left untouched\n"},
        Refusal{"reconnect_too_long", rt_socketin, with_host({1, 5000, 100, 1, 0}, "::1") + std::vector<int>{3600001}, "socketin: reconnect every (ms) = 3600001 is out of range (0 to 3600000); output left untouched\n"},
        Refusal{"spin_negative", rt_socket, {1, 5000, 100, 1, 0, 0, 0, -1}, "socket: poll before sleeping (us) = -1 is out of range (0 to 1000000); output left untouched\n"},
        Refusal{"spin_too_long", rt_socketin, {1, 5000, 100, 1, 0, 0, 100, 1000001}, "socketin: poll before sleeping (us) = 1000001 is out of range (0 to 1000000); output left untouched\n"},
        Refusal{"host_nul", rt_socket, with_host({1, 5000, 100, 1, 0}, std::string("a\0b", 3)), "socket: host byte 2 = 0 is out of range (1 to 255); output left untouched\n"},
        Refusal{"host_byte_300", rt_socket, {1, 5000, 100, 1, 0, 1, 300}, "socket: host byte 1 = 300 is out of range (1 to 255); output left untouched\n"}),
    [](const auto &info) { return info.param.name; });

// ---- pipelined exchange

struct PeerKind {
    const char *name;
    LoopbackPeer::Script (*script)();
};

class SocketPipelined : public testing::TestWithParam<PeerKind> {};

TEST_P(SocketPipelined, BitExactAgainstLockStepForRandomWindowsAndSizes)
{
    std::mt19937_64 random(20261224);
    struct Case {
        int window, nsamp;
    };
    std::vector<Case> cases = {{2, 1}, {64, 64}, {64, 1000}, {kMaxWindow, 3000}, {5, 3}};
    for (int i = 0; i < 10; ++i)
        cases.push_back({2 + static_cast<int>(random() % 300), 1 + static_cast<int>(random() % 500)});
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "window " << k.window << ", nsamp " << k.nsamp);
        LoopbackPeer piped(GetParam().script(), 1, kAnyPort), stepped(per_sample(), 1, kAnyPort);
        ASSERT_TRUE(piped.listening() && stepped.listening());
        TestBlock p(rt_socket, {k.nsamp}, {k.nsamp}, link_ipar(k.nsamp, {.port = piped.port(), .window = k.window}));
        TestBlock s(rt_socket, {k.nsamp}, {k.nsamp}, link_ipar(k.nsamp, {.port = stepped.port()}));
        p.init();
        s.init();
        for (int update = 0; update < 3; ++update) {
            for (int i = 0; i < k.nsamp; ++i) p.in(0)[static_cast<size_t>(i)] = s.in(0)[static_cast<size_t>(i)] = from_bits(random());
            const Console c = console_of([&] {
                p.update();
                s.update();
            });
            ASSERT_EQ(c.err, "");
            size_t wrong = 0;
            for (int i = 0; i < k.nsamp; ++i) {
                const auto at = static_cast<size_t>(i);
                const std::uint64_t want = answer_bits(to_bits(p.in(0)[at]), static_cast<std::uint64_t>(update) * static_cast<std::uint64_t>(k.nsamp) + at);
                wrong += to_bits(p.out(0)[at]) != to_bits(s.out(0)[at]) || to_bits(p.out(0)[at]) != want;
            }
            ASSERT_EQ(wrong, 0u) << "update " << update;
        }
        p.end();
        s.end();
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, SocketPipelined,
                         testing::Values(PeerKind{"per_sample", per_sample}, PeerKind{"bulk", in_bulk}),
                         [](const auto &info) { return info.param.name; });

// The most samples a block of `nsamp` with `window` has in flight against a peer that answers
// only when the block has stopped sending.
size_t most_in_flight(int nsamp, int window)
{
    size_t most = 0;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        std::vector<std::uint64_t> held;
        std::uint64_t k = 0;
        for (;;) {
            while (c.readable_within(100)) {
                std::uint64_t bits;
                if (!c.read_exact(&bits, 8)) return;
                held.push_back(bits);
            }
            most = std::max(most, held.size());
            if (held.empty()) {
                if (c.closed_within(kPeerWaitMs)) return;
                continue;
            }
            const std::uint64_t a = answer_bits(held.front(), k++);
            held.erase(held.begin());
            if (!c.write_all(&a, 8)) return;
        }
    }, 1, kAnyPort);
    if (!peer.listening()) return 0;
    TestBlock blk(rt_socket, {nsamp}, {nsamp}, link_ipar(nsamp, {.port = peer.port(), .window = window}));
    blk.init();
    for (int i = 0; i < nsamp; ++i) blk.in(0)[static_cast<size_t>(i)] = i;
    blk.update();
    blk.end();
    peer.join();
    size_t wrong = 0;
    for (size_t i = 0; i < static_cast<size_t>(nsamp); ++i)
        wrong += to_bits(blk.out(0)[i]) != answer_bits(to_bits(static_cast<double>(i)), i);
    return wrong == 0 ? most : 0;
}

TEST(SocketPipelined, NeverMoreThanTheWindowInFlight)
{
    EXPECT_EQ(most_in_flight(12, 5), 5u);
}

// The largest window against a peer that reads until the block stops sending, and only then
// writes all its answers in one blocking write, reading nothing meanwhile: both directions hold
// a whole window at once, and neither side waits for the other.
TEST(SocketPipelined, TheLargestWindowAgainstAPeerThatReadsEverythingFirst)
{
    constexpr int kN = 3 * kMaxWindow + 77;
    LoopbackPeer peer([](PeerConnection &c, int) {
        std::uint64_t k = 0;
        std::vector<std::uint64_t> held;
        for (;;) {
            while (c.readable_within(50)) {
                std::uint64_t bits;
                if (!c.read_exact(&bits, 8)) return;
                held.push_back(bits);
            }
            if (held.empty()) {
                if (c.closed_within(kPeerWaitMs)) return;
                continue;
            }
            for (auto &b : held) b = answer_bits(b, k++);
            if (!c.write_all(held.data(), held.size() * 8)) return;
            held.clear();
        }
    }, 1, kAnyPort);
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {kN}, {kN}, link_ipar(kN, {.port = peer.port(), .window = kMaxWindow}));
    blk.init();
    for (size_t i = 0; i < kN; ++i) blk.in(0)[i] = from_bits(0x4000000000000000u + i);
    const Console c = console_of([&] { blk.update(); });
    EXPECT_EQ(c.err, "");
    size_t wrong = 0;
    for (size_t i = 0; i < kN; ++i) wrong += to_bits(blk.out(0)[i]) != answer_bits(to_bits(blk.in(0)[i]), i);
    EXPECT_EQ(wrong, 0u);
    blk.end();
}

// Every way a connection can fail in the middle of a pipelined update: the answers before the
// fault are written, the rest of the port is untouched, and the block gives the connection up
// without touching the descriptor number again.
struct MidFault {
    const char *name;
    int answered;       // whole answers before the fault
    int half;           // bytes of the next answer sent before the fault
    bool reset;         // reset rather than an orderly close
};

class SocketPipelinedFault : public testing::TestWithParam<MidFault> {};

TEST_P(SocketPipelinedFault, OutputsBeforeTheFaultWrittenTheRestUntouched)
{
    const MidFault f = GetParam();
    constexpr int kN = 20;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        std::uint64_t bits;
        for (int k = 0; k < f.answered; ++k) {
            if (!c.read_exact(&bits, 8)) return;
            const std::uint64_t a = answer_bits(bits, static_cast<std::uint64_t>(k));
            if (!c.write_all(&a, 8)) return;
        }
        if (f.half > 0 && c.read_exact(&bits, 8)) {
            const std::uint64_t a = answer_bits(bits, static_cast<std::uint64_t>(f.answered));
            c.write_all(&a, static_cast<size_t>(f.half));
        }
        std::this_thread::sleep_for(20ms);
        if (f.reset) {
            c.reset();
        } else {
            ::shutdown(c.fd(), SHUT_WR); // the peer's end of the stream; what is unread stays so
            c.closed_within(kPeerWaitMs);
        }
    }, 1, kAnyPort);
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {kN}, {kN}, link_ipar(kN, {.port = peer.port(), .window = 8}));
    blk.init();
    const int former = block_socket(blk);
    ASSERT_NE(former, kNoSocket);
    for (int i = 0; i < kN; ++i) blk.in(0)[static_cast<size_t>(i)] = 1.5 * i;
    const Console c = console_of([&] { blk.update(); });
    if (f.reset) {
        EXPECT_TRUE(c.err == std::string("recv: ") + std::strerror(ECONNRESET) + "\n" ||
                    c.err == std::string("send: ") + std::strerror(ECONNRESET) + "\n" ||
                    c.err == std::string("send: ") + std::strerror(EPIPE) + "\n")
            << c.err;
    } else {
        EXPECT_EQ(c.err, "");
    }
    for (int i = 0; i < kN; ++i) {
        const auto at = static_cast<size_t>(i);
        if (i < f.answered) EXPECT_EQ(to_bits(blk.out(0)[at]), answer_bits(to_bits(blk.in(0)[at]), at)) << i;
        else EXPECT_EQ(blk.out(0)[at], kUntouched) << i;
    }
    EXPECT_EQ(block_socket(blk), kNoSocket);
    peer.join();

    DescriptorDecoy decoy(former);
    ASSERT_TRUE(decoy.placed());
    const Console later = console_of([&] {
        blk.update();
        blk.end();
    });
    EXPECT_EQ(later.err, "");
    EXPECT_TRUE(decoy.untouched());
}

INSTANTIATE_TEST_SUITE_P(Faults, SocketPipelinedFault,
                         testing::Values(MidFault{"close_at_once", 0, 0, false}, MidFault{"close_after_5", 5, 0, false},
                                         MidFault{"half_answer_then_close", 5, 3, false},
                                         MidFault{"reset_at_once", 0, 0, true}, MidFault{"reset_after_11", 11, 0, true},
                                         MidFault{"half_answer_then_reset", 11, 5, true}),
                         [](const auto &info) { return info.param.name; });

TEST(SocketPipelined, WaitsForALateAnswerAndKeepsPositions)
{
    LoopbackPeer peer([](PeerConnection &c, int) {
        std::uint64_t bits, k = 0;
        while (c.read_exact(&bits, 8)) {
            if (k == 3) std::this_thread::sleep_for(1500ms);
            const std::uint64_t a = answer_bits(bits, k++);
            if (!c.write_all(&a, 8)) return;
        }
    }, 1, kAnyPort);
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {6}, {6}, link_ipar(6, {.port = peer.port(), .window = 4}));
    blk.init();
    for (int u = 0; u < 2; ++u) {
        for (size_t i = 0; i < 6; ++i) blk.in(0)[i] = static_cast<double>(10 * u + i);
        const Console c = console_of([&] { blk.update(); });
        EXPECT_EQ(c.err, "");
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(to_bits(blk.out(0)[i]), answer_bits(to_bits(blk.in(0)[i]), 6 * static_cast<size_t>(u) + i));
    }
    blk.end();
}

std::atomic<int> g_signals{0};
void count_signal(int) { ++g_signals; }

TEST(SocketPipelined, SignalStormsCostNoSample)
{
    struct sigaction sa{}, old{};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    LoopbackPeer peer([](PeerConnection &c, int) {
        std::uint64_t bits, k = 0;
        while (c.read_exact(&bits, 8)) {
            std::this_thread::sleep_for(4ms);
            const std::uint64_t a = answer_bits(bits, k++);
            if (!c.write_all(&a, 8)) return;
        }
    }, 1, kAnyPort);
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {40}, {40}, link_ipar(40, {.port = peer.port(), .window = 16}));
    blk.init();
    std::atomic<bool> stop{false};
    const pthread_t target = pthread_self();
    std::thread pest([&] {
        while (!stop) {
            pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
    });
    g_signals = 0;
    for (size_t i = 0; i < 40; ++i) blk.in(0)[i] = static_cast<double>(i) - 7;
    const Console c = console_of([&] {
        blk.update();
        blk.update();
    });
    stop = true;
    pest.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GT(g_signals.load(), 10);
    EXPECT_EQ(c.err, "");
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(to_bits(blk.out(0)[i]), answer_bits(to_bits(blk.in(0)[i]), 40 + i)) << i;
    blk.end();
}

double thread_cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A peer that sends up to 1 MiB ahead of its answers and never reads: the block's socket stays
// readable while it cannot write. The block names the surplus at once, without spinning, and
// gives the connection up; the peer resets after 3 s, to end a block that would not.
struct Flood {
    const char *name;
    int window, answer_ms;
    bool after_first_sample; // else before the update begins
};

class SocketPipelinedFlood : public testing::TestWithParam<Flood> {};

TEST_P(SocketPipelinedFlood, IsReportedAtOnceWithoutSpinning)
{
    const Flood f = GetParam();
    constexpr int kN = 16384;
    std::atomic<bool> closed_by_block{false};
    LoopbackPeer peer([&](PeerConnection &c, int) {
        const auto give_up = Clock::now() + 3s;
        if (f.after_first_sample && !c.readable_within(kPeerWaitMs)) return;
        ::fcntl(c.fd(), F_SETFL, ::fcntl(c.fd(), F_GETFL) | O_NONBLOCK);
        const std::vector<unsigned char> ahead(65536, 0x5a);
        size_t sent = 0;
        bool broken = false;
        while (sent < (1u << 20) && !broken && Clock::now() < give_up) {
            pollfd p{c.fd(), POLLOUT, 0};
            ::poll(&p, 1, 50);
            const ssize_t n = ::send(c.fd(), ahead.data(), std::min(ahead.size(), (1u << 20) - sent), MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) broken = true;
        }
        // Reads nothing: waits for the block's end of the stream, a reset, or the 3 s.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
        pollfd p{c.fd(), POLLRDHUP, 0};
        closed_by_block = broken || (left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0);
        c.reset();
    }, 1, kAnyPort);
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {kN}, {kN}, link_ipar(kN, {.port = peer.port(), .window = f.window, .answer_ms = f.answer_ms}));
    blk.init();
    for (size_t i = 0; i < kN; ++i) blk.in(0)[i] = static_cast<double>(i);
    if (!f.after_first_sample) std::this_thread::sleep_for(100ms); // the flood is in before the update
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = Clock::now();
    const Console c = console_of([&] { blk.update(); });
    const auto took = Clock::now() - t0;
    const double cpu = thread_cpu_seconds() - cpu0;
    EXPECT_LT(cpu, 0.3);
    EXPECT_LT(took, 1s);
    EXPECT_GT(surplus_line_count(c.err, "127.0.0.1", peer.port()), 0) << c.err;
    EXPECT_EQ(block_socket(blk), kNoSocket);
    if (!f.after_first_sample) {
        EXPECT_EQ(blk.out(0), std::vector<double>(kN, kUntouched));
    }
    peer.join();
    EXPECT_TRUE(closed_by_block);
    blk.end();
}

INSTANTIATE_TEST_SUITE_P(Windows, SocketPipelinedFlood,
                         testing::Values(Flood{"window_64_time_out_500ms", 64, 500, true},
                                         Flood{"window_64_no_time_out", 64, 0, true},
                                         Flood{"window_2", 2, 500, true},
                                         Flood{"window_64_before_the_update", 64, 500, false}),
                         [](const auto &info) { return info.param.name; });

TEST(SocketPipelined, WorksWithADescriptorBeyondFdSetSize)
{
    LowDescriptorsTaken taken(FD_SETSIZE + 50);
    LoopbackPeer peer(per_sample(), 1, kAnyPort);
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {30}, {30}, link_ipar(30, {.port = peer.port(), .window = 8}));
    blk.init();
    EXPECT_GE(block_socket(blk), FD_SETSIZE);
    for (size_t i = 0; i < 30; ++i) blk.in(0)[i] = static_cast<double>(i);
    blk.update();
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(to_bits(blk.out(0)[i]), answer_bits(to_bits(blk.in(0)[i]), i)) << i;
    blk.end();
}

// ---- answer time-out

struct Silence {
    const char *name;
    BlockFunction fn;
    int window;
    const char *what;
    int spin_us = 0;
};

class SocketAnswerTimeOut : public testing::TestWithParam<Silence> {};

TEST_P(SocketAnswerTimeOut, EndsTheUpdateNamesThePeerAndClosesTheConnection)
{
    const Silence s = GetParam();
    const bool exchange = s.fn == rt_socket;
    bool closed = false;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        std::uint64_t bits;
        for (std::uint64_t k = 0; k < 2; ++k) {
            if (exchange && !c.read_exact(&bits, 8)) return;
            const std::uint64_t a = exchange ? answer_bits(bits, k) : k + 1;
            if (!c.write_all(&a, 8)) return;
        }
        closed = c.closed_within(kPeerWaitMs); // then silence, until the block gives up
    }, 1, kAnyPort);
    ASSERT_TRUE(peer.listening());
    TestBlock blk(s.fn, exchange ? std::vector<int>{5} : std::vector<int>{}, {5},
                  link_ipar(5, {.port = peer.port(), .window = s.window, .answer_ms = 300}));
    blk.init();
    for (size_t i = 0; exchange && i < 5; ++i) blk.in(0)[i] = static_cast<double>(i);
    const int former = block_socket(blk);
    const auto t0 = Clock::now();
    const Console c = console_of([&] { blk.update(); });
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, 280ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(c.err, std::string(exchange ? "socket" : "socketin") + ": no " + s.what + " from 127.0.0.1 port " +
                         std::to_string(peer.port()) + " within 0.3 s; connection closed\n");
    for (size_t i = 0; i < 5; ++i) {
        if (i < 2) {
            const std::uint64_t want = exchange ? answer_bits(to_bits(blk.in(0)[i]), i) : i + 1;
            EXPECT_EQ(to_bits(blk.out(0)[i]), want) << i;
        } else {
            EXPECT_EQ(blk.out(0)[i], kUntouched) << i;
        }
    }
    EXPECT_EQ(block_socket(blk), kNoSocket);
    peer.join();
    EXPECT_TRUE(closed) << "the peer saw the connection end";
    DescriptorDecoy decoy(former);
    const Console later = console_of([&] {
        blk.update();
        blk.end();
    });
    EXPECT_EQ(later.err, "");
    EXPECT_TRUE(decoy.untouched());
}

INSTANTIATE_TEST_SUITE_P(Blocks, SocketAnswerTimeOut,
                         testing::Values(Silence{"exchange_lock_step", rt_socket, 1, "answer"},
                                         Silence{"exchange_pipelined", rt_socket, 8, "answer"},
                                         Silence{"receive", rt_socketin, 1, "sample"}),
                         [](const auto &info) { return info.param.name; });

// A peer that trickles one byte every 150 ms: each byte comes well within the time-out, but the
// update as a whole may take no longer than it.
class SocketAnswerTimeOutTrickle : public testing::TestWithParam<Silence> {};

TEST_P(SocketAnswerTimeOutTrickle, BoundsTheWholeUpdate)
{
    const Silence s = GetParam();
    const bool exchange = s.fn == rt_socket;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        if (exchange && !c.readable_within(kPeerWaitMs)) return; // the first sample is out
        const unsigned char byte = 0x3f;
        for (int k = 0; k < 64; ++k) {
            if (!c.write_all(&byte, 1)) return; // the block has given up
            std::this_thread::sleep_for(150ms);
        }
    }, 1, kAnyPort);
    ASSERT_TRUE(peer.listening());
    TestBlock blk(s.fn, exchange ? std::vector<int>{4} : std::vector<int>{}, {4},
                  link_ipar(4, {.port = peer.port(), .window = s.window, .answer_ms = 400, .spin_us = s.spin_us}));
    blk.init();
    const auto t0 = Clock::now();
    const Console c = console_of([&] { blk.update(); });
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, 380ms);
    EXPECT_LT(took, 1200ms) << "each wait was bounded, not the update";
    EXPECT_EQ(c.err, std::string(exchange ? "socket" : "socketin") + ": no " + s.what + " from 127.0.0.1 port " +
                         std::to_string(peer.port()) + " within 0.4 s; connection closed\n");
    EXPECT_EQ(blk.out(0), std::vector<double>(4, kUntouched)) << "no sample was whole in time";
    EXPECT_EQ(block_socket(blk), kNoSocket);
    blk.end();
}

INSTANTIATE_TEST_SUITE_P(Blocks, SocketAnswerTimeOutTrickle,
                         testing::Values(Silence{"exchange_lock_step", rt_socket, 1, "answer"},
                                         Silence{"exchange_pipelined", rt_socket, 4, "answer"},
                                         Silence{"receive", rt_socketin, 1, "sample"},
                                         // polling longer than the time-out: it ends with it
                                         Silence{"exchange_lock_step_polling", rt_socket, 1, "answer", 1000000},
                                         Silence{"exchange_pipelined_polling", rt_socket, 4, "answer", 1000000},
                                         Silence{"receive_polling", rt_socketin, 1, "sample", 1000000}),
                         [](const auto &info) { return info.param.name; });

TEST(SocketAnswerTimeOut, AnAnswerInTimeKeepsTheConnection)
{
    LoopbackPeer peer([](PeerConnection &c, int) {
        std::uint64_t bits, k = 0;
        while (c.read_exact(&bits, 8)) {
            std::this_thread::sleep_for(150ms); // 600 ms for the update, within the 1 s it may take
            const std::uint64_t a = answer_bits(bits, k++);
            if (!c.write_all(&a, 8)) return;
        }
    }, 1, kAnyPort);
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {4}, {4}, link_ipar(4, {.port = peer.port(), .answer_ms = 1000}));
    blk.init();
    blk.in(0) = {1, 2, 3, 4};
    const Console c = console_of([&] { blk.update(); });
    EXPECT_EQ(c.err, "");
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(to_bits(blk.out(0)[i]), answer_bits(to_bits(blk.in(0)[i]), i));
    EXPECT_NE(block_socket(blk), kNoSocket);
    blk.end();
}

// ---- reconnecting

// What the peer of a reconnect test does on each connection: the exchange block's answers
// carry their position on the connection (answer_bits), the receive block's samples count from
// 1, so a sample of the lost connection taken for one of the new shows. After `last` samples,
// and time for the block to read them, the peer resets the connection, with the block's next
// samples unanswered.
LoopbackPeer::Script serve_then_reset(bool exchange, std::uint64_t last)
{
    return [exchange, last](PeerConnection &c, int) {
        for (std::uint64_t k = 0; k < last; ++k) {
            std::uint64_t bits = 0;
            if (exchange && !c.read_exact(&bits, 8)) return;
            const std::uint64_t a = exchange ? answer_bits(bits, k) : to_bits(static_cast<double>(k + 1));
            if (!c.write_all(&a, 8)) return;
        }
        if (exchange) c.readable_within(kPeerWaitMs); // samples in flight, never answered
        std::this_thread::sleep_for(150ms);             // a reset discards what the block has not read
        c.reset();
    };
}

struct Rejoin {
    const char *name;
    BlockFunction fn;
    int window;
};

class SocketReconnect : public testing::TestWithParam<Rejoin> {};

// The peer goes away in the middle of an update and comes back on the same port: one line for
// each, silence and untouched outputs in between, and after the reconnect every answer at its
// own position, counted from the new connection's first sample.
TEST_P(SocketReconnect, PeerLostAndBackOneLineEachNoAnswerMisplaced)
{
    const Rejoin r = GetParam();
    const bool exchange = r.fn == rt_socket;
    constexpr int kN = 4;
    LoopbackPeer first(serve_then_reset(exchange, kN + 2), 1, kAnyPort);
    ASSERT_TRUE(first.listening());
    const int port = first.port();
    TestBlock blk(r.fn, exchange ? std::vector<int>{kN} : std::vector<int>{}, {kN},
                  link_ipar(kN, {.port = port, .window = r.window, .reconnect_ms = 100}));
    std::uint64_t next_input = 0x4010000000000000u;
    auto fresh_inputs = [&] {
        for (size_t i = 0; exchange && i < kN; ++i) blk.in(0)[i] = from_bits(next_input++);
    };
    auto want = [&](size_t i, std::uint64_t k) {
        return exchange ? answer_bits(to_bits(blk.in(0)[i]), k) : to_bits(static_cast<double>(k + 1));
    };
    EXPECT_EQ(console_of([&] { blk.init(); }).out, "Connected\n");
    fresh_inputs();
    blk.update();
    for (size_t i = 0; i < kN; ++i) EXPECT_EQ(to_bits(blk.out(0)[i]), want(i, i)) << i;

    // Two answers, then the reset with the rest in flight.
    fresh_inputs();
    std::fill(blk.out(0).begin(), blk.out(0).end(), kUntouched);
    const Console lost = console_of([&] { blk.update(); });
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(lost.err, std::string(exchange ? "socket" : "socketin") + ": connection to 127.0.0.1 port " +
                            std::to_string(port) + " lost; retrying every 100 ms\n");
    for (size_t i = 0; i < kN; ++i) {
        if (i < 2) EXPECT_EQ(to_bits(blk.out(0)[i]), want(i, kN + i)) << i;
        else EXPECT_EQ(blk.out(0)[i], kUntouched) << i;
    }
    first.join();
    std::fill(blk.out(0).begin(), blk.out(0).end(), kUntouched);

    // Nobody listens: updates touch nothing and say nothing, however many attempts they make.
    const auto quiet_until = Clock::now() + 350ms;
    while (Clock::now() < quiet_until) {
        fresh_inputs();
        const Console c = console_of([&] { blk.update(); });
        ASSERT_EQ(c.out + c.err, "");
        ASSERT_EQ(blk.out(0), std::vector<double>(kN, kUntouched));
        std::this_thread::sleep_for(20ms);
    }

    LoopbackPeer second(serve_then_reset(exchange, 1000), 1, Endpoint{"127.0.0.1", port});
    ASSERT_TRUE(second.listening());
    std::string said;
    const auto give_up = Clock::now() + 3s;
    while (blk.out(0)[0] == kUntouched && Clock::now() < give_up) {
        fresh_inputs();
        const Console c = console_of([&] { blk.update(); });
        said += c.out + c.err;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(said, "Connected\n");
    for (std::uint64_t u = 0; u < 2; ++u) {
        for (size_t i = 0; i < kN; ++i) EXPECT_EQ(to_bits(blk.out(0)[i]), want(i, u * kN + i)) << u << " " << i;
        fresh_inputs();
        EXPECT_EQ(console_of([&] { blk.update(); }).err, "");
    }
    blk.end();
}

INSTANTIATE_TEST_SUITE_P(Blocks, SocketReconnect,
                         testing::Values(Rejoin{"exchange_lock_step", rt_socket, 1},
                                         Rejoin{"exchange_window_8", rt_socket, 8},
                                         Rejoin{"exchange_window_frame", rt_socket, 0},
                                         Rejoin{"receive", rt_socketin, 1}),
                         [](const auto &info) { return info.param.name; });

// A peer that is not there at the start: the failed connect is named once, as without
// reconnecting, and the block joins the peer when it comes, with no send failure per update.
TEST(SocketReconnect, APeerThatComesLaterIsJoined)
{
    int port = 0;
    ::close(listen_on(kAnyPort, 1, &port)); // a port nobody listens on
    TestBlock blk(rt_socket, {2}, {2}, link_ipar(2, {.port = port, .reconnect_ms = 50}));
    const Console c = console_of([&] { blk.init(); });
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "socket: cannot connect to 127.0.0.1 port " + std::to_string(port) + ": " +
                         std::strerror(ECONNREFUSED) + "\n");
    blk.in(0) = {3, 4};
    for (int i = 0; i < 5; ++i) {
        const Console u = console_of([&] { blk.update(); });
        ASSERT_EQ(u.out + u.err, "");
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(blk.out(0), (std::vector<double>{kUntouched, kUntouched}));
    LoopbackPeer peer(per_sample(), 1, Endpoint{"127.0.0.1", port});
    ASSERT_TRUE(peer.listening());
    std::string said;
    for (const auto give_up = Clock::now() + 3s; blk.out(0)[0] == kUntouched && Clock::now() < give_up;) {
        const Console u = console_of([&] { blk.update(); });
        said += u.out + u.err;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(said, "Connected\n");
    EXPECT_EQ(to_bits(blk.out(0)[1]), answer_bits(to_bits(4.0), 1));
    blk.end();
}

// A connect that the peer never completes (its accept queue is full) holds no update: each
// attempt is begun and looked at without waiting, and given up after the connect time-out.
TEST(SocketReconnect, AnAttemptThatHangsHoldsNoUpdate)
{
    StalledListener stalled;
    ASSERT_TRUE(stalled.stalled());
    for (BlockFunction fn : {rt_socket, rt_socketin}) {
        const bool exchange = fn == rt_socket;
        SCOPED_TRACE(exchange ? "exchange" : "receive");
        TestBlock blk(fn, exchange ? std::vector<int>{1} : std::vector<int>{}, {1},
                      link_ipar(1, {.port = stalled.port(), .connect_ms = 100, .reconnect_ms = 30}));
        console_of([&] { blk.init(); });
        auto longest = Clock::duration::zero();
        std::string said;
        for (const auto until = Clock::now() + 500ms; Clock::now() < until;) {
            const auto t0 = Clock::now();
            const Console u = console_of([&] { blk.update(); });
            longest = std::max(longest, Clock::now() - t0);
            said += u.out + u.err;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_LT(longest, 50ms);
        EXPECT_EQ(said, "");
        EXPECT_EQ(blk.out(0)[0], kUntouched);
        blk.end();
    }
}

// ---- polling before sleeping, and the window of a frame

TEST(SocketSpin, AnswersAsWithoutIt)
{
    for (const int window : {1, 8}) {
        SCOPED_TRACE(window);
        LoopbackPeer peer(per_sample(), 1, kAnyPort);
        ASSERT_TRUE(peer.listening());
        TestBlock blk(rt_socket, {40}, {40}, link_ipar(40, {.port = peer.port(), .window = window, .spin_us = 300}));
        blk.init();
        for (size_t i = 0; i < 40; ++i) blk.in(0)[i] = from_bits(0x3ff0000000000000u + 977 * i);
        for (std::uint64_t u = 0; u < 2; ++u) {
            EXPECT_EQ(console_of([&] { blk.update(); }).err, "");
            for (size_t i = 0; i < 40; ++i) EXPECT_EQ(to_bits(blk.out(0)[i]), answer_bits(to_bits(blk.in(0)[i]), 40 * u + i));
        }
        blk.end();
    }
}

TEST(SocketPipelined, AWindowOfZeroIsTheFrame)
{
    EXPECT_EQ(most_in_flight(12, 0), 12u);
    EXPECT_EQ(most_in_flight(3, 0), 3u);
    EXPECT_EQ(most_in_flight(1, 0), 1u);
}

} // namespace
} // namespace vexa::test
