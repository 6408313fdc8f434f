// Filtering: gains, block filtering, zero-phase filtering and filtering with coefficient tracks.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "iir_kernels.h"
#include "vexa/iir_filter.h"

namespace {

// Taps beyond the arrays, or a negative length, would read and write outside the record and the
// caller's buffers: such calls are refused before anything is touched.
bool taps_valid(const char *fn, int ntaps, int n, int max_n = INT_MAX)
{
    if (ntaps < 1 || ntaps > IIR_MAX_TAPS) {
        std::fprintf(stderr, "### %s: ntaps %d outside 1..%d.\n", fn, ntaps, IIR_MAX_TAPS);
        return false;
    }
    if (n < 0) {
        std::fprintf(stderr, "### %s: negative block length %d.\n", fn, n);
        return false;
    }
    if (n > max_n) {
        std::fprintf(stderr, "### %s: block length %d longer than the coefficient tracks (%d).\n", fn, n,
                     max_n);
        return false;
    }
    return true;
}

// The history after a block is the last m samples of the old history followed by the block.
void advance_history(double *hist, const double *block, int m, int n)
{
    if (n >= m) {
        for (int k = 0; k < m; ++k)
            hist[k] = block[n - m + k];
    } else {
        for (int k = 0; k < m - n; ++k)
            hist[k] = hist[k + n];
        for (int k = m - n; k < m; ++k)
            hist[k] = block[k - (m - n)];
    }
}

void filter_block(IIRfilt *filt, const double *in, double *out, int n)
{
    const int m = filt->ntaps - 1;
    filt->a[0] = 0.0;

    // Multiplying by a gain of exactly 1.0 is exact, so that case simply skips the products.
    double bg[IIR_MAX_TAPS];
    const double *coef_b = filt->b;
    if (filt->gain != 1.0) {
        for (int j = 0; j <= m; ++j)
            bg[j] = filt->b[j] * filt->gain;
        coef_b = bg;
    }
    const vexa::iir::Kernel kernel = vexa::iir::kernels[m];

    // The first m samples reach into the histories: run them on a copy that puts the history
    // right before the block, then the rest directly on the caller's arrays.
    const int head = n < m ? n : m;
    if (head > 0) {
        double xs[2 * IIR_MAX_TAPS];
        double ys[2 * IIR_MAX_TAPS];
        for (int k = 0; k < m; ++k) {
            xs[k] = filt->xhist[k];
            ys[k] = filt->yhist[k];
        }
        for (int k = 0; k < head; ++k)
            xs[m + k] = in[k];
        kernel(coef_b, filt->a, xs + m, ys + m, head);
        for (int k = 0; k < head; ++k)
            out[k] = ys[m + k];
    }
    if (n > head)
        kernel(coef_b, filt->a, in + head, out + head, n - head);

    advance_history(filt->xhist, in, m, n);
    advance_history(filt->yhist, out, m, n);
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
        std::fputs("### mIIRfiltfilt: error allocating tmp1 vector.\n", stderr);
        return -1;
    }
    Vector tmp2 = allocate(n);
    if (!tmp2) {
        std::fputs("### mIIRfiltfilt: error allocating tmp2 vector.\n", stderr);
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
    const int m = filt->ntaps - 1;
    const vexa::iir::AdaptKernel kernel = vexa::iir::adapt_kernels[m];

    const int head = n < m ? n : m;
    if (head > 0) {
        double xs[2 * IIR_MAX_TAPS];
        double ys[2 * IIR_MAX_TAPS];
        for (int k = 0; k < m; ++k) {
            xs[k] = filt->xhist[k];
            ys[k] = filt->yhist[k];
        }
        for (int k = 0; k < head; ++k)
            xs[m + k] = in[k];
        kernel(filt, 0, xs + m, ys + m, head);
        for (int k = 0; k < head; ++k)
            out[k] = ys[m + k];
    }
    if (n > head)
        kernel(filt, head, in + head, out + head, n - head);

    advance_history(filt->xhist, in, m, n);
    advance_history(filt->yhist, out, m, n);
    for (double &v : filt->a[0])
        v = 1.0;
    return 0;
}

} // extern "C"
