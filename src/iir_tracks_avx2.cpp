// Coefficient-track kernels for avx2: 4 samples per vector in the feed-forward sums.
#include <immintrin.h>

#define VEXA_ISA avx2
#define VEXA_ISA_TARGET "avx2"
#define VEXA_ISA_WIDTH 4
// Not every return path of the kernels clears the upper halves, and legacy SSE code run
// afterwards with them dirty is slowed down by half.
#define VEXA_ISA_LEAVE _mm256_zeroupper()
#include "iir_tracks_pass.inc"
