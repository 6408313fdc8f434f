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

} // namespace vexa
