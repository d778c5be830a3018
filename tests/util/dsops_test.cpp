/* Tests of the dataset row and column operations. Leaks and double frees of the buffers owned by pointer-form
 * cells are caught by the sanitizers the suite runs under. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/dsops.h"
#include "util/rescode.h"

namespace {

/* ---- building and reading cells ---- */

uint8_t *cell(const Dataset *ds, uint32_t c, uint32_t r)
{
    return ds->cols[c].data + static_cast<size_t>(r) * ds->cols[c].elem_size;
}

DatasetLongCell long_cell(const Dataset *ds, uint32_t c, uint32_t r)
{
    DatasetLongCell lc;
    std::memcpy(&lc, cell(ds, c, r), sizeof lc);
    return lc;
}

/* Gives a pointer-form cell an owned copy of bytes; length counts characters for CT_LONGWCHAR. */
void put_long(Dataset *ds, uint32_t c, uint32_t r, const void *bytes, uint32_t length)
{
    size_t n = ds->cols[c].ctype == CT_LONGWCHAR ? 2u * length : length;
    DatasetLongCell lc = long_cell(ds, c, r);
    std::free(lc.buffer);
    lc = {length, n ? std::malloc(n) : nullptr};
    if (n)
        std::memcpy(lc.buffer, bytes, n);
    std::memcpy(cell(ds, c, r), &lc, sizeof lc);
    ds->cols[c].ind[r] = IND_VALUE;
}

void put_bytes(Dataset *ds, uint32_t c, uint32_t r, const void *bytes, size_t n)
{
    std::memcpy(cell(ds, c, r), bytes, n);
    ds->cols[c].ind[r] = IND_VALUE;
}

template <typename T> void put(Dataset *ds, uint32_t c, uint32_t r, T value)
{
    put_bytes(ds, c, r, &value, sizeof value);
}

template <typename T> T get(const Dataset *ds, uint32_t c, uint32_t r)
{
    T value;
    std::memcpy(&value, cell(ds, c, r), sizeof value);
    return value;
}

std::string long_text(const Dataset *ds, uint32_t c, uint32_t r)
{
    DatasetLongCell lc = long_cell(ds, c, r);
    size_t n = ds->cols[c].ctype == CT_LONGWCHAR ? 2u * lc.length : lc.length;
    return lc.buffer ? std::string(static_cast<const char *>(lc.buffer), n) : std::string();
}

Dataset *new_dataset(const std::vector<std::pair<uint32_t, uint32_t>> &shape, uint32_t row_cap)
{
    Dataset *ds = static_cast<Dataset *>(std::calloc(1, sizeof(Dataset)));
    EXPECT_EQ(Dataset_Init(ds, static_cast<uint16_t>(shape.size())), RC_OK);
    for (size_t c = 0; c < shape.size(); c++) {
        ds->cols[c].ctype = shape[c].first;
        ds->cols[c].elem_size = Dataset_CTypeSize(shape[c].first, shape[c].second);
    }
    ds->ncols = static_cast<uint16_t>(shape.size());
    EXPECT_EQ(Dataset_AllocRows(ds, row_cap), RC_OK);
    return ds;
}

void release(Dataset *ds)
{
    Dataset_Free(ds);
    std::free(ds);
}

/* Columns of the mixed fixture. */
enum { C_CHAR, C_LONG, C_DOUBLE, C_DATE, C_TS, C_LCHAR, C_LBIN, C_LWCHAR, C_COUNT };

const std::u16string kWide[] = {u"w0", u"wide-1", u"\u20ACx"};

/* Rows 0 to rows - 1 of mixed text, numbers, dates and the three pointer forms; row 1's pointer-form cells are
 * null, the CT_LONGBINARY cell of row 2 is an empty value. */
struct MixedFixture : ::testing::Test {
    Dataset *ds = nullptr;

    void SetUp() override { ds = mixed(3, 5); }
    void TearDown() override
    {
        dsops_test_fail_allocs(-1);
        release(ds);
    }

    static Dataset *mixed(uint32_t rows, uint32_t cap)
    {
        Dataset *d = new_dataset({{CT_CHAR, 6}, {CT_LONG, 0}, {CT_DOUBLE, 0}, {CT_DATE, 0}, {CT_TIMESTAMP, 0},
                                  {CT_LONGCHAR, 0}, {CT_LONGBINARY, 0}, {CT_LONGWCHAR, 0}},
                                 cap);
        for (uint32_t r = 0; r < rows; r++)
            fill_row(d, r, r);
        d->nrows = rows;
        return d;
    }

    static void fill_row(Dataset *d, uint32_t r, uint32_t v)
    {
        std::string text = "row" + std::to_string(v) + "  ";
        put_bytes(d, C_CHAR, r, text.data(), 6);
        put<int32_t>(d, C_LONG, r, static_cast<int32_t>(v * 10));
        put<double>(d, C_DOUBLE, r, v + 0.5);
        put<CtDate>(d, C_DATE, r, {static_cast<int16_t>(2000 + v), 2, 29});
        put<CtTimestamp>(d, C_TS, r, {2001, 12, 31, 23, 59, static_cast<uint16_t>(v), 999999999});
        if (v == 1)
            return; /* null pointer-form cells */
        std::string lc = "long text " + std::to_string(v);
        put_long(d, C_LCHAR, r, lc.data(), static_cast<uint32_t>(lc.size()));
        put_long(d, C_LBIN, r, "\x00\x01\x02", v == 2 ? 0 : 3);
        put_long(d, C_LWCHAR, r, kWide[v % 3].data(), static_cast<uint32_t>(kWide[v % 3].size()));
    }

    /* Expects row r of d to hold the values fill_row gave for v. */
    static void expect_row(const Dataset *d, uint32_t r, uint32_t v)
    {
        SCOPED_TRACE("row " + std::to_string(r) + " value " + std::to_string(v));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(cell(d, C_CHAR, r)), 4), "row" + std::to_string(v));
        EXPECT_EQ(get<int32_t>(d, C_LONG, r), static_cast<int32_t>(v * 10));
        EXPECT_EQ(get<double>(d, C_DOUBLE, r), v + 0.5);
        EXPECT_EQ(get<CtDate>(d, C_DATE, r).year, 2000 + static_cast<int>(v));
        EXPECT_EQ(get<CtTimestamp>(d, C_TS, r).second, v);
        if (v == 1) {
            EXPECT_EQ(d->cols[C_LCHAR].ind[r], IND_NULL);
            EXPECT_EQ(long_cell(d, C_LCHAR, r).buffer, nullptr);
            return;
        }
        EXPECT_EQ(d->cols[C_LCHAR].ind[r], IND_VALUE);
        EXPECT_EQ(long_text(d, C_LCHAR, r), "long text " + std::to_string(v));
        EXPECT_EQ(long_cell(d, C_LBIN, r).length, v == 2 ? 0u : 3u);
        const std::u16string &w = kWide[v % 3];
        EXPECT_EQ(long_text(d, C_LWCHAR, r), std::string(reinterpret_cast<const char *>(w.data()), 2 * w.size()));
    }
};

