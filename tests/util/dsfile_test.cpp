/* Dataset file storage: the exact record layout of the data and index files, nulls and truncated cells,
 * appends, windows read back, the pointer forms, and a damaged length that must not write beyond its cell. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/dsfile.h"

namespace {

// Writes small datasets to temporary files, checks the raw bytes, and reads them back into new
// datasets. The data file starts with the column and row counts and a type and element size per
// column, followed by the rows; the index file holds one 4-byte offset per row. Files owns both
// streams for a test, longs builds integer input, and u32_at and long_at pick values out of the
// bytes and the cells. A dataset must get its columns, then its rows, then its values and
// indicators before it is written.
struct Files {
    FILE *data = tmpfile();
    FILE *index = tmpfile();
    ~Files()
    {
        fclose(data);
        fclose(index);
    }
    static std::vector<uint8_t> bytes(FILE *f)
    {
        // Buffered output has to reach the file before its size is measured. Reading leaves the
        // position at the end, so a coder called afterwards has to seek for itself.
        fflush(f);
        fseek(f, 0, SEEK_END);
        std::vector<uint8_t> v(static_cast<size_t>(ftell(f)));
        fseek(f, 0, SEEK_SET);
        if (!v.empty()) {
            EXPECT_EQ(v.size(), fread(v.data(), 1, v.size(), f));
        }
        return v;
    }
};

uint32_t u32_at(const std::vector<uint8_t> &v, size_t off)
{
    // Copying avoids a misaligned read. The caller must know that off + 4 lies within the vector,
    // which is why tests assert the size first.
    uint32_t x;
    memcpy(&x, v.data() + off, 4);
    return x;
}

/* n rows of columns of C type 5 (i32) holding base + row * 10 + column. */
Dataset longs(uint16_t cols, uint32_t rows, int32_t base = 0)
{
    Dataset ds{};
    EXPECT_EQ(0u, Dataset_Init(&ds, cols));
    // Dataset_AllocRows works from the column count and element sizes, so these are set before it
    // is called.
    ds.ncols = cols;
    for (uint16_t c = 0; c < cols; c++) {
        ds.cols[c].ctype = CT_LONG;
        ds.cols[c].elem_size = 4;
    }
    EXPECT_EQ(0u, Dataset_AllocRows(&ds, rows));
    // Allocation gives only capacity and leaves nrows at 0; the rows in use are declared by hand.
    ds.nrows = rows;
    for (uint32_t r = 0; r < rows; r++)
        for (uint16_t c = 0; c < cols; c++) {
            int32_t v = base + static_cast<int32_t>(r) * 10 + c;
            memcpy(ds.cols[c].data + r * 4, &v, 4);
            // New cells are null until their indicator is set, and a null cell's value would not
            // be written.
            ds.cols[c].ind[r] = IND_VALUE;
        }
    // The caller takes over the buffers and must release them with Dataset_Free.
    return ds;
}

int32_t long_at(const Dataset &ds, uint16_t c, uint32_t r)
{
    int32_t v;
    memcpy(&v, ds.cols[c].data + r * 4, 4);
    return v;
}

TEST(DatasetFile, RowMajorLayoutOfTwoLongColumns)
{
    Files f;
    Dataset ds = longs(2, 3);
    ASSERT_EQ(1, Dataset_FileCode(DSFILE_WRITE, f.data, f.index, &ds, 0, 0));
    auto data = Files::bytes(f.data);
    auto index = Files::bytes(f.index);
    // The header is 8 + 2 * 8 = 24 bytes and a row is two cells of 4 + 4 bytes, so three rows make
    // 24 + 48 = 72. Rows therefore start at 24, 40 and 56, the offsets in the index.
    ASSERT_EQ(72u, data.size());
    ASSERT_EQ(12u, index.size());
    EXPECT_EQ(2u, u32_at(data, 0));
    EXPECT_EQ(3u, u32_at(data, 4));
    EXPECT_EQ(5u, u32_at(data, 8));
    EXPECT_EQ(4u, u32_at(data, 12));
    EXPECT_EQ(24u, u32_at(index, 0));
    EXPECT_EQ(40u, u32_at(index, 4));
    EXPECT_EQ(56u, u32_at(index, 8));
    EXPECT_EQ(0u, u32_at(data, 24));  /* indicator */
    EXPECT_EQ(10u, u32_at(data, 44)); /* row 1, column 0 */
    EXPECT_EQ(11u, u32_at(data, 52)); /* row 1, column 1 */
    Dataset_Free(&ds);
}

