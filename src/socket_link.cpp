#include "socket_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "block_check.h"
#include "block_io.h"

namespace vexa {

namespace {

// Each wait gets its own second: a peer that answers late is waited for without limit, but
// asleep, not by spinning on a time-out that has run down to zero.
constexpr int kWaitMilliseconds = 1000;

} // namespace

socket_state::~socket_state()
{
    if (sock != kNoSocket) ::close(sock);
}

int open_link(scicos_block *block, const char *name, int inputs)
{
    const block_check check{block, name, "output left untouched"};
    if (!check.integer_parameters(1, "(nsamp)") || block->ipar == nullptr) return 1;
    const int nsamp = block->ipar[0];
    // A block of no samples looks at no port.
    const bool ports_fit = nsamp == 0 ||
        (check.in_range("nsamp", nsamp, 0) && check.ports("nsamp", nsamp, inputs, 1) &&
         check.inputs_hold(inputs, nsamp, "nsamp", nsamp) && check.outputs_hold(1, nsamp, "nsamp", nsamp));
    auto *state = new (std::nothrow) socket_state;
    if (state == nullptr) return 1;
    state->nsamp = nsamp;
    state->ports_fit = ports_fit;
    *block->work = state;

    // Close-on-exec: a program the host starts later must not keep the connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("setsockopt");
        return 1;
    }
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        std::perror("setsockopt");
        ::close(fd);
        return 1;
    }
    state->sock = fd;

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(state->port));
    peer.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) return 1;
    std::puts("Connected");
    return 0;
}

void end_link(scicos_block *block)
{
    delete block_state<socket_state>(block);
    *block->work = nullptr;
}

socket_state *linked_state(const scicos_block *block)
{
    auto *state = block_state<socket_state>(block);
    return state != nullptr && state->sock != kNoSocket && state->ports_fit ? state : nullptr;
}

int wait_ready(int fd, short events)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, kWaitMilliseconds);
        if (n > 0) return 0;
        // A signal caught by the host is no reason to give up on an answer already owed: the
        // next update would read it as the answer to its own first sample.
        if (n < 0 && errno != EINTR) return -1;
    }
}

int receive_sample(socket_state &state, unsigned char (&sample)[kSampleBytes])
{
    int have = 0;
    while (have < kSampleBytes) {
        if (wait_ready(state.sock, POLLIN) != 0) {
            std::perror("select");
            return 1;
        }
        const ssize_t got = ::recv(state.sock, sample + have, static_cast<size_t>(kSampleBytes - have), 0);
        if (got == 0) {
            close_link(state);
            return 1;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            // Usually ECONNRESET: a lock-step peer that quits with our next sample unread.
            std::perror("recv");
            close_link(state);
            return 1;
        }
        have += static_cast<int>(got);
        if (have < kSampleBytes) {
            // The rest of the sample may sit in the peer's Nagle queue until our delayed ACK
            // goes out, 40 ms later; acknowledge now.
            const int one = 1;
            (void)::setsockopt(state.sock, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
    }
    return 0;
}

void close_link(socket_state &state)
{
    if (state.sock != kNoSocket) ::close(state.sock);
    state.sock = kNoSocket;
}

} // namespace vexa
