/* sc_keyset: keysets, key windows and the keyset-driven, mixed and dynamic fetch of the scrollable cursor
 * layer over the cursor state; see sc_keyset.h. */
#include "scrs/sc_keyset.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "scrs/rvc.h"
#include "util/dsops.h"
#include "util/log.h"
#include "util/rescode.h"
#include "util/uttext.h"

// Fetches rowsets by key. A key query on the helper cursor fills s->keyset->keys, a row statement
// with a key condition on s->cursor reads the rows block by block, and further steps read
// comparison values, mark vanished rows or lock rows. A keyset cursor collects its keys once, a
// mixed cursor moves a window of keys over the result, and a dynamic cursor reads a new window at
// each fetch. Statement text passes from one analysis to the next through ks_p_Output, and the
// flags SCS_F_KEYSET_STATE_2 and SCS_F_KEYSET_STATE_4 record which additions s->analysis already
// carries.
#define KS_BELOW(s, name, args) ENGINE_CALL_BELOW((s)->lower->table, name, uint32_t, args)

namespace {

/* Rows fetched below per call while a whole result is read. */
constexpr uint16_t KS_FETCH_CHUNK = 1000;

} // namespace

/* Prepares text on a cursor below, unless that cursor holds exactly this statement prepared already (its
 * record's statement text is the same and the statement is prepared): a dynamic cursor builds the same row
 * and values statements at every fetch, and preparing them again would compile the same statement anew. */
uint32_t ks_p_PrepareBelow(SCS_CURSOR *s, uint32_t cursor, const char *text)
{
    // A null text or an unknown cursor gives no record, and the call then falls through to a plain
    // Prepare.
    const CursorRecord *rec = text != nullptr ? scs_p_Cursor(cursor) : nullptr;
    // Equal text is not enough: the record may still hold the text of a statement that is no
    // longer prepared, so the state bit is tested too.
    if (rec != nullptr && (rec->state & CURS_PREPARED) && rec->request.text != nullptr &&
        strcmp(rec->request.text, text) == 0)
        return RC_OK;
    return KS_BELOW(s, Prepare, (cursor, text));
}

namespace {

void ks_p_LogAnalysis(const char *text, const SCR_ANALYSIS *a)
{
    // Missing parts are logged as empty strings, because a null argument for %s is undefined.
    log_printf(7, __FILE__, __LINE__, "SCR_AnalyseSQL failed: %s", text != nullptr ? text : "");
    log_printf(7, __FILE__, __LINE__, "%s", a->errmsg != nullptr ? a->errmsg : "");
    log_printf(7, __FILE__, __LINE__, "%s", a->errpos != nullptr ? a->errpos : "");
}

/* Resets the analysis and analyses text into it (a copy is taken first: text may be the analysis's own). */
uint32_t ks_p_Analyse(SCR_ANALYSIS *a, const char *text, uint32_t skip_checks, uint32_t with_qualifier)
{
    // A null text is refused before the reset, so the analysis keeps what it held.
    if (text == nullptr)
        return RC_GENERAL_ERROR;
    char *copy = strdup(text);
    if (copy == nullptr)
        return RC_NO_MEMORY;
    SCR_AnalysisReset(a);
    uint32_t rc = SCR_AnalyseSQL(a, copy, skip_checks, with_qualifier);
    if (rc != RC_OK)
        ks_p_LogAnalysis(copy, a);
    free(copy);
    return rc;
}

/* The rewritten statement of an analysis. */
const char *ks_p_Output(const SCR_ANALYSIS *a)
{
    // The same field is logged as error text after a failed analysis, so it may be used as a
    // statement only when the step before it returned RC_OK.
    return a->errpos;
}

/* Moves the rows of src behind those of dst (or into dst when it has no columns yet); src is left empty. */
uint32_t ks_p_AppendRows(Dataset *dst, Dataset *src)
{
    if (src->ncols == 0 || src->nrows == 0) {
        // An empty block still passes on its columns when dst has none, so that the caller learns
        // the layout of the result even if no row was found.
        if (dst->ncols == 0 && src->ncols != 0) {
            Dataset_Free(dst);
            *dst = *src;
            *src = Dataset{};
            return RC_OK;
        }
        Dataset_Free(src);
        return RC_OK;
    }
    if (dst->ncols == 0 || dst->nrows == 0) {
        // With nothing in dst to keep, the whole dataset changes hands without copying rows.
        // Emptying src afterwards matters, as the caller still frees it and would otherwise
        // release the buffers now owned by dst.
        Dataset_Free(dst);
        *dst = *src;
        *src = Dataset{};
        return RC_OK;
    }
    uint32_t rc = Dataset_Append(dst, src);
    // src is released whether or not the append succeeded, so callers find it empty in each case.
    Dataset_Free(src);
    return rc;
}

/* Fetches up to max rows from the cursor below and appends them to rows. */
uint32_t ks_p_FetchInto(SCS_CURSOR *s, uint32_t cursor, uint32_t max, Dataset *rows, uint32_t *got)
{
    *got = 0;
    while (*got < max) {
        // Large requests are split into chunks: max 2500 is read as 1000, 1000 and 500.
        uint32_t want = max - *got;
        uint16_t n = static_cast<uint16_t>(want > KS_FETCH_CHUNK ? KS_FETCH_CHUNK : want);
        Dataset block{};
        uint32_t rc = KS_BELOW(s, Fetch, (cursor, n, &block));
        // The count is taken before the append, which leaves the block empty.
        uint32_t brought = block.nrows;
        if (rc == RC_OK)
            rc = ks_p_AppendRows(rows, &block);
        Dataset_Free(&block);
        // Running out of rows is the normal end here, not an error. The rows appended so far stay,
        // and *got tells how many there are.
        if (rc == RC_NO_DATA_FOUND)
            return RC_OK;
        if (rc != RC_OK)
            return rc;
        *got += brought;
        // A block shorter than requested means the result is exhausted, which saves one more call
        // below.
        if (brought < n)
            break;
    }
    return RC_OK;
}

/* Whether the statement's own parameters follow the key values, so their descriptions follow the keys'. */
static uint32_t ks_p_WithApp(const SCS_CURSOR *s)
{
    // The test matches the one in ks_p_SetParams, so descriptions are announced for the
    // statement's own parameters exactly when their values are sent.
    return (s->flags & SCS_F_PARAM_COPY) && s->param_copy != nullptr && s->param_copy->ncols > 0 ? 1 : 0;
}

/* Sets params on the cursor below: the key values first, then (with a kept parameter copy) a copy of the
 * statement's own parameters. Ownership of key_params passes here. */
uint32_t ks_p_SetParams(SCS_CURSOR *s, uint32_t cursor, Dataset *key_params)
{
    Dataset *params = key_params;
    if ((s->flags & SCS_F_PARAM_COPY) && s->param_copy != nullptr && s->param_copy->ncols > 0) {
        Dataset *copy = nullptr;
        // The kept parameters are cloned, since the dataset passes below with SetParams and the
        // original is needed for the next execution. With two key columns and three parameters,
        // the clone ends up with five columns, keys first.
        uint32_t rc = Dataset_Clone(&copy, s->param_copy);
        if (rc == RC_OK && key_params != nullptr)
            rc = Dataset_PrependColumns(copy, key_params);
        // The key dataset is released on success and failure alike, because the caller has given
        // it up. From here on the clone is the one dataset to look after.
        ks_p_DatasetRelease(&key_params);
        if (rc != RC_OK) {
            ks_p_DatasetRelease(&copy);
            return rc;
        }
        params = copy;
    }
    // A statement with neither keys nor parameters of its own sends nothing below.
    if (params == nullptr)
        return RC_OK;
    return KS_BELOW(s, SetParams, (cursor, params));
}

/* The key columns of a key dataset: a window's key rows also carry the ORDER BY values compared by its
 * continuation after the keys, which are no part of a key's value. The view shares the columns. */
Dataset ks_p_KeyView(const SCS_CURSOR *s, const Dataset *keys)
{
    // This is a shallow copy: with two key columns and one ORDER BY column it shows two of the
    // three columns. It must not be passed to Dataset_Free, which would release the columns of the
    // real key rows.
    Dataset view = *keys;
    uint32_t n = s->keyset->key_columns != nullptr ? s->keyset->key_columns->count : keys->ncols;
    if (n < view.ncols)
        view.ncols = static_cast<uint16_t>(n);
    return view;
}

/* The key values of count keys from key row first (rows per block sets, repeating the last key). */
uint32_t ks_p_BlockParams(SCS_CURSOR *s, Dataset *keys, uint32_t first, uint32_t sets, uint32_t count,
                          Dataset **out)
{
    // The statement has markers for sets keys even when fewer remain. With sets 4 and count 2, the
    // last key fills the two places left over.
    Dataset view = ks_p_KeyView(s, keys);
    return KS_KeyParamsFromRows(&view, first, sets, count, out, s->key_value_form != 0, 0, 0, nullptr, nullptr);
}

// Splits a rowset into executions that stay within the parameter limit: per keys for each block
// and last keys for the final one. The statement's own parameters count against the limit, and a
// keyset without key columns counts as one column.
void ks_p_Blocks(const SCS_CURSOR *s, uint32_t rowset, uint32_t *blocks, uint32_t *last, uint32_t *per)
{
    uint32_t nkeys = s->keyset != nullptr && s->keyset->key_columns != nullptr ? s->keyset->key_columns->count : 1;
    ks_p_BlocksCalc(rowset, s->max_params != 0 ? s->max_params : KS_DEFAULT_MAX_PARAMS, s->napp_params, nkeys,
                    blocks, last, per);
}

// Joins, grouping, unions and aggregates give rows that do not stand for one table row.
// scs_p_FetchKeyset reads no comparison values and takes no locks for them.
bool ks_p_Positionable(const SCS_CURSOR *s)
{
    return (s->stmt_flags & (SCR_F_JOIN | SCR_F_GROUP_BY | SCR_F_UNION | SCR_F_AGGREGATE)) == 0;
}

// Position 0 stands before the first row and -3 behind the last one. These two are copied to
// rowset_start as well, while other rows leave the start of the rowset alone.
void ks_p_SetCurRow(SCS_CURSOR *s, int32_t row)
{
    s->current_row = row;
    if (row == 0 || row == -3)
        s->rowset_start = row;
}

/* Appends " FOR UPDATE" to the analysis's output text. */
uint32_t ks_p_ForUpdate(SCR_ANALYSIS *a)
{
    size_t n = strlen(a->errpos);
    // sizeof counts the NUL, so 12 bytes are added for 11 characters. If realloc fails, the old
    // text is untouched and still belongs to the analysis.
    auto *t = static_cast<char *>(realloc(a->errpos, n + sizeof(" FOR UPDATE")));
    if (t == nullptr)
        return RC_NO_MEMORY;
    memcpy(t + n, " FOR UPDATE", sizeof(" FOR UPDATE"));
    a->errpos = t;
    return RC_OK;
}

// With dummy_update_lock set, rows are locked by scs_p_LockRows instead and the SELECT stays free
// of FOR UPDATE.
bool ks_p_LocksBySelect(const SCS_CURSOR *s)
{
    return s->concurrency == SCS_CC_LOCK && !s->dummy_update_lock;
}

/* Reads the rows of count keys from key row first of keys into rows, one execute per block, with the row
 * statement prepared on the cursor below. */
uint32_t ks_p_ReadBlocks(SCS_CURSOR *s, uint32_t cursor, Dataset *keys, uint32_t first, uint32_t count,
                         uint32_t blocks, uint32_t per, uint32_t last_rows, Dataset *rows, uint32_t *got)
{
    *got = 0;
    for (uint32_t b = 0; b < blocks; b++) {
        // With count 10, per 4 and last_rows 2, three blocks start at 0, 4 and 8 and take 4, 4 and
        // 2 keys. With count 6, the second block is cut to 2 keys and the third is not run.
        uint32_t start = first + per * b;
        if (start >= keys->nrows || start >= first + count)
            break;
        uint32_t in_block = b + 1 == blocks ? last_rows : per;
        if (start + in_block > first + count)
            in_block = first + count - start;
        Dataset *params = nullptr;
        uint32_t rc = ks_p_BlockParams(s, keys, start, per, in_block, &params);
        if (rc == RC_OK)
            rc = ks_p_SetParams(s, cursor, params);
        if (rc == RC_OK)
            rc = scs_p_SetKeyParamDescs(s, cursor, per, ks_p_WithApp(s));
        if (rc == RC_OK)
            rc = KS_BELOW(s, Execute, (cursor));
        uint32_t n = 0;
        // A key whose row is gone brings no row, so a block may return fewer rows than it had
        // keys. Nothing here shows which key is missing; ks_p_AlignRowsToKeys finds that out.
        if (rc == RC_OK)
            rc = ks_p_FetchInto(s, cursor, per, rows, &n);
        if (rc != RC_OK)
            return rc;
        *got += n;
    }
    return RC_OK;
}

/* Builds the row statement of the statement analysis: the key ORDER BY (when asked), the key-equality
 * condition for per rows and, when rows are locked by SELECT, FOR UPDATE; prepares it on the cursor below. */
uint32_t ks_p_RowStatementBuild(SCS_CURSOR *s, bool fresh, uint32_t per)
{
    uint32_t rc;
    // A fresh build starts again from the client's text. Otherwise the caller vouches that
    // s->analysis holds the ordered text without a key condition; a second condition on top of an
    // old one would be wrong for the new block size.
    if (fresh) {
        rc = ks_p_Analyse(&s->analysis, s->stmt_text, 0, s->no_qualifier);
        if (rc == RC_OK)
            rc = KS_OrderByKeysAdd(&s->analysis, s);
        if (rc != RC_OK)
            return rc;
        s->flags |= SCS_F_KEYSET_STATE_2;
    }
    if (ks_p_Output(&s->analysis) == nullptr)
        return RC_GENERAL_ERROR;
    // The text made so far is parsed again, so that the key condition is built on the statement
    // including its new ORDER BY.
    rc = ks_p_Analyse(&s->analysis, ks_p_Output(&s->analysis), 0, s->no_qualifier);
    if (rc == RC_OK)
        rc = KS_KeyWhereBuild(&s->analysis, s->keyset, per);
    if (rc == RC_OK && ks_p_LocksBySelect(s))
        rc = ks_p_ForUpdate(&s->analysis);
    if (rc != RC_OK)
        return rc;
    // Records that the analysis now carries a key condition and that this condition fits the
    // present rowset size.
    s->flags = static_cast<uint16_t>((s->flags | SCS_F_KEYSET_STATE_4) & ~SCS_F_ROWSET_SET);
    return ks_p_PrepareBelow(s, s->cursor, ks_p_Output(&s->analysis));
}

/* Fills the statuses of the rowset from the keyset's: place i takes key row r + i - window start. */
void ks_p_StatusesFromKeyset(SCS_CURSOR *s, RowStatusSet *rss, uint32_t r, uint32_t rowset)
{
    KS_KEYSET *ks = s->keyset;
    int64_t ws = ks->window_start > 0 ? ks->window_start : 0;
    for (uint32_t i = 0; i < rowset && i < rss->count; i++) {
        // With window start 100, 50 keys held and r = 140, places 0 to 9 take keys 140 to 149.
        // Place 10 would need key 150, which is outside the window, and is reported as no row.
        int64_t k = static_cast<int64_t>(r) + i; /* statuses are numbered like the keys themselves */
        if (k - ws < 0 || k - ws >= static_cast<int64_t>(ks->keys->nrows) || ks->status == nullptr ||
            k >= static_cast<int64_t>(ks->status_count)) {
            rss->statuses[i] = ROWSTAT_NOROW;
            continue;
        }
        // An error mark left on the key by earlier work is cleared once the row is fetched again,
        // so it does not outlive this fetch.
        if (ks->status[k] == KS_ROW_ERROR)
            ks->status[k] = KS_ROW_SUCCESS;
        rss->statuses[i] = ks->status[k];
    }
}

// Replaces the statuses by entries zeroed ones, of which those from keys on are marked as having
// no row. A window of 10 with 7 keys gets this mark at places 7 to 9.
uint32_t ks_p_StatusAlloc(KS_KEYSET *ks, uint32_t entries, uint32_t keys)
{
    free(ks->status);
    ks->status = static_cast<uint16_t *>(calloc(entries > 0 ? entries : 1, sizeof(uint16_t)));
    // A count of 0 after a failed allocation makes the bounds checks of the readers refuse each
    // index.
    ks->status_count = ks->status != nullptr ? entries : 0;
    if (ks->status == nullptr)
        return RC_NO_MEMORY;
    for (uint32_t i = keys; i < entries; i++)
        ks->status[i] = KS_ROW_NOROW;
    return RC_OK;
}

} // namespace

