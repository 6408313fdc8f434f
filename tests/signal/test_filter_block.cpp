// IIR filter block driven through the test host, checked against the filter library itself and
// against hand-computed responses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "failing_new.h"
#include "filter_file_kinds.h"
#include "test_host.h"
#include "vexa/blocks.h"
#include "vexa/iir_filter.h"

namespace {

using vexa::test::Capture;
using vexa::test::count_lines;
using vexa::test::FilterFileKind;
using vexa::test::kUntouched;
using vexa::test::same_bits;
using vexa::test::TestBlock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Coefficients in ascending powers of z, as the block's real parameters hold them.
struct Polynomials {
    std::vector<double> num;
    std::vector<double> den;
    int order() const { return static_cast<int>(num.size()) - 1; }
    std::vector<double> rpar() const
    {
        std::vector<double> r = num;
        r.insert(r.end(), den.begin(), den.end());
        return r;
    }
};

// Asymmetric on both sides, so a coefficient order mistake changes the response.
const Polynomials kOrder3{{0.3, -0.2, 0.05, 0.7}, {0.12, 0.01, -1.0, 1.0}}; // poles 0.5, -0.3, 0.8

std::vector<double> noise(size_t n, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (double &x : v)
        x = dist(gen);
    return v;
}

TestBlock make_block(const Polynomials &p, int nsamp, int zerophase, int nchan = 1)
{
    return TestBlock(rt_filtfilt, std::vector<int>(nchan, nsamp), std::vector<int>(nchan, nsamp),
                     {nchan, nsamp, p.order(), zerophase}, p.rpar());
}

// The library record for H(z) = N(z)/D(z): coefficients of z^0, z^-1, ... after dividing by z^order.
IIRfilt library_record(const Polynomials &p)
{
    IIRfilt f{};
    const int m = p.order();
    f.ntaps = m + 1;
    for (int j = 0; j <= m; ++j) {
        f.b[j] = p.num[m - j];
        f.a[j] = p.den[m - j];
    }
    f.gain = 1.0;
    return f;
}

// Feeds `signal` through the block in updates of nsamp samples and returns the concatenated outputs.
std::vector<double> run_block(TestBlock &block, const std::vector<double> &signal, int nsamp)
{
    std::vector<double> all;
    for (size_t start = 0; start + nsamp <= signal.size(); start += nsamp) {
        std::copy(signal.begin() + start, signal.begin() + start + nsamp, block.in(0).begin());
        block.update(1);
        all.insert(all.end(), block.out(0).begin(), block.out(0).end());
    }
    return all;
}

void expect_same_bits(const std::vector<double> &got, const std::vector<double> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(same_bits(got[i], want[i])) << "sample " << i << ": " << got[i] << " vs " << want[i];
}

// N(z) = z^2 + 0.25 z + 0.125 over D(z) = z^2 - 0.5 z + 0.25: every value of the impulse response
// is a short binary fraction, so the expectation is exact. Read the other way round, the same
// parameters would give a response starting with 0.125.
TEST(FilterBlock, ParametersAreAscendingPowersOfZ)
{
    TestBlock block = make_block({{0.125, 0.25, 1.0}, {0.25, -0.5, 1.0}}, 5, 0);
    block.init();
    block.in(0) = {1, 0, 0, 0, 0};
    block.update();
    EXPECT_EQ(block.out(0), (std::vector<double>{1.0, 0.75, 0.25, -0.0625, -0.09375}));
    block.end();
}

// D(z) y = N(z) x written out directly, as an independent reading of the parameters.
TEST(FilterBlock, FollowsTheDifferenceEquationOfItsPolynomials)
{
    const int m = kOrder3.order();
    const std::vector<double> x = noise(240, 1);
    std::vector<double> want(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        double acc = 0.0;
        for (int k = 0; k <= m; ++k) {
            const long idx = static_cast<long>(n) - (m - k);
            if (idx < 0)
                continue;
            acc += kOrder3.num[k] * x[idx];
            if (k < m)
                acc -= kOrder3.den[k] * want[idx];
        }
        want[n] = acc;
    }
    TestBlock block = make_block(kOrder3, 24, 0);
    block.init();
    const std::vector<double> got = run_block(block, x, 24);
    block.end();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-12) << "sample " << i;
}

