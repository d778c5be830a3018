/* sc_s: the scrollable cursor layer: its installation over the engine table, the state it keeps for every
 * cursor inside the driver's cursor record (SCS_CURSOR, records/records.h), the per-environment list of
 * connections opened through it, and the helpers that every module of the layer shares. The layer gives
 * clients static, keyset-driven, mixed and dynamic cursors over a driver whose cursors only fetch forward.
 *
 * The first install copies the table below into ScsEngineTable, keeps the descriptor below in ScsLowerHeader
 * and writes the layer's 37 operations (slots 0, 5-8, 11-13, 18-20, 24-37, 41-49, 52, 54, 65); every install
 * then points the descriptor at ScsEngineTable. Every operation finds its state through the cursor map and
 * calls the layer below through the state's lower descriptor, never through the process-wide one.
 *
 * Modules of the layer (one file each):
 *   sc_s.cpp       installation, cursor state, row position, block arithmetic, error collection
 *   sc_s_anal.cpp  statement analysis at prepare and cursor downgrades
 *   sc_s_cat.cpp   tables and columns from the catalog, identifiers, parameter descriptions
 *   sc_s_ops.cpp   the cursor operation overrides (prepare, execute, fetches, options, catalog family)
 *   sc_s_pos.cpp   positioned operations (SetPos)
 *   sc_s_vals.cpp  optimistic-concurrency values, result columns and row locks
 *   sc_s_kfetch.cpp keyset-driven, mixed and dynamic fetch
 *   sc_s3.cpp      bulk operations by bookmark, compound and long-data overrides
 *   ss.cpp, ks.cpp, dsc.cpp, rvc.cpp  static result sets, keysets, the dataset cache, the row-version table
 *
 * Concurrency: the state of a cursor is touched only by its connection's thread. The lists lock guards the
 * per-environment connection lists (and the row-version connection list) and is never held across a call
 * below, except by the row-version link, which holds it across a whole lower connect. */
#ifndef BRV_SCRS_SC_S_H
#define BRV_SCRS_SC_S_H

#include <pthread.h>

#include <cstdint>
#include <cstring>

#include "records/engine.h"
#include "records/records.h"

extern EngineTable ScsEngineTable;      /* the layer's own table */
extern EngineDescriptor ScsLowerHeader; /* the layer below; its table is empty while not installed */
extern pthread_mutex_t ScsListsLock;    /* guards every EnvRecord's scs_connections and rvc_connections */

void SCS_Install(EngineDescriptor *desc);

/* True for the slots this layer implements. */
bool scs_implements(uint32_t slot);

/* SCS_GetLowerInfo, through which the layer asks the layer below for an information item, and
 * SCS_ColAttributes, the entry the layer fills for the driver's column attributes, are in records/records.h. */

/* A parameter description of the layer's own statements, given to slot 18 below (the layout of ParamDesc). */
struct SCS_PARAMDESC {
    int32_t sql_type;
    int32_t ctype;      /* ODBC C type code */
    uint32_t precision;
    uint16_t scale;
    uint16_t kind;      /* always 1 (input) */
};
static_assert(sizeof(SCS_PARAMDESC) == 16);

/* One connection opened through the layer, in its environment's list (EnvRecord::scs_connections). */
struct SCS_CONNINFO {
    ConnectInfo *request;  /* copy of the connect request: texts duplicated, number 11 and local fields 0 */
    uint32_t connection;   /* the connection handle */
    SCS_CONNINFO *next;
};

/* Information items the layer asks below (slot 0, a u32 buffer of 4 bytes). */
enum : uint32_t {
    SCS_INFO_PARAMDESC = 0x22010002u,     /* describe the parameters of the layer's own statements */
    SCS_INFO_KEY_VALUE_FORM = 0x22010004u,/* texts of key parameter sets get room for their NUL */
    SCS_INFO_DUMMY_UPDATE = 0x22010007u,  /* lock rows by a dummy UPDATE */
    SCS_INFO_MAX_PARAMS = 0x22010009u,
    SCS_INFO_ROWVERSION = 0x2201000bu,
    SCS_INFO_MULTIBYTE = 0x22010013u,
    SCS_INFO_CAPABILITY = 0x21010010u,    /* the layer's capability text (class 2, a connection) */
    SCS_INFO_ROWS = 0x32010000u,          /* a cursor's rows affected */
};

/* Cursor options the layer sets below on a downgrade. */
enum : uint32_t {
    SCS_OPT_CURSOR_TYPE = 0x32030006u,
    SCS_OPT_CONCURRENCY = 0x32030007u,
};

/* Size of the private copies of the lower texts asked at cursor set-up (infos 47 and 17). */
enum { SCS_LOWER_NAME_ROOM = 509 };

/* ---- cursor state (sc_s.cpp) ---- */

/* The cursor record of a handle, or none when the cursor map does not hold it. */
CursorRecord *scs_p_Cursor(uint32_t handle);
/* The state of a cursor handle, or none (the caller answers 21). */
SCS_CURSOR *scs_p_State(uint32_t handle);

