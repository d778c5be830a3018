/* Tests of datasets, C type sizes and column descriptions. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "util/dataset.h"

namespace {

struct SizeCase {
    uint32_t ctype;
    uint32_t size_at_0;  /* element size with L = 0 */
    uint32_t size_at_7;  /* with L = 7 */
    uint32_t size_at_10; /* with L = 10 */
};

/* Every C type with its storage sizes, rounded to the alignment. */
const SizeCase kSizes[] = {
    {CT_NONE, 1, 1, 1},         {CT_CHAR, 0, 7, 10},         {CT_BIT, 1, 1, 1},
    {CT_TINYINT, 1, 1, 1},      {CT_SHORT, 2, 2, 2},         {CT_LONG, 4, 4, 4},
    {CT_UTINYINT, 1, 1, 1},     {CT_USHORT, 2, 2, 2},        {CT_ULONG, 4, 4, 4},
    {CT_FLOAT, 4, 4, 4},        {CT_DOUBLE, 8, 8, 8},        {CT_DATE, 6, 6, 6},
    {CT_TIME, 6, 6, 6},         {CT_TIMESTAMP, 16, 16, 16},  {CT_BINARY, 0, 7, 10},
    {CT_LONGCHAR, 16, 16, 16},  {CT_LONGBINARY, 16, 16, 16}, {CT_STRING, 1, 8, 11},
    {CT_VARCHAR8, 1, 8, 11},    {CT_VARCHAR16, 2, 10, 12},   {CT_VARCHAR32, 4, 12, 16},
    {CT_VARBINARY8, 1, 8, 11},  {CT_VARBINARY16, 2, 10, 12}, {CT_VARBINARY32, 4, 12, 16},
    {CT_WCHAR, 0, 14, 20},      {CT_WSTRING, 2, 16, 22},     {CT_LONGWCHAR, 16, 16, 16},
    {CT_WVARCHAR32, 4, 20, 24},
};

TEST(DatasetCTypeSize, EveryCTypeHasItsStorageSize)
{
    ASSERT_EQ(sizeof kSizes / sizeof kSizes[0], 28u);
    for (const SizeCase &c : kSizes) {
        EXPECT_EQ(c.ctype, static_cast<uint32_t>(&c - kSizes)) << "table out of order";
        EXPECT_EQ(Dataset_CTypeSize(c.ctype, 0), c.size_at_0) << "ctype " << c.ctype;
        EXPECT_EQ(Dataset_CTypeSize(c.ctype, 7), c.size_at_7) << "ctype " << c.ctype;
        EXPECT_EQ(Dataset_CTypeSize(c.ctype, 10), c.size_at_10) << "ctype " << c.ctype;
    }
    EXPECT_EQ(Dataset_CTypeSize(CT_WVARCHAR32, 5), 16u);
    EXPECT_EQ(Dataset_CTypeSize(99, 9), 9u); /* an unknown code: L bytes */
}

TEST(DatasetCTypeSize, PointerFormsAreSixteenWhateverTheLength)
{
    for (uint32_t ct : {CT_LONGCHAR, CT_LONGBINARY, CT_LONGWCHAR})
        for (uint32_t len : {0u, 1u, 100u, 0xFFFFFFFFu})
            EXPECT_EQ(Dataset_CTypeSize(ct, len), 16u);
}

