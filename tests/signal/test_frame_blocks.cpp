// Parallel-to-serial and serial-to-parallel blocks driven through the test host.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "capture.h"
#include "failing_new.h"
#include "test_host.h"
#include "vexa/blocks.h"

namespace {

using vexa::test::Capture;
using vexa::test::count_lines;
using vexa::test::kUntouched;
using vexa::test::same_bits;
using vexa::test::TestBlock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copying the bytes with memcpy turns the integer into a double without numeric conversion, so the
// exact bit pattern reaches the test's input.
double with_payload(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// ---------------------------------------------------------------------------------------------
// Parallel-to-serial

struct Par2serStep {
    std::vector<double> frame; // input port 1 from this update on; empty: unchanged
    int nevprt;
    double expected;           // output port 1 after the update
};

struct Par2serCase {
    const char *name;
    std::vector<Par2serStep> steps;
};

void PrintTo(const Par2serCase &c, std::ostream *os) { *os << c.name; }

class Par2serSequence : public testing::TestWithParam<Par2serCase> {};

// Replays one case on a single block, so the position and the stored frame carry over from step to
// step. The input is set before each update and the output is read right after it.
TEST_P(Par2serSequence, PlaysFramesOneSamplePerEvent)
{
    // The arguments are the block function, the input port sizes, the output port sizes and the
    // integer parameters, here one channel and three samples per frame.
    TestBlock block(rt_par2ser, {3}, {1}, {1, 3});
    block.init();
    EXPECT_TRUE(same_bits(block.out(0)[0], kUntouched)) << "flags 4 and 6 must not write";
    int update = 0;
    for (const Par2serStep &step : GetParam().steps) {
        SCOPED_TRACE("update " + std::to_string(++update));
        // An empty frame leaves the port as it is, so the last frame given stays on the input and
        // can be taken again: in the events case update 7 yields 4 once more.
        if (!step.frame.empty())
            block.in(0) = step.frame;
        block.update(step.nevprt);
        EXPECT_EQ(block.out(0)[0], step.expected);
    }
    block.end();
    EXPECT_EQ(block.state(), nullptr);
}

// In the mixed case, update 1 outputs 1 and advances; update 2 has no event, so it outputs 2 and
// stays, and update 3 outputs 2 again before its event advances. Update 4 outputs 3 and finishes
// the frame, so update 5 takes {4, 5, 6} and outputs 4 even without an event, and update 6 repeats
// that 4.
INSTANTIATE_TEST_SUITE_P(
    FrameOfThree, Par2serSequence,
    testing::Values(
        // The second frame is on the input from update 2 on but is taken only at update 4.
        Par2serCase{"events",
                    {{{1, 2, 3}, 1, 1}, {{4, 5, 6}, 1, 2}, {{}, 1, 3}, {{}, 1, 4}, {{}, 1, 5}, {{}, 1, 6},
                     {{}, 1, 4}}},
        // Without events the block replays sample 0 and never uses the frame up.
        Par2serCase{"no_events", {{{1, 2, 3}, 0, 1}, {{4, 5, 6}, 0, 1}, {{}, 0, 1}, {{}, 0, 1}, {{}, 0, 1}}},
        // Any event bit advances; a non-event update still takes a frame once the last is used up.
        Par2serCase{"mixed",
                    {{{1, 2, 3}, 1, 1}, {{4, 5, 6}, 0, 2}, {{}, 2, 2}, {{}, 3, 3}, {{}, 0, 4}, {{}, 1, 4},
                     {{}, 1, 5}}}),
    [](const testing::TestParamInfo<Par2serCase> &info) { return std::string(info.param.name); });

// The channels must move in step, so an update without an event holds both: updates 2 and 3 each
// give the pair 2 and 20.
TEST(Par2ser, TwoChannelsAdvanceTogether)
{
    TestBlock block(rt_par2ser, {3, 3}, {1, 1}, {2, 3});
    block.in(0) = {1, 2, 3};
    block.in(1) = {10, 20, 30};
    block.init();
    const double expected[][2] = {{1, 10}, {2, 20}, {2, 20}, {3, 30}, {7, 70}};
    const int events[] = {1, 0, 1, 1, 1};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("update " + std::to_string(k + 1));
        // The new frames reach the inputs while the first ones are still playing. The outputs must
        // go on to 3 and 30 and show 7 and 70 only at update 5, after three events have used the
        // first frames up.
        if (k == 1) {
            block.in(0) = {7, 8, 9};
            block.in(1) = {70, 80, 90};
        }
        block.update(events[k]);
        EXPECT_EQ(block.out(0)[0], expected[k][0]);
        EXPECT_EQ(block.out(1)[0], expected[k][1]);
    }
    block.end();
}

// Compares bit patterns because EXPECT_EQ would accept 0.0 for -0.0 and would reject a NaN even
// when it was copied correctly.
TEST(Par2ser, CopiesSamplesBitForBit)
{
    const std::vector<double> frame = {-0.0, with_payload(0x7ff4000000000123ULL),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::denorm_min()};
    TestBlock block(rt_par2ser, {4}, {1}, {1, 4});
    block.in(0) = frame;
    block.init();
    for (size_t k = 0; k < frame.size(); ++k) {
        block.update(1);
        EXPECT_TRUE(same_bits(block.out(0)[0], frame[k])) << "sample " << k;
    }
    block.end();
}

// ---------------------------------------------------------------------------------------------
// Serial-to-parallel

struct Ser2parStep {
    double input;
    int nevprt;
    std::vector<double> expected; // output port 1 after the update; empty: still untouched
};

struct Ser2parCase {
    const char *name;
    int framelen;
    std::vector<Ser2parStep> steps;
};

void PrintTo(const Ser2parCase &c, std::ostream *os) { *os << c.name; }

class Ser2parSequence : public testing::TestWithParam<Ser2parCase> {};

TEST_P(Ser2parSequence, WritesFramesWhenFull)
{
    const Ser2parCase &c = GetParam();
    TestBlock block(rt_ser2par, {1}, {c.framelen}, {1, c.framelen});
    block.init();
    int update = 0;
    for (const Ser2parStep &step : c.steps) {
        SCOPED_TRACE("update " + std::to_string(++update));
        block.in(0)[0] = step.input;
        block.update(step.nevprt);
        if (step.expected.empty()) {
            // Looks at the whole port rather than its first element, so samples written one by one
            // before the frame is full would be caught.
            for (double v : block.out(0))
                EXPECT_TRUE(same_bits(v, kUntouched));
        } else {
            EXPECT_EQ(block.out(0), step.expected);
        }
    }
    block.end();
    EXPECT_EQ(block.state(), nullptr);
}

// With frames of one sample, an update with an event publishes its own input at once. The 6 and 7
// arrive without events and never reach the output, which stays at 5 until the 8 comes with an
// event.
INSTANTIATE_TEST_SUITE_P(
    Frames, Ser2parSequence,
    testing::Values(
        Ser2parCase{"events", 3, {{1, 1, {}}, {2, 1, {}}, {3, 1, {1, 2, 3}}, {4, 1, {1, 2, 3}},
                                  {5, 1, {1, 2, 3}}, {6, 1, {4, 5, 6}}}},
        // The 9 arrives without an event and is overwritten by the 2 at the same position.
        Ser2parCase{"overwrite_without_event", 3, {{1, 1, {}}, {9, 0, {}}, {2, 1, {}}, {3, 1, {1, 2, 3}}}},
        // Event bits other than bit 0 advance as well.
        Ser2parCase{"any_event_bit", 2, {{1, 2, {}}, {2, 3, {1, 2}}}},
        Ser2parCase{"frame_of_one", 1, {{5, 1, {5}}, {6, 0, {5}}, {7, 0, {5}}, {8, 1, {8}}, {9, 1, {9}}}}),
    [](const testing::TestParamInfo<Ser2parCase> &info) { return std::string(info.param.name); });

TEST(Ser2par, TwoChannelsGatherTogether)
{
    TestBlock block(rt_ser2par, {1, 1}, {2, 2}, {2, 2});
    block.init();
    const double inputs[][2] = {{1, -1}, {2, -2}, {3, -3}, {4, -4}};
    for (const auto &in : inputs) {
        block.in(0)[0] = in[0];
        block.in(1)[0] = in[1];
        block.update(1);
        // An input of 2 marks the second update, where the first frames are complete. Later
        // updates replace them, so they have to be checked inside the loop; the checks after it
        // see the second frames.
        if (in[0] == 2) {
            EXPECT_EQ(block.out(0), (std::vector<double>{1, 2}));
            EXPECT_EQ(block.out(1), (std::vector<double>{-1, -2}));
        }
    }
    EXPECT_EQ(block.out(0), (std::vector<double>{3, 4}));
    EXPECT_EQ(block.out(1), (std::vector<double>{-3, -4}));
    block.end();
}

TEST(Ser2par, CopiesSamplesBitForBit)
{
    const std::vector<double> samples = {-0.0, with_payload(0xfff0000000000001ULL),
                                         std::numeric_limits<double>::infinity(), kNaN};
    TestBlock block(rt_ser2par, {1}, {4}, {1, 4});
    block.init();
    for (double s : samples) {
        block.in(0)[0] = s;
        block.update(1);
    }
    for (size_t k = 0; k < samples.size(); ++k)
        EXPECT_TRUE(same_bits(block.out(0)[k], samples[k])) << "sample " << k;
    block.end();
}

// Serial-to-parallel followed by parallel-to-serial on the same events delays every channel by
// one frame, bit for bit.
TEST(FrameBlocks, RoundTripDelaysByOneFrame)
{
    constexpr int kLen = 5;
    TestBlock gather(rt_ser2par, {1, 1}, {kLen, kLen}, {2, kLen});
    TestBlock play(rt_par2ser, {kLen, kLen}, {1, 1}, {2, kLen});
    gather.init();
    play.init();
    std::vector<double> sent[2], received[2];
    for (int k = 0; k < 6 * kLen; ++k) {
        const double s0 = std::sin(0.3 * k), s1 = -std::exp(0.01 * k);
        gather.in(0)[0] = s0;
        gather.in(1)[0] = s1;
        gather.update(1);
        // The gathered output is handed over before the play update of the same step, so a frame
        // completed at k = 4 is already on the input when the player needs a new one at k = 5.
        play.in(0) = gather.out(0);
        play.in(1) = gather.out(1);
        play.update(1);
        sent[0].push_back(s0);
        sent[1].push_back(s1);
        received[0].push_back(play.out(0)[0]);
        received[1].push_back(play.out(1)[0]);
    }
    for (int ch = 0; ch < 2; ++ch) {
        // The first five received samples come from the untouched output that play took before any
        // frame was complete, so the comparison starts at kLen. From there received[5] must match
        // sent[0], received[6] must match sent[1], and so on.
        for (int k = kLen; k < 6 * kLen; ++k)
            ASSERT_TRUE(same_bits(received[ch][k], sent[ch][k - kLen])) << "channel " << ch << " sample " << k;
    }
    gather.end();
    play.end();
}

// ---------------------------------------------------------------------------------------------
// Both blocks: parameters

struct FrameBlock {
    const char *name;
    vexa::test::BlockFunction fn;
    // Port sizes for nchan channels of framelen samples.
    std::vector<int> inputs(int nchan, int framelen) const
    {
        return std::vector<int>(nchan, fn == rt_par2ser ? framelen : 1);
    }
    std::vector<int> outputs(int nchan, int framelen) const
    {
        // The reverse of the inputs: for 2 channels of 8 samples, par2ser has outputs {1, 1} and
        // ser2par has {8, 8}.
        return std::vector<int>(nchan, fn == rt_par2ser ? 1 : framelen);
    }
};

void PrintTo(const FrameBlock &b, std::ostream *os) { *os << b.name; }

const FrameBlock kPar2ser{"par2ser", rt_par2ser};
const FrameBlock kSer2par{"ser2par", rt_ser2par};

class FrameBlockDefaults : public testing::TestWithParam<std::tuple<FrameBlock, std::vector<int>>> {};

// Any count of integer parameters other than two gives 1 channel of 50 samples and the message,
// whatever the parameters say.
TEST_P(FrameBlockDefaults, FallBackToOneChannelOfFifty)
{
    const auto &[kind, ipar] = GetParam();
    TestBlock block(kind.fn, kind.inputs(1, 50), kind.outputs(1, 50), ipar);
    if (kind.fn == rt_par2ser) {
        for (int k = 0; k < 50; ++k)
            block.in(0)[k] = k;
    }
    Capture console;
    block.init();
    EXPECT_EQ(console.out(), std::string(kind.name) + ": ipar error\n");

    for (int k = 0; k < 50; ++k) {
        if (kind.fn == rt_ser2par) {
            block.in(0)[0] = 100 + k;
            block.update(1);
            // The 50th event, at k = 49, completes the frame and writes it, so only the first 49
            // updates must leave the output untouched.
            if (k < 49) {
                ASSERT_TRUE(same_bits(block.out(0)[0], kUntouched)) << "frame written early at " << k;
            }
        } else {
            block.update(1);
            ASSERT_EQ(block.out(0)[0], k);
        }
    }
    if (kind.fn == rt_ser2par) {
        for (int k = 0; k < 50; ++k)
            EXPECT_EQ(block.out(0)[k], 100 + k);
    } else {
        // The input changes after all 50 samples have been played, so -1 can only come out if the
        // block reads its input port again for this update.
        block.in(0)[0] = -1;
        block.update(1);
        EXPECT_EQ(block.out(0)[0], -1) << "the 51st update takes the next frame";
    }
    block.end();
}

INSTANTIATE_TEST_SUITE_P(NiparNotTwo, FrameBlockDefaults,
                         testing::Combine(testing::Values(kPar2ser, kSer2par),
                                          testing::Values(std::vector<int>{}, std::vector<int>{2},
                                                          std::vector<int>{3, 4, 5})));

struct BadSetup {
    const char *name;
    std::vector<int> ipar;
    int in_ports;
    int out_ports;
    const char *parameter; // the word the message must name
};

void PrintTo(const BadSetup &b, std::ostream *os) { *os << b.name; }

class FrameBlockBadSetup : public testing::TestWithParam<std::tuple<FrameBlock, BadSetup>> {};

// Parameters that do not fit the ports give one line at initialisation; the updates then leave
// every output as it was, and ending is clean (the sanitizer build checks the buffers).
TEST_P(FrameBlockBadSetup, ReportsOnceAndLeavesOutputsAlone)
{
    const auto &[kind, bad] = GetParam();
    // Zero or negative lengths cannot size a port vector, so those cases get ports of one sample.
    // INT_MIN, for example, gives 1, while {2, 3} gives 3.
    const int framelen = bad.ipar.size() == 2 && bad.ipar[1] > 0 ? bad.ipar[1] : 1;
    TestBlock block(kind.fn, kind.inputs(bad.in_ports, framelen), kind.outputs(bad.out_ports, framelen),
                    bad.ipar);
    Capture console;
    block.init();
    // Four events are enough to fill the longest frame used in these cases, 4 samples, so a
    // serial-to-parallel block that kept running would have written its output by the end.
    for (int k = 0; k < 4; ++k) {
        for (int port = 0; port < bad.in_ports; ++port)
            block.in(port).assign(block.in(port).size(), k);
        block.update(1);
    }
    block.end();
    const std::string text = console.out();
    EXPECT_EQ(count_lines(text), 1) << text;
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // line begins with the block's name.
    EXPECT_EQ(text.rfind(std::string(kind.name) + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(bad.parameter), std::string::npos) << text;
    for (int port = 0; port < bad.out_ports; ++port)
        for (double v : block.out(port))
            EXPECT_TRUE(same_bits(v, kUntouched)) << "port " << port;
    EXPECT_EQ(block.state(), nullptr);
}

// The few_inputs and few_outputs cases ask for two channels but give one port on one side, and the
// message must still name nchan. The no_ports case has no outputs to compare, so there only the
// message and the state count.
INSTANTIATE_TEST_SUITE_P(
    Parameters, FrameBlockBadSetup,
    testing::Combine(testing::Values(kPar2ser, kSer2par),
                     testing::Values(BadSetup{"no_channels", {0, 4}, 1, 1, "nchan = 0"},
                                     BadSetup{"negative_channels", {-2, 4}, 1, 1, "nchan = -2"},
                                     BadSetup{"empty_frames", {1, 0}, 1, 1, "framelen = 0"},
                                     BadSetup{"negative_frames", {1, INT_MIN}, 1, 1, "framelen = -2147483648"},
                                     BadSetup{"few_inputs", {2, 3}, 1, 2, "nchan = 2"},
                                     BadSetup{"few_outputs", {2, 3}, 2, 1, "nchan = 2"},
                                     BadSetup{"no_ports", {1, 3}, 0, 0, "nchan = 1"})),
    [](const testing::TestParamInfo<std::tuple<FrameBlock, BadSetup>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST(FrameBlocks, AllocationFailureLeavesOutputsAlone)
{
    for (const FrameBlock &kind : {kPar2ser, kSer2par}) {
        SCOPED_TRACE(kind.name);
        TestBlock block(kind.fn, kind.inputs(2, 8), kind.outputs(2, 8), {2, 8});
        Capture console;
        {
            // The inner scope destroys this object as soon as init returns, so the forced failure
            // is tied to that call and not to the update, end and string handling that follow.
            vexa::test::FailingNothrowNew failing;
            block.init();
        }
        block.update(1);
        block.end();
        const std::string text = console.out();
        EXPECT_EQ(count_lines(text), 1) << text;
        EXPECT_NE(text.find("allocate"), std::string::npos) << text;
        for (int port = 0; port < 2; ++port)
            for (double v : block.out(port))
                EXPECT_TRUE(same_bits(v, kUntouched));
    }
}

// Neither end nor update may count on init having run. The update after end must find nothing to
// work on and leave the sentinel in the output.
TEST(FrameBlocks, EndWithoutInitialisationIsHarmless)
{
    for (const FrameBlock &kind : {kPar2ser, kSer2par}) {
        TestBlock block(kind.fn, kind.inputs(1, 3), kind.outputs(1, 3), {1, 3});
        block.end();
        block.update(1);
        EXPECT_TRUE(same_bits(block.out(0)[0], kUntouched)) << kind.name;
    }
}

} // namespace
