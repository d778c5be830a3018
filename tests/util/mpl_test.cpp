/* Tests of the memory pool: chunk sizing, when the growing object moves, alignment and stability of finished
 * objects, release back to an object, destroy and reuse. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "util/mpl.h"

namespace {

// Measured from the chunk header to its end, so the header is part of the size.
size_t chunk_size(const MplPool &p)
{
    return static_cast<size_t>(p.chunk->end - reinterpret_cast<char *>(p.chunk));
}

// Address of the first object: 16 bytes past the header's start, rounded up to a multiple of 16. A
// chunk at 0x1000 gives 0x1010, one at 0x1008 gives 0x1020.
char *chunk_start(const MplChunk *c)
{
    return reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(c) + 31) & ~uintptr_t{15});
}

bool aligned16(const void *p)
{
    return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

/* Fills the growing object so that exactly `left` bytes of room remain in the newest chunk. */
void fill_to_room(MplPool *p, size_t left)
{
    // The pool must already have a chunk with more than `left` bytes free, or the subtraction
    // below would wrap. With 4079 bytes free and 10 to leave, 4068 go in as filler and one by
    // mpl_putc.
    size_t have = static_cast<size_t>(p->limit - p->next);
    ASSERT_GT(have, left);
    /* mpl_grow never ends exactly at the limit, so the last byte goes in with the one-byte append. */
    std::string filler(have - left - 1, 'f');
    if (!filler.empty())
        mpl_grow(p, filler.data(), filler.size());
    mpl_putc(p, 'f');
    ASSERT_EQ(static_cast<size_t>(p->limit - p->next), left);
}

} // namespace

TEST(Mpl, AllZeroPoolIsEmptyAndUsable)
{
    // Zero initialisation stands in for mpl_init. Every call below has to cope with null pointers,
    // and the pool must still accept bytes after being destroyed while empty.
    MplPool p{};
    EXPECT_EQ(mpl_object_size(&p), 0u);
    EXPECT_EQ(mpl_finish(&p), nullptr);
    EXPECT_EQ(mpl_align(&p), nullptr);
    mpl_free(&p, nullptr);
    mpl_destroy(&p);
    mpl_putc(&p, 'x');
    ASSERT_NE(p.chunk, nullptr);
    EXPECT_EQ(*p.base, 'x');
    mpl_destroy(&p);
}

TEST(Mpl, ChunkSizeIsRoundedToPages)
{
    // An empty pool adds 100 to the request and rounds up to 4096: 3997 + 100 = 4097 needs two
    // pages, 10000 + 100 = 10100 needs three.
    struct Case {
        size_t first;    /* first append to an empty pool */
        size_t expected; /* size of the chunk it creates */
    } cases[] = {
        {1, 4096},
        {3996, 4096}, /* 3996 + 100 = 4096: a multiple stays as it is */
        {3997, 8192},
        {4000, 8192},
        {10000, 12288},
    };
    for (const Case &c : cases) {
        MplPool p{};
        std::string bytes(c.first, 'a');
        // The single byte goes through mpl_putc, so both ways of creating a first chunk are
        // covered.
        if (c.first == 1)
            mpl_putc(&p, 'a');
        else
            mpl_grow(&p, bytes.data(), bytes.size());
        EXPECT_EQ(chunk_size(p), c.expected) << c.first;
        EXPECT_EQ(p.chunk->prev, nullptr);
        EXPECT_EQ(p.base, chunk_start(p.chunk));
        EXPECT_TRUE(aligned16(p.base));
        EXPECT_EQ(mpl_object_size(&p), c.first);
        mpl_destroy(&p);
    }
}

TEST(Mpl, GrowthIsGeometricInObjectSize)
{
    MplPool p{};
    std::string bytes(80000, 'b');
    mpl_grow(&p, bytes.data(), 80000);
    EXPECT_EQ(chunk_size(p), 81920u);
    fill_to_room(&p, 0); /* the object is now 81920 - 16 bytes long */
    // The object fills its chunk completely, so this byte forces a move. An eighth of the old size
    // is added as spare room, which keeps the number of copies low as an object grows.
    mpl_putc(&p, 'c');
    /* 81904 + 1 + 81904 / 8 + 100 = 92243, rounded up to pages */
    EXPECT_EQ(chunk_size(p), 94208u);
    EXPECT_EQ(mpl_object_size(&p), 81905u);
    EXPECT_EQ(p.base[81904], 'c');
    mpl_destroy(&p);
}

TEST(Mpl, AppendEndingExactlyAtLimitMoves)
{
    MplPool p{};
    mpl_putc(&p, 's');
    fill_to_room(&p, 10);
    MplChunk *before = p.chunk;
    size_t len = mpl_object_size(&p);
    // Ten bytes would fit in the ten that are free, but mpl_grow requires the end to lie below the
    // limit and moves the object.
    mpl_grow(&p, "0123456789", 10); /* next + n == limit */
    // The old chunk must stay allocated while its bytes are copied, so the new one cannot have the
    // same address.
    EXPECT_NE(p.chunk, before);
    EXPECT_EQ(mpl_object_size(&p), len + 10);
    EXPECT_EQ(p.base[0], 's');
    EXPECT_EQ(memcmp(p.next - 10, "0123456789", 10), 0);
    mpl_destroy(&p);
}

