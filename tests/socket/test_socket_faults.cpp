// Failure paths of the socket blocks' shared link, reached through interposed system calls.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "failing_new.h"
#include "loopback_peer.h"
#include "socket_shims.h"
#include "socket_test_util.h"
#include "vexa/blocks.h"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

struct Armed {
    explicit Armed(const shim::Plan &plan) { shim::arm(plan); }
    ~Armed() { shim::disarm(); }
};

LoopbackPeer::Script negating()
{
    return [](PeerConnection &c, int) {
        double x;
        while (c.read_sample(x))
            if (!c.write_sample(-x)) return;
    };
}

struct SetupFault {
    const char *name;
    BlockFunction fn;
    bool with_input;
    shim::Plan plan;
    const char *message;
};

class SocketSetupFails : public testing::TestWithParam<SetupFault> {};

// A socket that cannot be created or configured: reported, initialisation holds no socket, the
// process lives on, and later updates and the ending touch no descriptor.
TEST_P(SocketSetupFails, IsReportedAndLeavesTheBlockHoldingNoSocket)
{
    const SetupFault &f = GetParam();
    TestBlock blk(f.fn, f.with_input ? std::vector<int>{2} : std::vector<int>{}, {2}, {2});
    Console c;
    shim::Record at_init, later;
    {
        Armed armed(f.plan);
        c = console_of([&] { blk.init(); });
        at_init = shim::record();
    }
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, f.message);
    EXPECT_EQ(block_socket(blk), kNoSocket);
    // A socket that was created and could not be configured is not left open.
    for (int fd : at_init.sockets)
        EXPECT_NE(std::find(at_init.closed.begin(), at_init.closed.end(), fd), at_init.closed.end());
    {
        Armed armed(shim::Plan{});
        blk.update();
        blk.update();
        blk.end();
        later = shim::record();
    }
    EXPECT_EQ(later.polls, 0);
    EXPECT_TRUE(later.closed.empty());
    EXPECT_EQ(blk.out(0), (std::vector<double>{kUntouched, kUntouched}));
    EXPECT_EQ(blk.state(), nullptr);
}

const std::string kNoDescriptors = std::string("setsockopt: ") + std::strerror(EMFILE) + "\n";
const std::string kNoOption = std::string("setsockopt: ") + std::strerror(ENOPROTOOPT) + "\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, SocketSetupFails,
    testing::Values(SetupFault{"exchange_no_socket", rt_socket, true, {.socket_errno = EMFILE}, kNoDescriptors.c_str()},
                    SetupFault{"exchange_no_reuseaddr", rt_socket, true, {.reuseaddr_errno = ENOPROTOOPT}, kNoOption.c_str()},
                    SetupFault{"receive_no_socket", rt_socketin, false, {.socket_errno = EMFILE}, kNoDescriptors.c_str()},
                    SetupFault{"receive_no_reuseaddr", rt_socketin, false, {.reuseaddr_errno = ENOPROTOOPT}, kNoOption.c_str()}),
    [](const auto &info) { return info.param.name; });

TEST(SocketLink, InterruptedWaitsAreRetriedSilently)
{
    LoopbackPeer peer(negating());
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {3}, {3}, {3});
    blk.init();
    blk.in(0) = {1, 2, 3};
    Console c;
    {
        Armed armed({.poll_eintr = 7});
        c = console_of([&] { blk.update(); });
    }
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(blk.out(0), (std::vector<double>{-1, -2, -3}));
    blk.in(0) = {4, 5, 6};
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{-4, -5, -6})) << "an interruption cost a sample";
    blk.end();
}

TEST(SocketLink, AFailingWaitStopsTheUpdateWithAMessage)
{
    LoopbackPeer peer(negating(), 2);
    ASSERT_TRUE(peer.listening());
    struct Case {
        BlockFunction fn;
        bool with_input;
    };
    for (const Case k : {Case{rt_socket, true}, Case{rt_socketin, false}}) {
        SCOPED_TRACE(k.with_input ? "exchange" : "receive");
        TestBlock blk(k.fn, k.with_input ? std::vector<int>{2} : std::vector<int>{}, {2}, {2});
        blk.init();
        Console c;
        {
            Armed armed({.poll_errno = ENOMEM});
            c = console_of([&] { blk.update(); });
        }
        EXPECT_EQ(c.err, std::string("select: ") + std::strerror(ENOMEM) + "\n");
        EXPECT_EQ(blk.out(0), (std::vector<double>{kUntouched, kUntouched}));
        EXPECT_NE(block_socket(blk), kNoSocket) << "a failed wait keeps the connection";
        blk.end();
    }
}

