/* sc_s_anal: what a statement is, found out when it is prepared: its kind, tables, columns, key columns,
 * select list and ORDER BY; the refusals of statements that the requested cursor cannot serve, and the
 * downgrade of a cursor to static read-only where the layer cannot give more. */
#include <strings.h>

#include <cstdlib>

#include "scrs/ks.h"
#include "scrs/rvc.h"
#include "scrs/sc_s.h"
#include "scrs/ss.h"
#include "util/log.h"

namespace {

// Skips blanks, tabs and line ends, then compares without regard to case. The character after the
// word must not continue an identifier, so "select*" and "SELECT 1" pass while "SELECTED" and
// "SELECT_X" fail. A text that opens with a comment or a parenthesis gives false, as does a null
// pointer.
bool first_word_is_select(const char *sql)
{
    if (sql == nullptr)
        return false;
    while (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n')
        sql++;
    return strncasecmp(sql, "SELECT", 6) == 0 &&
           !(sql[6] == '_' || (sql[6] >= '0' && sql[6] <= '9') || ((sql[6] | 0x20) >= 'a' && (sql[6] | 0x20) <= 'z'));
}

uint32_t set_below(SCS_CURSOR *s, uint32_t option, uint32_t value)
{
    return ENGINE_CALL_BELOW(s->lower->table, SetOption, uint32_t, (s->cursor, option, &value));
}

uint32_t alloc_below(SCS_CURSOR *s, uint32_t *cursor)
{
    // A handle that exists is kept, so a repeated call costs nothing and does not allocate a
    // second cursor.
    if (*cursor != 0)
        return RC_OK;
    // The engine writes into a local, and the caller's field changes after success alone. A failed
    // attempt leaves it 0, so the next call tries again.
    uint32_t h = 0;
    if (ENGINE_CALL_BELOW(s->lower->table, CursorAlloc, uint32_t, (s->connection, &h)) != RC_OK)
        return RC_GENERAL_ERROR;
    *cursor = h;
    return RC_OK;
}

uint32_t new_list(ItemList **list, uint64_t item_size, ListItemFn release)
{
    // The old list goes first, with the release function its items need, so every analysis starts
    // from an empty list. Pass null for items that own nothing, such as the column descriptors.
    list_Free(list, release);
    *list = list_New(item_size);
    return *list != nullptr ? RC_OK : RC_NO_MEMORY;
}

/* An ORDER BY column names a key column: equal column names and, where the ORDER BY column gives them, equal
 * table and owner. */
bool order_names_key(const SCS_ORDERCOL &o, const SCS_COLDESC &k)
{
    // The comparison is exact, so both sides must already carry the catalog's spelling, quotes
    // included. An ORDER BY column without a table matches a key column of that name from
    // whichever table; the owner counts when a table is given too.
    if (strcmp(o.column, k.column) != 0)
        return false;
    if (o.table[0] == '\0')
        return true;
    return strcmp(o.table, k.table) == 0 && (o.owner[0] == '\0' || strcmp(o.owner, k.owner) == 0);
}

/* A column without SQL type takes it from the table column of the same names; false when there is none. */
template <class C> bool complete_type(SCS_CURSOR *s, C &col)
{
    // Type 0 stands for not yet known, so a column that has its type is left as it is.
    if (col.sql_type != 0)
        return true;
    if (s->table_columns == nullptr)
        return false;
    // The search key is zeroed first. An empty table or owner matches anything in
    // scs_p_TblDescFind, so an unqualified column takes the type of the first table column with
    // its name.
    SCS_COLDESC key{};
    memcpy(key.column, col.column, sizeof key.column);
    memcpy(key.table, col.table, sizeof key.table);
    memcpy(key.owner, col.owner, sizeof key.owner);
    SCS_COLDESC *t = scs_p_TblDescFind(reinterpret_cast<SCS_COLDESC *>(s->table_columns->items),
                                       s->table_columns->count, &key, nullptr);
    if (t == nullptr)
        return false;
    col.sql_type = t->sql_type;
    col.size = t->size;
    col.digits = t->digits;
    return true;
}

ItemList *key_columns(SCS_CURSOR *s)
{
    return s->keyset != nullptr ? s->keyset->key_columns : nullptr;
}

/* Forward-only SELECT analysed for key information (the column attributes of its result). */
uint32_t analyse_key_info(SCS_CURSOR *s)
{
    // The caller must have a keyset in place; its key column list is filled here and read later by
    // scs_p_IsKeyColumn and scs_p_SelListAddKeysnXpandWC.
    KS_KEYSET *ks = s->keyset;
    // The keyset holds the table count in one byte, so 300 tables are stored as 255 instead of
    // wrapping round to 44.
    ks->tables = static_cast<uint8_t>(s->tables->count > 255 ? 255 : s->tables->count);
    if (new_list(&ks->key_columns, sizeof(SCS_COLDESC), nullptr) != RC_OK)
        return RC_NO_MEMORY;
    auto *refs = reinterpret_cast<SCR_TABLEREF *>(s->tables->items);
    // The primary key lookup is tried first and the general key search is the fallback. Finding no
    // key columns is accepted here, because the names of the result columns can still be answered
    // without them.
    uint32_t rc = KS_GetKeyColDescs_PKeys(s, refs, s->tables->count, nullptr);
    if (rc != RC_OK)
        rc = KS_GetKeyColDescs(s, s->tables);
    if (rc != RC_OK && rc != RC_NO_KEY_COLUMNS) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "ks_GetKeyColDescs_PKeys failed");
        return rc;
    }
    if (new_list(&s->table_columns, sizeof(SCS_COLDESC), nullptr) != RC_OK)
        return RC_NO_MEMORY;
    rc = scs_p_GetTblColDescs(s, refs, s->tables->count, 0, s->table_columns);
    if (rc != RC_OK) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "scs_p_GetTblColDescs failed");
        return rc;
    }
    if (new_list(&s->select_columns, sizeof(SCS_COLDESC), nullptr) != RC_OK)
        return RC_NO_MEMORY;
    // Two lists come back: select_columns with the wildcards expanded, and this one as written,
    // which later shows whether a wildcard was there. It belongs to this function and must be
    // freed on each path, also after a failed call.
    ItemList *items = nullptr;
    rc = scs_p_SelectColsGet(s, s->select_columns, &items);
    if (rc != RC_OK) {
        list_Free(&items, nullptr);
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "scs_p_SelectColsGet failed");
        return rc;
    }
    // This must run before the keys are added: it gives the selected columns the catalog's names,
    // and the search for missing key columns compares those names exactly.
    rc = scs_p_SelectCol_ColDescComplete(s);
    if (rc != RC_OK) {
        list_Free(&items, nullptr);
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "scs_p_SelectCol_ColDescComplete failed");
        return rc;
    }
    uint32_t changed = 0;
    rc = scs_p_SelListAddKeysnXpandWC(s, items, &changed);
    list_Free(&items, nullptr);
    if (rc != RC_OK) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "scs_p_SelListAddKeysnXpandWC failed");
        return rc;
    }
    // The rewritten statement arrives in analysis.errpos and has to be prepared on the cursor, or
    // the result would lack the added columns. An unchanged select list needs no new prepare.
    if (changed && s->analysis.errpos != nullptr) {
        rc = ENGINE_CALL_BELOW(s->lower->table, Prepare, uint32_t, (s->cursor, s->analysis.errpos));
        if (rc != RC_OK)
            return rc;
    }
    // Set last on purpose: scs_p_ColAttributes answers nothing until this flag is there, so it
    // does not read a half-built column list after an early return.
    s->flags |= SCS_F_KEY_INFO;
    return RC_OK;
}

