// The connection both socket blocks keep to the local peer: its state record, the set-up at
// initialisation, the wait for the socket, the receive of one 8-byte sample, and the close.
//
// Wire format: one IPv4 TCP connection per block to 127.0.0.1:2602; nothing travels on it but
// samples, each the 8 bytes of an IEEE 754 double in host byte order, with no framing.
#pragma once

#include <cstdint>

#include "vexa/scicos_block.h"

namespace vexa {

inline constexpr std::int32_t SOCKET_PORT = 2602;
inline constexpr std::int32_t kNoSocket = -1;
inline constexpr int kSampleBytes = 8;

// A block's private state, hung on its work slot from flag 4 to flag 5. Owns `sock`: deleting
// the record closes the socket if it still holds one.
struct socket_state {
    std::int32_t nsamp = 0;          // samples per output update; compared as unsigned
    std::int32_t port = SOCKET_PORT; // the peer's TCP port
    std::int32_t sock = kNoSocket;   // the block's socket, or kNoSocket once it holds none
    bool ports_fit = true;           // false: the host's ports cannot carry nsamp samples

    socket_state() = default;
    socket_state(const socket_state &) = delete;
    socket_state &operator=(const socket_state &) = delete;
    ~socket_state();
};

// Flag 4 of both blocks: allocates the state with nsamp = ipar[0], hangs it on the work slot and
// connects to the peer. Prints "Connected" on success. Returns 0 when connected, 1 otherwise:
// a failed connect keeps its unconnected socket; a socket that cannot be created or configured
// is reported with perror("setsockopt") and leaves the state holding none. Never ends the process.
// `name` is the block as its messages name it; `inputs` is 1 when input port 1 carries the nsamp
// samples sent, 0 when the block has no input. Without an integer parameter the block gets one
// line and no state; with an nsamp its ports cannot serve, one line, and it connects as usual but
// its updates touch nothing.
int open_link(scicos_block *block, const char *name, int inputs);

// Flag 5 of both blocks: closes the socket if the state still holds one and frees the state.
// Copes with a work slot left empty by a failed initialisation.
void end_link(scicos_block *block);

// The state of a block whose output update may use its socket, or nullptr when the block has
// no state, holds no socket or has ports that cannot carry nsamp samples (such an update returns 1 at once and touches no descriptor).
socket_state *linked_state(const scicos_block *block);

// Waits, without limit and with a fresh 1 s time-out per poll, until `fd` reports one of
// `events` (or an error or hang-up). Signals interrupting the wait are not failures.
// Returns 0 when ready, -1 when the wait itself failed (errno set).
int wait_ready(int fd, short events);

// Receives one sample into `sample` (8 bytes), gathering it from as many pieces as the peer
// sends. Returns 0 once all 8 bytes are in. Returns 1 when the update must stop: the wait failed
// (perror "select", socket kept), the peer closed (no message) or recv failed (perror "recv");
// in the last two cases the socket is closed and the state holds none.
int receive_sample(socket_state &state, unsigned char (&sample)[kSampleBytes]);

// Closes the socket and marks the state as holding none.
void close_link(socket_state &state);

} // namespace vexa
