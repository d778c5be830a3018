/* sc_s3_bulk: bulk operations by bookmark (slot 42): update (5) and delete (6) of the rows that bookmarks
 * name, carried out like the positioned operations by the keys the keyset holds for them. A bookmark is the
 * 1-based number of a row of the result; one that names no key held is refused before anything runs. The
 * keys are read from the keyset, never taken out of it.
 *
 * Fetch by bookmark (7) reads the rows in the keyset's order, so the bookmarks are sorted (and repeats
 * dropped) before their keys are matched with the rows read; the rows, their statuses and the status array
 * then come back in the caller's order, one entry per bookmark. */
#include <cstdlib>
#include <vector>

#include "scrs/ks.h"
#include "scrs/ks_window.h"
#include "scrs/sc_s.h"
#include "util/dsops.h"
#include "util/rowstat.h"

namespace {

void release(Dataset *values, uint16_t *columns)
{
    if (values) {
        Dataset_Free(values);
        free(values);
    }
    free(columns);
}

/* Every bookmark names a key row the keyset holds. */
bool bookmarks_held(const SCS_CURSOR *s, const uint32_t *bookmarks, uint16_t n)
{
    const KS_KEYSET *ks = s->keyset;
    if (!ks || !ks->keys || ks->window_start < 0)
        return false;
    for (uint16_t i = 0; i < n; i++) {
        if (bookmarks[i] == 0 || bookmarks[i] - 1 < (uint32_t)ks->window_start ||
            bookmarks[i] - 1 - (uint32_t)ks->window_start >= ks->keys->nrows)
            return false;
    }
    return true;
}

/* order[j] := the caller's index of the j-th smallest bookmark (selection sort; marks is sorted alongside). */
uint32_t scs3_p_SortBookmarks(uint32_t *marks, uint16_t count, std::vector<uint16_t> *order)
{
    order->resize(count);
    for (uint16_t i = 0; i < count; i++)
        (*order)[i] = i;
    for (uint16_t i = 0; i < count; i++) {
        for (uint16_t j = static_cast<uint16_t>(i + 1); j < count; j++) {
            if (marks[j] < marks[i]) {
                uint32_t m = marks[i];
                marks[i] = marks[j];
                marks[j] = m;
                uint16_t o = (*order)[i];
                (*order)[i] = (*order)[j];
                (*order)[j] = o;
            }
        }
    }
    return RC_OK;
}

/* A copy of the key rows the distinct bookmarks name, in ascending bookmark order; slot[i] := the row of
 * the caller's bookmark i in it. */
uint32_t scs3_p_KeysFromBookmarks(const SCS_CURSOR *s, const uint32_t *bookmarks, uint16_t n, Dataset **keys,
                                  std::vector<uint16_t> *slot)
{
    std::vector<uint32_t> sorted(bookmarks, bookmarks + n);
    std::vector<uint16_t> order;
    uint32_t rc = scs3_p_SortBookmarks(sorted.data(), n, &order);
    slot->assign(n, 0);
    Dataset *ks_keys = s->keyset->keys;
    uint32_t ws = static_cast<uint32_t>(s->keyset->window_start);
    if (rc == RC_OK)
        rc = Dataset_InitLike(keys, ks_keys, n);
    uint32_t m = 0;
    for (uint16_t j = 0; rc == RC_OK && j < n; j++) {
        if (j == 0 || sorted[j] != sorted[j - 1])
            rc = Dataset_CopyRow(*keys, ks_keys, m++, sorted[j] - 1 - ws, false);
        (*slot)[order[j]] = static_cast<uint16_t>(m - 1);
    }
    if (rc != RC_OK)
        ks_p_DatasetRelease(keys);
    return rc;
}

/* Puts the rows read in key order into the caller's order: row i of the set and statuses[i] are those of
 * the caller's bookmark i. */
uint32_t scs3_p_OrderByBookmarks(Dataset *rows, const uint16_t *key_status, const std::vector<uint16_t> &slot,
                                 RowStatusSet *set, uint16_t *statuses)
{
    uint16_t n = static_cast<uint16_t>(slot.size());
    for (uint16_t i = 0; i < n; i++) {
        statuses[i] = key_status[slot[i]];
        set->statuses[i] = statuses[i];
    }
    if (rows->ncols == 0)
        return RC_OK;
    Dataset *out = nullptr;
    uint32_t rc = Dataset_InitLike(&out, rows, n);
    for (uint16_t i = 0; rc == RC_OK && i < n; i++)
        rc = Dataset_CopyRow(out, rows, i, slot[i], false);
    if (rc != RC_OK) {
        ks_p_DatasetRelease(&out);
        return rc;
    }
    Dataset_Free(set->rows);
    free(set->rows);
    set->rows = out;
    return RC_OK;
}

uint32_t scs3_p_FetchByBookmark(SCS_CURSOR *s, const uint32_t *bookmarks, uint16_t n, uint16_t **statuses,
                                uint16_t *status_count, RowStatusSet **set)
{
    auto *st = static_cast<uint16_t *>(malloc(n * sizeof(uint16_t)));
    if (st == nullptr)
        return RC_NO_MEMORY;
    for (uint16_t i = 0; i < n; i++)
        st[i] = ROWSTAT_ERROR;
    *statuses = st;
    if (status_count)
        *status_count = n;
    Dataset *keys = nullptr;
    std::vector<uint16_t> slot;
    uint32_t rc = scs3_p_KeysFromBookmarks(s, bookmarks, n, &keys, &slot);
    RowStatusSet *rss = nullptr;
    if (rc == RC_OK)
        rc = rowstat_New(&rss, n);
    std::vector<uint16_t> key_status(keys != nullptr ? keys->nrows : 0, ROWSTAT_ERROR);
    uint32_t fetched = 0;
    if (rc == RC_OK)
        rc = scs_p_FetchByKeys(s, keys, rss->rows, key_status.data(), &fetched);
    if (rc == RC_OK)
        rc = scs3_p_OrderByBookmarks(rss->rows, key_status.data(), slot, rss, st);
    ks_p_DatasetRelease(&keys);
    if (rc != RC_OK) {
        if (rss != nullptr)
            rowstat_Delete(&rss);
        return rc;
    }
    *set = rss;
    return RC_OK;
}

} // namespace

