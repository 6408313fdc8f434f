// Coefficient-track kernels for sse2: 2 samples per vector in the feed-forward sums.
#include <utility>

#include "iir_tracks_isa.h"

namespace {
using V = double __attribute__((vector_size(16)));
constexpr int W = 2;
#include "iir_tracks.h"
} // namespace

namespace vexa::iir::tracks_sse2 {
void pass(IIRfiltAdapt *filt, const double *in, double *out, int n) { tracks_pass(filt, in, out, n); }
} // namespace vexa::iir::tracks_sse2