/* Scrollable cursors: the columns and key columns that their fetches and positioned operations need. */
uint32_t analyse_scrollable(SCS_CURSOR *s)
{
    auto *refs = reinterpret_cast<SCR_TABLEREF *>(s->tables->items);
    uint32_t rc;
    // Column descriptions are needed by a dynamic cursor, and by value concurrency as long as the
    // statement can be updated. For a join under value concurrency on a static cursor this whole
    // block is skipped.
    if (s->cursor_type == SCS_CT_DYNAMIC || (s->concurrency == SCS_CC_VALUES && scs_p_CheckUpdatable(s) == 0)) {
        if (new_list(&s->table_columns, sizeof(SCS_COLDESC), nullptr) != RC_OK)
            return RC_NO_MEMORY;
        rc = scs_p_GetTblColDescs(s, refs, s->tables->count, 1, s->table_columns);
        if (rc != RC_OK) {
            log_printf(LOGL_DEBUG, __FILE__, __LINE__, "scs_p_GetTblColDescs failed");
            return rc;
        }
        if (s->values_source == 2) {
            if (new_list(&s->select_columns, sizeof(SCS_COLDESC), nullptr) != RC_OK)
                return RC_NO_MEMORY;
            rc = scs_p_SelectColsGet(s, s->select_columns, nullptr);
            if (rc != RC_OK) {
                log_printf(LOGL_DEBUG, __FILE__, __LINE__, "scs_p_SelectColsGet failed");
                return rc;
            }
            // Parameter descriptions need an SQL type for each selected column. One that has no
            // type and matches no table column ends the analysis with an error.
            if (s->paramdesc_switch) {
                for (uint32_t i = 0; i < s->select_columns->count; i++)
                    if (!complete_type(s, *static_cast<SCS_COLDESC *>(list_Item(s->select_columns, i))))
                        return RC_GENERAL_ERROR;
            }
        }
    }
    // Keys serve to find a row again. A static cursor that is read-only, or whose statement cannot
    // be updated, does not do that; the other combinations need them.
    bool needs_keys = !(s->cursor_type == SCS_CT_STATIC &&
                        (s->concurrency == SCS_CC_READ_ONLY || scs_p_CheckUpdatable(s) != 0));
    if (needs_keys) {
        rc = KS_GetKeyColDescs(s, s->tables);
        // Tables without usable key columns do not refuse the statement: the cursor becomes static
        // and read-only, and the analysis goes on with the new type.
        if (rc == RC_NO_KEY_COLUMNS) {
            rc = scs_p_ChangeCursorType(s);
            if (rc != RC_OK) {
                log_printf(LOGL_DEBUG, __FILE__, __LINE__, "KS_GetKeyColDescs failed");
                return rc;
            }
        } else if (rc != RC_OK) {
            log_printf(LOGL_DEBUG, __FILE__, __LINE__, "KS_GetKeyColDescs failed");
            return rc;
        }
    }
    // This reads cursor_type afresh, after the possible downgrade above. A dynamic cursor that has
    // just become static must skip the ordering columns, which would otherwise be set up for keys
    // that do not exist.
    if (s->cursor_type == SCS_CT_DYNAMIC || (s->cursor_type == SCS_CT_KEYSET && s->keyset_size > 0)) {
        rc = scs_p_OrderingColsSet(s);
        if (rc != RC_OK)
            return rc;
    }
    if (s->stmt_flags & SCR_F_ORDER_BY)
        scs_p_KeyOrderPosMark(s);
    return RC_OK;
}

