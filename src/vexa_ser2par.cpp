// Serial-to-parallel block: gathers one sample per activation event from each of its nchan scalar
// input ports into frames of framelen samples, and writes the frames to the output ports once full.
#include <cstring>

#include "block_io.h"
#include "frame_buffers.h"
#include "vexa/blocks.h"

namespace {

using ser2par_state = vexa::frame_state;

int init(scicos_block *block)
{
    ser2par_state *state = vexa::make_frame_state(block, "ser2par", vexa::frame_side::outputs);
    if (state)
        state->pos = 0;
    *block->work = state;
    return 0;
}

int out(scicos_block *block)
{
    ser2par_state *state = vexa::block_state<ser2par_state>(block);
    if (!state)
        return 0;
    // Without an event the sample overwrites the current slot: the event-activated one wins.
    for (int i = 0; i < state->nchan; ++i)
        std::memcpy(&state->frames[i][state->pos], vexa::input_port(block, i), sizeof(double));
    if (block->nevprt != 0)
        ++state->pos;
    const unsigned framelen = static_cast<unsigned>(state->framelen);
    if (state->pos == framelen) {
        for (int i = 0; i < state->nchan; ++i)
            std::memcpy(vexa::output_port(block, i), state->frames[i], framelen * sizeof(double));
        state->pos = 0;
    }
    return 0;
}

} // namespace

extern "C" void rt_ser2par(scicos_block *block, int flag)
{
    vexa::dispatch<init, out, vexa::free_state<ser2par_state>>(block, flag);
}
