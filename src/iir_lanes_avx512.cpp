// Multi-channel kernels for avx512f: 8 channels per vector.
#include <immintrin.h>

#include "iir_channels.h"
#include "isa_target.h"

VEXA_TARGET_PUSH("avx512f")

namespace {
using V = double __attribute__((vector_size(64)));
constexpr int W = 8;
inline void stream(double *p, V v) { _mm512_stream_pd(p, v); }
inline void fence() { _mm_sfence(); }
#include "iir_lanes.h"
} // namespace

namespace vexa::iir::lanes_avx512 {
void pass(IIRfilt *filt, int nchan, const double *const *in, double *const *out, int n, bool reversed,
          bool streaming)
{
    lanes_pass(filt, nchan, in, out, n, reversed, streaming);
}
} // namespace vexa::iir::lanes_avx512

VEXA_TARGET_POP