// Forgets the window and its bounds. State -6 makes scs_p_FetchMixed read a new window, and
// without bounds KS_GetKeySetWindow turns a next or prior request into first or last.
void ks_p_WindowReset(SCS_CURSOR *s)
{
    if (s == nullptr)
        return;
    ks_p_DatasetRelease(&s->keyset_bounds);
    if (s->keyset != nullptr)
        ks_p_Clear(s->keyset);
    s->mixed_state = -6;
    s->rowset_start = 0;
}

// A dynamic cursor holds keys for just one rowset, while the other types hold as many as the
// keyset size says.
uint32_t ks_p_WindowSize(const SCS_CURSOR *s)
{
    return s->cursor_type == SCS_CT_DYNAMIC ? s->rowset_size : s->keyset_size;
}

/* ---- keys ---- */

uint32_t KS_GetKeyColDescs(SCS_CURSOR *s, ItemList *tables)
{
    if (s == nullptr || s->keyset == nullptr || tables == nullptr || s->lower == nullptr)
        return RC_GENERAL_ERROR;
    HashTable *cache = nullptr;
    // The key descriptions are cached on the connection, so that its cursors share them. The cache
    // is made at first use; a cursor without an owner or connection works with a null cache.
    if (s->owner != nullptr && s->owner->conn != nullptr) {
        ConnRecord *conn = s->owner->conn;
        if (conn->key_cache == nullptr)
            conn->key_cache = KS_KeyCacheCreate();
        cache = conn->key_cache;
    }
    KS_CATALOG cat{s->lower->table, s->helper_cursor, s->quote_char, s->id_case, s->multibyte};
    return ks_p_GetKeyColDescs(&cat, s->keyset, tables, cache);
}

namespace {

uint32_t ks_p_StateSource(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t *done,
                          uint32_t (*source)(const KS_CATALOG *, KS_KEYSET *, const SCR_TABLEREF *, uint32_t,
                                             uint32_t *))
{
    if (s == nullptr || s->keyset == nullptr || s->lower == nullptr || (refs == nullptr && count > 0))
        return RC_GENERAL_ERROR;
    // The list is created just when it is missing, so columns found by an earlier source are kept.
    if (s->keyset->key_columns == nullptr && (s->keyset->key_columns = list_New(sizeof(SCS_COLDESC))) == nullptr)
        return RC_NO_MEMORY;
    // A caller that does not care which tables were settled may pass null. The source still gets
    // an array to write to, and the comparison below makes sure that only this private array is
    // freed.
    uint32_t *flags = done;
    if (flags == nullptr && (flags = static_cast<uint32_t *>(calloc(count > 0 ? count : 1, sizeof(uint32_t)))) == nullptr)
        return RC_NO_MEMORY;
    KS_CATALOG cat{s->lower->table, s->helper_cursor, s->quote_char, s->id_case, s->multibyte};
    uint32_t rc = source(&cat, s->keyset, refs, count, flags);
    if (flags != done)
        free(flags);
    return rc;
}

} // namespace