TEST(SocketLink, ALateAnswerIsWaitedForAsleep)
{
    LoopbackPeer peer([](PeerConnection &c, int) {
        double x;
        if (!c.read_sample(x)) return;
        std::this_thread::sleep_for(1500ms);
        c.write_sample(x + 1);
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socket, {1}, {1}, {1});
    blk.init();
    blk.in(0) = {1};
    shim::Record r;
    {
        Armed armed({});
        blk.update();
        r = shim::record();
    }
    EXPECT_EQ(blk.out(0)[0], 2);
    // One wait to send, then one per second of silence and one for the answer; a wait whose
    // time-out ran down to zero would make this thousands.
    EXPECT_GE(r.polls, 3);
    EXPECT_LE(r.polls, 5);
    for (int t : r.poll_timeouts) EXPECT_EQ(t, 1000);
    blk.end();
}

TEST(SocketLink, AcknowledgesAtOnceOnlyAfterAShortReceive)
{
    struct Case {
        const char *name;
        std::vector<size_t> pieces;
        bool expect_quickack;
    };
    for (const Case &k : {Case{"whole", {8}, false}, Case{"3_5", {3, 5}, true}, Case{"bytewise", {1, 1, 1, 1, 1, 1, 1, 1}, true}}) {
        SCOPED_TRACE(k.name);
        LoopbackPeer peer([&](PeerConnection &c, int) {
            double x;
            while (c.read_sample(x)) {
                const double answer = 2 * x;
                const auto *bytes = reinterpret_cast<const unsigned char *>(&answer);
                size_t at = 0;
                for (size_t n : k.pieces) {
                    if (at > 0) std::this_thread::sleep_for(5ms);
                    if (!c.write_all(bytes + at, n)) return;
                    at += n;
                }
            }
        });
        ASSERT_TRUE(peer.listening());
        TestBlock blk(rt_socket, {4}, {4}, {4});
        blk.init();
        blk.in(0) = {1, 2, 3, 4};
        shim::Record r;
        {
            Armed armed({});
            blk.update();
            r = shim::record();
        }
        EXPECT_EQ(blk.out(0), (std::vector<double>{2, 4, 6, 8}));
        if (k.expect_quickack) EXPECT_GE(r.quickacks, 4) << "one per sample that came in pieces";
        else EXPECT_EQ(r.quickacks, 0);
        blk.end();
    }
}

// Without parameters, or without memory for its state, a block opens nothing and later touches
// nothing.
TEST(SocketLink, ABlockThatCannotBeSetUpHoldsNothing)
{
    for (const bool no_memory : {false, true}) {
        for (BlockFunction fn : {rt_socket, rt_socketin}) {
            SCOPED_TRACE(no_memory ? "no memory" : "no parameters");
            const std::vector<int> ipar = no_memory ? std::vector<int>{1} : std::vector<int>{};
            TestBlock blk(fn, fn == rt_socket ? std::vector<int>{1} : std::vector<int>{}, {1}, ipar);
            shim::Record r;
            {
                Armed armed({});
                if (no_memory) {
                    FailingNothrowNew failing;
                    blk.init();
                } else {
                    blk.init();
                }
                EXPECT_EQ(blk.state(), nullptr);
                blk.update();
                blk.end();
                r = shim::record();
            }
            EXPECT_TRUE(r.sockets.empty());
            EXPECT_EQ(r.polls, 0);
            EXPECT_TRUE(r.closed.empty());
            EXPECT_EQ(blk.out(0)[0], kUntouched);
        }
    }
}

// A block without memory for its state says so, as the other blocks do, and opens nothing.
TEST(SocketLink, ABlockWithoutMemoryForItsStateSaysSo)
{
    for (BlockFunction fn : {rt_socket, rt_socketin}) {
        const std::string name = fn == rt_socket ? "socket" : "socketin";
        SCOPED_TRACE(name);
        TestBlock blk(fn, fn == rt_socket ? std::vector<int>{1} : std::vector<int>{}, {1}, {1});
        const Console c = console_of([&] {
            FailingNothrowNew failing;
            blk.init();
        });
        EXPECT_EQ(c.out, name + ": cannot allocate the block state; output left untouched\n");
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(blk.state(), nullptr);
        blk.end();
    }
}

TEST(SocketLink, PortsSmallerThanTheSampleCountAreNotOverrun)
{
    LoopbackPeer peer(negating(), 2);
    ASSERT_TRUE(peer.listening());
    // nsamp 4 on 2-sample ports, and a negative count that would read as 4 billion samples.
    for (int nsamp : {4, -1}) {
        SCOPED_TRACE(nsamp);
        TestBlock blk(rt_socket, {2}, {2}, {nsamp});
        blk.init();
        shim::Record r;
        {
            Armed armed({});
            blk.update();
            r = shim::record();
        }
        EXPECT_EQ(r.polls, 0);
        EXPECT_EQ(blk.out(0), (std::vector<double>{kUntouched, kUntouched}));
        blk.end();
    }
}

// Where the system grants smaller socket buffers than a window needs, the block narrows its
// window to what the buffers hold, says so, and still exchanges every sample in its place.
TEST(SocketLink, AWindowLargerThanTheGrantedBuffersIsNarrowed)
{
    LoopbackPeer peer(negating(), 1, Endpoint{"127.0.0.1", 0});
    ASSERT_TRUE(peer.listening());
    constexpr int kN = 3000;
    const std::vector<int> ipar = {kN, peer.port(), 2000, kMaxWindow, 0, 0};
    TestBlock blk(rt_socket, {kN}, {kN}, ipar);
    Console c;
    {
        Armed armed({.buffer_cap = 4096});
        c = console_of([&] { blk.init(); });
    }
    EXPECT_EQ(c.out, "socket: window = 16384 narrowed to 512, as far as the socket buffers the system grants reach\n"
                     "Connected\n");
    for (int i = 0; i < kN; ++i) blk.in(0)[static_cast<size_t>(i)] = i + 0.25;
    blk.update();
    size_t wrong = 0;
    for (int i = 0; i < kN; ++i) wrong += blk.out(0)[static_cast<size_t>(i)] != -(i + 0.25);
    EXPECT_EQ(wrong, 0u);
    blk.end();
}

} // namespace
} // namespace vexa::test