/* Runs op with the n-th allocation refused for n = 0, 1, ... until it succeeds; check(rc) is called after
 * every refused run. The sanitizers catch a leak or a double free on any of the paths. */
template <typename Op, typename Check> void every_allocation_fails(Op op, Check check)
{
    for (int n = 0; n < 200; n++) {
        dsops_test_fail_allocs(n);
        uint32_t rc = op();
        dsops_test_fail_allocs(-1);
        if (rc == RC_OK)
            return;
        SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
        EXPECT_EQ(rc, RC_NO_MEMORY);
        check();
    }
    ADD_FAILURE() << "operation never succeeded";
}

/* ---- Dataset_InsertRow ---- */

TEST_F(MixedFixture, InsertRowMovesLaterRowsDownWithTheirBuffers)
{
    void *buf2 = long_cell(ds, C_LCHAR, 2).buffer;
    ASSERT_EQ(Dataset_InsertRow(ds, 1), RC_OK);
    ASSERT_EQ(ds->nrows, 4u);
    expect_row(ds, 0, 0);
    expect_row(ds, 2, 1);
    expect_row(ds, 3, 2);
    EXPECT_EQ(long_cell(ds, C_LCHAR, 3).buffer, buf2);
    for (uint32_t c = 0; c < C_COUNT; c++) {
        EXPECT_EQ(ds->cols[c].ind[1], IND_NULL);
        for (uint32_t b = 0; b < ds->cols[c].elem_size; b++)
            EXPECT_EQ(cell(ds, c, 1)[b], 0) << "column " << c;
    }
    ASSERT_EQ(Dataset_InsertRow(ds, 4), RC_OK); /* at the end: a null row behind the last */
    EXPECT_EQ(ds->nrows, 5u);
    EXPECT_EQ(ds->cols[C_LONG].ind[4], IND_NULL);
    expect_row(ds, 3, 2);
}

TEST_F(MixedFixture, InsertRowRefusals)
{
    EXPECT_EQ(Dataset_InsertRow(nullptr, 0), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_InsertRow(ds, 4), RC_GENERAL_ERROR); /* index beyond rows */
    ASSERT_EQ(Dataset_InsertRow(ds, 0), RC_OK);
    ASSERT_EQ(Dataset_InsertRow(ds, 0), RC_OK);
    EXPECT_EQ(Dataset_InsertRow(ds, 0), RC_GENERAL_ERROR); /* rows = row capacity */
    EXPECT_EQ(ds->nrows, 5u);
    expect_row(ds, 4, 2);
    Dataset empty{};
    ASSERT_EQ(Dataset_Init(&empty, 2), RC_OK);
    empty.row_cap = 3;
    EXPECT_EQ(Dataset_InsertRow(&empty, 0), RC_GENERAL_ERROR); /* no columns */
    Dataset_Free(&empty);
}

/* ---- Dataset_RowsEqual ---- */

TEST_F(MixedFixture, RowsEqualComparesBuffersByContent)
{
    Dataset *copy = nullptr;
    ASSERT_EQ(Dataset_Clone(&copy, ds), RC_OK);
    int eq = -1;
    for (uint32_t r = 0; r < 3; r++) {
        ASSERT_EQ(Dataset_RowsEqual(ds, r, copy, r, &eq), RC_OK);
        EXPECT_EQ(eq, 1) << "row " << r;
    }
    ASSERT_EQ(Dataset_RowsEqual(ds, 0, copy, 2, &eq), RC_OK);
    EXPECT_EQ(eq, 0);
    /* Same length, other bytes in the wide buffer. */
    static_cast<char16_t *>(long_cell(copy, C_LWCHAR, 0).buffer)[1] = u'Z';
    ASSERT_EQ(Dataset_RowsEqual(ds, 0, copy, 0, &eq), RC_OK);
    EXPECT_EQ(eq, 0);
    /* Indicators are not compared: a null cell compares by its bytes. */
    copy->cols[C_LONG].ind[1] = IND_NULL;
    ASSERT_EQ(Dataset_RowsEqual(ds, 1, copy, 1, &eq), RC_OK);
    EXPECT_EQ(eq, 1);
    release(copy);
}

TEST_F(MixedFixture, RowsEqualRefusals)
{
    Dataset *other = new_dataset({{CT_CHAR, 6}, {CT_LONG, 0}}, 2);
    other->nrows = 1;
    Dataset *wider = mixed(1, 1);
    wider->cols[C_CHAR].elem_size = 6; /* same size */
    wider->cols[C_LONG].ctype = CT_ULONG; /* same size, other type */
    Dataset *norows = mixed(0, 2);
    int eq = 7;
    const struct {
        const Dataset *a;
        uint32_t ra;
        const Dataset *b;
        uint32_t rb;
        int *out;
    } cases[] = {
        {nullptr, 0, ds, 0, &eq}, {ds, 0, nullptr, 0, &eq}, {ds, 0, ds, 0, nullptr},
        {ds, 3, ds, 0, &eq},      {ds, 0, ds, 3, &eq},      {ds, 0, other, 0, &eq},
        {ds, 0, wider, 0, &eq},   {norows, 0, ds, 0, &eq},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Dataset_RowsEqual(c.a, c.ra, c.b, c.rb, c.out), RC_GENERAL_ERROR) << "case " << (&c - cases);
        EXPECT_EQ(eq, 7);
    }
    release(other);
    release(wider);
    release(norows);
}

/* ---- Dataset_Clone ---- */

TEST_F(MixedFixture, CloneIsDeepAndBothFreeCleanly)
{
    Dataset *copy = nullptr;
    ASSERT_EQ(Dataset_Clone(&copy, ds), RC_OK);
    EXPECT_EQ(copy->nrows, 3u);
    EXPECT_EQ(copy->row_cap, 3u);
    EXPECT_EQ(copy->ncols, C_COUNT);
    for (uint32_t r = 0; r < 3; r++)
        expect_row(copy, r, r);
    for (uint32_t c : {C_LCHAR, C_LBIN, C_LWCHAR}) {
        void *mine = long_cell(copy, c, 0).buffer;
        EXPECT_NE(mine, nullptr);
        EXPECT_NE(mine, long_cell(ds, c, 0).buffer) << "column " << c;
    }
    EXPECT_EQ(long_cell(copy, C_LBIN, 2).buffer, nullptr); /* a length of 0 copies nothing */
    release(copy);
}

TEST_F(MixedFixture, CloneOfADatasetWithoutRowsHasNoColumns)
{
    ds->nrows = 0;
    Dataset *copy = nullptr;
    ASSERT_EQ(Dataset_Clone(&copy, ds), RC_OK);
    EXPECT_EQ(copy->ncols, 0u);
    EXPECT_EQ(copy->col_cap, ds->col_cap);
    EXPECT_EQ(copy->nrows, 0u);
    release(copy);
    ds->nrows = 3;
    EXPECT_EQ(Dataset_Clone(nullptr, ds), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_Clone(&copy, nullptr), RC_GENERAL_ERROR);
}

TEST_F(MixedFixture, CloneFailingAtAnyAllocationWritesNothing)
{
    Dataset *copy = nullptr;
    every_allocation_fails([&] { return Dataset_Clone(&copy, ds); }, [&] { EXPECT_EQ(copy, nullptr); });
    ASSERT_NE(copy, nullptr);
    expect_row(copy, 2, 2);
    release(copy);
}

