/* sc_s: installing the scrollable cursor layer over the engine table, and the state that it keeps for every
 * cursor: defaults, set-up from the lower layer's answers, clean-up, row position, the block arithmetic of
 * the key re-queries, and the collection of the errors of the layer's own cursors. */
#include "scrs/sc_s.h"

#include <cstdlib>

#include "scrs/dsc.h"
#include "scrs/ks.h"
#include "scrs/rvc.h"
#include "scrs/ss.h"
#include "util/handle.h"

// Places the layer in front of the driver's engine table and manages the state kept for each
// cursor. The first install copies the lower table and overwrites the slots that the layer
// handles, so calls to the remaining slots still go straight below. A new state is filled in a
// fixed order: defaults, then the lower layer's answers over them, then the keyset and the static
// set. Errors on the helper and values cursors gather in those cursors' own records until they are
// moved to the owner's list. Clean-up releases what the state owns, the two cursors below
// included.
EngineTable ScsEngineTable;
EngineDescriptor ScsLowerHeader = {};
pthread_mutex_t ScsListsLock = PTHREAD_MUTEX_INITIALIZER;

// Has to name the same 37 slots that scs_write_slots fills: 14 single ones, 14 in the range 24 to
// 37 and 9 in the range 41 to 49. A slot added in one place must be added in the other.
bool scs_implements(uint32_t slot)
{
    switch (slot) {
    case 0: case 5: case 6: case 7: case 8: case 11: case 12: case 13: case 18: case 19: case 20:
    case 52: case 54: case 65:
        return true;
    default:
        return (slot >= 24 && slot <= 37) || (slot >= 41 && slot <= 49);
    }
}

/* The layer's operations, in slot order. */
static void scs_write_slots(EngineTable *t)
{
    // Writes over a table that already holds a copy of the lower one; a slot not assigned here
    // keeps the lower layer's function and bypasses this layer.
    t->DRV_GetInfo = SCS_GetInfo;
    t->DRV_Connect = SCS_Connect;
    t->DRV_Disconnect = SCS_Disconnect;
    t->DRV_CursorAlloc = SCS_CursorAlloc;
    t->DRV_CursorFree = SCS_CursorFree;
    t->DRV_Prepare = SCS_Prepare;
    t->DRV_SetParams = SCS_SetParams;
    t->DRV_Execute = SCS_Execute;
    t->DRV_SetParamDescs = SCS_SetParamDescs;
    t->DRV_Fetch = SCS_Fetch;
    t->DRV_CloseCursor = SCS_CloseCursor;
    t->DRV_MoreResults = SCS_MoreResults;
    t->DRV_DDColumnPrivileges = SCS_DDColumnPrivileges;
    t->DRV_DDColumns = SCS_DDColumns;
    t->DRV_DDForeignKeys = SCS_DDForeignKeys;
    t->DRV_DDPrimaryKeys = SCS_DDPrimaryKeys;
    t->DRV_DDProcedureColumns = SCS_DDProcedureColumns;
    t->DRV_DDProcedures = SCS_DDProcedures;
    t->DRV_DDSpecialColumns = SCS_DDSpecialColumns;
    t->DRV_DDStatistics = SCS_DDStatistics;
    t->DRV_DDTablePrivileges = SCS_DDTablePrivileges;
    t->DRV_DDTables = SCS_DDTables;
    t->DRV_DDTypeInfo = SCS_DDTypeInfo;
    t->DRV_FetchAbsolute = SCS_FetchAbsolute;
    t->DRV_SetPos = SCS_SetPos;
    t->DRV_ExtendedFetch = SCS_ExtendedFetch;
    t->DRV_BulkOperations = SCS_BulkOperations;
    t->DRV_PrepareExecute = SCS_PrepareExecute;
    t->DRV_ExecuteDescribe = SCS_ExecuteDescribe;
    t->DRV_AllocPrepare = SCS_AllocPrepare;
    t->DRV_DescribeResultTypes = SCS_DescribeResultTypes;
    t->DRV_ExtendedFetchLong = SCS_ExtendedFetchLong;
    t->DRV_GetLongData = SCS_GetLongData;
    t->DRV_ExecBatch = SCS_ExecBatch;
    t->DRV_ExecuteDescribeEx = SCS_ExecuteDescribeEx;
    t->DRV_PrepareParamsExecute = SCS_PrepareParamsExecute;
    t->DRV_SetParamDescsEx = SCS_SetParamDescsEx;
}

