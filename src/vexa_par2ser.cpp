// Parallel-to-serial block: takes a frame of framelen samples from each of its nchan input ports
// and plays it out one sample per activation event on the matching scalar output ports.
#include <cstring>

#include "block_io.h"
#include "frame_buffers.h"
#include "vexa/blocks.h"

namespace {

using par2ser_state = vexa::frame_state;

int init(scicos_block *block)
{
    par2ser_state *state = vexa::make_frame_state(block, "par2ser", vexa::frame_side::inputs);
    if (state)
        state->pos = static_cast<unsigned>(state->framelen); // used up: the first update takes a frame
    *block->work = state;
    return 0;
}

int out(scicos_block *block)
{
    par2ser_state *state = vexa::block_state<par2ser_state>(block);
    if (!state)
        return 0;
    const unsigned framelen = static_cast<unsigned>(state->framelen);
    if (state->pos == framelen) {
        // The inputs count only at this moment; between frames they are ignored.
        for (int i = 0; i < state->nchan; ++i)
            std::memcpy(state->frames[i], vexa::input_port(block, i), framelen * sizeof(double));
        state->pos = 0;
    }
    for (int i = 0; i < state->nchan; ++i)
        std::memcpy(vexa::output_port(block, i), &state->frames[i][state->pos], sizeof(double));
    if (block->nevprt != 0)
        ++state->pos;
    return 0;
}

} // namespace

extern "C" void rt_par2ser(scicos_block *block, int flag)
{
    vexa::dispatch<init, out, vexa::free_state<par2ser_state>>(block, flag);
}
