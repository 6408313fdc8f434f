// The connection both socket blocks keep to their peer: its state record, the set-up at
// initialisation, the waits for the socket, the receive of one 8-byte sample, and the close.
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

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

#include "vexa/scicos_block.h"

namespace vexa {

inline constexpr std::int32_t SOCKET_PORT = 2602;
inline constexpr std::int32_t kNoSocket = -1;
inline constexpr int kSampleBytes = 8;

// The largest window. Before connecting, a pipelining block asks for send and receive buffers
// of window x 8 bytes (socket(7): the kernel doubles the request for its own bookkeeping, so
// the request is what data may occupy), so a whole window of samples fits in its send buffer
// and a whole window of answers in its receive buffer whatever the peer's buffers are: neither
// side's writes ever wait for the other to read. 16384 samples (128 KiB) stays below the
// smallest limit a stock kernel puts on such requests (net.core.rmem_max and wmem_max,
// 212992 bytes); a block whose request is cut shorter narrows its window to what it was given.
inline constexpr int kMaxWindow = 16384;

inline constexpr int kDefaultConnectMs = 2000;
inline constexpr int kMaxConnectMs = 3600000;
inline constexpr int kMaxAnswerMs = 86400000;
inline constexpr int kHostIpar = 5; // where the host's length lies
inline constexpr int kMaxHostBytes = 255;
// The tail after the host's bytes, counted from the first integer after them.
inline constexpr int kReconnectAfterHost = 0;
inline constexpr int kSpinAfterHost = 1;
inline constexpr int kTailIpar = 2; // integers the tail may hold
inline constexpr int kMaxReconnectMs = 3600000;
inline constexpr int kMaxSpinUs = 1000000;
// Addresses of the peer kept from initialisation for reconnecting (the look-up is not repeated:
// a resolver may wait seconds, and an update must not).
inline constexpr int kMaxPeerAddresses = 4;

// A block's private state, hung on its work slot from flag 4 to flag 5. Owns `sock`: deleting
// the record closes the socket if it still holds one.
struct socket_state {
    std::int32_t nsamp = 0;          // samples per output update; compared as unsigned
    std::int32_t port = SOCKET_PORT; // the peer's TCP port
    std::int32_t sock = kNoSocket;   // the block's socket, or kNoSocket once it holds none
    bool ports_fit = true;           // false: the host's ports cannot carry nsamp samples

    bool established = false;        // the connection came up at initialisation
    bool extended = false;           // saved with more than nsamp: failures get their line
    int connect_ms = kDefaultConnectMs; // longest wait for each address to accept
    int window = 1;                  // samples in flight; 1 is lock step
    int answer_ms = 0;               // longest an update may take; 0: no limit
    int reconnect_ms = 0;            // 0: a lost connection stays lost
    int spin_us = 0;                 // polling before each wait sleeps
    const char *who = "";            // the block's name in messages
    char host[kMaxHostBytes + 1] = "127.0.0.1";

    // Reconnecting (reconnect_ms > 0): the addresses found at initialisation, the attempt in
    // progress (a non-blocking connect, `pending`, begun at `attempt_ns`) and when the next may
    // begin, all on CLOCK_MONOTONIC.
    sockaddr_storage addresses[kMaxPeerAddresses] = {};
    socklen_t address_len[kMaxPeerAddresses] = {};
    int naddresses = 0;
    int next_address = 0;
    int pending = kNoSocket;
    std::int64_t attempt_ns = 0;
    std::int64_t next_attempt_ns = 0;