/* Each owned-buffer type, copied out of a dataset by every operation that copies, is freed on both sides
 * exactly once. */
TEST(DatasetOwnedBuffers, EveryCopyingOperationGivesEachCellItsOwnBuffer)
{
    const uint32_t kTypes[] = {CT_LONGCHAR, CT_LONGBINARY, CT_LONGWCHAR};
    for (uint32_t ct : kTypes) {
        SCOPED_TRACE("ctype " + std::to_string(ct));
        Dataset *src = new_dataset({{ct, 0}}, 3);
        put_long(src, 0, 0, "abcdefgh", 4);
        put_long(src, 0, 2, "ijklmnop", 3);
        src->nrows = 3; /* row 1 null */

        Dataset *clone = nullptr;
        ASSERT_EQ(Dataset_Clone(&clone, src), RC_OK);
        Dataset *rows = new_dataset({{ct, 0}}, 3);
        for (uint32_t r = 0; r < 3; r++)
            ASSERT_EQ(Dataset_CopyRow(rows, src, r, r, false), RC_OK);
        Dataset *col = new_dataset({{ct, 0}}, 0);
        ASSERT_EQ(Dataset_CopyColumn(col, src, 0, 0), RC_OK);
        /* Copies of copies, then the copies overwritten again: the overwritten buffers are released. */
        ASSERT_EQ(Dataset_CopyColumn(col, clone, 0, 0), RC_OK);
        ASSERT_EQ(Dataset_CopyRow(rows, clone, 0, 2, false), RC_OK);
        for (const Dataset *d : {clone, rows, col}) {
            EXPECT_NE(long_cell(d, 0, 2).buffer, long_cell(src, 0, 2).buffer);
            EXPECT_EQ(long_text(d, 0, 2), long_text(src, 0, 2));
            EXPECT_EQ(long_cell(d, 0, 1).buffer, nullptr);
        }
        EXPECT_EQ(long_text(rows, 0, 0), long_text(src, 0, 2));
        release(src);
        release(clone);
        release(rows);
        release(col);
    }
}

/* ---- Dataset_CopyRow ---- */

TEST_F(MixedFixture, CopyRowOverwritesOrAppendsAtTheFirstFreeRow)
{
    Dataset *dst = mixed(2, 4);
    ASSERT_EQ(Dataset_CopyRow(dst, ds, 0, 2, false), RC_OK); /* overwrite: dst row 0 had buffers */
    expect_row(dst, 0, 2);
    EXPECT_EQ(dst->nrows, 2u);
    ASSERT_EQ(Dataset_CopyRow(dst, ds, 3, 0, false), RC_OK); /* beyond the rows: appended at row 2 */
    EXPECT_EQ(dst->nrows, 3u);
    expect_row(dst, 2, 0);
    ASSERT_EQ(Dataset_CopyRow(dst, ds, 1, 1, false), RC_OK); /* a null source cell leaves an empty pointer */
    expect_row(dst, 1, 1);
    ASSERT_EQ(Dataset_CopyRow(dst, ds, 3, 0, false), RC_OK);
    EXPECT_EQ(Dataset_CopyRow(dst, ds, 4, 0, false), RC_GENERAL_ERROR); /* full */
    expect_row(ds, 0, 0);
    release(dst);
}

TEST_F(MixedFixture, CopyRowWithMoveHandsTheBuffersOver)
{
    Dataset *dst = mixed(0, 2);
    void *buf = long_cell(ds, C_LCHAR, 0).buffer;
    ASSERT_EQ(Dataset_CopyRow(dst, ds, 0, 0, true), RC_OK);
    EXPECT_EQ(long_cell(dst, C_LCHAR, 0).buffer, buf);
    expect_row(dst, 0, 0);
    for (uint32_t c : {C_LCHAR, C_LBIN, C_LWCHAR}) {
        EXPECT_EQ(long_cell(ds, c, 0).buffer, nullptr);
        EXPECT_EQ(ds->cols[c].ind[0], IND_VALUE); /* length and indicator stay */
    }
    EXPECT_EQ(long_cell(ds, C_LCHAR, 0).length, 11u);
    /* A moved-out source cell copied again gives an empty pointer, not a copy of nothing. */
    ASSERT_EQ(Dataset_CopyRow(dst, ds, 1, 0, false), RC_OK);
    EXPECT_EQ(long_cell(dst, C_LCHAR, 1).buffer, nullptr);
    /* A row moved onto itself keeps its buffers. */
    ASSERT_EQ(Dataset_CopyRow(ds, ds, 2, 2, true), RC_OK);
    expect_row(ds, 2, 2);
    release(dst);
}

TEST_F(MixedFixture, CopyRowRefusalsChangeNothing)
{
    Dataset *dst = mixed(1, 2);
    Dataset *other = mixed(1, 2);
    other->cols[C_LONG].ctype = CT_ULONG;
    Dataset *narrow = new_dataset({{CT_LONG, 0}}, 2);
    Dataset *norows = mixed(0, 2);
    EXPECT_EQ(Dataset_CopyRow(nullptr, ds, 0, 0, false), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_CopyRow(dst, nullptr, 0, 0, false), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_CopyRow(dst, ds, 0, 3, false), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_CopyRow(dst, norows, 0, 0, false), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_CopyRow(dst, narrow, 0, 0, false), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_CopyRow(dst, ds, 2, 0, false), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_CopyRow(dst, other, 0, 0, false), RC_GENERAL_ERROR); /* column 1 does not match */
    expect_row(dst, 0, 0);
    EXPECT_EQ(dst->nrows, 1u);
    release(dst);
    release(other);
    release(narrow);
    release(norows);
}

TEST_F(MixedFixture, CopyRowFailingWhileAppendingLeavesNoRow)
{
    Dataset *dst = mixed(1, 2);
    every_allocation_fails([&] { return Dataset_CopyRow(dst, ds, 1, 2, false); }, [&] {
        EXPECT_EQ(dst->nrows, 1u);
        for (uint32_t c = 0; c < C_COUNT; c++)
            EXPECT_EQ(dst->cols[c].ind[1], IND_NULL);
        EXPECT_EQ(long_cell(dst, C_LCHAR, 1).buffer, nullptr);
    });
    expect_row(dst, 1, 2);
    release(dst);
}

/* ---- Dataset_Append ---- */

TEST_F(MixedFixture, AppendMovesTheSourceRowsBehind)
{
    Dataset *dst = mixed(2, 6);
    void *buf = long_cell(ds, C_LWCHAR, 2).buffer;
    ASSERT_EQ(Dataset_Append(dst, ds), RC_OK);
    EXPECT_EQ(dst->nrows, 5u);
    EXPECT_EQ(dst->row_cap, 5u);
    expect_row(dst, 0, 0);
    expect_row(dst, 1, 1);
    for (uint32_t r = 0; r < 3; r++)
        expect_row(dst, 2 + r, r);
    EXPECT_EQ(long_cell(dst, C_LWCHAR, 4).buffer, buf);
    EXPECT_EQ(ds->nrows, 3u);
    EXPECT_EQ(long_cell(ds, C_LWCHAR, 2).buffer, nullptr);
    EXPECT_EQ(long_cell(ds, C_LWCHAR, 2).length, 2u);
    release(dst);
}