void SCS_Install(EngineDescriptor *desc)
{
    // An empty lower table marks the first install. Without this test a second install on the same
    // descriptor would save the layer's own table as the lower one, and its operations would call
    // themselves. Both copies must be taken before desc->table is redirected at the end.
    if (ScsLowerHeader.table == nullptr) {
        ScsEngineTable = *desc->table;
        ScsLowerHeader = *desc;
        scs_write_slots(&ScsEngineTable);
        SCS_ColAttributes = scs_p_ColAttributes;
        SCS_SetPosExec = scs_p_SetPosExec;
    }
    desc->table = &ScsEngineTable;
}

CursorRecord *scs_p_Cursor(uint32_t handle)
{
    return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, handle));
}

SCS_CURSOR *scs_p_State(uint32_t handle)
{
    // The state is embedded in the cursor record, so this pointer lives exactly as long as the
    // record and is not to be freed by itself.
    CursorRecord *rec = scs_p_Cursor(handle);
    return rec != nullptr ? &rec->scs : nullptr;
}

uint32_t scs_p_CursorDefaults(SCS_CURSOR *s, uint32_t cursor, uint32_t conn, EngineDescriptor *lower,
                              CursorRecord *owner)
{
    // rowversion_mode is among the fields cleared here, so this has to run before scs_ask_lower;
    // run afterwards, it would wipe out the lower layer's answer.
    s->rowset_size = 1;
    s->keyset_size = 0;
    s->row_count = -1;
    s->cursor_type = SCS_CT_FORWARD;
    s->concurrency = SCS_CC_READ_ONLY;
    s->simulate_cursor = 0;
    s->use_bookmarks = 0;
    s->retrieve_data = 1;
    s->rowversion_mode = 0;
    s->key_info[0] = 0;
    s->key_info[1] = 0;
    s->values_source = 1;
    s->connection = conn;
    s->cursor = cursor;
    s->current_row = 0;
    s->rowset_start = 0;
    s->lower = lower;
    s->owner = owner;
    return RC_OK;
}

/* One number item below; true when it was answered. */
static bool scs_lower_number(SCS_CURSOR *s, uint32_t item, uint32_t *value)
{
    uint32_t v = 0;
    // On false, *value is left untouched, so a caller may read it only after true.
    if (s->lower == nullptr || s->lower->table == nullptr || s->lower->table->DRV_GetInfo == nullptr)
        return false;
    if (s->lower->table->DRV_GetInfo(s->connection, item, &v, 4, nullptr) != RC_OK)
        return false;
    *value = v;
    return true;
}

/* A copy of a text information item below, or none. */
static char *scs_lower_text(SCS_CURSOR *s, uint16_t id)
{
    // Holds up to 508 characters and a forced NUL. The result is a heap copy that the caller owns;
    // null means either no answer or no memory.
    char text[SCS_LOWER_NAME_ROOM] = {};
    if (SCS_GetLowerInfo(s->lower, s->connection, id, text, sizeof text, nullptr) != RC_OK)
        return nullptr;
    text[sizeof text - 1] = '\0';
    return strdup(text);
}