uint32_t KS_GetKeyColDescs_SpCols(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t *done)
{
    return ks_p_StateSource(s, refs, count, done, ks_p_KeysFromSpecialColumns);
}

uint32_t KS_GetKeyColDescs_Stats(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t *done)
{
    return ks_p_StateSource(s, refs, count, done, ks_p_KeysFromStatistics);
}

uint32_t KS_GetKeyColDescs_PKeys(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t *done)
{
    return ks_p_StateSource(s, refs, count, done, ks_p_KeysFromPrimaryKeys);
}

uint32_t KS_OrderByKeysAdd(SCR_ANALYSIS *analysis, SCS_CURSOR *s)
{
    if (analysis == nullptr || s == nullptr || s->keyset == nullptr)
        return RC_GENERAL_ERROR;
    // The number of ORDER BY columns already present goes along with the limit, since the key
    // columns are added to the same clause.
    uint32_t order_count = s->order_by != nullptr ? s->order_by->count : 0;
    return ks_p_OrderByKeysAdd(analysis, s->keyset, order_count, s->max_order_by_cols);
}

uint32_t KS_GetKeySet_KSD(SCS_CURSOR *s)
{
    if (s == nullptr || s->keyset == nullptr)
        return RC_GENERAL_ERROR;
    uint32_t rc;
    // A text that carries a key condition would find just the keys of one block. It is dropped and
    // the client's text analysed again, which also loses the added ORDER BY, so both flags are
    // cleared.
    if (s->flags & SCS_F_KEYSET_STATE_4) {
        rc = ks_p_Analyse(&s->analysis, s->stmt_text, 1, s->no_qualifier);
        s->flags &= static_cast<uint16_t>(~(SCS_F_KEYSET_STATE_2 | SCS_F_KEYSET_STATE_4));
        if (rc != RC_OK)
            return rc;
    }
    // The flag prevents the key columns from being added to the ORDER BY a second time.
    if (!(s->flags & SCS_F_KEYSET_STATE_2)) {
        rc = KS_OrderByKeysAdd(&s->analysis, s);
        if (rc != RC_OK)
            return rc;
        s->flags |= SCS_F_KEYSET_STATE_2;
    }
    // The key query is built in an analysis of its own, so that s->analysis still holds the
    // ordered statement from which the row statement is made.
    rc = ks_p_Analyse(&s->key_analysis, ks_p_Output(&s->analysis), 0, s->no_qualifier);
    if (rc == RC_OK)
        rc = ks_p_KeySelectBuild(&s->key_analysis, s->keyset);
    if (rc != RC_OK)
        return rc;
    rc = KS_BELOW(s, Prepare, (s->helper_cursor, ks_p_Output(&s->key_analysis)));
    if (rc == RC_OK)
        rc = ks_p_SetParams(s, s->helper_cursor, nullptr);
    if (rc == RC_OK)
        rc = scs_p_SetKeyParamDescs(s, s->helper_cursor, 0, ks_p_WithApp(s));
    if (rc == RC_OK)
        rc = KS_BELOW(s, Execute, (s->helper_cursor));
    if (rc != RC_OK)
        return rc;
    KS_KEYSET *ks = s->keyset;
    // The old keys are dropped after the new query has executed, so a failure before this point
    // leaves the former keyset in place.
    ks_p_Clear(ks);
    uint32_t count = 0;
    rc = DSC_Fill(&ks->cache, s->lower, s->helper_cursor, ks->keys, &count);
    // The helper cursor is closed before the result is tested, so that it is free for its next use
    // after a failure too.
    KS_BELOW(s, CloseCursor, (s->helper_cursor));
    if (rc != RC_OK) {
        log_printf(3, __FILE__, __LINE__, "KS_GetKeySet_KSD: Could not fill dataset cache");
        return rc;
    }
    s->row_count = static_cast<int32_t>(count);
    // With the keys in files no window is loaded yet, which -1 records until DSC_EnsureWindow sets
    // the start. In memory all keys are present from key 0.
    ks->window_start = ks->cache.state == DSC_IN_FILES ? -1 : 0;
    /* the statuses cover every key, wherever the key rows are */
    return ks_p_StatusAlloc(ks, count, count);
}

uint32_t KS_RefetchByKeys(SCS_CURSOR *s, Dataset *keys, uint32_t first, Dataset **result)
{
    if (s == nullptr || keys == nullptr || result == nullptr)
        return RC_GENERAL_ERROR;
    *result = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    // From here on the dataset belongs to the caller, even when an error is returned, and has to
    // be released there.
    if (*result == nullptr)
        return RC_NO_MEMORY;
    uint32_t blocks, last, per;
    ks_p_Blocks(s, s->rowset_size, &blocks, &last, &per);
    uint32_t rc = RC_OK;
    // The statement is kept between calls except for a dynamic cursor. Callers that change the
    // rowset size must clear the bit, as the number of key places is fixed when the statement is
    // built.
    if (s->cursor_type == SCS_CT_DYNAMIC || !(s->values_stmt_state & SCS_VS_KEY_REQUERY)) {
        // The values SELECT uses the same cursor and analysis, so its bit is cleared as well:
        // preparing this statement replaces it.
        s->values_stmt_state = 0;
        // The text is built in three steps: the key ORDER BY, a select list of key columns, then
        // the condition for per keys. Each result is analysed again before the next change.
        rc = ks_p_Analyse(&s->values_analysis, s->stmt_text, 0, s->no_qualifier);
        if (rc == RC_OK)
            rc = KS_OrderByKeysAdd(&s->values_analysis, s);
        if (rc == RC_OK)
            rc = ks_p_Analyse(&s->values_analysis, ks_p_Output(&s->values_analysis), 0, s->no_qualifier);
        if (rc == RC_OK)
            rc = ks_p_KeySelectBuild(&s->values_analysis, s->keyset);
        if (rc == RC_OK)
            rc = ks_p_Analyse(&s->values_analysis, ks_p_Output(&s->values_analysis), 0, s->no_qualifier);
        if (rc == RC_OK)
            rc = KS_KeyWhereBuild(&s->values_analysis, s->keyset, per);
        if (rc == RC_OK)
            rc = KS_BELOW(s, Prepare, (s->values_cursor, ks_p_Output(&s->values_analysis)));
        if (rc != RC_OK)
            return rc;
        s->values_stmt_state |= SCS_VS_KEY_REQUERY;
    }
    // At most a rowset is read, and less near the end: 12 keys with first 8 and a rowset of 10
    // give 4.
    uint32_t count = s->rowset_size;
    if (first < keys->nrows && keys->nrows - first < count)
        count = keys->nrows - first;
    uint32_t got = 0;
    rc = ks_p_ReadBlocks(s, s->values_cursor, keys, first, count, blocks, per, last, *result, &got);
    KS_BELOW(s, CloseCursor, (s->values_cursor));
    return rc;
}

uint32_t scs_p_GetKeysetBounds(SCS_CURSOR *s, Dataset **bounds)
{
    if (s == nullptr || s->keyset == nullptr || bounds == nullptr)
        return RC_GENERAL_ERROR;
    // The bounds are what the next window's continuation condition compares with, so they have to
    // be taken from the keys in their final order.
    return ks_p_BoundsFromKeys(s->keyset->keys, bounds);
}

/* ---- windows ---- */

namespace {

KS_WINDOWSPEC ks_p_Spec(const SCS_CURSOR *s)
{
    // The spec borrows the lists and bounds of the cursor state and is meant for use within one
    // build, before any of them is replaced.
    return KS_WINDOWSPEC{s->keyset->key_columns, s->order_by, s->ordering_cols, s->keyset->tables,
                         s->null_collation, s->keyset_bounds};
}

/* The window query in the key analysis: select list, continuation condition (next and prior) and, for last
 * and prior, the inverted ORDER BY. *params gets the condition's parameters, if any. */
uint32_t ks_p_KeyWindowSelectBuild(SCS_CURSOR *s, uint16_t type, uint32_t anchor, Dataset **params)
{
    *params = nullptr;
    SCR_ANALYSIS *a = &s->key_analysis;
    uint32_t rc = SCR_SelListToMarker(a);
    if (rc != RC_OK)
        return rc;
    // The previous output is freed and cleared before the expansion around the marker provides the
    // new one.
    free(a->errpos);
    a->errpos = nullptr;
    KS_WINDOWSPEC spec = ks_p_Spec(s);
    char *list = nullptr;
    rc = ks_p_WindowSelectList(&spec, &list);
    if (rc == RC_OK)
        rc = ks_p_ExpandAtMarker(a, list);
    free(list);
    // First and last windows do not continue from anything, so they need neither condition nor
    // parameters.
    if (rc != RC_OK || type == KS_FETCH_FIRST || type == KS_FETCH_LAST)
        return rc;
    rc = ks_p_Analyse(a, ks_p_Output(a), 1, s->no_qualifier);
    if (rc == RC_OK)
        rc = scr_p_WhereToMarker(a);
    if (rc != RC_OK)
        return rc;
    free(a->errpos);
    a->errpos = nullptr;
    char *cond = nullptr;
    // The builder is told whether the statement already has a WHERE clause, because the condition
    // must then join it and not start a new one.
    rc = ks_p_WindowCondition(&spec, type, anchor, (a->flags & SCR_F_WHERE) != 0, &cond);
    if (rc == RC_OK)
        rc = ks_p_ExpandAtMarker(a, cond);
    free(cond);
    if (rc == RC_OK)
        rc = ks_p_ContinuationParams(&spec, type, anchor, s->key_value_form != 0, params);
    // Parameters are released on failure, so the caller does not run a broken statement with them
    // or have to free them itself.
    if (rc != RC_OK)
        ks_p_DatasetRelease(params);
    return rc;
}

/* Moves the error records of the helper cursor below, in order, to the end of the client cursor's list. */
void ks_p_MoveHelperErrors(SCS_CURSOR *s)
{
    if (s->owner == nullptr || s->helper_cursor == 0)
        return;
    CursorRecord *helper = scs_p_Cursor(s->helper_cursor);
    // If the helper cursor is the client's own cursor, its records are already where they belong.
    if (helper == nullptr || helper == s->owner)
        return;
    ErrorRecord *r = helper->errors.head;
    helper->errors.head = nullptr;
    while (r != nullptr) {
        ErrorRecord *next = r->next;
        r->next = nullptr;
        ErrList_Append(&s->owner->errors, r);
        r = next;
    }
}

/* Keeps n rows of keys from row from, in order; the others are released. */
uint32_t ks_p_KeepRows(Dataset **keys, uint32_t from, uint32_t n)
{
    Dataset *src = *keys;
    // Nothing is left to keep, for example after a jump past the end. The dataset stays allocated
    // with no rows, which the caller reads as no data.
    if (from >= src->nrows) {
        Dataset_Free(src);
        return RC_OK;
    }
    // With 8 rows, from 5 and n 4, just the 3 rows from 5 to 7 are kept.
    if (from + n > src->nrows)
        n = src->nrows - from;
    Dataset *kept = nullptr;
    uint32_t rc = Dataset_InitLike(&kept, src, n);
    for (uint32_t i = 0; rc == RC_OK && i < n; i++)
        rc = Dataset_CopyRow(kept, src, i, from + i, true);
    if (rc != RC_OK) {
        ks_p_DatasetRelease(&kept);
        return rc;
    }
    // The old dataset is released after the copy is complete, so a failure above leaves the
    // caller's rows as they were.
    ks_p_DatasetRelease(keys);
    *keys = kept;
    return RC_OK;
}

} // namespace