TEST_F(MixedFixture, AppendEmptyMismatchedAndFailing)
{
    Dataset *dst = mixed(2, 2);
    Dataset *norows = mixed(0, 4);
    EXPECT_EQ(Dataset_Append(dst, norows), RC_OK);
    EXPECT_EQ(dst->nrows, 2u);
    EXPECT_EQ(dst->row_cap, 2u);
    norows->cols[C_DATE].ctype = CT_TIME;
    EXPECT_EQ(Dataset_Append(dst, norows), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_Append(dst, dst), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_Append(nullptr, ds), RC_GENERAL_ERROR);
    DatasetColumn *cols = dst->cols;
    uint8_t *data = dst->cols[C_LCHAR].data;
    every_allocation_fails([&] { return Dataset_Append(dst, ds); }, [&] {
        EXPECT_EQ(dst->nrows, 2u);
        EXPECT_EQ(dst->row_cap, 2u);
        EXPECT_EQ(dst->cols, cols);
        EXPECT_EQ(dst->cols[C_LCHAR].data, data);
        expect_row(dst, 0, 0);
        expect_row(ds, 2, 2);
    });
    EXPECT_EQ(dst->nrows, 5u);
    expect_row(dst, 4, 2);
    release(dst);
    release(norows);
}

/* ---- Dataset_PrependColumns ---- */

TEST_F(MixedFixture, PrependColumnsPutsTheSourceColumnsFirst)
{
    Dataset *keys = new_dataset({{CT_LONGCHAR, 0}, {CT_SHORT, 0}}, 8); /* other row capacity */
    for (uint32_t r = 0; r < 3; r++) {
        put_long(keys, 0, r, "key", 3);
        put<int16_t>(keys, 1, r, static_cast<int16_t>(r + 100));
    }
    keys->nrows = 3;
    void *keybuf = long_cell(keys, 0, 1).buffer;
    ASSERT_EQ(Dataset_PrependColumns(ds, keys), RC_OK);
    EXPECT_EQ(ds->ncols, C_COUNT + 2);
    EXPECT_EQ(ds->col_cap, C_COUNT + 2);
    EXPECT_EQ(ds->row_cap, 5u); /* the smaller capacity, which holds every row */
    EXPECT_EQ(ds->cols[0].ctype, CT_LONGCHAR);
    EXPECT_EQ(long_cell(ds, 0, 1).buffer, keybuf);
    EXPECT_EQ(get<int16_t>(ds, 1, 2), 102);
    EXPECT_EQ(ds->cols[2 + C_CHAR].ctype, CT_CHAR);
    EXPECT_EQ(get<int32_t>(ds, 2 + C_LONG, 2), 20);
    /* The source keeps its column records without buffers. */
    EXPECT_EQ(keys->ncols, 2u);
    EXPECT_EQ(keys->cols[0].ctype, CT_LONGCHAR);
    EXPECT_EQ(keys->cols[0].data, nullptr);
    EXPECT_EQ(keys->cols[1].ind, nullptr);
    int eq;
    EXPECT_EQ(Dataset_RowsEqual(keys, 0, keys, 0, &eq), RC_GENERAL_ERROR); /* no buffers to read */
    release(keys);
}

TEST_F(MixedFixture, PrependColumnsRefusals)
{
    Dataset *two = mixed(2, 3);
    Dataset none{};
    EXPECT_EQ(Dataset_PrependColumns(ds, two), RC_GENERAL_ERROR); /* rows differ */
    EXPECT_EQ(Dataset_PrependColumns(ds, &none), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_PrependColumns(ds, ds), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_PrependColumns(nullptr, ds), RC_GENERAL_ERROR);
    two->nrows = 3;
    two->row_cap = 3;
    every_allocation_fails([&] { return Dataset_PrependColumns(ds, two); }, [&] {
        EXPECT_EQ(ds->ncols, C_COUNT);
        EXPECT_NE(two->cols[0].data, nullptr);
    });
    EXPECT_EQ(ds->ncols, 2 * C_COUNT);
    release(two);
}

/* ---- Dataset_InitLike ---- */

TEST_F(MixedFixture, InitLikeMakesOrReusesAnEmptyDataset)
{
    Dataset *like = nullptr;
    ASSERT_EQ(Dataset_InitLike(&like, ds, 7), RC_OK);
    ASSERT_NE(like, nullptr);
    EXPECT_EQ(like->ncols, C_COUNT);
    EXPECT_EQ(like->row_cap, 7u);
    EXPECT_EQ(like->nrows, 0u);
    for (uint32_t c = 0; c < C_COUNT; c++) {
        EXPECT_EQ(like->cols[c].ctype, ds->cols[c].ctype);
        EXPECT_EQ(like->cols[c].elem_size, ds->cols[c].elem_size);
        EXPECT_EQ(like->cols[c].ind[6], IND_NULL);
    }
    /* Reused: the old contents (with their owned buffers) are freed. */
    Dataset *reused = mixed(3, 3);
    Dataset *same = reused;
    Dataset *model = new_dataset({{CT_WSTRING, 4}}, 1);
    ASSERT_EQ(Dataset_InitLike(&reused, model, 2), RC_OK);
    EXPECT_EQ(reused, same);
    EXPECT_EQ(reused->ncols, 1u);
    EXPECT_EQ(reused->cols[0].elem_size, 10u);
    EXPECT_EQ(Dataset_InitLike(nullptr, ds, 1), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_InitLike(&like, nullptr, 1), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_InitLike(&like, like, 1), RC_GENERAL_ERROR);
    release(like);
    release(reused);
    release(model);
}

TEST_F(MixedFixture, InitLikeFailing)
{
    Dataset *like = nullptr;
    every_allocation_fails([&] { return Dataset_InitLike(&like, ds, 4); }, [&] { EXPECT_EQ(like, nullptr); });
    Dataset *kept = like;
    every_allocation_fails([&] { return Dataset_InitLike(&like, ds, 4); }, [&] {
        EXPECT_EQ(like, kept); /* an existing dataset is left empty, not released */
        EXPECT_EQ(like->ncols, 0u);
        EXPECT_EQ(like->row_cap, 0u);
    });
    EXPECT_EQ(like->row_cap, 4u);
    release(like);
}

/* ---- Dataset_Reverse ---- */

TEST_F(MixedFixture, ReverseGivesTheRowsBackwards)
{
    Dataset *old = ds;
    ASSERT_EQ(Dataset_Reverse(&ds), RC_OK);
    EXPECT_NE(ds, old);
    EXPECT_EQ(ds->nrows, 3u);
    EXPECT_EQ(ds->row_cap, 5u);
    EXPECT_EQ(ds->ncols, C_COUNT);
    expect_row(ds, 0, 2);
    expect_row(ds, 1, 1);
    expect_row(ds, 2, 0);
    EXPECT_EQ(Dataset_Reverse(nullptr), RC_GENERAL_ERROR);
    Dataset *none = nullptr;
    EXPECT_EQ(Dataset_Reverse(&none), RC_GENERAL_ERROR);
}