uint32_t analyse_select(SCS_CURSOR *s)
{
    // Later refusals read stmt_flags, not the analysis: scs_p_CheckUpdatable and
    // scs_p_OrderingColsSet depend on this copy.
    s->stmt_flags = s->analysis.flags;
    bool keyed = s->cursor_type == SCS_CT_KEYSET || s->cursor_type == SCS_CT_DYNAMIC;
    if ((s->stmt_flags & SCR_F_OUTER_JOIN) && keyed)
        return RC_OUTER_JOIN_NEEDS_STATIC;
    // A keyset cursor is refused before any catalog call is made. A dynamic one meets the same two
    // refusals later, in scs_p_OrderingColsSet, unless it was downgraded before.
    if (s->cursor_type == SCS_CT_KEYSET) {
        if (s->stmt_flags & SCR_F_GROUP_BY)
            return RC_SELECT_HAS_GROUP_BY;
        if (s->stmt_flags & SCR_F_UNION)
            return RC_SELECT_HAS_UNION;
    }
    // Table references own their strings, so the old list needs scr_p_TableRefFree to release
    // them.
    if (new_list(&s->tables, sizeof(SCR_TABLEREF), scr_p_TableRefFree) != RC_OK)
        return RC_NO_MEMORY;
    uint32_t rc = SCR_TablesGet(&s->analysis, s->tables, s->no_qualifier);
    if (rc != RC_OK) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "SCR_TablesGet failed");
        return rc;
    }
    if (s->tables->count == 0) {
        if (keyed)
            return RC_PREPARE_NEEDS_STATIC;
        return RC_OK; /* a static or forward-only SELECT without tables has nothing more to know */
    }
    /* a static read-only cursor serves its snapshot as it comes: nothing positions on its rows, so it needs
     * neither the catalog's names of its tables (a table the catalog does not list, DUAL or a synonym, works)
     * nor its ORDER BY columns */
    if (s->cursor_type == SCS_CT_STATIC && s->concurrency == SCS_CC_READ_ONLY)
        return RC_OK;
    // From here the references carry the catalog's own spelling. It has to come before the ORDER
    // BY, column and key steps, which match names against it.
    rc = scs_p_GetTblDescs(s, reinterpret_cast<SCR_TABLEREF *>(s->tables->items), s->tables->count);
    if (rc != RC_OK)
        return rc;
    if (s->cursor_type != SCS_CT_FORWARD && (s->stmt_flags & SCR_F_ORDER_BY)) {
        rc = scs_p_OrderColsGet(s);
        if (rc != RC_OK)
            return rc;
        // Positions such as ORDER BY 2 are resolved in the parsed statement, and the text is then
        // rendered again so that stmt_text agrees with the tree.
        if (s->stmt_flags & SCR_F_ORDER_BY_POS) {
            rc = SCR_OrderByPosResolve(&s->analysis, s->order_by);
            if (rc != RC_OK)
                return rc;
            const char *rendered = s->analysis.root != nullptr ? pn_Text(s->analysis.root) : nullptr;
            if (rendered != nullptr) {
                // The new text is copied before the old one is freed, so running out of memory
                // leaves stmt_text valid.
                char *text = strdup(rendered);
                if (text == nullptr)
                    return RC_NO_MEMORY;
                free(s->stmt_text);
                s->stmt_text = text;
            }
        }
    }
    if (s->cursor_type == SCS_CT_FORWARD)
        return analyse_key_info(s);
    return analyse_scrollable(s);
}

} // namespace