uint32_t KS_GetKeySetWindow(SCS_CURSOR *s, uint16_t fetch_type, int32_t offset)
{
    if (s == nullptr || s->keyset == nullptr)
        return RC_GENERAL_ERROR;
    KS_KEYSET *ks = s->keyset;
    // The analysis is built anew from the client's text, so neither addition is in it any longer.
    s->flags &= static_cast<uint16_t>(~(SCS_F_KEYSET_STATE_2 | SCS_F_KEYSET_STATE_4));
    uint32_t rc = ks_p_Analyse(&s->analysis, s->stmt_text, 0, s->no_qualifier);
    if (rc == RC_OK)
        rc = KS_OrderByKeysAdd(&s->analysis, s);
    if (rc != RC_OK)
        return rc;
    s->flags |= SCS_F_KEYSET_STATE_2;
    rc = ks_p_Analyse(&s->key_analysis, ks_p_Output(&s->analysis), 0, s->no_qualifier);
    if (rc != RC_OK)
        return rc;
    uint32_t w = ks_p_WindowSize(s);
    if (w == 0)
        w = 1;
    // The size of the old window is noted now, because the keys are cleared before the trimming
    // below needs it.
    uint32_t h = ks->keys != nullptr ? ks->keys->nrows : 0;
    uint32_t size = w;
    uint32_t anchor = 0;
    uint16_t type = fetch_type;
    // The sign is changed in 64 bits, since the negative of the smallest int32_t does not fit in
    // 32 bits.
    uint32_t mag = offset < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(offset)) : static_cast<uint32_t>(offset);
    if (fetch_type == KS_FETCH_RELATIVE) {
        // More rows than the window are read when the move has to skip some. With w = 10, offset 3
        // reads 10 + 3 - 1 = 12 rows and offset 25 reads 25, of which the last 10 are kept.
        if (offset != 0)
            size = mag >= w ? mag : w + mag - 1;
        type = offset >= 0 ? KS_FETCH_NEXT : KS_FETCH_PRIOR;
        // The row counts below take anchor 0 as starting beyond the old window, 1 as starting next
        // to its edge row, and 3 as including that edge row. Anchor 3 serves offset 0, which reads
        // the same place again, and short backward moves from a window that was not full.
        anchor = offset == 0 ? 3 : mag >= w ? 0 : (h >= w || offset > 0) ? 1 : 3;
    } else if (fetch_type != KS_FETCH_NEXT && fetch_type != KS_FETCH_PRIOR && fetch_type != KS_FETCH_FIRST &&
               fetch_type != KS_FETCH_LAST) {
        return RC_FETCH_TYPE_RANGE;
    }
    if ((type == KS_FETCH_NEXT || type == KS_FETCH_PRIOR) &&
        (s->keyset_bounds == nullptr || s->keyset_bounds->nrows < 2)) {
        /* no window yet: the first window, or the last one going backwards */
        type = type == KS_FETCH_NEXT ? KS_FETCH_FIRST : KS_FETCH_LAST;
    }
    Dataset *params = nullptr;
    rc = ks_p_KeyWindowSelectBuild(s, type, anchor, &params);
    // Backward reads invert the ORDER BY, so that the rows nearest to the old position come first
    // and the fetch can stop after size rows. The result is turned round again below.
    if (rc == RC_OK && (type == KS_FETCH_LAST || type == KS_FETCH_PRIOR)) {
        rc = ks_p_Analyse(&s->key_analysis, ks_p_Output(&s->key_analysis), 1, s->no_qualifier);
        if (rc == RC_OK)
            rc = SCR_OrderByInvert(&s->key_analysis);
        if (rc == RC_OK) {
            char *t = strdup(pn_Text(s->key_analysis.root));
            if (t == nullptr)
                rc = RC_NO_MEMORY;
            free(s->key_analysis.errpos);
            s->key_analysis.errpos = t;
        }
    }
    if (rc == RC_OK)
        rc = ks_p_PrepareBelow(s, s->helper_cursor, ks_p_Output(&s->key_analysis));
    if (rc == RC_OK) {
        // ks_p_SetParams takes the dataset over even when it fails. Clearing params first keeps
        // the release at the end from freeing it a second time.
        Dataset *p = params;
        params = nullptr;
        rc = ks_p_SetParams(s, s->helper_cursor, p);
    }
    if (rc == RC_OK)
        rc = KS_BELOW(s, Execute, (s->helper_cursor));
    if (rc == RC_OK) {
        // The former keys stay until the new query has executed. After this point a failed or
        // empty fetch leaves the keyset without them.
        ks_p_Clear(ks);
        ks->window_start = 0;
        uint32_t got = 0;
        rc = ks_p_FetchInto(s, s->helper_cursor, size, ks->keys, &got);
    }
    if (rc == RC_OK && ks->keys->nrows > 0) {
        if (fetch_type == KS_FETCH_RELATIVE && offset != 0) {
            // The rows to skip, with w = 10: offset 25 skips 25 - 10 = 15 rows that lie between
            // the windows, and offset 3 skips 2 rows next to the old edge.
            uint32_t from = anchor == 0 ? mag - w : anchor == 1 ? mag - 1 : 0;
            uint32_t n = w;
            if (anchor == 3) {
                // The read began with the edge row of a short window of h keys and moved mag
                // further back. With h = 8, mag = 5 and w = 10, 13 rows were within reach and the
                // first 3 are dropped; with h = 6 and mag = 3, all 9 are kept.
                uint64_t ho = static_cast<uint64_t>(h) + mag;
                n = ho < w ? static_cast<uint32_t>(ho) : w;
                from = ho > w ? static_cast<uint32_t>(ho - w) : 0;
            }
            Dataset *keys = ks->keys;
            rc = ks_p_KeepRows(&keys, from, n);
            ks->keys = keys;
        }
        // The offset may have led past the last row although the query itself returned some.
        if (rc == RC_OK && ks->keys->nrows == 0)
            rc = RC_NO_DATA_FOUND;
        // There is a status for each place of the window, so a short window marks its unused
        // places as having no row.
        if (rc == RC_OK)
            rc = ks_p_StatusAlloc(ks, w, ks->keys->nrows);
        // Reversal has to follow the trimming, because the skip counts above refer to the order in
        // which the rows were fetched.
        if (rc == RC_OK && (type == KS_FETCH_LAST || type == KS_FETCH_PRIOR)) {
            Dataset *keys = ks->keys;
            rc = Dataset_Reverse(&keys);
            ks->keys = keys;
        }
        // The bounds are renewed only after a window was found. When there is no data, the old
        // ones remain and a later fetch can still continue from them.
        if (rc == RC_OK)
            rc = scs_p_GetKeysetBounds(s, &s->keyset_bounds);
    } else if (rc == RC_OK) {
        rc = RC_NO_DATA_FOUND;
    }
    ks_p_DatasetRelease(&params);
    /* the helper's records of a failure below go to the client's cursor before anything else runs on the
     * helper: the client asks its own cursor what went wrong, and sees the database's answer */
    if (rc != RC_OK && rc != RC_NO_DATA_FOUND)
        ks_p_MoveHelperErrors(s);
    KS_BELOW(s, CloseCursor, (s->helper_cursor));
    return rc;
}

/* ---- values, deleted rows, locks ---- */

uint32_t scs_p_ValuesSelectBuild(SCS_CURSOR *s, const char *text, SCR_ANALYSIS *values)
{
    if (s == nullptr || text == nullptr || values == nullptr)
        return RC_GENERAL_ERROR;
    /* a result without table columns (every column long, or none named) still has its rows: the values
     * SELECT then reads their keys, so that the values step still finds each row of the window */
    const ItemList *columns = s->table_columns;
    if ((columns == nullptr || columns->count == 0) && s->keyset != nullptr)
        columns = s->keyset->key_columns;
    if (columns == nullptr || columns->count == 0)
        return RC_GENERAL_ERROR;
    uint32_t rc = ks_p_Analyse(values, text, 0, s->no_qualifier);
    if (rc == RC_OK)
        rc = SCR_SelListToMarker(values);
    if (rc != RC_OK)
        return rc;
    // The statement's select list has been replaced by a marker, so the old output is dropped
    // before the new column list is put in.
    free(values->errpos);
    values->errpos = nullptr;
    // String building can throw, and callers expect a result code, so a failed allocation is
    // turned into RC_NO_MEMORY here.
    try {
        std::string list;
        uint8_t tables = s->keyset != nullptr ? s->keyset->tables : 1;
        for (uint32_t i = 0; i < columns->count; i++) {
            const auto *c = static_cast<const SCS_COLDESC *>(list_Item(columns, i));
            // Column names are qualified for the real number of tables when there are two or more;
            // a count of 0 is treated as 1.
            char *q = ks_p_QualifyColName(tables >= 2 ? tables : 1, c);
            if (q == nullptr)
                return RC_NO_MEMORY;
            if (i > 0)
                list += ", ";
            list += q;
            free(q);
        }
        return ks_p_ExpandAtMarker(values, list.c_str());
    } catch (const std::bad_alloc &) {
        return RC_NO_MEMORY;
    }
}