TEST_F(MixedFixture, ReverseFailingKeepsTheOldDataset)
{
    Dataset *old = ds;
    every_allocation_fails([&] { return Dataset_Reverse(&ds); }, [&] {
        EXPECT_EQ(ds, old);
        expect_row(ds, 0, 0);
    });
    expect_row(ds, 0, 2);
}

/* ---- columns: remove, type, insert ---- */

TEST_F(MixedFixture, RemoveColumnShiftsLaterColumnsForward)
{
    ASSERT_EQ(Dataset_RemoveColumn(ds, C_LCHAR), RC_OK); /* frees its buffers */
    EXPECT_EQ(ds->ncols, C_COUNT - 1);
    EXPECT_EQ(ds->col_cap, C_COUNT);
    EXPECT_EQ(ds->cols[C_LCHAR].ctype, CT_LONGBINARY);
    EXPECT_EQ(ds->cols[C_COUNT - 1].data, nullptr);
    EXPECT_EQ(ds->cols[C_COUNT - 1].ind, nullptr);
    ASSERT_EQ(Dataset_RemoveColumn(ds, C_COUNT - 2), RC_OK); /* the last one */
    EXPECT_EQ(ds->cols[C_COUNT - 3].ctype, CT_LONGBINARY);
    EXPECT_EQ(long_cell(ds, C_COUNT - 3, 0).length, 3u);
    EXPECT_EQ(Dataset_RemoveColumn(ds, C_COUNT - 2), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_RemoveColumn(nullptr, 0), RC_GENERAL_ERROR);
    ASSERT_EQ(Dataset_RemoveColumn(ds, 0), RC_OK);
    EXPECT_EQ(ds->cols[0].ctype, CT_LONG);
    EXPECT_EQ(get<int32_t>(ds, 0, 2), 20);
}

TEST_F(MixedFixture, GetColumnType)
{
    uint32_t ct = 0, size = 0;
    ASSERT_EQ(Dataset_GetColumnType(ds, C_CHAR, &ct, &size), RC_OK);
    EXPECT_EQ(ct, CT_CHAR);
    EXPECT_EQ(size, 6u);
    ASSERT_EQ(Dataset_GetColumnType(ds, C_LWCHAR, &ct, &size), RC_OK);
    EXPECT_EQ(ct, CT_LONGWCHAR);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(Dataset_GetColumnType(ds, C_COUNT, &ct, &size), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_GetColumnType(ds, 0, nullptr, &size), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_GetColumnType(ds, 0, &ct, nullptr), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_GetColumnType(nullptr, 0, &ct, &size), RC_GENERAL_ERROR);
}

TEST_F(MixedFixture, InsertColumnAtEachPlace)
{
    ASSERT_EQ(Dataset_InsertColumn(ds, 0, CT_SHORT, 2), RC_OK);
    ASSERT_EQ(Dataset_InsertColumn(ds, 3, CT_LONGCHAR, 24), RC_OK); /* the size given, for every form */
    ASSERT_EQ(Dataset_InsertColumn(ds, C_COUNT + 2, CT_VARCHAR8, 9), RC_OK);
    EXPECT_EQ(ds->ncols, C_COUNT + 3);
    EXPECT_EQ(ds->col_cap, C_COUNT + 3);
    EXPECT_EQ(ds->cols[0].ctype, CT_SHORT);
    EXPECT_EQ(ds->cols[1].ctype, CT_CHAR);
    EXPECT_EQ(ds->cols[3].ctype, CT_LONGCHAR);
    EXPECT_EQ(ds->cols[3].elem_size, 24u);
    EXPECT_EQ(ds->cols[0].elem_size, 2u);
    EXPECT_EQ(ds->cols[C_COUNT + 2].elem_size, 9u);
    EXPECT_EQ(ds->cols[4].ctype, CT_DOUBLE);
    EXPECT_EQ(ds->cols[C_COUNT + 2].ctype, CT_VARCHAR8);
    for (uint32_t c : {0u, 3u, C_COUNT + 2u})
        for (uint32_t r = 0; r < ds->row_cap; r++)
            EXPECT_EQ(ds->cols[c].ind[r], IND_NULL);
    EXPECT_EQ(long_text(ds, 2 + C_LCHAR, 2), "long text 2");
    EXPECT_EQ(Dataset_InsertColumn(ds, C_COUNT + 4, CT_LONG, 4), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_InsertColumn(nullptr, 0, CT_LONG, 4), RC_GENERAL_ERROR);
}

/* A pointer-form column given a size below its cell (length and pointer) is kept as given, and the
 * dataset is then refused by the operations that read or write cells rather than overrun. */
TEST_F(MixedFixture, InsertColumnNarrowPointerFormIsRefusedLater)
{
    ASSERT_EQ(Dataset_InsertColumn(ds, C_COUNT, CT_LONGBINARY, 4), RC_OK);
    uint32_t ct = 0, size = 0;
    ASSERT_EQ(Dataset_GetColumnType(ds, C_COUNT, &ct, &size), RC_OK);
    EXPECT_EQ(ct, CT_LONGBINARY);
    EXPECT_EQ(size, 4u);
    Dataset *clone = nullptr;
    EXPECT_EQ(Dataset_Clone(&clone, ds), RC_GENERAL_ERROR);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(Dataset_InsertRow(ds, 0), RC_GENERAL_ERROR);
    EXPECT_EQ(long_text(ds, C_LCHAR, 2), "long text 2");
}

TEST_F(MixedFixture, InsertColumnFailingLeavesTheDatasetAsItWas)
{
    DatasetColumn *cols = ds->cols;
    every_allocation_fails([&] { return Dataset_InsertColumn(ds, 1, CT_DOUBLE, 8); }, [&] {
        EXPECT_EQ(ds->cols, cols);
        EXPECT_EQ(ds->ncols, C_COUNT);
        EXPECT_EQ(ds->col_cap, C_COUNT);
    });
    EXPECT_EQ(ds->ncols, C_COUNT + 1);
}

/* ---- Dataset_CopyColumn ---- */

TEST_F(MixedFixture, CopyColumnIntoAnEmptyDatasetTakesTheRowCount)
{
    Dataset *scratch = new_dataset({}, 0);
    ASSERT_EQ(Dataset_InsertColumn(scratch, 0, CT_LONGWCHAR, 16), RC_OK);
    ASSERT_EQ(Dataset_InsertColumn(scratch, 1, CT_LONG, 4), RC_OK);
    ASSERT_EQ(Dataset_CopyColumn(scratch, ds, 0, C_LWCHAR), RC_OK);
    EXPECT_EQ(scratch->nrows, 3u);
    EXPECT_EQ(scratch->row_cap, 3u);
    ASSERT_EQ(Dataset_CopyColumn(scratch, ds, 1, C_LONG), RC_OK); /* its column had no buffers yet */
    EXPECT_EQ(get<int32_t>(scratch, 1, 2), 20);
    EXPECT_EQ(long_text(scratch, 0, 0), long_text(ds, C_LWCHAR, 0));
    EXPECT_NE(long_cell(scratch, 0, 0).buffer, long_cell(ds, C_LWCHAR, 0).buffer);
    EXPECT_EQ(long_cell(scratch, 0, 1).buffer, nullptr);
    EXPECT_EQ(scratch->cols[0].ind[1], IND_NULL);
    release(scratch);
}

