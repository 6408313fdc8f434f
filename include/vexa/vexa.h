/* libvexa: real-time and signal blocks for Scicos, an IIR filter library and microsecond time
 * helpers. Include this header for the whole public API. */
#ifndef VEXA_VEXA_H
#define VEXA_VEXA_H

#include "vexa/iir_filter.h"
#include "vexa/soft_rt.h"
#include "vexa/blocks.h"

#endif