/* The old values of every row of a static cursor, read once in the static result's order (row i of the values
 * pairs with key i): the values SELECT runs with the given parameters (which pass), else with a copy of the
 * statement's own, and all its rows go to the values cache. */
static uint32_t ks_p_StaticValues(SCS_CURSOR *s, Dataset *params)
{
    uint32_t rc = params != nullptr ? KS_BELOW(s, SetParams, (s->values_cursor, params))
                                    : ks_p_SetParams(s, s->values_cursor, nullptr);
    if (rc == RC_OK)
        rc = scs_p_SetKeyParamDescs(s, s->values_cursor, 0, ks_p_WithApp(s));
    if (rc == RC_OK)
        rc = KS_BELOW(s, Execute, (s->values_cursor));
    if (rc == RC_OK && s->values_cache != nullptr) {
        // The cache is closed before it is filled again, so that rows of an earlier execution do
        // not remain in it.
        DSC_Close(s->values_cache);
        uint32_t count = 0;
        rc = DSC_Fill(s->values_cache, s->lower, s->values_cursor, s->values_rows, &count);
        if (rc != RC_OK)
            log_printf(LOGL_ERROR, __FILE__, __LINE__,
                       "scs_p_GetOptConcColVals: Could not fill optimistic concurrency values cache");
        else if (s->values_cache->state == DSC_IN_FILES)
            s->values_window_start = -1;
    }
    KS_BELOW(s, CloseCursor, (s->values_cursor));
    return rc;
}

uint32_t scs_p_GetOptConcColVals(SCS_CURSOR *s, Dataset *params, uint32_t first, uint32_t blocks,
                                 uint32_t block_rows, uint32_t last_rows)
{
    if (s == nullptr || s->keyset == nullptr)
        return RC_GENERAL_ERROR;
    // The dataset object is made once and reused. Later calls empty it first, as the rows fetched
    // below are appended.
    if (s->values_rows == nullptr) {
        s->values_rows = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
        if (s->values_rows == nullptr) {
            ks_p_DatasetRelease(&params);
            return RC_NO_MEMORY;
        }
    } else {
        Dataset_Free(s->values_rows);
    }
    uint32_t rc = RC_OK;
    // A dynamic cursor goes through the build at each fetch, where ks_p_PrepareBelow can still
    // spare the Prepare. Other types keep the statement until the bit is cleared by another use of
    // the values cursor.
    if (s->cursor_type == SCS_CT_DYNAMIC || !(s->values_stmt_state & SCS_VS_VALUES_SELECT)) {
        s->values_stmt_state = 0;
        // The values SELECT is made from the row statement, whose key condition it keeps. It
        // therefore takes the same key parameters and returns rows in the same order.
        rc = scs_p_ValuesSelectBuild(s, ks_p_Output(&s->analysis), &s->values_analysis);
        if (rc == RC_OK)
            rc = ks_p_PrepareBelow(s, s->values_cursor, ks_p_Output(&s->values_analysis));
        if (rc != RC_OK) {
            ks_p_DatasetRelease(&params);
            return rc;
        }
        s->values_stmt_state |= SCS_VS_VALUES_SELECT;
    }
    KS_KEYSET *ks = s->keyset;
    // A static cursor has its old values read in one go for the whole result, so the block
    // arguments play no part.
    if (s->cursor_type == SCS_CT_STATIC)
        return ks_p_StaticValues(s, params);
    int64_t ws = ks->window_start > 0 ? ks->window_start : 0;
    for (uint32_t b = 0; rc == RC_OK && b < blocks; b++) {
        uint32_t rows = b + 1 == blocks ? last_rows : block_rows;
        Dataset *p = nullptr;
        // Parameters handed in can serve a single block only. With several blocks, or none given,
        // each block's parameters are made from the key rows.
        if (blocks > 1 || params == nullptr) {
            // first numbers keys in the whole result, while the key rows start at the window. With
            // first 120, window start 100 and 8 rows per block, block 1 starts at key row 28.
            int64_t start = static_cast<int64_t>(first) - ws + static_cast<int64_t>(block_rows) * b;
            if (start < 0 || start >= static_cast<int64_t>(ks->keys->nrows))
                break;
            rc = ks_p_BlockParams(s, ks->keys, static_cast<uint32_t>(start), block_rows, rows, &p);
            if (rc == RC_OK)
                rc = ks_p_SetParams(s, s->values_cursor, p);
            if (rc == RC_OK)
                rc = scs_p_SetKeyParamDescs(s, s->values_cursor, block_rows, ks_p_WithApp(s));
        } else {
            // Ownership moves to the call below, and clearing params keeps the release after the
            // loop from touching it.
            p = params;
            params = nullptr;
            rc = KS_BELOW(s, SetParams, (s->values_cursor, p));
        }
        if (rc == RC_OK)
            rc = KS_BELOW(s, Execute, (s->values_cursor));
        uint32_t got = 0;
        if (rc == RC_OK)
            rc = ks_p_FetchInto(s, s->values_cursor, rows, s->values_rows, &got);
    }
    // Releases parameters that were passed in but not used because there were several blocks.
    ks_p_DatasetRelease(&params);
    KS_BELOW(s, CloseCursor, (s->values_cursor));
    if (rc != RC_OK)
        return rc;
    if (s->cursor_type == SCS_CT_KEYSET && s->rowset_start >= 1) {
        // Counts the keys held from the rowset's start on. With 50 keys from window start 100 and
        // rowset_start 141, that is 150 - 140 = 10, so 9 value rows mean that a row has vanished,
        // while 10 are complete even for a larger rowset.
        uint32_t avail = ks->keys->nrows + static_cast<uint32_t>(ws) > static_cast<uint32_t>(s->rowset_start - 1)
                             ? ks->keys->nrows + static_cast<uint32_t>(ws) - static_cast<uint32_t>(s->rowset_start - 1)
                             : 0;
        if (s->values_rows->nrows < s->rowset_size && s->values_rows->nrows < avail)
            return scs_p_MarkDeletedRows(s, s->values_rows, ks->keys, static_cast<uint32_t>(s->rowset_start - 1),
                                         ks->window_start, ks->status);
    }
    return RC_OK;
}

namespace {

/* Lines rows (read in key order, with a row missing for each key that found none) up with the n keys from
 * key row k0: the keys are read again, each key that finds no row gets an empty row in its place and
 * deleted(i) is called for it, and rows is replaced by the aligned set. */
template <typename Deleted>
uint32_t ks_p_AlignRowsToKeys(SCS_CURSOR *s, Dataset *keys, uint32_t k0, uint32_t n, Dataset *rows,
                              Deleted deleted)
{
    Dataset *found = nullptr;
    uint32_t rc = KS_RefetchByKeys(s, keys, k0, &found);
    Dataset *aligned = nullptr;
    // Without columns there is nothing to align; the walk then just reports the deleted keys.
    if (rc == RC_OK && rows->ncols > 0)
        rc = Dataset_InitLike(&aligned, rows, n);
    Dataset view = ks_p_KeyView(s, keys);
    uint32_t j = 0, taken = 0;
    // Both sets are in key order, so one pass is enough. For keys A, B, C with A and C found, A
    // takes the first row, B differs from C and gets an empty row, and C then takes the second.
    for (uint32_t i = 0; rc == RC_OK && i < n; i++) {
        int equal = 0;
        if (j < found->nrows)
            rc = Dataset_RowsEqual(&view, k0 + i, found, j, &equal);
        if (rc != RC_OK)
            break;
        if (equal) {
            j++;
            if (aligned != nullptr && taken < rows->nrows)
                rc = Dataset_CopyRow(aligned, rows, i, taken++, true);
        } else {
            if (aligned != nullptr)
                rc = Dataset_InsertRow(aligned, i);
            deleted(i);
        }
    }
    if (rc == RC_OK && aligned != nullptr) {
        // The aligned rows move into the caller's dataset. Only the emptied struct is freed
        // afterwards, because its buffers now belong to rows.
        Dataset_Free(rows);
        *rows = *aligned;
        free(aligned);
        aligned = nullptr;
    }
    ks_p_DatasetRelease(&aligned);
    ks_p_DatasetRelease(&found);
    return rc;
}

} // namespace

uint32_t scs_p_MarkDeletedRows(SCS_CURSOR *s, Dataset *rows, Dataset *keys, uint32_t first, int32_t window_start,
                               uint16_t *status)
{
    if (s == nullptr || rows == nullptr || keys == nullptr)
        return RC_GENERAL_ERROR;
    // first is a key number and the dataset starts at the window, so the window start is taken off
    // to find the key row. A negative start means no offset.
    int64_t ws = window_start > 0 ? window_start : 0;
    int64_t k0 = static_cast<int64_t>(first) - ws;
    if (k0 < 0 || k0 >= static_cast<int64_t>(keys->nrows))
        return RC_GENERAL_ERROR;
    uint32_t n = s->rowset_size;
    if (keys->nrows - static_cast<uint32_t>(k0) < n)
        n = keys->nrows - static_cast<uint32_t>(k0);
    return ks_p_AlignRowsToKeys(s, keys, static_cast<uint32_t>(k0), n, rows, [&](uint32_t i) {
        // Statuses are numbered by key and not by window row, hence first + i. Keys beyond the
        // status array are passed over.
        if (status != nullptr && first + i < s->keyset->status_count)
            status[first + i] = KS_ROW_DELETED;
    });
}

