// Bilinear section designs: coefficients to the bit against the written formulas, names, gains,
// the pole/zero inverse relations, and what a design leaves alone.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>

#include "iir_reference.h"

using namespace vexa::test;

namespace {

enum class Kind { RealPole, RealZero, ComplexPole, ComplexZero, PoleZero };

struct Design {
    Kind kind;
    float f0, q, zero_f0, zero_q;
    int fs;
};

const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::RealPole: return "real pole";
    case Kind::RealZero: return "real zero";
    case Kind::ComplexPole: return "complex pole";
    case Kind::ComplexZero: return "complex zero";
    case Kind::PoleZero: return "pole-zero";
    }
    return "?";
}

std::string describe(const Design &d)
{
    return std::string(kind_name(d.kind)) + " f0 " + std::to_string(d.f0) + " q " + std::to_string(d.q) +
           " zf0 " + std::to_string(d.zero_f0) + " zq " + std::to_string(d.zero_q) + " fs " + std::to_string(d.fs);
}

int run(const Design &d, IIRfilt *f)
{
    switch (d.kind) {
    case Kind::RealPole: return bilinear_real_pole(d.f0, d.fs, f);
    case Kind::RealZero: return bilinear_real_zero(d.f0, d.fs, f);
    case Kind::ComplexPole: return bilinear_complex_pole(d.f0, d.q, d.fs, f);
    case Kind::ComplexZero: return bilinear_complex_zero(d.f0, d.q, d.fs, f);
    case Kind::PoleZero: return bilinear_complex_polezero(d.f0, d.q, d.zero_f0, d.zero_q, d.fs, f);
    }
    return -2;
}

// The written formulas, transcribed independently of the library. `extended` selects the
// 80-bit product for w = pi (f0 + f0); without it the product is taken in double.
struct Coeffs {
    int ntaps;
    double b[3], a[3];
};

double omega(float f0, bool extended)
{
    const float twice = f0 + f0;
    if (extended)
        return static_cast<double>(static_cast<long double>(twice) * 3.141592653589793238462643383279502884L);
    return static_cast<double>(twice) * 3.141592653589793;
}

Coeffs formulas(const Design &d, bool extended = true)
{
    const double S = d.fs;
    const double w = omega(d.f0, extended), q = d.q, w2 = w * w;
    switch (d.kind) {
    case Kind::RealPole: {
        const double c = (S + S) + w;
        return {2, {w / c, w / c, 0}, {1, (w - (S + S)) / c, 0}};
    }
    case Kind::RealZero:
        return {2, {((S + S) + w) / w, (S * (-2.0) + w) / w, 0}, {1, 1, 0}};
    case Kind::ComplexPole: {
        const double m = (S * (w + w) + (q * w2 + S * ((4.0 * q) * S))) / (q * w2);
        return {3,
                {(1.0 / m) * (-2.0), (-2.0 / m) * (-2.0), (-1.0 / m) * (-2.0)},
                {1, ((w2 + w2) - S * (8.0 * S)) / (m * w2), ((q * w2 + S * ((4.0 * q) * S)) - S * (w + w)) / ((q * m) * w2)}};
    }
    case Kind::ComplexZero: {
        const double h = ((-q) * w2) / 2.0 - S * ((q + q) * S);
        return {3, {(h - S * w) / (q * w2), (S * (4.0 * S) - w2) / w2, (S * w + h) / (q * w2)}, {1, -2, -1}};
    }
    case Kind::PoleZero: {
        const double wp = w, qp = q, wp2 = w2;
        const double wz = omega(d.zero_f0, extended), qz = d.zero_q, wz2 = wz * wz;
        const double D = ((S * (wp + wp)) / qp + (4.0 * S) * S) + wp2;
        const double t[3] = {(((S * (wz + wz)) / qz + (4.0 * S) * S) + wz2) / D, ((wz2 + wz2) - S * (8.0 * S)) / D,
                             (((4.0 * S) * S - (S * (wz + wz)) / qz) + wz2) / D};
        return {3,
                {(t[0] * wp2) / wz2, (t[1] * wp2) / wz2, (t[2] * wp2) / wz2},
                {1, ((wp2 + wp2) - S * (8.0 * S)) / D, (((4.0 * S) * S + wp2) - (S * (wp + wp)) / qp) / D}};
    }
    }
    return {};
}

