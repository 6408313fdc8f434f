// Block filtering and zero-phase filtering: bit-exact against the plain loop, split invariance,
// the small worked cases, and the refusal of records and lengths outside the arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "iir_reference.h"
#include "sanitizers.h"

using namespace vexa::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kUntouched = -7777.25;

struct Variant {
    double gain;
    double a0; // the leading denominator coefficient as stored; filtering takes it as 1
};

const Variant kVariants[] = {
    {1.0, 1.0}, {0.37, 1.0}, {-2.5, 1.0}, {1.0, 2.0}, {1.0, 0.0}, {1.0, kNaN}, {3.0, 2.0}, {0.5, kNaN},
};

void expect_same_filter_state(const IIRfilt &got, const IIRfilt &want)
{
    EXPECT_TRUE(same_bits_d(got.a[0], 1.0)) << got.a[0];
    EXPECT_EQ(first_difference(got.xhist, want.xhist, IIR_MAX_TAPS), -1);
    EXPECT_EQ(first_difference(got.yhist, want.yhist, IIR_MAX_TAPS), -1);
    EXPECT_TRUE(same_record(got, want));
}

class EveryOrder : public ::testing::TestWithParam<int> {};

TEST_P(EveryOrder, MatchesPlainLoopBitForBit)
{
    const int ntaps = GetParam();
    std::mt19937_64 rng(1000 + static_cast<unsigned>(ntaps));
    for (const Variant &v : kVariants) {
        for (int n : {0, 1, ntaps - 2, ntaps - 1, ntaps, 3 * ntaps + 5, 1000}) {
            if (n < 0)
                continue;
            SCOPED_TRACE("gain " + std::to_string(v.gain) + " a0 " + std::to_string(v.a0) + " n " +
                         std::to_string(n));
            IIRfilt want = random_filter(rng, ntaps, v.gain);
            want.a[0] = v.a0;
            IIRfilt got = want;
            const std::vector<double> x = random_signal(rng, n);
            std::vector<double> yw(static_cast<size_t>(n) + 1, kUntouched), yg = yw;
            reference_filter(&want, x.data(), yw.data(), n);
            EXPECT_EQ(mIIRfilter(&got, x.data(), yg.data(), n), 0);
            EXPECT_EQ(first_difference(yg.data(), yw.data(), yw.size()), -1);
            expect_same_filter_state(got, want);
        }
    }
}

TEST_P(EveryOrder, ConsecutiveBlocksEqualOneCall)
{
    const int ntaps = GetParam();
    std::mt19937_64 rng(2000 + static_cast<unsigned>(ntaps));
    const int total = 700;
    for (const double gain : {1.0, 0.8}) {
        SCOPED_TRACE("gain " + std::to_string(gain));
        const IIRfilt start = random_filter(rng, ntaps, gain);
        const std::vector<double> x = random_signal(rng, total);
        IIRfilt whole = start;
        std::vector<double> yw(total);
        ASSERT_EQ(mIIRfilter(&whole, x.data(), yw.data(), total), 0);

        // Lengths drawn mostly below the order, with empty blocks among them.
        for (int round = 0; round < 20; ++round) {
            IIRfilt split = start;
            std::vector<double> ys(total, kUntouched);
            std::uniform_int_distribution<int> len(0, round % 2 ? ntaps + 2 : 3 * ntaps);
            for (int pos = 0; pos < total;) {
                const int n = std::min(len(rng), total - pos);
                ASSERT_EQ(mIIRfilter(&split, x.data() + pos, ys.data() + pos, n), 0);
                pos += n;
            }
            EXPECT_EQ(first_difference(ys.data(), yw.data(), total), -1);
            expect_same_filter_state(split, whole);
        }
    }
}

TEST_P(EveryOrder, ZeroPhaseMatchesTwoPlainPassesAndMayWorkInPlace)
{
    const int ntaps = GetParam();
    std::mt19937_64 rng(3000 + static_cast<unsigned>(ntaps));
    for (int n : {0, 1, ntaps - 1, 257}) {
        if (n < 0)
            continue;
        SCOPED_TRACE("n " + std::to_string(n));
        IIRfilt start = random_filter(rng, ntaps, 0.9);
        start.a[0] = 2.0;
        IIRfilt want = start, got = start;
        const std::vector<double> x = random_signal(rng, n);
        std::vector<double> yw(static_cast<size_t>(n)), yg(static_cast<size_t>(n));
        // Twice, so the second call starts from the first call's backward-pass history.
        for (int call = 0; call < 2; ++call) {
            reference_filtfilt(&want, x.data(), yw.data(), n);
            EXPECT_EQ(mIIRfiltfilt(&got, x.data(), yg.data(), n), 0);
            EXPECT_EQ(first_difference(yg.data(), yw.data(), yw.size()), -1);
            expect_same_filter_state(got, want);
        }

        IIRfilt separate = start, inplace = start;
        std::vector<double> ys(static_cast<size_t>(n)), yi = x;
        EXPECT_EQ(mIIRfiltfilt(&separate, x.data(), ys.data(), n), 0);
        EXPECT_EQ(mIIRfiltfilt(&inplace, yi.data(), yi.data(), n), 0);
        EXPECT_EQ(first_difference(yi.data(), ys.data(), ys.size()), -1);
        EXPECT_TRUE(same_record(inplace, separate));
    }
}