TEST(DatasetFile, NullAndTruncatedCellsAreTheirIndicatorOnly)
{
    Files f;
    Dataset ds = longs(1, 2);
    ds.cols[0].ind[0] = IND_NULL;
    ds.cols[0].ind[1] = IND_TRUNCATED;
    ASSERT_EQ(1, Dataset_FileCode(DSFILE_WRITE, f.data, f.index, &ds, 0, 0));
    auto data = Files::bytes(f.data);
    // 16 bytes of header for one column, then two indicators of 4 bytes with no value after them.
    ASSERT_EQ(16u + 8u, data.size());
    // The 16-bit null indicator becomes 32 bits of ones in the file.
    EXPECT_EQ(0xFFFFFFFFu, u32_at(data, 16));
    EXPECT_EQ(1u, u32_at(data, 20));
    Dataset back{};
    ASSERT_EQ(1, Dataset_FileCode(DSFILE_READ, f.data, f.index, &back, 0, 0));
    ASSERT_EQ(2u, back.nrows);
    EXPECT_EQ(IND_NULL, back.cols[0].ind[0]);
    EXPECT_EQ(IND_TRUNCATED, back.cols[0].ind[1]);
    // Row 1 held 10 in memory, but a truncated cell's value is not stored.
    EXPECT_EQ(0, long_at(back, 0, 1)); /* read back zeroed */
    Dataset_Free(&ds);
    Dataset_Free(&back);
}

TEST(DatasetFile, AppendAndWindows)
{
    Files f;
    Dataset ten = longs(1, 3, 0);
    ASSERT_EQ(1, Dataset_FileCode(DSFILE_WRITE, f.data, f.index, &ten, 0, 0));
    Dataset two = longs(1, 2, 1000);
    ASSERT_EQ(1, Dataset_FileAppend(f.data, f.index, &two));
    // Appending updates the row count in the header, 3 + 2 = 5, and adds an offset per row to the
    // index, 5 * 4 = 20 bytes.
    EXPECT_EQ(5u, u32_at(Files::bytes(f.data), 4));
    EXPECT_EQ(20u, Files::bytes(f.index).size());
    Dataset more = longs(1, 5, 2000);
    ASSERT_EQ(1, Dataset_FileAppend(f.data, f.index, &more));
    // A dataset without columns or rows can be appended with success and adds nothing, so the file
    // stays at ten rows.
    Dataset empty{};
    EXPECT_EQ(1, Dataset_FileAppend(f.data, f.index, &empty));
    // first counts from 0 and a max of 0 means no limit. A window reaching past the end is
    // shortened, as row 9 with max 5 gives one row, but a start at 10 or below 0 is refused.
    const struct {
        int32_t first;
        uint32_t max;
        int ok;
        std::vector<int32_t> values;
    } cases[] = {
        {3, 2, 1, {1000, 1010}},
        {3, 0, 1, {1000, 1010, 2000, 2010, 2020, 2030, 2040}},
        {9, 5, 1, {2040}},
        {0, 1, 1, {0}},
        {10, 0, 0, {}},
        {-1, 0, 0, {}},
    };
    for (const auto &k : cases) {
        Dataset w{};
        EXPECT_EQ(k.ok, Dataset_FileCode(DSFILE_READ, f.data, f.index, &w, k.first, k.max)) << k.first;
        std::vector<int32_t> got;
        for (uint32_t r = 0; k.ok && r < w.nrows; r++)
            got.push_back(long_at(w, 0, r));
        EXPECT_EQ(k.values, got) << k.first;
        Dataset_Free(&w);
    }
    Dataset_Free(&ten);
    Dataset_Free(&two);
    Dataset_Free(&more);
}

