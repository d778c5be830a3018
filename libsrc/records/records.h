/* records: the records behind the three kinds of handle (EnvRecord, ConnRecord, CursorRecord) and the three
 * process-wide handle maps through which every layer finds them. The driver allocates the records (zeroed)
 * and owns them; every layer reads them, so they live here, below the driver. Besides the foundation library
 * this header needs only the SQL analyser, whose analysis records the cursor record embeds: the analyser
 * stands below the driver too. The layer entries at the end (SCS_ColAttributes, SCS_GetLowerInfo,
 * TP_Shutdown) let a lower layer reach what a layer above provides without linking it.
 *
 * Handles are tag << 16 | slot: environments carry 0xAAAA, connections 0xBBBB, cursors 0xCCCC in their upper
 * 16 bits, so a handle of one kind is never found in the map of another. The maps are initialised by the
 * first environment open and destroyed by the last close (drv_ora8/o-env); their own locks are always the
 * innermost.
 *
 * Lock order: the environment mutex, then the environment record's lock, then the connection-pool
 * registry's lock, then the handle maps' locks. */
#ifndef BRV_RECORDS_RECORDS_H
#define BRV_RECORDS_RECORDS_H

#include <pthread.h>

#include <cstdint>

#include "records/engine.h"
#include "records/errlist.h"
#include "scrs/sql/itemlist.h"
#include "scrs/sql/scr.h"
#include "util/handle.h"

struct AttrEntry;
struct ColumnDesc;
struct Dataset;
struct HashTable;
struct ParamDesc;
struct DB_Serv;
struct DB_Conn;
struct DB_Curs;
struct TpContext;
struct SCS_CONNINFO;
struct EngineDescriptor;
struct CursorRecord;
struct OraAhead;

/* Handle-map tags. */
constexpr uint32_t ENVMAP_TAG = 0x0DBCAAAA;
constexpr uint32_t CONNMAP_TAG = 0x0DBCBBBB;
constexpr uint32_t CURSORMAP_TAG = 0x0DBCCCCC;

extern HandleTable EnvMap;    /* EnvRecord */
extern HandleTable ConnMap;   /* ConnRecord */
extern HandleTable CursorMap; /* CursorRecord */

/* The shared environment: one at a time, reference-counted by the driver's environment open and close. */
struct EnvRecord {
    SCS_CONNINFO *scs_connections;     /* head of the scrollable cursor layer's connection list */
    EngineDescriptor *rvc_lower;       /* lower descriptor of the row-version area */
    uint32_t rvc_paramdesc;            /* parameter-description switch of the row-version area */
    void *rvc_connections;             /* head of the row-version connection list */
    pthread_mutex_t lock;              /* held while the error list is read and while pooled logons find pools */
    uint32_t lock_ready;               /* 1 once lock is initialised */
    ErrorList errors;                  /* among them the errors of failed connects */
    DB_Serv *serv;                     /* the OCI service object, owned */
};

/* Transaction-control operations of ORA_TxnControl and DB_Conn_TransCtl. */
enum : uint32_t {
    TXN_AUTOCOMMIT_ON = 1,
    TXN_AUTOCOMMIT_OFF = 2,
    TXN_BEGIN = 3,
    TXN_COMMIT = 4,
    TXN_ROLLBACK = 5,
};

enum { CONN_SERVER_VERSION_MAX = 16 }; /* server version text with its NUL */