TEST(Mpl, AppendOneShortOfLimitStays)
{
    MplPool p{};
    mpl_putc(&p, 's');
    fill_to_room(&p, 11);
    MplChunk *before = p.chunk;
    // Ten of eleven free bytes are used, the most mpl_grow takes without moving.
    mpl_grow(&p, "0123456789", 10);
    EXPECT_EQ(p.chunk, before);
    EXPECT_EQ(p.limit - p.next, 1);
    mpl_destroy(&p);
}

TEST(Mpl, OneByteAppendMovesOnlyAtLimit)
{
    MplPool p{};
    mpl_putc(&p, 's');
    fill_to_room(&p, 1);
    MplChunk *before = p.chunk;
    mpl_putc(&p, 'y'); /* fills the last byte */
    EXPECT_EQ(p.chunk, before);
    // Unlike mpl_grow, mpl_putc may use the last byte, so next equal to limit is a valid state
    // that the next append has to check for.
    EXPECT_EQ(p.next, p.limit);
    mpl_putc(&p, 'z');
    EXPECT_NE(p.chunk, before);
    size_t len = mpl_object_size(&p);
    EXPECT_EQ(p.base[len - 2], 'y');
    EXPECT_EQ(p.base[len - 1], 'z');
    mpl_destroy(&p);
}

TEST(Mpl, BlankEndingAtLimitMoves)
{
    MplPool p{};
    mpl_putc(&p, 's');
    fill_to_room(&p, 32);
    MplChunk *before = p.chunk;
    // Follows the strict rule of mpl_grow: 32 bytes into 32 free ones moves the object.
    mpl_blank(&p, 32);
    EXPECT_NE(p.chunk, before);
    mpl_destroy(&p);
}

TEST(Mpl, MovingObjectAloneInChunkReleasesOldChunk)
{
    MplPool p{};
    mpl_putc(&p, 'a');
    // Nothing has been finished, so the growing object begins at the chunk's first usable byte;
    // that is how the chunk is known to hold nothing else.
    fill_to_room(&p, 0);
    mpl_putc(&p, 'b');
    /* The old chunk held only the growing object: it is gone, nothing older remains. */
    EXPECT_EQ(p.chunk->prev, nullptr);
    EXPECT_EQ(p.base, chunk_start(p.chunk));
    EXPECT_EQ(p.base[0], 'a');
    mpl_destroy(&p); /* ASan reports a leak if the old chunk was kept unlinked */
}

TEST(Mpl, MovingObjectAfterFinishedKeepsFinished)
{
    MplPool p{};
    mpl_grow(&p, "kept", 5);
    char *kept = static_cast<char *>(mpl_finish(&p));
    // This chunk holds a finished object, so the move below must keep it linked behind the new
    // chunk with its bytes in place.
    MplChunk *first = p.chunk;
    mpl_putc(&p, 'g');
    fill_to_room(&p, 0);
    mpl_putc(&p, 'h');
    EXPECT_EQ(p.chunk->prev, first);
    EXPECT_STREQ(kept, "kept");
    EXPECT_EQ(p.base[0], 'g');
    mpl_destroy(&p);
}

TEST(Mpl, FinishedObjectsAreAlignedAndStable)
{
    MplPool p{};
    char *objects[200];
    for (int i = 0; i < 200; i++) {
        // Lengths rise by about 37 bytes each round and total over 700000, so the objects spread
        // over many chunks and start at varied offsets before rounding.
        std::string text = "object " + std::to_string(i) + std::string(static_cast<size_t>(i * 37), '.');
        mpl_grow(&p, text.c_str(), text.size() + 1);
        size_t len = 0;
        objects[i] = static_cast<char *>(mpl_finish_len(&p, &len));
        EXPECT_EQ(len, text.size() + 1);
        EXPECT_TRUE(aligned16(objects[i]));
        EXPECT_TRUE(aligned16(p.base));
    }
    // Compared only after all objects are made, so that a later one overwriting or moving an
    // earlier one is noticed.
    for (int i = 0; i < 200; i++) {
        std::string text = "object " + std::to_string(i) + std::string(static_cast<size_t>(i * 37), '.');
        EXPECT_STREQ(objects[i], text.c_str());
    }
    mpl_destroy(&p);
}

TEST(Mpl, FinishOfFiveBytesAdvancesBaseBySixteen)
{
    MplPool p{};
    mpl_grow(&p, "abcde", 5);
    char *base = p.base;
    EXPECT_EQ(mpl_finish(&p), base);
    // The end is rounded up to 16 so that the next object starts aligned; the eleven bytes between
    // are padding.
    EXPECT_EQ(p.base, base + 16);
    EXPECT_EQ(p.next, p.base);
    mpl_destroy(&p);
}

