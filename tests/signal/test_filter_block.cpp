// IIR filter block driven through the test host, checked against the filter library itself and
// against hand-computed responses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "failing_new.h"
#include "test_host.h"
#include "vexa/blocks.h"
#include "vexa/iir_filter.h"

namespace {

using vexa::test::Capture;
using vexa::test::count_lines;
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

} // namespace
