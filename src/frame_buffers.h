// State shared by the parallel-to-serial and serial-to-parallel blocks: one frame buffer per
// channel and the position within the frames. Both blocks hang exactly this record on their work
// slot; only the meaning of `pos` differs (next sample to play / next slot to fill).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "block_check.h"
#include "block_io.h"
#include "console.h"

namespace vexa {

struct frame_state {
    int nchan;       // channels: one input and one output port each
    int framelen;    // samples per channel and frame
    unsigned pos;    // position in the frames, 0..framelen
    std::unique_ptr<double *[]> frames; // nchan buffers of framelen doubles, pointing into `samples`
    std::unique_ptr<double[]> samples;  // the nchan * framelen samples, in one allocation
};

// The ports that carry whole frames of framelen samples; those on the other side carry one sample.
enum class frame_side { inputs, outputs };

// Builds the state of a frame block from its integer parameters (nchan, framelen; 1 and 50 with
// "<name>: ipar error" when nipar is not 2). Parameters or ports that the output updates could not
// serve without leaving a buffer (the host's port sizes included) give one line on standard output and no state: the block then
// leaves its outputs alone for the whole simulation.
inline frame_state *make_frame_state(const scicos_block *block, const char *name, frame_side side) noexcept
{
    int nchan = 1;
    int framelen = 50;
    if (block->nipar == 2) {
        nchan = block->ipar[0];
        framelen = block->ipar[1];
    } else {
        vexa::notice(name, "ipar error");
    }

    const block_check check{block, name, kOutputsUntouched};
    if (!check.in_range("nchan", nchan, 1) || !check.in_range("framelen", framelen, 1) ||
        !check.ports("nchan", nchan, nchan, nchan))
        return nullptr;
    if (side == frame_side::inputs ? !check.inputs_hold(nchan, framelen, "framelen", framelen) || !check.outputs_hold(nchan, 1)
                  : !check.inputs_hold(nchan, 1) || !check.outputs_hold(nchan, framelen, "framelen", framelen))
        return nullptr;

    const std::uint64_t count = static_cast<std::uint64_t>(nchan) * static_cast<std::uint64_t>(framelen);
    std::unique_ptr<frame_state> state(new (std::nothrow) frame_state{});
    if (state && count <= PTRDIFF_MAX / sizeof(double)) {
        state->samples.reset(new (std::nothrow) double[count]());
        state->frames.reset(new (std::nothrow) double *[static_cast<std::size_t>(nchan)]);
    }
    if (!state || !state->samples || !state->frames) {
        vexa::refuse(name, kOutputsUntouched, "cannot allocate %d frame buffers of %d samples", nchan, framelen);
        return nullptr;
    }

    state->nchan = nchan;
    state->framelen = framelen;
    for (int i = 0; i < nchan; ++i)
        state->frames[i] = state->samples.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(framelen);
    return state.release();
}

} // namespace vexa