static void scs_ask_lower(SCS_CURSOR *s)
{
    // v is reused for one item after another and is stored only after a successful answer. An item
    // that goes unanswered keeps what scs_p_StmtInit put there before, such as 255 for max_params.
    uint32_t v = 0;
    if (scs_lower_number(s, SCS_INFO_KEY_VALUE_FORM, &v))
        s->key_value_form = v != 0;
    if (scs_lower_number(s, SCS_INFO_PARAMDESC, &v))
        s->paramdesc_switch = v != 0;
    if (scs_lower_number(s, SCS_INFO_DUMMY_UPDATE, &v))
        s->dummy_update_lock = v != 0;
    if (scs_lower_number(s, SCS_INFO_ROWVERSION, &v))
        s->rowversion_mode = v != 0;
    if (scs_lower_number(s, SCS_INFO_MAX_PARAMS, &v))
        s->max_params = v;
    if (scs_lower_number(s, SCS_INFO_MULTIBYTE, &v))
        s->multibyte = v;

    // Room for one character and its NUL. A blank answer is stored as 0, the same value as when no
    // quote character was reported.
    char quote[2] = {};
    if (SCS_GetLowerInfo(s->lower, s->connection, 29, quote, sizeof quote, nullptr) == RC_OK)
        s->quote_char = quote[0] == ' ' ? 0 : static_cast<uint8_t>(quote[0]);
    if (SCS_GetLowerInfo(s->lower, s->connection, 28, &v, 4, nullptr) == RC_OK)
        s->id_case = v;
    if (SCS_GetLowerInfo(s->lower, s->connection, 93, &v, 4, nullptr) == RC_OK)
        s->quoted_id_case = v;
    /* ids 85 (null collation) and 92 (qualifier usage) have no entry below: both stay 0 */
    free(s->user_name);
    s->user_name = scs_lower_text(s, 47);
    free(s->dbms_name);
    s->dbms_name = scs_lower_text(s, 17);
    // The field has 16 bits, so larger answers are capped: 70000 is kept as 65535, where plain
    // truncation would leave 4464.
    if (SCS_GetLowerInfo(s->lower, s->connection, 99, &v, 4, nullptr) == RC_OK)
        s->max_order_by_cols = static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v);
}

uint32_t scs_p_StmtInit(SCS_CURSOR *s, uint32_t cursor, uint32_t conn, EngineDescriptor *lower,
                        CursorRecord *owner)
{
    // Pointers are overwritten without being freed, so this suits only a new state; on one in use
    // it would leak everything held. user_name and dbms_name must be null before scs_ask_lower
    // runs, because that function frees their old values.
    scs_p_CursorDefaults(s, cursor, conn, lower, owner);
    s->key_value_form = 0;
    s->paramdesc_switch = 0;
    s->dummy_update_lock = 0;
    s->keyset = nullptr;
    s->static_set = nullptr;
    s->flags = 0;
    s->tables = s->table_columns = s->order_by = s->select_columns = nullptr;
    s->param_copy = nullptr;
    s->values_rows = nullptr;
    s->stmt_text = nullptr;
    s->helper_cursor = 0;
    s->values_cursor = 0;
    s->result_cols = nullptr;
    s->nresult_cols = 0;
    s->own_params = s->app_params = nullptr;
    s->nown_params = s->napp_params = 0;
    s->quote_char = 0;
    s->user_name = s->dbms_name = nullptr;
    s->keyset_bounds = nullptr;
    s->ordering_cols = 0;
    s->values_window_start = 0;
    s->setpos_values = nullptr;
    s->setpos_columns = nullptr;
    s->long_column = s->long_row = 0;
    s->long_offset = s->long_remaining = 0;
    s->multibyte = 0;
    s->max_order_by_cols = 0;
    s->mixed_state = -6;
    s->id_case = 1;
    s->quoted_id_case = 4;
    s->max_params = 255;
    s->setpos_rows_affected = -1;
    SCR_AnalysisInit(&s->analysis);
    SCR_AnalysisInit(&s->key_analysis);
    SCR_AnalysisInit(&s->values_analysis);

    uint32_t rc = RC_OK;
    // Nothing is released here on failure. Whatever was built stays in the state, where
    // scs_p_StmtCleanup finds it, and the later steps are skipped once rc is set.
    s->values_cache = static_cast<DSC *>(calloc(1, sizeof(DSC)));
    s->long_cache = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    if (s->values_cache == nullptr || s->long_cache == nullptr)
        rc = RC_NO_MEMORY;
    else
        DSC_Init(s->values_cache);
    if (rc == RC_OK) {
        scs_ask_lower(s);
        rc = KS_Alloc(&s->keyset);
    }
    if (rc == RC_OK)
        rc = SS_Alloc(&s->static_set);
    if (rc != RC_OK)
        scs_p_CollectErrors(s);
    return rc;
}

