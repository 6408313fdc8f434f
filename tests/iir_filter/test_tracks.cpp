// Filtering with coefficient tracks: bit-exact against the plain loop, split invariance, the
// a[0] track, and refusal of records and lengths outside the tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "iir_reference.h"

using namespace vexa::test;

namespace {

constexpr double kUntouched = -7777.25;

using Record = std::unique_ptr<IIRfiltAdapt>;

Record make_record() { return std::make_unique<IIRfiltAdapt>(); }

bool same_record(const IIRfiltAdapt &x, const IIRfiltAdapt &y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Random tracks for the first `columns` columns, garbage in the a[0] track, random histories.
Record random_record(std::mt19937_64 &rng, int ntaps, double gain, int columns)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Record f = make_record();
    f->ntaps = ntaps;
    f->gain = gain;
    for (int j = 0; j < ntaps; ++j) {
        for (int i = 0; i < columns; ++i) {
            f->b[j][i] = d(rng);
            f->a[j][i] = j == 0 ? 1e300 * d(rng) : d(rng) / ntaps;
        }
        f->xhist[j] = d(rng);
        f->yhist[j] = d(rng);
    }
    return f;
}

bool a0_track_all_one(const IIRfiltAdapt &f)
{
    for (double v : f.a[0])
        if (!same_bits_d(v, 1.0))
            return false;
    return true;
}

class EveryOrder : public ::testing::TestWithParam<int> {};

TEST_P(EveryOrder, MatchesPlainLoopBitForBit)
{
    const int ntaps = GetParam();
    std::mt19937_64 rng(4000 + static_cast<unsigned>(ntaps));
    for (const double gain : {1.0, -0.75, std::nan("")}) {
        for (int n : {0, 1, ntaps - 1, ntaps + 1, 300, ntaps % 7 == 0 ? IIR_ADAPT_LEN : 301}) {
            if (n < 0)
                continue;
            SCOPED_TRACE("gain " + std::to_string(gain) + " n " + std::to_string(n));
            Record want = random_record(rng, ntaps, gain, n);
            Record got = make_record();
            *got = *want;
            const std::vector<double> x = random_signal(rng, n);
            std::vector<double> yw(static_cast<size_t>(n) + 1, kUntouched), yg = yw;
            reference_adapt(want.get(), x.data(), yw.data(), n);
            EXPECT_EQ(mIIRfilterAdapt(got.get(), x.data(), yg.data(), n), 0);
            EXPECT_EQ(first_difference(yg.data(), yw.data(), yw.size()), -1);
            EXPECT_TRUE(a0_track_all_one(*got));
            EXPECT_TRUE(same_record(*got, *want));
        }
    }
}

TEST_P(EveryOrder, ConsecutiveBlocksEqualOneCall)
{
    const int ntaps = GetParam();
    std::mt19937_64 rng(5000 + static_cast<unsigned>(ntaps));
    const int total = 600;
    const Record whole = random_record(rng, ntaps, 0.5, total);
    const Record start = make_record();
    *start = *whole;
    const std::vector<double> x = random_signal(rng, total);
    std::vector<double> yw(total);
    ASSERT_EQ(mIIRfilterAdapt(whole.get(), x.data(), yw.data(), total), 0);

    Record split = make_record();
    for (int round = 0; round < 6; ++round) {
        *split = *start;
        std::vector<double> ys(total, kUntouched);
        std::uniform_int_distribution<int> len(0, round % 2 ? ntaps + 1 : 4 * ntaps);
        for (int pos = 0; pos < total;) {
            const int n = std::min(len(rng), total - pos);
            // This call's tracks hold the columns of its own samples.
            for (int j = 0; j < ntaps; ++j)
                for (int i = 0; i < n; ++i) {
                    split->b[j][i] = start->b[j][pos + i];
                    split->a[j][i] = start->a[j][pos + i];
                }
            ASSERT_EQ(mIIRfilterAdapt(split.get(), x.data() + pos, ys.data() + pos, n), 0);
            pos += n;
        }
        EXPECT_EQ(first_difference(ys.data(), yw.data(), total), -1);
        EXPECT_EQ(first_difference(split->xhist, whole->xhist, IIR_MAX_TAPS), -1);
        EXPECT_EQ(first_difference(split->yhist, whole->yhist, IIR_MAX_TAPS), -1);
    }
}

TEST_P(EveryOrder, ConstantTracksFollowTheFixedFilter)
{
    const int ntaps = GetParam();
    std::mt19937_64 rng(6000 + static_cast<unsigned>(ntaps));
    IIRfilt fixed = random_filter(rng, ntaps, 0.8);
    Record tracks = make_record();
    tracks->ntaps = ntaps;
    tracks->gain = fixed.gain;
    const int n = 500;
    for (int j = 0; j < ntaps; ++j) {
        for (int i = 0; i < n; ++i) {
            tracks->b[j][i] = fixed.b[j];
            tracks->a[j][i] = fixed.a[j];
        }
        tracks->xhist[j] = fixed.xhist[j];
        tracks->yhist[j] = fixed.yhist[j];
    }
    const std::vector<double> x = random_signal(rng, n);
    std::vector<double> yf(n), yt(n);
    ASSERT_EQ(mIIRfilter(&fixed, x.data(), yf.data(), n), 0);
    ASSERT_EQ(mIIRfilterAdapt(tracks.get(), x.data(), yt.data(), n), 0);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(yt[i], yf[i], 1e-12 * (1.0 + std::fabs(yf[i]))) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Taps, EveryOrder, ::testing::Range(1, IIR_MAX_TAPS + 1));

TEST(CoefficientTracks, FeedbackThatStopsHalfway)
{
    Record f = make_record();
    f->ntaps = 2;
    f->gain = 1.0;
    for (int i = 0; i < 4; ++i) {
        f->b[0][i] = 1.0;
        f->a[1][i] = i < 2 ? -0.5 : 0.0;
    }
    const double x[] = {1, 0, 0, 0};
    double y[4];
    ASSERT_EQ(mIIRfilterAdapt(f.get(), x, y, 4), 0);
    EXPECT_EQ(std::vector<double>(y, y + 4), (std::vector<double>{1, 0.5, 0, 0}));
    EXPECT_EQ(f->xhist[0], 0.0);
    EXPECT_EQ(f->yhist[0], 0.0);
}

TEST(CoefficientTracks, SumsStartFromPositiveZero)
{
    // (-1 * 0) + 0.0 is +0.0, so the feed-forward sum of a negative-zero product is +0.0 and
    // so is the output; a sum started from the first product would give -0.0.
    for (int ntaps : {1, 2}) {
        SCOPED_TRACE(ntaps);
        Record want = make_record();
        want->ntaps = ntaps;
        want->gain = 1.0;
        for (int i = 0; i < 2; ++i) {
            want->b[0][i] = -1.0;
            want->b[1][i] = -0.0;
            want->a[1][i] = 0.5;
        }
        Record got = make_record();
        *got = *want;
        const double x[] = {0.0, -0.0};
        double yw[2], yg[2];
        reference_adapt(want.get(), x, yw, 2);
        ASSERT_EQ(mIIRfilterAdapt(got.get(), x, yg, 2), 0);
        EXPECT_TRUE(same_bits_d(yg[0], 0.0));
        EXPECT_EQ(first_difference(yg, yw, 2), -1);
        EXPECT_TRUE(same_record(*got, *want));
    }
}

TEST(CoefficientTracks, EmptyBlockStillResetsTheWholeLeadingTrack)
{
    std::mt19937_64 rng(8);
    Record f = random_record(rng, 4, 1.0, IIR_ADAPT_LEN);
    Record want = make_record();
    *want = *f;
    for (double &v : want->a[0])
        v = 1.0;
    double y = kUntouched;
    EXPECT_EQ(mIIRfilterAdapt(f.get(), nullptr, &y, 0), 0);
    EXPECT_TRUE(same_record(*f, *want));
    EXPECT_EQ(y, kUntouched);
}

TEST(CoefficientTracks, RefusesRecordsAndLengthsOutsideTheTracks)
{
    struct Case {
        int ntaps;
        int n;
        const char *message_start;
    };
    const Case cases[] = {
        {0, 4, "### mIIRfilterAdapt: ntaps 0"},
        {IIR_MAX_TAPS + 1, 4, "### mIIRfilterAdapt: ntaps 21"},
        {-1, 4, "### mIIRfilterAdapt: ntaps -1"},
        {3, -2, "### mIIRfilterAdapt: negative block length -2"},
        {3, IIR_ADAPT_LEN + 1, "### mIIRfilterAdapt: block length 16385"},
    };
    std::mt19937_64 rng(9);
    Record f = random_record(rng, 3, 1.0, 8);
    Record before = make_record();
    std::vector<double> x(IIR_ADAPT_LEN + 1, 1.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message_start);
        f->ntaps = c.ntaps;
        *before = *f;
        std::vector<double> y(x.size(), kUntouched);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(mIIRfilterAdapt(f.get(), x.data(), y.data(), c.n), -1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(c.message_start, 0), 0u) << err;
        EXPECT_TRUE(same_record(*f, *before));
        EXPECT_EQ(first_difference(y.data(), std::vector<double>(y.size(), kUntouched).data(), y.size()), -1);
    }
}

} // namespace
