// The socket exchange block against real peers on loopback.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "loopback_peer.h"
#include "socket_test_util.h"
#include "vexa/blocks.h"

extern char **environ;

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

// Answers every sample with f(x) until the block closes.
LoopbackPeer::Script answering(double (*f)(double, int))
{
    return [f](PeerConnection &c, int index) {
        double x;
        while (c.read_sample(x))
            if (!c.write_sample(f(x, index))) return;
    };
}

TEST(SocketExchange, EveryConnectedBlockSaysConnectedOnceAndKeepsItsOwnConnection)
{
    // The second connection answers with a different gain, so crossed connections would show.
    LoopbackPeer peer(answering([](double x, int index) { return x * (index + 2); }), 2);
    ASSERT_TRUE(peer.listening());
    TestBlock a(rt_socket, {3}, {3}, {3});
    TestBlock b(rt_socket, {3}, {3}, {3});

    const Console at_init = console_of([&] {
        a.init();
        b.init();
    });
    EXPECT_EQ(at_init.out, "Connected\nConnected\n");
    EXPECT_EQ(at_init.err, "");

    a.in(0) = {1, 2, 3};
    b.in(0) = {4, 5, 6};
    const Console at_run = console_of([&] {
        a.update();
        b.update();
        a.in(0) = {-1, 0.5, 8};
        a.update();
    });
    EXPECT_EQ(at_run.out, "");
    EXPECT_EQ(at_run.err, "");
    EXPECT_EQ(a.out(0), (std::vector<double>{-2, 1, 16}));
    EXPECT_EQ(b.out(0), (std::vector<double>{12, 15, 18}));
    a.end();
    b.end();
    peer.join();
    EXPECT_EQ(peer.accepted(), 2);
}

TEST(SocketExchange, NoPeerListening)
{
    PortGuard guard;
    ASSERT_TRUE(guard.port_free());
    TestBlock blk(rt_socket, {2}, {2}, {2});
    blk.in(0) = {1, 2};
    const Console at_init = console_of([&] { blk.init(); });
    EXPECT_EQ(at_init.out, "");
    const int kept = block_socket(blk);
    EXPECT_NE(kept, kNoSocket) << "a failed connect keeps its socket";

    // Every update stops at its first send, reported; nothing is written.
    for (int i = 0; i < 3; ++i) {
        const Console c = console_of([&] { blk.update(); });
        EXPECT_NE(c.err.find("send: "), std::string::npos) << c.err;
    }
    EXPECT_EQ(blk.out(0)[0], kUntouched);
    EXPECT_EQ(blk.out(0)[1], kUntouched);
    blk.end();
    EXPECT_EQ(blk.state(), nullptr);
    EXPECT_FALSE(fd_open(kept)) << "ending closes the unconnected socket";
}

TEST(SocketExchange, ValuesPassBitForBitBothWays)
{
    const std::vector<std::uint64_t> sent = {
        0x8000000000000000u, // -0.0
        0x7ff0000000000000u, // +infinity
        0xfff0000000000000u, // -infinity
        0x7ff8000000000123u, // quiet NaN with a payload
        0x7ff0000000000001u, // signalling NaN
        0xfff8dead0000beefu, // negative NaN, payload
        0x0000000000000001u, // smallest subnormal
        0x3ff0000000000000u, // 1.0
    };
    // The peer answers sample i with pattern n-1-i, so an echo of the input would not pass.
    std::vector<std::uint64_t> received;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        std::uint64_t bits;
        while (c.read_exact(&bits, 8)) {
            received.push_back(bits);
            const std::uint64_t answer = sent[sent.size() - received.size()];
            if (!c.write_all(&answer, 8)) return;
        }
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {static_cast<int>(sent.size())}, {static_cast<int>(sent.size())},
                  {static_cast<int>(sent.size())});
    for (size_t i = 0; i < sent.size(); ++i) blk.in(0)[i] = from_bits(sent[i]);
    blk.init();
    blk.update();
    blk.end();
    peer.join();

    EXPECT_EQ(received, sent);
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(to_bits(blk.out(0)[i]), sent[sent.size() - 1 - i]);
    }
}

