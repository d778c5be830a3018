/* oci.h: the call interface of the agent's database client library.
 *
 * The library offers the Oracle Call Interface functions that the OCI access layer calls, with their
 * argument lists, modes, attributes and statuses, and carries them out on embedded SQLite (one SQLite
 * connection per session; see ocisqlite.h for the instance on disk). Callers use the symbolic names only:
 * the numeric values of handle kinds, attributes, modes and statuses are this library's own, except the
 * data type codes, the character-set ids and forms and the mode value 3 of OCI_THREADED | OCI_OBJECT,
 * which callers know by number.
 *
 * Every function checks its handles: a null, freed or wrong-kind handle answers OCI_INVALID_HANDLE.
 * Error records ("ORA-%05d: text\n") are left on the error handle only for OCI_ERROR. */
#ifndef OCISQLITE_OCI_H
#define OCISQLITE_OCI_H

#include <cstddef>
#include <cstdint>

/* ---- scalar types ---- */
typedef uint8_t ub1;
typedef int8_t sb1;
typedef uint16_t ub2;
typedef int16_t sb2;
typedef uint32_t ub4;
typedef int32_t sb4;
typedef uint64_t ub8;
typedef int64_t sb8;
typedef int sword;
typedef unsigned int uword;
typedef unsigned char OraText;
typedef int boolean;
typedef void dvoid;

/* ---- opaque handles and descriptors ---- */
typedef struct OCIEnv OCIEnv;
typedef struct OCIError OCIError;
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCIServer OCIServer;
typedef struct OCISession OCISession;
typedef struct OCITrans OCITrans;
typedef struct OCIStmt OCIStmt;
typedef struct OCIBind OCIBind;
typedef struct OCIDefine OCIDefine;
typedef struct OCIDescribe OCIDescribe;
typedef struct OCICPool OCICPool;
typedef struct OCIParam OCIParam;
typedef struct OCILobLocator OCILobLocator;
typedef struct OCIDateTime OCIDateTime;
typedef struct OCISnapshot OCISnapshot;

/* ---- statuses ---- */
#define OCI_SUCCESS 0
#define OCI_SUCCESS_WITH_INFO 1
#define OCI_NEED_DATA 2
#define OCI_NO_DATA 3
#define OCI_ERROR (-1)
#define OCI_INVALID_HANDLE (-2)
#define OCI_STILL_EXECUTING (-3)
#define OCI_CONTINUE (-4)

/* ---- modes ---- */
#define OCI_DEFAULT 0x0000u
#define OCI_THREADED 0x0001u          /* environment */
#define OCI_OBJECT 0x0002u            /* environment */
#define OCI_CPOOL 0x0100u             /* OCIServerAttach through a connection pool */
#define OCI_STMT_CACHE 0x0200u        /* OCISessionBegin: statement cache on */
#define OCI_COMMIT_ON_SUCCESS 0x0020u /* OCIStmtExecute */
#define OCI_DESCRIBE_ONLY 0x0010u     /* OCIStmtExecute */
#define OCI_DATA_AT_EXEC 0x0002u      /* OCIBindByPos: values through callbacks */
#define OCI_DYNAMIC_FETCH 0x0002u     /* OCIDefineByPos: values in pieces */
#define OCI_TRANS_SERIALIZABLE 0x0400u
#define OCI_TRANS_READONLY 0x0100u
#define OCI_NTV_SYNTAX 1u
#define OCI_FETCH_NEXT 0x02u
#define OCI_ONE_PIECE 0u
#define OCI_FIRST_PIECE 1u
#define OCI_NEXT_PIECE 2u
#define OCI_LAST_PIECE 3u
#define OCI_PARAM_IN 0x01u
#define OCI_PARAM_OUT 0x02u
#define OCI_OTYPE_NAME 1u

/* ---- credentials ---- */
#define OCI_CRED_RDBMS 1u
#define OCI_CRED_EXT 2u

/* ---- handle kinds ---- */
#define OCI_HTYPE_ENV 1u
#define OCI_HTYPE_ERROR 2u
#define OCI_HTYPE_SVCCTX 3u
#define OCI_HTYPE_STMT 4u
#define OCI_HTYPE_BIND 5u
#define OCI_HTYPE_DEFINE 6u
#define OCI_HTYPE_DESCRIBE 7u
#define OCI_HTYPE_SERVER 8u
#define OCI_HTYPE_SESSION 9u
#define OCI_HTYPE_TRANS 10u
#define OCI_HTYPE_CPOOL 11u

