// DC and Nyquist gains and normalisation of coefficient arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "iir_reference.h"

using namespace vexa::test;

namespace {

struct GainCase {
    const char *what;
    std::vector<double> b, a;
    double dc, hf; // NaN: expect NaN
};

TEST(Gains, KnownValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const GainCase cases[] = {
        {"sum", {1, 1}, {1, 0}, 2.0, 0.0},
        {"difference", {0.5, -0.5}, {1, 0}, 0.0, 1.0},
        {"average", {0.5, 0.5}, {1, 0}, 1.0, 0.0},
        {"pole at 0.5 alternating", {1, 0, 0}, {1, 0.5, 0}, 1.0 / 1.5, 2.0},
        {"one tap is b0 / a0", {3}, {2}, 1.5, 1.5},
        {"leading coefficient used as stored", {1, 1}, {2, 0}, 1.0, 0.0},
        {"count 0", {}, {}, nan, nan},
        {"pole at -1", {1, 1}, {1, 1}, 1.0, nan},
        {"pole at +1", {1, 0}, {1, -1}, inf, 0.5},
    };
    for (const GainCase &c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.b.size());
        const double dc = iirdcgain(c.b.data(), c.a.data(), n);
        const double hf = iirhfgain(c.b.data(), c.a.data(), n);
        if (std::isnan(c.dc))
            EXPECT_TRUE(std::isnan(dc)) << dc;
        else
            EXPECT_EQ(dc, c.dc);
        if (std::isnan(c.hf))
            EXPECT_TRUE(std::isnan(hf)) << hf;
        else
            EXPECT_EQ(hf, c.hf);
    }
}

TEST(Gains, SumInIndexOrder)
{
    // 1e16 + 1 + 1 - 1e16 rounds differently from any regrouping: ascending order gives 0.
    const double b[] = {1e16, 1.0, 1.0, -1e16};
    const double a[] = {1, 0, 0, 0};
    EXPECT_EQ(iirdcgain(b, a, 4), (((0.0 + 1e16) + 1.0) + 1.0) - 1e16);
    const double bh[] = {1e16, -1.0, 1.0, 1e16};
    EXPECT_EQ(iirhfgain(bh, a, 4), (((0.0 + 1e16) - -1.0) + 1.0) - 1e16);
}

TEST(Gains, NormaliseDividesEachCoefficient)
{
    std::vector<double> c = {1, 2};
    EXPECT_EQ(iirnormalise(c.data(), 2, 4.0), 0);
    EXPECT_EQ(c, (std::vector<double>{0.25, 0.5}));

    c = {1, -2};
    EXPECT_EQ(iirnormalise(c.data(), 2, 0.0), 0);
    EXPECT_EQ(c, (std::vector<double>{INFINITY, -INFINITY}));

    // A division, not a multiplication by the reciprocal: 5 / 3 and 5 * (1/3) differ.
    c = {5.0};
    iirnormalise(c.data(), 1, 3.0);
    EXPECT_TRUE(same_bits_d(c[0], 5.0 / 3.0));
    ASSERT_NE(5.0 / 3.0, 5.0 * (1.0 / 3.0));

    c = {5, 6};
    EXPECT_EQ(iirnormalise(c.data(), 0, 2.0), 0);
    EXPECT_EQ(c, (std::vector<double>{5, 6}));
}

TEST(Gains, NormalisingByAGainMakesThatGainOne)
{
    std::mt19937_64 rng(5);
    for (int ntaps = 1; ntaps <= IIR_MAX_TAPS; ++ntaps) {
        SCOPED_TRACE(ntaps);
        IIRfilt f = random_filter(rng, ntaps, 1.0);
        IIRfilt g = f;
        iirnormalise(f.b, ntaps, iirdcgain(f.b, f.a, ntaps));
        EXPECT_NEAR(iirdcgain(f.b, f.a, ntaps), 1.0, 1e-12);
        iirnormalise(g.b, ntaps, iirhfgain(g.b, g.a, ntaps));
        EXPECT_NEAR(iirhfgain(g.b, g.a, ntaps), 1.0, 1e-12);
    }
}

TEST(Gains, LeadingCoefficientCountsInGainsButNotInFiltering)
{
    IIRfilt f{};
    f.ntaps = 2;
    f.b[0] = 1.0;
    f.b[1] = 1.0;
    f.a[0] = 2.0;
    f.gain = 1.0;
    EXPECT_EQ(iirdcgain(f.b, f.a, 2), 1.0);
    const double x[] = {1, 0};
    double y[2];
    ASSERT_EQ(mIIRfilter(&f, x, y, 2), 0);
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(y[1], 1.0);
    EXPECT_EQ(f.a[0], 1.0);
    EXPECT_EQ(iirdcgain(f.b, f.a, 2), 2.0);
}

} // namespace
