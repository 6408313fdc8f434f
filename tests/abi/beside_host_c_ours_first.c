/* Without the host's include directory on the path: the header found as <scilab/...>. */
#include "vexa/vexa.h"
#include <scilab/scicos_block4.h>
#define VEXA_PROBE vexa_probe_c_ours_first
#include "beside_host.inc"
