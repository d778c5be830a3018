/* Tests of the chunked value accumulator: order of the bytes across chunks, the flatten of a tail, the wide
 * form, the value cap and growth that does not copy what was written. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drv_ora8/o-chunk.h"

namespace {

struct ChunkFixture : ::testing::Test {
    ChunkBuf buf;
    void SetUp() override { ChunkBuf_Init(&buf); }
    void TearDown() override { ChunkBuf_Free(&buf); }
    /* Appends n bytes counting on from *next. */
    void Put(size_t n, unsigned *next)
    {
        auto *p = static_cast<unsigned char *>(ChunkBuf_Reserve(&buf, n));
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < n; ++i)
            p[i] = static_cast<unsigned char>((*next)++ * 7);
    }
    static void Expect(const std::vector<unsigned char> &v, unsigned first)
    {
        for (size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(v[i], static_cast<unsigned char>((first + i) * 7)) << "at " << i;
    }
};

TEST_F(ChunkFixture, ReservesOfDifferentSizesFlattenInTheOrderWritten)
{
    unsigned next = 0;
    Put(100, &next);
    Put(50, &next);
    Put(8000, &next);
    ASSERT_EQ(ChunkBuf_Size(&buf), 8150u);
    std::vector<unsigned char> out(8150);
    ChunkBuf_Flatten(out.data(), &buf, out.size());
    Expect(out, 0);
}

TEST_F(ChunkFixture, ManySmallPiecesAcrossManyChunks)
{
    unsigned next = 0;
    for (int i = 0; i < 3000; ++i)
        Put(1 + i % 333, &next);
    std::vector<unsigned char> out(ChunkBuf_Size(&buf));
    ASSERT_EQ(out.size(), next);
    ChunkBuf_Flatten(out.data(), &buf, out.size());
    Expect(out, 0);
}

TEST_F(ChunkFixture, AShortTotalTakesOnlyTheNewestBytes)
{
    unsigned next = 0;
    Put(5000, &next);
    Put(5000, &next);
    std::vector<unsigned char> out(6000);
    ChunkBuf_Flatten(out.data(), &buf, out.size());
    Expect(out, 4000);
}

TEST_F(ChunkFixture, WideFlattenCountsUnits)
{
    const uint16_t text[] = {'h', 0, 0xD83D, 0xDE00, 'z'};
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(ChunkBuf_Append(&buf, text, sizeof text), 0u);
    std::vector<uint16_t> out(5000);
    ChunkBuf_FlattenWide(out.data(), &buf, out.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], text[i % 5]);
}

TEST_F(ChunkFixture, TheCapRefusesAndLeavesWhatWasCollected)
{
    buf.cap = 10000;
    unsigned next = 0;
    Put(9000, &next);
    EXPECT_EQ(ChunkBuf_Reserve(&buf, 1001), nullptr);
    EXPECT_EQ(ChunkBuf_Append(&buf, "x", 1), 0u) << "one more byte still fits";
    EXPECT_EQ(ChunkBuf_Reserve(&buf, SIZE_MAX), nullptr) << "a size that overflows is refused";
    EXPECT_EQ(ChunkBuf_Size(&buf), 9001u);
    std::vector<unsigned char> out(9000);
    ChunkBuf_Flatten(out.data(), &buf, 9001 - 1);
    EXPECT_EQ(out[8999], 'x');
}

TEST_F(ChunkFixture, TheDefaultCapIsTheSetting)
{
    size_t saved = ChunkBuf_ValueMax;
    ChunkBuf_ValueMax = 123;
    ChunkBuf other;
    ChunkBuf_Init(&other);
    EXPECT_EQ(other.cap, 123u);
    EXPECT_EQ(ChunkBuf_Reserve(&other, 124), nullptr);
    ChunkBuf_ValueMax = saved;
    ChunkBuf_Free(&other);
}

/* Growth links chunks: bytes already written stay where they were, and the number of chunks for n bytes
 * grows with log n (a chunk per 4 KB piece would show quadratic copying in the benchmark). */
TEST_F(ChunkFixture, GrowthNeitherMovesBytesNorMakesAChunkPerPiece)
{
    auto *first = static_cast<unsigned char *>(ChunkBuf_Reserve(&buf, 4096));
    ASSERT_NE(first, nullptr);
    memset(first, 0xAB, 4096);
    for (int i = 0; i < 1024; ++i)
        ASSERT_NE(ChunkBuf_Reserve(&buf, 4096), nullptr);
    EXPECT_EQ(first[0], 0xAB);
    EXPECT_EQ(first[4095], 0xAB);
    int chunks = 0;
    for (ChunkHead *h = buf.last; h; h = h->prev)
        ++chunks;
    EXPECT_LE(chunks, 13);
}

} // namespace