TEST(DatasetFile, TextAndPointerForms)
{
    Files f;
    Dataset ds{};
    ASSERT_EQ(0u, Dataset_Init(&ds, 3));
    ds.ncols = 3;
    ds.cols[0] = {CT_STRING, 8, nullptr, nullptr};
    ds.cols[1] = {CT_LONGCHAR, 16, nullptr, nullptr};
    ds.cols[2] = {CT_VARCHAR16, 10, nullptr, nullptr};
    ASSERT_EQ(0u, Dataset_AllocRows(&ds, 1));
    ds.nrows = 1;
    strcpy(reinterpret_cast<char *>(ds.cols[0].data), "abc");
    // The cell owns this buffer, and Dataset_Free releases it with the column. It has no
    // terminator, so the writer must go by the length.
    DatasetLongCell lc{5, malloc(5)};
    memcpy(lc.buffer, "hello", 5);
    memcpy(ds.cols[1].data, &lc, sizeof lc);
    uint16_t n = 3;
    memcpy(ds.cols[2].data, &n, 2);
    memcpy(ds.cols[2].data + 2, "xyz", 3);
    for (auto &c : std::vector<DatasetColumn *>{&ds.cols[0], &ds.cols[1], &ds.cols[2]})
        c->ind[0] = IND_VALUE;
    ASSERT_EQ(1, Dataset_FileCode(DSFILE_WRITE, f.data, f.index, &ds, 0, 0));
    /* header 8 + 24; string cell 4 + 8 (the whole element); long 4 + 4 + 5; counted 4 + 4 + 3 */
    EXPECT_EQ(32u + 12u + 13u + 11u, Files::bytes(f.data).size());
    Dataset back{};
    ASSERT_EQ(1, Dataset_FileCode(DSFILE_READ, f.data, f.index, &back, 0, 0));
    EXPECT_STREQ("abc", reinterpret_cast<char *>(back.cols[0].data));
    DatasetLongCell got;
    memcpy(&got, back.cols[1].data, sizeof got);
    ASSERT_EQ(5u, got.length);
    // Six bytes are compared for a length of 5, so the reader must allocate one byte more than it
    // stores.
    EXPECT_EQ(0, memcmp(got.buffer, "hello", 6)); /* with the NUL put after the text */
    EXPECT_EQ(0, memcmp(back.cols[2].data, "\x03\x00xyz", 5));
    Dataset_Free(&ds);
    Dataset_Free(&back);
}

TEST(DatasetFile, DamagedLengthDoesNotWriteBeyondTheCell)
{
    Files f;
    Dataset ds{};
    ASSERT_EQ(0u, Dataset_Init(&ds, 1));
    ds.ncols = 1;
    // A 6-byte cell has a 2-byte count and room for 4 bytes of text, which "abcd" fills exactly.
    ds.cols[0] = {CT_VARCHAR16, 6, nullptr, nullptr};
    ASSERT_EQ(0u, Dataset_AllocRows(&ds, 1));
    ds.nrows = 1;
    uint16_t n = 4;
    memcpy(ds.cols[0].data, &n, 2);
    memcpy(ds.cols[0].data + 2, "abcd", 4);
    ds.cols[0].ind[0] = IND_VALUE;
    ASSERT_EQ(1, Dataset_FileCode(DSFILE_WRITE, f.data, f.index, &ds, 0, 0));
    /* the stored length becomes 200 */
    uint32_t bad = 200;
    // The length follows the 16-byte header and the cell's 4-byte indicator, at offset 20.
    fseek(f.data, 16 + 4, SEEK_SET);
    fwrite(&bad, 4, 1, f.data);
    fflush(f.data);
    Dataset back{};
    EXPECT_EQ(0, Dataset_FileCode(DSFILE_READ, f.data, f.index, &back, 0, 0));
    // A failed read may already have allocated columns, so the dataset is released all the same.
    Dataset_Free(&back);
    /* an unknown mode fails every coder */
    Dataset w{};
    EXPECT_EQ(0, Dataset_FileCode(7, f.data, f.index, &w, 0, 0));
    Dataset_Free(&w);
    Dataset_Free(&ds);
}

TEST(DatasetFile, ColumnMajorStoresTextsByLength)
{
    FILE *file = tmpfile();
    Dataset ds{};
    ASSERT_EQ(0u, Dataset_Init(&ds, 1));
    ds.ncols = 1;
    ds.cols[0] = {CT_STRING, 8, nullptr, nullptr};
    ASSERT_EQ(0u, Dataset_AllocRows(&ds, 2));
    ds.nrows = 2;
    strcpy(reinterpret_cast<char *>(ds.cols[0].data), "ab");
    strcpy(reinterpret_cast<char *>(ds.cols[0].data + 8), "wxyz");
    ds.cols[0].ind[0] = ds.cols[0].ind[1] = IND_VALUE;
    ASSERT_EQ(1, Dataset_CodeAll(DSFILE_WRITE, file, &ds));
    // Here a text is stored as indicator, length and its own bytes, 10 for "ab" and 12 for "wxyz",
    // after 8 bytes of counts and 8 for the column: 38 in all. Dataset_FileCode stores the whole
    // 8-byte element instead.
    EXPECT_EQ(8u + 8u + (4 + 4 + 2) + (4 + 4 + 4), Files::bytes(file).size());
    Dataset back{};
    ASSERT_EQ(1, Dataset_CodeAll(DSFILE_READ, file, &back));
    ASSERT_EQ(2u, back.nrows);
    EXPECT_STREQ("wxyz", reinterpret_cast<char *>(back.cols[0].data + 8));
    Dataset_Free(&ds);
    Dataset_Free(&back);
    fclose(file);
}

} // namespace