/* One client connection: one Oracle session under the shared environment. Texts are owned by the record. */
struct ConnRecord {
    ErrorList errors;              /* errors of operations on this connection */
    uint32_t env_handle;           /* written by the scrollable cursor layer */
    HashTable *key_cache;          /* key-column cache, written and owned by the scrollable cursor layer */
    TpContext *worker;             /* worker context of the worker-thread layer; none for an ordinary connection */
    EnvRecord *env;                /* the environment the connection belongs to */
    uint32_t handle;               /* this connection's handle in ConnMap */
    uint32_t read_only;            /* the request's access-mode flag; fixed for the life of the connection */
    uint32_t access_mode;          /* the access-mode option: starts as read_only; only reported */
    uint32_t autocommit;           /* 1 while every statement commits on success */
    char *user;                    /* the request's user text (may carry "/password" and "@database") */
    char *password;                /* the request's password */
    char *database_name;           /* the database text that the logon used */
    char *sid;                     /* the request's Oracle SID, or none */
    char *database;                /* the request's database text, or none */
    uint32_t scrollable_layer;     /* 1 once information item 0x22010008 or 0x22010011 was asked */
    DB_Conn *db;                   /* the connection object, owned */
    uint32_t odbc_version;         /* 2 at connect; option 0x2201000c */
    char server_version[CONN_SERVER_VERSION_MAX]; /* "%02d.%02d.%02d%02d" of the server's release numbers */
    uint16_t server_major;         /* first release number */
    uint16_t server_minor;         /* second release number */
    uint32_t long_data_apart;      /* option 0x2201000f: long columns fetched apart from the rows */
    uint32_t isolation;            /* 2 read committed, 8 serializable */
    uint32_t catalog_views;        /* copy of ODBC_CATALOGS */
    uint32_t max_rows;             /* the agent's maxrows option; 0 = no limit */
    char *reserved_text;           /* always none */
    uint32_t jet_switch;           /* the agent's jetfix option */
    uint32_t count_proc_params;    /* BRV_ORA_COUNT_PROC_PARMS as read by this connection's logon */
    uint32_t user_tables_first;    /* copy of BRV_USR_TBLS_FIRST */
    uint32_t cursor_sensitivity;   /* copy of CURSOR_SENSITIVITY (0, 1, 2) */
    uint32_t opsys_login;          /* copy of BRV_OPSYS_LOGIN */
    uint32_t remarks;              /* copy of SHOW_REMARKS */
    char *init_sql_file;           /* the agent's initsql option, or none */
    uint32_t no_autocommit;        /* the agent's noautocommit option */
    uint32_t no_rowset_limit;      /* the agent's norowsetlimit option */
    uint32_t debug;                /* the agent's debug option */
    uint32_t large_numbers;        /* 1 once information item 0x22010012 was asked */
    char *dbms_name;               /* copy of SQL_DBMS_NAME, or none */
    uint32_t empty_string;         /* copy of EMPTY_STRING_ISNT_NULL */
    uint32_t synonyms;             /* copy of SHOW_SYNONYMS */
    uint32_t prefetch_rows;        /* copies of the OCI statement settings */
    uint32_t prefetch_memory;
    uint32_t stmt_cache_size;
    uint32_t pool_min;             /* copies of the OCI pool settings */
    uint32_t pool_max;
    uint32_t pool_incr;
    uint32_t pool_wait;
    uint32_t pool_linger;
    uint32_t taf_enabled;          /* copy of BRV_TAF_ENABLE */
    uint32_t taf_retry_interval;   /* copy of BRV_TAF_RETRY_INTERVAL, seconds */
    uint32_t taf_max_retries;      /* copy of BRV_TAF_MAX_RETRIES */
    uint32_t utf16_client;         /* 1 when the client identification marks a UTF-16 client */
    uint32_t taf_on;               /* option 0x22030500; failover is reported only with taf_enabled too */
};

/* Request kinds and flags of the statement scanner. */
enum : uint16_t {
    REQ_KIND_SELECT = 1,
    REQ_KIND_DML = 2,
    REQ_KIND_OTHER = 3,
};
enum : uint16_t {
    REQ_F_STAR = 0x1,      /* the select list contains "*" outside quotes */
    REQ_F_PARAMS = 0x2,    /* the statement has parameter markers */
    REQ_F_PROCCALL = 0x4,  /* the statement is a procedure call ({call} or {?=call}) */
};

