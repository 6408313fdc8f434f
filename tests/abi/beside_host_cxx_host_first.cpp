#include <scicos_block4.h>
#include "vexa/vexa.h"
#define VEXA_PROBE vexa_probe_cxx_host_first
#include "beside_host.inc"
