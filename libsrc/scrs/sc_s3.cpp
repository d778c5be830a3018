/* sc_s3: bulk operations by bookmark and the compound and long-data overrides of the scrollable cursor layer
 * (slots 24, 42, 44-49, 52, 54, 65). The compound slots combine the layer's own overrides with single slots
 * of the layer below; long-data fetches keep values above 60000 units aside in the cursor's long-value cache,
 * from which GetLongData hands them out piece by piece. Bulk operations by bookmark are in sc_s3_bulk. */
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "records/xdr_types.h"
#include "scrs/sc_s.h"
#include "scrs/sc_s3.h"
#include "scrs/ss.h"
#include "util/dsops.h"

namespace {

// Runs statements by chaining the layer's own SCS_Prepare, SCS_SetParams and SCS_Execute, and asks
// the engine table below for descriptions. After an extended fetch, oversized long values move
// from the rowset into s->long_cache, at the same column and row, and SCS_GetLongData reads them
// there. The fields long_column, long_row, long_offset and long_remaining keep the reader's place
// between calls, so an extended fetch or a describing execute resets them. Parameter datasets
// belong to the callee from the call on: a step that fails before they are passed on must release
// them.
constexpr uint32_t LONG_VALUE_LIMIT = 60000;
constexpr uint32_t OPT_ROWSET_SIZE = 0x32030009u;

// A cursor without a lower header of its own falls back to the shared ScsLowerHeader.
const EngineTable *below(const SCS_CURSOR *s)
{
    return s->lower != nullptr ? s->lower->table : ScsLowerHeader.table;
}

// Drops the contents but keeps the struct, because the cursor's long_cache pointer must stay
// usable for the next fill.
void empty_dataset(Dataset *ds)
{
    if (ds)
        Dataset_Free(ds);
}

// Frees the struct as well as its contents, so it suits only heap datasets whose ownership came
// with the call.
void release_params(Dataset *ds)
{
    if (ds) {
        Dataset_Free(ds);
        free(ds);
    }
}

/* The first token of a statement, delimited by the given characters, compared with word. */
bool first_token_is(const char *sql, const char *delims, const char *word)
{
    if (!sql)
        return false;
    const char *p = sql;
    // The test of *p must come first: strchr also finds the terminating zero, so without it the
    // loop would run past the end of the string.
    while (*p && strchr(delims, *p))
        p++;
    size_t n = 0;
    while (p[n] && !strchr(delims, p[n]))
        n++;
    // Comparing lengths first rejects mere prefixes: "selected" gives n = 8 against 6 and does not
    // match "select".
    return n == strlen(word) && strncasecmp(p, word, n) == 0;
}

bool is_long_form(uint32_t ctype)
{
    return ctype == CT_LONGCHAR || ctype == CT_LONGBINARY || ctype == CT_LONGWCHAR;
}

// Columns and rows count from 1, so zeros match no cell and the next SCS_GetLongData starts its
// value from the beginning.
void reader_clear(SCS_CURSOR *s)
{
    s->long_column = 0;
    s->long_row = 0;
    s->long_offset = 0;
    s->long_remaining = 0;
}

// Shared body of the two describing executes. The order matters: rowset size, statement,
// parameters and their descriptions must be in place before SCS_Execute, and the descriptions are
// asked for after it.
uint32_t execute_describe(uint32_t cursor, const char *sql, Dataset *params, uint16_t ndescs, ParamDesc *descs,
                          uint32_t *rowset_size, uint16_t *ncols, ColumnDesc **cols, uint16_t *nparams,
                          ColumnDesc **pdescs, uint16_t *nattrs, AttrEntry **attrs, int32_t *row_count)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (!s) {
        release_params(params);
        return RC_BAD_ARGUMENT;
    }
    const EngineTable *t = below(s);
    uint32_t rc = RC_OK;
    if (s->cursor_type != SCS_CT_FORWARD && rowset_size) {
        rc = ENGINE_CALL_BELOW(t, SetOption, uint32_t, (cursor, OPT_ROWSET_SIZE, rowset_size));
        // The engine may settle on another size than the one asked for; the value is then read
        // back into the caller's variable.
        if (rc == RC_OPTION_CHANGED)
            rc = SCS_GetInfo(cursor, OPT_ROWSET_SIZE, rowset_size, 4, nullptr);
        if (rc != RC_OK) {
            release_params(params);
            return rc;
        }
    }
    // A null sql executes what was prepared earlier. RC_OPTION_CHANGED is a notice and not a
    // failure, so the chain goes on.
    if (sql && (rc = SCS_Prepare(cursor, sql)) != RC_OK && rc != RC_OPTION_CHANGED) {
        release_params(params);
        return rc;
    }
    // The dataset counts as handed over once SCS_SetParams is called, so neither this failure nor
    // a later one releases it here.
    if (params && (rc = SCS_SetParams(cursor, params)) != RC_OK)
        return rc;
    if (ndescs > 0 && (rc = SCS_SetParamDescs(cursor, ndescs, descs)) != RC_OK)
        return rc;
    // Cached values and the reader's place belong to the previous result, and are dropped before
    // executing so that a failed execute leaves none behind.
    reader_clear(s);
    empty_dataset(s->long_cache);
    rc = SCS_Execute(cursor);
    // Remembered because the describe calls overwrite rc, while the caller must still learn that
    // output parameters wait.
    bool output = rc == RC_HAS_OUTPUT_PARAMETERS;
    if (rc != RC_OK && !output)
        return rc;
    if (attrs)
        rc = ENGINE_CALL_BELOW(t, DescribeColAttributes, uint32_t, (cursor, ncols, nattrs, cols, attrs));
    else
        rc = ENGINE_CALL_BELOW(t, DescribeColumns, uint32_t, (cursor, ncols, cols));
    if (rc == RC_OK)
        rc = ENGINE_CALL_BELOW(t, DescribeParams, uint32_t, (cursor, nparams, pdescs));
    if (rc != RC_OK)
        return rc;
    // The count is best effort: a failed query or a negative count is reported as 0 and does not
    // fail the call.
    if (row_count) {
        int32_t n = 0;
        if (SCS_GetInfo(cursor, SCS_INFO_ROWS, &n, 4, nullptr) != RC_OK || n < 0)
            n = 0;
        *row_count = n;
    }
    return output ? RC_HAS_OUTPUT_PARAMETERS : RC_OK;
}

} // namespace

