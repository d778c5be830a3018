/* engine: the engine interface. Every client call reaches the database through one table of 66 operations,
 * the EngineTable, reached through the process-wide EngineDescriptor. Layers stack themselves by copying
 * the table below, replacing the slots they implement, and pointing the descriptor at their own copy;
 * a layer calls the layer below through its saved lower descriptor, never through the process-wide one.
 *
 * Every slot returns a u32 result code (a row of the error table; 0 success) except the XA slots 55 to 64,
 * which return the XA return code as an i32 (0 XA_OK, -3 XAER_RMERR, -5 XAER_INVAL, ...).
 * Handles are u32 values. Pointers passed in belong to the caller unless the slot's comment says that
 * ownership passes; what the engine returns through "out" pointers becomes the caller's.
 *
 * Where ownership passes, it passes on every return, whatever the result: the operation that receives the
 * dataset or array keeps it or frees it (a refusal or an error included), and the caller never touches it
 * again. A layer that passes the call down hands it on with the call; a slot that no operation answers (an
 * empty slot reached through ENGINE_CALL_BELOW, or an operation not in place) frees it with
 * engine_release_<name> before answering (ENGINE_UNANSWERED). What passes was allocated with malloc/calloc: a
 * dataset is released with Dataset_Free and then free, a column-number array with free.
 *
 * ENGINE_SLOTS(X) lists the slots in table order as X(slot, name, result type, (parameters), (arguments)),
 * so that layers can generate their per-slot code from one list. */
#ifndef BRV_RECORDS_ENGINE_H
#define BRV_RECORDS_ENGINE_H

#include <cstdint>
#include <type_traits>

#include "util/attrlist.h"
#include "util/dataset.h"
#include "util/rowstat.h"
#include "util/rescode.h"

/* Records that the protocol and driver modules define. */
struct ErrorAnswer;
struct EnvOpenArgs;
struct ConnectInfo;
struct ParamDesc;
struct ParamDescEx;
struct ConvertTable;
struct BatchItem;
struct XID;
struct ColumnPrivilegesNames;
struct ColumnsNames;
struct ForeignKeysNames;
struct PrimaryKeysNames;
struct ProcedureColumnsNames;
struct ProceduresNames;
struct SpecialColumnsNames;
struct StatisticsNames;
struct TablePrivilegesNames;
struct TablesNames;

#define ENGINE_DESCRIBE_PARAMS                                                                               \
    uint32_t cursor, const char *sql, Dataset *params, uint16_t ndescs, ParamDesc *descs,                 \
        uint32_t *rowset_size, uint16_t *ncols, ColumnDesc **cols, uint16_t *nparams, ColumnDesc **pdescs
#define ENGINE_DESCRIBE_ARGS cursor, sql, params, ndescs, descs, rowset_size, ncols, cols, nparams, pdescs