/* A scanned statement: inside CursorRecord, and on the stack of callers that only translate. */
struct Request {
    char *text;            /* the client's statement, leading white space removed; owned */
    char *translated;      /* the text sent to Oracle; owned */
    uint16_t select_items; /* select-list items of a SELECT (for a procedure call: output parameters) */
    uint16_t params;       /* "?" markers met (for a procedure call: input parameters) */
    uint16_t inout_params; /* not touched by the scanner; set by the procedure describe */
    uint16_t kind;         /* REQ_KIND_* */
    uint16_t flags;        /* REQ_F_* */
};

/* Records of the scrollable cursor layer that its block points at; the layer defines them. */
struct KS_KEYSET;      /* the cursor's keyset */
struct SS_RSLTSET;     /* the cursor's static result set */
struct DSC;            /* the dataset cache of the optimistic-concurrency values */
struct RVC_HANDLE;     /* the cursor's link to the row-version table */
struct SCS_PARAMDESC;  /* a parameter description of the layer's own statements */
struct DaePieces;      /* the pieces of one column of a value sent at execution (the driver's) */

/* Cursor types and concurrencies of the scrollable cursor layer's block. */
enum : uint32_t {
    SCS_CT_FORWARD = 0,
    SCS_CT_KEYSET = 1,  /* keyset-driven; mixed when the keyset size is above 0 */
    SCS_CT_DYNAMIC = 2,
    SCS_CT_STATIC = 3,
};
enum : uint32_t {
    SCS_CC_READ_ONLY = 1,
    SCS_CC_LOCK = 2,
    SCS_CC_ROW_VERSIONS = 3,
    SCS_CC_VALUES = 4,  /* optimistic, by comparing the old column values */
};

/* Layer flags of the block (flags). The analysis reset sets the whole word to 0. */
enum : uint16_t {
    SCS_F_ROWSET_SET = 0x1,       /* the client set the rowset size (the driver's option operation) */
    SCS_F_KEYSET_STATE_2 = 0x2,   /* keyset statement state */
    SCS_F_KEYSET_STATE_4 = 0x4,
    SCS_F_PARAM_COPY = 0x8,       /* parameter values are kept in param_copy */
    SCS_F_TYPE_SET = 0x40,        /* the client set the cursor type since the last analysis (the driver) */
    SCS_F_STATIC_HELD = 0x80,     /* the static result is held in the layer */
    SCS_F_KEYSET_SET = 0x100,     /* the client set the keyset size (the driver's option operation) */
    SCS_F_ANALYSED = 0x200,       /* an analysis has been made */
    SCS_F_REPREPARE = 0x400,      /* prepare and bind again before the next execute */
    SCS_F_DOWNGRADED = 0x800,     /* the cursor was downgraded */
    SCS_F_KEY_INFO = 0x1000,      /* a forward-only SELECT was analysed for key information */
    SCS_F_THROUGH_LAYER = 0x8000, /* the statement was prepared and analysed through the layer */
};

/* Prepared marks of values_stmt_state; the driver clears both whenever the rowset size is set. */
enum : uint16_t {
    SCS_VS_KEY_REQUERY = 0x10,    /* the key re-query is prepared on the values cursor */
    SCS_VS_VALUES_SELECT = 0x20,  /* the values SELECT is prepared on the values cursor */
};

/* The scrollable cursor layer's block inside every CursorRecord, allocated zeroed with the record by the
 * driver. The driver's option and prepare operations write the fields given with an option code and the
 * deferred-long-value switch; everything else belongs to the layer, which sets the defaults when the cursor
 * is allocated through it. Records of the layer that are not yet built are held by pointer. */