const Design kDesigns[] = {
    {Kind::RealPole, 100.0f, 0, 0, 0, 800},      {Kind::RealPole, 1000.0f, 0, 0, 0, 44100},
    {Kind::RealPole, 12.25f, 0, 0, 0, 48000},    {Kind::RealZero, 100.0f, 0, 0, 0, 800},
    {Kind::RealZero, 1000.0f, 0, 0, 0, 8000},    {Kind::RealZero, 2000.0f, 0, 0, 0, 96000},
    {Kind::ComplexPole, 100.0f, 0.5f, 0, 0, 800}, {Kind::ComplexPole, 1000.0f, 0.7071f, 0, 0, 44100},
    {Kind::ComplexPole, 60.0f, 10.0f, 0, 0, 1000}, {Kind::ComplexZero, 100.0f, 0.5f, 0, 0, 800},
    {Kind::ComplexZero, 1000.0f, 2.0f, 0, 0, 48000}, {Kind::ComplexZero, 12.25f, 0.3f, 0, 0, 8000},
    {Kind::PoleZero, 100.0f, 0.5f, 400.0f, 0.7f, 8000}, {Kind::PoleZero, 1000.0f, 3.0f, 60.0f, 0.5f, 44100},
    {Kind::PoleZero, 2000.0f, 0.7071f, 1000.0f, 8.0f, 48000},
};

IIRfilt sentinel_record()
{
    IIRfilt f;
    std::memset(&f, 0x5a, sizeof f);
    for (int j = 0; j < IIR_MAX_TAPS; ++j) {
        f.b[j] = 100.0 + j;
        f.a[j] = -100.0 - j;
        f.xhist[j] = 0.25 * j;
        f.yhist[j] = -0.5 * j;
    }
    f.gain = 7.0;
    return f;
}

TEST(Design, CoefficientsAndGainsToTheBit)
{
    for (const Design &d : kDesigns) {
        SCOPED_TRACE(describe(d));
        IIRfilt f = sentinel_record();
        const IIRfilt before = f;
        ASSERT_EQ(run(d, &f), 0);
        const Coeffs c = formulas(d);
        ASSERT_EQ(f.ntaps, c.ntaps);
        EXPECT_EQ(f.fs, d.fs);
        EXPECT_TRUE(same_bits_d(f.gain, 1.0));
        EXPECT_EQ(first_difference(f.b, c.b, c.ntaps), -1);
        EXPECT_EQ(first_difference(f.a, c.a, c.ntaps), -1);
        EXPECT_TRUE(same_bits_d(f.dcgain, iirdcgain(c.b, c.a, c.ntaps)));
        EXPECT_TRUE(same_bits_d(f.hfgain, iirhfgain(c.b, c.a, c.ntaps)));
        // Nothing beyond the section's taps, and no history, is touched.
        EXPECT_EQ(first_difference(f.b + c.ntaps, before.b + c.ntaps, IIR_MAX_TAPS - c.ntaps), -1);
        EXPECT_EQ(first_difference(f.a + c.ntaps, before.a + c.ntaps, IIR_MAX_TAPS - c.ntaps), -1);
        EXPECT_EQ(std::memcmp(f.xhist, before.xhist, sizeof f.xhist), 0);
        EXPECT_EQ(std::memcmp(f.yhist, before.yhist, sizeof f.yhist), 0);
    }
}

TEST(Design, AngularFrequencyTakesTheExtendedProduct)
{
    // At 1000 Hz the extended and the double product of pi and 2000 round to different doubles;
    // every design of that frequency must follow the extended one.
    ASSERT_NE(omega(1000.0f, true), omega(1000.0f, false));
    for (const Design &d : kDesigns) {
        if (d.f0 != 1000.0f)
            continue;
        SCOPED_TRACE(describe(d));
        IIRfilt f = sentinel_record();
        run(d, &f);
        const Coeffs ext = formulas(d, true), dbl = formulas(d, false);
        const bool ext_differs = first_difference(ext.b, dbl.b, 3) != -1 || first_difference(ext.a, dbl.a, 3) != -1;
        ASSERT_TRUE(ext_differs);
        EXPECT_EQ(first_difference(f.b, ext.b, ext.ntaps), -1);
        EXPECT_EQ(first_difference(f.a, ext.a, ext.ntaps), -1);
    }
}