struct ModeCase {
    int zerophase;
    bool both_ways;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << "zerophase " << c.zerophase; }

class FilterBlockMode : public testing::TestWithParam<ModeCase> {};

// Only 1 selects zero phase; every update matches the library call on a record built from the
// same coefficients, bit for bit, with the history carried from update to update.
TEST_P(FilterBlockMode, MatchesTheLibraryBitForBit)
{
    const ModeCase c = GetParam();
    constexpr int kN = 32;
    const std::vector<double> x = noise(5 * kN, 2);
    TestBlock block = make_block(kOrder3, kN, c.zerophase);
    block.init();
    const std::vector<double> got = run_block(block, x, kN);
    block.end();

    IIRfilt ref = library_record(kOrder3);
    std::vector<double> want(x.size());
    for (size_t start = 0; start < x.size(); start += kN) {
        if (c.both_ways)
            ASSERT_EQ(mIIRfiltfilt(&ref, x.data() + start, want.data() + start, kN), 0);
        else
            ASSERT_EQ(mIIRfilter(&ref, x.data() + start, want.data() + start, kN), 0);
    }
    expect_same_bits(got, want);
}

INSTANTIATE_TEST_SUITE_P(Zerophase, FilterBlockMode,
                         testing::Values(ModeCase{1, true}, ModeCase{0, false}, ModeCase{2, false},
                                         ModeCase{-1, false}),
                         [](const testing::TestParamInfo<ModeCase> &info) {
                             return "zerophase_" + std::string(info.param.zerophase < 0 ? "minus" : "") +
                                    std::to_string(std::abs(info.param.zerophase));
                         });

// Guards the table above: the two modes must be told apart by its signal.
TEST(FilterBlock, ZeroPhaseDiffersFromForward)
{
    const std::vector<double> x = noise(32, 2);
    TestBlock forward = make_block(kOrder3, 32, 0), twoway = make_block(kOrder3, 32, 1);
    forward.init();
    twoway.init();
    EXPECT_NE(run_block(forward, x, 32), run_block(twoway, x, 32));
    forward.end();
    twoway.end();
}

TEST(FilterBlock, OrderZeroLeavesTheOutputUntouched)
{
    const Polynomials coefficients[] = {{{2.0}, {1.0}}, {{0.0}, {0.0}}, {{kNaN}, {kNaN}}};
    for (const Polynomials &p : coefficients) {
        for (int zerophase : {0, 1}) {
            SCOPED_TRACE("b0 " + std::to_string(p.num[0]) + ", zerophase " + std::to_string(zerophase));
            TestBlock block = make_block(p, 4, zerophase);
            block.init();
            block.in(0) = {1, 2, 3, 4};
            block.update();
            block.update();
            for (double v : block.out(0))
                EXPECT_TRUE(same_bits(v, kUntouched));
            block.end();
        }
    }
}

// The coefficient of z^order in D(z) is taken as 1, whatever it holds.
TEST(FilterBlock, LastRealParameterHasNoEffect)
{
    const std::vector<double> x = noise(48, 3);
    TestBlock normal = make_block(kOrder3, 16, 0);
    normal.init();
    const std::vector<double> want = run_block(normal, x, 16);
    normal.end();
    for (double lead : {2.0, 0.0, -3.5, kNaN}) {
        SCOPED_TRACE("leading coefficient " + std::to_string(lead));
        Polynomials p = kOrder3;
        p.den.back() = lead;
        TestBlock block = make_block(p, 16, 0);
        block.init();
        expect_same_bits(run_block(block, x, 16), want);
        block.end();
    }
}

TEST(FilterBlock, TwoChannelsFilterPortOneOnly)
{
    const std::vector<double> x = noise(20, 4);
    TestBlock single = make_block(kOrder3, 10, 0);
    TestBlock dual = make_block(kOrder3, 10, 0, 2);
    single.init();
    dual.init();
    for (int update = 0; update < 2; ++update) {
        std::copy(x.begin() + 10 * update, x.begin() + 10 * (update + 1), single.in(0).begin());
        dual.in(0) = single.in(0);
        dual.in(1) = single.in(0);
        single.update();
        dual.update();
        expect_same_bits(dual.out(0), single.out(0));
        for (double v : dual.out(1))
            EXPECT_TRUE(same_bits(v, kUntouched));
    }
    single.end();
    dual.end();
}

