/* The dataset cache against a fake cursor below that hands out numbered rows: what stays in memory and what
 * spills, a failing fetch, the window placement, the memory budget, and the temporary files themselves. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "scrs/dsc.h"
#include "scrs/ss.h"

namespace {

uint32_t total_rows;    /* rows the fake result holds */
uint32_t handed;        /* rows handed out so far */
uint32_t fail_at_block; /* 1-based block whose fetch fails with 54, 0 never */
uint32_t blocks;
uint32_t text_bytes;    /* > 0: a second column of CT_LONGCHAR values of this size */

uint32_t fake_fetch(uint32_t, uint16_t max, Dataset *rows)
{
    blocks++;
    if (fail_at_block != 0 && blocks == fail_at_block)
        return RC_LINK_FAILURE;
    uint32_t n = total_rows - handed < max ? total_rows - handed : max;
    uint16_t cols = text_bytes != 0 ? 2 : 1;
    if (Dataset_Init(rows, cols) != 0)
        return RC_NO_MEMORY;
    rows->ncols = cols;
    rows->cols[0].ctype = CT_LONG;
    rows->cols[0].elem_size = 4;
    if (cols == 2) {
        rows->cols[1].ctype = CT_LONGCHAR;
        rows->cols[1].elem_size = 16;
    }
    if (n == 0)
        return RC_OK;
    if (Dataset_AllocRows(rows, n) != 0)
        return RC_NO_MEMORY;
    for (uint32_t i = 0; i < n; i++) {
        int32_t v = static_cast<int32_t>(handed + i + 1);
        memcpy(rows->cols[0].data + i * 4, &v, 4);
        rows->cols[0].ind[i] = IND_VALUE;
        if (cols == 2) {
            DatasetLongCell lc{text_bytes, calloc(1, text_bytes + 1)};
            memset(lc.buffer, 'x', text_bytes);
            memcpy(rows->cols[1].data + i * 16, &lc, sizeof lc);
            rows->cols[1].ind[i] = IND_VALUE;
        }
    }
    rows->nrows = n;
    handed += n;
    return RC_OK;
}

EngineTable fake_table = [] {
    EngineTable t = {};
    t.DRV_Fetch = fake_fetch;
    return t;
}();
EngineDescriptor fake = {ENGINE_VERSION, &fake_table};

class Cache : public ::testing::Test {
protected:
    DSC dsc{};
    Dataset rows{};
    void SetUp() override
    {
        DSC_Init(&dsc);
        handed = blocks = fail_at_block = text_bytes = 0;
    }
    void TearDown() override
    {
        DSC_Close(&dsc);
        Dataset_Free(&rows);
        DSC_SetMemoryBudget(0);
    }
    uint32_t fill(uint32_t n, uint32_t *count)
    {
        total_rows = n;
        return DSC_Fill(&dsc, &fake, 1, &rows, count);
    }
    int32_t first_value() const
    {
        int32_t v;
        memcpy(&v, rows.cols[0].data, 4);
        return v;
    }
};

TEST_F(Cache, WhatStaysInMemoryAndWhatSpills)
{
    const struct {
        uint32_t rows, state, in_memory, blocks;
    } cases[] = {
        {0, DSC_IN_MEMORY, 0, 1},
        {5000, DSC_IN_MEMORY, 5000, 26},
        {5001, DSC_IN_FILES, 0, 27},
        {12000, DSC_IN_FILES, 0, 61},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.rows);
        SetUp();
        uint32_t count = 99;
        ASSERT_EQ(RC_OK, fill(k.rows, &count));
        EXPECT_EQ(k.rows, count);
        EXPECT_EQ(k.state, dsc.state);
        EXPECT_EQ(k.in_memory, rows.nrows);
        EXPECT_EQ(k.blocks, blocks);
        EXPECT_EQ(k.state == DSC_IN_FILES, dsc.data != nullptr && dsc.index != nullptr);
        TearDown();
    }
}

TEST_F(Cache, AFailingFetchEndsTheFillWithItsResult)
{
    fail_at_block = 3;
    uint32_t count = 0;
    EXPECT_EQ(RC_LINK_FAILURE, fill(1000, &count));
    EXPECT_EQ(400u, count);
    EXPECT_EQ(400u, rows.nrows);
    EXPECT_EQ(RC_GENERAL_ERROR, DSC_Fill(nullptr, &fake, 1, &rows, &count));
    EXPECT_EQ(RC_GENERAL_ERROR, DSC_Fill(&dsc, &fake, 1, nullptr, &count));
}

