// Socket exchange block: sends each input sample to the local peer and takes its answer as the
// output sample at the same position, in strict lock step.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include "block_io.h"
#include "socket_link.h"
#include "vexa/blocks.h"

namespace {

using vexa::kSampleBytes;
using vexa::socket_state;

int send_sample(socket_state &state, const unsigned char (&sample)[kSampleBytes])
{
    if (vexa::wait_ready(state.sock, POLLOUT) != 0) {
        std::perror("select");
        return 1;
    }
    ssize_t sent;
    do {
        // A broken connection must come back as an error, not as SIGPIPE to the host.
        sent = ::send(state.sock, sample, kSampleBytes, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != kSampleBytes) {
        std::perror("send");
        return 1;
    }
    return 0;
}

int init(scicos_block *block) { return vexa::open_link(block, "socket", 1); }

int inout(scicos_block *block)
{
    socket_state *state = vexa::linked_state(block);
    if (state == nullptr) return 1;
    if (state->nsamp == 0) return 0; // a block of no samples has no ports to look at
    const double *in = vexa::input_port(block, 0);
    double *out = vexa::output_port(block, 0);
    const auto nsamp = static_cast<std::uint32_t>(state->nsamp); // both ports hold it (open_link)

    for (std::uint32_t i = 0; i < nsamp; ++i) {
        unsigned char sample[kSampleBytes];
        std::memcpy(sample, &in[i], kSampleBytes);
        if (send_sample(*state, sample) != 0) return 1;
        if (vexa::receive_sample(*state, sample) != 0) return 1;
        std::memcpy(&out[i], sample, kSampleBytes);
    }
    return 0;
}

int end(scicos_block *block)
{
    vexa::end_link(block);
    return 0;
}

} // namespace

extern "C" void rt_socket(scicos_block *block, int flag)
{
    vexa::dispatch<init, inout, end>(block, flag);
}
