// mIIRfilterAdapt's kernels for each instruction set, on a call already checked: 1 <= ntaps <=
// IIR_MAX_TAPS, 0 <= n <= IIR_ADAPT_LEN. Each filters the whole call and leaves the a[0] track at
// 1.0, bit for bit as the column loop. The choice among them is made at run time (best_isa).
#pragma once

#include "cpu_isa.h"
#include "vexa/iir_filter.h"

namespace vexa::iir {

// Orders whose 2m + 1 tracks fit the ways of a cache set side by side may read them in place,
// with the recent samples in registers; measured, that is the faster way at orders 2 and 4 only.
constexpr bool tracks_in_place(int ntaps) { return ntaps == 3 || ntaps == 5; }

namespace tracks_sse2 {
void pass(IIRfiltAdapt *filt, const double *in, double *out, int n);
}
namespace tracks_avx2 {
void pass(IIRfiltAdapt *filt, const double *in, double *out, int n);
}
} // namespace vexa::iir