// Since "(" is skipped as a delimiter, "(select 1)" counts as a select too.
uint32_t scs_p_IsSelect(const char *sql)
{
    return first_token_is(sql, " \t\n\r\f(", "select") ? 1 : 0;
}

// For "{? = call p(1)}" the characters before the word are all delimiters, so the token compared
// is "call".
uint32_t scs_p_IsCall(const char *sql)
{
    return first_token_is(sql, " {?=\t\n\r\f", "call") ? 1 : 0;
}

// Works in two passes: the cache is fully allocated first, and only then do cells move, so running
// out of memory leaves the rowset untouched.
uint32_t scs_p_LongValueCacheFill(Dataset *rowset, Dataset *cache)
{
    if (!rowset || !cache || rowset->nrows == 0)
        return RC_OK;
    bool any = false;
    for (uint16_t c = 0; c < rowset->ncols; c++)
        any |= is_long_form(rowset->cols[c].ctype);
    // The cache is left as it was on this path and on the one above; a caller that needs it empty
    // must clear it first.
    if (!any)
        return RC_OK;
    Dataset_Free(cache);
    uint32_t rc = Dataset_Init(cache, rowset->ncols);
    if (rc == RC_OK) {
        cache->ncols = rowset->ncols;
        for (uint16_t c = 0; c < rowset->ncols && rc == RC_OK; c++) {
            DatasetColumn *to = &cache->cols[c];
            to->ctype = rowset->cols[c].ctype;
            // Other columns stay in the cache without storage, so that a column number of the
            // rowset also indexes the cache.
            to->elem_size = is_long_form(to->ctype) ? rowset->cols[c].elem_size : 0;
            if (is_long_form(to->ctype))
                rc = Dataset_ColAlloc(to, rowset->nrows);
        }
    }
    if (rc != RC_OK) {
        Dataset_Free(cache);
        return RC_NO_MEMORY;
    }
    cache->row_cap = rowset->nrows;
    cache->nrows = rowset->nrows;
    for (uint16_t c = 0; c < rowset->ncols; c++) {
        DatasetColumn *from = &rowset->cols[c];
        DatasetColumn *to = &cache->cols[c];
        if (!is_long_form(from->ctype) || from->elem_size < sizeof(DatasetLongCell))
            continue;
        for (uint32_t r = 0; r < rowset->nrows; r++) {
            DatasetLongCell cell;
            memcpy(&cell, from->data + (size_t)r * from->elem_size, sizeof cell);
            // The limit itself stays in the rowset: 60000 units remain, 60001 move. For wide text
            // a unit is a character, not a byte.
            if (from->ind[r] != IND_VALUE || cell.length <= LONG_VALUE_LIMIT)
                continue;
            memcpy(to->data + (size_t)r * to->elem_size, &cell, sizeof cell);
            to->ind[r] = IND_VALUE;
            // Only the pointer moves, not the text. Blanking the rowset's cell leaves the buffer
            // with one holder, the cache.
            DatasetLongCell none = {0, nullptr};
            memcpy(from->data + (size_t)r * from->elem_size, &none, sizeof none);
            from->ind[r] = IND_LONG_APART;
        }
    }
    return RC_OK;
}

