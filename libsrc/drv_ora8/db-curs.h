/* db-curs: the cursor object DB_Curs, the OCI side of one driver cursor record: its statement handle and
 * error context, the bind, define and description arrays of the statement, and the state that execute,
 * fetch, LOB transfer, procedure calls and cancel share. This module makes and releases the object,
 * prepares statements (with or without the statement cache), describes result columns into the cursor
 * record's column descriptions and defines the fetch buffers.
 *
 *   DB_Curs_New, DB_Curs_Delete      make / release the object (owned by the cursor record)
 *   DB_Curs_FreeBinds, _FreeDescs    release the bind-side arrays / the three description arrays
 *   DB_Prepare                       prepare the cursor record's translated text
 *   DB_DescribeOutput, db_GetColDesc describe the result columns (and their ColumnDesc)
 *   db_ColDescToColInfo              Oracle type to SQL type, sizes and C type
 *   db_BindFetchCols                 define every result column into the fetch dataset
 *   db_CellArrays...                 the length, indicator and return-code arrays of a bind or fetch
 *   db_IntermBuffAlloc/Free          the intermediate buffers of a description
 *   DB_ColInfoAlloc                  the cursor record's parameter descriptions made at prepare
 *
 * Binding is in db-param.h, execute and fetch in db-exec.h. Errors go to the cursor record's error list. */
#ifndef BRV_DRV_ORA8_DB_CURS_H
#define BRV_DRV_ORA8_DB_CURS_H

#include <pthread.h>

#include <cstdint>

#include "drv_ora8/db-coldesc.h"
#include "drv_ora8/db-private.h"
#include "util/dataset.h"

struct LobLocChunk;

enum : uint16_t {
    DBCURS_EXECUTED = 0x2, /* state: executed since the last prepare */
};

/* Statement kinds of DB_Curs.kind. */
enum : uint16_t {
    DBCURS_KIND_OTHER = 0,
    DBCURS_KIND_INSERT = 1,
    DBCURS_KIND_UPDATE = 2,
    DBCURS_KIND_SELECT = 4,
};

/* One RETURNING INTO target: the LOB locators of one LOB column returned by an execute. */
struct DbReturning {
    DB_Curs *cursor;
    uint16_t ora_type;
    LobLocChunk *chain;
};

enum {
    DBCURS_LOB_READ_AHEAD = 32 * 1024
};

struct DB_Curs {
    pthread_mutex_t lock; /* guards executing, nonblocking and cancel */
    uint32_t lock_ready;  /* 1 once lock is initialised */
    DB_Conn *conn;        /* the connection object */
    CursorRecord *cursor; /* the owning cursor record; its error list receives this object's errors */
    OCIStmt *stmt;        /* none between prepares when statement caching is on */
    uint16_t state;       /* DBCURS_EXECUTED */
    uint16_t kind;        /* DBCURS_KIND_* */
    OciErrCtx *err;       /* the cursor's error context */
    uint16_t nbinds;      /* one bind per parameter column (per placeholder of a call) */
    OCIBind **binds;
    uint16_t nlob_binds; /* binds of the RETURNING INTO placeholders */
    OCIBind **lob_binds;
    OCIBind *retval_bind; /* the bind of ":retval" */
    uint16_t ndefines;    /* one define per result column */
    OCIDefine **defines;
    uint16_t nparam_descs; /* one per parameter column */
    OciColDesc *param_descs;
    uint16_t narg_descs; /* a procedure's arguments, entry 0 the return value */
    OciColDesc *arg_descs;
    uint32_t *placeholder_pos; /* argument position of each placeholder of a procedure call */
    uint32_t all_args;         /* 1 when a procedure call lists every argument */
    uint16_t nres;             /* result descriptions in use */
    uint16_t nres_spare;       /* result descriptions allocated beyond nres */
    OciColDesc *res;           /* result columns, then the LOB targets of a rewritten INSERT or UPDATE */
    uint16_t nreturning;
    DbReturning *returning;
    uint16_t *lengths;    /* actual lengths, one per parameter or fetched cell, column after column */
    int16_t *inds;        /* indicators */
    uint16_t *rcodes;     /* return codes */
    uint32_t return_form; /* procedure call switches */
    uint32_t return_function;
    int32_t placeholders;
    uint32_t name_start; /* the called name inside the call text */
    uint32_t name_len;
    char proc_name[160];
    char package[31];
    char schema[31];
    Dataset *out_ds;    /* a procedure call's output dataset while it is bound (the cursor record owns it) */
    Dataset *retval_ds; /* the target of ":retval" while the call is bound, owned */
    uint16_t *retval_lengths;
    uint16_t *retval_rcodes;
    uint32_t described; /* 1 once the result columns are described */
    uint16_t nrsets;    /* REF CURSOR results */
    OCIStmt **rsets;
    uint16_t next_rset;
    uint16_t nrset_args;
    int32_t lob_col;      /* current LOB column, -1 none */
    uint8_t *lob_buf;     /* the read-ahead buffer (DBCURS_LOB_READ_AHEAD bytes) */
    uint32_t lob_buf_len; /* bytes it holds */
    uint32_t lob_buf_off; /* offset of the first of them */
    uint32_t executing;   /* 1 exactly while DB_Execute runs */
    uint32_t nonblocking; /* 1 while the server handle is non-blocking for this cursor */
    uint32_t cancel;      /* a cancel was requested */
    uint32_t caching;     /* 1 when the connection's statement cache size is above 0 */
};

