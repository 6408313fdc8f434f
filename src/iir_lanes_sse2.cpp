// Multi-channel kernels for sse2: 2 channels per vector.
#include <immintrin.h>

#include "iir_channels.h"
#include "isa_target.h"

VEXA_TARGET_PUSH("sse2")

namespace {
using V = double __attribute__((vector_size(16)));
constexpr int W = 2;
inline void stream(double *p, V v) { _mm_stream_pd(p, v); }
inline void fence() { _mm_sfence(); }
#include "iir_lanes.h"
} // namespace

namespace vexa::iir::lanes_sse2 {
void pass(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n, bool reversed,
          bool streaming)
{
    lanes_pass(filt, nchan, in, out, n, reversed, streaming);
}
} // namespace vexa::iir::lanes_sse2

VEXA_TARGET_POP
