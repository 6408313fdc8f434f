// Coefficient-track kernels for avx2: 4 samples per vector in the feed-forward sums.
#include <immintrin.h>
#include <utility>

#include "iir_tracks_isa.h"
#include "isa_target.h"

VEXA_TARGET_PUSH("avx2")
namespace {
using V = double __attribute__((vector_size(32)));
constexpr int W = 4;
#include "iir_tracks.h"
} // namespace

namespace vexa::iir::tracks_avx2 {
void pass(IIRfiltAdapt *filt, const double *in, double *out, int n)
{
    tracks_pass(filt, in, out, n);
    // Not every return path of the kernels clears the upper halves, and legacy SSE code run
    // afterwards with them dirty is slowed down by half.
    _mm256_zeroupper();
}
} // namespace vexa::iir::tracks_avx2
VEXA_TARGET_POP