TEST(Design, Names)
{
    struct Case {
        Design d;
        const char *name;
    };
    const Case cases[] = {
        {{Kind::ComplexPole, 100.0f, 0.5f, 0, 0, 800}, "bcp100.00-800"},
        {{Kind::RealPole, 1.005f, 0, 0, 0, 8000}, "brp1.00-8000"},
        {{Kind::RealZero, 12.25f, 0, 0, 0, 48000}, "brz12.25-48000"},
        {{Kind::ComplexZero, 0.5f, 2.0f, 0, 0, 100}, "bcz0.50-100"},
        {{Kind::PoleZero, 1000.0f, 1.0f, 2500.5f, 1.0f, 44100}, "bcpz1000.00-2500.50-44100"},
        {{Kind::RealPole, -3.0f, 0, 0, 0, -1}, "brp-3.00--1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IIRfilt f = sentinel_record();
        run(c.d, &f);
        EXPECT_STREQ(f.name, c.name);
    }
    IIRfilt f = sentinel_record();
    bilinear_complex_polezero(1000.0f, 1.0f, 2500.5f, 1.0f, 44100, &f);
    EXPECT_EQ(std::strlen(f.name), 25u);
}

TEST(Design, OverlongNameIsCutToTheField)
{
    IIRfilt f = sentinel_record();
    bilinear_complex_polezero(1e30f, 1.0f, 3e29f, 1.0f, 2000000000, &f);
    char full[200];
    std::snprintf(full, sizeof full, "bcpz%3.2f-%3.2f-%d", static_cast<double>(1e30f), static_cast<double>(3e29f),
                  2000000000);
    ASSERT_GT(std::strlen(full), 51u);
    EXPECT_EQ(std::string(f.name), std::string(full, 51));
    EXPECT_EQ(f.fs, 2000000000);
}

TEST(Design, EverySectionHasUnitDcGain)
{
    for (const Design &d : kDesigns) {
        SCOPED_TRACE(describe(d));
        IIRfilt f = sentinel_record();
        run(d, &f);
        EXPECT_NEAR(iirdcgain(f.b, f.a, f.ntaps), 1.0, 1e-9);
        EXPECT_TRUE(same_bits_d(f.dcgain, iirdcgain(f.b, f.a, f.ntaps)));
    }
}

TEST(Design, RealSectionsAtNyquist)
{
    IIRfilt zero = sentinel_record(), pole = sentinel_record();
    bilinear_real_zero(300.0f, 8000, &zero);
    bilinear_real_pole(300.0f, 8000, &pole);
    EXPECT_EQ(zero.hfgain, INFINITY);
    EXPECT_EQ(pole.hfgain, 0.0);
}

std::complex<double> response(const IIRfilt &f, double digital_w)
{
    const std::complex<double> zinv = std::polar(1.0, -digital_w);
    std::complex<double> num = 0, den = 0, p = 1;
    for (int j = 0; j < f.ntaps; ++j, p *= zinv) {
        num += f.b[j] * p;
        den += f.a[j] * p;
    }
    return num / den;
}

TEST(Design, PoleAndZeroSectionsAreInverses)
{
    struct Case {
        float f0, q;
        int fs;
    };
    const Case cases[] = {{100.0f, 0.5f, 800}, {1000.0f, 0.7071f, 44100}, {60.0f, 10.0f, 1000}, {3000.0f, 1.5f, 8000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.f0) + " Hz at " + std::to_string(c.fs));
        IIRfilt rp = sentinel_record(), rz = sentinel_record(), cp = sentinel_record(), cz = sentinel_record();
        bilinear_real_pole(c.f0, c.fs, &rp);
        bilinear_real_zero(c.f0, c.fs, &rz);
        bilinear_complex_pole(c.f0, c.q, c.fs, &cp);
        bilinear_complex_zero(c.f0, c.q, c.fs, &cz);

        const double w = omega(c.f0, true), S = c.fs, cc = (S + S) + w;
        for (int j = 0; j < 2; ++j) {
            EXPECT_NEAR(rz.b[j], cc / w * rp.a[j], 1e-12 * std::fabs(cc / w));
            EXPECT_NEAR(rz.a[j], cc / w * rp.b[j], 1e-12);
        }
        const double m = -2.0 / cp.b[0];
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(cz.b[j], -m / 2 * cp.a[j], 1e-12 * m);
            EXPECT_NEAR(cp.b[j], -2 / m * cz.a[j], 1e-15);
        }
        for (double dw : {0.0, 0.1, 0.7, 1.5, 2.9}) {
            EXPECT_NEAR(std::abs(response(rp, dw) * response(rz, dw) - 1.0), 0.0, 1e-9) << dw;
            EXPECT_NEAR(std::abs(response(cp, dw) * response(cz, dw) - 1.0), 0.0, 1e-9) << dw;
        }
    }
}

