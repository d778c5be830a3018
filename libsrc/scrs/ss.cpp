/* ss: static result sets: the snapshot of a static cursor's result in a dataset cache, row ranges read from
 * it, and the scrollable fetch of a static cursor. */
#include "scrs/ss.h"

#include <cstdlib>

#include "scrs/ks.h"
#include "scrs/sc_s.h"
#include "util/dsops.h"
#include "util/log.h"

uint32_t SS_Alloc(SS_RSLTSET **set)
{
    if (set == nullptr)
        return RC_GENERAL_ERROR;
    auto *ss = static_cast<SS_RSLTSET *>(calloc(1, sizeof(SS_RSLTSET)));
    if (ss == nullptr)
        return RC_NO_MEMORY;
    DSC_Init(&ss->cache);
    ss->rows = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (ss->rows == nullptr) {
        free(ss);
        *set = nullptr;
        return RC_NO_MEMORY;
    }
    *set = ss;
    return RC_OK;
}

void SS_Reset(SS_RSLTSET *set)
{
    if (set == nullptr)
        return;
    if (set->rows != nullptr)
        Dataset_Free(set->rows);
    DSC_Close(&set->cache);
    set->current_row = 0;
    set->window_start = 0;
}

void SS_Free(SS_RSLTSET **set)
{
    if (set == nullptr || *set == nullptr)
        return;
    SS_Reset(*set);
    free((*set)->rows);
    free(*set);
    *set = nullptr;
}

uint32_t SS_GetRsltSet(SS_RSLTSET *set, const EngineDescriptor *lower, uint32_t cursor, uint32_t *row_count)
{
    if (set == nullptr)
        return RC_GENERAL_ERROR;
    SS_Reset(set);
    uint32_t rc = DSC_Fill(&set->cache, lower, cursor, set->rows, row_count);
    if (rc != RC_OK) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "SS_GetRsltSet: Could not fill dataset cache");
        return rc;
    }
    if (set->cache.state == DSC_IN_FILES)
        set->window_start = -1;
    return RC_OK;
}

uint32_t SS_GetRows(SS_RSLTSET *set, int32_t first, uint32_t n, Dataset **out)
{
    if (set == nullptr || out == nullptr)
        return RC_GENERAL_ERROR;
    bool made = *out == nullptr;
    if (set->current_row == -2 || n == 0) {
        if (*out == nullptr) {
            *out = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
            if (*out == nullptr)
                return RC_NO_MEMORY;
        }
        Dataset_Free(*out);
        return Dataset_Init(*out, 0);
    }
    int32_t start = first == -1 ? set->current_row : first;
    if (start < 0)
        return RC_GENERAL_ERROR;
    if (set->cache.state == DSC_IN_FILES) {
        uint32_t rc = DSC_EnsureWindow(&set->cache, start, n, &set->window_start, set->rows);
        if (rc != RC_OK)
            return rc;
    }
    int64_t available = static_cast<int64_t>(set->rows->nrows) + set->window_start - start;
    if (available < 0)
        available = 0;
    uint32_t count = static_cast<int64_t>(n) < available ? n : static_cast<uint32_t>(available);
    uint32_t rc = Dataset_InitLike(out, set->rows, count);
    if (rc != RC_OK)
        return rc;
    for (uint32_t i = 0; i < count && rc == RC_OK; i++)
        rc = Dataset_CopyRow(*out, set->rows, i, static_cast<uint32_t>(start - set->window_start) + i, false);
    if (rc != RC_OK) {
        Dataset_Free(*out);
        if (made) {
            free(*out);
            *out = nullptr;
        }
        return rc;
    }
    if (first != -1)
        set->current_row = first;
    else if ((*out)->nrows < n)
        set->current_row = -2;
    else
        set->current_row += static_cast<int32_t>(n);
    return RC_OK;
}