/* Sets the options' defaults, the handles, the lower descriptor and the owner. 0. */
uint32_t scs_p_CursorDefaults(SCS_CURSOR *s, uint32_t cursor, uint32_t conn, EngineDescriptor *lower,
                              CursorRecord *owner);
/* The whole state of a new cursor: defaults, cleared fields, the lower layer's answers, the keyset, the static
 * result set, the values cache and the long-value cache. 0, 16, or the failure of KS_Alloc / SS_Alloc (the
 * errors of the layer's own cursors are collected first). */
uint32_t scs_p_StmtInit(SCS_CURSOR *s, uint32_t cursor, uint32_t conn, EngineDescriptor *lower,
                        CursorRecord *owner);
/* Frees everything the state owns, the helper and values cursors below included. */
void scs_p_StmtCleanup(SCS_CURSOR *s);

/* Current row: 0 before the start, -3 after the end (both also set the rowset start), -2 all rows of the
 * rowset; any other negative row 39; a positive row beyond a known row count 39. */
uint32_t scs_p_SetCurRow(SCS_CURSOR *s, int32_t row);
/* Row count unknown (-1), position before the start. 0. */
uint32_t scs_p_ResetRowPos(SCS_CURSOR *s);
/* Splits the rowset into blocks of key re-queries whose WHERE holds one marker per key column and row beside
 * the statement's own parameters: *blocks, rows of the *last block, rows of a *full block. 0; 21 when the
 * rowset size is 0 or there are no key columns, 43 when the free markers do not hold one row of keys (the
 * outputs are then 0: nothing divides by zero). */
uint32_t scs_p_RowsetBlocksCalc(SCS_CURSOR *s, uint32_t *blocks, uint32_t *last, uint32_t *full);

/* Moves every error of the helper and the values cursor, in order, to the end of the owner's list. */
void scs_p_CollectErrors(SCS_CURSOR *s);
/* Sets the keep flag of a cursor's error list: while 1 new errors are appended instead of replacing the list. */
void scs_p_ErrorAccumulate(uint32_t cursor, uint32_t value);
/* Removes the last record of the owner's error list when its SQLSTATE is "01S01". */
void scs_p_DropRowWarning(SCS_CURSOR *s);
/* Posts the error-table row to the owner's list (kept after the records already there). */
void scs_p_PostError(SCS_CURSOR *s, uint32_t row);

/* ---- statement analysis (sc_s_anal.cpp) ---- */

uint32_t scs_p_AnalyseStmt(SCS_CURSOR *s, const char *sql);
/* 0, or 87 join, 88 GROUP BY, 89 UNION, 103 aggregate: rows of such a result cannot be positioned on. */
uint32_t scs_p_CheckUpdatable(SCS_CURSOR *s);
/* Downgrade to static read-only (below too); 0 or 43. */
uint32_t scs_p_ChangeCursorType(SCS_CURSOR *s);
uint32_t scs_p_OrderingColsSet(SCS_CURSOR *s);
void scs_p_KeyOrderPosMark(SCS_CURSOR *s);

/* ---- tables and columns (sc_s_cat.cpp) ---- */

uint32_t scs_p_GetTblDescs(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count);
uint32_t scs_p_GetTblColDescs(SCS_CURSOR *s, SCR_TABLEREF *refs, uint32_t count, uint32_t skip_long,
                              ItemList *out);
uint32_t scs_p_CatValueGet(const DatasetColumn *col, uint32_t row, const char **text, const uint16_t **wide,
                           uint32_t *length);
SCS_COLDESC *scs_p_TblDescFind(SCS_COLDESC *descs, uint32_t count, const SCS_COLDESC *key, uint32_t *index);
/* Writes the column's reference qualified as the table count needs into out (SCS_ORDERTEXT_SIZE bytes). */
void scs_p_QualifyColName(uint32_t tables, const SCS_COLDESC *col, char *out, size_t room);
uint32_t scs_p_SelectColsGet(SCS_CURSOR *s, ItemList *out, ItemList **items);
uint32_t scs_p_SelectCol_ColDescComplete(SCS_CURSOR *s);
uint32_t scs_p_OrderColsGet(SCS_CURSOR *s);
void scs_p_IdentNormalize(char *text, uint8_t quote, uint32_t quoted_case, uint32_t id_case, uint32_t multibyte,
                          uint32_t requote);
uint32_t scs_p_IdentEqual(const char *a, const char *b, uint8_t quote, uint32_t quoted_case, uint32_t id_case,
                          uint32_t multibyte);
uint32_t scs_p_RequoteIdent(const char *column, const char *dbms_name);
void scs_p_ParamDescFromCol(const SCS_COLDESC *col, SCS_PARAMDESC *out);
uint32_t scs_p_AddParamDescs(SCS_CURSOR *s, const SCS_COLDESC *cols, uint32_t count, uint32_t with_app);
/* With the parameter-description switch on, describes a statement of the layer's own keyed on the keyset's
 * keys for the cursor below: the key columns repeats times, then (with_app) the application's descriptions.
 * 0 without the switch; 16 or the failure of slot 18 below. */
