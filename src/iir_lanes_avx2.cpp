// Multi-channel kernels for avx2: 4 channels per vector.
#include <immintrin.h>

#include "iir_channels.h"
#include "isa_target.h"

VEXA_TARGET_PUSH("avx2")

namespace {
using V = double __attribute__((vector_size(32)));
constexpr int W = 4;
inline void stream(double *p, V v) { _mm256_stream_pd(p, v); }
inline void fence() { _mm_sfence(); }
#include "iir_lanes.h"
} // namespace

namespace vexa::iir::lanes_avx2 {
void pass(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n, bool reversed,
          bool streaming)
{
    lanes_pass(filt, nchan, in, out, n, reversed, streaming);
}
} // namespace vexa::iir::lanes_avx2

VEXA_TARGET_POP