/* Makes the object for the cursor record on the connection; *out := the object or none. 0, 15, 16. */
uint32_t DB_Curs_New(DB_Conn *conn, CursorRecord *cursor, DB_Curs **out);
/* Releases the statement, the defines, the error handle, the cursor record's errors and the object. */
void DB_Curs_Delete(DB_Curs *curs);
/* The operation that does nothing. */
uint32_t DB_Curs_Nop(DB_Curs *curs);
uint32_t DB_Curs_FreeBinds(DB_Curs *curs);
uint32_t DB_Curs_FreeDescs(DB_Curs *curs);

/* Prepares the cursor record's translated text (request.translated). 0 or 68. */
uint32_t DB_Prepare(DB_Curs *curs);

/* Prepares text on the cursor's statement: through the statement cache (the held statement released
 * first, prefetching set on a cursor's first statement) or on its own handle. A failure is logged under
 * who and its OCI errors posted to the cursor record. 0, 15 or 68. */
uint32_t db_StmtPrepareText(DB_Curs *curs, const char *text, const char *who);

/* Sets the statement's prefetch attributes from the connection record. 0 or 15. */
uint32_t db_SetOCIPrefetching(DB_Curs *curs);

/* Describes the result columns; with make_cols the cursor record's column descriptions are made anew.
 * 0, 15 or 16. */
uint32_t DB_DescribeOutput(DB_Curs *curs, uint32_t make_cols);
uint32_t db_GetColDesc(DB_Curs *curs, uint32_t col);
uint32_t db_ColDescToColInfo(ColumnDesc *cd, uint32_t col, OciColDesc *od, uint32_t jet, uint32_t large,
                             uint32_t unicode);
uint32_t db_BindFetchCols(DB_Curs *curs, Dataset *ds);

/* The length, indicator and return-code arrays of one bind or fetch, one cell each. */
struct DbCellArrays {
    uint16_t *lengths;
    int16_t *inds;
    uint16_t *rcodes;
};

/* Frees the cursor's cell arrays and leaves it none. */
void db_CellArraysFree(DB_Curs *curs);
/* Three zeroed arrays of cells each (at least one) into out; false, with none made, when memory runs out. */
bool db_CellArraysAlloc(size_t cells, DbCellArrays *out);
/* Frees arrays of db_CellArraysAlloc that the cursor does not hold yet. */
void db_CellArraysRelease(DbCellArrays *arrays);

uint32_t db_ColDescsAlloc(DB_Curs *curs, uint16_t n);
uint32_t db_ColDescsGrow(DB_Curs *curs, uint16_t extra);
void db_ColDescsFree(DB_Curs *curs);
void db_BindColDescsFree(DB_Curs *curs);
void db_ProcArgDescsFree(DB_Curs *curs);

/* Define modes and sizes handed out by db_IntermBuffAlloc. */
struct DbIntermOut {
    uint32_t use_dataset; /* 1: no buffer was made; the dataset's column takes the values */
    void *buffer;
    uint32_t elem_size;
    uint32_t define_mode;
    uint32_t define_size;
};
uint32_t db_IntermBuffAlloc(DB_Curs *curs, OciColDesc *od, uint32_t rows, DbIntermOut *out);
void db_IntermBuffFree(OciColDesc *od);
uint32_t db_ExtTypeElemSize(uint32_t ext_type);

/* The cursor record's column descriptions for n columns (16), their release, column n's address. */
uint32_t DB_ColInfoMake(CursorRecord *cursor, uint16_t n);
void DB_ColInfoFree(CursorRecord *cursor);
ColumnDesc *DB_ColInfoAt(CursorRecord *cursor, uint16_t n);
/* The cursor record's parameter descriptions, one per parameter marker. 0 or 16. */
uint32_t DB_ColInfoAlloc(DB_Curs *curs);

/* Posts the context's OCI errors to list when status is OCI_ERROR. */
void db_PostOCI(ErrorList *list, OciErrCtx *err, sword status);

#endif
