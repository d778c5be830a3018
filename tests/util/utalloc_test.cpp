/* Tests of the allocator. */
#include <gtest/gtest.h>

#include <cstdlib>

#include "util/utalloc.h"

TEST(Utalloc, ZeroCountOrSizeGivesOneZeroedByte)
{
    for (auto [count, size] : {std::pair<size_t, size_t>{0, 10}, {10, 0}}) {
        auto *p = static_cast<unsigned char *>(s_alloc(count, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0);
        free(p);
    }
}
