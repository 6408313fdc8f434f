// The socket receive block against real peers on loopback.
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "loopback_peer.h"
#include "socket_test_util.h"
#include "vexa/blocks.h"

namespace vexa::test {
namespace {

using namespace std::chrono_literals;

TEST(SocketReceive, ThreeSamplesSentAtOnceComeOutOnePerUpdateInOrder)
{
    // As doubles these are negative zero, a NaN with payload 0xabc and minus infinity. The checks
    // compare bits because a NaN never equals itself and -0.0 == 0.0, so comparing doubles would
    // fail on the second and miss a lost sign on the first.
    const std::vector<std::uint64_t> sent = {0x8000000000000000u, 0x7ff8000000000abcu, 0xfff0000000000000u};
    bool closed = false;
    // Starts nonzero so that the final check for 0 passes only if closed_within has stored a
    // count.
    size_t bytes_from_block = 1;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        // All 24 bytes go out in one call, so an update may find later samples already waiting and
        // must take just its own 8.
        if (!c.write_all(sent.data(), 8 * sent.size())) return;
        closed = c.closed_within(kPeerWaitMs, &bytes_from_block);
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socketin, {}, {1}, {1});
    const Console at_init = console_of([&] { blk.init(); });
    EXPECT_EQ(at_init.out, "Connected\n");
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        blk.update();
        EXPECT_EQ(to_bits(blk.out(0)[0]), sent[i]);
    }
    blk.end();
    // The handler writes closed and bytes_from_block, so it has to finish before they are read.
    peer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(bytes_from_block, 0u) << "the receive block never sends";
}

struct Pieces {
    const char *name;
    std::vector<size_t> sizes; // sums to 8
};

class SocketReceivePieces : public testing::TestWithParam<Pieces> {};

// Each update needs two samples, 16 bytes. With sizes {5, 3} they arrive as 5, 3, 5, 3, so the
// block has to keep reading across short reads and place each piece after the last. The second
// update shows that no bytes were lost or shifted between calls.
TEST_P(SocketReceivePieces, SampleGatheredFromPieces)
{
    const std::vector<size_t> sizes = GetParam().sizes;
    const std::vector<double> stream = {1.5, -2.25, 1e-310, 42};
    LoopbackPeer peer([&](PeerConnection &c, int) {
        for (double v : stream) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(&v);
            size_t at = 0;
            for (size_t n : sizes) {
                std::this_thread::sleep_for(5ms); // the block sees each piece alone
                if (!c.write_all(bytes + at, n)) return;
                at += n;
            }
        }
        // Keeps the connection open while the block reads, so these updates never meet an end of
        // stream.
        c.closed_within(kPeerWaitMs);
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socketin, {}, {2}, {2});
    blk.init();
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{1.5, -2.25}));
    blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{1e-310, 42}));
    blk.end();
}

INSTANTIATE_TEST_SUITE_P(Splits, SocketReceivePieces,
                         testing::Values(Pieces{"5_3", {5, 3}}, Pieces{"3_5", {3, 5}}, Pieces{"1_7", {1, 7}},
                                         Pieces{"bytewise", {1, 1, 1, 1, 1, 1, 1, 1}}),
                         [](const auto &info) { return info.param.name; });

struct PeerEnding {
    const char *name;
    bool reset;
    const char *message;
};

class SocketReceivePeerQuits : public testing::TestWithParam<PeerEnding> {};

TEST_P(SocketReceivePeerQuits, AfterSendingTwoOfFourSamples)
{
    const bool reset = GetParam().reset;
    LoopbackPeer peer([&](PeerConnection &c, int) {
        const double two[] = {7, 8};
        c.write_all(two, sizeof two);
        // The pause also matters for the reset case, since a reset can discard bytes the receiver
        // has not read yet, and 7 and 8 must arrive.
        std::this_thread::sleep_for(20ms); // the block is waiting for the third when we quit
        if (reset) c.reset();
        else c.close();
    });
    ASSERT_TRUE(peer.listening());
    TestBlock blk(rt_socketin, {}, {4}, {4});
    blk.init();
    // Taken now because the failing update sets the block's socket to kNoSocket.
    const int former = block_socket(blk);
    ASSERT_NE(former, kNoSocket);
    const Console c = console_of([&] { blk.update(); });
    EXPECT_EQ(c.err, GetParam().message);
    // Samples received before the ending are kept, and the two outputs that got none are left as
    // they were.
    EXPECT_EQ(blk.out(0), (std::vector<double>{7, 8, kUntouched, kUntouched}));
    EXPECT_EQ(block_socket(blk), kNoSocket);
    peer.join();

    // The system can hand a closed descriptor's number out again. The decoy occupies that number,
    // so a later read or close through a stale copy would show up on it.
    DescriptorDecoy decoy(former);
    ASSERT_TRUE(decoy.placed());
    // New values make any write by the later update visible, even a repeat of 7 and 8.
    blk.out(0) = {-1, -1, -1, -1};
    const Console later = console_of([&] {
        blk.update();
        blk.end();
    });
    EXPECT_EQ(later.err, "");
    EXPECT_EQ(blk.out(0), (std::vector<double>{-1, -1, -1, -1}));
    EXPECT_TRUE(decoy.untouched());
    EXPECT_EQ(blk.state(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Endings, SocketReceivePeerQuits,
                         testing::Values(PeerEnding{"close", false, ""},
                                         PeerEnding{"reset", true, "recv: Connection reset by peer\n"}),
                         [](const auto &info) { return info.param.name; });

TEST(SocketReceive, ZeroSamplesPerUpdateReadNothing)
{
    // The peer sends nothing: an update that tried to read would wait for ever.
    for (const int ports : {1, 0}) {
        SCOPED_TRACE(ports);
        bool closed = false;
        LoopbackPeer peer([&](PeerConnection &c, int) { closed = c.closed_within(kPeerWaitMs); });
        ASSERT_TRUE(peer.listening());
        // Parentheses matter here: a count of 1 gives {0}, one port of width zero, and a count of
        // 0 gives no ports at all.
        TestBlock blk(rt_socketin, {}, std::vector<int>(static_cast<size_t>(ports), 0), {0});
        const Console c = console_of([&] {
            blk.init();
            for (int i = 0; i < 3; ++i) blk.update();
            blk.end();
        });
        peer.join();
        EXPECT_EQ(c.out, "Connected\n");
        EXPECT_EQ(c.err, "");
        EXPECT_TRUE(closed);
    }
}

TEST(SocketReceive, NoPeerListening)
{
    PortGuard guard;
    ASSERT_TRUE(guard.port_free());
    TestBlock blk(rt_socketin, {}, {2}, {2});
    const Console at_init = console_of([&] { blk.init(); });
    EXPECT_EQ(at_init.out, "");
    // Read before end(), which leaves the block without state to read it from.
    const int kept = block_socket(blk);
    EXPECT_NE(kept, kNoSocket) << "a failed connect keeps its socket";
    for (int i = 0; i < 3; ++i) blk.update();
    EXPECT_EQ(blk.out(0), (std::vector<double>{kUntouched, kUntouched}));
    blk.end();
    EXPECT_EQ(blk.state(), nullptr);
    // Although the connect failed, end() still has to close the descriptor the block kept.
    EXPECT_FALSE(fd_open(kept));
}

} // namespace
} // namespace vexa::test
