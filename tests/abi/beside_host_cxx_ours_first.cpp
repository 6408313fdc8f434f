#include "vexa/vexa.h"
#include <scicos_block4.h>
#define VEXA_PROBE vexa_probe_cxx_ours_first
#include "beside_host.inc"