TEST(DatasetCTypeSize, SizesBeyondThirtyTwoBitsAreRefused)
{
    const struct { uint32_t ctype, len, expect; } cases[] = {
        {CT_WVARCHAR32, 0x7FFFFFFEu, DATASET_BAD_SIZE}, /* 2L + 4 wraps */
        {CT_WCHAR, 0x80000000u, DATASET_BAD_SIZE},      /* 2L wraps to 0 */
        {CT_VARCHAR32, 0xFFFFFFFCu, DATASET_BAD_SIZE},  /* L + 4 wraps to 0 */
        {CT_STRING, 0xFFFFFFFFu, DATASET_BAD_SIZE},     /* L + 1 wraps to 0 */
        {CT_VARCHAR16, 0xFFFFFFFDu, DATASET_BAD_SIZE},  /* rounding wraps */
        {CT_CHAR, 0xFFFFFFFFu, DATASET_BAD_SIZE},
        {CT_CHAR, 0xFFFFFFFEu, 0xFFFFFFFEu},
        {CT_WSTRING, 0x7FFFFFFEu, 0xFFFFFFFEu},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Dataset_CTypeSize(c.ctype, c.len), c.expect) << c.ctype << "/" << c.len;
}

TEST(Dataset, InitWithNoColumnsAndAllocOfNoRows)
{
    Dataset ds;
    std::memset(&ds, 0x5A, sizeof ds);
    ASSERT_EQ(Dataset_Init(&ds, 0), 0u);
    EXPECT_EQ(ds.cols, nullptr);
    EXPECT_EQ(ds.col_cap, 0);
    EXPECT_EQ(ds.ncols, 0);
    EXPECT_EQ(ds.row_cap, 0u);
    EXPECT_EQ(ds.nrows, 0u);

    ASSERT_EQ(Dataset_Init(&ds, 2), 0u);
    ds.ncols = 2;
    ds.cols[0] = {CT_LONG, 4, nullptr, nullptr};
    ds.cols[1] = {CT_CHAR, 3, nullptr, nullptr};
    ASSERT_EQ(Dataset_AllocRows(&ds, 0), 0u);
    EXPECT_EQ(ds.row_cap, 0u);
    EXPECT_EQ(ds.cols[0].data, nullptr);
    EXPECT_EQ(ds.cols[1].ind, nullptr);
    Dataset_Free(&ds);
}

TEST(Dataset, AllocRowsRefusesMoreColumnsThanCapacity)
{
    Dataset ds;
    ASSERT_EQ(Dataset_Init(&ds, 1), 0u);
    ds.ncols = 2;
    EXPECT_EQ(Dataset_AllocRows(&ds, 3), 16u);
    EXPECT_EQ(ds.row_cap, 0u);
    ds.ncols = 1;
    Dataset_Free(&ds);
}

TEST(Dataset, FreshColumnIsNullWithZeroBytesAndASpareByte)
{
    DatasetColumn col = {CT_CHAR, 7, nullptr, nullptr};
    ASSERT_EQ(Dataset_ColAlloc(&col, 5), 0u);
    for (int r = 0; r < 5; r++)
        EXPECT_EQ(col.ind[r], IND_NULL);
    for (int b = 0; b < 5 * 7 + 1; b++) /* the spare byte after the last cell is readable and 0 */
        EXPECT_EQ(col.data[b], 0);
    Dataset_ColFree(&col, 5);
    EXPECT_EQ(col.data, nullptr);
    EXPECT_EQ(col.ind, nullptr);
    Dataset_ColFree(nullptr, 5); /* an empty column does nothing */

    ASSERT_EQ(Dataset_ColAlloc(&col, 0), 0u);
    EXPECT_EQ(col.data, nullptr);
    EXPECT_EQ(col.ind, nullptr);
}

TEST(Dataset, UnrepresentableColumnSizeLeavesTheColumnUntouched)
{
    uint8_t data_mark = 0;
    uint16_t ind_mark = 0;
    DatasetColumn col = {CT_WVARCHAR32, DATASET_BAD_SIZE, &ind_mark, &data_mark};
    EXPECT_EQ(Dataset_ColAlloc(&col, 1), 16u);
    EXPECT_EQ(col.data, &data_mark);
    EXPECT_EQ(col.ind, &ind_mark);
}

