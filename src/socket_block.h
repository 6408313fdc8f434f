// What both socket blocks do with the host's record: read ipar (socket_params.h) into a link,
// run the checks, hang the state on the work slot from flag 4 to flag 5, and hand the updates
// the link when it may be used.
#pragma once

#include <cstdint>

#include "socket_link.h"
#include "vexa/scicos_block.h"

namespace vexa {

// A block's private state. Deleting it closes the link's socket if it still holds one.
struct socket_state {
    std::int32_t nsamp = 0; // samples per output update; compared as unsigned
    bool ports_fit = true;  // false: the host's ports cannot carry nsamp samples
    peer_link link;
};

// Flag 4 of both blocks: allocates the state, reads the parameters, hangs the state on the work
// slot and connects to the peer (open_peer; a block saved with nsamp alone connects quietly to
// 127.0.0.1:2602). Returns 0 when connected, 1 otherwise. `name` is the block as its messages
// name it; `inputs` is 1 when input port 1 carries the nsamp samples sent, 0 when the block has
// no input; `max_window` is the largest window the block takes. Without an integer parameter,
// with an optional parameter out of range, or without memory for its state, the block gets one
// line and no state; with an
// nsamp its ports cannot serve, one line, and it connects as usual but its updates touch nothing.
int open_link(scicos_block *block, const char *name, int inputs, int max_window);

// Flag 5 of both blocks: closes the socket if the state still holds one and frees the state.
// Copes with a work slot left empty by a failed initialisation.
void end_link(scicos_block *block);

// The state of a block whose output update may use its link (link_up), or nullptr when the
// block has no state, holds no connection or has ports that cannot carry nsamp samples (such an
// update returns 1 at once and touches no descriptor).
socket_state *linked_state(const scicos_block *block);

} // namespace vexa