// Keeps one copy of the descriptions in the cursor and sends a plain one down. A count of 0 clears
// those held.
uint32_t SCS_SetParamDescsEx(uint32_t cursor, uint16_t count, ParamDescEx *descs)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (!s || (count > 0 && !descs))
        return RC_BAD_ARGUMENT;
    free(s->app_params);
    s->app_params = nullptr;
    s->napp_params = 0;
    ParamDesc *plain = nullptr;
    if (count > 0) {
        s->app_params = static_cast<SCS_PARAMDESC *>(calloc(count, sizeof(SCS_PARAMDESC)));
        plain = static_cast<ParamDesc *>(calloc(count, sizeof(ParamDesc)));
        // Either allocation may have failed, so both are freed; napp_params is already 0 and
        // agrees with the null pointer.
        if (!s->app_params || !plain) {
            free(s->app_params);
            s->app_params = nullptr;
            free(plain);
            return RC_NO_MEMORY;
        }
        for (uint16_t i = 0; i < count; i++) {
            s->app_params[i] = SCS_PARAMDESC{descs[i].sql_type, (int32_t)descs[i].ctype, descs[i].column_size,
                                             descs[i].decimal_digits, (uint16_t)descs[i].kind};
            plain[i] = ParamDesc{descs[i].sql_type, descs[i].ctype, descs[i].column_size, descs[i].decimal_digits,
                                 descs[i].kind};
        }
        s->napp_params = count;
    }
    /* the layer below has no slot 65: the descriptions go down without their names, as slot 18's do */
    uint32_t rc = ENGINE_CALL_BELOW(below(s), SetParamDescs, uint32_t, (cursor, count, plain));
    free(plain);
    return rc;
}

// The same chain as execute_describe without the describing, so the result of SCS_Execute,
// RC_HAS_OUTPUT_PARAMETERS included, comes back unchanged.
uint32_t SCS_PrepareParamsExecute(uint32_t cursor, const char *sql, Dataset *params, uint16_t ndescs,
                                  ParamDescEx *descs)
{
    uint32_t rc = RC_OK;
    if (sql && (rc = SCS_Prepare(cursor, sql)) != RC_OK && rc != RC_OPTION_CHANGED) {
        release_params(params);
        return rc;
    }
    if (params && (rc = SCS_SetParams(cursor, params)) != RC_OK)
        return rc;
    if (ndescs > 0 && (rc = SCS_SetParamDescsEx(cursor, ndescs, descs)) != RC_OK)
        return rc;
    return SCS_Execute(cursor);
}

uint32_t SCS_MoreResults(uint32_t cursor)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (!s)
        return RC_BAD_ARGUMENT;
    // Must be worked out before SCS_F_STATIC_HELD is cleared below. Only a read-only forward or
    // static cursor goes on, and one with a held static set only for a call escape.
    bool go_on = (s->cursor_type == SCS_CT_FORWARD || s->cursor_type == SCS_CT_STATIC) &&
                 s->concurrency == SCS_CC_READ_ONLY &&
                 !((s->flags & SCS_F_STATIC_HELD) && s->analysis.kind != NK_CALL_ESCAPE);
    // The current result is over either way, so the row position and static set are reset even
    // when no further result is asked for.
    scs_p_ResetRowPos(s);
    if (s->static_set)
        SS_Reset(s->static_set);
    s->flags &= (uint16_t)~SCS_F_STATIC_HELD;
    if (!go_on)
        return RC_NO_MORE_RESULTS;
    return ENGINE_CALL_BELOW(below(s), MoreResults, uint32_t, (cursor));
}