static void scs_free_paramdescs(SCS_CURSOR *s)
{
    // Each count is cleared together with its array, so no loop can run over freed descriptions.
    free(s->own_params);
    s->own_params = nullptr;
    s->nown_params = 0;
    free(s->app_params);
    s->app_params = nullptr;
    s->napp_params = 0;
}

static void scs_free_dataset(Dataset **ds)
{
    if (*ds == nullptr)
        return;
    // Two steps: the first releases what the dataset holds, the second the structure itself, which
    // must therefore come from the heap.
    Dataset_Free(*ds);
    free(*ds);
    *ds = nullptr;
}

static void scs_free_lower_cursor(SCS_CURSOR *s, uint32_t *cursor)
{
    // Handle 0 stands for no cursor. The handle is zeroed whatever the lower call returns, so a
    // second call does nothing.
    if (*cursor == 0)
        return;
    if (s->lower != nullptr && s->lower->table != nullptr)
        (void)ENGINE_CALL_BELOW(s->lower->table, CursorFree, uint32_t, (*cursor));
    *cursor = 0;
}

void scs_p_StmtCleanup(SCS_CURSOR *s)
{
    KS_Free(&s->keyset);
    SS_Free(&s->static_set);
    list_Free(&s->tables, scr_p_TableRefFree);
    list_Free(&s->table_columns, nullptr);
    list_Free(&s->order_by, nullptr);
    list_Free(&s->select_columns, nullptr);
    scs_free_dataset(&s->param_copy);
    if (s->values_cache != nullptr) {
        DSC_Close(s->values_cache);
        free(s->values_cache);
        s->values_cache = nullptr;
    }
    scs_free_dataset(&s->values_rows);
    free(s->stmt_text);
    s->stmt_text = nullptr;
    SCR_AnalysisReset(&s->analysis);
    SCR_AnalysisReset(&s->key_analysis);
    SCR_AnalysisReset(&s->values_analysis);
    scs_free_lower_cursor(s, &s->helper_cursor);
    // Must stay ahead of freeing the values cursor: that call sets values_cursor to 0, this test
    // would then fail, and the row-version rows would be neither deleted nor closed.
    if (s->values_cursor != 0 && s->rowversion_mode && s->cursor_type == SCS_CT_DYNAMIC && s->rvc != nullptr) {
        (void)RVC_DeleteCursorRows(s->rvc);
        (void)RVC_Close(s->rvc);
    }
    scs_free_lower_cursor(s, &s->values_cursor);
    free(s->rvc);
    s->rvc = nullptr;
    // Needs nresult_cols to know how many descriptions to release, so the count is cleared only
    // afterwards.
    coldesc_Free(s->result_cols, s->nresult_cols);
    s->result_cols = nullptr;
    s->nresult_cols = 0;
    scs_free_paramdescs(s);
    free(s->user_name);
    s->user_name = nullptr;
    free(s->dbms_name);
    s->dbms_name = nullptr;
    scs_free_dataset(&s->keyset_bounds);
    scs_free_dataset(&s->long_cache);
    scs_free_dataset(&s->setpos_values);
    free(s->setpos_columns);
    s->setpos_columns = nullptr;
}

uint32_t scs_p_SetCurRow(SCS_CURSOR *s, int32_t row)
{
    // These two positions are accepted whatever the row count. They alone move rowset_start; for
    // -2 and for positive rows it stays as it was, so a fetch has to set it separately.
    if (row == 0 || row == -3) {
        s->current_row = row;
        s->rowset_start = row;
        return RC_OK;
    }
    if (row == -2) {
        s->current_row = row;
        return RC_OK;
    }
    if (row < 0)
        return RC_ROW_RANGE;
    // With a row count of 10, row 11 is refused and the old position remains; with the count still
    // unknown (-1), any positive row is accepted.
    if (s->row_count != -1 && row > s->row_count)
        return RC_ROW_RANGE;
    s->current_row = row;
    return RC_OK;
}

