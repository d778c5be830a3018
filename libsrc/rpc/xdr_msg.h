/* xdr_msg: the argument and result messages of program 300272 version 2, one record and one coder per message.
 *
 * A record has one field per wire item in wire order: handles and enums as u32, 16-bit items as 16-bit fields,
 * texts as pointers, arrays as a u32 count and a pointer, optional items as pointers; a few results carry a
 * Dataset by value. Coders are XDR routines (stream, record) serving encode, decode and free; decoding
 * allocates with calloc/malloc, freeing releases everything and empties the pointers, so the record can be
 * decoded into again after a zero fill.
 *
 * Where a message carries a count that reaches the engine as u16 (descriptions, batch items, column numbers,
 * bookmarks), decoding refuses more than 65535 items. A GetDataResult or PutDataArgs of C type 24 carries its
 * data as UTF-8 while the record holds UTF-16 (lengths in bytes in memory, characters on the wire).
 *
 * The value encodings (datasets, descriptions, row-status sets, ...) are in xdr_db.h. */
#ifndef BRV_RPC_XDR_MSG_H
#define BRV_RPC_XDR_MSG_H

#include <cstdint>

#include "rpc/xdr_db.h"
#include "rpc/xdr_prim.h"
#include "records/xdr_types.h"
#include "util/attrlist.h"

/* Kinds of an OptionValue. */
enum : int16_t {
    OPTVAL_NONE = 0,
    OPTVAL_TEXT = 1,
    OPTVAL_NUMBER = 2,
};

/* An option's value. Text and number are separate fields: a number never shares bits with a pointer. */
struct OptionValue {
    int16_t kind;
    char *text;       /* kind 1 */
    int32_t number;   /* kind 2 */
};