/* Opens the cursor's row-version link, making its handle first. */
static uint32_t rvc_link(SCS_CURSOR *s)
{
    // The handle stays in the cursor even when the open fails; a later call reuses it and makes no
    // second one.
    if (s->rvc == nullptr && (s->rvc = static_cast<RVC_HANDLE *>(calloc(1, sizeof(RVC_HANDLE)))) == nullptr)
        return RC_NO_MEMORY;
    return RVC_Open(s->rvc, s->lower, s->connection, s->cursor, s->paramdesc_switch);
}

uint32_t scs_p_AnalyseStmt(SCS_CURSOR *s, const char *sql)
{
    uint32_t rc;
    // With a values cursor left from an earlier statement, the block further down that opens the
    // link is skipped. A cursor whose type was set since then and is now dynamic gets its link
    // here instead.
    if (s->values_cursor != 0 && s->cursor_type == SCS_CT_DYNAMIC && (s->flags & SCS_F_TYPE_SET)) {
        if (s->rowversion_mode) {
            rc = rvc_link(s);
            if (rc != RC_OK)
                return rc;
        }
    }
    s->flags &= static_cast<uint16_t>(~SCS_F_TYPE_SET);
    if (s->flags & SCS_F_ANALYSED) {
        /* the reset clears every flag; a downgrade of the last statement is still to be undone below */
        uint16_t downgraded = s->flags & SCS_F_DOWNGRADED;
        scs_p_AnalysisReset(s);
        s->flags = downgraded;
    }
    // Each new statement is judged against what the application asked for. If a keyset cursor was
    // served as static last time, it is set back to keyset here; each field changes only when the
    // engine accepts the option.
    if (s->flags & SCS_F_DOWNGRADED) {
        if (set_below(s, SCS_OPT_CURSOR_TYPE, s->requested_type) == RC_OK)
            s->cursor_type = s->requested_type;
        if (set_below(s, SCS_OPT_CONCURRENCY, s->requested_concurrency) == RC_OK)
            s->concurrency = s->requested_concurrency;
        s->flags &= static_cast<uint16_t>(~SCS_F_DOWNGRADED);
    }
    // A forward-only cursor needs no analysis unless key information was requested and the text is
    // a SELECT. The test follows the undo above, so the leftovers of an earlier statement are gone
    // in either case.
    if (s->cursor_type == SCS_CT_FORWARD && !((s->key_info[0] || s->key_info[1]) && first_word_is_select(sql)))
        return RC_OK;
    // Set before the work starts, so that an analysis that fails half-way is also reset when the
    // next statement comes.
    s->flags |= SCS_F_ANALYSED;
    if (s->cursor_type != SCS_CT_FORWARD)
        s->deferred_long = 0;
    if (alloc_below(s, &s->helper_cursor) != RC_OK)
        return RC_GENERAL_ERROR;
    if (s->values_cursor == 0) {
        if (alloc_below(s, &s->values_cursor) != RC_OK)
            return RC_GENERAL_ERROR;
        if (s->rowversion_mode && s->cursor_type == SCS_CT_DYNAMIC) {
            rc = rvc_link(s);
            if (rc != RC_OK)
                return rc;
        }
    }
    // The rows that the link still holds for this cursor belong to the previous statement and must
    // go before new ones are added.
    if (s->rowversion_mode && s->cursor_type == SCS_CT_DYNAMIC) {
        rc = RVC_DeleteCursorRows(s->rvc);
        if (rc != RC_OK)
            return rc;
    }
    free(s->stmt_text);
    s->stmt_text = sql != nullptr ? strdup(sql) : nullptr;
    if (sql != nullptr && s->stmt_text == nullptr)
        return RC_NO_MEMORY;
    rc = SCR_AnalyseSQL(&s->analysis, sql != nullptr ? sql : "", 0, s->no_qualifier);
    if (rc != RC_OK) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "SCR_AnalyseSQL failed: %s", sql != nullptr ? sql : "");
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "%s", s->analysis.errmsg != nullptr ? s->analysis.errmsg : "");
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "%s", s->analysis.errpos != nullptr ? s->analysis.errpos : "");
        // When the analyser fails, the engine decides. Only a text starting with SELECT for which
        // the engine describes at least one column goes on; otherwise the analyser's error is
        // returned.
        if (!first_word_is_select(sql))
            return rc;
        uint16_t n = 0;
        ColumnDesc *cols = nullptr;
        uint32_t d = ENGINE_CALL_BELOW(s->lower->table, DescribeColumns, uint32_t, (s->cursor, &n, &cols));
        coldesc_Free(cols, n);
        if (d != RC_OK || n == 0)
            return rc;
        /* a SELECT the analyser cannot read is served as a static read-only snapshot, whatever was asked */
        return scs_p_ChangeCursorType(s);
    }
    // A positioned UPDATE or DELETE works on the current row of the open result, so keyset, static
    // set, row position and cached values must survive it. Other statements replace the result and
    // clear them.
    if (s->analysis.kind != NK_POSITIONED_DELETE && s->analysis.kind != NK_POSITIONED_UPDATE) {
        s->stmt_flags = 0x200;
        s->mixed_state = -6;
        KS_Reset(s->keyset);
        SS_Reset(s->static_set);
        scs_p_ResetRowPos(s);
        if (s->values_cache != nullptr)
            DSC_Close(s->values_cache);
        if (s->values_rows != nullptr)
            Dataset_Free(s->values_rows);
    }
    switch (s->analysis.kind) {
    // The flags of the new statement are not copied into stmt_flags on this path, so the check
    // runs on what is already there and not on the UPDATE or DELETE itself.
    case NK_POSITIONED_DELETE:
    case NK_POSITIONED_UPDATE:
        return scs_p_CheckUpdatable(s);
    case NK_CALL_ESCAPE:
    case 0:
        return scs_p_ChangeCursorType(s);
    case NK_SELECT_STATEMENT:
        return analyse_select(s);
    default:
        return RC_OK;
    }
}