/* The snapshot of a static cursor: every row from below, then what an updatable static cursor needs. */
static uint32_t ss_snapshot(SCS_CURSOR *s)
{
    /* an updatable static cursor pairs row i with key i of its keyset: when the rows read now are not as
     * many as the keys read before, another user changed the table in between and a positioned change could
     * reach another row than the one shown, so the snapshot is refused */
    const KS_KEYSET *ks = s->keyset;
    int32_t keys = ks != nullptr && ks->status != nullptr ? s->row_count : -1;
    uint32_t count = 0;
    uint32_t rc = SS_GetRsltSet(s->static_set, s->lower, s->cursor, &count);
    s->row_count = static_cast<int32_t>(count);
    if (rc != RC_OK)
        return rc;
    if (keys >= 0 && static_cast<uint32_t>(keys) != count) {
        SS_Reset(s->static_set);
        scs_p_ResetRowPos(s);
        return RC_KEYSET_UPDATES;
    }
    if (scs_p_CheckUpdatable(s) == RC_OK) {
        if (s->concurrency == SCS_CC_VALUES && s->values_source != 2) {
            rc = scs_p_GetOptConcColVals(s, s->param_copy, 0, 0, 0, 0);
            if (rc != RC_OK)
                return rc;
        } else if (s->concurrency == SCS_CC_LOCK && s->dummy_update_lock) {
            rc = scs_p_LockRows(s, 0, count);
            if (rc != RC_OK)
                return rc;
        }
    }
    if (s->analysis.kind != NK_CALL_ESCAPE && s->concurrency != SCS_CC_LOCK) {
        rc = ENGINE_CALL_BELOW(s->lower->table, CloseCursor, uint32_t, (s->cursor));
        if (rc != RC_OK)
            return rc;
    }
    s->flags |= SCS_F_STATIC_HELD;
    return RC_OK;
}

uint32_t scs_p_FetchStatic(SCS_CURSOR *s, RowStatusSet *set, int32_t row)
{
    if (s == nullptr || set == nullptr || s->static_set == nullptr || s->rowset_size == 0)
        return RC_BAD_ARGUMENT;
    uint32_t rc;
    if ((s->flags & SCS_F_STATIC_HELD) == 0) {
        rc = ss_snapshot(s);
        if (rc != RC_OK)
            return rc;
    }
    int64_t rows = s->row_count < 0 ? 0 : s->row_count;
    int64_t r;
    if (row >= 1)
        r = static_cast<int64_t>(row) - 1;
    else if (row == 0)
        r = rows - s->rowset_size < 0 ? 0 : rows - s->rowset_size;
    else
        r = rows + row;
    if (r < 0) {
        scs_p_SetCurRow(s, 0);
        return RC_FETCH_BEFORE_START;
    }
    if (r > rows - 1) {
        scs_p_SetCurRow(s, -3);
        return RC_FETCH_BEYOND_END;
    }
    s->rowset_start = static_cast<int32_t>(r + 1);
    KS_KEYSET *ks = s->keyset;
    if (ks != nullptr && ks->cache.state == DSC_IN_FILES) {
        rc = DSC_EnsureWindow(&ks->cache, static_cast<int32_t>(r), s->rowset_size, &ks->window_start, ks->keys);
        if (rc != RC_OK)
            return rc;
    }
    if (s->concurrency == SCS_CC_VALUES && s->values_cache != nullptr && s->values_cache->state == DSC_IN_FILES) {
        if (s->values_rows == nullptr) {
            s->values_rows = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
            if (s->values_rows == nullptr)
                return RC_NO_MEMORY;
        }
        rc = DSC_EnsureWindow(s->values_cache, static_cast<int32_t>(r), s->rowset_size, &s->values_window_start,
                              s->values_rows);
        if (rc != RC_OK)
            return rc;
    }
    rc = SS_GetRows(s->static_set, static_cast<int32_t>(r), s->rowset_size, &set->rows);
    if (rc != RC_OK)
        return rc;
    bool keys = ks != nullptr && ks->status != nullptr && ks->keys != nullptr && ks->keys->nrows != 0;
    for (uint32_t i = 0; i < set->rows->nrows && i < set->count && r + i <= rows - 1; i++) {
        if (!keys) {
            set->statuses[i] = ROWSTAT_SUCCESS;
            continue;
        }
        int64_t k = r + i - (ks->cache.state == DSC_IN_FILES ? ks->window_start : 0);
        if (k < 0 || k >= ks->keys->nrows) {
            set->statuses[i] = ROWSTAT_ERROR;
            continue;
        }
        uint16_t &st = ks->status[k];
        if (st == ROWSTAT_UPDATED || st == ROWSTAT_ERROR)
            st = ROWSTAT_SUCCESS;
        set->statuses[i] = st;
    }
    if (s->values_source == 2) {
        Dataset *copy = nullptr;
        rc = Dataset_Clone(&copy, set->rows);
        if (rc != RC_OK)
            return rc;
        if (s->values_rows != nullptr) {
            Dataset_Free(s->values_rows);
            free(s->values_rows);
        }
        s->values_rows = copy;
    }
    return RC_OK;
}
