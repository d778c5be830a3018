/* rowstat: making, resizing and freeing row-status sets. */
#include "util/rowstat.h"
#include "util/rescode.h"

#include <cstdlib>

// Makes, resizes and frees sets that pair a dataset with one 16-bit status per row. rowstat_New
// zeroes a record and lets rowstat_Resize build its contents; rowstat_Resize and rowstat_Delete
// both release old contents through rowstat_Clear. The zeroing matters, since rowstat_Clear frees
// whatever pointers it finds.
uint32_t rowstat_New(RowStatusSet **out, int32_t n)
{
    if (out == nullptr || n <= 0)
        return RC_GENERAL_ERROR;
    RowStatusSet *set = static_cast<RowStatusSet *>(std::calloc(1, sizeof(RowStatusSet)));
    if (set == nullptr)
        return RC_NO_MEMORY;
    uint32_t rc = rowstat_Resize(set, n);
    if (rc != RC_OK) {
        rowstat_Delete(&set);
        return rc;
    }
    *out = set;
    return RC_OK;
}

uint32_t rowstat_Resize(RowStatusSet *set, int32_t n)
{
    if (set == nullptr || n <= 0)
        return RC_GENERAL_ERROR;
    rowstat_Clear(set);
    /* A failed resize leaves no statuses, so it leaves no count that would promise some. */
    set->count = 0;
    uint16_t *statuses = static_cast<uint16_t *>(std::malloc(static_cast<size_t>(n) * sizeof(uint16_t)));
    if (statuses == nullptr)
        return RC_NO_MEMORY;
    for (int32_t r = 0; r < n; r++)
        statuses[r] = ROWSTAT_NOROW;
    Dataset *rows = static_cast<Dataset *>(std::calloc(1, sizeof(Dataset)));
    if (rows == nullptr) {
        std::free(statuses);
        return RC_NO_MEMORY;
    }
    Dataset_Init(rows, 0);
    // Stored only after both allocations have succeeded, so a failed resize leaves both pointers
    // null and the count 0.
    set->statuses = statuses;
    set->rows = rows;
    set->count = static_cast<uint32_t>(n);
    return RC_OK;
}

void rowstat_Clear(RowStatusSet *set)
{
    if (set == nullptr)
        return;
    if (set->rows != nullptr) {
        Dataset_Free(set->rows);
        std::free(set->rows);
        set->rows = nullptr;
    }
    // free accepts null, so clearing an empty or already cleared set does nothing here.
    std::free(set->statuses);
    set->statuses = nullptr;
}

void rowstat_Delete(RowStatusSet **set)
{
    if (set == nullptr)
        return;
    if (*set != nullptr) {
        rowstat_Clear(*set);
        std::free(*set);
    }
    *set = nullptr;
}
