// Multi-channel kernels for avx512f: 8 channels per vector.
#include <immintrin.h>

#define VEXA_ISA avx512
#define VEXA_ISA_TARGET "avx512f"
#define VEXA_ISA_WIDTH 8
#define VEXA_ISA_STREAM _mm512_stream_pd
#include "iir_lanes_pass.inc"