TEST_F(Cache, WindowPlacement)
{
    uint32_t count = 0;
    ASSERT_EQ(RC_OK, fill(12000, &count));
    int32_t start = -1;
    ASSERT_EQ(RC_OK, DSC_EnsureWindow(&dsc, 6000, 100, &start, &rows));
    EXPECT_EQ(3550, start);
    EXPECT_EQ(3551, first_value());
    EXPECT_EQ(5000u, rows.nrows);
    /* inside the window: nothing read */
    rows.cols[0].ind[0] = 0x1234;
    ASSERT_EQ(RC_OK, DSC_EnsureWindow(&dsc, 3600, 100, &start, &rows));
    EXPECT_EQ(0x1234, rows.cols[0].ind[0]);
    /* a request for 3000 rows doubles the window and centres the rows */
    ASSERT_EQ(RC_OK, DSC_EnsureWindow(&dsc, 1000, 3000, &start, &rows));
    EXPECT_EQ(6000u, dsc.window_rows);
    EXPECT_EQ(0, start);
    ASSERT_EQ(RC_OK, DSC_EnsureWindow(&dsc, 9000, 3000, &start, &rows));
    EXPECT_EQ(7500, start);
    EXPECT_EQ(4500u, rows.nrows); /* the end of the result */
    /* a cache in memory refuses a window */
    DSC mem{};
    DSC_Init(&mem);
    Dataset d{};
    int32_t s2 = -1;
    EXPECT_EQ(RC_GENERAL_ERROR, DSC_EnsureWindow(&mem, 0, 10, &s2, &d));
    EXPECT_EQ(-1, s2);
}

TEST_F(Cache, LargeRowsSpillByBytesInSmallerBlocks)
{
    DSC_SetMemoryBudget(1 << 20);
    text_bytes = 64 * 1024;
    uint32_t count = 0;
    ASSERT_EQ(RC_OK, fill(400, &count));
    EXPECT_EQ(400u, count);
    EXPECT_EQ(DSC_IN_FILES, dsc.state);
    EXPECT_EQ(0u, rows.nrows);
    EXPECT_GT(blocks, 40u); /* after the first block, a few rows (a quarter of the budget) a fetch */
    EXPECT_LE(dsc.window_rows, 16u);  /* a window of these rows stays within the budget */
    int32_t start = -1;
    ASSERT_EQ(RC_OK, DSC_EnsureWindow(&dsc, 390, 5, &start, &rows));
    int32_t v;
    memcpy(&v, rows.cols[0].data + (390 - start) * 4, 4);
    EXPECT_EQ(391, v);
    EXPECT_LE(dsc_DatasetBytes(&rows), (1u << 20) + 2 * 70000u);
    /* a single row larger than the whole budget cannot be held */
    TearDown();
    SetUp();
    DSC_SetMemoryBudget(32 * 1024);
    text_bytes = 64 * 1024;
    EXPECT_EQ(RC_NO_MEMORY, fill(3, &count));
}

TEST_F(Cache, TemporaryFilesAreUnlinkedAndPrivate)
{
    uint32_t counter = 0;
    FILE *a = dsc_TempFileOpen(&counter);
    FILE *b = dsc_TempFileOpen(&counter);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(2u, counter);
    struct stat st{};
    ASSERT_EQ(0, fstat(fileno(a), &st));
    EXPECT_EQ(0u, st.st_nlink); /* no name left behind */
    EXPECT_EQ(0600u, st.st_mode & 0777);
    fclose(a);
    fclose(b);
}

/* Sequential reads of a static result: 10, 10, 5 rows, then the end and an empty read. */
TEST(StaticRows, SequentialReadsEndWithAnEmptyDataset)
{
    handed = blocks = fail_at_block = text_bytes = 0;
    total_rows = 25;
    SS_RSLTSET *ss = nullptr;
    ASSERT_EQ(RC_OK, SS_Alloc(&ss));
    uint32_t count = 0;
    ASSERT_EQ(RC_OK, SS_GetRsltSet(ss, &fake, 1, &count));
    EXPECT_EQ(25u, count);
    for (uint32_t expect : {10u, 10u, 5u, 0u}) {
        Dataset *out = nullptr;
        ASSERT_EQ(RC_OK, SS_GetRows(ss, -1, 10, &out));
        EXPECT_EQ(expect, out->nrows);
        Dataset_Free(out);
        free(out);
    }
    EXPECT_EQ(-2, ss->current_row);
    SS_Free(&ss);
    EXPECT_EQ(nullptr, ss);
    EXPECT_EQ(RC_GENERAL_ERROR, SS_Alloc(nullptr));
}

} // namespace