struct GetInfoArgs { uint32_t handle; uint32_t attr; };
struct GetInfoResult { uint32_t rc; OptionValue value; };
struct SetOptionArgs { uint32_t handle; uint32_t attr; OptionValue value; };
struct GetErrorsResult { uint32_t rc; ErrorAnswer answer; };
struct HandleResult { uint32_t rc; uint32_t handle; };
typedef HandleResult AllocPrepareResult;
struct ConnectArgs { uint32_t env; ConnectInfo *info; };
struct ConnectResult { uint32_t rc; uint32_t conn; char *message; };
struct GetCursorNameResult { uint32_t rc; char *name; };
typedef GetCursorNameResult NativeSqlResult;
/* A handle and a plain string: SetCursorNameArgs, NativeSqlArgs, PrepareArgs. */
struct HandleTextArgs { uint32_t handle; char *text; };
typedef HandleTextArgs SetCursorNameArgs;
typedef HandleTextArgs NativeSqlArgs;
typedef HandleTextArgs PrepareArgs;
struct SetParamsArgs { uint32_t cursor; Dataset *params; };
struct Reserved14Args { uint32_t handle; uint16_t a; uint16_t b; };
struct Reserved14Result { uint32_t rc; uint16_t out; };
struct DescribeResult { uint32_t rc; uint32_t count; ColumnDesc *descs; };
struct SetParamDescsArgs { uint32_t cursor; uint32_t count; ParamDesc *descs; };
struct FetchArgs { uint32_t cursor; uint16_t max_rows; };
typedef FetchArgs GetConvertTableArgs;   /* handle; table version */
struct FetchResult { uint32_t rc; Dataset rows; };
struct GetConvertTableResult { uint32_t rc; ConvertTable *table; };
struct FetchAbsoluteArgs { uint32_t cursor; int32_t row; };
struct ExtendedFetchResult { uint32_t rc; RowStatusSet *set; uint32_t rowset_rows; int32_t row_count; };
struct SetPosArgs {
    uint32_t cursor;
    int32_t row;
    uint16_t op;
    uint16_t lock;
    Dataset *values;
    uint32_t ncolumns;
    uint16_t *columns;
};
struct SetPosResult { uint32_t rc; uint32_t count; uint16_t *statuses; };
struct GetDataArgs { uint32_t cursor; int32_t column; int32_t row; uint32_t max_length; };
struct GetDataResult {
    uint32_t rc;
    uint32_t length;     /* bytes of data in memory */
    uint8_t *data;
    uint32_t ctype;
    int32_t indicator;   /* length or indicator; bytes in memory, characters on the wire for C type 24 */
};
struct PutDataArgs {
    uint32_t cursor;
    uint32_t ctype;
    int16_t indicator;
    uint32_t length;     /* bytes of data in memory */
    uint8_t *data;
};
struct DDColumnPrivilegesArgs { uint32_t cursor; ColumnPrivilegesNames *names; };
struct DDColumnsArgs { uint32_t cursor; ColumnsNames *names; };
struct DDForeignKeysArgs { uint32_t cursor; ForeignKeysNames *names; };
struct DDPrimaryKeysArgs { uint32_t cursor; PrimaryKeysNames *names; };
struct DDProcedureColumnsArgs { uint32_t cursor; ProcedureColumnsNames *names; };
struct DDProceduresArgs { uint32_t cursor; ProceduresNames *names; };
struct DDSpecialColumnsArgs { uint32_t cursor; SpecialColumnsNames *names; };
struct DDStatisticsArgs { uint32_t cursor; StatisticsNames *names; };
struct DDTablePrivilegesArgs { uint32_t cursor; TablePrivilegesNames *names; };
struct DDTablesArgs { uint32_t cursor; TablesNames *names; };
struct DDTypeInfoArgs { uint32_t cursor; int16_t sql_type; };
struct ParamDataResult { uint32_t rc; int32_t column; int32_t row; uint32_t count; uint16_t *statuses; };
struct ExtendedFetchArgs { uint32_t cursor; int32_t row; int32_t fetch_type; };
struct BulkOperationsArgs {
    uint32_t cursor;
    uint16_t op;
    uint32_t bookmark_items;   /* the array's own count */
    uint32_t *bookmarks;
    uint16_t nbookmarks;       /* the count the message states; never above bookmark_items */
    Dataset *values;
    uint32_t column_items;
    uint16_t *columns;
    uint16_t ncolumns;         /* never above column_items */
};
struct BulkOperationsResult {
    uint32_t rc;
    uint32_t count;
    uint16_t *statuses;
    uint16_t status_count;
    RowStatusSet *set;
};
struct PrepareExecuteArgs { uint32_t cursor; char *sql; Dataset *params; uint32_t ndescs; ParamDesc *descs; };
struct ExecuteDescribeArgs {
    uint32_t cursor;
    char *sql;
    Dataset *params;
    uint32_t ndescs;
    ParamDesc *descs;
    int32_t rowset_size;
};
typedef ExecuteDescribeArgs ExecuteDescribeExArgs;
struct ExecuteDescribeResult {
    uint32_t rc;
    int32_t rowset_size;
    uint32_t ncols;
    ColumnDesc *cols;
    uint32_t nparams;
    ColumnDesc *params;
    int32_t row_count;
};
struct AllocPrepareArgs { uint32_t conn; char *sql; int32_t concurrency; int32_t cursor_type; };
struct DescribeResultTypesResult { uint32_t rc; uint32_t ncols; ColumnDesc *cols; Dataset rows; };
struct ExecBatchArgs { uint32_t cursor; uint32_t count; BatchItem *items; };
struct ExecBatchResult { uint32_t rc; uint32_t count; int32_t *rowcounts; };
struct SavepointArgs { uint32_t conn; uint32_t op; char *name; };
struct DescribeColAttributesResult {
    uint32_t rc;
    uint16_t ncols;
    uint16_t nattrs;
    uint32_t col_items;
    ColumnDesc *cols;
    uint32_t attr_items;
    AttrEntry *attrs;
};
struct ExecuteDescribeExResult {
    uint32_t rc;
    int32_t rowset_size;
    uint32_t ncols;
    ColumnDesc *cols;
    uint32_t nparams;
    ColumnDesc *params;
    int32_t row_count;
    uint16_t nattrs;
    uint32_t attr_items;
    AttrEntry *attrs;
};
struct PrepareParamsExecuteArgs { uint32_t cursor; char *sql; Dataset *params; uint32_t ndescs; ParamDescEx *descs; };
struct XaCloseArgs { uint32_t conn; char *xa_info; int32_t rmid; int32_t flags; };
/* XaCommitArgs, XaEndArgs, XaForgetArgs, XaPrepareArgs, XaRollbackArgs, XaStartArgs. */
struct XaXidArgs { uint32_t conn; XID *xid; int32_t rmid; int32_t flags; };
typedef XaXidArgs XaCommitArgs;
typedef XaXidArgs XaEndArgs;
typedef XaXidArgs XaForgetArgs;
typedef XaXidArgs XaPrepareArgs;
typedef XaXidArgs XaRollbackArgs;
typedef XaXidArgs XaStartArgs;
struct XaCompleteArgs { uint32_t conn; int32_t *handle; int32_t rmid; int32_t flags; };
struct XaCompleteResult { int32_t xa; int32_t retval; };
struct XaOpenArgs { uint32_t conn; uint32_t worker; char *xa_info; int32_t rmid; int32_t flags; };
struct XaRecoverArgs { uint32_t conn; int32_t count; int32_t rmid; int32_t flags; };
/* The most XIDs one recover call asks the engine for. */
constexpr int32_t XA_RECOVER_MAX = 4096;
struct XaRecoverResult { int32_t xa; uint32_t count; XID *xids; };
struct SetParamDescsExArgs { uint32_t cursor; uint32_t count; ParamDescEx *descs; };