TEST_F(MixedFixture, CopyColumnWithinADatasetKeepsItsRowCapacity)
{
    Dataset *other = mixed(3, 3);
    ASSERT_EQ(Dataset_CopyColumn(ds, other, C_LCHAR, C_LCHAR), RC_OK); /* the old buffers are released */
    EXPECT_EQ(ds->row_cap, 5u);
    EXPECT_EQ(ds->cols[C_LCHAR].ind[4], IND_NULL); /* buffers for the whole row capacity */
    ASSERT_EQ(Dataset_InsertRow(ds, 0), RC_OK);
    ASSERT_EQ(Dataset_InsertRow(ds, 0), RC_OK);
    expect_row(ds, 4, 2);
    release(other);
}

TEST_F(MixedFixture, CopyColumnRefusalsAndFailures)
{
    Dataset *two = mixed(2, 2);
    Dataset *norows = mixed(0, 2);
    EXPECT_EQ(Dataset_CopyColumn(ds, ds, 1, 1), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_CopyColumn(ds, two, 1, 1), RC_GENERAL_ERROR); /* row counts differ */
    EXPECT_EQ(Dataset_CopyColumn(ds, ds, C_LONG, C_DOUBLE), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_CopyColumn(ds, two, C_COUNT, 0), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_CopyColumn(two, ds, 0, C_COUNT), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_CopyColumn(nullptr, ds, 0, 0), RC_GENERAL_ERROR);
    /* A destination with rows needs the source's row count, even when the source has none. */
    EXPECT_EQ(Dataset_CopyColumn(ds, norows, 0, 0), RC_GENERAL_ERROR);
    Dataset *norows2 = mixed(0, 4);
    EXPECT_EQ(Dataset_CopyColumn(norows2, norows, 0, 0), RC_OK); /* nothing to copy */
    EXPECT_EQ(norows2->row_cap, 4u);
    release(norows2);
    /* An empty destination whose other columns have too few rows for the source's count. */
    EXPECT_EQ(Dataset_CopyColumn(norows, ds, C_LONG, C_LONG), RC_GENERAL_ERROR);
    EXPECT_EQ(norows->row_cap, 2u);
    Dataset *dst = mixed(3, 3);
    uint8_t *data = dst->cols[C_LBIN].data;
    every_allocation_fails([&] { return Dataset_CopyColumn(dst, ds, C_LBIN, C_LBIN); }, [&] {
        EXPECT_EQ(dst->cols[C_LBIN].data, data);
        expect_row(dst, 0, 0);
    });
    expect_row(dst, 0, 0);
    release(two);
    release(norows);
    release(dst);
}

/* ---- Dataset_WidenColumn ---- */

TEST(DatasetWiden, FixedFormsBecomeCountedForms)
{
    Dataset *ds = new_dataset({{CT_CHAR, 10}, {CT_BINARY, 3}, {CT_WCHAR, 5}, {CT_STRING, 10}}, 3);
    put_bytes(ds, 0, 0, "abc\0\0\0\0\0\0\0", 10);
    put_bytes(ds, 0, 2, "abcdefghij", 10);
    put_bytes(ds, 1, 0, "\x01\x00\x02", 3);
    put_bytes(ds, 2, 0, u"xy\0\0\0", 10);
    put_bytes(ds, 3, 0, "hello", 6);
    ds->nrows = 3; /* row 1 null */

    ASSERT_EQ(Dataset_WidenColumn(ds, 0, 15, false), RC_OK);
    EXPECT_EQ(ds->cols[0].ctype, CT_VARCHAR32);
    EXPECT_EQ(ds->cols[0].elem_size, 20u);
    EXPECT_EQ(get<uint32_t>(ds, 0, 0), 10u);
    EXPECT_EQ(get<uint32_t>(ds, 0, 1), 0u);
    EXPECT_EQ(ds->cols[0].ind[1], IND_NULL);
    EXPECT_EQ(std::memcmp(cell(ds, 0, 2) + 4, "abcdefghij", 10), 0);

    ASSERT_EQ(Dataset_WidenColumn(ds, 1, 4, true), RC_OK);
    EXPECT_EQ(ds->cols[1].ctype, CT_VARBINARY32);
    EXPECT_EQ(get<uint32_t>(ds, 1, 0), 3u); /* binary keeps its zero bytes */

    ASSERT_EQ(Dataset_WidenColumn(ds, 2, 8, true), RC_OK);
    EXPECT_EQ(ds->cols[2].ctype, CT_WVARCHAR32);
    EXPECT_EQ(ds->cols[2].elem_size, 20u);
    EXPECT_EQ(get<uint32_t>(ds, 2, 0), 2u);
    EXPECT_EQ(std::memcmp(cell(ds, 2, 0) + 4, u"xy", 4), 0);

    ASSERT_EQ(Dataset_WidenColumn(ds, 3, 5, false), RC_OK); /* room already */
    EXPECT_EQ(ds->cols[3].elem_size, 11u);
    ASSERT_EQ(Dataset_WidenColumn(ds, 3, 20, false), RC_OK);
    EXPECT_EQ(ds->cols[3].ctype, CT_STRING);
    EXPECT_EQ(ds->cols[3].elem_size, 21u);
    EXPECT_STREQ(reinterpret_cast<char *>(cell(ds, 3, 0)), "hello");
    release(ds);
}

TEST(DatasetWiden, TrimAndSmallLengths)
{
    Dataset *ds = new_dataset({{CT_CHAR, 10}, {CT_WCHAR, 5}, {CT_LONG, 0}}, 2);
    put_bytes(ds, 0, 1, "abc\0defghi", 10);
    put_bytes(ds, 1, 1, u"abcde", 10);
    ds->nrows = 2;
    ASSERT_EQ(Dataset_WidenColumn(ds, 0, 15, true), RC_OK);
    EXPECT_EQ(get<uint32_t>(ds, 0, 1), 3u);
    ASSERT_EQ(Dataset_WidenColumn(ds, 0, 15, true), RC_OK); /* already counted and wide enough */
    EXPECT_EQ(ds->cols[0].elem_size, 20u);
    /* A length just below the fixed size still needs the length word: every character is kept. */
    ASSERT_EQ(Dataset_WidenColumn(ds, 1, 4, false), RC_OK);
    EXPECT_EQ(ds->cols[1].ctype, CT_WVARCHAR32);
    EXPECT_GE(ds->cols[1].elem_size, 14u);
    EXPECT_EQ(get<uint32_t>(ds, 1, 1), 5u);
    EXPECT_EQ(std::memcmp(cell(ds, 1, 1) + 4, u"abcde", 10), 0);
    ASSERT_EQ(Dataset_WidenColumn(ds, 2, 100, false), RC_OK); /* no wider form */
    EXPECT_EQ(ds->cols[2].elem_size, 4u);
    EXPECT_EQ(Dataset_WidenColumn(ds, 0, 0xFFFFFFFCu, false), RC_GENERAL_ERROR); /* a size beyond 32 bits */
    EXPECT_EQ(Dataset_WidenColumn(ds, 3, 10, false), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_WidenColumn(nullptr, 0, 10, false), RC_GENERAL_ERROR);
    release(ds);
}

