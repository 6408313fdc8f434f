// Reading a block record safely: a port exists only when its index is below nin / nout, and
// parameters only as far as nipar / nrpar say.
#pragma once

#include "vexa/scicos_block.h"

namespace vexa {

inline const double *input_port(const scicos_block *block, int index)
{
    return index >= 0 && index < block->nin ? static_cast<const double *>(block->inptr[index]) : nullptr;
}

inline double *output_port(const scicos_block *block, int index)
{
    return index >= 0 && index < block->nout ? static_cast<double *>(block->outptr[index]) : nullptr;
}

template <class State> State *block_state(const scicos_block *block)
{
    return static_cast<State *>(*block->work);
}

// Ends a block whose state owns all it holds: frees it and leaves no pointer behind, so a
// second end does nothing.
template <class State> int free_state(scicos_block *block)
{
    delete block_state<State>(block);
    *block->work = nullptr;
    return 0;
}

// The host's flags: 4 initialises, 1 updates the outputs, 5 ends; every other flag (the host
// also sends 6 before the first update and 2 after each one) does nothing. The handlers'
// results never reach the host.
template <auto Init, auto Update, auto End> void dispatch(scicos_block *block, int flag)
{
    switch (flag) {
    case VEXA_FLAG_INIT: (void)Init(block); break;
    case VEXA_FLAG_OUTPUT_UPDATE: (void)Update(block); break;
    case VEXA_FLAG_END: (void)End(block); break;
    default: break;
    }
}

} // namespace vexa
