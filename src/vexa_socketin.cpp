// Socket receive block: reads the samples the peer streams, nsamp per output update.
#include <cstdint>
#include <cstring>

#include "block_io.h"
#include "socket_block.h"
#include "vexa/blocks.h"

namespace {

using vexa::kSampleBytes;
using vexa::socket_state;

int init(scicos_block *block) { return vexa::open_link(block, "socketin", 0, 1); }

int inout(scicos_block *block)
{
    socket_state *state = vexa::linked_state(block);
    if (state == nullptr) return 1;
    if (state->nsamp == 0) return 0; // a block of no samples has no ports to look at
    double *out = vexa::output_port(block, 0);
    const auto nsamp = static_cast<std::uint32_t>(state->nsamp); // the port holds it (open_link)
    const vexa::deadline until = vexa::update_deadline(state->link);

    for (std::uint32_t i = 0; i < nsamp; ++i) {
        unsigned char sample[kSampleBytes] = {};
        if (vexa::receive_sample(state->link, sample, "sample", until, false) != 0) return 1;
        std::memcpy(&out[i], sample, kSampleBytes);
    }
    return 0;
}

} // namespace

extern "C" void rt_socketin(scicos_block *block, int flag)
{
    vexa::dispatch<init, inout, vexa::end_link>(block, flag);
}