TEST(Mpl, BlankAlignAndAlloc)
{
    MplPool p{};
    char *b = static_cast<char *>(mpl_blank(&p, 5));
    EXPECT_EQ(b, p.base);
    // mpl_blank rounds the end to 16, so 5 bytes take 16. The 'x' then makes 17, which mpl_align
    // raises to 32.
    EXPECT_EQ(p.next, b + 16);
    mpl_putc(&p, 'x');
    EXPECT_EQ(mpl_align(&p), b + 32);
    EXPECT_EQ(mpl_finish(&p), b);
    char *a = static_cast<char *>(mpl_alloc(&p, 40));
    EXPECT_EQ(a, b + 32);
    // The 40 bytes requested occupy 48, and the allocation is finished at once, leaving base
    // behind it.
    EXPECT_EQ(p.base, a + 48);
    memset(a, 0x5a, 40);
    mpl_destroy(&p);
}

TEST(Mpl, FreeWithoutObjectDiscardsGrowingOnly)
{
    MplPool p{};
    mpl_grow(&p, "done", 5);
    char *done = static_cast<char *>(mpl_finish(&p));
    mpl_grow(&p, "discard", 7);
    // A null object drops the bytes being grown and leaves finished objects alone.
    mpl_free(&p, nullptr);
    EXPECT_EQ(mpl_object_size(&p), 0u);
    EXPECT_STREQ(done, "done");
    mpl_destroy(&p);
}

TEST(Mpl, FreeBackToObjectReleasesNewerChunks)
{
    MplPool p{};
    mpl_grow(&p, "first", 6);
    char *first = static_cast<char *>(mpl_finish(&p));
    mpl_grow(&p, "second", 7);
    char *second = static_cast<char *>(mpl_finish(&p));
    MplChunk *oldest = p.chunk;
    // Larger than the room left in a chunk, so each of the two objects below gets a new one and
    // the pool has three.
    std::string big(20000, 'x');
    mpl_grow(&p, big.data(), big.size());
    mpl_finish(&p);
    mpl_grow(&p, big.data(), big.size());
    mpl_finish(&p);
    ASSERT_NE(p.chunk, oldest);

    // Releases the object itself and everything newer. Chunks are freed from the newest back to
    // the one containing the address, and the limit is taken again from that chunk's end.
    mpl_free(&p, second);
    EXPECT_EQ(p.chunk, oldest);
    EXPECT_EQ(p.base, second);
    EXPECT_EQ(p.next, second);
    EXPECT_EQ(p.limit, oldest->end);
    EXPECT_STREQ(first, "first");
    /* The released space is reused. */
    mpl_grow(&p, "again", 6);
    // The same address comes back, so pointers to a released object must no longer be used.
    EXPECT_EQ(mpl_finish(&p), second);
    mpl_destroy(&p);
}

TEST(Mpl, FreeWithForeignAddressEmptiesPool)
{
    MplPool p{};
    mpl_grow(&p, "x", 1);
    mpl_finish(&p);
    std::string big(9000, 'y');
    mpl_grow(&p, big.data(), big.size());
    char elsewhere = 0;
    // A local variable lies in no chunk, so the search frees them all and ends with an empty pool
    // that needs no mpl_destroy.
    mpl_free(&p, &elsewhere);
    EXPECT_EQ(p.chunk, nullptr);
    EXPECT_EQ(p.base, nullptr);
    EXPECT_EQ(p.next, nullptr);
    EXPECT_EQ(p.limit, nullptr);
}

TEST(Mpl, DestroyThenReuseWithoutInit)
{
    MplPool p;
    // Needed once because p starts uninitialised; mpl_destroy leaves the same empty state, so
    // later rounds go without it.
    mpl_init(&p);
    for (int round = 0; round < 3; round++) {
        // Byte by byte the object outgrows its chunk twice: 4096 to 8192 to 12288.
        for (int i = 0; i < 10000; i++)
            mpl_putc(&p, static_cast<char>('a' + i % 26));
        mpl_putc(&p, '\0');
        char *text = static_cast<char *>(mpl_finish(&p));
        EXPECT_EQ(strlen(text), 10000u);
        EXPECT_EQ(text[9999], static_cast<char>('a' + 9999 % 26));
        mpl_destroy(&p);
        EXPECT_EQ(p.chunk, nullptr);
        EXPECT_EQ(p.base, nullptr);
        EXPECT_EQ(p.next, nullptr);
        EXPECT_EQ(p.limit, nullptr);
    }
}

TEST(MplDeathTest, UnrepresentableChunkSizeIsExhaustion)
{
    MplPool p{};
    mpl_putc(&p, 'a');
    // Adding the object's one byte and the 100 spare bytes to this length wraps round to 50, which
    // would pass for a one-page chunk. The overflow has to be caught before anything is copied
    // from the empty string.
    EXPECT_EXIT(mpl_grow(&p, "", SIZE_MAX - 50), testing::ExitedWithCode(1), "out of memory");
    // The exit took place in a child process, so this pool still owns its chunk.
    mpl_destroy(&p);
}
