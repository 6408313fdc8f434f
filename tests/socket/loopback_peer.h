// A peer for the socket blocks on 127.0.0.1:2602, run in threads of the test program: it listens
// from construction on (so a block's connect cannot race it) and runs a script on every accepted
// connection, each in its own thread. Every wait is time-bounded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace vexa::test {

inline constexpr int kPeerWaitMs = 5000; // longest a peer waits for the block

// One accepted connection, seen from the peer's side.
class PeerConnection {
public:
    explicit PeerConnection(int fd) : fd_(fd) {}
    PeerConnection(const PeerConnection &) = delete;
    PeerConnection &operator=(const PeerConnection &) = delete;
    ~PeerConnection() { close(); }

    int fd() const { return fd_; }
    // Reads exactly n bytes; false on end of stream, error or time-out.
    bool read_exact(void *buf, size_t n, int timeout_ms = kPeerWaitMs);
    bool read_sample(double &value, int timeout_ms = kPeerWaitMs) { return read_exact(&value, 8, timeout_ms); }
    bool write_all(const void *buf, size_t n);
    bool write_sample(double value) { return write_all(&value, 8); }
    // Whether a byte (or the end of the stream) arrives within timeout_ms; consumes nothing.
    bool readable_within(int timeout_ms);
    // Whether the block closes its side within timeout_ms; bytes arriving first are read and counted.
    bool closed_within(int timeout_ms, size_t *bytes_before = nullptr);
    // Ends the connection with a reset instead of an orderly close.
    void reset();
    void close();

private:
    int fd_;
};

// Where a peer listens: an IPv4 or IPv6 address, and a port (0: any free one).
struct Endpoint {
    const char *address = "127.0.0.1";
    int port = 2602;
};

class LoopbackPeer {
public:
    using Script = std::function<void(PeerConnection &, int index)>;

    // Listens at once (retrying for a few seconds while the port is still taken) and accepts
    // `connections` connections, running `script` on each.
    explicit LoopbackPeer(Script script, int connections = 1, Endpoint where = {});
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;
    ~LoopbackPeer() { join(); }

    bool listening() const { return listen_fd_ >= 0; }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    // Waits for every script to end; afterwards what the scripts recorded may be read.
    void join();

private:
    void accept_loop(int connections);

    Script script_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// Makes sure nobody listens on 127.0.0.1:2602, so that a block's connect is refused: holds the
// port bound but not listening, which keeps any other program (another test run, a stray peer)
// from listening there meanwhile. While the port has connections in TIME_WAIT it cannot be
// bound that way; the guard then only checks that nobody listens.
class PortGuard {
public:
    PortGuard();
    PortGuard(const PortGuard &) = delete;
    PortGuard &operator=(const PortGuard &) = delete;
    ~PortGuard();
    // Nobody listened when the guard was set up (waiting a few seconds for a listener to go).
    bool port_free() const { return free_; }

private:
    int fd_ = -1;
    bool free_ = false;
};

// A listening socket on `where` (port 0: a free one), or -1; `port` gets the port it holds.
// `backlog` 0 with a few connections made and never accepted leaves a listener whose queue is
// full.
int listen_on(Endpoint where, int backlog, int *port);

// Bit pattern helpers for tests that check values travel unchanged.
double from_bits(std::uint64_t bits);
std::uint64_t to_bits(double value);

} // namespace vexa::test