uint32_t SCS_AllocPrepare(uint32_t conn, const char *sql, int32_t concurrency, int32_t cursor_type,
                          uint32_t *cursor)
{
    if (!cursor)
        return RC_BAD_ARGUMENT;
    *cursor = 0;
    uint32_t cur = 0;
    uint32_t rc = SCS_CursorAlloc(conn, &cur);
    if (rc != RC_OK)
        return rc;
    const EngineTable *t = ScsLowerHeader.table;
    // With a cursor_type of 0 neither option is set, and the concurrency argument is ignored.
    if (cursor_type != 0) {
        uint32_t type = (uint32_t)cursor_type, conc = (uint32_t)concurrency;
        rc = ENGINE_CALL_BELOW(t, SetOption, uint32_t, (cur, SCS_OPT_CURSOR_TYPE, &type));
        if (rc == RC_OK)
            rc = ENGINE_CALL_BELOW(t, SetOption, uint32_t, (cur, SCS_OPT_CONCURRENCY, &conc));
        if (rc != RC_OK) {
            SCS_CursorFree(cur);
            return rc;
        }
    }
    if (sql) {
        rc = SCS_Prepare(cur, sql);
        if (rc != RC_OK && rc != RC_OPTION_CHANGED) {
            /* the cursor goes; its errors stay with the connection, where the client finds them */
            CursorRecord *cr = scs_p_Cursor(cur);
            ConnRecord *co = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn));
            if (cr && co) {
                // The connection's earlier errors are replaced. The cursor's list head is then
                // cleared so that freeing the cursor cannot take the moved list with it.
                ErrList_Free(&co->errors);
                co->errors.head = cr->errors.head;
                cr->errors.head = nullptr;
            }
            SCS_CursorFree(cur);
            return rc;
        }
    }
    *cursor = cur;
    // This may be RC_OPTION_CHANGED with a usable cursor, which the caller then owns as after
    // RC_OK.
    return rc;
}

uint32_t SCS_ExecuteDescribe(ENGINE_DESCRIBE_PARAMS, int32_t *row_count)
{
    return execute_describe(cursor, sql, params, ndescs, descs, rowset_size, ncols, cols, nparams, pdescs, nullptr,
                            nullptr, row_count);
}

uint32_t SCS_ExecuteDescribeEx(ENGINE_DESCRIBE_PARAMS, uint16_t *nattrs, AttrEntry **attrs, int32_t *row_count)
{
    return execute_describe(cursor, sql, params, ndescs, descs, rowset_size, ncols, cols, nparams, pdescs, nattrs,
                            attrs, row_count);
}

// Takes the types from the columns of the dataset that the fetch below fills, and not from a
// describe call.
uint32_t SCS_DescribeResultTypes(uint32_t cursor, uint16_t *ncols, ColumnDesc **cols, Dataset *rows)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (!s || !rows)
        return RC_BAD_ARGUMENT;
    uint32_t rc = ENGINE_CALL_BELOW(below(s), Fetch, uint32_t, (cursor, 0, rows));
    if (rc != RC_OK)
        return rc;
    if (ncols)
        *ncols = rows->ncols;
    // Without an array to return, the count is set to 0, so that it does not promise descriptions
    // that are absent.
    if (!ncols || !cols || rows->ncols == 0) {
        if (ncols)
            *ncols = rows->ncols == 0 || !cols ? 0 : rows->ncols;
        return RC_OK;
    }
    ColumnDesc *d = coldesc_New(rows->ncols);
    if (!d)
        return RC_NO_MEMORY;
    for (uint16_t c = 0; c < rows->ncols; c++) {
        const DatasetColumn &col = rows->cols[c];
        d[c].ctype = col.ctype;
        // Wide types are given in characters: a CT_WCHAR element of 20 bytes gives 10, and a
        // CT_WVARCHAR32 element of 44 gives (44 - 4) / 2 = 20.
        d[c].octet_length = col.ctype == CT_WCHAR || col.ctype == CT_WSTRING ? col.elem_size / 2
                            : col.ctype == CT_WVARCHAR32                     ? (col.elem_size - 4) / 2
                                                                             : col.elem_size;
    }
    *cols = d;
    return RC_OK;
}