/* ---- descriptor kinds ---- */
#define OCI_DTYPE_PARAM 51u
#define OCI_DTYPE_LOB 52u
#define OCI_DTYPE_TIMESTAMP 53u

/* ---- describe parameter kinds ---- */
#define OCI_PTYPE_UNK 0u
#define OCI_PTYPE_TABLE 1u
#define OCI_PTYPE_VIEW 2u
#define OCI_PTYPE_PROC 3u
#define OCI_PTYPE_FUNC 4u
#define OCI_PTYPE_PKG 5u
#define OCI_PTYPE_COL 9u
#define OCI_PTYPE_ARG 10u
#define OCI_PTYPE_LIST 11u
#define OCI_TYPEPARAM_IN 0u
#define OCI_TYPEPARAM_OUT 1u
#define OCI_TYPEPARAM_INOUT 2u

/* ---- attributes ---- */
#define OCI_ATTR_SERVER 1u            /* svcctx: OCIServer* */
#define OCI_ATTR_SESSION 2u           /* svcctx: OCISession* */
#define OCI_ATTR_TRANS 3u             /* svcctx: OCITrans* */
#define OCI_ATTR_USERNAME 4u          /* session: text */
#define OCI_ATTR_PASSWORD 5u          /* session: text (write only) */
#define OCI_ATTR_STMTCACHESIZE 6u     /* svcctx: ub4 */
#define OCI_ATTR_NONBLOCKING_MODE 7u  /* server: set toggles, get reads ub1 */
#define OCI_ATTR_FOCBK 8u             /* server: OCIFocbkStruct */
#define OCI_ATTR_CONN_NOWAIT 9u       /* cpool: ub1 */
#define OCI_ATTR_ROW_COUNT 10u        /* stmt: ub4 */
#define OCI_ATTR_PARAM_COUNT 11u      /* stmt: ub4 */
#define OCI_ATTR_STMT_TYPE 12u        /* stmt: ub2 OCI_STMT_* */
#define OCI_ATTR_PREFETCH_ROWS 13u    /* stmt: ub4 */
#define OCI_ATTR_PREFETCH_MEMORY 14u  /* stmt: ub4 */
#define OCI_ATTR_NAME 15u             /* param: text (pointer and length) */
#define OCI_ATTR_DATA_TYPE 16u        /* param: ub2 */
#define OCI_ATTR_DATA_SIZE 17u        /* param: ub2 */
#define OCI_ATTR_PRECISION 18u        /* param: sb2 */
#define OCI_ATTR_SCALE 19u            /* param: sb1 */
#define OCI_ATTR_IS_NULL 20u          /* param: ub1 */
#define OCI_ATTR_CHARSET_ID 21u       /* bind, define, param: ub2 */
#define OCI_ATTR_CHARSET_FORM 22u     /* bind, define, param: ub1 */
#define OCI_ATTR_PARAM 23u            /* describe: OCIParam* */
#define OCI_ATTR_NUM_COLS 24u         /* param: ub2 */
#define OCI_ATTR_LIST_COLUMNS 25u     /* param: OCIParam* */
#define OCI_ATTR_PTYPE 26u            /* param: ub1 */
#define OCI_ATTR_LIST_ARGUMENTS 27u   /* param: OCIParam* */
#define OCI_ATTR_NUM_PARAMS 28u       /* param: ub2 */
#define OCI_ATTR_LIST_SUBPROGRAMS 29u /* param: OCIParam* */
#define OCI_ATTR_POSITION 30u         /* param: ub2 */
#define OCI_ATTR_IOMODE 31u           /* param: ub4 */
#define OCI_ATTR_ENV 32u              /* any handle: OCIEnv* */
#define OCI_ATTR_SQLFNCODE 33u        /* stmt: ub2, 0 */
#define OCI_ATTR_SERVER_STATUS 34u    /* server: ub4 OCI_SERVER_NORMAL while attached */
#define OCI_ATTR_CONN_OPEN_COUNT 35u  /* cpool: ub4 */
#define OCI_ATTR_CONN_BUSY_COUNT 36u  /* cpool: ub4 */
#define OCI_ATTR_CURRENT_SCHEMA 37u   /* session: text */

#define OCI_SERVER_NOT_CONNECTED 0u
#define OCI_SERVER_NORMAL 1u

/* statement kinds answered by OCI_ATTR_STMT_TYPE */
#define OCI_STMT_UNKNOWN 0
#define OCI_STMT_SELECT 1
#define OCI_STMT_UPDATE 2
#define OCI_STMT_DELETE 3
#define OCI_STMT_INSERT 4
#define OCI_STMT_CREATE 5
#define OCI_STMT_DROP 6
#define OCI_STMT_ALTER 7
#define OCI_STMT_BEGIN 8
#define OCI_STMT_DECLARE 9
#define OCI_STMT_CALL 10
#define OCI_STMT_OTHER 11 /* transaction control, ALTER SESSION and the rest */

