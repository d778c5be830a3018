/* sc_s_pos: positioned operations of SetPos (position, delete, update, add). Delete and update run
 * searched statements by the keys of the rowset's rows, add runs an INSERT, one row at a time on the helper
 * cursor; each row gets a status (1 deleted, 2 updated, 3 no row, 4 added, 5 error). With values
 * concurrency the WHERE clause also compares each old value, so a row changed by someone else since the
 * fetch is left alone.
 *
 * Rows are the rows of the current rowset only: a row beyond it answers 39, since its key was never
 * fetched. Key rows are found relative to the keyset's window start. Update and add name the table's own
 * columns (the select list's column names), never the result labels, which may be aliases. With the
 * parameter-description switch on, each row's statement is described below marker by marker. */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrs/ks.h"
#include "scrs/rvc.h"
#include "scrs/sc_keyset.h"
#include "scrs/sc_s.h"
#include "util/dsops.h"
#include "util/log.h"

namespace {

struct PosCtx {
    SCS_CURSOR *s;
    const EngineTable *t;
    uint32_t helper;
};

void release_values(Dataset **values)
{
    if (*values) {
        Dataset_Free(*values);
        free(*values);
        *values = nullptr;
    }
}

/* A name in the identifier quotes; the catalog-spelled names the analysis keeps are quoted already. */
std::string quoted(const SCS_CURSOR *s, const char *name)
{
    if (s->quote_char == 0 || name[0] == (char)s->quote_char)
        return name;
    return std::string(1, (char)s->quote_char) + name + std::string(1, (char)s->quote_char);
}

/* "[owner.]table" of the first table of the statement, or empty when there is none. */
std::string target_table(const SCS_CURSOR *s)
{
    if (!s->tables || s->tables->count == 0)
        return "";
    const auto *t = static_cast<const SCR_TABLEREF *>(list_Item(s->tables, 0));
    std::string out;
    if (t->owner && t->owner[0])
        out = quoted(s, t->owner) + ".";
    return out + quoted(s, t->name ? t->name : "");
}

std::vector<std::string> key_names(const SCS_CURSOR *s)
{
    std::vector<std::string> out;
    const ItemList *k = s->keyset ? s->keyset->key_columns : nullptr;
    for (uint32_t i = 0; k && i < k->count; i++)
        out.push_back(quoted(s, static_cast<const SCS_COLDESC *>(list_Item(k, i))->column));
    return out;
}

/* The columns whose old values the values rows hold. */
std::vector<std::string> value_names(const SCS_CURSOR *s)
{
    std::vector<std::string> out;
    const ItemList *l = s->values_source == 2 ? s->select_columns : s->table_columns;
    for (uint32_t i = 0; l && i < l->count; i++)
        out.push_back(quoted(s, static_cast<const SCS_COLDESC *>(list_Item(l, i))->column));
    return out;
}

/* The table column behind result column c (from 1): the select list's column, else the described base
 * column, else (an expression) the label. */
std::string column_name(SCS_CURSOR *s, uint16_t c)
{
    const ItemList *sel = s->select_columns;
    if (sel && c <= sel->count) {
        const auto *d = static_cast<const SCS_COLDESC *>(list_Item(sel, c - 1u));
        if (d->item_kind == SCS_ITEM_COLUMN && d->column[0])
            return quoted(s, d->column);
    }
    const ColumnDesc &cd = s->result_cols[c - 1];
    if (cd.base_column && cd.base_column[0])
        return quoted(s, cd.base_column);
    return quoted(s, cd.label);
}

/* The names of the columns the column array names, walked in result-column order. 0 or 17. */
uint32_t set_names(SCS_CURSOR *s, const uint16_t *columns, uint16_t count, std::vector<std::string> *out)
{
    uint32_t rc = scs_p_GetResultColDescs(s);
    if (rc != RC_OK)
        return rc;
    if (s->select_columns == nullptr) {
        /* the select list's own column names, asked once per analysis */
        s->select_columns = list_New(sizeof(SCS_COLDESC));
        if (s->select_columns == nullptr)
            return RC_NO_MEMORY;
        if (scs_p_SelectColsGet(s, s->select_columns, nullptr) != RC_OK)
            s->select_columns->count = 0;
    }
    uint16_t next = 0;
    for (uint16_t c = 1; c <= s->nresult_cols && next < count; c++) {
        if (columns[next] != c)
            continue;
        out->push_back(column_name(s, c));
        next++;
    }
    return next < count ? RC_BAD_COLUMN_NUMBER : RC_OK;
}

uint32_t pass_descs(PosCtx &p);

/* Prepares sql on the helper cursor unless the helper holds that very statement prepared already (the same
 * positioned operation again on the same rowset): preparing a changed statement, whose parameters the
 * driver describes, costs more than running it. */
uint32_t prepare_helper(PosCtx &p, const std::string &sql)
{
    return ks_p_PrepareBelow(p.s, p.helper, sql.c_str());
}

/* Runs the statement prepared on the helper cursor with the row's parameters (which pass below); rows affected
 * in *affected (may be none). */
uint32_t run_row(PosCtx &p, Dataset *params, uint32_t *affected)
{
    uint32_t rc = ENGINE_CALL_BELOW(p.t, SetParams, uint32_t, (p.helper, params));
    if (rc == RC_OK)
        rc = pass_descs(p);
    if (rc == RC_OK)
        rc = ENGINE_CALL_BELOW(p.t, Execute, uint32_t, (p.helper));
    if (rc == RC_OK && affected) {
        int32_t n = 0;
        rc = ENGINE_CALL_BELOW(p.t, GetInfo, uint32_t, (p.helper, SCS_INFO_ROWS, &n, 4, nullptr));
        *affected = rc == RC_OK && n > 0 ? (uint32_t)n : 0;
    }
    return rc;
}

void free_params(Dataset *ds)
{
    if (ds) {
        Dataset_Free(ds);
        free(ds);
    }
}

/* The key values of key row k (absolute, 0-based) as one parameter set; none when the keyset does not hold it. */
uint32_t key_params(SCS_CURSOR *s, uint32_t k, Dataset **out)
{
    *out = nullptr;
    KS_KEYSET *ks = s->keyset;
    if (!ks || !ks->keys || ks->window_start < 0 || k < (uint32_t)ks->window_start ||
        k - (uint32_t)ks->window_start >= ks->keys->nrows)
        return RC_GENERAL_ERROR;
    return KS_KeyParamsFromRows(ks->keys, k - (uint32_t)ks->window_start, 1, 1, out, (int32_t)s->key_value_form, 0,
                                0, nullptr, nullptr);
}

/* Puts front's columns before back's (front is freed); back becomes the joined set. */
uint32_t join_front(Dataset *front, Dataset *back)
{
    uint32_t rc = Dataset_PrependColumns(back, front);
    free_params(front);
    return rc;
}

/* The description of result column c (from 1) as the column it is, for a marker of the SET or insert list. */
SCS_COLDESC result_coldesc(const SCS_CURSOR *s, uint16_t c)
{
    SCS_COLDESC d{};
    const ColumnDesc &cd = s->result_cols[c - 1];
    d.sql_type = (int16_t)cd.sql_type;
    d.size = cd.column_size;
    d.digits = (int16_t)cd.decimal_digits;
    return d;
}

/* With the parameter-description switch on, the layer's own descriptions follow the statement's markers:
 * the SET or insert columns (given), then the key columns (keys), then the values columns whose old value is
 * not null (nulls: one flag per values column, none when the statement has no values suffix). */
uint32_t own_descs(SCS_CURSOR *s, const std::vector<SCS_COLDESC> &front, bool keys, const uint16_t *nulls,
                   uint16_t nvalues)
{
    if (!s->paramdesc_switch)
        return RC_OK;
    s->nown_params = 0;
    uint32_t rc = front.empty() ? RC_OK : scs_p_AddParamDescs(s, front.data(), (uint32_t)front.size(), 0);
    const ItemList *k = s->keyset ? s->keyset->key_columns : nullptr;
    for (uint32_t i = 0; rc == RC_OK && keys && k && i < k->count; i++)
        rc = scs_p_AddParamDescs(s, static_cast<const SCS_COLDESC *>(list_Item(k, i)), 1, 0);
    const ItemList *l = s->values_source == 2 ? s->select_columns : s->table_columns;
    for (uint32_t i = 0; rc == RC_OK && nulls && l && i < l->count && i < nvalues; i++)
        if (!nulls[i])
            rc = scs_p_AddParamDescs(s, static_cast<const SCS_COLDESC *>(list_Item(l, i)), 1, 0);
    return rc;
}

/* Passes the own descriptions below for the statement on the helper cursor when the switch is on. */
uint32_t pass_descs(PosCtx &p)
{
    if (!p.s->paramdesc_switch)
        return RC_OK;
    return ENGINE_CALL_BELOW(p.t, SetParamDescs, uint32_t,
                             (p.helper, p.s->nown_params, reinterpret_cast<ParamDesc *>(p.s->own_params)));
}

/* Key range b..e (absolute key rows) of delete and update, and the caller's values row of key b + i. */
struct Range {
    int64_t b, e;
    bool all;
    uint32_t nstatus;
};

uint32_t pos_range(SCS_CURSOR *s, int32_t row, Range *r)
{
    int64_t start = s->cursor_type == SCS_CT_DYNAMIC ? 1 : s->rowset_start;
    if (start < 1)
        start = 1;
    KS_KEYSET *ks = s->keyset;
    int64_t last = ks && ks->keys ? (int64_t)(ks->window_start < 0 ? 0 : ks->window_start) + ks->keys->nrows - 1 : -1;
    if (row == -2) {
        r->all = true;
        r->b = start - 1;
        r->e = r->b + (int64_t)s->rowset_size - 1;
        if (r->e > last)
            r->e = last;
        r->nstatus = s->rowset_size > 1 ? s->rowset_size : 1;
    } else {
        /* a row the rowset does not hold names a key never fetched */
        if (row < 1 || (uint32_t)row > s->rowset_size)
            return RC_ROW_RANGE;
        r->all = false;
        r->b = r->e = start + row - 2;
        r->nstatus = 1;
    }
    return RC_OK;
}

/* The values row holding the old values of key row k (absolute): a static cursor reads the values of all its
 * rows once, in key order, so its row is the key's (less the window start when they live in files); the other
 * cursors read the rowset's, and row is the caller's. */
uint32_t values_row(const SCS_CURSOR *s, int64_t k, uint32_t row)
{
    if (s->cursor_type != SCS_CT_STATIC || s->values_source == 2)
        return row;
    if (s->values_cache && s->values_cache->state == DSC_IN_FILES)
        k -= s->values_window_start < 0 ? 0 : s->values_window_start;
    return k < 0 ? UINT32_MAX : (uint32_t)k;
}

/* The old values of the caller's row i as parameters (non-null only) and the null flags; the statement
 * "base" extended with the values suffix for them. */
uint32_t values_suffix(SCS_CURSOR *s, uint32_t vrow, const std::string &base, std::string *sql, Dataset **olds,
                       bool *had_null, std::vector<uint16_t> *null_flags)
{
    *olds = nullptr;
    *had_null = false;
    Dataset *vr = s->values_rows;
    std::vector<std::string> names = value_names(s);
    if (!vr || vrow >= vr->nrows || vr->ncols < names.size())
        return RC_GENERAL_ERROR;
    uint16_t nulls = 0;
    uint16_t *flags = nullptr;
    uint32_t rc = KS_KeyParamsFromRows(vr, vrow, 1, 1, olds, (int32_t)s->key_value_form, 0, 1, &nulls, &flags);
    if (rc != RC_OK)
        return rc;
    *sql = base;
    for (size_t c = 0; c < names.size(); c++) {
        bool null = flags && flags[c];
        *sql += " AND " + names[c] + (null ? " IS NULL" : " = ?");
        *had_null |= null;
        null_flags->push_back(null ? 1 : 0);
    }
    free(flags);
    return RC_OK;
}

/* The end of every operation: the values dataset (and the column array when given) released, the helper's
 * error accumulation off, and the client cursor's error list replaced by the helper's. */
void pos_end(PosCtx &p, Dataset *values, uint16_t *columns)
{
    if (p.s->setpos_values == values)
        p.s->setpos_values = nullptr;
    release_values(&values);
    if (columns) {
        if (p.s->setpos_columns == columns)
            p.s->setpos_columns = nullptr;
        free(columns);
    }
    scs_p_ErrorAccumulate(p.helper, 0);
    CursorRecord *owner = p.s->owner;
    CursorRecord *helper = scs_p_Cursor(p.helper);
    if (owner && helper && owner != helper) {
        ErrList_Free(&owner->errors);
        owner->errors.head = helper->errors.head;
        helper->errors.head = nullptr;
    }
}

/* Delete (update_cols none) or update of the rows b..e. */
uint32_t pos_change(SCS_CURSOR *s, int32_t row, uint16_t **statuses, uint32_t *status_count, Dataset *values,
                    uint16_t *columns, uint16_t ncolumns, bool update, const uint32_t *bookmarks = nullptr,
                    uint16_t nbookmarks = 0)
{
    PosCtx p = {s, s->lower->table, s->helper_cursor};
    uint32_t rc = scs_p_CheckUpdatable(s);
    Range r{};
    if (rc == RC_OK && bookmarks) {
        /* rows named by bookmarks: key row bookmark - 1 each, values row i, old values at the rowset's row */
        r.all = true;
        r.b = 0;
        r.e = (int64_t)nbookmarks - 1;
        r.nstatus = nbookmarks;
    } else if (rc == RC_OK) {
        rc = pos_range(s, row, &r);
    }
    if (rc == RC_OK && s->concurrency == SCS_CC_READ_ONLY)
        rc = RC_BAD_ARGUMENT;
    std::vector<std::string> keys = key_names(s);
    std::string table = target_table(s);
    if (rc == RC_OK && (keys.empty() || table.empty()))
        rc = RC_GENERAL_ERROR;
    std::vector<std::string> sets;
    if (rc == RC_OK && update)
        rc = set_names(s, columns, ncolumns, &sets);
    std::vector<SCS_COLDESC> set_descs;
    for (uint16_t i = 0; rc == RC_OK && update && s->paramdesc_switch && i < ncolumns; i++)
        set_descs.push_back(result_coldesc(s, columns[i]));
    if (rc == RC_OK)
        rc = own_descs(s, set_descs, true, nullptr, 0);
    uint16_t *st = nullptr;
    if (rc == RC_OK && !(st = static_cast<uint16_t *>(malloc(r.nstatus * sizeof(uint16_t)))))
        rc = RC_NO_MEMORY;
    if (rc != RC_OK) {
        pos_end(p, values, update ? columns : nullptr);
        return rc;
    }
    std::string base = update ? "UPDATE " + table + " SET " : "DELETE FROM " + table + " WHERE ";
    if (update) {
        for (size_t i = 0; i < sets.size(); i++)
            base += (i ? ", " : "") + sets[i] + " = ?";
        base += " WHERE ";
    }
    for (size_t i = 0; i < keys.size(); i++)
        base += (i ? " AND " : "") + keys[i] + " = ?";
    bool by_values = s->concurrency == SCS_CC_VALUES;
    if (!by_values)
        rc = prepare_helper(p, base);
    if (rc == RC_OK)
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "SetPos: %s", base.c_str());
    scs_p_ErrorAccumulate(p.helper, 1);
    CursorRecord *helper = scs_p_Cursor(p.helper);
    if (helper)
        ErrList_Free(&helper->errors);
    KS_KEYSET *ks = s->keyset;
    for (uint32_t i = 0; i < r.nstatus; i++)
        st[i] = KS_ROW_NOROW;
    uint32_t done = 0;
    bool rebuild = true;
    std::vector<uint32_t> updated;
    for (int64_t at = r.b; rc == RC_OK && at <= r.e; at++) {
        uint32_t i = (uint32_t)(at - r.b);
        int64_t k = bookmarks ? (int64_t)bookmarks[i] - 1 : at;
        /* the new values hold one row per rowset row in all-rows mode, else one; the old values the rowset */
        uint32_t nrow = r.all ? i : 0;
        uint32_t vrow = r.all ? i : (uint32_t)row - 1;
        if (bookmarks)
            vrow = (uint32_t)(k - (s->rowset_start > 0 ? s->rowset_start - 1 : 0));
        if (by_values)
            vrow = values_row(s, k, vrow);
        uint32_t kr = (uint32_t)(k - (ks->window_start < 0 ? 0 : ks->window_start));
        /* a first values cell of 0xFFFC leaves the row as it is */
        if (values && values->ncols > 0 && nrow < values->nrows && values->cols[0].ind[nrow] == 0xFFFC) {
            st[i] = ks->status && kr < ks->status_count ? ks->status[kr] : (uint16_t)KS_ROW_SUCCESS;
            continue;
        }
        Dataset *params = nullptr;
        uint32_t rrc = key_params(s, (uint32_t)k, &params);
        if (rrc == RC_OK && by_values) {
            Dataset *olds = nullptr;
            std::string sql;
            bool had_null = false;
            std::vector<uint16_t> nulls;
            rrc = values_suffix(s, vrow, base, &sql, &olds, &had_null, &nulls);
            if (rrc == RC_OK && (rebuild || had_null))
                rrc = own_descs(s, set_descs, true, nulls.data(), (uint16_t)nulls.size());
            if (rrc == RC_OK && olds && olds->ncols > 0) {
                /* keys first, then the old values that are not null */
                rrc = Dataset_PrependColumns(olds, params);
                free_params(params);
                params = olds;
                olds = nullptr;
            }
            free_params(olds);
            if (rrc == RC_OK && (rebuild || had_null)) {
                /* a failed prepare of a values statement ends the whole operation */
                rc = prepare_helper(p, sql);
                if (rc != RC_OK) {
                    free_params(params);
                    break;
                }
                log_printf(LOGL_DEBUG, __FILE__, __LINE__, "SetPos: %s", sql.c_str());
            }
            rebuild = had_null;
        }
        if (rrc == RC_OK && update) {
            Dataset *news = nullptr;
            rrc = KS_KeyParamsFromRows(values, nrow, 1, 1, &news, (int32_t)s->key_value_form, 1, 0, nullptr, nullptr);
            if (rrc == RC_OK)
                rrc = join_front(news, params);
        }
        uint32_t affected = 0;
        if (rrc == RC_OK) {
            rrc = run_row(p, params, &affected);
            params = nullptr;
        }
        free_params(params);
        uint16_t status = rrc == RC_OK && affected > 0 ? (update ? KS_ROW_UPDATED : KS_ROW_DELETED) : KS_ROW_ERROR;
        if (ks->status && kr < ks->status_count)
            ks->status[kr] = status;
        st[i] = status;
        if (status != KS_ROW_ERROR) {
            done++;
            if (update)
                updated.push_back(i);
        }
    }
    if (rc == RC_OK && update && !updated.empty() && s->cursor_type == SCS_CT_DYNAMIC && s->rowversion_mode &&
        s->rvc && s->values_rows) {
        /* the changed rows' versions, so that the next dynamic fetch does not report the cursor's own change */
        std::vector<uint8_t> kd(16 * updated.size()), rd(16 * updated.size());
        std::vector<uint16_t> vst(updated.size(), KS_ROW_UPDATED);
        for (size_t j = 0; j < updated.size(); j++) {
            int64_t key = bookmarks ? (int64_t)bookmarks[updated[j]] - 1 : r.b + updated[j];
            uint32_t kr = (uint32_t)(key - (ks->window_start < 0 ? 0 : ks->window_start));
            if (RVC_RowDigest(ks->keys, kr, &kd[16 * j]) != RC_OK ||
                RVC_RowDigest(s->values_rows, r.all ? updated[j] : (uint32_t)row - 1, &rd[16 * j]) != RC_OK)
                vst[j] = KS_ROW_ERROR;
        }
        RVC_UpdateRowVers(s->rvc, kd.data(), rd.data(), vst.data(), (int32_t)updated.size());
        for (size_t j = 0; j < updated.size(); j++)
            if (vst[j] == KS_ROW_ERROR)
                st[updated[j]] = KS_ROW_ERROR;
    }
    s->setpos_rows_affected = (int32_t)done;
    if (rc == RC_OK) {
        if (done == 0)
            rc = RC_NO_ROWS_AFFECTED;
        else if (r.all && done < (bookmarks ? nbookmarks : s->rowset_size))
            rc = RC_MANY_ROWS_AFFECTED;
    }
    if (rc == RC_OK || rc == RC_NO_ROWS_AFFECTED || rc == RC_MANY_ROWS_AFFECTED) {
        *statuses = st;
        if (status_count)
            *status_count = r.nstatus;
    } else {
        free(st);
    }
    pos_end(p, values, update ? columns : nullptr);
    return rc;
}

} // namespace

