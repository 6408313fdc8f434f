// Choice of the multi-channel kernels at run time: the library runs on any x86-64 processor and
// takes the widest vectors the processor and the operating system support.
#include "iir_channels.h"

namespace vexa::iir {

namespace {

// Lanes beyond the channels cost as much as filled ones: the widest vectors take the channels in
// groups of 8 (measured, the fastest width from 8 channels on), 4-lane vectors what remains from
// 3 channels on, 2-lane vectors the last one or two. Passes whose outputs outgrow the caches store
// them around the caches where a vector fills a cache line.
void pass(Isa widest, Stores stores, IIRfilt *filt, int nchan, const double *const *in, double *const *out,
          int n, bool reversed)
{
    const bool streaming = stores == Stores::streaming ||
                           (stores == Stores::by_size &&
                            static_cast<long>(nchan) * n * static_cast<long>(sizeof(double)) > kStreamBytes);
    int c = 0;
    if (widest == Isa::avx512 && nchan >= 8) {
        const int k = nchan / 8 * 8;
        lanes_avx512::pass(filt, k, in, out, n, reversed, streaming);
        c = k;
    }
    if (widest != Isa::sse2 && nchan - c >= 3) {
        lanes_avx2::pass(filt + c, nchan - c, in + c, out + c, n, reversed, streaming);
        c = nchan;
    }
    if (c < nchan)
        lanes_sse2::pass(filt + c, nchan - c, in + c, out + c, n, reversed, streaming);
}

} // namespace

void filter_channels(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n, Isa isa,
                     Stores stores)
{
    if (nchan > 0)
        pass(isa, stores, filt, nchan, in, out, n, false);
}

void filtfilt_channels(IIRfilt *filt, int nchan, const double *const *in, double *const *out,
                       double *const *work, int n, Isa isa, Stores stores)
{
    if (nchan <= 0)
        return;
    pass(isa, stores, filt, nchan, in, work, n, false);
    // Reading the forward result from its end and writing the output from its end is the
    // reversal, reversed filtering and reversal again of the two-vector form.
    pass(isa, stores, filt, nchan, work, out, n, true);
}

} // namespace vexa::iir