struct SCS_CURSOR {
    uint32_t rowset_size;           /* option 0x32030009; default 1 */
    uint32_t keyset_size;           /* option 0x32030008; 0 = keyset covers the whole result, > 0 window */
    int32_t row_count;              /* rows of the result once known, -1 while unknown */
    uint32_t cursor_type;           /* option 0x32030006: SCS_CT_*; default 0 */
    uint32_t requested_type;        /* the cursor type saved by a downgrade, restored before an analysis */
    uint32_t concurrency;           /* option 0x32030007: SCS_CC_*; default 1 */
    uint32_t requested_concurrency; /* saved and restored like requested_type */
    uint32_t simulate_cursor;       /* option 0x3203000a; kept for the driver */
    uint32_t use_bookmarks;         /* option 0x3203000c; kept for the driver */
    uint32_t retrieve_data;         /* option 0x3203000b; default 1; 0: statuses and counts, no values */
    uint32_t connection;            /* the connection handle of the cursor */
    uint32_t cursor;                /* the cursor's own handle, through which the layer calls below */
    int32_t current_row;            /* 1-based in the rowset; 0 before the start, -3 after the end, -2 all */
    int32_t rowset_start;           /* 1-based number of the rowset's first row */
    EngineDescriptor *lower;        /* the layer's saved descriptor of the layer below (ScsLowerHeader) */
    CursorRecord *owner;            /* the record itself; receives the errors of the layer's own cursors */
    uint32_t values_source;         /* option 0x3203041a: 1 the tables' columns, 2 the select list; default 1 */
    uint32_t key_value_form;        /* 1 when below answers 0x22010004 non-zero: texts get room for the NUL */
    int32_t mixed_state;            /* mixed window state; -6 at start and after most analyses */
    KS_KEYSET *keyset;              /* the cursor's keyset, allocated at start */
    uint16_t flags;                 /* SCS_F_* */
    ItemList *tables;               /* SCR_TABLEREF items: the tables of the analysed SELECT */
    ItemList *table_columns;        /* SCS_COLDESC items: the columns of those tables */
    ItemList *order_by;             /* SCS_ORDERCOL items */
    ItemList *select_columns;       /* SCS_COLDESC items: the select list with wildcards expanded */
    Dataset *param_copy;            /* private copy of the last parameter values (while SCS_F_PARAM_COPY) */
    Dataset *values_rows;           /* rows of the optimistic-concurrency values cache held in memory */
    uint32_t stmt_flags;            /* a SELECT's analysis flags; 0x200 for any other analysed statement */
    char *stmt_text;                /* owned copy of the SQL text last analysed (re-rendered after ORDER BY n) */
    SCR_ANALYSIS analysis;          /* the client's statement; its rewritten text is prepared below */
    uint32_t helper_cursor;         /* cursor below for catalog calls, key SELECTs, SetPos and row locks */
    SCR_ANALYSIS key_analysis;      /* the key SELECT */
    uint32_t values_cursor;         /* cursor below for the values SELECT and the row-version link */
    SCR_ANALYSIS values_analysis;   /* the values SELECT */
    uint16_t values_stmt_state;     /* SCS_VS_* */
    uint16_t nresult_cols;          /* result columns taken once from below */
    ColumnDesc *result_cols;
    uint32_t setpos_row;            /* the pending SetPos */
    uint16_t setpos_op;
    uint32_t paramdesc_switch;      /* 1 when below answers 0x22010002 non-zero */
    uint16_t nown_params;           /* descriptions built by the layer for its own statements */
    SCS_PARAMDESC *own_params;
    uint16_t napp_params;           /* descriptions copied from the client's slot 18 or 65 call */
    SCS_PARAMDESC *app_params;
    uint32_t dummy_update_lock;     /* 1 when below answers 0x22010007 non-zero: lock rows by dummy UPDATE */
    uint8_t quote_char;             /* identifier quote character (info 29); 0: identifiers not quoted */
    uint32_t quoted_id_case;        /* info 93; default 4 (1 upper, 2 lower, 3 sensitive, 4 mixed) */
    uint32_t id_case;               /* info 28; default 1 */
    uint32_t max_params;            /* parameter markers allowed in one statement (0x22010009); default 255 */
    char *user_name;                /* owned copies of infos 47 and 17, or none */
    char *dbms_name;
    Dataset *keyset_bounds;         /* first and last key rows of the current keyset window */
    uint16_t null_collation;        /* info 85: 0 high, 1 low, 2 start, 4 end; stays 0 */
    RVC_HANDLE *rvc;                /* the cursor's row-version link */
    uint16_t ordering_cols;         /* leading ordering columns compared by dynamic and mixed windows */
    SS_RSLTSET *static_set;         /* the cursor's static result set, allocated at start */
    DSC *values_cache;              /* the values cache, set up at start */
    int32_t values_window_start;    /* first row held in values_rows while the cache lives in its files */
    Dataset *setpos_values;         /* the pending SetPos: values and column numbers */
    uint16_t *setpos_columns;
    int32_t setpos_rows_affected;   /* -1 after prepare, execute and fetch; rows a SetPos changed */
    uint32_t rowversion_mode;       /* 1 when below answers 0x2201000b non-zero */
    uint32_t no_qualifier;          /* with-qualifier argument of every analysis; stays 0 */
    uint32_t deferred_long;         /* the driver's deferred-long-value switch, set by its prepare */
    uint32_t key_info[2];           /* options 0x3203041c and 0x3203041e; default 0 */
    Dataset *long_cache;            /* long-value cache, an empty dataset at start, and its reader: */
    uint16_t long_column;
    uint16_t long_row;
    uint32_t long_offset;
    uint32_t long_remaining;
    uint32_t multibyte;             /* answer of 0x22010013: client texts converted between character sets */
    uint16_t max_order_by_cols;     /* info 99; 0 when not answered */
};