TEST_F(MixedFixture, WidenPointerFormsGivesLargerBuffers)
{
    ASSERT_EQ(Dataset_WidenColumn(ds, C_LWCHAR, 10, false), RC_OK);
    /* Row 0 holds two characters (4 bytes) and row 1 is null: both get 10 zeroed bytes; row 2 has 6. */
    for (uint32_t r = 0; r < 3; r++)
        ASSERT_NE(long_cell(ds, C_LWCHAR, r).buffer, nullptr) << r;
    EXPECT_EQ(long_cell(ds, C_LWCHAR, 0).length, 2u);
    EXPECT_EQ(std::memcmp(long_cell(ds, C_LWCHAR, 0).buffer, u"w0\0\0\0", 10), 0);
    EXPECT_EQ(std::memcmp(long_cell(ds, C_LWCHAR, 1).buffer, "\0\0\0\0\0\0\0\0\0\0", 10), 0);
    ASSERT_EQ(Dataset_WidenColumn(ds, C_LCHAR, 5, false), RC_OK); /* every value is longer: unchanged */
    expect_row(ds, 0, 0);
    void *buf = long_cell(ds, C_LCHAR, 0).buffer;
    every_allocation_fails([&] { return Dataset_WidenColumn(ds, C_LCHAR, 40, false); },
                           [&] { EXPECT_EQ(long_cell(ds, C_LCHAR, 2).length, 11u); });
    EXPECT_NE(long_cell(ds, C_LCHAR, 0).buffer, buf);
    EXPECT_EQ(long_text(ds, C_LCHAR, 0), "long text 0");
}

/* A text column whose cells point into its block (a client's decoded rowset) widens as one whose cells own
 * their buffers: each cell gets its own, the block goes, and nothing is freed twice or left (LeakSanitizer). */
TEST_F(MixedFixture, WidenPointerFormsInTheColumnsBlock)
{
    DatasetColumn &col = ds->cols[C_LCHAR];
    col.block = static_cast<uint8_t *>(std::malloc(256));
    size_t used = 0;
    for (uint32_t r = 0; r < ds->nrows; r++) {
        DatasetLongCell lc = long_cell(ds, C_LCHAR, r);
        if (lc.buffer == nullptr)
            continue;
        std::memcpy(col.block + used, lc.buffer, lc.length);
        col.block[used + lc.length] = 0;
        std::free(lc.buffer);
        lc.buffer = col.block + used;
        std::memcpy(col.data + r * col.elem_size, &lc, sizeof lc);
        used += lc.length + 1;
    }
    ASSERT_EQ(Dataset_WidenColumn(ds, C_LCHAR, 40, false), RC_OK);
    EXPECT_EQ(col.block, nullptr);
    EXPECT_EQ(long_text(ds, C_LCHAR, 0), "long text 0");
    EXPECT_EQ(long_text(ds, C_LCHAR, 2), "long text 2");
}

TEST(DatasetWiden, FailingLeavesTheColumnUntouched)
{
    Dataset *ds = new_dataset({{CT_CHAR, 4}}, 2);
    put_bytes(ds, 0, 0, "abcd", 4);
    ds->nrows = 1;
    uint8_t *data = ds->cols[0].data;
    every_allocation_fails([&] { return Dataset_WidenColumn(ds, 0, 8, false); }, [&] {
        EXPECT_EQ(ds->cols[0].data, data);
        EXPECT_EQ(ds->cols[0].ctype, CT_CHAR);
    });
    EXPECT_EQ(ds->cols[0].ctype, CT_VARCHAR32);
    release(ds);
}

/* ---- Dataset_GetCellBytes ---- */

TEST(DatasetCellBytes, EachFormGivesItsValue)
{
    Dataset *ds = new_dataset({{CT_VARCHAR16, 10}, {CT_STRING, 8}, {CT_WSTRING, 4}, {CT_LONGWCHAR, 0},
                               {CT_VARCHAR8, 3}, {CT_DATE, 0}, {CT_WVARCHAR32, 4}},
                              2);
    put<uint16_t>(ds, 0, 0, 7);
    std::memcpy(cell(ds, 0, 0) + 2, "1234567", 7);
    put_bytes(ds, 1, 0, "abc", 4);
    put_bytes(ds, 2, 0, u"xyz", 8);
    put_long(ds, 3, 0, u"wide", 4);
    put<uint8_t>(ds, 4, 0, 200); /* a length beyond the cell */
    std::memcpy(cell(ds, 4, 0) + 1, "pqr", 3);
    put<CtDate>(ds, 5, 0, {2024, 1, 2});
    put<uint32_t>(ds, 6, 0, 2);
    std::memcpy(cell(ds, 6, 0) + 4, u"ok", 4);
    ds->nrows = 2;

    const struct {
        uint32_t col, room;
        std::string expect;
    } cases[] = {
        {0, 4, "1234"}, {0, 100, "1234567"}, {1, 100, "abc"}, {2, 100, std::string("x\0y\0z\0", 6)},
        {3, 5, std::string("w\0i\0d", 5)}, {3, 100, std::string("w\0i\0d\0e\0", 8)}, {4, 100, "pqr"},
        {5, 100, std::string("\xE8\x07\x01\x00\x02\x00", 6)}, {6, 100, std::string("o\0k\0", 4)},
    };
    for (const auto &c : cases) {
        char buf[100] = {};
        uint32_t len = c.room;
        ASSERT_EQ(Dataset_GetCellBytes(ds, 0, c.col, buf, &len), RC_OK);
        EXPECT_EQ(std::string(buf, len), c.expect) << "column " << c.col << " room " << c.room;
    }
    char buf[8];
    uint32_t len = 8;
    ASSERT_EQ(Dataset_GetCellBytes(ds, 1, 0, buf, &len), RC_OK); /* null */
    EXPECT_EQ(len, 0u);
    len = 0;
    ASSERT_EQ(Dataset_GetCellBytes(ds, 0, 0, buf, &len), RC_OK);
    EXPECT_EQ(len, 0u);
    len = 8;
    EXPECT_EQ(Dataset_GetCellBytes(ds, 2, 0, buf, &len), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_GetCellBytes(ds, 0, 7, buf, &len), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_GetCellBytes(ds, 0, 0, nullptr, &len), RC_GENERAL_ERROR);
    EXPECT_EQ(Dataset_GetCellBytes(ds, 0, 0, buf, nullptr), RC_GENERAL_ERROR);
    release(ds);
}

/* ---- Dataset_WideToNarrow ---- */