uint32_t scs_p_CheckUpdatable(SCS_CURSOR *s)
{
    // The order of the tests decides the code returned: a join that also has GROUP BY is reported
    // as a join.
    if (s->stmt_flags & SCR_F_JOIN)
        return RC_RESULT_FROM_JOIN;
    if (s->stmt_flags & SCR_F_GROUP_BY)
        return RC_SELECT_HAS_GROUP_BY;
    if (s->stmt_flags & SCR_F_UNION)
        return RC_SELECT_HAS_UNION;
    if (s->stmt_flags & SCR_F_AGGREGATE)
        return RC_SELECT_HAS_AGGREGATE;
    return RC_OK;
}

uint32_t scs_p_ChangeCursorType(SCS_CURSOR *s)
{
    // The wishes are saved on the first downgrade only. A second call before the undo would
    // otherwise store static and read-only as if they had been requested.
    if ((s->flags & SCS_F_DOWNGRADED) == 0) {
        s->requested_type = s->cursor_type;
        s->requested_concurrency = s->concurrency;
    }
    // Type and concurrency are lowered one after the other: dynamic with value concurrency ends as
    // static read-only, while a forward-only cursor keeps its type and loses just its concurrency.
    // The flag is set after each success, so a downgrade that stops half-way can still be undone
    // by scs_p_AnalyseStmt.
    if (s->cursor_type != SCS_CT_FORWARD && s->cursor_type != SCS_CT_STATIC) {
        if (set_below(s, SCS_OPT_CURSOR_TYPE, SCS_CT_STATIC) != RC_OK) {
            log_printf(LOGL_DEBUG, __FILE__, __LINE__, "scs_p_ChangeCursorType: Couldn't switch to static cursor");
            return RC_NOT_CAPABLE;
        }
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "scs_p_ChangeCursorType: Switched to static cursor");
        s->cursor_type = SCS_CT_STATIC;
        s->flags |= SCS_F_DOWNGRADED;
    }
    if (s->concurrency != SCS_CC_READ_ONLY) {
        if (set_below(s, SCS_OPT_CONCURRENCY, SCS_CC_READ_ONLY) != RC_OK) {
            log_printf(LOGL_DEBUG, __FILE__, __LINE__,
                       "scs_p_ChangeCursorType: Couldn't switch toread-only concurrency");
            return RC_NOT_CAPABLE;
        }
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "scs_p_ChangeCursorType: Switched to read-only concurrency");
        s->concurrency = SCS_CC_READ_ONLY;
        s->flags |= SCS_F_DOWNGRADED;
    }
    return RC_OK;
}

