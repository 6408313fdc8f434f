// Placeholder: the block is not implemented yet; its entry point exists so the toolbox links.
#include "vexa/blocks.h"

extern "C" void rt_socket(scicos_block *, int) {}