uint32_t scs_p_ChangeByBookmarks(SCS_CURSOR *s, bool update, const uint32_t *bookmarks, uint16_t n,
                                 Dataset *values, uint16_t *columns, uint16_t ncolumns, uint16_t **statuses)
{
    uint32_t count = 0;
    return pos_change(s, 0, statuses, &count, values, columns, ncolumns, update, bookmarks, n);
}

uint32_t scs_p_SetPosDispatch(SCS_CURSOR *s, int32_t row, int16_t op, uint16_t **statuses, uint32_t *status_count,
                              Dataset *values, uint16_t *columns)
{
    switch (op) {
    case 0:
        return RC_OK;
    case 1:
        return RC_NOT_CAPABLE;
    case 2:
        if (statuses == nullptr || values == nullptr || columns == nullptr)
            return RC_BAD_ARGUMENT;
        return scs_p_SetPosUpdate(s, row, statuses, status_count, values, columns);
    case 3:
        if (statuses == nullptr)
            return RC_BAD_ARGUMENT;
        return scs_p_SetPosDelete(s, row, statuses, status_count, values);
    case 4:
        if (statuses == nullptr || values == nullptr || columns == nullptr)
            return RC_BAD_ARGUMENT;
        return scs_p_SetPosAdd(s, row, statuses, status_count, values, columns);
    default:
        return RC_OK;
    }
}