class FilterBlockSplit : public testing::TestWithParam<int> {};

// Forward filtering in updates of any size gives the samples of one pass over the whole signal.
TEST_P(FilterBlockSplit, UpdatesEqualOneWholePass)
{
    const int nsamp = GetParam();
    const std::vector<double> x = noise(120, 5);
    IIRfilt whole = library_record(kOrder3);
    std::vector<double> want(x.size());
    ASSERT_EQ(mIIRfilter(&whole, x.data(), want.data(), static_cast<int>(x.size())), 0);

    TestBlock block = make_block(kOrder3, nsamp, 0);
    block.init();
    expect_same_bits(run_block(block, x, nsamp), want);
    block.end();
}

INSTANTIATE_TEST_SUITE_P(Nsamp, FilterBlockSplit, testing::Values(1, 2, 3, 8, 40, 120));

// Two-tap moving average: the history starts at zero and then carries over.
TEST(FilterBlock, MovingAverageCarriesItsHistory)
{
    TestBlock block = make_block({{0.5, 0.5}, {0.0, 1.0}}, 4, 0);
    block.init();
    block.in(0) = {1, 1, 1, 1};
    block.update();
    EXPECT_EQ(block.out(0), (std::vector<double>{0.5, 1, 1, 1}));
    block.update();
    EXPECT_EQ(block.out(0), (std::vector<double>{1, 1, 1, 1}));
    block.end();
    EXPECT_EQ(block.state(), nullptr);
}

struct BadSetup {
    const char *name;
    std::vector<int> ipar;
    size_t nrpar;
    int in_ports;
    int out_ports;
    const char *parameter; // the words the message must hold
};

void PrintTo(const BadSetup &b, std::ostream *os) { *os << b.name; }

class FilterBlockBadSetup : public testing::TestWithParam<BadSetup> {};