    socket_state() = default;
    socket_state(const socket_state &) = delete;
    socket_state &operator=(const socket_state &) = delete;
    ~socket_state();
};

// Flag 4 of both blocks: allocates the state, reads the parameters, hangs the state on the work
// slot and connects to the peer, giving up after the connect time-out. Prints "Connected" on
// success. Returns 0 when connected, 1 otherwise: a failed connect keeps an unconnected socket
// (a block saved with more than nsamp says why, naming host and port); a socket that cannot be
// created or configured is reported with perror("setsockopt") and leaves the state holding
// none. `name` is the block as its messages name it; `inputs` is 1 when input port 1 carries the
// nsamp samples sent, 0 when the block has no input; `max_window` is the largest window the
// block takes. Without an integer parameter, or with an optional parameter out of range, the
// block gets one line and no state; with an nsamp its ports cannot serve, one line, and it
// connects as usual but its updates touch nothing.
int open_link(scicos_block *block, const char *name, int inputs, int max_window);

// Flag 5 of both blocks: closes the socket if the state still holds one and frees the state.
// Copes with a work slot left empty by a failed initialisation.
void end_link(scicos_block *block);

// The state of a block whose output update may use its socket, or nullptr when the block has
// no state, holds no socket or has ports that cannot carry nsamp samples (such an update returns 1 at once and touches no descriptor).
// A block that reconnects and holds no connection takes its attempt a step further here, without
// waiting: begins one when R ms have passed since the last began, or sees whether the one under
// way has come up ("Connected", and the state is returned), failed or outlasted the connect
// time-out. Until then its updates touch nothing and print nothing.
socket_state *linked_state(const scicos_block *block);

// The moment by which a wait must end, on CLOCK_MONOTONIC (a stepped wall clock moves it not),
// or none.
struct deadline {
    std::int64_t at_ns = 0; // 0: no limit
    bool bounded() const { return at_ns != 0; }
};

// The moment `limit_ms` from now, or none when `limit_ms` is 0 (the clock is then not read).
deadline deadline_in(int limit_ms);

// The deadline of an output update: its answer time-out from now. Taken once per update, so
// that every wait of the update shares it and a peer that trickles its bytes cannot stretch
// the update beyond the time-out.
inline deadline update_deadline(const socket_state &state) { return deadline_in(state.answer_ms); }

// Waits, with a fresh 1 s time-out per poll, until `fd` reports one of `events` (or an error or
// hang-up): without limit when `until` is unbounded, otherwise until then at most. With
// `spin_us`, polls without sleeping for that long first (never past `until`): an answer that
// comes within it costs no wake-up. Signals interrupting the wait are not failures. Returns the
// events seen when ready, 0 when the deadline passed, -1 when the wait itself failed (errno set).
int wait_ready(int fd, short events, deadline until, int spin_us = 0);

// The answer time-out ran out: says so, naming the peer, and closes the connection (a late
// answer would land at the wrong position). Returns 1.
int answer_timed_out(socket_state &state, const char *what);

// The peer sent bytes that no sample asked for, `consumed` of them already read: every later
// answer would be taken from the wrong bytes. One line naming the peer and the bytes seen, and
// the connection is closed. Returns 1.
int surplus(socket_state &state, std::size_t consumed);

// Receives one sample into `sample` (8 bytes), gathering it from as many pieces as the peer
// sends. Returns 0 once all 8 bytes are in. Returns 1 when the update must stop: the wait failed
// (perror "select", socket kept), the peer closed (no message), recv failed (perror "recv"), the
// update's deadline `until` passed (a line) or bytes followed the sample where `alone` says none
// may (surplus); in all but the first case the socket is closed and the state holds none.
// `alone`: nothing may follow the sample yet (lock step, whose next sample is not sent), so each
// recv asks for one byte more than is missing: a byte there is surplus, and fewer than asked mean
// nothing else was waiting. That is the look for surplus, at no cost of its own.
// `what` names the awaited bytes in the time-out's line ("answer", "sample").
int receive_sample(socket_state &state, unsigned char (&sample)[kSampleBytes], const char *what, deadline until,
                   bool alone);

// Closes the socket and marks the state as holding none. A block that reconnects and loses a
// connection that was up says so in one line and tries again R ms later.
void close_link(socket_state &state);

// A system call `what` failed on the connection during an update (errno set): perror, unless
// the block reconnects (its line about the lost connection says it), then close_link.
void link_failed(socket_state &state, const char *what);

} // namespace vexa