uint32_t scs_p_FetchByKeys(SCS_CURSOR *s, Dataset *keys, Dataset *rows, uint16_t *status, uint32_t *fetched)
{
    *fetched = 0;
    if (s == nullptr || s->keyset == nullptr || keys == nullptr || rows == nullptr || keys->nrows == 0)
        return RC_GENERAL_ERROR;
    uint32_t n = keys->nrows;
    /* the row statement and the key re-query are built for n keys here; the rowset's own are built again
     * at the next fetch */
    uint32_t saved_rowset = s->rowset_size;
    // KS_RefetchByKeys takes its block layout and row count from rowset_size, so the size is set
    // to n until the end of the call.
    s->rowset_size = n;
    // A key re-query prepared for the normal rowset has the wrong number of key places, so it must
    // be built again.
    s->values_stmt_state &= ~SCS_VS_KEY_REQUERY;
    uint32_t blocks, last, per;
    ks_p_Blocks(s, n, &blocks, &last, &per);
    // An analysis that already carries a key condition is started afresh; otherwise its text is
    // used as it stands.
    uint32_t rc = ks_p_RowStatementBuild(s, (s->flags & SCS_F_KEYSET_STATE_4) != 0, per);
    uint32_t got = 0;
    if (rc == RC_OK)
        rc = ks_p_ReadBlocks(s, s->cursor, keys, 0, n, blocks, per, last, rows, &got);
    // Under lock concurrency the cursor stays open.
    if (s->concurrency != SCS_CC_LOCK)
        KS_BELOW(s, CloseCursor, (s->cursor));
    *fetched = rc == RC_OK ? rows->nrows : 0;
    for (uint32_t i = 0; rc == RC_OK && i < n; i++)
        status[i] = ROWSTAT_SUCCESS;
    if (rc == RC_OK && rows->nrows < n) {
        /* rows come back in key order: each key that no longer finds a row gets an empty row in its place */
        rc = ks_p_AlignRowsToKeys(s, keys, 0, n, rows, [&](uint32_t i) { status[i] = ROWSTAT_DELETED; });
    }
    // Success and failure both come through here, so the rowset size is restored in each case. The
    // cleared bit and SCS_F_ROWSET_SET make the next fetch rebuild the statements that were sized
    // for n keys.
    s->rowset_size = saved_rowset;
    s->values_stmt_state &= ~SCS_VS_KEY_REQUERY;
    s->flags |= SCS_F_ROWSET_SET;
    return rc;
}

uint32_t scs_p_ValuesRefresh(SCS_CURSOR *s, const uint32_t *keys, uint32_t count)
{
    if (s == nullptr || s->keyset == nullptr)
        return RC_GENERAL_ERROR;
    // Rebuilds the keyed statement text from the client's statement. It is not prepared here;
    // scs_p_GetOptConcColVals derives the values SELECT from it when it has to build one.
    uint32_t rc = ks_p_Analyse(&s->analysis, s->stmt_text, 0, s->no_qualifier);
    if (rc == RC_OK)
        rc = KS_OrderByKeysAdd(&s->analysis, s);
    if (rc == RC_OK)
        rc = ks_p_Analyse(&s->analysis, ks_p_Output(&s->analysis), 0, s->no_qualifier);
    uint32_t blocks, last, per;
    ks_p_Blocks(s, s->rowset_size, &blocks, &last, &per);
    if (rc == RC_OK)
        rc = KS_KeyWhereBuild(&s->analysis, s->keyset, per);
    if (rc != RC_OK)
        return rc;
    // The current values are set aside, so that the fresh read fills a dataset of its own. Just
    // the listed rows are then copied over, each to the same row number, and the others keep their
    // old values.
    Dataset *kept = s->values_rows;
    s->values_rows = nullptr;
    rc = scs_p_GetOptConcColVals(s, nullptr, 0, blocks, per, last);
    for (uint32_t i = 0; rc == RC_OK && kept != nullptr && i < count; i++)
        rc = Dataset_CopyRow(kept, s->values_rows, keys[i], keys[i], false);
    // The fresh rows are dropped and the kept dataset goes back in place, after a failure as well.
    ks_p_DatasetRelease(&s->values_rows);
    s->values_rows = kept;
    return rc;
}

uint32_t scs_p_LockRows(SCS_CURSOR *s, uint32_t first, uint32_t count)
{
    if (s == nullptr || s->keyset == nullptr || s->tables == nullptr || s->tables->count == 0 || count == 0)
        return RC_GENERAL_ERROR;
    KS_KEYSET *ks = s->keyset;
    int64_t ws = ks->window_start > 0 ? ks->window_start : 0;
    int64_t f = static_cast<int64_t>(first) - ws;
    if (f < 0 || f >= static_cast<int64_t>(ks->keys->nrows))
        return RC_GENERAL_ERROR;
    // The range is cut at the last key row: first 0 and count 10 with 7 keys ends at row 6.
    int64_t last = f + count - 1;
    if (last > static_cast<int64_t>(ks->keys->nrows) - 1)
        last = ks->keys->nrows - 1;
    /* key row k of the dataset is key number k + ws, whose status is status[k + ws] */
    auto lockable = [&](int64_t k) {
        uint16_t st = ks->status != nullptr && k + ws < ks->status_count ? ks->status[k + ws] : static_cast<uint16_t>(KS_ROW_SUCCESS);
        return st == KS_ROW_SUCCESS || st == KS_ROW_UPDATED;
    };
    // The rows to be locked are counted beforehand, so that the end can tell whether a lock is
    // missing. Rows marked deleted or in error are not expected to lock.
    uint32_t wanted = 0;
    for (int64_t k = f; k <= last; k++)
        if (lockable(k))
            wanted++;
    if (wanted == 0)
        return RC_OK;
    // Rows are locked by an UPDATE of the first table that sets the key columns to the values they
    // already have. For keys A and B of table T this reads UPDATE T SET A = ?, B = ? WHERE A = ?
    // AND B = ?.
    const auto *t = static_cast<const SCR_TABLEREF *>(list_Item(s->tables, 0));
    std::string sql;
    try {
        sql = "UPDATE ";
        if (t->owner != nullptr && t->owner[0] != 0)
            sql = sql + t->owner + ".";
        sql += t->name;
        std::string set, where;
        for (uint32_t i = 0; i < ks->key_columns->count; i++) {
            const auto *c = static_cast<const SCS_COLDESC *>(list_Item(ks->key_columns, i));
            set += (i ? ", " : "") + std::string(c->column) + " = ?";
            where += (i ? " AND " : "") + std::string(c->column) + " = ?";
        }
        sql += " SET " + set + " WHERE " + where;
    } catch (const std::bad_alloc &) {
        return RC_NO_MEMORY;
    }
    uint32_t rc = KS_BELOW(s, Prepare, (s->helper_cursor, sql.c_str()));
    uint32_t locked = 0;
    bool described = false;
    for (int64_t k = f; rc == RC_OK && k <= last; k++) {
        if (!lockable(k))
            continue;
        // The statement takes the key values twice, once for SET and once for WHERE, so two equal
        // sets are made and joined into one row.
        Dataset *once = nullptr, *twice = nullptr;
        rc = ks_p_BlockParams(s, ks->keys, static_cast<uint32_t>(k), 1, 1, &once);
        if (rc == RC_OK)
            rc = ks_p_BlockParams(s, ks->keys, static_cast<uint32_t>(k), 1, 1, &twice);
        if (rc == RC_OK)
            rc = Dataset_PrependColumns(twice, once);
        ks_p_DatasetRelease(&once);
        if (rc != RC_OK) {
            ks_p_DatasetRelease(&twice);
            break;
        }
        rc = KS_BELOW(s, SetParams, (s->helper_cursor, twice));
        // The descriptions depend on the column types and not on the row, so they are sent once,
        // after the first set of values.
        if (rc == RC_OK && !described) {
            rc = scs_p_SetKeyParamDescs(s, s->helper_cursor, 2, 0);
            described = true;
        }
        if (rc == RC_OK)
            rc = KS_BELOW(s, Execute, (s->helper_cursor));
        uint32_t affected = 0;
        if (rc == RC_OK)
            rc = KS_BELOW(s, GetInfo, (s->helper_cursor, 0x32010000u, &affected, 4, nullptr));
        // No affected row means that the key no longer finds its row. The loop stops, as one
        // missing lock already fails the whole call.
        if (rc != RC_OK || affected == 0)
            break;
        locked++;
    }
    // Any shortfall, including a statement that could not be prepared, is reported as a row error
    // in place of the code from below.
    if (locked < wanted) {
        log_printf(3, __FILE__, __LINE__, "scs_p_LockRows: Couldn't acquire row lock(s).");
        return RC_ERROR_IN_ROW;
    }
    return rc;
}

/* ---- fetch paths ---- */

namespace {

/* A keyset in the files read back rowset after rowset: when the rowset from key r runs past the end of the
 * keys held (or past their start), within one rowset of them, the next keys are read from the rowset on (or
 * up to its end) rather than around it, so that a scroll in one direction reads each key from the files
 * once. Any other move leaves the window to DSC_EnsureWindow, which centres it on the rowset. */
uint32_t ks_p_WindowAhead(KS_KEYSET *ks, int64_t r, uint32_t rowset)
{
    int64_t ws = ks->window_start, w = ks->cache.window_rows, n = rowset;
    // With no window loaded, or one smaller than two rowsets, reading ahead has nothing to gain.
    if (ws < 0 || w < 2 * n)
        return RC_OK;
    int64_t start;
    // With 100 keys held from 0 and a rowset of 10, r = 95 runs past the end, and the next window
    // is to start at 95.
    if (r >= ws && r < ws + w + n && r + n > ws + w)
        start = r; /* forwards */
    else if (r < ws && r + n > ws - n)
        start = r + n - w > 0 ? r + n - w : 0; /* backwards */
    else
        return RC_OK;
    /* DSC_EnsureWindow starts its window (w - n) / 2 before the rows asked for */
    int64_t first = start + (w - n) / 2;
    if (first > INT32_MAX)
        return RC_OK;
    return DSC_EnsureWindow(&ks->cache, static_cast<int32_t>(first), rowset, &ks->window_start, ks->keys);
}

} // namespace

