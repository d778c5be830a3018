/* Tests of the allocator. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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

/* The child re-executes this program with the sanitizer told to answer an impossible request with NULL, as
 * the C library does; otherwise the address sanitizer would end the child itself and the allocator's own
 * exhaustion path would never run. Without the sanitizer the option is ignored. */
TEST(UtallocDeathTest, ExhaustionEndsProcessWithStatusOne)
{
    const char *old = getenv("ASAN_OPTIONS");
    std::string saved = old != nullptr ? old : "";
    std::string opts = saved.empty() ? "allocator_may_return_null=1" : saved + ":allocator_may_return_null=1";
    setenv("ASAN_OPTIONS", opts.c_str(), 1);
    std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(s_alloc(SIZE_MAX / 2, 4), testing::ExitedWithCode(1), "s_alloc: out of memory");
    EXPECT_EXIT(s_realloc(nullptr, SIZE_MAX - 8), testing::ExitedWithCode(1), "s_realloc: out of memory");
    GTEST_FLAG_SET(death_test_style, style);
    if (old != nullptr)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
}

/* The test hook fails exactly the allocation it names: the ones before it succeed, and that one takes the
 * exhaustion road out of the process. */
TEST(UtallocDeathTest, HookFailsTheNthAllocation)
{
    std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto third_fails = [] {
        s_alloc_fail_at(3);
        free(s_alloc(1, 8));
        free(s_strdup("x"));
        free(s_realloc(nullptr, 16));
    };
    EXPECT_EXIT(third_fails(), testing::ExitedWithCode(1), "s_realloc: out of memory");
    GTEST_FLAG_SET(death_test_style, style);
    s_alloc_fail_at(2);
    free(s_alloc(1, 1));
    s_alloc_fail_at(0); /* disarmed: the next one succeeds */
    void *p = s_alloc(1, 1);
    EXPECT_NE(p, nullptr);
    free(p);
}