#define ENGINE_SLOTS(X)                                                                                      \
    /* handle; attribute id; value buffer (out); buffer size; value length (out, may be null) */             \
    X(0, GetInfo, uint32_t, (uint32_t handle, uint32_t attr, void *value, uint16_t size, uint16_t *length),  \
      (handle, attr, value, size, length))                                                                   \
    /* handle; attribute id; NUL-terminated text, or a pointer to a u32 for a number attribute */            \
    X(1, SetOption, uint32_t, (uint32_t handle, uint32_t attr, const void *value), (handle, attr, value))    \
    /* handle of any kind */                                                                                 \
    X(2, GetErrors, uint32_t, (uint32_t handle, ErrorAnswer *answer), (handle, answer))                      \
    X(3, EnvOpen, uint32_t, (EnvOpenArgs *args, uint32_t *env), (args, env))                                 \
    X(4, EnvClose, uint32_t, (uint32_t env), (env))                                                          \
    X(5, Connect, uint32_t, (uint32_t env, ConnectInfo *info, uint32_t *conn), (env, info, conn))            \
    X(6, Disconnect, uint32_t, (uint32_t conn), (conn))                                                      \
    X(7, CursorAlloc, uint32_t, (uint32_t conn, uint32_t *cursor), (conn, cursor))                           \
    X(8, CursorFree, uint32_t, (uint32_t cursor), (cursor))                                                  \
    X(9, GetCursorName, uint32_t, (uint32_t cursor, char *name, uint16_t size, uint16_t *length),            \
      (cursor, name, size, length))                                                                          \
    X(10, SetCursorName, uint32_t, (uint32_t cursor, const char *name), (cursor, name))                      \
    X(11, Prepare, uint32_t, (uint32_t cursor, const char *sql), (cursor, sql))                              \
    /* the parameter dataset may be null; ownership passes to the engine on every return */                  \
    X(12, SetParams, uint32_t, (uint32_t cursor, Dataset *params), (cursor, params))                         \
    X(13, Execute, uint32_t, (uint32_t cursor), (cursor))                                                    \
    X(14, Reserved14, uint32_t, (uint32_t handle, uint16_t a, uint16_t b, uint16_t *out),                    \
      (handle, a, b, out))                                                                                   \
    X(15, DescribeColumns, uint32_t, (uint32_t cursor, uint16_t *count, ColumnDesc **descs),                 \
      (cursor, count, descs))                                                                                \
    X(16, DescribeParams, uint32_t, (uint32_t cursor, uint16_t *count, ColumnDesc **descs),                  \
      (cursor, count, descs))                                                                                \
    X(17, NativeSql, uint32_t,                                                                               \
      (uint32_t conn, const char *sql, char *text, uint16_t size, uint16_t *length),                         \
      (conn, sql, text, size, length))                                                                       \
    X(18, SetParamDescs, uint32_t, (uint32_t cursor, uint16_t count, ParamDesc *descs),                      \
      (cursor, count, descs))                                                                                \
    /* the dataset is filled in place: the engine allocates its columns, the caller frees them */            \
    X(19, Fetch, uint32_t, (uint32_t cursor, uint16_t max_rows, Dataset *rows), (cursor, max_rows, rows))    \
    X(20, CloseCursor, uint32_t, (uint32_t cursor), (cursor))                                                \
    X(21, Commit, uint32_t, (uint32_t conn), (conn))                                                         \
    X(22, Rollback, uint32_t, (uint32_t conn), (conn))                                                       \
    /* in: the table's version; out: count and entries, which stay the engine's */                           \
    X(23, GetConvertTable, uint32_t, (uint32_t conn, ConvertTable *table), (conn, table))                    \
    X(24, MoreResults, uint32_t, (uint32_t cursor), (cursor))                                                \
    /* catalog calls: cursor; the call's names record (may be null); rows are read with Fetch */             \
    X(25, DDColumnPrivileges, uint32_t, (uint32_t cursor, ColumnPrivilegesNames *names), (cursor, names))    \
    X(26, DDColumns, uint32_t, (uint32_t cursor, ColumnsNames *names), (cursor, names))                      \
    X(27, DDForeignKeys, uint32_t, (uint32_t cursor, ForeignKeysNames *names), (cursor, names))              \
    X(28, DDPrimaryKeys, uint32_t, (uint32_t cursor, PrimaryKeysNames *names), (cursor, names))              \
    X(29, DDProcedureColumns, uint32_t, (uint32_t cursor, ProcedureColumnsNames *names), (cursor, names))    \
    X(30, DDProcedures, uint32_t, (uint32_t cursor, ProceduresNames *names), (cursor, names))                \
    X(31, DDSpecialColumns, uint32_t, (uint32_t cursor, SpecialColumnsNames *names), (cursor, names))        \
    X(32, DDStatistics, uint32_t, (uint32_t cursor, StatisticsNames *names), (cursor, names))                \
    X(33, DDTablePrivileges, uint32_t, (uint32_t cursor, TablePrivilegesNames *names), (cursor, names))      \
    X(34, DDTables, uint32_t, (uint32_t cursor, TablesNames *names), (cursor, names))                        \
    X(35, DDTypeInfo, uint32_t, (uint32_t cursor, int16_t sql_type), (cursor, sql_type))                     \
    /* set (out, built by the engine); row; rows in the rowset (out); rows of the result (out, -1 unknown) */\
    X(36, FetchAbsolute, uint32_t,                                                                           \
      (uint32_t cursor, RowStatusSet **set, int32_t row, uint32_t *rowset_rows, int32_t *row_count),         \
      (cursor, set, row, rowset_rows, row_count))                                                            \
    /* the values dataset and the column-number array pass to the engine on every return */                  \
    X(37, SetPos, uint32_t,                                                                                  \
      (uint32_t cursor, int32_t row, uint16_t op, uint16_t lock, uint16_t **statuses,                        \
       uint32_t *status_count, Dataset *values, uint16_t *columns, uint16_t ncolumns),                       \
      (cursor, row, op, lock, statuses, status_count, values, columns, ncolumns))                            \
    X(38, ParamData, uint32_t,                                                                               \
      (uint32_t cursor, uint32_t *column, uint32_t *row, uint16_t **statuses, uint32_t *status_count),       \
      (cursor, column, row, statuses, status_count))                                                         \
    X(39, PutData, uint32_t,                                                                                 \
      (uint32_t cursor, uint32_t ctype, int16_t indicator, const void *data, uint32_t length),               \
      (cursor, ctype, indicator, data, length))                                                              \
    /* column and row from 1; maximum length; data (out, built by the engine); length, C type, indicator */  \
    X(40, GetData, uint32_t,                                                                                 \
      (uint32_t cursor, uint32_t column, uint32_t row, uint32_t max_length, uint8_t **data,                  \
       uint32_t *length, uint32_t *ctype, uint32_t *indicator),                                              \
      (cursor, column, row, max_length, data, length, ctype, indicator))                                     \
    X(41, ExtendedFetch, uint32_t,                                                                           \
      (uint32_t cursor, RowStatusSet **set, int32_t row, uint32_t *rowset_rows, int32_t *row_count,          \
       uint16_t fetch_type),                                                                                 \
      (cursor, set, row, rowset_rows, row_count, fetch_type))                                                \
    /* the values dataset and column-number array pass to the engine on every return (not the bookmarks) */  \
    X(42, BulkOperations, uint32_t,                                                                          \
      (uint32_t cursor, uint16_t op, uint32_t *bookmarks, uint16_t nbookmarks, Dataset *values,              \
       uint16_t *columns, uint16_t ncolumns, uint16_t **statuses, uint16_t *status_count,                    \
       RowStatusSet **set),                                                                                  \
      (cursor, op, bookmarks, nbookmarks, values, columns, ncolumns, statuses, status_count, set))           \
    /* SQL text and parameter dataset may be null; the dataset passes to the engine on every return */       \
    X(43, PrepareExecute, uint32_t,                                                                          \
      (uint32_t cursor, const char *sql, Dataset *params, uint16_t ndescs, ParamDesc *descs),                \
      (cursor, sql, params, ndescs, descs))                                                                  \
    /* the parameter dataset passes to the engine on every return */                                         \
    /* rowset size in and out; column and parameter descriptions out; row count out */                       \
    X(44, ExecuteDescribe, uint32_t, (ENGINE_DESCRIBE_PARAMS, int32_t *row_count),                           \
      (ENGINE_DESCRIBE_ARGS, row_count))                                                                     \
    X(45, AllocPrepare, uint32_t,                                                                            \
      (uint32_t conn, const char *sql, int32_t concurrency, int32_t cursor_type, uint32_t *cursor),          \
      (conn, sql, concurrency, cursor_type, cursor))                                                         \
    X(46, DescribeResultTypes, uint32_t,                                                                     \
      (uint32_t cursor, uint16_t *ncols, ColumnDesc **cols, Dataset *rows), (cursor, ncols, cols, rows))     \
    X(47, ExtendedFetchLong, uint32_t,                                                                       \
      (uint32_t cursor, RowStatusSet **set, int32_t row, uint32_t *rowset_rows, int32_t *row_count,          \
       uint16_t fetch_type),                                                                                 \
      (cursor, set, row, rowset_rows, row_count, fetch_type))                                                \
    X(48, GetLongData, uint32_t,                                                                             \
      (uint32_t cursor, uint32_t column, uint32_t row, uint32_t max_length, uint8_t **data,                  \
       uint32_t *length, uint32_t *ctype, uint32_t *indicator),                                              \
      (cursor, column, row, max_length, data, length, ctype, indicator))                                     \
    /* each item's dataset passes to the engine on every return (the item array stays); row counts out */    \
    X(49, ExecBatch, uint32_t,                                                                               \
      (uint32_t cursor, uint16_t count, BatchItem *items, uint16_t *nrowcounts, int32_t **rowcounts),        \
      (cursor, count, items, nrowcounts, rowcounts))                                                         \
    X(50, Savepoint, uint32_t, (uint32_t conn, uint32_t op, const char *name), (conn, op, name))             \
    X(51, DescribeColAttributes, uint32_t,                                                                   \
      (uint32_t cursor, uint16_t *ncols, uint16_t *nattrs, ColumnDesc **cols, AttrEntry **attrs),            \
      (cursor, ncols, nattrs, cols, attrs))                                                                  \
    /* as slot 44: the parameter dataset passes to the engine on every return */                             \
    X(52, ExecuteDescribeEx, uint32_t,                                                                       \
      (ENGINE_DESCRIBE_PARAMS, uint16_t *nattrs, AttrEntry **attrs, int32_t *row_count),                     \
      (ENGINE_DESCRIBE_ARGS, nattrs, attrs, row_count))                                                      \
    X(53, Cancel, uint32_t, (uint32_t cursor), (cursor))                                                     \
    /* SQL text and parameter dataset may be null; the dataset passes to the engine on every return */       \
    X(54, PrepareParamsExecute, uint32_t,                                                                    \
      (uint32_t cursor, const char *sql, Dataset *params, uint16_t ndescs, ParamDescEx *descs),              \
      (cursor, sql, params, ndescs, descs))                                                                  \
    /* XA slots: the XA return code */                                                                       \
    X(55, XaClose, int32_t, (uint32_t conn, const char *xa_info, int32_t rmid, int32_t flags),               \
      (conn, xa_info, rmid, flags))                                                                          \
    X(56, XaCommit, int32_t, (uint32_t conn, XID *xid, int32_t rmid, int32_t flags), (conn, xid, rmid, flags))\
    X(57, XaComplete, int32_t,                                                                               \
      (uint32_t conn, int32_t *handle, int32_t *retval, int32_t rmid, int32_t flags),                        \
      (conn, handle, retval, rmid, flags))                                                                   \
    X(58, XaEnd, int32_t, (uint32_t conn, XID *xid, int32_t rmid, int32_t flags), (conn, xid, rmid, flags))  \
    X(59, XaForget, int32_t, (uint32_t conn, XID *xid, int32_t rmid, int32_t flags), (conn, xid, rmid, flags))\
    X(60, XaOpen, int32_t,                                                                                   \
      (uint32_t conn, uint32_t worker, const char *xa_info, int32_t rmid, int32_t flags),                    \
      (conn, worker, xa_info, rmid, flags))                                                                  \
    X(61, XaPrepare, int32_t, (uint32_t conn, XID *xid, int32_t rmid, int32_t flags), (conn, xid, rmid, flags))\
    /* XIDs out, up to the capacity; a positive result is the number written */                              \
    X(62, XaRecover, int32_t, (uint32_t conn, XID *xids, int32_t capacity, int32_t rmid, int32_t flags),     \
      (conn, xids, capacity, rmid, flags))                                                                   \
    X(63, XaRollback, int32_t, (uint32_t conn, XID *xid, int32_t rmid, int32_t flags),                       \
      (conn, xid, rmid, flags))                                                                              \
    X(64, XaStart, int32_t, (uint32_t conn, XID *xid, int32_t rmid, int32_t flags), (conn, xid, rmid, flags))\
    X(65, SetParamDescsEx, uint32_t, (uint32_t cursor, uint16_t count, ParamDescEx *descs),                  \
      (cursor, count, descs))

