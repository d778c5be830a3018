/* Tests of row-status sets. */
#include <gtest/gtest.h>

#include "util/rowstat.h"

namespace {

TEST(RowStatus, NewRefusesEmptyOrNonPositiveCounts)
{
    RowStatusSet *set = nullptr;
    // The smallest 32-bit value is in the list because it has no positive counterpart, so a check
    // that negated the count would miss it.
    for (int32_t n : {0, -1, INT32_MIN})
        EXPECT_EQ(rowstat_New(&set, n), 15u) << n;
    // A refused call leaves the caller's pointer as it was.
    EXPECT_EQ(set, nullptr);
    // The count is valid here, so the status can come only from the null destination.
    EXPECT_EQ(rowstat_New(nullptr, 4), 15u);
}

TEST(RowStatus, NewSetHasNoRowStatusesAndAnEmptyDataset)
{
    RowStatusSet *set = nullptr;
    ASSERT_EQ(rowstat_New(&set, 4), 0u);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count, 4u);
    for (uint32_t r = 0; r < 4; r++)
        EXPECT_EQ(set->statuses[r], ROWSTAT_NOROW);
    // The dataset exists from the start, though it has no columns yet.
    ASSERT_NE(set->rows, nullptr);
    EXPECT_EQ(set->rows->ncols, 0);
    EXPECT_EQ(set->rows->nrows, 0u);
    EXPECT_EQ(set->rows->cols, nullptr);
    rowstat_Delete(&set);
    EXPECT_EQ(set, nullptr);
}

TEST(RowStatus, ResizeReplacesStatusesAndRows)
{
    RowStatusSet *set = nullptr;
    ASSERT_EQ(rowstat_New(&set, 2), 0u);
    // A status other than ROWSTAT_NOROW shows below that the resize resets old slots too, not just
    // the two added ones.
    set->statuses[0] = ROWSTAT_SUCCESS;
    /* a fetch filled the rows; the resize must release them (LeakSanitizer checks) */
    Dataset_Free(set->rows);
    ASSERT_EQ(Dataset_Init(set->rows, 1), 0u);
    // The column is described and counted first, so that Dataset_AllocRows finds one to make room
    // for.
    set->rows->cols[0] = {CT_LONG, 4, nullptr, nullptr};
    set->rows->ncols = 1;
    ASSERT_EQ(Dataset_AllocRows(set->rows, 2), 0u);

    ASSERT_EQ(rowstat_Resize(set, 4), 0u);
    EXPECT_EQ(set->count, 4u);
    for (uint32_t r = 0; r < 4; r++)
        EXPECT_EQ(set->statuses[r], ROWSTAT_NOROW);
    EXPECT_EQ(set->rows->ncols, 0);
    EXPECT_EQ(set->rows->row_cap, 0u);

    EXPECT_EQ(rowstat_Resize(set, 0), 15u);
    EXPECT_EQ(rowstat_Resize(nullptr, 3), 15u);
    EXPECT_EQ(set->count, 4u); /* a refused resize changes nothing */
    ASSERT_NE(set->statuses, nullptr);
    rowstat_Delete(&set);
}

TEST(RowStatus, ClearEmptiesPointersAndKeepsTheCount)
{
    RowStatusSet *set = nullptr;
    ASSERT_EQ(rowstat_New(&set, 3), 0u);
    rowstat_Clear(set);
    EXPECT_EQ(set->statuses, nullptr);
    EXPECT_EQ(set->rows, nullptr);
    // After a clear the count no longer says that statuses may be indexed.
    EXPECT_EQ(set->count, 3u);
    rowstat_Clear(set); /* twice is harmless */
    rowstat_Clear(nullptr);
    rowstat_Delete(&set);

    RowStatusSet *none = nullptr;
    rowstat_Delete(&none);
    EXPECT_EQ(none, nullptr);
    rowstat_Delete(nullptr);
}

} // namespace
