// Multi-channel kernels for sse2: 2 channels per vector.
#include <immintrin.h>

#define VEXA_ISA sse2
#define VEXA_ISA_TARGET "sse2"
#define VEXA_ISA_WIDTH 2
#define VEXA_ISA_STREAM _mm_stream_pd
#include "iir_lanes_pass.inc"
