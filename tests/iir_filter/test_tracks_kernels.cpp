// The coefficient-track kernels of every instruction set the processor has, called directly:
// bit for bit the column loop, output, histories and the a[0] track, at every order, for block
// lengths around the chunk and line boundaries and records at every alignment within a line.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "iir_channels.h"
#include "iir_reference.h"
#include "iir_tracks_isa.h"

using namespace vexa::test;
using vexa::iir::Isa;

namespace {

using Kernel = void (*)(IIRfiltAdapt *, const double *, double *, int);

struct Variant {
    const char *name;
    Isa isa;
    Kernel pass;
};

const Variant kVariants[] = {
    {"sse2", Isa::sse2, vexa::iir::tracks_sse2::pass},
    {"avx2", Isa::avx2, vexa::iir::tracks_avx2::pass},
};

// A record placed `skew` doubles past a cache-line boundary, so that the kernels meet the tracks
// at every phase of their lines.
class Placed {
public:
    explicit Placed(int skew)
        : raw_(new unsigned char[sizeof(IIRfiltAdapt) + 128]),
          rec_(reinterpret_cast<IIRfiltAdapt *>(raw_.get() + line_offset(raw_.get(), skew)))
    {
        new (rec_) IIRfiltAdapt{};
    }
    IIRfiltAdapt *get() const { return rec_; }

private:
    // b[0][0] lies 64 bytes into the record.
    static std::size_t line_offset(const unsigned char *p, int skew)
    {
        const auto addr = reinterpret_cast<std::uintptr_t>(p) + 64;
        return (64 - addr % 64) % 64 + 8 * static_cast<std::size_t>(skew);
    }
    std::unique_ptr<unsigned char[]> raw_;
    IIRfiltAdapt *rec_;
};

void fill_random(std::mt19937_64 &rng, IIRfiltAdapt *f, int ntaps, double gain)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    f->ntaps = ntaps;
    f->gain = gain;
    for (int j = 0; j < IIR_MAX_TAPS; ++j) {
        for (int i = 0; i < IIR_ADAPT_LEN; ++i) {
            f->b[j][i] = d(rng);
            f->a[j][i] = j == 0 ? 1e300 * d(rng) : d(rng) / ntaps;
        }
        f->xhist[j] = d(rng);
        f->yhist[j] = d(rng);
    }
}

bool a0_all_one(const IIRfiltAdapt &f)
{
    for (double v : f.a[0])
        if (!same_bits_d(v, 1.0))
            return false;
    return true;
}

class EveryVariant : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        if (!vexa::iir::isa_supported(GetParam().isa))
            GTEST_SKIP() << GetParam().name << " not supported here";
    }
};

TEST_P(EveryVariant, MatchesTheColumnLoopAtEveryOrderLengthAndAlignment)
{
    const Kernel pass = GetParam().pass;
    std::mt19937_64 rng(12);
    for (const int skew : {0, 3, 7}) {
        Placed want(skew), got(skew);
        for (int ntaps = 1; ntaps <= IIR_MAX_TAPS; ++ntaps) {
            fill_random(rng, want.get(), ntaps, ntaps % 3 == 0 ? 1.0 : -0.625);
            // Lengths within the first samples, at the first line and chunk edges after them,
            // one sample short of and past a whole chunk, and the whole tracks.
            const int m = ntaps - 1;
            for (const int n : {0, 1, m, m + 1, m + 8, m + 9, 40, 71, 72, 73, 104, 105, 500, IIR_ADAPT_LEN - 1,
                                IIR_ADAPT_LEN}) {
                SCOPED_TRACE("skew " + std::to_string(skew) + " ntaps " + std::to_string(ntaps) + " n " +
                             std::to_string(n));
                std::memcpy(got.get(), want.get(), sizeof(IIRfiltAdapt));
                const std::vector<double> x = random_signal(rng, n);
                std::vector<double> yw(static_cast<std::size_t>(n) + 1, -7.5), yg = yw;
                reference_adapt(want.get(), x.data(), yw.data(), n);
                pass(got.get(), x.data(), yg.data(), n);
                ASSERT_EQ(first_difference(yg.data(), yw.data(), yw.size()), -1);
                ASSERT_EQ(std::memcmp(got.get(), want.get(), sizeof(IIRfiltAdapt)), 0);
                // The next length starts from a leading track that is not yet all 1.0.
                want.get()->a[0][n / 2] = -3.0;
            }
        }
    }
}

TEST_P(EveryVariant, InputOrOutputInTheLeadingTrackAsIfItWereSetLast)
{
    // The a[0] track takes no part in filtering, so a caller may keep its samples there; the
    // track is still left all 1.0 afterwards, as if set after the whole block.
    const Kernel pass = GetParam().pass;
    std::mt19937_64 rng(13);
    for (const int ntaps : {2, 9, 20}) {
        for (const bool output : {false, true}) {
            SCOPED_TRACE(std::to_string(ntaps) + (output ? " output" : " input"));
            Placed want(0), got(0);
            fill_random(rng, want.get(), ntaps, 0.5);
            const int n = 1000, at = 37;
            const std::vector<double> signal = random_signal(rng, n);
            std::vector<double> elsewhere(n), yw(n), yg(n);
            if (!output)
                std::memcpy(want.get()->a[0] + at, signal.data(), sizeof(double) * n);
            std::memcpy(got.get(), want.get(), sizeof(IIRfiltAdapt));
            if (output) {
                reference_adapt(want.get(), signal.data(), want.get()->a[0] + at, n);
                pass(got.get(), signal.data(), got.get()->a[0] + at, n);
            } else {
                reference_adapt(want.get(), want.get()->a[0] + at, yw.data(), n);
                pass(got.get(), got.get()->a[0] + at, yg.data(), n);
                EXPECT_EQ(first_difference(yg.data(), yw.data(), n), -1);
            }
            EXPECT_TRUE(a0_all_one(*got.get()));
            EXPECT_EQ(std::memcmp(got.get(), want.get(), sizeof(IIRfiltAdapt)), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Isa, EveryVariant, ::testing::ValuesIn(kVariants),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
