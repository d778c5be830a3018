/* dbsv_code: the server procedures, one per protocol procedure. Each takes the decoded argument record, calls
 * its engine slot through the process-wide engine descriptor with the arguments in the slot's order, and fills
 * the result record that the dispatcher encodes and frees. Where a slot takes ownership of a decoded dataset
 * or column-number array, the procedure empties that argument field after the call.
 *
 * The procedures' numbers, records and coders are the protocol's (XDRMSG_PROCEDURES, rpc/xdr_msgproc.h); the
 * prototypes below are generated from it. DBSV_PROCEDURES(X) is the server's side, X(procedure, server
 * procedure) in number order: the dispatcher builds its table from both lists, and the build fails unless
 * they name the same procedures and each server procedure takes its procedure's argument and result records. */
#ifndef BRV_DBSV_DBSV_CODE_H
#define BRV_DBSV_DBSV_CODE_H

#include <cstdint>

#include "dbsv/dbsv_ssl.h"
#include "records/engine.h"
#include "rpc/svc.h"
#include "rpc/xdr_msgproc.h"

#define DBSV_PROCEDURES(X)                                                                                   \
    X(1, dbsv_GetInfo)                                                                                       \
    X(2, dbsv_SetOption)                                                                                     \
    X(3, dbsv_GetErrors)                                                                                     \
    X(4, dbsv_EnvOpen)                                                                                       \
    X(5, dbsv_EnvClose)                                                                                      \
    X(6, dbsv_Connect)                                                                                       \
    X(7, dbsv_Disconnect)                                                                                    \
    X(8, dbsv_CursorAlloc)                                                                                   \
    X(9, dbsv_CursorFree)                                                                                    \
    X(10, dbsv_GetCursorName)                                                                                \
    X(11, dbsv_SetCursorName)                                                                                \
    X(12, dbsv_Prepare)                                                                                      \
    X(13, dbsv_SetParams)                                                                                    \
    X(14, dbsv_Execute)                                                                                      \
    X(15, dbsv_Reserved14)                                                                                   \
    X(16, dbsv_DescribeColumns)                                                                              \
    X(17, dbsv_DescribeParams)                                                                               \
    X(18, dbsv_NativeSql)                                                                                    \
    X(19, dbsv_SetParamDescs)                                                                                \
    X(20, dbsv_Fetch)                                                                                        \
    X(21, dbsv_CloseCursor)                                                                                  \
    X(22, dbsv_Commit)                                                                                       \
    X(23, dbsv_Rollback)                                                                                     \
    X(24, dbsv_GetConvertTable)                                                                              \
    X(25, dbsv_MoreResults)                                                                                  \
    X(26, dbsv_FetchAbsolute)                                                                                \
    X(27, dbsv_SetPos)                                                                                       \
    X(28, dbsv_GetData)                                                                                      \
    X(29, dbsv_PutData)                                                                                      \
    X(30, dbsv_DDColumnPrivileges)                                                                           \
    X(31, dbsv_DDColumns)                                                                                    \
    X(32, dbsv_DDForeignKeys)                                                                                \
    X(33, dbsv_DDPrimaryKeys)                                                                                \
    X(34, dbsv_DDProcedureColumns)                                                                           \
    X(35, dbsv_DDProcedures)                                                                                 \
    X(36, dbsv_DDSpecialColumns)                                                                             \
    X(37, dbsv_DDStatistics)                                                                                 \
    X(38, dbsv_DDTablePrivileges)                                                                            \
    X(39, dbsv_DDTables)                                                                                     \
    X(40, dbsv_DDTypeInfo)                                                                                   \
    X(41, dbsv_ParamData)                                                                                    \
    X(42, dbsv_ExtendedFetch)                                                                                \
    X(43, dbsv_BulkOperations)                                                                               \
    X(44, dbsv_PrepareExecute)                                                                               \
    X(45, dbsv_ExecuteDescribe)                                                                              \
    X(46, dbsv_AllocPrepare)                                                                                 \
    X(47, dbsv_DescribeResultTypes)                                                                          \
    X(48, dbsv_ExtendedFetchLong)                                                                            \
    X(49, dbsv_GetLongData)                                                                                  \
    X(50, dbsv_ExecBatch)                                                                                    \
    X(51, dbsv_Savepoint)                                                                                    \
    X(52, dbsv_DescribeColAttributes)                                                                        \
    X(53, dbsv_ExecuteDescribeEx)                                                                            \
    X(55, dbsv_PrepareParamsExecute)                                                                         \
    X(56, dbsv_XaClose)                                                                                      \
    X(57, dbsv_XaCommit)                                                                                     \
    X(58, dbsv_XaComplete)                                                                                   \
    X(59, dbsv_XaEnd)                                                                                        \
    X(60, dbsv_XaForget)                                                                                     \
    X(61, dbsv_XaOpen)                                                                                       \
    X(62, dbsv_XaPrepare)                                                                                    \
    X(63, dbsv_XaRecover)                                                                                    \
    X(64, dbsv_XaRollback)                                                                                   \
    X(65, dbsv_XaStart)                                                                                      \
    X(66, dbsv_SetParamDescsEx)

#define DBSV_PROTOTYPE(proc, name, argt, argc, rest, resc) void dbsv_##name(brv::SvcRequest *rqst, argt *args, rest *res);
XDRMSG_PROCEDURES(DBSV_PROTOTYPE)
#undef DBSV_PROTOTYPE

/* While a table is set on a thread, the procedures called on that thread call it instead of the current top
 * table (the dispatcher's answer to a call that names a handle of another owner: dbsv_owner.h); none sets the
 * top table back. */
void dbsv_code_divert(const EngineTable *table);

/* The type bits of an attribute id (the SSL attributes of procedure 2: dbsv_ssl.h). */
enum : uint32_t {
    DBSV_ATTR_TYPE_MASK = 0x0F000000,
    DBSV_ATTR_TYPE_TEXT = 0x01000000,
    DBSV_ATTR_TYPE_NUMBER = 0x02000000,
};

#endif
