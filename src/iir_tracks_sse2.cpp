// Coefficient-track kernels for sse2, the baseline: 2 samples per vector in the feed-forward sums.
#define VEXA_ISA sse2
#define VEXA_ISA_WIDTH 2
#include "iir_tracks_pass.inc"