/* Gives the key columns the 1-based index of the ORDER BY column that names them (0 when none); with
 * ordering, also completes the ORDER BY columns and counts what the windows compare. */
static uint32_t scs_order_walk(SCS_CURSOR *s, bool ordering)
{
    ItemList *keys = key_columns(s);
    uint32_t k = keys != nullptr ? keys->count : 0;
    // Positions of the previous walk are wiped first, so a key column that the new ORDER BY does
    // not name ends with 0.
    for (uint32_t j = 0; j < k; j++)
        static_cast<SCS_COLDESC *>(list_Item(keys, j))->position = 0;
    if (s->order_by == nullptr)
        return RC_OK;
    uint32_t matched = 0;
    uint32_t last = 0;
    uint32_t non_key = 0;
    for (uint32_t i = 0; i < s->order_by->count; i++) {
        auto *o = static_cast<SCS_ORDERCOL *>(list_Item(s->order_by, i));
        bool hit = false;
        for (uint32_t j = 0; j < k && !hit; j++) {
            auto *key = static_cast<SCS_COLDESC *>(list_Item(keys, j));
            if (!order_names_key(*o, *key))
                continue;
            hit = true;
            key->position = static_cast<uint8_t>(i + 1 > 255 ? 255 : i + 1);
            // Key columns already know their types, so a matching ORDER BY column takes them over
            // without a search in table_columns.
            if (ordering) {
                o->is_key = 1;
                o->sql_type = key->sql_type;
                o->size = key->size;
                o->digits = key->digits;
            }
        }
        if (!ordering)
            continue;
        if (hit) {
            matched++;
            last = i + 1;
            // Once the whole key is matched the rows are in a unique order, and further columns
            // cannot change it. With key (a, b) and ORDER BY c, a, b, d the walk stops at b and d
            // is not looked at.
            if (matched == k)
                break;
        } else {
            o->is_key = 0;
            non_key++;
            if (!complete_type(s, *o))
                return RC_GENERAL_ERROR;
        }
    }
    if (ordering) {
        // With key (a, b), ORDER BY c, a, b gives 3, the index of the last key column needed.
        // ORDER BY c, a leaves b unmatched, so the count is one non-key column plus both key
        // columns, again 3.
        uint32_t n = k > 0 && matched == k ? last : non_key + k;
        s->ordering_cols = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
    }
    return RC_OK;
}

uint32_t scs_p_OrderingColsSet(SCS_CURSOR *s)
{
    if (s->stmt_flags & SCR_F_GROUP_BY)
        return RC_SELECT_HAS_GROUP_BY;
    if (s->stmt_flags & SCR_F_UNION)
        return RC_SELECT_HAS_UNION;
    ItemList *keys = key_columns(s);
    uint32_t k = keys != nullptr ? keys->count : 0;
    // Without an ORDER BY the key alone orders the rows, so the count is simply that of the key
    // columns.
    if ((s->stmt_flags & SCR_F_ORDER_BY) == 0 || s->order_by == nullptr) {
        s->ordering_cols = static_cast<uint16_t>(k);
        return RC_OK;
    }
    return scs_order_walk(s, true);
}

void scs_p_KeyOrderPosMark(SCS_CURSOR *s)
{
    (void)scs_order_walk(s, false);
}
