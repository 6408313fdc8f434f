/* The block record as this library declares it, not the host's that it would otherwise take. */
#define VEXA_OWN_BLOCK_RECORD
#include <stddef.h>

#include "vexa/scicos_block.h"
#include "block_fields.h"

const struct vexa_field_layout vexa_layout_ours[] = {VEXA_BLOCK_FIELDS(VEXA_FIELD_LAYOUT)};
const unsigned long vexa_layout_ours_size = sizeof(scicos_block);
const unsigned long vexa_layout_ours_count = sizeof vexa_layout_ours / sizeof vexa_layout_ours[0];