/* A dataset with one of each pointer form whose cells own buffers; LeakSanitizer checks the release. */
TEST(Dataset, FreeReleasesTheBuffersThatCellsOwn)
{
    Dataset ds;
    ASSERT_EQ(Dataset_Init(&ds, 3), 0u);
    const uint32_t types[] = {CT_LONGCHAR, CT_LONGBINARY, CT_LONGWCHAR};
    for (int c = 0; c < 3; c++)
        ds.cols[c] = {types[c], Dataset_CTypeSize(types[c], 500), nullptr, nullptr};
    ds.ncols = 3;
    ASSERT_EQ(Dataset_AllocRows(&ds, 4), 0u);
    for (int c = 0; c < 3; c++) {
        for (int r = 0; r < 4; r += 2) { /* rows 1 and 3 stay empty */
            DatasetLongCell cell = {5, std::malloc(5)};
            std::memcpy(ds.cols[c].data + r * ds.cols[c].elem_size, &cell, sizeof cell);
            ds.cols[c].ind[r] = IND_VALUE;
        }
    }
    ds.nrows = 4;
    Dataset_Free(&ds);
    EXPECT_EQ(ds.cols, nullptr);
    EXPECT_EQ(ds.col_cap, 0);
    EXPECT_EQ(ds.ncols, 0);
    EXPECT_EQ(ds.row_cap, 0u);
    EXPECT_EQ(ds.nrows, 0u);
}

/* A column whose cells point into its block (as a client's decode makes it): freeing releases the block
 * alone; Dataset_ColOwnCells gives every cell a copy of its bytes (and a text's terminator) and drops the
 * block, after which the cells are freed one by one. LeakSanitizer checks that nothing is left or freed twice. */
TEST(Dataset, CellsInTheColumnsBlock)
{
    for (uint32_t type : {CT_LONGCHAR, CT_LONGBINARY}) {
        SCOPED_TRACE(type);
        for (bool own : {false, true}) {
            Dataset ds;
            ASSERT_EQ(Dataset_Init(&ds, 1), 0u);
            ds.cols[0] = {type, Dataset_CTypeSize(type, 0), nullptr, nullptr, nullptr};
            ds.ncols = 1;
            ASSERT_EQ(Dataset_AllocRows(&ds, 3), 0u);
            DatasetColumn &col = ds.cols[0];
            col.block = static_cast<uint8_t *>(std::malloc(16));
            std::memcpy(col.block, "abc\0defgh\0", 10);
            const DatasetLongCell cells[3] = {{3, col.block}, {0, nullptr}, {5, col.block + 4}};
            for (int r = 0; r < 3; r++) {
                std::memcpy(col.data + r * col.elem_size, &cells[r], sizeof cells[r]);
                col.ind[r] = r == 1 ? IND_NULL : IND_VALUE;
            }
            ds.nrows = 3;
            if (own) {
                ASSERT_EQ(Dataset_ColOwnCells(&col, 3), 0u);
                EXPECT_EQ(col.block, nullptr);
                DatasetLongCell c0, c2;
                std::memcpy(&c0, col.data, sizeof c0);
                std::memcpy(&c2, col.data + 2 * col.elem_size, sizeof c2);
                EXPECT_EQ(std::memcmp(c0.buffer, "abc", 3), 0);
                EXPECT_EQ(std::memcmp(c2.buffer, "defgh", 5), 0);
                if (type == CT_LONGCHAR) {
                    EXPECT_STREQ(static_cast<char *>(c2.buffer), "defgh");
                }
            }
            Dataset_Free(&ds);
        }
    }
}

/* Spare records beyond the column count, and a vacated record that keeps a pointer-form C type after its
 * buffers were handed on, are released without reading their cells. */