struct Pieces {
    const char *name;
    std::vector<size_t> sizes; // sums to 8
};

class SocketExchangePieces : public testing::TestWithParam<Pieces> {};

TEST_P(SocketExchangePieces, AnswerGatheredFromPieces)
{
    const std::vector<size_t> sizes = GetParam().sizes;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        double x;
        while (c.read_sample(x)) {
            const double answer = x + 0.25;
            const auto *bytes = reinterpret_cast<const unsigned char *>(&answer);
            size_t at = 0;
            for (size_t n : sizes) {
                if (at > 0) std::this_thread::sleep_for(5ms); // the block sees each piece alone
                if (!c.write_all(bytes + at, n)) return;
                at += n;
            }
        }
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {3}, {3}, {3});
    blk.init();
    blk.in(0) = {1, -2, 3e300};
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{1.25, -1.75, 3e300 + 0.25}));
    blk.in(0) = {0.5, 7, -0.0};
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{0.75, 7.25, 0.25}));
    blk.end();
}

INSTANTIATE_TEST_SUITE_P(Splits, SocketExchangePieces,
                         testing::Values(Pieces{"3_5", {3, 5}}, Pieces{"5_3", {5, 3}}, Pieces{"1_7", {1, 7}},
                                         Pieces{"7_1", {7, 1}}, Pieces{"bytewise", {1, 1, 1, 1, 1, 1, 1, 1}}),
                         [](const auto &info) { return info.param.name; });

TEST(SocketExchange, WaitsForAnAnswerThatComesOnlyAfterOneAndAHalfSeconds)
{
    LoopbackPeer peer([](PeerConnection &c, int) {
        double x;
        if (!c.read_sample(x)) return;
        std::this_thread::sleep_for(1500ms);
        c.write_sample(-x);
        while (c.read_sample(x)) c.write_sample(-x);
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {2}, {2}, {2});
    blk.init();
    blk.in(0) = {3, 4};
    const auto t0 = std::chrono::steady_clock::now();
    const Console c = console_of([&] { blk.update(); });
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1400ms);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(blk.out(0), (std::vector<double>{-3, -4}));
    // The late answer was taken in its own update: the next one is not shifted by a sample.
    blk.in(0) = {5, 6};
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{-5, -6}));
    blk.end();
}

TEST(SocketExchange, NeverSendsTheNextSampleBeforeTheWholeAnswer)
{
    int early = 0, samples = 0;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        double x;
        while (c.read_sample(x)) {
            ++samples;
            if (c.readable_within(30)) ++early; // a byte of sample i + 1 before any answer
            const double answer = 10 * x;
            const auto *bytes = reinterpret_cast<const unsigned char *>(&answer);
            if (!c.write_all(bytes, 3)) return;
            if (c.readable_within(30)) ++early; // ... or before the whole answer
            if (!c.write_all(bytes + 3, 5)) return;
        }
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {4}, {4}, {4});
    blk.init();
    blk.in(0) = {1, 2, 3, 4};
    blk.update();
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{10, 20, 30, 40}));
    blk.end();
    peer.join();
    EXPECT_EQ(samples, 8);
    EXPECT_EQ(early, 0);
}

struct PeerEnding {
    const char *name;
    bool reset;          // a reset (ECONNRESET at the block) rather than an orderly close
    const char *message; // what the block writes on standard error
};

class SocketExchangePeerQuits : public testing::TestWithParam<PeerEnding> {};