uint32_t SCS_ExtendedFetchLong(uint32_t cursor, RowStatusSet **set, int32_t row, uint32_t *rowset_rows,
                               int32_t *row_count, uint16_t fetch_type)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (!s)
        return RC_BAD_ARGUMENT;
    reader_clear(s);
    uint32_t rc = SCS_ExtendedFetch(cursor, set, row, rowset_rows, row_count, fetch_type);
    if (rc != RC_OK)
        return rc;
    // Needed because the fill returns early for a rowset without rows or long columns, and values
    // of the previous rowset would still be served.
    if (s->long_cache && s->long_cache->ncols > 0)
        empty_dataset(s->long_cache);
    if (set && *set && (*set)->rows && s->long_cache)
        return scs_p_LongValueCacheFill((*set)->rows, s->long_cache);
    return RC_OK;
}

uint32_t SCS_GetLongData(uint32_t cursor, uint32_t column, uint32_t row, uint32_t max_length, uint8_t **data,
                         uint32_t *length, uint32_t *ctype, uint32_t *indicator)
{
    SCS_CURSOR *s = scs_p_State(cursor);
    if (!s)
        return RC_BAD_ARGUMENT;
    // Forward cursors do not read from the cache; the engine below gets the arguments unchecked.
    if (s->cursor_type == SCS_CT_FORWARD)
        return ENGINE_CALL_BELOW(below(s), GetData, uint32_t,
                                 (cursor, column, row, max_length, data, length, ctype, indicator));
    if (!data || !length || !ctype || !indicator)
        return RC_BAD_ARGUMENT;
    *data = nullptr;
    *length = 0;
    *indicator = (uint32_t)-4;
    const Dataset *cache = s->long_cache;
    if (!cache || cache->ncols == 0)
        return RC_NO_DATA_FOUND;
    // Both numbers count from 1; a 0 must be refused before 1 is subtracted below, where it would
    // wrap around.
    if (column < 1 || row < 1 || column > cache->ncols || row > cache->nrows)
        return RC_BAD_ARGUMENT;
    const DatasetColumn &col = cache->cols[column - 1];
    // Columns that are not long have no storage in the cache, so these tests must precede the read
    // of the cell.
    if (!col.ind || col.ind[row - 1] != IND_VALUE || col.elem_size < sizeof(DatasetLongCell))
        return RC_NO_DATA_FOUND;
    DatasetLongCell cell;
    memcpy(&cell, col.data + (size_t)(row - 1) * col.elem_size, sizeof cell);
    bool wide = col.ctype == CT_LONGWCHAR;
    // Asking for the same cell again continues it; any other cell starts at offset 0, so returning
    // to an earlier one reads it from the beginning.
    if (column != s->long_column || row != s->long_row) {
        // Length counts characters for wide text, so 70000 of them make 140000 bytes. The product
        // is taken in 64 bits and capped to fit the 32-bit counter.
        uint64_t size = wide ? 2ull * cell.length : cell.length;
        s->long_offset = 0;
        s->long_remaining = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)size;
        s->long_column = (uint16_t)column;
        s->long_row = (uint16_t)row;
    }
    *indicator = s->long_remaining;
    *ctype = col.ctype == CT_LONGCHAR ? CT_CHAR : wide ? CT_WCHAR : CT_BINARY;
    // A value read to its end answers RC_OK with null data, length 0 and indicator 0.
    if (s->long_remaining == 0)
        return RC_OK;
    /* in 64 bits: twice a maximum of characters does not fit in 32 */
    uint64_t want = wide ? 2ull * max_length : (uint64_t)max_length;
    // The indicator was set before this piece is taken off: 100000 binary bytes read with a
    // maximum of 40000 give pieces of 40000, 40000 and 20000, with indicators 100000, 60000 and
    // 20000.
    uint64_t piece = want < s->long_remaining ? want : s->long_remaining;
    // A maximum of 0 still allocates one byte, so that null means only lack of memory; such a call
    // reports the remaining size without advancing.
    uint8_t *buf = static_cast<uint8_t *>(malloc(piece == 0 ? 1 : (size_t)piece));
    if (!buf)
        return RC_NO_MEMORY;
    memcpy(buf, static_cast<const uint8_t *>(cell.buffer) + s->long_offset, (size_t)piece);
    s->long_offset += (uint32_t)piece;
    s->long_remaining -= (uint32_t)piece;
    *data = buf;
    *length = (uint32_t)piece;
    return RC_OK;
}