uint32_t scs_p_ResetRowPos(SCS_CURSOR *s)
{
    s->row_count = -1;
    return scs_p_SetCurRow(s, 0);
}

uint32_t scs_p_RowsetBlocksCalc(SCS_CURSOR *s, uint32_t *blocks, uint32_t *last, uint32_t *full)
{
    *blocks = *last = *full = 0;
    uint32_t keys = s->keyset != nullptr && s->keyset->key_columns != nullptr ? s->keyset->key_columns->count : 0;
    uint32_t n = s->rowset_size;
    if (n == 0 || keys == 0)
        return RC_BAD_ARGUMENT;
    // Also keeps the subtraction below from reaching zero or wrapping around when the statement's
    // own parameters use up all the markers.
    if (s->max_params <= s->napp_params)
        return RC_NOT_CAPABLE;
    // b is the number of key rows that fit in one statement. With 20 markers, 2 application
    // parameters and 3 key columns, b is 6: a rowset of 20 gives 4 blocks, full 6 and last 2,
    // while a rowset of 12 gives 2 blocks with both at 6. A rowset of 4 fits in one block, and
    // full and last are both 4.
    uint32_t b = (s->max_params - s->napp_params) / keys;
    if (b == 0)
        return RC_NOT_CAPABLE;
    *blocks = n / b + (n % b != 0 ? 1 : 0);
    *full = n < b ? n : b;
    *last = n % b != 0 ? n % b : *full;
    return RC_OK;
}

/* Unlinks every record of from and appends it, in order, at the end of to. */
static void scs_move_errors(ErrorList *from, ErrorList *to)
{
    // Records are relinked, not copied, so the destination list owns them afterwards. The next
    // pointer is saved before it is cleared, or the rest of the chain would be lost.
    ErrorRecord *r = from->head;
    from->head = nullptr;
    while (r != nullptr) {
        ErrorRecord *next = r->next;
        r->next = nullptr;
        ErrList_Append(to, r);
        r = next;
    }
}

void scs_p_CollectErrors(SCS_CURSOR *s)
{
    if (s == nullptr || s->owner == nullptr)
        return;
    // The order matters: the helper cursor's errors land before those of the values cursor.
    const uint32_t own[2] = {s->helper_cursor, s->values_cursor};
    for (uint32_t h : own) {
        if (h == 0)
            continue;
        CursorRecord *rec = scs_p_Cursor(h);
        // Skips a handle that is no longer in the map, and keeps the owner's list from being moved
        // into itself.
        if (rec != nullptr && rec != s->owner)
            scs_move_errors(&rec->errors, &s->owner->errors);
    }
}

void scs_p_ErrorAccumulate(uint32_t cursor, uint32_t value)
{
    CursorRecord *rec = scs_p_Cursor(cursor);
    if (rec != nullptr)
        rec->errors.keep = value;
}

void scs_p_DropRowWarning(SCS_CURSOR *s)
{
    if (s == nullptr || s->owner == nullptr || s->owner->errors.head == nullptr)
        return;
    // Follows the link rather than the record, so clearing *at works alike for a sole record,
    // where it empties the head, and for a later one, where it ends the chain. The test above
    // guarantees at least one record.
    ErrorRecord **at = &s->owner->errors.head;
    while ((*at)->next != nullptr)
        at = &(*at)->next;
    // Only the last record is examined; an earlier 01S01 stays in the list.
    if ((*at)->sqlstate != nullptr && strcmp((*at)->sqlstate, "01S01") == 0) {
        free(*at);
        *at = nullptr;
    }
}

void scs_p_PostError(SCS_CURSOR *s, uint32_t row)
{
    if (s != nullptr && s->owner != nullptr)
        ErrList_PostIndex(&s->owner->errors, row);
}
