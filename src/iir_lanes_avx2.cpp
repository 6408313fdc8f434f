// Multi-channel kernels for avx2: 4 channels per vector.
#include <immintrin.h>

#define VEXA_ISA avx2
#define VEXA_ISA_TARGET "avx2"
#define VEXA_ISA_WIDTH 4
#define VEXA_ISA_STREAM _mm256_stream_pd
#include "iir_lanes_pass.inc"
