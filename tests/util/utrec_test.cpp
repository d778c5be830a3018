/* Tests of the shared record helpers. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "util/utrec.h"

namespace {

// Checks the helpers that free pointers held in a record and those that copy a record with counted
// data, using structs declared here. The freeing tests expect the pointers to be null afterwards
// and the other fields unchanged. The copying tests expect the lengths as given but only the
// counted data bytes.
struct Pair {
    char *a;
    char *b;
    int other;
};

struct PtrArray {
    uint32_t unused;
    uint32_t count;
    void **items;
};

struct Xid {
    int32_t format;
    int32_t gtrid_length;
    int32_t bqual_length;
    char data[XID_DATA_SIZE];
};

} // namespace

TEST(Utrec, FreePtrPair)
{
    Pair p{strdup("a"), nullptr, 7};
    free_ptr_pair(&p);
    EXPECT_EQ(p.a, nullptr);
    EXPECT_EQ(p.b, nullptr);
    EXPECT_EQ(p.other, 7);
    p.b = strdup("b");
    free_ptr_pair2(&p);
    EXPECT_EQ(p.b, nullptr);
}

TEST(Utrec, FreePtrArray)
{
    // calloc leaves items[1] null, so the release also meets an empty slot within the count.
    PtrArray r{5, 3, static_cast<void **>(calloc(3, sizeof(void *)))};
    r.items[0] = strdup("x");
    r.items[2] = strdup("z");
    free_ptr_array(&r);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.items, nullptr);
    EXPECT_EQ(r.unused, 5u);
    free_ptr_array(&r); /* an emptied record is harmless */
}

TEST(Utrec, CopyCountedRec)
{
    // Each negative length counts as 0 by itself, so -5 and 4 copy 4 bytes. The two INT32_MAX
    // lengths would overflow a 32-bit sum, yet must still give 128.
    struct {
        int32_t gtrid, bqual;
        size_t copied;
    } cases[] = {
        {3, 2, 5},
        {64, 64, 128},
        {0, 0, 0},
        {100, 100, 128}, /* never beyond the data */
        {-5, 4, 4},
        {INT32_MAX, INT32_MAX, 128},
    };
    for (const auto &c : cases) {
        Xid src{};
        src.format = 0x1234;
        src.gtrid_length = c.gtrid;
        src.bqual_length = c.bqual;
        for (int i = 0; i < XID_DATA_SIZE; i++)
            src.data[i] = static_cast<char>('A' + i % 26);
        Xid dst;
        // The fill byte lies outside 'A' to 'Z', so one byte copied too many shows at
        // data[copied].
        memset(&dst, 0x7E, sizeof dst);
        EXPECT_EQ(copy_counted_rec(&dst, &src), 1);
        EXPECT_EQ(dst.format, 0x1234);
        EXPECT_EQ(dst.gtrid_length, c.gtrid);
        EXPECT_EQ(dst.bqual_length, c.bqual);
        EXPECT_EQ(memcmp(dst.data, src.data, c.copied), 0);
        if (c.copied < XID_DATA_SIZE) {
            EXPECT_EQ(dst.data[c.copied], 0x7E) << c.gtrid << " " << c.bqual;
        }
    }
    Xid a{1, 1, 1, "xy"}, b{};
    EXPECT_EQ(copy_counted_rec2(&b, &a), 1);
    // Three 4-byte integers come before the data, then 1 + 1 counted bytes.
    EXPECT_EQ(memcmp(&a, &b, 12 + 2), 0);
}