TEST_P(SocketExchangePeerQuits, AfterAnsweringTwoOfFourSamples)
{
    const bool reset = GetParam().reset;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        double x;
        for (int i = 0; i < 2; ++i)
            if (!c.read_sample(x) || !c.write_sample(x + 100)) return;
        c.read_sample(x); // sample 2 arrives, is never answered
        if (reset) c.reset();
        else c.close();
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {4}, {4}, {4});
    blk.init();
    const int former = block_socket(blk);
    ASSERT_NE(former, kNoSocket);
    blk.in(0) = {1, 2, 3, 4};
    const Console c = console_of([&] { blk.update(); });
    EXPECT_EQ(c.err, GetParam().message);
    EXPECT_EQ(blk.out(0), (std::vector<double>{101, 102, kUntouched, kUntouched}));
    EXPECT_EQ(block_socket(blk), kNoSocket);
    peer.join();

    // The number the block gave up now belongs to someone else.
    DescriptorDecoy decoy(former);
    ASSERT_TRUE(decoy.placed());
    blk.out(0) = {-1, -1, -1, -1};
    const Console later = console_of([&] {
        blk.update();
        blk.update();
        blk.end();
    });
    EXPECT_EQ(later.err, "");
    EXPECT_EQ(blk.out(0), (std::vector<double>{-1, -1, -1, -1}));
    EXPECT_TRUE(decoy.untouched());
    EXPECT_EQ(blk.state(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Endings, SocketExchangePeerQuits,
                         testing::Values(PeerEnding{"close", false, ""},
                                         PeerEnding{"reset", true, "recv: Connection reset by peer\n"}),
                         [](const auto &info) { return info.param.name; });

// A peer that resets or closes before the block's first send of an update: that send fails,
// and the block gives the connection up for good instead of failing every later send again.
TEST(SocketExchange, ASendThatMeetsAResetOrClosedConnectionEndsIt)
{
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        LoopbackPeer peer([&](PeerConnection &c, int) {
            if (reset) c.reset();
            else c.close();
        });
        ASSERT_TRUE(peer.listening());
        TestBlock blk(rt_socket, {2}, {2}, {2});
        blk.init();
        const int former = block_socket(blk);
        ASSERT_NE(former, kNoSocket);
        peer.join();
        std::this_thread::sleep_for(50ms); // the reset or close has arrived
        blk.in(0) = {1, 2};
        // After an orderly close the first send may still be taken; the reset it draws then
        // fails the next one.
        Console c;
        for (int i = 0; i < 4; ++i) {
            const Console u = console_of([&] { blk.update(); });
            c.err += u.err;
        }
        EXPECT_EQ(block_socket(blk), kNoSocket);
        const size_t lines = static_cast<size_t>(std::count(c.err.begin(), c.err.end(), '\n'));
        EXPECT_LE(lines, 1u) << c.err;
        if (reset) {
            EXPECT_TRUE(c.err == std::string("send: ") + std::strerror(ECONNRESET) + "\n" ||
                        c.err == std::string("send: ") + std::strerror(EPIPE) + "\n")
                << c.err;
        }
        EXPECT_EQ(blk.out(0), (std::vector<double>{kUntouched, kUntouched}));
        DescriptorDecoy decoy(former);
        blk.update();
        blk.end();
        EXPECT_TRUE(decoy.untouched());
    }
}

// The connect at initialisation is bounded: a peer whose accept queue is full (or that is
// stopped) no longer holds the host for minutes.
TEST(SocketExchange, AConnectNeverAcceptedGivesUpAfterTwoSecondsSilently)
{
    int port = 0;
    const int fd = listen_on(Endpoint{}, 0, &port);
    ASSERT_GE(fd, 0) << "cannot listen on 127.0.0.1:2602";
    std::vector<int> clients;
    bool stalled = false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(2602);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 16 && !stalled; ++i) {
        clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(clients.back(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
        pollfd p{clients.back(), POLLOUT, 0};
        stalled = ::poll(&p, 1, 200) == 0;
    }
    ASSERT_TRUE(stalled);
    TestBlock blk(rt_socket, {1}, {1}, {1});
    const auto t0 = std::chrono::steady_clock::now();
    const Console c = console_of([&] { blk.init(); });
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4s);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    EXPECT_NE(block_socket(blk), kNoSocket);
    const Console u = console_of([&] { blk.update(); });
    EXPECT_EQ(u.err.rfind("send: ", 0), 0u) << u.err;
    blk.end();
    for (int cl : clients) ::close(cl);
    ::close(fd);
}