INSTANTIATE_TEST_SUITE_P(Taps, EveryOrder, ::testing::Range(1, IIR_MAX_TAPS + 1));

IIRfilt make_filter(std::initializer_list<double> b, std::initializer_list<double> a, double gain = 1.0)
{
    IIRfilt f;
    std::memset(&f, 0, sizeof f);
    f.ntaps = static_cast<int>(b.size());
    std::copy(b.begin(), b.end(), f.b);
    std::copy(a.begin(), a.end(), f.a);
    f.gain = gain;
    return f;
}

TEST(BlockFiltering, WorkedCases)
{
    struct Case {
        const char *what;
        IIRfilt filter;
        std::vector<std::vector<double>> blocks; // consecutive calls
        std::vector<std::vector<double>> expect;
        std::vector<double> xhist, yhist; // first m entries afterwards
    };
    const Case cases[] = {
        {"moving average", make_filter({0.5, 0.5}, {1, 0}), {{1, 0, 0}}, {{0.5, 0.5, 0}}, {0}, {0}},
        {"one pole, then a further call", make_filter({1, 0}, {1, -0.5}), {{1, 0, 0}, {0}},
         {{1, 0.5, 0.25}, {0.125}}, {0}, {0.125}},
        {"one tap scales by b0 times gain", make_filter({3}, {1}, 0.5), {{2, -4, 0.25}}, {{3, -6, 0.375}}, {}, {}},
        {"block shorter than the order shifts the history", make_filter({0, 0, 0, 1}, {1, 0, 0, 0}),
         {{1, 2}, {3}, {}, {4}}, {{0, 0}, {0}, {}, {1}}, {2, 3, 4}, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IIRfilt f = c.filter;
        for (size_t k = 0; k < c.blocks.size(); ++k) {
            const auto &x = c.blocks[k];
            std::vector<double> y(x.size() + 1, kUntouched);
            EXPECT_EQ(mIIRfilter(&f, x.data(), y.data(), static_cast<int>(x.size())), 0);
            std::vector<double> want = c.expect[k];
            want.push_back(kUntouched);
            EXPECT_EQ(y, want) << "call " << k;
        }
        const int m = f.ntaps - 1;
        EXPECT_EQ(std::vector<double>(f.xhist, f.xhist + m), c.xhist);
        EXPECT_EQ(std::vector<double>(f.yhist, f.yhist + m), c.yhist);
    }
}

TEST(BlockFiltering, EmptyBlockOnlyResetsLeadingCoefficient)
{
    std::mt19937_64 rng(7);
    for (auto fn : {mIIRfilter, mIIRfiltfilt}) {
        IIRfilt f = random_filter(rng, 5, 0.5);
        f.a[0] = kNaN;
        IIRfilt want = f;
        want.a[0] = 1.0;
        double y = kUntouched;
        EXPECT_EQ(fn(&f, nullptr, &y, 0), 0);
        EXPECT_TRUE(same_record(f, want));
        EXPECT_EQ(y, kUntouched);
    }
}

TEST(BlockFiltering, NonFiniteValuesFollowTheWrittenOrder)
{
    // An infinite tap-0 term meets the zero leading coefficient times itself: inf - 0*inf = NaN,
    // where a filter that skipped tap 0's feedback would give inf.
    struct Case {
        const char *what;
        IIRfilt filter;
        std::vector<double> x;
    };
    const double big = std::numeric_limits<double>::max();
    const Case cases[] = {
        {"tap-0 product overflows", make_filter({big, 0}, {1, 0}, 4.0), {1, 0, -1}},
        {"accumulator overflows at a later tap", make_filter({big, big, big}, {1, 0.25, 0}), {1, 1, 1, 0, 0}},
        {"infinite input", make_filter({1, 0.5}, {1, -0.5}), {kInf, 0, 1}},
        {"NaN gain", make_filter({1, 0.5}, {1, -0.5}, kNaN), {1, 2, 3}},
        {"infinite gain", make_filter({1, 0}, {1, 0}, kInf), {1, 0, -1}},
        {"negative-zero products", make_filter({-1, -0.0}, {1, 0.5}), {0, -0.0, 0}},
        {"negative-zero products, one tap", make_filter({-1}, {1}), {0, -0.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IIRfilt want = c.filter, got = c.filter;
        const int n = static_cast<int>(c.x.size());
        std::vector<double> yw(c.x.size()), yg(c.x.size());
        reference_filter(&want, c.x.data(), yw.data(), n);
        EXPECT_EQ(mIIRfilter(&got, c.x.data(), yg.data(), n), 0);
        EXPECT_EQ(first_difference(yg.data(), yw.data(), yw.size()), -1);
        EXPECT_TRUE(same_record(got, want));
    }
    IIRfilt f = make_filter({std::numeric_limits<double>::max(), 0}, {1, 0}, 4.0);
    const double x[] = {1.0, 0.0};
    double y[2];
    mIIRfilter(&f, x, y, 2);
    EXPECT_TRUE(std::isnan(y[0]));
    EXPECT_TRUE(std::isnan(y[1])) << "a zero feedback coefficient still carries the NaN on";

    IIRfilt g = make_filter({1, 0.5}, {1, -0.5}, kNaN);
    const double xs[] = {0, 0, 0};
    double ys[3];
    mIIRfilter(&g, xs, ys, 3);
    for (double v : ys)
        EXPECT_TRUE(std::isnan(v));
}

TEST(ZeroPhaseFiltering, AppliesTheGainTwice)
{
    IIRfilt f = make_filter({1}, {1}, 2.0);
    const std::vector<double> x = {1, -2, 0.5, 3};
    std::vector<double> y(x.size());
    ASSERT_EQ(mIIRfiltfilt(&f, x.data(), y.data(), 4), 0);
    EXPECT_EQ(y, (std::vector<double>{4, -8, 2, 12}));
}

TEST(ZeroPhaseFiltering, CancelsThePhaseOfASymmetricResponse)
{
    // Two-point average forward and backward: [0.25 0.5 0.25] centred on the impulse.
    IIRfilt f = make_filter({0.5, 0.5}, {1, 0});
    const std::vector<double> x = {0, 0, 1, 0, 0};
    std::vector<double> y(x.size());
    ASSERT_EQ(mIIRfiltfilt(&f, x.data(), y.data(), 5), 0);
    EXPECT_EQ(y, (std::vector<double>{0, 0.25, 0.5, 0.25, 0}));
}

// Taps beyond the arrays or a negative length would reach outside the record or the buffers:
// the call is refused, nothing is written, and the refusal is reported.
TEST(BlockFiltering, RefusesRecordsAndLengthsOutsideTheArrays)
{
    struct Case {
        int ntaps;
        int n;
        const char *message_start;
    };
    const Case cases[] = {
        {0, 4, "ntaps 0"}, {-3, 4, "ntaps -3"}, {IIR_MAX_TAPS + 1, 4, "ntaps 21"},
        {1 << 30, 4, "ntaps 1073741824"}, {3, -1, "negative block length -1"},
    };
    struct Fn {
        const char *name;
        int (*fn)(IIRfilt *, const double *, double *, int);
    };
    const Fn fns[] = {{"mIIRfilter", mIIRfilter}, {"mIIRfiltfilt", mIIRfiltfilt}};
    std::mt19937_64 rng(11);
    for (const Fn &fn : fns) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(fn.name) + " ntaps " + std::to_string(c.ntaps) + " n " + std::to_string(c.n));
            IIRfilt f = random_filter(rng, 3, 0.5);
            f.a[0] = 2.0;
            f.ntaps = c.ntaps;
            const IIRfilt before = f;
            const std::vector<double> x(4, 1.0);
            std::vector<double> y(4, kUntouched);
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(fn.fn(&f, x.data(), y.data(), c.n), -1);
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(err.rfind(std::string("### ") + fn.name + ": " + c.message_start, 0), 0u) << err;
            EXPECT_EQ(err.back(), '\n');
            EXPECT_TRUE(same_record(f, before));
            EXPECT_EQ(y, std::vector<double>(4, kUntouched));
        }
    }
}

