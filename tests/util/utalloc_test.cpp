/* Tests of the allocator. */
#include <gtest/gtest.h>

#include <cstdint>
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

TEST(Utalloc, ReallocToZeroIsNotExhaustion)
{
    auto *p = static_cast<char *>(s_alloc(16, 1));
    p = static_cast<char *>(s_realloc(p, 0));
    ASSERT_NE(p, nullptr);
    p = static_cast<char *>(s_realloc(p, 64));
    p[63] = 'x';
    free(p);
    p = static_cast<char *>(s_realloc(nullptr, 0));
    ASSERT_NE(p, nullptr);
    free(p);
}

TEST(Utalloc, StrdupCopiesWithNul)
{
    for (const char *text : {"", "a", "select * from dual"}) {
        char *p = s_strdup(text);
        EXPECT_STREQ(p, text);
        EXPECT_NE(p, text);
        free(p);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
/* Under the address sanitizer an impossible request aborts inside the sanitizer instead of returning empty. */
TEST(UtallocDeathTest, ExhaustionEndsProcessWithStatusOne)
{
    EXPECT_EXIT(s_alloc(SIZE_MAX / 2, 4), testing::ExitedWithCode(1), "s_alloc: out of memory");
    EXPECT_EXIT(s_realloc(nullptr, SIZE_MAX - 8), testing::ExitedWithCode(1), "s_realloc: out of memory");
}
#endif