/* The function type of each slot: DRV_<name>_t. */
#define ENGINE_SLOT_TYPE(slot, name, ret, params, args) typedef ret(*DRV_##name##_t) params;
ENGINE_SLOTS(ENGINE_SLOT_TYPE)
#undef ENGINE_SLOT_TYPE

/* Slot numbers: DRV_SLOT_<name>. */
#define ENGINE_SLOT_NUMBER(slot, name, ret, params, args) DRV_SLOT_##name = slot,
enum : uint32_t { ENGINE_SLOTS(ENGINE_SLOT_NUMBER) ENGINE_SLOT_COUNT };
#undef ENGINE_SLOT_NUMBER

/* The operation table; an empty slot has no operation in this layer or below. */
#define ENGINE_SLOT_FIELD(slot, name, ret, params, args) DRV_##name##_t DRV_##name;
struct EngineTable {
    ENGINE_SLOTS(ENGINE_SLOT_FIELD)
};
#undef ENGINE_SLOT_FIELD

static_assert(ENGINE_SLOT_COUNT == 66);
static_assert(sizeof(EngineTable) == 66 * sizeof(void (*)()));

/* The process-wide engine handle, and each copying layer's saved view of the layer below. */
struct EngineDescriptor {
    uint32_t version;   /* 2; the bit of value 2 also asks for a thread per TCP and SPX connection */
    EngineTable *table; /* the current top table */
};