/* ---- external data types (codes the callers know by number) ---- */
#define SQLT_CHR 1
#define SQLT_NUM 2
#define SQLT_INT 3
#define SQLT_STR 5
#define SQLT_LNG 8
#define SQLT_VCS 9
#define SQLT_RID 11
#define SQLT_DAT 12
#define SQLT_VBI 15
#define SQLT_BFLOAT 21
#define SQLT_BDOUBLE 22
#define SQLT_BIN 23
#define SQLT_LBI 24
#define SQLT_UIN 68
#define SQLT_LVC 94
#define SQLT_LVB 95
#define SQLT_AFC 96
#define SQLT_AVC 97
#define SQLT_IBFLOAT 100
#define SQLT_IBDOUBLE 101
#define SQLT_CUR 102
#define SQLT_RDD 104
#define SQLT_LAB 105
#define SQLT_NTY 108 /* named object type */
#define SQLT_REF 110 /* object reference */
#define SQLT_CLOB 112
#define SQLT_BLOB 113
#define SQLT_RSET 116
#define SQLT_TIMESTAMP 187

#define OCI_UTF16ID 1000 /* character set id of UTF-16 in the host's byte order */
#define SQLCS_IMPLICIT 1
#define SQLCS_NCHAR 2

/* ---- failover ---- */
#define OCI_FO_END 0x01u
#define OCI_FO_ABORT 0x02u
#define OCI_FO_REAUTH 0x04u
#define OCI_FO_BEGIN 0x08u
#define OCI_FO_ERROR 0x10u
#define OCI_FO_RETRY 25410

typedef sb4 (*OCICallbackFailover)(void *svcctx, void *envctx, void *fo_ctx, ub4 fo_type, ub4 fo_event);
typedef struct {
    OCICallbackFailover callback_function;
    void *fo_ctx;
} OCIFocbkStruct;

/* in and out bind callbacks of OCIBindDynamic */
typedef sb4 (*OCICallbackInBind)(void *ictxp, OCIBind *bindp, ub4 iter, ub4 index, void **bufpp, ub4 *alenp,
                                 ub1 *piecep, void **indp);
typedef sb4 (*OCICallbackOutBind)(void *octxp, OCIBind *bindp, ub4 iter, ub4 index, void **bufpp, ub4 **alenp,
                                  ub1 *piecep, void **indp, ub2 **rcodep);

/* ---- environment, handles, attributes, errors ---- */
sword OCIEnvCreate(OCIEnv **envp, ub4 mode, void *ctxp, void *(*malocfp)(void *, size_t),
                   void *(*ralocfp)(void *, void *, size_t), void (*mfreefp)(void *, void *),
                   size_t xtramem_sz, void **usrmempp);
sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t xtramem_sz, void **usrmempp);
sword OCIHandleFree(void *hndlp, ub4 type);
sword OCIDescriptorAlloc(const void *parenth, void **descpp, ub4 type, size_t xtramem_sz, void **usrmempp);
sword OCIDescriptorFree(void *descp, ub4 type);
sword OCIAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep, ub4 attrtype,
                 OCIError *errhp);
sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 size, ub4 attrtype, OCIError *errhp);
sword OCIErrorGet(void *hndlp, ub4 recordno, OraText *sqlstate, sb4 *errcodep, OraText *bufp, ub4 bufsiz,
                  ub4 type);
sword OCIParamGet(const void *hndlp, ub4 htype, OCIError *errhp, void **parmdpp, ub4 pos);

/* ---- server, session, pools ---- */
sword OCIServerAttach(OCIServer *srvhp, OCIError *errhp, const OraText *dblink, sb4 dblink_len, ub4 mode);
sword OCIServerDetach(OCIServer *srvhp, OCIError *errhp, ub4 mode);
sword OCISessionBegin(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt, ub4 mode);
sword OCISessionEnd(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 mode);
sword OCIServerVersion(void *hndlp, OCIError *errhp, OraText *bufp, ub4 bufsz, ub1 hndltype);
sword OCIConnectionPoolCreate(OCIEnv *envhp, OCIError *errhp, OCICPool *poolhp, OraText **poolName,
                              sb4 *poolNameLen, const OraText *dblink, sb4 dblinkLen, ub4 connMin,
                              ub4 connMax, ub4 connIncr, const OraText *poolUserName, sb4 poolUserLen,
                              const OraText *poolPassword, sb4 poolPassLen, ub4 mode);
