// A TCP connection to a socket block's peer, with no host types: its settings, the connect
// (once, or again and again without waiting), the waits for the socket, the receive of one
// 8-byte sample, and the close. The wire format and where the settings come from: socket_params.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>

#include "socket_params.h"

namespace vexa {

inline constexpr int kNoSocket = -1;
inline constexpr int kSampleBytes = 8;

// Addresses of the peer kept from initialisation for reconnecting (the look-up is not repeated:
// a resolver may wait seconds, and an update must not).
inline constexpr int kMaxPeerAddresses = 4;

// The link: settings (filled before open_peer), then the connection. Owns `sock` and `pending`:
// destroying the record closes what it still holds.
struct peer_link {
    const char *who = "";             // the block's name in messages
    char host[kMaxHostBytes + 1] = {};
    int port = kDefaultPort;
    int connect_ms = kDefaultConnectMs; // longest wait for each address to accept
    int window = 1;                   // samples in flight; 1 is lock step
    int answer_ms = 0;                // longest an update may take; 0: no limit
    int reconnect_ms = 0;             // 0: a lost connection stays lost
    int spin_us = 0;                  // polling before each wait sleeps
    bool quiet = false;               // a failed connect prints nothing

    int sock = kNoSocket;             // the socket, or kNoSocket once the link holds none
    bool established = false;         // a connection came up and was not lost since

    // Reconnecting (reconnect_ms > 0): the addresses found at the first connect, the attempt in
    // progress (a non-blocking connect, `pending`, begun at `attempt_ns`) and when the next may
    // begin, all on CLOCK_MONOTONIC.
    sockaddr_storage addresses[kMaxPeerAddresses] = {};
    socklen_t address_len[kMaxPeerAddresses] = {};
    int naddresses = 0;
    int next_address = 0;
    int pending = kNoSocket;
    std::int64_t attempt_ns = 0;
    std::int64_t next_attempt_ns = 0;

    peer_link() { std::memcpy(host, kDefaultHost, sizeof kDefaultHost); }
    peer_link(const peer_link &) = delete;
    peer_link &operator=(const peer_link &) = delete;
    ~peer_link();
};

// Connects to host:port, trying every address the name resolves to, each within the connect
// time-out. Prints "Connected" on success. Returns 0 when connected, 1 otherwise: a failed
// connect keeps the last attempt's unconnected socket (whose sends fail) and, unless `quiet`,
// says why on standard error, naming host and port; a socket that cannot be created or
// configured is reported with perror("setsockopt") and leaves the link holding none. A link
// that reconnects keeps the addresses and holds nothing after a failure.
int open_peer(peer_link &link);

// Whether the link holds a connection. One that reconnects and holds none takes its attempt a
// step further, without waiting: begins one when R ms have passed since the last began, or sees
// whether the one under way has come up ("Connected", true), failed or outlasted the connect
// time-out. Until then it prints nothing.
bool link_up(peer_link &link);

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
inline deadline update_deadline(const peer_link &link) { return deadline_in(link.answer_ms); }

// Waits, with a fresh 1 s time-out per poll, until `fd` reports one of `events` (or an error or
// hang-up): without limit when `until` is unbounded, otherwise until then at most. With
// `spin_us`, polls without sleeping for that long first (never past `until`): an answer that
// comes within it costs no wake-up. Signals interrupting the wait are not failures. Returns the
// events seen when ready, 0 when the deadline passed, -1 when the wait itself failed (errno set).
int wait_ready(int fd, short events, deadline until, int spin_us = 0);

// The answer time-out ran out: says so, naming the peer, and closes the connection (a late
// answer would land at the wrong position). Returns 1.
int answer_timed_out(peer_link &link, const char *what);

// The peer sent bytes that no sample asked for, `consumed` of them already read: every later
// answer would be taken from the wrong bytes. One line naming the peer and the bytes seen, and
// the connection is closed. Returns 1.
int surplus(peer_link &link, std::size_t consumed);

// Receives one sample into `sample` (8 bytes), gathering it from as many pieces as the peer
// sends. Returns 0 once all 8 bytes are in. Returns 1 when the update must stop: the wait failed
// (perror "select", socket kept), the peer closed (no message), recv failed (perror "recv"), the
// update's deadline `until` passed (a line) or bytes followed the sample where `alone` says none
// may (surplus); in all but the first case the socket is closed and the link holds none.
// `alone`: nothing may follow the sample yet (lock step, whose next sample is not sent), so each
// recv asks for one byte more than is missing: a byte there is surplus, and fewer than asked mean
// nothing else was waiting. That is the look for surplus, at no cost of its own.
// `what` names the awaited bytes in the time-out's line ("answer", "sample").
int receive_sample(peer_link &link, unsigned char (&sample)[kSampleBytes], const char *what, deadline until,
                   bool alone);

// Closes the socket and marks the link as holding none. A block that reconnects and loses a
// connection that was up says so in one line and tries again R ms later.
void close_link(peer_link &link);

// A system call `what` failed on the connection during an update (errno set): perror, unless
// the block reconnects (its line about the lost connection says it), then close_link.
void link_failed(peer_link &link, const char *what);

} // namespace vexa