TEST(Design, PoleZeroIsAPoleSectionFollowedByAZeroSection)
{
    IIRfilt pz = sentinel_record(), p = sentinel_record(), z = sentinel_record();
    bilinear_complex_polezero(500.0f, 0.8f, 1200.0f, 4.0f, 16000, &pz);
    bilinear_complex_pole(500.0f, 0.8f, 16000, &p);
    bilinear_complex_zero(1200.0f, 4.0f, 16000, &z);
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(pz.a[j], p.a[j], 1e-14);
    for (double dw : {0.0, 0.2, 0.5, 1.0, 2.0, 3.0}) {
        const std::complex<double> want = response(p, dw) * response(z, dw);
        EXPECT_NEAR(std::abs(response(pz, dw) - want), 0.0, 1e-9 * std::abs(want)) << dw;
    }
}

TEST(Design, WorkedExampleAtAnEighthOfTheSampleRate)
{
    // q = 1/2, f0 = fs/8: w = pi S / 4 and 2S / w = 8 / pi.
    const double pi = M_PI, r = 8.0 / pi, m = (1 + r) * (1 + r);
    struct Case {
        Kind kind;
        std::vector<double> b, a;
    };
    const Case cases[] = {
        {Kind::RealPole, {pi / (8 + pi), pi / (8 + pi)}, {1, (pi - 8) / (pi + 8)}},
        {Kind::RealZero, {(8 + pi) / pi, (pi - 8) / pi}, {1, 1}},
        {Kind::ComplexPole, {-2 / m, 4 / m, 2 / m}, {1, (2 - 128 / (pi * pi)) / m, (1 - r) * (1 - r) / m}},
        {Kind::ComplexZero, {-m / 2, -(2 - 128 / (pi * pi)) / 2, -(1 - r) * (1 - r) / 2}, {1, -2, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(kind_name(c.kind));
        IIRfilt f = sentinel_record();
        run({c.kind, 1000.0f, 0.5f, 0, 0, 8000}, &f);
        ASSERT_EQ(f.ntaps, static_cast<int>(c.b.size()));
        for (int j = 0; j < f.ntaps; ++j) {
            EXPECT_NEAR(f.b[j], c.b[j], 1e-13 * (1 + std::fabs(c.b[j]))) << j;
            EXPECT_NEAR(f.a[j], c.a[j], 1e-13 * (1 + std::fabs(c.a[j]))) << j;
        }
    }
}

TEST(Design, ComplexZeroSectionAloneIsUnstable)
{
    // Its fixed feedback polynomial 1, -2, -1 has a root at 1 + sqrt(2).
    IIRfilt f = sentinel_record();
    bilinear_complex_zero(200.0f, 0.7f, 8000, &f);
    std::memset(f.xhist, 0, sizeof f.xhist);
    std::memset(f.yhist, 0, sizeof f.yhist);
    std::vector<double> x(60, 0.0), y(60);
    x[0] = 1.0;
    ASSERT_EQ(mIIRfilter(&f, x.data(), y.data(), 60), 0);
    EXPECT_GT(std::fabs(y[59]), 1e15 * std::fabs(y[2]));
}

TEST(Design, ZeroFrequencyGivesInfiniteCoefficientsAndStillSucceeds)
{
    IIRfilt f = sentinel_record();
    EXPECT_EQ(bilinear_real_zero(0.0f, 8000, &f), 0);
    EXPECT_TRUE(std::isinf(f.b[0]));
    EXPECT_TRUE(std::isinf(f.b[1]));
}

} // namespace