uint32_t scs_p_FetchKeyset(SCS_CURSOR *s, RowStatusSet *rss, int32_t row)
{
    if (s == nullptr || s->keyset == nullptr || rss == nullptr)
        return RC_GENERAL_ERROR;
    KS_KEYSET *ks = s->keyset;
    uint32_t R = s->rowset_size != 0 ? s->rowset_size : 1;
    // A keyset cursor without a keyset size holds all keys, and row is then an absolute position.
    // Otherwise row is a place in the current window, counted from 0.
    bool full = s->keyset_size == 0 && s->cursor_type == SCS_CT_KEYSET;
    int64_t r = row;
    if (full) {
        int64_t count = s->row_count;
        // With 100 rows and a rowset of 10, row 1 gives place 0, row 0 gives 90 for the last
        // rowset, and row -1 gives 99.
        if (row >= 1)
            r = row - 1;
        else if (row == 0)
            r = count - R > 0 ? count - R : 0;
        else
            r = count + row;
        if (r < 0) {
            ks_p_SetCurRow(s, 0);
            return RC_FETCH_BEFORE_START;
        }
        // An empty result ends here too: row 0 gives r = 0, which is greater than -1.
        if (r > count - 1) {
            ks_p_SetCurRow(s, -3);
            return RC_FETCH_BEYOND_END;
        }
    }
    // rowset_start counts from 1, unlike r.
    s->rowset_start = static_cast<int32_t>(r + 1);
    uint32_t blocks, last, per;
    ks_p_Blocks(s, R, &blocks, &last, &per);
    uint32_t rc = rowstat_Resize(rss, static_cast<int32_t>(R));
    if (rc != RC_OK)
        return rc;
    // The row statement is built again when it has no key condition yet or when its block size no
    // longer fits. If it has one, the build starts from the client's text.
    if (!(s->flags & SCS_F_KEYSET_STATE_4) || (s->flags & SCS_F_ROWSET_SET)) {
        rc = ks_p_RowStatementBuild(s, (s->flags & SCS_F_KEYSET_STATE_4) != 0, per);
        if (rc != RC_OK)
            return rc;
    }
    if (full && ks->cache.state == DSC_IN_FILES) {
        // ks_p_WindowAhead may move the window in the scroll direction first. The general call
        // after it makes sure that the rowset is inside, whichever move was made.
        rc = ks_p_WindowAhead(ks, r, R);
        if (rc == RC_OK)
            rc = DSC_EnsureWindow(&ks->cache, static_cast<int32_t>(r), R, &ks->window_start, ks->keys);
        if (rc != RC_OK)
            return rc;
    }
    int64_t ws = ks->window_start > 0 ? ks->window_start : 0;
    int64_t k0 = r - ws;
    // A start exactly at the end of the keys is allowed and reads no rows; anything further out is
    // an error.
    if (k0 < 0 || k0 > static_cast<int64_t>(ks->keys->nrows))
        return RC_GENERAL_ERROR;
    uint32_t got = 0;
    rc = ks_p_ReadBlocks(s, s->cursor, ks->keys, static_cast<uint32_t>(k0), R, blocks, per, last, rss->rows, &got);
    if (rc != RC_OK)
        return rc;
    if (s->concurrency != SCS_CC_LOCK)
        KS_BELOW(s, CloseCursor, (s->cursor));
    // Near the end fewer rows than the rowset are normal: 100 keys and r = 95 leave 5. Rows count
    // as deleted only when fewer than that came back.
    uint64_t avail = ks->keys->nrows + ws > r ? ks->keys->nrows + ws - r : 0;
    if (rss->rows->nrows < R && rss->rows->nrows < avail) {
        rc = scs_p_MarkDeletedRows(s, rss->rows, ks->keys, static_cast<uint32_t>(r), ks->window_start, ks->status);
        if (rc != RC_OK)
            return rc;
    }
    if (ks_p_Positionable(s)) {
        if (s->concurrency == SCS_CC_VALUES) {
            rc = scs_p_GetOptConcColVals(s, nullptr, static_cast<uint32_t>(r), blocks, per, last);
        } else if (s->concurrency == SCS_CC_LOCK && s->dummy_update_lock) {
            // The lock request is limited to keys that exist, since scs_p_LockRows refuses a count
            // of 0.
            uint32_t n = avail < R ? static_cast<uint32_t>(avail) : R;
            if (n > 0)
                rc = scs_p_LockRows(s, static_cast<uint32_t>(s->rowset_start - 1), n);
        }
        if (rc != RC_OK)
            return rc;
    }
    // The statuses are copied last, because the steps above may have marked keys as deleted in the
    // keyset.
    ks_p_StatusesFromKeyset(s, rss, static_cast<uint32_t>(r), R);
    s->current_row = 1;
    return RC_OK;
}

uint32_t scs_p_FetchMixed(SCS_CURSOR *s, int32_t offset, uint16_t fetch_type, RowStatusSet *rss)
{
    if (s == nullptr || s->keyset == nullptr || rss == nullptr)
        return RC_GENERAL_ERROR;
    // The flag is consumed here: the window in hand is no longer used as a base for moves, and
    // state -6 forces a new read.
    if (s->flags & SCS_F_KEYSET_SET) {
        s->mixed_state = -6;
        s->flags &= static_cast<uint16_t>(~SCS_F_KEYSET_SET);
    }
    KS_KEYSET *ks = s->keyset;
    int64_t R = s->rowset_size != 0 ? s->rowset_size : 1;
    int64_t K = s->keyset_size;
    // p is the current rowset's place in the window, counted from 1, k the number of keys held and
    // K the window size.
    int64_t p = s->rowset_start;
    int64_t k = ks->keys != nullptr ? ks->keys->nrows : 0;
    // In the cases below, -6 means no window to move in, -2 the first window, -3 the last one, -1
    // some other place and -5 a position past the end.
    int32_t state = s->mixed_state;
    int64_t place = 0;
    uint32_t rc = RC_OK;
    auto read = [s](uint16_t type, int32_t off) { return KS_GetKeySetWindow(s, type, off); };
    /* a fresh cursor has no window to continue from: its first NEXT reads the first window */
    if (fetch_type == KS_FETCH_NEXT && (s->keyset_bounds == nullptr || k == 0))
        fetch_type = KS_FETCH_FIRST;
    switch (fetch_type) {
    case KS_FETCH_NEXT:
        // The next rowset must lie wholly in the window. With 20 keys and a rowset of 5, p = 1
        // moves to place 5; from p = 16 the rowset would need key 25, so a window starting 20 keys
        // further on is read.
        if (state != -6 && p + 2 * R - 1 <= k) {
            place = p + R - 1;
        } else {
            rc = read(KS_FETCH_RELATIVE, static_cast<int32_t>(p + R - 1));
            if (rc == RC_NO_DATA_FOUND) {
                // State -5 is remembered so that a following prior fetch returns to the last
                // window.
                s->mixed_state = -5;
                ks_p_SetCurRow(s, -3);
                return RC_FETCH_BEYOND_END;
            }
            if (rc != RC_OK)
                return rc;
            place = 0;
        }
        s->mixed_state = -1;
        break;
    case KS_FETCH_FIRST:
        // The first window need not be read again if it is in hand, or if the last window is
        // shorter than K and so holds the whole result.
        if (!(state == -2 || (state == -3 && k < K))) {
            rc = read(KS_FETCH_FIRST, 0);
            if (rc != RC_OK)
                return rc;
        }
        place = 0;
        s->mixed_state = -2;
        break;
    case KS_FETCH_LAST:
        if (state != -3) {
            rc = read(KS_FETCH_LAST, 0);
            if (rc != RC_OK)
                return rc;
        }
        k = ks->keys->nrows;
        // The last rowset ends with the last key; when fewer keys than a rowset exist, it starts
        // at 0.
        place = k - R > 0 ? k - R : 0;
        s->mixed_state = -3;
        break;
    case KS_FETCH_PRIOR:
        if (state == -5) {
            rc = read(KS_FETCH_LAST, 0);
            if (rc != RC_OK)
                return rc;
            k = ks->keys->nrows;
            place = k - R > 0 ? k - R : 0;
            s->mixed_state = -3;
        } else if (state != -6 && p - 1 - R >= 0) {
            // A whole rowset lies before the current one within the window: p = 11 and a rowset of
            // 5 give place 5.
            place = p - 1 - R;
            s->mixed_state = -1;
        } else if (state == -2 && p > 1) {
            // Fewer than a rowset of keys remain before the current one and this is the first
            // window, so the fetch starts at its first key.
            place = 0;
        } else if (state == -2 || (state == -6 && p <= 1)) {
            ks_p_SetCurRow(s, 0);
            return RC_FETCH_BEFORE_START;
        } else {
            // The new window is placed to end just before the current rowset. With K = 20 and p =
            // 4 it moves back by 17, and its last key is the one before the rowset.
            rc = read(KS_FETCH_RELATIVE, static_cast<int32_t>(p - K - 1));
            if (rc == RC_NO_DATA_FOUND) {
                ks_p_SetCurRow(s, 0);
                return RC_FETCH_BEFORE_START;
            }
            if (rc != RC_OK)
                return rc;
            k = ks->keys->nrows;
            place = k - R;
            s->mixed_state = -1;
            // A short window means that the start of the result was reached. The first window is
            // read in full instead, and place stays valid in it because both begin with the same
            // key.
            if (k < K) {
                rc = read(KS_FETCH_FIRST, 0);
                if (rc != RC_OK)
                    return rc;
                s->mixed_state = -2;
                if (place < 0)
                    place = 0;
            }
            if (place < 0)
                place = 0;
        }
        break;
    case KS_FETCH_RELATIVE: {
        // The target is a place counted from 0: p = 6 and offset 3 give 8. If a whole rowset from
        // there is held, no key has to be read.
        int64_t target = p + offset - 1;
        if (state != -6 && target >= 0 && target + R <= k) {
            place = target;
            s->mixed_state = -1;
        } else {
            rc = read(KS_FETCH_RELATIVE, static_cast<int32_t>(target));
            if (rc == RC_NO_DATA_FOUND) {
                ks_p_SetCurRow(s, offset < 0 ? 0 : -3);
                return offset < 0 ? RC_FETCH_BEFORE_START : RC_FETCH_BEYOND_END;
            }
            if (rc != RC_OK)
                return rc;
            place = 0;
            s->mixed_state = -1;
            int64_t nk = ks->keys->nrows;
            // Too few keys after a backward move show that it ran into the start of the result.
            // The first window is then read, so that the rowset can be filled from the first row.
            if (nk < R && offset < 0 && (-static_cast<int64_t>(offset) > R || nk < k)) {
                rc = read(KS_FETCH_FIRST, 0);
                if (rc != RC_OK)
                    return rc;
                s->mixed_state = -2;
            }
        }
        break;
    }
    default:
        return RC_FETCH_TYPE_RANGE;
    }
    rc = scs_p_FetchKeyset(s, rss, static_cast<int32_t>(place));
    if (rc == RC_OK && s->row_count == -1) {
        int64_t held = ks->keys->nrows;
        // The total is learnt when a first or last window is not full: it then holds the whole
        // result, so 13 keys with K = 20 mean 13 rows. Until then row_count stays -1.
        if ((s->mixed_state == -2 || s->mixed_state == -3) && held < K && rss->rows->nrows >= static_cast<uint64_t>(R))
            s->row_count = static_cast<int32_t>(held);
    }
    return rc;
}

