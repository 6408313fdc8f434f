// Our declaration of the block record must match, field by field, the record Scicos passes.
#include <gtest/gtest.h>

#include "block_fields.h"

extern "C" {
extern const vexa_field_layout vexa_layout_ours[];
extern const unsigned long vexa_layout_ours_size, vexa_layout_ours_count;
extern const vexa_field_layout vexa_layout_host[];
extern const unsigned long vexa_layout_host_size, vexa_layout_host_count;
}

TEST(BlockLayout, EveryFieldMatchesTheHostHeader)
{
    ASSERT_EQ(vexa_layout_ours_count, 40u);
    ASSERT_EQ(vexa_layout_host_count, vexa_layout_ours_count);
    for (unsigned long i = 0; i < vexa_layout_ours_count; ++i) {
        SCOPED_TRACE(vexa_layout_ours[i].name);
        EXPECT_EQ(vexa_layout_ours[i].offset, vexa_layout_host[i].offset);
        EXPECT_EQ(vexa_layout_ours[i].size, vexa_layout_host[i].size);
    }
    EXPECT_EQ(vexa_layout_ours_size, vexa_layout_host_size);
    EXPECT_EQ(vexa_layout_ours_size, 320u);
}