/* Nested records. */
bool_t xdr_OptionValue(XDR *xdrs, OptionValue *v);
bool_t xdr_AttrValue(XDR *xdrs, AttrEntry *e);   /* the kind and value of an entry */
bool_t xdr_ColAttr(XDR *xdrs, AttrEntry *e);
bool_t xdr_ConnectInfo(XDR *xdrs, ConnectInfo *c);
bool_t xdr_EnvOpenArgs(XDR *xdrs, EnvOpenArgs *a);
bool_t xdr_BatchItem(XDR *xdrs, BatchItem *b);
bool_t xdr_XID(XDR *xdrs, XID *x);
bool_t xdr_ColumnPrivilegesNames(XDR *xdrs, ColumnPrivilegesNames *n);
bool_t xdr_ColumnsNames(XDR *xdrs, ColumnsNames *n);
bool_t xdr_ForeignKeysNames(XDR *xdrs, ForeignKeysNames *n);
bool_t xdr_PrimaryKeysNames(XDR *xdrs, PrimaryKeysNames *n);
bool_t xdr_ProcedureColumnsNames(XDR *xdrs, ProcedureColumnsNames *n);
bool_t xdr_ProceduresNames(XDR *xdrs, ProceduresNames *n);
bool_t xdr_SpecialColumnsNames(XDR *xdrs, SpecialColumnsNames *n);
bool_t xdr_StatisticsNames(XDR *xdrs, StatisticsNames *n);
bool_t xdr_TablePrivilegesNames(XDR *xdrs, TablePrivilegesNames *n);
bool_t xdr_TablesNames(XDR *xdrs, TablesNames *n);
bool_t xdr_SpareNameRecord(XDR *xdrs, SpareNameRecord *n);

