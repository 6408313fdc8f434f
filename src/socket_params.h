// The socket blocks' parameters: where each lies in ipar, its default and its limits. The C side
// (the blocks, the peer) includes this; the toolbox's dialogs read the same values from
// vexa_socket_params.sci, which the build writes from this header (scilab/src/socket_params_sci.cpp).
//
// Wire format: one TCP connection per block; nothing travels on it but samples, each the 8 bytes
// of an IEEE 754 double in host byte order, with no framing and no authentication. The exchange
// block's peer sends exactly one answer per sample it has read: with no framing, one byte more
// would shift every later answer, so bytes that come while no answer is owed end the connection.
//
// Integer parameters (all but the first optional; a missing one takes its default):
//   ipar[0]  nsamp, samples per output update
//   ipar[1]  TCP port of the peer, 1 to 65535 (2602)
//   ipar[2]  connect time-out in milliseconds, 1 to 3600000 (2000); each address tried gets it
//   ipar[3]  window: samples in flight before their answers (exchange block), 1 to kMaxWindow (1),
//            or 0: the frame, nsamp samples (at most kMaxWindow); the receive block takes 1 only
//   ipar[4]  answer time-out in milliseconds, 0 (none) to 86400000 (0): an update not done
//            this long after it began ends, and the connection is closed
//   ipar[5]  length n of the peer's host name or address, 0 to 255 (0: 127.0.0.1); then
//   ipar[6 .. 5+n]  its bytes, one per integer (1 to 255); then, each optional in turn:
//   ipar[6+n]  reconnect every R milliseconds, 0 (never) to kMaxReconnectMs (0): a connection
//              that failed or was lost is tried again, without blocking, at the updates
//   ipar[7+n]  poll for S microseconds, 0 to kMaxSpinUs (0), before sleeping in a wait
// so nipar = 6 + n, 7 + n or 8 + n. The tail follows the host because the host's length varies:
// blocks saved before the tail existed end with the host's bytes and keep their meaning.
// A block saved with nsamp alone connects to 127.0.0.1:2602 and exchanges in lock step.
#pragma once

namespace vexa {

inline constexpr char kDefaultHost[] = "127.0.0.1";
inline constexpr int kDefaultPort = 2602;
inline constexpr int kDefaultConnectMs = 2000;

inline constexpr int kMaxPort = 65535;
inline constexpr int kMaxConnectMs = 3600000;
inline constexpr int kMaxAnswerMs = 86400000;
inline constexpr int kMaxHostBytes = 255;
inline constexpr int kMaxReconnectMs = 3600000;
inline constexpr int kMaxSpinUs = 1000000;

// The largest window. Before connecting, a pipelining block asks for send and receive buffers
// of window x 8 bytes (socket(7): the kernel doubles the request for its own bookkeeping, so
// the request is what data may occupy), so a whole window of samples fits in its send buffer
// and a whole window of answers in its receive buffer whatever the peer's buffers are: neither
// side's writes ever wait for the other to read. 16384 samples (128 KiB) stays below the
// smallest limit a stock kernel puts on such requests (net.core.rmem_max and wmem_max,
// 212992 bytes); a block whose request is cut shorter narrows its window to what it was given.
inline constexpr int kMaxWindow = 16384;

// Where the parameters lie.
inline constexpr int kPortIpar = 1;
inline constexpr int kConnectIpar = 2;
inline constexpr int kWindowIpar = 3;
inline constexpr int kAnswerIpar = 4;
inline constexpr int kHostIpar = 5; // the host's length, its bytes after it
// The tail after the host's bytes, counted from the first integer after them.
inline constexpr int kReconnectAfterHost = 0;
inline constexpr int kSpinAfterHost = 1;
inline constexpr int kTailIpar = 2; // integers the tail may hold

} // namespace vexa