// Parameters that would make an update read or write outside a buffer give one line at
// initialisation; the updates then leave the outputs as they were.
TEST_P(FilterBlockBadSetup, ReportsOnceAndLeavesOutputsAlone)
{
    const BadSetup &bad = GetParam();
    constexpr int kN = 4;
    TestBlock block(rt_filtfilt, std::vector<int>(bad.in_ports, kN), std::vector<int>(bad.out_ports, kN),
                    bad.ipar, std::vector<double>(bad.nrpar, 0.5));
    Capture console;
    block.init();
    for (int k = 0; k < 3; ++k) {
        for (int port = 0; port < bad.in_ports; ++port)
            block.in(port).assign(kN, k + 1.0);
        block.update();
    }
    block.end();
    const std::string text = console.out();
    EXPECT_EQ(count_lines(text), 1) << text;
    EXPECT_EQ(text.rfind("filtfilt: ", 0), 0u) << text;
    EXPECT_NE(text.find(bad.parameter), std::string::npos) << text;
    for (int port = 0; port < bad.out_ports; ++port)
        for (double v : block.out(port))
            EXPECT_TRUE(same_bits(v, kUntouched)) << "port " << port;
    EXPECT_EQ(block.state(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, FilterBlockBadSetup,
    testing::Values(BadSetup{"three_integer_parameters", {1, 4, 1}, 4, 1, 1, "3 integer parameters"},
                    BadSetup{"no_integer_parameters", {}, 4, 1, 1, "0 integer parameters"},
                    BadSetup{"no_channels", {0, 4, 1, 0}, 4, 1, 1, "nchan = 0"},
                    BadSetup{"negative_nsamp", {1, -4, 1, 0}, 4, 1, 1, "nsamp = -4"},
                    BadSetup{"negative_order", {1, 4, -1, 0}, 4, 1, 1, "order = -1"},
                    BadSetup{"order_20", {1, 4, 20, 0}, 42, 1, 1, "order = 20"},
                    BadSetup{"few_real_parameters", {1, 4, 2, 0}, 5, 1, 1, "needs 6 real parameters"},
                    BadSetup{"no_real_parameters", {1, 4, 0, 0}, 0, 1, 1, "needs 2 real parameters"},
                    BadSetup{"few_inputs", {2, 4, 1, 0}, 4, 1, 2, "nchan = 2"},
                    BadSetup{"few_outputs", {2, 4, 1, 1}, 4, 2, 1, "nchan = 2"},
                    BadSetup{"no_ports", {1, 4, 1, 0}, 4, 0, 0, "nchan = 1"}),
    [](const testing::TestParamInfo<BadSetup> &info) { return std::string(info.param.name); });

TEST(FilterBlock, AllocationFailureLeavesOutputAlone)
{
    TestBlock block = make_block(kOrder3, 4, 0);
    Capture console;
    {
        vexa::test::FailingNothrowNew failing;
        block.init();
    }
    block.in(0) = {1, 2, 3, 4};
    block.update();
    block.end();
    const std::string text = console.out();
    EXPECT_EQ(count_lines(text), 1) << text;
    EXPECT_NE(text.find("allocate"), std::string::npos) << text;
    for (double v : block.out(0))
        EXPECT_TRUE(same_bits(v, kUntouched));
}

TEST(FilterBlock, EndWithoutInitialisationIsHarmless)
{
    TestBlock block = make_block(kOrder3, 4, 0);
    block.end();
    EXPECT_EQ(block.state(), nullptr);
}


// --- every channel, filter description file ---------------------------------------------------

// Integer parameters of a block that filters every channel; a non-empty path adds the file.
std::vector<int> every_channel_ipar(int nchan, int nsamp, int order, int zerophase, const std::string &path = "")
{
    std::vector<int> ipar = {nchan, nsamp, order, zerophase, 1, static_cast<int>(path.size())};
    for (unsigned char ch : path)
        ipar.push_back(ch);
    return ipar;
}

Polynomials random_polynomials(std::mt19937_64 &rng, int order)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Polynomials p;
    for (int k = 0; k <= order; ++k) {
        p.num.push_back(d(rng));
        p.den.push_back(k == order ? 1.0 : d(rng) / (order + 1));
    }
    return p;
}

// Each channel's output equals, bit for bit, the block with one channel fed that channel's
// signal, update after update; and with one channel the block equals today's four-parameter one.
TEST(FilterBlockEveryChannel, EachChannelAsTheBlockWithOneChannel)
{
    std::mt19937_64 rng(21);
    for (int nchan : {2, 3, 4, 5, 8, 13, 64}) {
        for (int zerophase : {0, 1}) {
            const int order = 1 + static_cast<int>(rng() % 19);
            const int nsamp = std::vector<int>{1, 3, 50, 64}[rng() % 4];
            SCOPED_TRACE("nchan " + std::to_string(nchan) + ", zerophase " + std::to_string(zerophase) +
                         ", order " + std::to_string(order) + ", nsamp " + std::to_string(nsamp));
            const Polynomials p = random_polynomials(rng, order);
            TestBlock block(rt_filtfilt, std::vector<int>(nchan, nsamp), std::vector<int>(nchan, nsamp),
                            every_channel_ipar(nchan, nsamp, order, zerophase), p.rpar());
            block.init();
            std::vector<std::unique_ptr<TestBlock>> alone;
            for (int c = 0; c < nchan; ++c) {
                alone.push_back(std::make_unique<TestBlock>(rt_filtfilt, std::vector<int>{nsamp},
                                                            std::vector<int>{nsamp},
                                                            every_channel_ipar(1, nsamp, order, zerophase),
                                                            p.rpar()));
                alone.back()->init();
            }
            TestBlock today = make_block(p, nsamp, zerophase);
            today.init();
            for (int update = 0; update < 5; ++update) {
                for (int c = 0; c < nchan; ++c) {
                    const std::vector<double> x = noise(static_cast<size_t>(nsamp), 100u * static_cast<unsigned>(update) + c);
                    block.in(c).assign(x.begin(), x.end()); // the port keeps its buffer
                    alone[c]->in(0) = block.in(c);
                    alone[c]->update();
                }
                today.in(0) = block.in(0);
                today.update();
                block.update();
                for (int c = 0; c < nchan; ++c) {
                    SCOPED_TRACE("channel " + std::to_string(c) + ", update " + std::to_string(update));
                    expect_same_bits(block.out(c), alone[c]->out(0));
                }
                SCOPED_TRACE("one channel against four parameters");
                expect_same_bits(alone[0]->out(0), today.out(0));
            }
            block.end();
            for (auto &b : alone)
                b->end();
            today.end();
        }
    }
}

// Filtering every channel, order 0 is a plain gain on each port (no port is left unwritten).
TEST(FilterBlockEveryChannel, OrderZeroIsAGain)
{
    TestBlock block(rt_filtfilt, {3, 3}, {3, 3}, every_channel_ipar(2, 3, 0, 0), {2.5, 1.0});
    block.init();
    block.in(0) = {1, -2, 4};
    block.in(1) = {0.5, 0, -1};
    block.update();
    EXPECT_EQ(block.out(0), (std::vector<double>{2.5, -5, 10}));
    EXPECT_EQ(block.out(1), (std::vector<double>{1.25, 0, -2.5}));
    block.end();
}

// The fifth parameter at 0 keeps today's block: port 1 only, order 0 untouched.
TEST(FilterBlockEveryChannel, ChannelsZeroFiltersPortOneOnly)
{
    const std::vector<double> x = noise(10, 4);
    for (const std::vector<int> &ipar : {std::vector<int>{2, 10, 3, 0, 0}, std::vector<int>{2, 10, 3, 0, 0, 0}}) {
        TestBlock single = make_block(kOrder3, 10, 0);
        TestBlock dual(rt_filtfilt, {10, 10}, {10, 10}, ipar, kOrder3.rpar());
        single.init();
        dual.init();
        single.in(0) = x;
        dual.in(0) = x;
        dual.in(1) = x;
        single.update();
        dual.update();
        expect_same_bits(dual.out(0), single.out(0));
        for (double v : dual.out(1))
            EXPECT_TRUE(same_bits(v, kUntouched));
        single.end();
        dual.end();
    }
}

class FilterBlockFile : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vexa-block-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        for (const std::string &f : files_)
            std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir_ + "/" + name;
        std::FILE *f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

// The file's taps, coefficients and gain make the filter; order and real parameters are unused.
TEST_F(FilterBlockFile, FilterFromTheFile)
{
    // kOrder3 as record coefficients (newest first), with a gain of 0.5.
    std::string text = "# third order\nNAME test\nNTAPS 4\nGAIN 0.5\n";
    const IIRfilt rec = library_record(kOrder3);
    for (int j = 0; j < 4; ++j) {
        char line[128];
        std::snprintf(line, sizeof line, "COEFF %.17g %.17g\n", rec.b[j], rec.a[j]);
        text += line;
    }
    const std::string path = write("good.flt", text);
    for (int zerophase : {0, 1}) {
        for (int nchan : {1, 3}) {
            SCOPED_TRACE("zerophase " + std::to_string(zerophase) + ", nchan " + std::to_string(nchan));
            TestBlock block(rt_filtfilt, std::vector<int>(nchan, 16), std::vector<int>(nchan, 16),
                            every_channel_ipar(nchan, 16, 0, zerophase, path), {});
            Capture console;
            block.init();
            IIRfilt want = rec;
            want.gain = 0.5;
            for (int update = 0; update < 3; ++update) {
                const std::vector<double> x = noise(16, 7u + static_cast<unsigned>(update));
                for (int c = 0; c < nchan; ++c)
                    block.in(c) = x;
                block.update();
                std::vector<double> y(16);
                if (zerophase)
                    ASSERT_EQ(mIIRfiltfilt(&want, x.data(), y.data(), 16), 0);
                else
                    ASSERT_EQ(mIIRfilter(&want, x.data(), y.data(), 16), 0);
                for (int c = 0; c < nchan; ++c)
                    expect_same_bits(block.out(c), y);
            }
            block.end();
            EXPECT_EQ(console.out().find("filtfilt:"), std::string::npos) << console.out();
        }
    }
}

// A file of one tap is a gain on every channel; a block that filters port 1 alone (channels 0)
// leaves its port untouched at one tap, as it does at order 0.
TEST_F(FilterBlockFile, OneTapIsAGainUnlessPortOneAlone)
{
    const std::string path = write("gain.flt", "NTAPS 1\nGAIN 0.5\nCOEFF 3 1\n");
    for (int channels : {1, 0}) {
        SCOPED_TRACE("channels " + std::to_string(channels));
        std::vector<int> ipar = every_channel_ipar(2, 3, 0, 0, path);
        ipar[4] = channels;
        TestBlock block(rt_filtfilt, {3, 3}, {3, 3}, ipar, {});
        Capture console;
        block.init();
        block.in(0) = {1, -2, 4};
        block.in(1) = {2, 0, -1};
        block.update();
        if (channels == 1) {
            EXPECT_EQ(block.out(0), (std::vector<double>{1.5, -3, 6}));
            EXPECT_EQ(block.out(1), (std::vector<double>{3, 0, -1.5}));
        } else {
            for (int port = 0; port < 2; ++port)
                for (double v : block.out(port))
                    EXPECT_TRUE(same_bits(v, kUntouched));
        }
        EXPECT_NE(block.state(), nullptr);
        block.end();
    }
}

// The block's console holds one "filtfilt:" line, naming the file and the reason, and its two
// outputs were never written.
void expect_refused(TestBlock &block, const std::string &text, const std::string &path, const char *reason)
{
    size_t lines = 0, at = 0;
    for (size_t pos = text.find("filtfilt:"); pos != std::string::npos; pos = text.find("filtfilt:", pos + 1)) {
        ++lines;
        at = pos;
    }
    ASSERT_EQ(lines, 1u) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(path), std::string::npos) << line;
    EXPECT_NE(line.find(reason), std::string::npos) << line;
    for (int port = 0; port < 2; ++port)
        for (double v : block.out(port))
            EXPECT_TRUE(same_bits(v, kUntouched));
    EXPECT_EQ(block.state(), nullptr);
}

