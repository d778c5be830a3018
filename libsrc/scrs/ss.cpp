/* ss: static result sets: the snapshot of a static cursor's result in a dataset cache, row ranges read from
 * it, and the scrollable fetch of a static cursor. */
#include "scrs/ss.h"

#include <cstdlib>
#include <cstring>
#include <vector>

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

/* The columns of the snapshot's rows that hold the keyset's key columns, in key order. False when one key
 * column is not a plain column of the select list (or the list does not describe the rows): the pairing of
 * rows and keys cannot then be checked. */
static bool ss_key_positions(SCS_CURSOR *s, uint16_t ncols, std::vector<uint16_t> *pos)
{
    const ItemList *keys = s->keyset->key_columns;
    if (keys == nullptr || keys->count == 0)
        return false;
    ItemList *cols = list_New(sizeof(SCS_COLDESC));
    if (cols == nullptr)
        return false;
    bool found = scs_p_SelectColsGet(s, cols, nullptr) == RC_OK && cols->count == ncols;
    for (uint32_t k = 0; found && k < keys->count; k++) {
        const auto *key = static_cast<const SCS_COLDESC *>(list_Item(keys, k));
        found = false;
        for (uint32_t i = 0; i < cols->count && !found; i++) {
            const auto *c = static_cast<const SCS_COLDESC *>(list_Item(cols, i));
            if (c->item_kind == SCS_ITEM_COLUMN &&
                scs_p_IdentEqual(c->column, key->column, s->quote_char, s->quoted_id_case, s->id_case, s->multibyte)) {
                pos->push_back(static_cast<uint16_t>(i));
                found = true;
            }
        }
    }
    list_Free(&cols, nullptr);
    return found;
}

/* Whether snapshot row i carries the key columns of key i, for every row: the keys and the rows are read by
 * separate statements, and another user's insert and delete in between pair a row with another row's key.
 * *checked is false when the rows do not show every key column. */
static uint32_t ss_keys_match(SCS_CURSOR *s, uint32_t count, bool *match, bool *checked)
{
    *match = false;
    *checked = true;
    KS_KEYSET *ks = s->keyset;
    SS_RSLTSET *set = s->static_set;
    std::vector<uint16_t> pos;
    if (count == 0) {
        *match = true;
        return RC_OK;
    }
    if (ks->keys == nullptr || set->rows == nullptr || !ss_key_positions(s, s->nresult_cols, &pos)) {
        *checked = false;
        return RC_OK;
    }
    std::vector<DatasetColumn> picked(pos.size());
    uint32_t rc = RC_OK;
    bool same = true;
    for (uint32_t first = 0; first < count && same && rc == RC_OK; first += DSC_WINDOW_ROWS) {
        uint32_t n = count - first < DSC_WINDOW_ROWS ? count - first : DSC_WINDOW_ROWS;
        Dataset *rows = nullptr;
        rc = SS_GetRows(set, static_cast<int32_t>(first), n, &rows);
        if (rc == RC_OK && ks->cache.state == DSC_IN_FILES)
            rc = DSC_EnsureWindow(&ks->cache, static_cast<int32_t>(first), n, &ks->window_start, ks->keys);
        if (rc == RC_OK) {
            int64_t base = ks->cache.state == DSC_IN_FILES ? ks->window_start : 0;
            for (size_t c = 0; c < pos.size(); c++)
                picked[c] = rows->cols[pos[c]];
            Dataset mine = *rows;
            mine.cols = picked.data();
            mine.ncols = static_cast<uint16_t>(pos.size());
            mine.col_cap = mine.ncols;
            Dataset view = *ks->keys;
            view.ncols = static_cast<uint16_t>(pos.size());
            for (uint32_t i = 0; i < n && same; i++) {
                int64_t k = static_cast<int64_t>(first) + i - base;
                int equal = 0;
                same = rows->nrows == n && k >= 0 && k < view.nrows &&
                       Dataset_RowsEqual(&mine, i, &view, static_cast<uint32_t>(k), &equal) == RC_OK && equal == 1;
            }
        }
        if (rows != nullptr) {
            Dataset_Free(rows);
            free(rows);
        }
    }
    set->current_row = 0;
    if (rc == RC_OK)
        *match = same;
    return rc;
}

/* The snapshot of a static cursor: every row from below, then what an updatable static cursor needs. */
static uint32_t ss_snapshot(SCS_CURSOR *s)
{
    /* an updatable static cursor pairs row i with key i of its keyset: when the rows read now are not as
     * many as the keys read before, or a row does not carry its key's values, another user changed the
     * table in between and a positioned change could reach another row than the one shown, so the snapshot
     * is refused */
    const KS_KEYSET *ks = s->keyset;
    int32_t keys = ks != nullptr && ks->status != nullptr ? s->row_count : -1;
    uint32_t count = 0;
    uint32_t rc = SS_GetRsltSet(s->static_set, s->lower, s->cursor, &count);
    s->row_count = static_cast<int32_t>(count);
    if (rc != RC_OK)
        return rc;
    bool match = keys < 0;
    bool checked = true;
    if (keys >= 0 && static_cast<uint32_t>(keys) == count) {
        rc = ss_keys_match(s, count, &match, &checked);
        if (rc != RC_OK)
            return rc;
    }
    if (!checked) {
        /* the rows do not show the key columns, so which key belongs to which row shown is not known: the
         * snapshot is served, but without keys no positioned change can reach a row */
        log_printf(LOGL_DEBUG, __FILE__, __LINE__,
                   "ss_snapshot: Key columns not in the result, positioned changes refused");
        ks_p_Clear(s->keyset);
    } else if (!match) {
        /* the keys go too: no positioned change may use a key whose row was never shown */
        ks_p_Clear(s->keyset);
        SS_Reset(s->static_set);
        scs_p_ResetRowPos(s);
        return RC_KEYSET_UPDATES;
    }
    if (checked && scs_p_CheckUpdatable(s) == RC_OK) {
        if (s->concurrency == SCS_CC_VALUES && s->values_source != 2) {
            /* the statement's own parameters are copied below: the set handed over passes */
            rc = scs_p_GetOptConcColVals(s, nullptr, 0, 0, 0, 0);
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