uint32_t scs_p_FetchDynamicRows(SCS_CURSOR *s, uint16_t fetch_type, int32_t offset, RowStatusSet *rss)
{
    if (s == nullptr || s->keyset == nullptr || rss == nullptr)
        return RC_GENERAL_ERROR;
    // The offset has a meaning for a relative fetch alone, so it is cleared for the other types.
    if (fetch_type != KS_FETCH_RELATIVE)
        offset = 0;
    uint32_t R = s->rowset_size != 0 ? s->rowset_size : 1;
    uint32_t blocks, last, per;
    ks_p_Blocks(s, R, &blocks, &last, &per);
    KS_KEYSET *ks = s->keyset;
    uint32_t rc = RC_OK;
    bool agreed = false;
    // Keys and rows come from two queries, and a row may be deleted or changed in between. The
    // window is then read again at the same place, by a relative move of 0, up to three times in
    // all.
    for (int attempt = 0; attempt < 3 && !agreed; attempt++) {
        rc = rowstat_Resize(rss, static_cast<int32_t>(R));
        if (rc != RC_OK)
            return rc;
        KS_BELOW(s, CloseCursor, (s->cursor));
        rc = attempt == 0 ? KS_GetKeySetWindow(s, fetch_type, offset) : KS_GetKeySetWindow(s, KS_FETCH_RELATIVE, 0);
        if (rc != RC_OK)
            return rc;
        // The window query has just rebuilt the analysis for its own use, so the row statement is
        // built from the client's text each time.
        rc = ks_p_RowStatementBuild(s, true, per);
        if (rc != RC_OK)
            return rc;
        uint32_t got = 0;
        rc = ks_p_ReadBlocks(s, s->cursor, ks->keys, 0, ks->keys->nrows, blocks, per, last, rss->rows, &got);
        if (rc != RC_OK)
            return rc;
        // Equal counts show that each key of the window found its row, so row i belongs to key i.
        agreed = rss->rows->nrows == ks->keys->nrows;
    }
    if (!agreed)
        return RC_KEYSET_UPDATES;
    // The values SELECT is built from this text and is not meant to lock, so the clause that
    // ks_p_ForUpdate put at the end is cut off again.
    if (ks_p_LocksBySelect(s) && s->analysis.errpos != nullptr) {
        char *cut = const_cast<char *>(stristr(s->analysis.errpos, " FOR UPDATE"));
        if (cut != nullptr)
            *cut = 0;
    }
    rc = scs_p_GetOptConcColVals(s, nullptr, 0, blocks, per, last);
    if (rc != RC_OK)
        return rc;
    // Fewer values than keys mean that a row vanished after the rows were read, and values could
    // no longer be paired with rows.
    if (s->values_rows->nrows < ks->keys->nrows)
        return RC_ERROR_IN_ROW;
    // The row cursor is closed unless it holds locks. For lock concurrency without FOR UPDATE, the
    // rows are locked one by one instead.
    if (s->concurrency != SCS_CC_LOCK)
        KS_BELOW(s, CloseCursor, (s->cursor));
    else if (ks_p_Positionable(s) && s->dummy_update_lock)
        rc = scs_p_LockRows(s, 0, ks->keys->nrows);
    // Places beyond the rows found are marked empty. RVC_CheckRows may then overwrite the statuses
    // of rows whose stored version differs.
    for (uint32_t i = 0; i < rss->count; i++)
        rss->statuses[i] = i < rss->rows->nrows ? ROWSTAT_SUCCESS : ROWSTAT_NOROW;
    /* in row-version mode the stored versions of the window's rows say which other users changed */
    if (rc == RC_OK && s->rowversion_mode && s->rvc != nullptr && s->values_rows != nullptr &&
        s->values_rows->nrows <= rss->count)
        rc = RVC_CheckRows(s->rvc, ks, s->values_rows, rss->statuses);
    return rc;
}

uint32_t scs_p_FetchDynamic(SCS_CURSOR *s, int32_t offset, uint16_t fetch_type, RowStatusSet *rss)
{
    if (s == nullptr || s->keyset == nullptr || rss == nullptr)
        return RC_GENERAL_ERROR;
    uint32_t R = s->rowset_size != 0 ? s->rowset_size : 1;
    // The size of the old window is noted before a pass replaces the keys; the relative case needs
    // it to judge a short result.
    uint32_t held_before = s->keyset->keys != nullptr ? s->keyset->keys->nrows : 0;
    auto pass = [&](uint16_t type, int32_t off, uint32_t *n) {
        uint32_t rc = scs_p_FetchDynamicRows(s, type, off, rss);
        *n = rss->rows != nullptr ? rss->rows->nrows : 0;
        // No data is turned into success with n = 0 and an empty rowset, because each fetch type
        // decides for itself whether that means before the start or beyond the end.
        if (rc == RC_NO_DATA_FOUND) {
            *n = 0;
            rowstat_Resize(rss, static_cast<int32_t>(R));
            return static_cast<uint32_t>(RC_OK);
        }
        return rc;
    };
    uint32_t n = 0, rc;
    switch (fetch_type) {
    case KS_FETCH_NEXT:
        rc = pass(KS_FETCH_NEXT, 0, &n);
        if (rc != RC_OK)
            return rc;
        if (n == 0) {
            ks_p_SetCurRow(s, -3);
            return RC_FETCH_BEYOND_END;
        }
        // rowset_start does not hold a row number here: -1 marks a normal rowset and -4 a short
        // one reached by going forwards.
        s->rowset_start = n >= R ? -1 : -4;
        break;
    case KS_FETCH_FIRST:
    case KS_FETCH_LAST:
        rc = pass(fetch_type, 0, &n);
        if (rc != RC_OK)
            return rc;
        s->rowset_start = -1;
        // A first or last rowset that is not full shows the whole result, so its size is the row
        // count.
        if (n < R)
            s->row_count = static_cast<int32_t>(n);
        if (n == 0) {
            ks_p_SetCurRow(s, -3);
            return RC_FETCH_BEYOND_END;
        }
        break;
    case KS_FETCH_PRIOR:
        rc = pass(KS_FETCH_PRIOR, 0, &n);
        if (rc != RC_OK)
            return rc;
        s->rowset_start = -1;
        if (n == 0) {
            ks_p_SetCurRow(s, 0);
            return RC_FETCH_BEFORE_START;
        }
        // Too few rows before the old position would give a short rowset, so the first one is read
        // instead. With a rowset of 10 and 4 rows before it, the client sees rows 1 to 10.
        if (n < R) {
            rc = pass(KS_FETCH_FIRST, 0, &n);
            if (rc != RC_OK)
                return rc;
            s->rowset_start = -1;
        }
        break;
    case KS_FETCH_RELATIVE: {
        int32_t start_before = s->rowset_start;
        rc = pass(KS_FETCH_RELATIVE, offset, &n);
        if (rc != RC_OK)
            return rc;
        if (n >= R) {
            s->rowset_start = -1;
        } else if (n == 0) {
            ks_p_SetCurRow(s, offset < 0 ? 0 : -3);
            return offset < 0 ? RC_FETCH_BEFORE_START : RC_FETCH_BEYOND_END;
        } else if (offset >= 0) {
            s->rowset_start = -4;
        } else {
            int64_t count = s->row_count;
            uint64_t mag = static_cast<uint64_t>(-static_cast<int64_t>(offset));
            // A short rowset after a backward move is kept only if the old one was short at the
            // end and the known count agrees. With a rowset of 10, 4 rows held, offset -3 and
            // count 50, the 7 rows stay; with the count unknown (-1) the first rowset is read
            // instead.
            bool keep = start_before == -4 && ((count >= 0 && count < R) || mag < R - 1) &&
                        (count >= static_cast<int64_t>(R) || count >= static_cast<int64_t>(held_before) - offset);
            if (!keep) {
                rc = pass(KS_FETCH_FIRST, 0, &n);
                if (rc != RC_OK)
                    return rc;
                s->rowset_start = -1;
            }
        }
        break;
    }
    default:
        return RC_FETCH_TYPE_RANGE;
    }
    s->current_row = 1;
    return RC_OK;
}