uint32_t SCS_BulkOperations(uint32_t cursor, uint16_t op, uint32_t *bookmarks, uint16_t nbookmarks, Dataset *values,
                            uint16_t *columns, uint16_t ncolumns, uint16_t **statuses, uint16_t *status_count,
                            RowStatusSet **set)
{
    if (statuses)
        *statuses = nullptr;
    if (status_count)
        *status_count = 0;
    if (set)
        *set = nullptr;
    CursorRecord *rec = scs_p_Cursor(cursor);
    if (!rec) {
        release(values, columns);
        return RC_BAD_ARGUMENT;
    }
    SCS_CURSOR *s = &rec->scs;
    if (op == 4 || !bookmarks || nbookmarks == 0 || (op == 5 && !values) || !statuses) {
        release(values, columns);
        return RC_GENERAL_ERROR;
    }
    if (op != 5 && op != 6 && op != 7) {
        release(values, columns);
        return RC_OK;
    }
    if (op == 5)
        rec->dae_state = 0;
    if (!bookmarks_held(s, bookmarks, nbookmarks)) {
        release(values, columns);
        return RC_GENERAL_ERROR;
    }
    if (op == 7) {
        release(values, columns);
        return set ? scs3_p_FetchByBookmark(s, bookmarks, nbookmarks, statuses, status_count, set) : RC_GENERAL_ERROR;
    }
    if (op == 6) {
        release(values, columns);
        values = nullptr;
        columns = nullptr;
    }
    uint32_t rc = scs_p_ChangeByBookmarks(s, op == 5, bookmarks, nbookmarks, values, columns, ncolumns, statuses);
    if (*statuses && status_count)
        *status_count = nbookmarks;
    return rc;
}