// Caps the address space just above what the process uses now plus `headroom` bytes, so that
// allocations beyond it fail, then runs the zero-phase filter on a block of `n` samples.
// Exits 0 when the call failed cleanly: -1, output and record untouched.
[[maybe_unused]] void filtfilt_under_address_limit(size_t headroom, int n)
{
    std::mt19937_64 rng(13);
    IIRfilt f = random_filter(rng, 3, 0.5);
    const IIRfilt before = f;
    std::vector<double> x(static_cast<size_t>(n), 1.0), y(static_cast<size_t>(n), kUntouched);
    long pages = 0;
    if (std::FILE *fp = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(fp, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(fp);
    }
    if (pages == 0)
        std::_Exit(2);
    const rlimit limit{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom,
                       RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(3);
    const int r = mIIRfiltfilt(&f, x.data(), y.data(), n);
    bool untouched = true;
    for (double v : y)
        untouched = untouched && v == kUntouched;
    std::_Exit(r == -1 && untouched && same_record(f, before) ? 0 : 1);
}

TEST(ZeroPhaseFilteringDeathTest, ReportsEachFailedAllocation)
{
#ifdef VEXA_ASAN
    GTEST_SKIP() << "the address sanitizer reserves the address space this test limits";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int n = 8 << 20; // 64 MB per temporary vector
    EXPECT_EXIT(filtfilt_under_address_limit(16u << 20, n), ::testing::ExitedWithCode(0),
                "^### mIIRfiltfilt: error allocating tmp1 vector\\.\n$");
    EXPECT_EXIT(filtfilt_under_address_limit(100u << 20, n), ::testing::ExitedWithCode(0),
                "^### mIIRfiltfilt: error allocating tmp2 vector\\.\n$");
#endif
}

} // namespace
