// Several channels side by side: every channel, on every instruction set the processor has and
// with outputs stored through the caches or around them, equals mIIRfilter / mIIRfiltfilt on that
// channel's record alone, output and record bit for bit, over consecutive calls of lengths around
// the kernels' window fills and blocks, on buffers that start anywhere a double may.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "iir_channels.h"
#include "iir_reference.h"

using namespace vexa::test;
using vexa::iir::Isa;
using vexa::iir::Stores;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const char *name_of(Isa isa)
{
    switch (isa) {
    case Isa::avx512: return "avx512";
    case Isa::avx2: return "avx2";
    case Isa::sse2: return "sse2";
    }
    return "?";
}

struct Channels {
    std::vector<IIRfilt> got, want;
    // Each channel's arrays start `shift[c]` doubles into their vectors, so that channels lie on
    // every alignment to the vectors, alike or unlike channel 0's.
    std::vector<int> shift;
    std::vector<std::vector<double>> x, y, yw, work;

    Channels(std::mt19937_64 &rng, int nchan, int ntaps)
    {
        std::uniform_real_distribution<double> pick(0.0, 1.0);
        for (int c = 0; c < nchan; ++c) {
            // Gains of exactly 1.0 and others side by side, and leading coefficients the
            // filtering must ignore.
            const double u = pick(rng);
            IIRfilt f = random_filter(rng, ntaps, u < 0.4 ? 1.0 : u < 0.8 ? 0.5 + u : -1.25);
            f.a[0] = c % 3 == 0 ? 1.0 : c % 3 == 1 ? 2.0 : kNaN;
            got.push_back(f);
            want.push_back(f);
            shift.push_back(rng() % 2 == 0 ? 0 : static_cast<int>(rng() % 8));
        }
        x.resize(nchan);
        y.resize(nchan);
        yw.resize(nchan);
        work.resize(nchan);
    }

    void fill(std::mt19937_64 &rng, int n)
    {
        for (size_t c = 0; c < x.size(); ++c) {
            x[c].assign(static_cast<size_t>(shift[c]), 0.0);
            const std::vector<double> s = random_signal(rng, n);
            x[c].insert(x[c].end(), s.begin(), s.end());
            y[c].assign(static_cast<size_t>(shift[c] + n) + 1, -7777.25);
            yw[c] = y[c];
            work[c].assign(static_cast<size_t>(shift[c] + n) + 1, 0.0);
        }
    }
    const double *in(int c) const { return x[c].data() + shift[c]; }
    double *at(std::vector<std::vector<double>> &v, int c) { return v[c].data() + shift[c]; }
    std::vector<const double *> ins() const
    {
        std::vector<const double *> p;
        for (size_t c = 0; c < x.size(); ++c) p.push_back(in(static_cast<int>(c)));
        return p;
    }
    std::vector<double *> outs(std::vector<std::vector<double>> &v)
    {
        std::vector<double *> p;
        for (size_t c = 0; c < v.size(); ++c) p.push_back(at(v, static_cast<int>(c)));
        return p;
    }
};

struct Setting {
    Isa isa;
    Stores stores;
};

const char *name_of(Stores stores)
{
    switch (stores) {
    case Stores::by_size: return "by_size";
    case Stores::cached: return "cached";
    case Stores::streaming: return "streaming";
    }
    return "?";
}

void PrintTo(const Setting &s, std::ostream *os) { *os << name_of(s.isa) << ", " << name_of(s.stores); }

class ChannelsOnIsa : public testing::TestWithParam<Setting> {
protected:
    void SetUp() override
    {
        if (!vexa::iir::isa_supported(GetParam().isa))
            GTEST_SKIP() << name_of(GetParam().isa) << " not supported here";
    }
};

