// Several channels filtered side by side: each channel has its own record (history, and
// coefficients that may differ), and every channel's samples come out bit for bit as
// mIIRfilter / mIIRfiltfilt would give them on that record alone. Channels sit in the lanes of
// vector registers, so the recurrences of several channels share each multiply's and add's
// latency; each lane does exactly the scalar operations in the scalar order.
#pragma once

#include "cpu_isa.h"
#include "vexa/iir_filter.h"

namespace vexa::iir {

// How a pass stores its outputs. Outputs that would not stay in the caches anyway are better
// stored around them (streaming stores, on the outputs that lie on whole vectors): memory is then
// spared the reading of every output line before it is written. The bits stored are the same.
enum class Stores { by_size, cached, streaming };

// by_size streams the passes whose outputs, all channels together, exceed this many bytes.
inline constexpr long kStreamBytes = 32L << 20;

// How many samples ahead of its loads each channel's input is fetched into the caches (4 KiB).
// A group reads 8 or 16 streams side by side and writes as many; on frames that outgrow the
// caches the processor's own prefetchers leave it waiting on memory (measured, 8 channels of
// 10^6 samples ran 1.3-1.4x faster told what comes next; 128 samples ahead gained less).
inline constexpr long kFetchAhead = 512;

// Filters in[c][0..n-1] into out[c][0..n-1] through filt[c] for every c < nchan, exactly as
// mIIRfilter(&filt[c], in[c], out[c], n). All records have the same ntaps (1..IIR_MAX_TAPS);
// n >= 0; no output array overlaps an input array. Allocates nothing. `isa` is the widest instruction
// set to use; it must be supported.
void filter_channels(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n,
                     Isa isa = best_isa(), Stores stores = Stores::by_size);

// Zero phase on every channel, exactly as mIIRfiltfilt(&filt[c], in[c], out[c], n): forward
// into work[c] (n doubles, the caller's), then backward from work[c] into out[c]; in[c] may be
// out[c]. Allocates nothing.
void filtfilt_channels(IIRfilt *filt, int nchan, const double *const *in, double *const *out,
                       double *const *work, int n, Isa isa = best_isa(), Stores stores = Stores::by_size);

// One pass of each instruction set's kernels. With `reversed`, sample i of the pass is element
// n-1-i of in[c] and out[c]; with `streaming`, the outputs that lie on whole vectors are stored
// around the caches.
namespace lanes_sse2 {
void pass(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n, bool reversed,
          bool streaming);
}
namespace lanes_avx2 {
void pass(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n, bool reversed,
          bool streaming);
}
namespace lanes_avx512 {
void pass(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n, bool reversed,
          bool streaming);
}

} // namespace vexa::iir