uint32_t scs_p_SetPosDelete(SCS_CURSOR *s, int32_t row, uint16_t **statuses, uint32_t *status_count,
                            Dataset *values)
{
    return pos_change(s, row, statuses, status_count, values, nullptr, 0, false);
}

uint32_t scs_p_SetPosUpdate(SCS_CURSOR *s, int32_t row, uint16_t **statuses, uint32_t *status_count,
                            Dataset *values, uint16_t *columns)
{
    return pos_change(s, row, statuses, status_count, values, columns, values ? values->ncols : 0, true);
}

uint32_t scs_p_SetPosAdd(SCS_CURSOR *s, int32_t row, uint16_t **statuses, uint32_t *status_count,
                         Dataset *values, uint16_t *columns)
{
    PosCtx p = {s, s->lower->table, s->helper_cursor};
    uint32_t rc = scs_p_CheckUpdatable(s);
    std::string table = target_table(s);
    std::vector<std::string> cols;
    if (rc == RC_OK)
        rc = table.empty() ? RC_GENERAL_ERROR : set_names(s, columns, values->ncols, &cols);
    uint32_t n = row == -2 ? s->rowset_size : 1;
    if (rc == RC_OK && n > values->nrows)
        n = values->nrows;
    uint32_t nstatus = row == -2 && s->rowset_size > 1 ? s->rowset_size : 1;
    uint16_t *st = nullptr;
    if (rc == RC_OK && !(st = static_cast<uint16_t *>(malloc(nstatus * sizeof(uint16_t)))))
        rc = RC_NO_MEMORY;
    if (rc == RC_OK) {
        std::string sql = "INSERT INTO " + table + " ( ";
        for (size_t i = 0; i < cols.size(); i++)
            sql += (i ? ", " : "") + cols[i];
        sql += " ) VALUES ( ";
        for (size_t i = 0; i < cols.size(); i++)
            sql += i ? ", ?" : "?";
        sql += " )";
        std::vector<SCS_COLDESC> descs;
        for (uint16_t i = 0; s->paramdesc_switch && i < values->ncols; i++)
            descs.push_back(result_coldesc(s, columns[i]));
        rc = own_descs(s, descs, false, nullptr, 0);
        if (rc == RC_OK)
            rc = prepare_helper(p, sql);
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "SetPos: %s", sql.c_str());
    }
    if (rc != RC_OK) {
        free(st);
        pos_end(p, values, columns);
        return rc;
    }
    scs_p_ErrorAccumulate(p.helper, 1);
    CursorRecord *helper = scs_p_Cursor(p.helper);
    if (helper)
        ErrList_Free(&helper->errors);
    for (uint32_t i = 0; i < nstatus; i++)
        st[i] = KS_ROW_NOROW;
    uint32_t done = 0, asked = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t vrow = row == -2 ? i : 0;
        if (values->ncols > 0 && values->cols[0].ind[vrow] == 0xFFFC)
            continue;
        asked++;
        Dataset *params = nullptr;
        uint32_t rrc =
            KS_KeyParamsFromRows(values, vrow, 1, 1, &params, (int32_t)s->key_value_form, 1, 0, nullptr, nullptr);
        if (rrc == RC_OK) {
            rrc = run_row(p, params, nullptr);
            params = nullptr;
        }
        free_params(params);
        st[i] = rrc == RC_OK ? KS_ROW_ADDED : KS_ROW_ERROR;
        done += rrc == RC_OK;
    }
    s->setpos_rows_affected = (int32_t)done;
    rc = done < asked ? RC_ERROR_IN_ROW : RC_OK;
    *statuses = st;
    if (status_count)
        *status_count = nstatus;
    pos_end(p, values, columns);
    return rc;
}