TEST(SocketExchange, ZeroSamplesPerUpdateExchangeNothing)
{
    // With ports of no samples, and with no ports at all (as the interfacing function builds it).
    for (const int ports : {1, 0}) {
        SCOPED_TRACE(ports);
        bool closed = false;
        size_t bytes = 1;
        LoopbackPeer peer([&](PeerConnection &c, int) { closed = c.closed_within(kPeerWaitMs, &bytes); });
        ASSERT_TRUE(peer.listening());
        const std::vector<int> sizes(static_cast<size_t>(ports), 0);
        TestBlock blk(rt_socket, sizes, sizes, {0});
        const Console c = console_of([&] {
            blk.init();
            for (int i = 0; i < 3; ++i) blk.update();
            blk.end();
        });
        peer.join();
        EXPECT_EQ(c.out, "Connected\n");
        EXPECT_EQ(c.err, "");
        EXPECT_TRUE(closed);
        EXPECT_EQ(bytes, 0u);
    }
}

std::atomic<int> g_signals{0};
void count_signal(int) { ++g_signals; }

TEST(SocketExchange, SignalsDuringTheWaitDoNotCostASample)
{
    // A handler without SA_RESTART, as the host installs some: every wait it hits returns EINTR.
    struct sigaction sa{}, old{};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    LoopbackPeer peer([](PeerConnection &c, int) {
        double x;
        while (c.read_sample(x)) {
            std::this_thread::sleep_for(40ms);
            if (!c.write_sample(x * x)) return;
        }
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {3}, {3}, {3});
    blk.init();

    std::atomic<bool> stop{false};
    const pthread_t target = pthread_self();
    std::thread pest([&] {
        while (!stop) {
            pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(3ms);
        }
    });
    blk.in(0) = {2, 3, 4};
    g_signals = 0;
    const Console c = console_of([&] {
        blk.update();
        blk.in(0) = {5, 6, 7};
        blk.update();
    });
    stop = true;
    pest.join();
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_GT(g_signals.load(), 10) << "the waits were interrupted";
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(blk.out(0), (std::vector<double>{25, 36, 49}));
    blk.end();
}

TEST(SocketExchange, AChildProcessDoesNotKeepTheConnectionOpen)
{
    bool closed = false;
    LoopbackPeer peer([&](PeerConnection &c, int) { closed = c.closed_within(2000); });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {1}, {1}, {1});
    blk.init();
    ASSERT_NE(block_socket(blk), kNoSocket);

    // A program the host starts while the block is connected outlives the block's end.
    pid_t child = 0;
    char sleep_path[] = "/bin/sleep", seconds[] = "5";
    char *argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
    blk.end();
    peer.join();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(closed) << "the peer saw no end of the connection while the child ran";
}

TEST(SocketExchange, WorksWithADescriptorBeyondFdSetSize)
{
    LowDescriptorsTaken taken(FD_SETSIZE + 50);
    LoopbackPeer peer(answering([](double x, int) { return x - 1; }));
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {2}, {2}, {2});
    blk.init();
    EXPECT_GE(block_socket(blk), FD_SETSIZE);
    blk.in(0) = {10, 20};
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{9, 19}));
    blk.end();
}

// Bytes that no sample asked for, in the same write as one of the peer's answers: a stray byte,
// or the answer written twice.
struct Surplus {
    const char *name;
    std::vector<int> ipar; // nsamp 16 on 127.0.0.1:2602
    int after;             // the sample of the first update whose answer carries them
    int bytes;
};

class SocketExchangeSurplus : public testing::TestWithParam<Surplus> {};