TEST(Dataset, FreeNeverWalksSpareOrVacatedColumns)
{
    Dataset ds;
    ASSERT_EQ(Dataset_Init(&ds, 4), 0u);
    ds.cols[0] = {CT_LONG, 4, nullptr, nullptr};
    ds.ncols = 1;
    ASSERT_EQ(Dataset_AllocRows(&ds, 8), 0u);
    ds.cols[1] = {CT_LONGCHAR, 16, nullptr, nullptr}; /* vacated: type kept, buffers cleared */
    ds.cols[2] = {CT_LONGBINARY, 16, nullptr, nullptr};
    /* a spare record that still has a buffer of garbage "cells": released, never read as pointers */
    ds.cols[3] = {CT_LONGWCHAR, 16, static_cast<uint16_t *>(std::malloc(2)),
                  static_cast<uint8_t *>(std::malloc(8 * 16 + 1))};
    std::memset(ds.cols[3].data, 0xAB, 8 * 16 + 1);
    Dataset_Free(&ds);
    EXPECT_EQ(ds.cols, nullptr);
}

TEST(Dataset, ColFreeOfAPointerColumnWithoutBuffersIsHarmless)
{
    DatasetColumn col = {CT_LONGCHAR, 16, nullptr, nullptr};
    Dataset_ColFree(&col, 100);
    EXPECT_EQ(col.data, nullptr);
    /* cells narrower than a length and a pointer hold no pointers */
    col = {CT_LONGBINARY, 4, nullptr, nullptr};
    ASSERT_EQ(Dataset_ColAlloc(&col, 3), 0u);
    std::memset(col.data, 0xCD, 3 * 4);
    Dataset_ColFree(&col, 3);
}

TEST(Dataset, FromColDescsShapesTheColumns)
{
    ColumnDesc *d = coldesc_New(3);
    ASSERT_NE(d, nullptr);
    d[0].ctype = CT_VARCHAR32;
    d[0].octet_length = 10;
    d[1].ctype = CT_LONGCHAR;
    d[1].octet_length = 1000;
    d[2].ctype = CT_DATE;
    Dataset ds;
    ASSERT_EQ(Dataset_FromColDescs(d, 3, 6, &ds), 0u);
    EXPECT_EQ(ds.col_cap, 3);
    EXPECT_EQ(ds.ncols, 3);
    EXPECT_EQ(ds.row_cap, 6u);
    EXPECT_EQ(ds.nrows, 0u);
    EXPECT_EQ(ds.cols[0].elem_size, 16u);
    EXPECT_EQ(ds.cols[1].elem_size, 16u);
    EXPECT_EQ(ds.cols[2].elem_size, 6u);
    EXPECT_EQ(ds.cols[2].ctype, CT_DATE);
    EXPECT_EQ(ds.cols[1].ind[5], IND_NULL);
    Dataset_Free(&ds);

    d[2].ctype = CT_WVARCHAR32;
    d[2].octet_length = 0x7FFFFFFF; /* a description whose cell size does not fit: refused, not wrapped */
    EXPECT_EQ(Dataset_FromColDescs(d, 3, 6, &ds), 15u);
    Dataset_Free(&ds);
    coldesc_Free(d, 3);
}

TEST(ColumnDesc, NewGivesZeroedRecordsAndOneForZero)
{
    ColumnDesc *d = coldesc_New(0);
    ASSERT_NE(d, nullptr);
    const ColumnDesc zero{};
    EXPECT_EQ(std::memcmp(d, &zero, sizeof zero), 0);
    coldesc_Free(d, 0);
    coldesc_Free(nullptr, 4);
}

/* Every name text is released exactly once (ASan reports a double free, LSan a leak). */
TEST(ColumnDesc, FreeReleasesEveryNameOnce)
{
    ColumnDesc *d = coldesc_New(2);
    ASSERT_NE(d, nullptr);
    d[0].catalog = strdup("CAT");
    d[0].schema = strdup("SCOTT");
    d[0].table = strdup("EMP");
    d[0].base_column = strdup("ENAME");
    d[1].table = strdup("DEPT");
    d[1].base_column = strdup("DNAME");
    coldesc_Free(d, 2);
}

} // namespace
