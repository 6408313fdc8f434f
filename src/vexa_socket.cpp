// Socket exchange block: sends each input sample to the peer and takes its answer as the output
// sample at the same position, in lock step or with a window of samples in flight.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "block_io.h"
#include "console.h"
#include "socket_block.h"
#include "vexa/blocks.h"

namespace {

using vexa::deadline;
using vexa::kSampleBytes;
using vexa::peer_link;
using vexa::socket_state;

// A send that failed because the peer reset or closed a connection that had come up ends that
// connection for good, as a receive of 0 bytes does; a connection that never came up keeps its
// socket, and every update stops at its first send.
int send_failed(peer_link &link)
{
    const int error = errno;
    if (link.established && (error == EPIPE || error == ECONNRESET)) vexa::link_failed(link, "send");
    else vexa::report_errno("send");
    return 1;
}

// Whether bytes wait that no sample asked for, at a moment when no answer is owed (one
// non-blocking peek): then they are reported and the connection closed, and 1 is returned. The
// end of the stream or an error found here is left to the next receive or send, which meets it
// as usual.
int surplus_waiting(peer_link &link)
{
    unsigned char byte;
    if (::recv(link.sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return vexa::surplus(link, 0);
    return 0;
}

// A wait in which no answer is owed also watches for reading, which costs the poll nothing:
// bytes that arrive then (between two updates above all, after the last update's final look)
// are found before the next sample goes out and takes them for its answer. Readable without an
// error: surplus, or the end of the stream, after which the wait watches for writing only.
bool readable_unowed(int ready) { return (ready & POLLIN) != 0 && (ready & (POLLERR | POLLHUP)) == 0; }

int send_sample(peer_link &link, const unsigned char (&sample)[kSampleBytes], deadline until)
{
    short events = POLLOUT | POLLIN;
    for (;;) {
        const int ready = vexa::wait_ready(link.sock, events, until, link.spin_us);
        if (ready == 0) return vexa::answer_timed_out(link, "answer");
        if (ready < 0) {
            vexa::report_errno("select");
            return 1;
        }
        if (readable_unowed(ready)) {
            if (surplus_waiting(link) != 0) return 1;
            events = POLLOUT;
        }
        if ((ready & (POLLOUT | POLLERR | POLLHUP)) != 0) break;
    }
    ssize_t sent;
    do {
        // A broken connection must come back as an error, not as SIGPIPE to the host.
        sent = ::send(link.sock, sample, kSampleBytes, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != kSampleBytes) return send_failed(link);
    return 0;
}

int lock_step(peer_link &link, const double *in, double *out, std::uint32_t nsamp, deadline until)
{
    for (std::uint32_t i = 0; i < nsamp; ++i) {
        unsigned char sample[kSampleBytes];
        std::memcpy(sample, &in[i], kSampleBytes);
        if (send_sample(link, sample, until) != 0) return 1;
        // Alone: the last answer's receive is also the update's closing look for surplus.
        if (vexa::receive_sample(link, sample, "answer", until, true) != 0) return 1;
        std::memcpy(&out[i], sample, kSampleBytes);
    }
    return 0;
}

// Up to `window` samples in flight: the input port goes out as one byte stream, never more than
// window x 8 bytes ahead of the answers, and each answer is stored at its sample's position as
// soon as its 8 bytes are in. The socket is only ever written when it has room (no send waits),
// and read whenever answers are owed, so no peer that answers what it has read can stall it.
// While none is owed, readability means surplus (reported) or the end of the stream (then no
// longer watched): bytes beyond the answers can never keep the loop awake with nothing to do.
int pipelined(peer_link &link, const double *in, double *out, std::uint32_t nsamp, deadline until)
{
    const auto *source = reinterpret_cast<const unsigned char *>(in);
    const std::size_t total = static_cast<std::size_t>(nsamp) * kSampleBytes;
    const std::size_t limit = static_cast<std::size_t>(link.window) * kSampleBytes;
    std::size_t sent = 0, answered = 0; // bytes
    unsigned char partial[kSampleBytes];
    bool look = true;     // for surplus, in waits while no answer is owed
    bool drained = false; // the last recv got less than it asked: nothing else was waiting
    while (answered < total) {
        const std::size_t owed = sent - answered;
        const bool room = sent < total && owed < limit;
        const bool read = owed > 0 || look;
        const int ready = vexa::wait_ready(link.sock, static_cast<short>((read ? POLLIN : 0) | (room ? POLLOUT : 0)),
                                           until, link.spin_us);
        if (ready == 0) return vexa::answer_timed_out(link, "answer");
        if (ready < 0) {
            vexa::report_errno("select");
            return 1;
        }
        if (owed == 0 && readable_unowed(ready)) {
            if (surplus_waiting(link) != 0) return 1;
            look = false;
            continue;
        }
        if ((ready & (POLLIN | POLLERR | POLLHUP)) != 0 && owed > 0) {
            unsigned char chunk[2048];
            // One byte beyond what is owed, where the chunk has room for it: a byte there is one
            // no sample asked for, and none of this chunk can be trusted to be the answers.
            const std::size_t ask = std::min(sizeof chunk, owed + 1);
            const ssize_t got = ::recv(link.sock, chunk, ask, MSG_DONTWAIT);
            if (got > 0 && static_cast<std::size_t>(got) > owed) return vexa::surplus(link, static_cast<std::size_t>(got) - owed);
            if (got == 0) {
                vexa::close_link(link);
                return 1;
            }
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                vexa::link_failed(link, "recv");
                return 1;
            }
            drained = static_cast<std::size_t>(got) < ask;
            for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
                const std::size_t into = answered % kSampleBytes;
                const std::size_t take = std::min<std::size_t>(kSampleBytes - into, static_cast<std::size_t>(got) - at);
                std::memcpy(partial + into, chunk + at, take);
                at += take;
                answered += take;
                if (answered % kSampleBytes == 0) std::memcpy(&out[answered / kSampleBytes - 1], partial, kSampleBytes);
            }
            if (answered % kSampleBytes != 0) {
                const int one = 1; // the rest may wait in the peer's Nagle queue for our ACK
                (void)::setsockopt(link.sock, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            }
            continue; // answers first: they may make room, or tell of a closed connection
        }
        if (room && (ready & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const std::size_t ask = std::min(total - sent, limit - (sent - answered));
            const ssize_t put = ::send(link.sock, source + sent, ask, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return send_failed(link);
            }
            sent += static_cast<std::size_t>(put);
        }
    }
    // The update's closing look for surplus: the last recv's, unless it had to stop at the chunk.
    return drained ? 0 : surplus_waiting(link);
}

int init(scicos_block *block) { return vexa::open_link(block, "socket", 1, vexa::kMaxWindow); }

int inout(scicos_block *block)
{
    socket_state *state = vexa::linked_state(block);
    if (state == nullptr) return 1;
    if (state->nsamp == 0) return 0; // a block of no samples has no ports to look at
    const double *in = vexa::input_port(block, 0);
    double *out = vexa::output_port(block, 0);
    const auto nsamp = static_cast<std::uint32_t>(state->nsamp); // both ports hold it (open_link)
    peer_link &link = state->link;
    const deadline until = vexa::update_deadline(link);
    return link.window > 1 ? pipelined(link, in, out, nsamp, until) : lock_step(link, in, out, nsamp, until);
}

} // namespace

extern "C" void rt_socket(scicos_block *block, int flag)
{
    vexa::dispatch<init, inout, vexa::end_link>(block, flag);
}
