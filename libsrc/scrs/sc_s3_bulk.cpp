/* sc_s3_bulk: bulk operations by bookmark (slot 42): update (5) and delete (6) of the rows that bookmarks
 * name, carried out like the positioned operations by the keys the keyset holds for them. A bookmark is the
 * 1-based number of a row of the result; one that names no key held is refused before anything runs. The
 * keys are read from the keyset, never taken out of it. Fetch by bookmark (7) is not offered yet: 43. */
#include <cstdlib>

#include "scrs/ks.h"
#include "scrs/sc_s.h"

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
    if (op == 7) {
        release(values, columns);
        return RC_NOT_CAPABLE;
    }
    if (op != 5 && op != 6) {
        release(values, columns);
        return RC_OK;
    }
    if (op == 5)
        rec->dae_state = 0;
    if (!bookmarks_held(s, bookmarks, nbookmarks)) {
        release(values, columns);
        return RC_GENERAL_ERROR;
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