sword OCIConnectionPoolDestroy(OCICPool *poolhp, OCIError *errhp, ub4 mode);

/* ---- statements ---- */
sword OCIStmtPrepare(OCIStmt *stmtp, OCIError *errhp, const OraText *stmt, ub4 stmt_len, ub4 language,
                     ub4 mode);
sword OCIStmtPrepare2(OCISvcCtx *svchp, OCIStmt **stmtp, OCIError *errhp, const OraText *stmt, ub4 stmt_len,
                      const OraText *key, ub4 key_len, ub4 language, ub4 mode);
sword OCIStmtRelease(OCIStmt *stmtp, OCIError *errhp, const OraText *key, ub4 key_len, ub4 mode);
sword OCIStmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot *snap_in, OCISnapshot *snap_out, ub4 mode);
sword OCIStmtFetch(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, ub4 mode);
sword OCIStmtFetch2(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, sb4 fetchOffset, ub4 mode);
sword OCIStmtGetPieceInfo(OCIStmt *stmtp, OCIError *errhp, void **hndlpp, ub4 *typep, ub1 *in_outp,
                          ub4 *iterp, ub4 *idxp, ub1 *piecep);
sword OCIStmtSetPieceInfo(void *hndlp, ub4 type, OCIError *errhp, const void *bufp, ub4 *alenp, ub1 piece,
                          const void *indp, ub2 *rcodep);
sword OCIBindByPos(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp, ub4 position, void *valuep, sb4 value_sz,
                   ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep, ub4 maxarr_len, ub4 *curelep, ub4 mode);
sword OCIBindByName(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp, const OraText *placeholder,
                    sb4 placeh_len, void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep,
                    ub4 maxarr_len, ub4 *curelep, ub4 mode);
sword OCIBindDynamic(OCIBind *bindp, OCIError *errhp, void *ictxp, OCICallbackInBind icbfp, void *octxp,
                     OCICallbackOutBind ocbfp);
sword OCIDefineByPos(OCIStmt *stmtp, OCIDefine **defnp, OCIError *errhp, ub4 position, void *valuep,
                     sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp, ub2 *rcodep, ub4 mode);
sword OCIDescribeAny(OCISvcCtx *svchp, OCIError *errhp, void *objptr, ub4 objnm_len, ub1 objptr_typ,
                     ub1 info_level, ub1 objtyp, OCIDescribe *dschp);

/* ---- transactions, break ---- */
sword OCITransStart(OCISvcCtx *svchp, OCIError *errhp, uword timeout, ub4 flags);
sword OCITransCommit(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
sword OCITransRollback(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
sword OCIBreak(void *hndlp, OCIError *errhp);
sword OCIReset(void *hndlp, OCIError *errhp);

/* ---- LOBs ---- */
sword OCILobGetLength(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *lenp);
sword OCILobRead(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp, ub4 offset, void *bufp,
                 ub4 bufl, void *ctxp, sb4 (*cbfp)(void *, const void *, ub4, ub1), ub2 csid, ub1 csfrm);
sword OCILobWrite(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp, ub4 offset, void *bufp,
                  ub4 buflen, ub1 piece, void *ctxp, sb4 (*cbfp)(void *, void *, ub4 *, ub1 *), ub2 csid,
                  ub1 csfrm);
sword OCILobCharSetForm(OCIEnv *envhp, OCIError *errhp, const OCILobLocator *locp, ub1 *csfrm);

/* ---- date-time descriptors ---- */
sword OCIDateTimeConstruct(void *hndl, OCIError *err, OCIDateTime *datetime, sb2 year, ub1 month, ub1 day,
                           ub1 hour, ub1 min, ub1 sec, ub4 fsec, OraText *timezone, size_t timezone_length);
sword OCIDateTimeGetDate(void *hndl, OCIError *err, const OCIDateTime *datetime, sb2 *year, ub1 *month,
                         ub1 *day);
sword OCIDateTimeGetTime(void *hndl, OCIError *err, OCIDateTime *datetime, ub1 *hour, ub1 *min, ub1 *sec,
                         ub4 *fsec);

/* ---- character sets (the database character set is UTF-8) ---- */
size_t OCIMultiByteStrlen(void *hndl, const OraText *str);
sword OCICharSetToUnicode(void *envhp, ub2 *dst, size_t dstlen, const OraText *src, size_t srclen,
                          size_t *rsize);
sword OCIUnicodeToCharSet(void *envhp, OraText *dst, size_t dstlen, const ub2 *src, size_t srclen,
                          size_t *rsize);

#endif
