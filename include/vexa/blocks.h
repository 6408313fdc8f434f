/*
 * Computational functions of the six Scicos blocks (type 4). The simulator calls each with the
 * block record and a flag: 4 initialises, 1 updates the outputs, 5 ends; other flags do nothing.
 * Results reach the host only through the output ports; no host function is called.
 */
#ifndef VEXA_BLOCKS_H
#define VEXA_BLOCKS_H

#include "vexa/export.h"
#include "vexa/scicos_block.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Soft real-time pacing. ipar = [priority switch, wait method, deadline mode, period in ms];
 * outputs: elapsed time, step time, slack (seconds). */
VEXA_API void sci_soft_rt(scicos_block *block, int flag);

/* Parallel-to-serial. ipar = [nchan, framelen]; nchan inputs of framelen samples, nchan scalar
 * outputs; one sample per channel per activation event. */
VEXA_API void rt_par2ser(scicos_block *block, int flag);

/* Serial-to-parallel. ipar = [nchan, framelen]; nchan scalar inputs, nchan outputs of framelen
 * samples, written when a frame is complete. */
VEXA_API void rt_ser2par(scicos_block *block, int flag);

/* IIR filter. ipar = [nchan, nsamp, order, zerophase]; rpar = numerator then denominator,
 * order + 1 coefficients each, ascending powers of z. Filters input 1 into output 1; with
 * order 0 the output is not written. Optionally followed by [channels (0: input 1 only, 1: every
 * input c into output c for c < nchan, each with its own history, order 0 a plain gain), path
 * length n (0..4095, 0 = the filter in rpar), then the n bytes of a filter description file's
 * path, one per integer (1..255)]; with a path, the filter is read from that file at
 * initialisation (a regular file of at most 1 MiB; anything else is refused with one line and
 * the outputs are left untouched) and order and rpar are not used. Zero phase (zerophase = 1) on several
 * channels takes its work vectors at initialisation; on one channel it takes two per update. */
VEXA_API void rt_filtfilt(scicos_block *block, int flag);

/* TCP sample exchange with a peer, by default on 127.0.0.1:2602. ipar = [nsamp], optionally
 * followed by the connection: port, connect time-out, window (samples in flight; 1 = lock step,
 * 0 = nsamp), answer time-out, host length and the host's bytes, then reconnect interval and
 * polling before sleeping (their layout, defaults and limits: src/socket_params.h, and the
 * block's help page). Each input sample is sent as 8 bytes and the peer's 8-byte answer becomes
 * the output sample at the same position. */
VEXA_API void rt_socket(scicos_block *block, int flag);

/* TCP receive from a peer, by default on 127.0.0.1:2602. ipar = [nsamp], optionally followed by
 * the same parameters as rt_socket (window 1 only); reads nsamp samples per update. */
VEXA_API void rt_socketin(scicos_block *block, int flag);

#ifdef __cplusplus
}
#endif

#endif