// Runs the items in order until one fails, is a select or returns a result set. The count array is
// handed to the caller even on failure, if asked for.
uint32_t SCS_ExecBatch(uint32_t cursor, uint16_t count, BatchItem *items, uint16_t *nrowcounts, int32_t **rowcounts)
{
    if (nrowcounts)
        *nrowcounts = 0;
    if (rowcounts)
        *rowcounts = nullptr;
    SCS_CURSOR *s = scs_p_State(cursor);
    int32_t *counts = static_cast<int32_t *>(calloc(count == 0 ? 1 : count, sizeof(int32_t)));
    // Errors are kept in rc instead of returning at once, so that the items' datasets are still
    // released at the end.
    uint32_t rc = !s ? RC_BAD_ARGUMENT : !counts ? RC_NO_MEMORY : RC_OK;
    uint16_t i = 0;
    bool stopped = false;
    for (; rc == RC_OK && i < count; i++) {
        BatchItem &it = items[i];
        const char *text = it.sql;
        // A first item without text runs the statement already prepared. The owner's text only
        // serves to classify it; the null sql is what goes to SCS_PrepareExecute.
        if (!text && i == 0 && s->owner)
            text = s->owner->request.text ? s->owner->request.text : s->owner->request.translated;
        if (scs_p_IsSelect(text)) {
            stopped = true;
            break;
        }
        bool call = scs_p_IsCall(text);
        Dataset *params = it.params;
        // Cleared before the call because the dataset passes on with it; otherwise the loop at the
        // end would free it a second time.
        it.params = nullptr;
        rc = SCS_PrepareExecute(cursor, it.sql, params, (uint16_t)it.ndescs, it.descs);
        /* a call without result sets answers that its output values wait: it ran, and the batch goes on */
        if (rc != RC_OK && rc != RC_OPTION_CHANGED && !(call && rc == RC_HAS_OUTPUT_PARAMETERS))
            break;
        rc = RC_OK;
        int32_t n = 0;
        // A count that cannot be read is reported as -2, a negative one as 0.
        counts[i] = SCS_GetInfo(cursor, SCS_INFO_ROWS, &n, 4, nullptr) != RC_OK ? -2 : n < 0 ? 0 : n;
        if (call && it.sql) {
            uint16_t ncols = 0;
            ColumnDesc *cols = nullptr;
            rc = ENGINE_CALL_BELOW(below(s), DescribeColumns, uint32_t, (cursor, &ncols, &cols));
            // A first column labelled "*" plus one of I, O, B or U does not count as a result set.
            // The last test is needed because strchr also matches the terminating zero of a bare
            // "*".
            bool result_set = rc == RC_OK && ncols > 0 &&
                              !(cols[0].label[0] == '*' && strchr("IOBU", cols[0].label[1]) && cols[0].label[1]);
            coldesc_Free(cols, ncols);
            if (rc != RC_OK)
                break;
            if (result_set) {
                /* it ran: counted, so that a client's retry never runs it twice */
                i++;
                stopped = true;
                break;
            }
        }
    }
    /* the datasets of the items that did not run are released here, as ownership passed with the call */
    for (uint16_t j = 0; j < count; j++) {
        release_params(items[j].params);
        items[j].params = nullptr;
    }
    // A failing item or an unrun select is not counted: with two updates before a select this is
    // 2, and the call returns RC_ONLY_DDL_DML.
    if (nrowcounts)
        *nrowcounts = i;
    if (rowcounts)
        *rowcounts = counts;
    else
        free(counts);
    if (rc == RC_OK && stopped)
        return RC_ONLY_DDL_DML;
    return rc;
}