/* Messages (xdr_Handle, xdr_RetCode and xdr_Int32, the XA results, are in xdr_prim.h). */
bool_t xdr_GetInfoArgs(XDR *xdrs, GetInfoArgs *m);
bool_t xdr_GetInfoResult(XDR *xdrs, GetInfoResult *m);
bool_t xdr_SetOptionArgs(XDR *xdrs, SetOptionArgs *m);
bool_t xdr_GetErrorsResult(XDR *xdrs, GetErrorsResult *m);
bool_t xdr_HandleResult(XDR *xdrs, HandleResult *m);
inline bool_t xdr_AllocPrepareResult(XDR *xdrs, AllocPrepareResult *m) { return xdr_HandleResult(xdrs, m); }
bool_t xdr_ConnectArgs(XDR *xdrs, ConnectArgs *m);
bool_t xdr_ConnectResult(XDR *xdrs, ConnectResult *m);
bool_t xdr_GetCursorNameResult(XDR *xdrs, GetCursorNameResult *m);
inline bool_t xdr_NativeSqlResult(XDR *xdrs, NativeSqlResult *m) { return xdr_GetCursorNameResult(xdrs, m); }
bool_t xdr_HandleTextArgs(XDR *xdrs, HandleTextArgs *m);
inline bool_t xdr_SetCursorNameArgs(XDR *xdrs, SetCursorNameArgs *m) { return xdr_HandleTextArgs(xdrs, m); }
inline bool_t xdr_NativeSqlArgs(XDR *xdrs, NativeSqlArgs *m) { return xdr_HandleTextArgs(xdrs, m); }
inline bool_t xdr_PrepareArgs(XDR *xdrs, PrepareArgs *m) { return xdr_HandleTextArgs(xdrs, m); }
bool_t xdr_SetParamsArgs(XDR *xdrs, SetParamsArgs *m);
bool_t xdr_Reserved14Args(XDR *xdrs, Reserved14Args *m);
bool_t xdr_Reserved14Result(XDR *xdrs, Reserved14Result *m);
bool_t xdr_DescribeResult(XDR *xdrs, DescribeResult *m);
bool_t xdr_SetParamDescsArgs(XDR *xdrs, SetParamDescsArgs *m);
bool_t xdr_FetchArgs(XDR *xdrs, FetchArgs *m);
inline bool_t xdr_GetConvertTableArgs(XDR *xdrs, GetConvertTableArgs *m) { return xdr_FetchArgs(xdrs, m); }
bool_t xdr_FetchResult(XDR *xdrs, FetchResult *m);
bool_t xdr_GetConvertTableResult(XDR *xdrs, GetConvertTableResult *m);
bool_t xdr_FetchAbsoluteArgs(XDR *xdrs, FetchAbsoluteArgs *m);
bool_t xdr_ExtendedFetchResult(XDR *xdrs, ExtendedFetchResult *m);
bool_t xdr_SetPosArgs(XDR *xdrs, SetPosArgs *m);
bool_t xdr_SetPosResult(XDR *xdrs, SetPosResult *m);
bool_t xdr_GetDataArgs(XDR *xdrs, GetDataArgs *m);
bool_t xdr_GetDataResult(XDR *xdrs, GetDataResult *m);
bool_t xdr_PutDataArgs(XDR *xdrs, PutDataArgs *m);
bool_t xdr_DDColumnPrivilegesArgs(XDR *xdrs, DDColumnPrivilegesArgs *m);
bool_t xdr_DDColumnsArgs(XDR *xdrs, DDColumnsArgs *m);
bool_t xdr_DDForeignKeysArgs(XDR *xdrs, DDForeignKeysArgs *m);
bool_t xdr_DDPrimaryKeysArgs(XDR *xdrs, DDPrimaryKeysArgs *m);
bool_t xdr_DDProcedureColumnsArgs(XDR *xdrs, DDProcedureColumnsArgs *m);
bool_t xdr_DDProceduresArgs(XDR *xdrs, DDProceduresArgs *m);
bool_t xdr_DDSpecialColumnsArgs(XDR *xdrs, DDSpecialColumnsArgs *m);
bool_t xdr_DDStatisticsArgs(XDR *xdrs, DDStatisticsArgs *m);
bool_t xdr_DDTablePrivilegesArgs(XDR *xdrs, DDTablePrivilegesArgs *m);
bool_t xdr_DDTablesArgs(XDR *xdrs, DDTablesArgs *m);
bool_t xdr_DDTypeInfoArgs(XDR *xdrs, DDTypeInfoArgs *m);
bool_t xdr_ParamDataResult(XDR *xdrs, ParamDataResult *m);
bool_t xdr_ExtendedFetchArgs(XDR *xdrs, ExtendedFetchArgs *m);
bool_t xdr_BulkOperationsArgs(XDR *xdrs, BulkOperationsArgs *m);
bool_t xdr_BulkOperationsResult(XDR *xdrs, BulkOperationsResult *m);
bool_t xdr_PrepareExecuteArgs(XDR *xdrs, PrepareExecuteArgs *m);
bool_t xdr_ExecuteDescribeArgs(XDR *xdrs, ExecuteDescribeArgs *m);
inline bool_t xdr_ExecuteDescribeExArgs(XDR *xdrs, ExecuteDescribeExArgs *m) { return xdr_ExecuteDescribeArgs(xdrs, m); }
bool_t xdr_ExecuteDescribeResult(XDR *xdrs, ExecuteDescribeResult *m);
bool_t xdr_AllocPrepareArgs(XDR *xdrs, AllocPrepareArgs *m);
bool_t xdr_DescribeResultTypesResult(XDR *xdrs, DescribeResultTypesResult *m);
bool_t xdr_ExecBatchArgs(XDR *xdrs, ExecBatchArgs *m);
bool_t xdr_ExecBatchResult(XDR *xdrs, ExecBatchResult *m);
bool_t xdr_SavepointArgs(XDR *xdrs, SavepointArgs *m);
bool_t xdr_DescribeColAttributesResult(XDR *xdrs, DescribeColAttributesResult *m);
bool_t xdr_ExecuteDescribeExResult(XDR *xdrs, ExecuteDescribeExResult *m);
bool_t xdr_PrepareParamsExecuteArgs(XDR *xdrs, PrepareParamsExecuteArgs *m);
bool_t xdr_XaCloseArgs(XDR *xdrs, XaCloseArgs *m);
bool_t xdr_XaXidArgs(XDR *xdrs, XaXidArgs *m);
inline bool_t xdr_XaCommitArgs(XDR *xdrs, XaCommitArgs *m) { return xdr_XaXidArgs(xdrs, m); }
inline bool_t xdr_XaEndArgs(XDR *xdrs, XaEndArgs *m) { return xdr_XaXidArgs(xdrs, m); }
inline bool_t xdr_XaForgetArgs(XDR *xdrs, XaForgetArgs *m) { return xdr_XaXidArgs(xdrs, m); }
inline bool_t xdr_XaPrepareArgs(XDR *xdrs, XaPrepareArgs *m) { return xdr_XaXidArgs(xdrs, m); }
inline bool_t xdr_XaRollbackArgs(XDR *xdrs, XaRollbackArgs *m) { return xdr_XaXidArgs(xdrs, m); }
inline bool_t xdr_XaStartArgs(XDR *xdrs, XaStartArgs *m) { return xdr_XaXidArgs(xdrs, m); }
bool_t xdr_XaCompleteArgs(XDR *xdrs, XaCompleteArgs *m);
bool_t xdr_XaCompleteResult(XDR *xdrs, XaCompleteResult *m);
bool_t xdr_XaOpenArgs(XDR *xdrs, XaOpenArgs *m);
bool_t xdr_XaRecoverArgs(XDR *xdrs, XaRecoverArgs *m);
bool_t xdr_XaRecoverResult(XDR *xdrs, XaRecoverResult *m);
bool_t xdr_SetParamDescsExArgs(XDR *xdrs, SetParamDescsExArgs *m);

#endif