constexpr uint32_t ENGINE_VERSION = 2;

/* The process-wide engine descriptor: set up once at start-up (Engine_Setup, engsetup), then read by every caller of an
 * engine operation, the server procedures among them. */
extern EngineDescriptor engine_descriptor;

/* The read-ahead after a served fetch (slot 19) on a connection transport: called on the serving thread with
 * the cursor handle once the fetch's reply is sent and before the connection's next call is read, so that
 * the cursor's next rows are read while the client decodes the reply. It changes nothing a call can see (the
 * driver keeps what it read below the cursor's state: drv_ora8/o-ahead.h). Empty: nothing is read ahead.
 * Engine_Setup sets the driver's; the agent empties it when its setting turns the read-ahead off. */
typedef void (*EngineFetchAhead)(uint32_t cursor);
extern EngineFetchAhead engine_fetch_ahead;

/* XA return codes of the XA slots (the other slots answer rows of util/rescode.h). */
constexpr int32_t ENG_XAER_RMERR = -3;
constexpr int32_t ENG_XAER_INVAL = -5;

/* The answer of a slot that has no operation anywhere below: 43, or XAER_RMERR for the XA slots. */
template <class R> constexpr R engine_unanswered()
{
    if constexpr (std::is_same_v<R, int32_t>)
        return ENG_XAER_RMERR;
    else
        return RC_NOT_CAPABLE;
}

/* engine_release_<name>: frees what a call of the slot hands over (the datasets and arrays whose ownership
 * passes; nothing for the other slots), for a call that no operation takes. */
#define ENGINE_SLOT_RELEASE(slot, name, ret, params, args) void engine_release_##name params;
ENGINE_SLOTS(ENGINE_SLOT_RELEASE)
#undef ENGINE_SLOT_RELEASE

/* The answer of a call that no operation takes: what passed is freed, then engine_unanswered. */
#define ENGINE_UNANSWERED(name, ret, args) (engine_release_##name args, engine_unanswered<ret>())

/* Calls a slot of a lower table; an empty slot is never called through and answers ENGINE_UNANSWERED. */
#define ENGINE_CALL_BELOW(lower_table, name, ret, args)                                                      \
    ((lower_table)->DRV_##name != nullptr ? (lower_table)->DRV_##name args                                   \
                                          : ENGINE_UNANSWERED(name, ret, args))

#endif
