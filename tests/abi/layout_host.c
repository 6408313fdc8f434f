/* The block record as the installed Scicos header declares it. */
#include <stddef.h>

#include <scicos_block4.h>
#include "block_fields.h"

const struct vexa_field_layout vexa_layout_host[] = {VEXA_BLOCK_FIELDS(VEXA_FIELD_LAYOUT)};
const unsigned long vexa_layout_host_size = sizeof(scicos_block);
const unsigned long vexa_layout_host_count = sizeof vexa_layout_host / sizeof vexa_layout_host[0];