// One line naming the peer, in the first update that meets them or the next; the connection is
// closed there, and nothing is written after the surplus was seen: the outputs not yet written
// keep their values, now and in every later update. In lock step the answer that came with the
// surplus is not trusted either.
TEST_P(SocketExchangeSurplus, EndTheConnectionWithOneLine)
{
    const Surplus s = GetParam();
    constexpr int kN = 16;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        // Every answer leaves at once, as from vexa-peer: Nagle's algorithm would hold the last
        // one of an update until the block's next segment acknowledges the one before.
        const int one = 1;
        ::setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        double x;
        for (int k = 0; c.read_sample(x); ++k) {
            const double answer = -x;
            unsigned char bytes[16];
            std::memcpy(bytes, &answer, 8);
            std::memcpy(bytes + 8, &answer, 8); // a stray byte is the answer's first
            if (!c.write_all(bytes, k == s.after ? 8 + static_cast<size_t>(s.bytes) : 8)) return;
        }
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {kN}, {kN}, s.ipar);
    blk.init();
    const int former = block_socket(blk);
    ASSERT_NE(former, kNoSocket);
    const bool lock_step = s.ipar.size() < 4 || s.ipar[3] == 1;
    int reported_in = -1;
    for (int u = 0; u < 3; ++u) {
        SCOPED_TRACE(testing::Message() << "update " << u);
        for (int i = 0; i < kN; ++i) blk.in(0)[static_cast<size_t>(i)] = 100 * u + i + 1;
        blk.out(0).assign(kN, kUntouched);
        std::this_thread::sleep_for(20ms); // as between the updates of a paced simulation
        const Console c = console_of([&] { blk.update(); });
        EXPECT_EQ(c.out, "");
        if (reported_in >= 0) {
            EXPECT_EQ(c.err, "");
            EXPECT_EQ(blk.out(0), std::vector<double>(kN, kUntouched)) << "written after the surplus";
            continue;
        }
        const long n = surplus_line_count(c.err, "127.0.0.1", 2602);
        if (n < 0) {
            EXPECT_EQ(c.err, "") << "not the surplus line";
            ASSERT_EQ(u, 0) << "the surplus went unseen past the update after it";
            continue;
        }
        reported_in = u;
        if (lock_step) {
            EXPECT_EQ(n, s.bytes);
        } else {
            EXPECT_TRUE(n >= 1 && n <= s.bytes) << n;
        }
        EXPECT_EQ(block_socket(blk), kNoSocket);
        // Lock step sees them with the answer they came with.
        if (lock_step) {
            EXPECT_EQ(u, 0);
        }
        for (int i = 0; i < kN; ++i) {
            const double got = blk.out(0)[static_cast<size_t>(i)], want = -blk.in(0)[static_cast<size_t>(i)];
            if (lock_step) {
                EXPECT_EQ(got, i < s.after ? want : kUntouched) << i;
            } else if (u == 0 && i < s.after) {
                EXPECT_TRUE(got == want || got == kUntouched) << i << ": " << got;
            }
        }
    }
    EXPECT_NE(reported_in, -1);
    peer.join();
    DescriptorDecoy decoy(former);
    blk.update();
    blk.end();
    EXPECT_TRUE(decoy.untouched());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SocketExchangeSurplus,
    testing::Values(Surplus{"stray_byte_after_3", {16}, 3, 1}, Surplus{"extra_answer_after_3", {16}, 3, 8},
                    Surplus{"extra_answer_after_the_last", {16}, 15, 8},
                    Surplus{"with_time_out_stray_byte_after_3", link_ipar(16, {.answer_ms = 2000}), 3, 1},
                    Surplus{"window_stray_byte_after_3", link_ipar(16, {.window = 4}), 3, 1},
                    Surplus{"window_extra_answer_after_3", link_ipar(16, {.window = 4}), 3, 8},
                    Surplus{"window_extra_answer_after_the_last", link_ipar(16, {.window = 4}), 15, 8}),
    [](const auto &info) { return info.param.name; });

// Runs every disconnect the block can meet, in a process that keeps the default SIGPIPE action.
void disconnect_tour()
{
    std::signal(SIGPIPE, SIG_DFL);
    {   // never connected: sends on the unconnected socket fail
        PortGuard guard;
        TestBlock blk(rt_socket, {1}, {1}, {1});
        blk.init();
        for (int i = 0; i < 3; ++i) blk.update();
        blk.end();
    }
    for (const bool reset : {false, true}) {
        for (const int answered : {0, 1}) {
            LoopbackPeer peer([&](PeerConnection &c, int) {
                double x;
                for (int i = 0; i < answered; ++i)
                    if (!c.read_sample(x) || !c.write_sample(x)) return;
                if (reset) c.reset();
                else c.close();
            });
            if (!peer.listening()) std::exit(2);
            TestBlock blk(rt_socket, {2}, {2}, {2});
            blk.init();
            std::this_thread::sleep_for(20ms); // let the close or reset arrive first
            for (int i = 0; i < 4; ++i) blk.update();
            blk.end();
        }
    }
}

TEST(SocketExchange, SurvivesEveryDisconnectWithTheDefaultSigpipeAction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            disconnect_tour();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vexa::test