struct BadFile {
    const char *name;
    const char *text; // nullptr: the file does not exist
    const char *reason;
};

void PrintTo(const BadFile &b, std::ostream *os) { *os << b.name; }

class FilterBlockBadFile : public FilterBlockFile, public testing::WithParamInterface<BadFile> {};

// One line naming the file and the reason; the outputs are then left alone.
TEST_P(FilterBlockBadFile, OneLineAndOutputsUntouched)
{
    const BadFile &bad = GetParam();
    const std::string path = bad.text ? write("bad.flt", bad.text) : dir_ + "/missing.flt";
    TestBlock block(rt_filtfilt, {4, 4}, {4, 4}, every_channel_ipar(2, 4, 0, 0, path), {});
    Capture console;
    block.init();
    block.in(0) = {1, 2, 3, 4};
    block.update();
    block.end();
    expect_refused(block, console.out(), path, bad.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FilterBlockBadFile,
    testing::Values(BadFile{"missing", nullptr, "cannot be read: No such file or directory"},
                    BadFile{"no_ntaps", "COEFF 1 1\n", "sets no taps (no NTAPS line)"},
                    BadFile{"no_coeff", "NTAPS 3\nGAIN 1\n", "sets no taps (no COEFF line)"},
                    BadFile{"empty", "", "sets no taps"},
                    BadFile{"some_taps", "NTAPS 3\nCOEFF 1 1\nCOEFF 0.5 0.2\n", "sets 2 of its 3 taps"},
                    BadFile{"ntaps_grown", "NTAPS 1\nCOEFF 1 1\nNTAPS 3\nCOEFF 1 0.5\n", "sets 2 of its 3 taps"},
                    BadFile{"refused_ntaps", "NTAPS 21\n", "refused by the reader"},
                    BadFile{"refused_norm", "NTAPS 1\nCOEFF 1 1\nNORM xx\n", "refused by the reader"}),
    [](const testing::TestParamInfo<BadFile> &info) { return std::string(info.param.name); });

class FilterBlockFileKind : public FilterBlockFile, public testing::WithParamInterface<FilterFileKind> {};

// Only a regular file of at most 1 MiB is read, and nothing else can hold the initialisation:
// a FIFO, a device, a directory or a larger file gives one line, and the outputs stay untouched.
TEST_P(FilterBlockFileKind, OnlyARegularFileOfAtMost1MiBIsRead)
{
    const FilterFileKind &kind = GetParam();
    const std::string path = dir_ + "/" + kind.name;
    ASSERT_TRUE(kind.make(path)) << path;
    files_.push_back(path);
    TestBlock block(rt_filtfilt, {4, 4}, {4, 4}, every_channel_ipar(2, 4, 0, 0, path), {});
    Capture console;
    block.init();
    block.in(0) = {1, 2, 3, 4};
    block.in(1) = {4, 3, 2, 1};
    block.update();
    block.end();
    if (kind.refusal) {
        expect_refused(block, console.out(), path, kind.refusal);
        return;
    }
    EXPECT_EQ(console.out().find("filtfilt:"), std::string::npos) << console.out();
    EXPECT_EQ(block.out(0), (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
    EXPECT_EQ(block.out(1), (std::vector<double>{2, 3.5, 2.5, 1.5}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FilterBlockFileKind, testing::ValuesIn(vexa::test::kFilterFileKinds),
                         [](const testing::TestParamInfo<FilterFileKind> &info) { return std::string(info.param.name); });

// New parameters that would make the updates leave a buffer: one line, outputs left alone.
INSTANTIATE_TEST_SUITE_P(
    NewParameters, FilterBlockBadSetup,
    testing::Values(BadSetup{"channels_2", {2, 4, 1, 0, 2}, 4, 2, 2, "channels = 2"},
                    BadSetup{"channels_minus_1", {1, 4, 1, 0, -1, 0}, 4, 1, 1, "channels = -1"},
                    BadSetup{"path_longer_than_parameters", {1, 4, 1, 0, 1, 3, 65, 66}, 4, 1, 1,
                             "8 integer parameters, 9 expected"},
                    BadSetup{"negative_path_length", {1, 4, 1, 0, 1, -1}, 4, 1, 1, "path length = -1"},
                    BadSetup{"path_too_long", {1, 4, 1, 0, 1, 4096}, 4, 1, 1, "path length = 4096"},
                    BadSetup{"path_byte_0", {1, 4, 1, 0, 1, 2, 65, 0}, 4, 1, 1, "path byte = 0"},
                    BadSetup{"path_byte_256", {1, 4, 1, 0, 1, 1, 256}, 4, 1, 1, "path byte = 256"},
                    BadSetup{"every_channel_few_outputs", {3, 4, 1, 0, 1, 0}, 4, 3, 2, "nchan = 3"}),
    [](const testing::TestParamInfo<BadSetup> &info) { return std::string(info.param.name); });

// Each filtered port must hold nsamp samples, the second as well as the first.
TEST(FilterBlockEveryChannel, ShortSecondPortIsRefused)
{
    TestBlock block(rt_filtfilt, {4, 3}, {4, 4}, every_channel_ipar(2, 4, 1, 0), {0.5, 0.5, 0.0, 1.0});
    Capture console;
    block.init();
    block.update();
    block.end();
    const std::string text = console.out();
    EXPECT_EQ(count_lines(text), 1) << text;
    EXPECT_NE(text.find("port 2"), std::string::npos) << text;
    for (int port = 0; port < 2; ++port)
        for (double v : block.out(port))
            EXPECT_TRUE(same_bits(v, kUntouched));
}

TEST(FilterBlockEveryChannel, AllocationFailureLeavesOutputsAlone)
{
    for (int zerophase : {0, 1}) {
        TestBlock block(rt_filtfilt, {4, 4, 4}, {4, 4, 4}, every_channel_ipar(3, 4, 1, zerophase),
                        {0.5, 0.5, 0.0, 1.0});
        Capture console;
        {
            vexa::test::FailingNothrowNew failing(vexa::test::FailingNothrowNew::kArraysOnly);
            block.init();
        }
        block.update();
        block.end();
        const std::string text = console.out();
        EXPECT_EQ(count_lines(text), 1) << text;
        EXPECT_NE(text.find("cannot allocate the state of 3 channels"), std::string::npos) << text;
        EXPECT_EQ(block.state(), nullptr);
        for (int port = 0; port < 3; ++port)
            for (double v : block.out(port))
                EXPECT_TRUE(same_bits(v, kUntouched));
    }
}

} // namespace