uint32_t scs_p_SetKeyParamDescs(SCS_CURSOR *s, uint32_t cursor, uint32_t repeats, uint32_t with_app);
uint32_t scs_p_ColAttributes(SCS_CURSOR *s, uint32_t column, ColumnDesc *desc, uint16_t mask, uint16_t per_attr,
                             uint16_t nattrs, AttrEntry *matrix);
uint32_t scs_p_SelListAddKeysnXpandWC(SCS_CURSOR *s, ItemList *items, uint32_t *changed);
uint32_t scs_p_IsKeyColumn(SCS_CURSOR *s, const SCS_COLDESC *col);
uint32_t scs_p_IsExpression(const SCS_COLDESC *col);

/* ---- cursor operation overrides (sc_s_ops.cpp) ---- */

void scs_p_AnalysisReset(SCS_CURSOR *s);
/* The pending SetPos, once its values are all there (also called by the driver's data at execution). */
uint32_t scs_p_SetPosExec(SCS_CURSOR *s, uint16_t **statuses, uint32_t *status_count);

/* The driver's SetPos data-at-execution set-up, set by the engine set-up; while empty no value of a SetPos
 * is asked at execution (0). 102 when values are to come; another code is a failure. */
typedef uint32_t (*SCS_SetPosDAEFn)(uint32_t cursor);
extern SCS_SetPosDAEFn SCS_SetPosDAE;

#define SCS_SLOT_DECL(slot, name, ret, params, args) ret SCS_##name params;
ENGINE_SLOTS(SCS_SLOT_DECL)
#undef SCS_SLOT_DECL

/* ---- positioned operations (sc_s_pos.cpp) ---- */

uint32_t scs_p_SetPosDispatch(SCS_CURSOR *s, int32_t row, int16_t op, uint16_t **statuses, uint32_t *status_count,
                              Dataset *values, uint16_t *columns);
uint32_t scs_p_SetPosDelete(SCS_CURSOR *s, int32_t row, uint16_t **statuses, uint32_t *status_count,
                            Dataset *values);
uint32_t scs_p_SetPosUpdate(SCS_CURSOR *s, int32_t row, uint16_t **statuses, uint32_t *status_count,
                            Dataset *values, uint16_t *columns);
uint32_t scs_p_SetPosAdd(SCS_CURSOR *s, int32_t row, uint16_t **statuses, uint32_t *status_count,
                         Dataset *values, uint16_t *columns);

/* Update (with the new values, one row per bookmark, and their column numbers; both released) or delete of
 * the rows the bookmarks name; the status array (one per bookmark) is the caller's when handed out. 0, 91,
 * 92, or a failure. */
uint32_t scs_p_ChangeByBookmarks(SCS_CURSOR *s, bool update, const uint32_t *bookmarks, uint16_t n,
                                 Dataset *values, uint16_t *columns, uint16_t ncolumns, uint16_t **statuses);

/* ---- optimistic-concurrency values and row locks (sc_s_vals.cpp) ---- */

uint32_t scs_p_GetOptConcColVals(SCS_CURSOR *s, Dataset *params, uint32_t first_key, uint32_t blocks,
                                 uint32_t rows_per_block, uint32_t last_rows);
uint32_t scs_p_ValuesSelectBuild(SCS_CURSOR *s, const char *sql, SCR_ANALYSIS *values);
uint32_t scs_p_ValuesRefresh(SCS_CURSOR *s, const uint32_t *keys, uint32_t count);
uint32_t scs_p_MarkDeletedRows(SCS_CURSOR *s, Dataset *values, Dataset *keys, uint32_t first_key,
                               int32_t key_window_start, uint16_t *statuses);
/* Reads the rows of every key row of keys (ordered as the keyset orders them) with the row statement on the
 * cursor below into rows, one row per key in the same order; a key that no longer finds a row gets an empty
 * row and status 1, the others status 0 (status holds one entry per key). *fetched := the rows found. */
uint32_t scs_p_FetchByKeys(SCS_CURSOR *s, Dataset *keys, Dataset *rows, uint16_t *status, uint32_t *fetched);
/* The result columns of the statement, asked once below (slot 15) and kept in the state. */
uint32_t scs_p_GetResultColDescs(SCS_CURSOR *s);
uint32_t scs_p_GetColDesc(SCS_CURSOR *s, uint16_t column, ColumnDesc *out);
uint32_t scs_p_LockRows(SCS_CURSOR *s, uint32_t first_key, uint32_t rows);

/* ---- keyset-driven, mixed and dynamic fetch (sc_s_kfetch.cpp) ---- */

uint32_t scs_p_FetchKeyset(SCS_CURSOR *s, RowStatusSet *set, int32_t row);
uint32_t scs_p_FetchMixed(SCS_CURSOR *s, int32_t offset, uint16_t fetch_type, RowStatusSet *set);
uint32_t scs_p_FetchDynamic(SCS_CURSOR *s, int32_t offset, uint16_t fetch_type, RowStatusSet *set);
uint32_t scs_p_FetchDynamicRows(SCS_CURSOR *s, uint16_t fetch_type, int32_t offset, RowStatusSet *set);

#endif