TEST(DatasetWideToNarrow, WideColumnsTakeTheAnsiCodePage)
{
    Dataset *ds = new_dataset({{CT_WCHAR, 3}, {CT_WSTRING, 4}, {CT_LONGWCHAR, 0}, {CT_WVARCHAR32, 4},
                               {CT_LONG, 0}},
                              2);
    put_bytes(ds, 0, 0, u"A\u00E9\u20AC", 6);
    put_bytes(ds, 1, 0, u"x\u00FC", 6);
    put_long(ds, 2, 0, u"\u20ACuro", 4);
    put<uint32_t>(ds, 3, 0, 3);
    std::memcpy(cell(ds, 3, 0) + 4, u"a\u4E00b", 6);
    put<int32_t>(ds, 4, 0, 77);
    put_bytes(ds, 0, 1, u"n\0\0", 6);
    ds->cols[0].ind[1] = IND_NULL; /* null cells are left as they are */
    ds->nrows = 2;
    ASSERT_EQ(Dataset_WideToNarrow(ds), RC_OK);
    EXPECT_EQ(ds->cols[0].ctype, CT_STRING);
    EXPECT_EQ(ds->cols[1].ctype, CT_STRING);
    EXPECT_EQ(ds->cols[2].ctype, CT_LONGCHAR);
    EXPECT_EQ(ds->cols[3].ctype, CT_VARCHAR32);
    EXPECT_EQ(ds->cols[4].ctype, CT_LONG);
    EXPECT_EQ(ds->cols[0].elem_size, 6u);
    EXPECT_STREQ(reinterpret_cast<char *>(cell(ds, 0, 0)), "A\xE9\x80");
    EXPECT_STREQ(reinterpret_cast<char *>(cell(ds, 1, 0)), "x\xFC");
    EXPECT_EQ(long_cell(ds, 2, 0).length, 4u);
    EXPECT_EQ(long_text(ds, 2, 0), "\x80uro");
    EXPECT_EQ(get<uint32_t>(ds, 3, 0), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cell(ds, 3, 0)) + 4, 3), "a?b");
    EXPECT_EQ(get<int32_t>(ds, 4, 0), 77);
    EXPECT_EQ(cell(ds, 0, 1)[0], 'n');
    EXPECT_EQ(cell(ds, 0, 1)[1], 0);
    EXPECT_EQ(Dataset_WideToNarrow(nullptr), RC_GENERAL_ERROR);
    release(ds);
}

/* ---- Dataset_LimitLength ---- */

TEST(DatasetLimitLength, EveryFormIsCutToTheMaximum)
{
    Dataset *ds = new_dataset({{CT_CHAR, 10}, {CT_STRING, 10}, {CT_VARCHAR8, 10}, {CT_VARBINARY16, 10},
                               {CT_LONGCHAR, 0}, {CT_LONGWCHAR, 0}, {CT_WSTRING, 8}, {CT_WCHAR, 5},
                               {CT_STRING, 3}, {CT_LONG, 0}},
                              2);
    put_bytes(ds, 0, 0, "abcdefghij", 10);
    put_bytes(ds, 1, 0, "abcdef", 7);
    put<uint8_t>(ds, 2, 0, 5);
    std::memcpy(cell(ds, 2, 0) + 1, "12345", 5);
    put<uint16_t>(ds, 3, 0, 2);
    put_long(ds, 4, 0, "long value", 10);
    put_long(ds, 5, 0, u"wide value", 10);
    put_bytes(ds, 6, 0, u"sixchr", 14);
    put_bytes(ds, 7, 0, u"fives", 10);
    put_bytes(ds, 8, 0, "xyz", 4);
    put<int32_t>(ds, 9, 0, 123456);
    put<uint8_t>(ds, 2, 1, 9); /* a null cell keeps its bytes */
    ds->cols[2].ind[1] = IND_NULL;
    ds->nrows = 2;
    ASSERT_EQ(Dataset_LimitLength(ds, 3), RC_OK);
    EXPECT_EQ(ds->cols[0].ctype, CT_VARCHAR32);
    EXPECT_EQ(get<uint32_t>(ds, 0, 0), 3u);
    EXPECT_EQ(std::memcmp(cell(ds, 0, 0) + 4, "abc", 3), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(cell(ds, 1, 0)), "abc");
    EXPECT_EQ(get<uint8_t>(ds, 2, 0), 3u);
    EXPECT_EQ(get<uint16_t>(ds, 3, 0), 2u);
    EXPECT_EQ(long_cell(ds, 4, 0).length, 3u);
    EXPECT_EQ(long_text(ds, 4, 0), "lon");
    EXPECT_EQ(long_cell(ds, 5, 0).length, 3u);
    EXPECT_EQ(std::memcmp(cell(ds, 6, 0), u"six\0", 8), 0);
    EXPECT_EQ(ds->cols[7].ctype, CT_WVARCHAR32);
    EXPECT_EQ(get<uint32_t>(ds, 7, 0), 3u);
    EXPECT_STREQ(reinterpret_cast<char *>(cell(ds, 8, 0)), "xyz"); /* holds no more than 3 */
    EXPECT_EQ(get<int32_t>(ds, 9, 0), 123456);
    EXPECT_EQ(get<uint8_t>(ds, 2, 1), 9u);
    for (uint32_t c = 0; c < 9; c++)
        EXPECT_EQ(ds->cols[c].ind[0], IND_VALUE) << c; /* indicators are not changed */
    EXPECT_EQ(Dataset_LimitLength(nullptr, 3), RC_GENERAL_ERROR);
    release(ds);
}

/* The cut is made at the byte (or 16-bit unit) whatever character it falls in. */
TEST(DatasetLimitLength, CutsInsideMultiByteAndSurrogateCharacters)
{
    Dataset *ds = new_dataset({{CT_VARCHAR32, 10}, {CT_STRING, 10}, {CT_WVARCHAR32, 6}}, 1);
    put<uint32_t>(ds, 0, 0, 4);
    std::memcpy(cell(ds, 0, 0) + 4, "h\xC3\xA9l", 4);
    put_bytes(ds, 1, 0, "h\xC3\xA9llo", 7);
    put<uint32_t>(ds, 2, 0, 3);
    std::memcpy(cell(ds, 2, 0) + 4, u"a\U0001F600", 6);
    ds->nrows = 1;
    ASSERT_EQ(Dataset_LimitLength(ds, 2), RC_OK);
    char buf[16];
    uint32_t len = sizeof buf;
    ASSERT_EQ(Dataset_GetCellBytes(ds, 0, 0, buf, &len), RC_OK);
    EXPECT_EQ(std::string(buf, len), "h\xC3");
    EXPECT_STREQ(reinterpret_cast<char *>(cell(ds, 1, 0)), "h\xC3");
    EXPECT_EQ(get<uint32_t>(ds, 2, 0), 2u);
    len = sizeof buf;
    ASSERT_EQ(Dataset_GetCellBytes(ds, 0, 2, buf, &len), RC_OK);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::memcmp(buf, u"a\xD83D", 4), 0);
    release(ds);
}

TEST(DatasetLimitLength, WideningFailureIsReturned)
{
    Dataset *ds = new_dataset({{CT_CHAR, 8}}, 1);
    ds->nrows = 0;
    dsops_test_fail_allocs(0);
    EXPECT_EQ(Dataset_LimitLength(ds, 2), RC_NO_MEMORY);
    dsops_test_fail_allocs(-1);
    EXPECT_EQ(ds->cols[0].ctype, CT_CHAR);
    release(ds);
}

} // namespace