/* Cursor state bits. */
enum : uint16_t {
    CURS_PREPARED = 0x1,
    CURS_EXECUTED = 0x4,
    CURS_AT_END = 0x8,
    CURS_PROC_PREPARED = 0x10, /* prepared as a procedure call (with CURS_PREPARED) */
    CURS_PROC_DESC_20 = 0x20,  /* set by the procedure describe */
    CURS_PROC_DESC_40 = 0x40,  /* set by the procedure describe */
    CURS_DESCRIBED = 0x80,     /* result columns described */
    CURS_RESULT_OPEN = 0x100,
    CURS_PROC_200 = 0x200,
    CURS_PROC_RAN = 0x400,     /* a procedure call ran */
    CURS_PROC_800 = 0x800,
};

/* Row fix-up applied to every fetched block of a catalog result. */
typedef uint32_t (*CursorRowFixup)(CursorRecord *cursor, Dataset *block);

/* A statement context on a connection. */
struct CursorRecord {
    ConnRecord *conn;               /* the owning connection */
    ErrorList errors;               /* errors of operations on this cursor */
    uint16_t state;                 /* CURS_* bits */
    Request request;                /* the scanned statement */
    uint32_t dae_state;             /* data-at-execution state; 0 after every reset and execute */
    uint32_t max_length;            /* option 0x32030003 */
    SCS_CURSOR scs;                 /* the scrollable cursor layer's block */
    char *name;                     /* cursor name, "CN%lX" when made */
    Dataset *params;                /* parameter values given by slot 12 or 43; owned */
    uint16_t ncols;                 /* result columns */
    ColumnDesc *cols;
    uint16_t nparams;               /* parameter descriptions */
    ColumnDesc *param_descs;
    uint16_t results_run;           /* result sets produced since the last execute */
    CursorRowFixup fixup;           /* applied to every fetched block, or none */
    uint16_t catalog_mode;          /* 2: the rows are type-information rows made by the driver */
    uint16_t catalog_type;          /* requested type */
    uint16_t catalog_position;      /* type position */
    uint32_t no_scan;               /* option 0x32030002: prepare without escape scanning */
    uint32_t rows_affected;         /* set by execute; information item 0x32010000 */
    uint32_t rows_fetched;          /* rows delivered since the last execute */
    uint32_t max_rows;              /* option 0x32030001; starts as the connection's maximum rows */
    ParamDesc *app_params;          /* application parameter descriptions given by slot 18; owned */
    uint16_t napp_params;
    Dataset *output;                /* output-parameter values of a procedure call, or none */
    uint32_t dae_found_row;         /* data-at-execution fields */
    uint32_t dae_found_col;
    int32_t dae_row;
    int32_t dae_col;
    uint32_t dae_piece_calls;
    uint32_t dae_rows;
    DaePieces *dae_param_pieces;
    uint32_t dae_param_piece_cols;
    DaePieces *dae_pos_pieces;
    uint32_t dae_pos_piece_cols;
    uint32_t query_timeout;         /* seconds, option 0x32030000 */
    DB_Curs *db;                    /* the statement object, owned */
    DB_Curs *result_db;             /* the procedure's own statement object while REF CURSOR results are read */
    uint32_t params_described;      /* 1 once ORA_DescribeParamsByParse succeeded */
    uint16_t catalog_row;           /* rows the special-columns fix-up has seen since its query */
    uint16_t ahead_rows;            /* the rows the last fetch asked: the size of a read-ahead */
    OraAhead *ahead;                /* the rowset read ahead and not yet taken (drv_ora8/o-ahead.h), or none */
};

