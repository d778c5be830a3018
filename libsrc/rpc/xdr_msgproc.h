/* xdr_msgproc: the procedure list of program 300272 version 2, the protocol side of every call.
 *
 * XDRMSG_PROCEDURES(X) lists the procedures in number order as
 * X(procedure, name, argument type, argument coder, result type, result coder). A client takes each call's
 * coders from it, and the server's dispatcher pairs each entry with its server procedure (dbsv_code.h).
 * Procedure 54 is unassigned and has no entry. */
#ifndef BRV_RPC_XDR_MSGPROC_H
#define BRV_RPC_XDR_MSGPROC_H

#include <cstdint>

#include "rpc/xdr_msg.h"

/* Expands to one X(...) per call, so whatever is built from the list uses the same numbers, types
   and coders. Each coder belongs to the type just before it, and the two must change together.
   Calls with equal layouts share them: ExtendedFetch and ExtendedFetchLong differ only in number
   and name. Position in the list is no substitute for the number, since PrepareParamsExecute is
   the 54th entry but procedure 55, and Reserved14 is procedure 15. Most XA calls return a plain
   int32_t, while XaComplete and XaRecover return records. Every line but the last needs its
   trailing backslash. */
#define XDRMSG_PROCEDURES(X)                                                                                 \
    X(1, GetInfo, GetInfoArgs, xdr_GetInfoArgs, GetInfoResult, xdr_GetInfoResult)                            \
    X(2, SetOption, SetOptionArgs, xdr_SetOptionArgs, uint32_t, xdr_RetCode)                                 \
    X(3, GetErrors, uint32_t, xdr_Handle, GetErrorsResult, xdr_GetErrorsResult)                              \
    X(4, EnvOpen, EnvOpenArgs, xdr_EnvOpenArgs, HandleResult, xdr_HandleResult)                              \
    X(5, EnvClose, uint32_t, xdr_Handle, uint32_t, xdr_RetCode)                                              \
    X(6, Connect, ConnectArgs, xdr_ConnectArgs, ConnectResult, xdr_ConnectResult)                            \
    X(7, Disconnect, uint32_t, xdr_Handle, uint32_t, xdr_RetCode)                                            \
    X(8, CursorAlloc, uint32_t, xdr_Handle, HandleResult, xdr_HandleResult)                                  \
    X(9, CursorFree, uint32_t, xdr_Handle, uint32_t, xdr_RetCode)                                            \
    X(10, GetCursorName, uint32_t, xdr_Handle, GetCursorNameResult, xdr_GetCursorNameResult)                 \
    X(11, SetCursorName, SetCursorNameArgs, xdr_HandleTextArgs, uint32_t, xdr_RetCode)                       \
    X(12, Prepare, PrepareArgs, xdr_HandleTextArgs, uint32_t, xdr_RetCode)                                   \
    X(13, SetParams, SetParamsArgs, xdr_SetParamsArgs, uint32_t, xdr_RetCode)                                \
    X(14, Execute, uint32_t, xdr_Handle, uint32_t, xdr_RetCode)                                              \
    X(15, Reserved14, Reserved14Args, xdr_Reserved14Args, Reserved14Result, xdr_Reserved14Result)            \
    X(16, DescribeColumns, uint32_t, xdr_Handle, DescribeResult, xdr_DescribeResult)                         \
    X(17, DescribeParams, uint32_t, xdr_Handle, DescribeResult, xdr_DescribeResult)                          \
    X(18, NativeSql, NativeSqlArgs, xdr_HandleTextArgs, NativeSqlResult, xdr_NativeSqlResult)                \
    X(19, SetParamDescs, SetParamDescsArgs, xdr_SetParamDescsArgs, uint32_t, xdr_RetCode)                    \
    X(20, Fetch, FetchArgs, xdr_FetchArgs, FetchResult, xdr_FetchResult)                                     \
    X(21, CloseCursor, uint32_t, xdr_Handle, uint32_t, xdr_RetCode)                                          \
    X(22, Commit, uint32_t, xdr_Handle, uint32_t, xdr_RetCode)                                               \
    X(23, Rollback, uint32_t, xdr_Handle, uint32_t, xdr_RetCode)                                             \
    X(24, GetConvertTable, GetConvertTableArgs, xdr_GetConvertTableArgs, GetConvertTableResult,              \
      xdr_GetConvertTableResult)                                                                             \
    X(25, MoreResults, uint32_t, xdr_Handle, uint32_t, xdr_RetCode)                                          \
    X(26, FetchAbsolute, FetchAbsoluteArgs, xdr_FetchAbsoluteArgs, ExtendedFetchResult,                      \
      xdr_ExtendedFetchResult)                                                                               \
    X(27, SetPos, SetPosArgs, xdr_SetPosArgs, SetPosResult, xdr_SetPosResult)                                \
    X(28, GetData, GetDataArgs, xdr_GetDataArgs, GetDataResult, xdr_GetDataResult)                           \
    X(29, PutData, PutDataArgs, xdr_PutDataArgs, uint32_t, xdr_RetCode)                                      \
    X(30, DDColumnPrivileges, DDColumnPrivilegesArgs, xdr_DDColumnPrivilegesArgs, uint32_t, xdr_RetCode)     \
    X(31, DDColumns, DDColumnsArgs, xdr_DDColumnsArgs, uint32_t, xdr_RetCode)                                \
    X(32, DDForeignKeys, DDForeignKeysArgs, xdr_DDForeignKeysArgs, uint32_t, xdr_RetCode)                    \
    X(33, DDPrimaryKeys, DDPrimaryKeysArgs, xdr_DDPrimaryKeysArgs, uint32_t, xdr_RetCode)                    \
    X(34, DDProcedureColumns, DDProcedureColumnsArgs, xdr_DDProcedureColumnsArgs, uint32_t, xdr_RetCode)     \
    X(35, DDProcedures, DDProceduresArgs, xdr_DDProceduresArgs, uint32_t, xdr_RetCode)                       \
    X(36, DDSpecialColumns, DDSpecialColumnsArgs, xdr_DDSpecialColumnsArgs, uint32_t, xdr_RetCode)           \
    X(37, DDStatistics, DDStatisticsArgs, xdr_DDStatisticsArgs, uint32_t, xdr_RetCode)                       \
    X(38, DDTablePrivileges, DDTablePrivilegesArgs, xdr_DDTablePrivilegesArgs, uint32_t, xdr_RetCode)        \
    X(39, DDTables, DDTablesArgs, xdr_DDTablesArgs, uint32_t, xdr_RetCode)                                   \
    X(40, DDTypeInfo, DDTypeInfoArgs, xdr_DDTypeInfoArgs, uint32_t, xdr_RetCode)                             \
    X(41, ParamData, uint32_t, xdr_Handle, ParamDataResult, xdr_ParamDataResult)                             \
    X(42, ExtendedFetch, ExtendedFetchArgs, xdr_ExtendedFetchArgs, ExtendedFetchResult,                      \
      xdr_ExtendedFetchResult)                                                                               \
    X(43, BulkOperations, BulkOperationsArgs, xdr_BulkOperationsArgs, BulkOperationsResult,                  \
      xdr_BulkOperationsResult)                                                                              \
    X(44, PrepareExecute, PrepareExecuteArgs, xdr_PrepareExecuteArgs, uint32_t, xdr_RetCode)                 \
    X(45, ExecuteDescribe, ExecuteDescribeArgs, xdr_ExecuteDescribeArgs, ExecuteDescribeResult,              \
      xdr_ExecuteDescribeResult)                                                                             \
    X(46, AllocPrepare, AllocPrepareArgs, xdr_AllocPrepareArgs, AllocPrepareResult, xdr_AllocPrepareResult)  \
    X(47, DescribeResultTypes, uint32_t, xdr_Handle, DescribeResultTypesResult,                              \
      xdr_DescribeResultTypesResult)                                                                         \
    X(48, ExtendedFetchLong, ExtendedFetchArgs, xdr_ExtendedFetchArgs, ExtendedFetchResult,                  \
      xdr_ExtendedFetchResult)                                                                               \
    X(49, GetLongData, GetDataArgs, xdr_GetDataArgs, GetDataResult, xdr_GetDataResult)                       \
    X(50, ExecBatch, ExecBatchArgs, xdr_ExecBatchArgs, ExecBatchResult, xdr_ExecBatchResult)                 \
    X(51, Savepoint, SavepointArgs, xdr_SavepointArgs, uint32_t, xdr_RetCode)                                \
    X(52, DescribeColAttributes, uint32_t, xdr_Handle, DescribeColAttributesResult,                          \
      xdr_DescribeColAttributesResult)                                                                       \
    X(53, ExecuteDescribeEx, ExecuteDescribeExArgs, xdr_ExecuteDescribeExArgs, ExecuteDescribeExResult,      \
      xdr_ExecuteDescribeExResult)                                                                           \
    X(55, PrepareParamsExecute, PrepareParamsExecuteArgs, xdr_PrepareParamsExecuteArgs, uint32_t,            \
      xdr_RetCode)                                                                                           \
    X(56, XaClose, XaCloseArgs, xdr_XaCloseArgs, int32_t, xdr_Int32)                                         \
    X(57, XaCommit, XaCommitArgs, xdr_XaXidArgs, int32_t, xdr_Int32)                                         \
    X(58, XaComplete, XaCompleteArgs, xdr_XaCompleteArgs, XaCompleteResult, xdr_XaCompleteResult)            \
    X(59, XaEnd, XaEndArgs, xdr_XaXidArgs, int32_t, xdr_Int32)                                               \
    X(60, XaForget, XaForgetArgs, xdr_XaXidArgs, int32_t, xdr_Int32)                                         \
    X(61, XaOpen, XaOpenArgs, xdr_XaOpenArgs, int32_t, xdr_Int32)                                            \
    X(62, XaPrepare, XaPrepareArgs, xdr_XaXidArgs, int32_t, xdr_Int32)                                       \
    X(63, XaRecover, XaRecoverArgs, xdr_XaRecoverArgs, XaRecoverResult, xdr_XaRecoverResult)                 \
    X(64, XaRollback, XaRollbackArgs, xdr_XaXidArgs, int32_t, xdr_Int32)                                     \
    X(65, XaStart, XaStartArgs, xdr_XaXidArgs, int32_t, xdr_Int32)                                           \
    X(66, SetParamDescsEx, SetParamDescsExArgs, xdr_SetParamDescsExArgs, uint32_t, xdr_RetCode)

#endif
