// Filtering: gains, block filtering, zero-phase filtering and filtering with coefficient tracks.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "console.h"
#include "cpu_isa.h"
#include "iir_kernels.h"
#include "iir_tracks_isa.h"
#include "vexa/iir_filter.h"

namespace {

// Taps beyond the arrays, or a negative length, would read and write outside the record and the
// caller's buffers: such calls are refused before anything is touched.
bool taps_valid(const char *fn, int ntaps, int n, int max_n = INT_MAX)
{
    if (ntaps < 1 || ntaps > IIR_MAX_TAPS) {
        vexa::warn("### %s: ntaps %d outside 1..%d.\n", fn, ntaps, IIR_MAX_TAPS);
        return false;
    }
    if (n < 0) {
        vexa::warn("### %s: negative block length %d.\n", fn, n);
        return false;
    }
    if (n > max_n) {
        vexa::warn("### %s: block length %d longer than the coefficient tracks (%d).\n", fn, n,
                     max_n);
        return false;
    }
    return true;
}

void filter_block(IIRfilt *filt, const double *in, double *out, int n)
{
    const int m = filt->ntaps - 1;
    filt->a[0] = 0.0;
    if (filt->gain == 1.0)
        vexa::iir::call_kernels<true>[m](filt, in, out, n);
    else
        vexa::iir::call_kernels<false>[m](filt, in, out, n);
    filt->a[0] = 1.0;
}

struct FreeDeleter {
    void operator()(double *p) const { std::free(p); }
};
using Vector = std::unique_ptr<double[], FreeDeleter>;

Vector allocate(int n)
{
    // malloc(0) may return a null pointer, which is no failure for an empty block.
    return Vector(static_cast<double *>(std::malloc(sizeof(double) * static_cast<std::size_t>(n > 0 ? n : 1))));
}

} // namespace

extern "C" {

double iirdcgain(const double *b, const double *a, int count)
{
    double num = 0.0;
    double den = 0.0;
    for (int k = 0; k < count; ++k) {
        num = num + b[k];
        den = den + a[k];
    }
    return num / den;
}

double iirhfgain(const double *b, const double *a, int count)
{
    // H(-1): the signs are exactly +-1, so only the summation rounds.
    double num = 0.0;
    double den = 0.0;
    for (int k = 0; k < count; ++k) {
        if (k % 2 == 0) {
            num = num + b[k];
            den = den + a[k];
        } else {
            num = num - b[k];
            den = den - a[k];
        }
    }
    return num / den;
}

int iirnormalise(double *coeffs, int count, double divisor)
{
    for (int k = 0; k < count; ++k)
        coeffs[k] = coeffs[k] / divisor;
    return 0;
}

int mIIRfilter(IIRfilt *filt, const double *in, double *out, int n)
{
    if (!taps_valid("mIIRfilter", filt->ntaps, n))
        return -1;
    filter_block(filt, in, out, n);
    return 0;
}

int mIIRfiltfilt(IIRfilt *filt, const double *in, double *out, int n)
{
    if (!taps_valid("mIIRfiltfilt", filt->ntaps, n))
        return -1;
    Vector tmp1 = allocate(n);
    if (!tmp1) {
        vexa::warn_text("### mIIRfiltfilt: error allocating tmp1 vector.\n");
        return -1;
    }
    Vector tmp2 = allocate(n);
    if (!tmp2) {
        vexa::warn_text("### mIIRfiltfilt: error allocating tmp2 vector.\n");
        return -1;
    }
    filter_block(filt, in, tmp1.get(), n);
    for (int i = 0; i < n; ++i)
        tmp2[i] = tmp1[n - 1 - i];
    filter_block(filt, tmp2.get(), tmp1.get(), n);
    for (int i = 0; i < n; ++i)
        out[i] = tmp1[n - 1 - i];
    return 0;
}

int mIIRfilterAdapt(IIRfiltAdapt *filt, const double *in, double *out, int n)
{
    if (!taps_valid("mIIRfilterAdapt", filt->ntaps, n, IIR_ADAPT_LEN))
        return -1;
    // Four doubles to a vector halve the instructions of the sums and copies that the
    // recurrence has to hide; wider vectors measured no faster. The orders read in place
    // measured fastest in the baseline instruction set.
    if (vexa::iir::best_isa() == vexa::iir::Isa::sse2 || vexa::iir::tracks_in_place(filt->ntaps))
        vexa::iir::tracks_sse2::pass(filt, in, out, n);
    else
        vexa::iir::tracks_avx2::pass(filt, in, out, n);
    return 0;
}

} // extern "C"