/* The layer's answer to a column-attribute description: for column (from 1) of the statement the layer
 * analysed for key information, the catalog, schema, table and base-column texts of desc (may be none; mask
 * bits 8, 4, 2, 1) and the key-column and expression entries of the attribute matrix (may be none; the entry
 * of attribute a for the column at a * per_attr + column). The driver calls it through this entry, which is
 * empty until the layer's catalog support sets it (it lives here, below both, so that the driver does not
 * link the layer); while it is empty those entries stay withheld. */
typedef uint32_t (*SCS_ColAttributesFn)(SCS_CURSOR *state, uint32_t column, ColumnDesc *desc, uint16_t mask,
                                        uint16_t per_attr, uint16_t nattrs, AttrEntry *matrix);
extern SCS_ColAttributesFn SCS_ColAttributes;

/* Engine attribute groups through which SCS_GetLowerInfo asks the ODBC information items below. */
constexpr uint32_t SCS_LOWER_INFO_NUMBER = 0x22040000u;
constexpr uint32_t SCS_LOWER_INFO_TEXT = 0x21040000u;
constexpr uint16_t SCS_LOWER_TEXT_ROOM = 256;

/* SCS_GetLowerInfo: asks the layer below (slot 0 of lower's table, with handle, a connection) for an ODBC
 * information item and delivers it in the caller's form.
 *   ids 8, 26, 28, 43, 44, 72, 78, 79, 80, 82, 83, 93, 99 are numbers: a u32 goes into value (when given);
 *     a length from 0 to 3 gives 21, a negative length counts as large enough; *value_length (when asked)
 *     becomes 4; result 0.
 *   ids 11, 17, 29, 47 are texts (asked into 256 bytes): with n the text's length, when n is at least
 *     length, the first length bytes go out without a NUL and the result is 19; otherwise the text with its
 *     NUL and 0; *value_length becomes n either way. A negative length copies nothing (19).
 *   every other id: 27. No descriptor, no table below, or a failure below: the caller's buffer is not
 *     touched; a failure below is returned as it is (21 when there is nothing below to ask).
 * The scrollable cursor layer asks through it, and so does the driver's option negotiation. */
uint32_t SCS_GetLowerInfo(const EngineDescriptor *lower, uint32_t handle, uint16_t id, void *value,
                          int16_t length, uint16_t *value_length);

/* The worker-thread layer's shutdown hook, called by the environment close that destroys the shared
 * environment; empty until the layer is installed. */
typedef void (*TP_ShutdownFn)();
extern TP_ShutdownFn TP_Shutdown;

/* The layer's pending SetPos, run once the last value sent at execution has arrived: the driver's ParamData
 * calls it through this entry (empty until the layer is installed; ParamData then answers 43). The status
 * array handed out (malloc) becomes the caller's. */
typedef uint32_t (*SCS_SetPosExecFn)(SCS_CURSOR *state, uint16_t **statuses, uint32_t *status_count);
extern SCS_SetPosExecFn SCS_SetPosExec;

#endif