void run_cases(Setting setting, bool zerophase, unsigned seed)
{
    std::mt19937_64 rng(seed);
    const int counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 24, 31, 33, 64};
    for (int nchan : counts) {
        for (int round = 0; round < 4; ++round) {
            const int ntaps = 1 + static_cast<int>(rng() % IIR_MAX_TAPS);
            const int m = ntaps - 1;
            Channels ch(rng, nchan, ntaps);
            // Consecutive calls: empty, shorter than the order, around a window fill, longer, and
            // long enough that the loads are fetched ahead for a while before the end.
            const int lengths[] = {0, m > 1 ? m - 1 : 1, 31, 32, 33, 1, 100, 257, 70, 1100};
            for (int n : lengths) {
                SCOPED_TRACE(std::string(name_of(setting.isa)) + (zerophase ? " zero phase" : " forward") +
                             ": nchan " + std::to_string(nchan) + ", ntaps " + std::to_string(ntaps) +
                             ", n " + std::to_string(n));
                ch.fill(rng, n);
                const auto in = ch.ins();
                auto out = ch.outs(ch.y), work = ch.outs(ch.work);
                if (zerophase)
                    vexa::iir::filtfilt_channels(ch.got.data(), nchan, in.data(), out.data(), work.data(), n,
                                                 setting.isa, setting.stores);
                else
                    vexa::iir::filter_channels(ch.got.data(), nchan, in.data(), out.data(), n, setting.isa,
                                               setting.stores);
                for (int c = 0; c < nchan; ++c) {
                    if (zerophase)
                        ASSERT_EQ(mIIRfiltfilt(&ch.want[c], ch.in(c), ch.at(ch.yw, c), n), 0);
                    else
                        ASSERT_EQ(mIIRfilter(&ch.want[c], ch.in(c), ch.at(ch.yw, c), n), 0);
                    ASSERT_EQ(first_difference(ch.y[c].data(), ch.yw[c].data(), ch.y[c].size()), -1)
                        << "channel " << c << ", shift " << ch.shift[c];
                    ASSERT_TRUE(same_record(ch.got[c], ch.want[c])) << "channel " << c;
                }
            }
        }
    }
}

TEST_P(ChannelsOnIsa, ForwardEqualsEachChannelAlone) { run_cases(GetParam(), false, 11); }

TEST_P(ChannelsOnIsa, ZeroPhaseEqualsEachChannelAlone) { run_cases(GetParam(), true, 12); }

// Zero phase may write over its input, as the single-channel form may.
TEST_P(ChannelsOnIsa, ZeroPhaseInPlace)
{
    std::mt19937_64 rng(13);
    for (int nchan : {3, 10}) {
        Channels ch(rng, nchan, 5);
        for (int &k : ch.shift) k = 0;
        ch.fill(rng, 70);
        std::vector<double *> inout;
        for (auto &v : ch.x) inout.push_back(v.data());
        std::vector<std::vector<double>> original = ch.x;
        auto work = ch.outs(ch.work);
        vexa::iir::filtfilt_channels(ch.got.data(), nchan, inout.data(), inout.data(), work.data(), 70,
                                     GetParam().isa, GetParam().stores);
        for (int c = 0; c < nchan; ++c) {
            ASSERT_EQ(mIIRfiltfilt(&ch.want[c], original[c].data(), ch.yw[c].data(), 70), 0);
            EXPECT_EQ(first_difference(ch.x[c].data(), ch.yw[c].data(), 70), -1) << "channel " << c;
        }
    }
}

// Values that the sums must carry exactly: infinities, NaN, signed zeros.
TEST_P(ChannelsOnIsa, SpecialValuesAsAlone)
{
    const double kInf = std::numeric_limits<double>::infinity();
    std::mt19937_64 rng(14);
    Channels ch(rng, 6, 3);
    for (int &k : ch.shift) k = 0;
    ch.fill(rng, 40);
    ch.x[0][3] = kInf;
    ch.x[1][5] = -kInf;
    ch.x[2][7] = kNaN;
    for (double &v : ch.x[3]) v = -0.0;
    ch.got[4].b[1] = 0.0;
    ch.got[4].b[0] = -0.0;
    ch.want[4] = ch.got[4];
    const auto in = ch.ins();
    auto out = ch.outs(ch.y);
    vexa::iir::filter_channels(ch.got.data(), 6, in.data(), out.data(), 40, GetParam().isa, GetParam().stores);
    for (int c = 0; c < 6; ++c) {
        ASSERT_EQ(mIIRfilter(&ch.want[c], ch.x[c].data(), ch.yw[c].data(), 40), 0);
        EXPECT_EQ(first_difference(ch.y[c].data(), ch.yw[c].data(), 41), -1) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Isa, ChannelsOnIsa,
                         testing::Values(Setting{Isa::sse2, Stores::by_size}, Setting{Isa::avx2, Stores::by_size},
                                         Setting{Isa::avx512, Stores::by_size}, Setting{Isa::avx2, Stores::streaming},
                                         Setting{Isa::avx512, Stores::streaming}),
                         [](const testing::TestParamInfo<Setting> &info) {
                             return std::string(name_of(info.param.isa)) + "_" + name_of(info.param.stores);
                         });

} // namespace
