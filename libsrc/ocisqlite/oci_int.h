/* oci_int.h: the records behind the handles of the client library, shared by its modules.
 *
 * Every handle and descriptor begins with an oci_hdr and is entered in the process-wide handle registry
 * (oci_handle.cpp) while it lives; a pointer is used only after the registry has confirmed it, so a freed
 * or foreign pointer answers OCI_INVALID_HANDLE without being read.
 *
 * Lock order: a session's call lock (OCISession.mu), then a pool's lock, then an error handle's lock, then
 * the registry lock. A service context's cache lock is taken alone (statements it evicts are freed after
 * it is let go). OCIBreak takes only the session's break lock (brk_mu), which nothing holds while
 * waiting. */
#ifndef OCISQLITE_OCI_INT_H
#define OCISQLITE_OCI_INT_H

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "ocisqlite/oci.h"
#include "ocisqlite/oci_sqlmap.h"

struct oci_hdr {
    uint32_t magic; /* HANDLE_MAGIC while alive */
    uint32_t htype; /* OCI_HTYPE_* or OCI_DTYPE_* */
    OCIEnv *env;    /* environment the handle belongs to (none for an environment itself) */
};

enum {
    HANDLE_MAGIC = 0x0C15A11Eu
};

/* Oracle's longest identifier, in bytes: a longer name is refused with ORA-00972, never cut. */
constexpr size_t ORA_IDENT_MAX = 30;

/* ---- handle registry (oci_handle.cpp) ---- */
void hnd_init(oci_hdr *h, uint32_t type, OCIEnv *env);
void hnd_register(void *h);
void hnd_unregister(void *h);
uint32_t hnd_type(const void *h); /* 0 when the pointer is no live handle */
bool hnd_is(const void *h, uint32_t type);

/* ---- the per-call record (oci_calls.cpp) ---- */
/* Every OCI function and XA switch entry notes itself first thing; the note costs one relaxed load while
 * no test records. */
extern std::atomic<bool> osq_calls_on;
void osq_call_note(const char *function);
#define OSQ_CALL()                                                                                           \
    do {                                                                                                     \
        if (osq_calls_on.load(std::memory_order_relaxed))                                                    \
            osq_call_note(__func__);                                                                         \
    } while (0)

/* ---- SQLite set-up (oci_inst.cpp) ---- */
/* Configures SQLite once for the process before its first use: no memory statistics, which would take one
 * process-wide lock on every allocation of every connection. Harmless when SQLite is already in use. */
void osq_sqlite_setup();

/* ---- errors (oci_error.cpp) ---- */
struct ErrRec {
    sb4 code;
    std::string text; /* "ORA-%05d: ...\n" */
};

struct OCIError {
    oci_hdr h;
    std::mutex mu;
    std::vector<ErrRec> recs;
};

void err_clear(OCIError *err);
sword err_set(OCIError *err, int code, const char *detail = nullptr); /* always OCI_ERROR */
sword err_setf(OCIError *err, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* An operating-system failure: ORA-27300 naming the operation and the error number, then ORA-27301 with the
 * system's text of it. Always OCI_ERROR. */
sword err_set_os(OCIError *err, const char *operation, int os_errno);
/* Sets the error of a failed instance or schema call: the operating-system error behind ORA-27300 when rc is
 * ORA_OS_FAILURE (osq_os_errno), else ORA-rc. */
sword err_set_rc(OCIError *err, int rc);
/* After a failed SQLite call on db: ORA_OS_FAILURE when an operating-system error caused it (kept for
 * osq_os_errno), else code. */
int osq_os_failure_or(sqlite3 *db, int code);
const char *err_text_of(int code); /* the message of an Oracle error number */
/* Maps the last SQLite failure of db (result rc) to an Oracle error on err; answers OCI_ERROR. */
sword err_sqlite(OCIError *err, OCISession *sess, int rc);
/* Error records gathered away from an error handle (the worker of a non-blocking call). */
void err_move(OCIError *dst, std::vector<ErrRec> &src);

/* ---- environment ---- */
struct OCIEnv {
    oci_hdr h;
    ub4 mode;
};

/* ---- connection pool (oci_pool.cpp) ---- */
struct OCICPool {
    oci_hdr h;
    std::mutex mu;
    std::condition_variable cv;
    bool created;
    std::string name;   /* handed out by OCIConnectionPoolCreate */
    std::string dbname; /* the database it serves */
    std::string home;
    ub4 min, max, incr;
    ub4 busy;    /* sessions holding a slot */
    ub4 opened;  /* slots opened so far (min, grown by incr up to max) */
    ub4 waiters; /* calls waiting for a connection: the pool is not freed under them */
    bool nowait;
};

bool pool_acquire(OCICPool *pool, OCIError *err); /* takes a connection; false with ORA-24401 posted */
void pool_release(OCICPool *pool);
OCICPool *pool_find(const std::string &name); /* a created pool by name, or none */
void pool_destroy_now(OCICPool *pool);        /* unlists the pool, wakes and waits out its waiters */

/* ---- server ---- */
struct OCIServer {
    oci_hdr h;
    bool attached;
    std::string home;   /* instance directory */
    std::string dbname; /* validated database name */
    OCICPool *pool;     /* when attached with OCI_CPOOL */
    std::atomic<bool> nonblocking;
    OCIFocbkStruct focbk;
    OCISession *session; /* the session begun over this server, if any */
};

/* ---- grants of a session ---- */
struct Grant {
    std::string owner;  /* schema */
    std::string object; /* table, or "*" for every table of the schema */
    std::string priv;   /* SELECT, INSERT, UPDATE, DELETE or ALL */
};

/* ---- non-blocking call state ---- */
struct AsyncCall {
    bool running;  /* the worker is carrying out the call */
    bool done;     /* finished, result not yet collected */
    OCIStmt *stmt; /* statement the call runs */
    sword status;  /* result of the finished call */
    std::vector<ErrRec> errs;
    std::thread worker;
};

/* ---- session ---- */
struct OCISession {
    oci_hdr h;
    std::string user;     /* OCI_ATTR_USERNAME */
    std::string password; /* OCI_ATTR_PASSWORD; wiped at session begin */
    std::mutex mu;        /* serialises every call on the session but OCIBreak */
    sqlite3 *db;          /* the session's one SQLite connection */
    bool active;
    std::string schema; /* upper-case user name: the schema opened as main */
    std::string dbname;
    std::string home;
    std::vector<Grant> grants;
    std::vector<std::string> attached; /* schemas attached under their names */
    std::map<std::string, long long> seq_current; /* CURRVAL of the sequences this session took NEXTVAL of */
    sqlite3 *seq_db; /* the schema's sequences, changed outside the session's transaction (oci_seq.cpp) */
    OCIServer *server;
    OCISvcCtx *svc; /* the service context of the session's last call (a failover callback names it) */
    OCICPool *pool; /* the pool the session was begun through: each call holds one of its connections */
    bool serializable;
    bool internal;     /* the library's own statements run: the authorizer allows all */
    int deny_kind;     /* why the authorizer refused last: 0 none, 1 no grant at all, 2 privilege, 3 DDL */
    std::string write_db; /* schema the statement compiled last changes: "" none, "*" more than one */
    int busy_limit_ms; /* how long a statement waits for another session's lock (0: NOWAIT) */
    std::vector<OCIStmt *> vms;          /* statements holding an SQLite statement on db */
    std::vector<OCIStmt *> open_cursors; /* queries with an SQLite statement positioned inside its result */
    /* break */
    std::mutex brk_mu;
    bool in_call;          /* under brk_mu */
    std::atomic<bool> brk; /* a break was asked during the current call */
    bool brk_hold;         /* the library tidies up after a break: its own statements are not interrupted */
    std::atomic<bool> async_active; /* a non-blocking call is started and not yet collected */
    std::atomic<bool> async_break;  /* a break reached that call before its worker began */
    /* non-blocking */
    std::mutex async_mu;
    std::condition_variable async_cv;
    AsyncCall async;
};

struct OCITrans {
    oci_hdr h;
};

/* ---- describe of a result column (OCI_DTYPE_PARAM from OCIParamGet) ---- */
struct OCIParam {
    oci_hdr h;
    std::string name;
    ub2 dtype;
    ub2 size;
    sb2 precision;
    sb1 scale;
    ub1 nullable;
    ub1 csform;
    ub2 csid;
    /* describe of schema objects (oci_describe.cpp) */
    ub1 ptype;                   /* OCI_PTYPE_* of an object, OCI_PTYPE_LIST of a list, 0 for a column */
    std::vector<OCIParam *> kids; /* a list's elements; an object's lists (columns, arguments, subprograms) */
    OCIParam *columns, *arguments, *subprograms; /* an object's lists, or none */
    ub2 position;                /* an argument's position (0: a function's return value) */
    ub4 iomode;                  /* an argument's OCI_TYPEPARAM_IN / OUT / INOUT */
    bool is_arg;                 /* an argument: its precision is read as one byte */
    ub1 radix;
    ub1 list_base;               /* a list: the OCIParamGet position of its first element (0 or 1) */
};

/* The result of OCIDescribeAny (oci_describe.cpp): a tree of parameter descriptors owned by the handle. */
struct OCIDescribe {
    oci_hdr h;
    OCIParam *root;                /* the described object, or none */
    std::vector<OCIParam *> owned; /* every descriptor of the tree */
};

/* A LOB locator (oci_lob.cpp). A locator filled by a fetch holds the value as of that fetch; one filled by a
 * RETURNING INTO also names its row (table, column, rowid), and OCILobWrite through it changes that row. */
struct OCILobLocator {
    oci_hdr h;
    bool filled;       /* holds a value */
    bool clob;         /* character LOB (text held as UTF-8); else binary */
    ub1 csform;        /* SQLCS_NCHAR for an NCLOB */
    std::string data;  /* the value's bytes */
    std::u16string wide; /* data as UTF-16, made on the first wide read */
    bool wide_ok;
    bool row_bound;    /* table, column and rowid name the row it was returned from */
    std::string table; /* as the statement named it */
    std::string column;
    sqlite3_int64 rowid;
};

struct OCIDateTime {
    oci_hdr h;
    sb2 year;
    ub1 month, day, hour, minute, second;
    ub4 fsec; /* nanoseconds */
};

/* ---- binds and defines ---- */
struct OCIBind {
    oci_hdr h;
    OCIStmt *stmt;
    ub4 position;     /* by position: 1-based occurrence; 0 when bound by name */
    std::string name; /* by name: upper-case name without the colon */
    void *value;
    sb4 value_sz;
    ub2 dty;
    void *ind;  /* sb2 per iteration, or none */
    ub2 *alen;  /* per iteration, or none */
    ub2 *rcode; /* per iteration, or none */
    ub4 mode;
    ub2 csid;
    ub1 csform;
    void *ictx;
    OCICallbackInBind icb;
    void *octx;
    OCICallbackOutBind ocb;
};

struct OCIDefine {
    oci_hdr h;
    OCIStmt *stmt;
    ub4 position;
    void *value;
    sb4 value_sz;
    ub2 dty;
    sb2 *ind;
    ub2 *rlen;
    ub2 *rcode;
    ub4 mode;
    ub2 csid;
    ub1 csform;
    sb1 num_scale; /* set by each fetch: the scale (1 to 8) of the NUMBER column the define reads, else 0;
                      the stored value of a column with a scale is written as text from its scaled integer */
};

/* ---- statement ---- */
/* A cell of an OCI_DYNAMIC_FETCH define still to be handed out in pieces. */
struct PieceCell {
    OCIDefine *def;
    ub4 row;           /* the define's row (iteration) */
    std::string bytes; /* the whole value, as the define's type and character set deliver it */
    size_t off;        /* bytes handed out so far */
};

/* A fetch interrupted by OCI_NEED_DATA: the rows asked for and delivered, and the pending cells. */
struct PieceFetch {
    bool active;
    ub4 nrows, got;
    bool cut;
    std::vector<PieceCell> cells; /* first the current one */
    bool set;                     /* OCIStmtSetPieceInfo named a buffer for the current cell */
    void *buf;
    ub4 *alen;
    sb2 *ind;
    ub2 *rcode;
};

struct OCIStmt {
    oci_hdr h;
    std::string text; /* as prepared */
    SqlMap map;       /* classification and placeholders (mapped text built per session) */
    bool prepared;
    OCISession *sess; /* session whose connection holds vm */
    sqlite3_stmt *vm;
    std::string vm_sql;               /* mapped text vm was compiled from */
    std::vector<char> vm_binds;       /* kinds of the bind values vm was mapped for (map.bind_compares) */
    std::string write_db;             /* the schema vm changes ("" none, "*" more than one) */
    std::vector<OCIBind *> binds;     /* owned */
    std::vector<OCIDefine *> defines; /* owned, index position - 1 (may hold gaps) */
    std::vector<OCIParam *> params;   /* result-column descriptions, owned */
    bool described;
    bool executed;
    bool has_row;                       /* vm is positioned on a row not yet delivered */
    bool eof;                           /* no more rows */
    bool is_open;                       /* listed in the session's open cursors */
    bool materialised;                  /* the rest of the result is held in mrows */
    std::vector<sqlite3_value *> mrows; /* materialised cells, row after row */
    std::vector<ErrRec> merrs;          /* why reading the rest failed: reported after the rows read */
    size_t mpos;                        /* next materialised row */
    ub4 row_count;
    ub4 prefetch_rows, prefetch_mem;
    /* statement cache */
    OCISvcCtx *cache_svc; /* service context whose cache owns this statement */
    bool cache_busy;      /* handed out by OCIStmtPrepare2 and not yet released */
    std::string cache_key;
    OCISession *async_sess; /* session whose worker runs a non-blocking call of this statement */
    PieceFetch pf;          /* piecewise fetch in progress */
};

/* ---- service context ---- */
struct OCISvcCtx {
    oci_hdr h;
    OCIServer *server;
    OCISession *session;
    OCITrans *trans;
    std::mutex cache_mu; /* cache_size and cache: threads may share a service context */
    ub4 cache_size;
    std::vector<OCIStmt *> cache; /* statements kept by OCIStmtRelease, oldest first */
};

/* ---- shared helpers ---- */
/* Length of a caller's text with length len (-1 or 0 with a NUL-terminated text: strlen). */
size_t txt_len(const OraText *t, sb4 len);

/* Session call bracket: takes the call lock, marks the call for OCIBreak and, for a session begun through a
 * connection pool, holds one of the pool's connections for the length of the call (ok is false, with no
 * connection held, when the pool has none free and may not wait); the destructor undoes it all. */
struct CallGuard {
    OCISession *s;
    std::unique_lock<std::mutex> lk;
    OCICPool *pool; /* connection held, or none */
    bool ok;
    explicit CallGuard(OCISession *sess, bool need_connection = true);
    ~CallGuard();
};

/* oci_logon.cpp */
void sess_break(OCISession *s); /* what OCIBreak does to the session's running call */
OCISession *svc_session(OCISvcCtx *svc, OCIError *err, sword *rc); /* the active session or an error */
int sess_exec(OCISession *s, const char *sql);                     /* library-internal SQL; SQLite rc */
/* Ends a session: breaks a non-blocking call still running, rolls back, releases every SQLite statement made
 * on it, closes the connection. The caller holds no lock of the session. */
void session_end_now(OCISession *s);
void server_detach_now(OCIServer *srv);

/* oci_stmt.cpp */
void stmt_materialise_all(OCISession *s, OCIStmt *except);
void stmt_close_cursor(OCIStmt *st);
void stmt_detach_vm(OCIStmt *st);
sword stmt_execute_locked(OCISession *s, OCIStmt *st, OCIError *err, ub4 iters, ub4 mode);
void stmt_free(OCIStmt *st);
void stmt_after_break(OCISession *s);       /* rolls back when the failed call was broken */
void svc_cache_clear(OCISvcCtx *svc);       /* frees the statements cached on a service context */
void svc_cache_drop_session(OCISession *s); /* what a session's end does to the cached statements */

/* oci_failover.cpp */
/* The failover point of a call of s (call lock held; svc: the call's service context, or none): when a
 * failover is armed, delivers its events to the server's failover callback and re-opens the session;
 * OCI_SUCCESS for the call to go on, or OCI_ERROR with the error the plan names posted on err. */
sword fo_intercept(OCISvcCtx *svc, OCISession *s, OCIError *err);

/* oci_fetch.cpp */
sword fetch_rows(OCISession *s, OCIStmt *st, OCIError *err, ub4 nrows);

/* oci_trans.cpp */
/* Opens the transaction unless open, locking the schema write_db names when the statement changes only that
 * one attached schema, else the own schema. */
sword trans_begin_write(OCISession *s, OCIError *err, bool nowait, const std::string &write_db = "");
sword trans_commit(OCISession *s, OCIError *err);
sword trans_rollback(OCISession *s, OCIError *err);
sword trans_start_serializable(OCISession *s, OCIError *err);
/* Breaks the non-blocking call running on s (only when it runs st, unless st is none), waits for its end
 * and drops its result. */
void async_end(OCISession *s, OCIStmt *st);
bool async_runs(OCISession *s, OCIStmt *st); /* a non-blocking call of st is started and not collected */
/* Starts st on a worker thread (OCI_STILL_EXECUTING), or collects the call once it has finished. */
sword async_execute(OCISession *s, OCIStmt *st, OCIError *err, ub4 iters, ub4 mode);
void async_collect_discard(OCISession *s); /* waits for a started call and drops its result */

/* oci_conv.cpp */
struct ConvResult {
    int code; /* 0, or an Oracle error (1406 truncation reported in rcode) */
};
/* Binds iteration iter of bind b as SQLite parameter idx of vm; Oracle error number or 0. */
int conv_bind(OCIStmt *st, OCIBind *b, ub4 iter, int idx, std::string *errdetail);
/* Writes value v into row row of define d; returns 0, 1406 (truncated, rcode set) or an Oracle error. */
int conv_define(OCIDefine *d, ub4 row, sqlite3_value *v);
size_t conv_number_text(double d, char *buf, size_t cap); /* Oracle's text of a number; its length */
void conv_utf8_to_utf16(const unsigned char *s, size_t n, std::u16string *out);
void conv_utf16_to_utf8(const char16_t *s, size_t n, std::string *out);

/* oci_datetime.cpp: the calendar, and date texts as SQLite holds them ("YYYY-MM-DD HH:MI:SS[.fffffffff]") */
struct DateParts {
    int year, month, day, hour, minute, second;
    unsigned nsec;
};
bool date_parse(const char *text, size_t len, DateParts *out);
int date_format(const DateParts *d, char *buf, size_t len); /* canonical text; length */
bool date_valid(const DateParts *d);
bool date_leap_year(int year);
int date_days_in_month(int year, int month);
long date_days_from_civil(int year, int month, int day); /* days since 1970-01-01 */
void date_civil_from_days(long days, int *year, int *month, int *day);
int date_weekday(const DateParts *d);     /* 0 = Sunday */
int date_day_of_year(const DateParts *d); /* 1 = January 1 */
/* Moves d by a number of months; a day past the new month's end becomes its last day, and so does the last
 * day of a month when keep_month_end is set (Oracle's ADD_MONTHS). */
void date_add_months(DateParts *d, long months, bool keep_month_end);

/* oci_fmt.cpp: the format models of to_char and to_date. Failures give the Oracle error number in *err. */
bool fmt_date(const DateParts &d, const std::string &model, std::string *out, int *err);        /* to_char */
bool fmt_parse_date(const std::string &text, const std::string &model, DateParts *d, int *err); /* to_date */
/* to_char of a number; false with *err 1481 for a model that is none */
bool fmt_number(double value, const std::string &model, std::string *out, int *err);
/* to_number of a text with a model; false with *err 1722 (text) or 1481 (model) */
bool fmt_parse_number(const std::string &text, const std::string &model, double *out, int *err);
std::string fmt_upper(const std::string &s);                    /* ASCII upper case */

/* oci_stmt.cpp: the Oracle type of a declared column type ("VARCHAR2(30)", "NUMBER(10,2)", ...) */
struct TypeInfo {
    ub2 dtype, size;
    sb2 prec;
    sb1 scale;
    ub1 csform;
};
TypeInfo type_of_decl(const char *decl);

/* The data dictionary views, comments and synonyms (oci_dict.h lists the modules). */
/* oci_dictview.cpp, at session open: the views and the synonyms' views; SQLite rc */
int dict_register(OCISession *s);
/* oci_dictddl.cpp: carries out COMMENT ON and CREATE / DROP [PUBLIC] SYNONYM (describe_only: succeeds
 * without a change); false (nothing done) for any other text. */
bool dict_exec_ddl(OCISession *s, OCIStmt *st, OCIError *err, sword *rc, bool describe_only);
void dict_after_ddl(OCISession *s, OCIStmt *st); /* after a DDL statement ran: comments and synonym views */
/* The error of an UPDATE text whose foreign key failed: 2292 (child rows) or 2291 (no parent). */
int dict_update_fk_error(OCISession *s, const std::string &text);

/* oci_funcs.cpp */
int funcs_register(sqlite3 *db, OCISession *s);

/* oci_describe.cpp */
void describe_clear(OCIDescribe *d); /* frees the descriptors of the last describe */
/* OCIParamGet on a list of a describe: the element at pos (from the list's base). */
sword describe_param_get(const OCIParam *list, OCIError *errhp, void **parmdpp, ub4 pos);

/* oci_plsql.cpp: stored procedures, functions and packages */
/* Describes schema.name as a procedure, function or package (objtyp, or any of them for OCI_PTYPE_UNK) into
 * d: OCI_SUCCESS, OCI_NO_DATA when there is no such object (nothing posted), or OCI_ERROR. */
sword plsql_describe(OCISession *s, const std::string &schema, const std::string &name, ub1 objtyp,
                     OCIDescribe *d, OCIError *err);
/* What the data dictionary shows of the stored objects of one schema (ALL_OBJECTS, ALL_ARGUMENTS). */
struct PlsqlArgInfo {
    std::string subprogram; /* the procedure or function (of a package: its subprogram) */
    int position;           /* 0: a function's return value */
    std::string name;       /* empty for a return value */
    ub4 mode;               /* OCI_TYPEPARAM_* */
    TypeInfo t;
    std::string type_name; /* NUMBER, VARCHAR2, REF CURSOR, ... */
};
struct PlsqlObjInfo {
    std::string name;
    std::string kind; /* PROCEDURE, FUNCTION, PACKAGE */
    std::vector<PlsqlArgInfo> args;
};
void plsql_objects(OCISession *s, const std::string &db, std::vector<PlsqlObjInfo> *out);

/* Carries out CREATE [OR REPLACE] PROCEDURE / FUNCTION / PACKAGE [BODY], DROP PROCEDURE / FUNCTION /
 * PACKAGE and the anonymous block of a call; false (nothing done) for any other text. */
bool plsql_exec(OCISession *s, OCIStmt *st, OCIError *err, sword *rc, ub4 iters, ub4 mode);

/* oci_lob.cpp: LOB locators, piecewise LONG fetch, RETURNING INTO out-binds */
int lob_register(sqlite3 *db); /* EMPTY_CLOB() and EMPTY_BLOB() */
/* Fills row row of a define of SQLT_CLOB / SQLT_BLOB (an array of locators) from v; 0 or an Oracle error. */
int lob_define(OCIDefine *d, ub4 row, sqlite3_value *v);
/* After one step of a DML statement with RETURNING INTO targets returned a row: hands each target's value to
 * its out-bind callback (iteration iter, row index within it). 0 or an Oracle error. */
int lob_returning_row(OCIStmt *st, ub4 iter, ub4 index);

/* oci_seq.cpp: sequences, kept in the schema's OSQ$SEQUENCES, a file of their own */
extern const char *const kSeqTable; /* its CREATE TABLE IF NOT EXISTS */
int seq_register(sqlite3 *db, OCISession *s); /* OSQ$NEXTVAL, OSQ$CURRVAL */
int seq_open(OCISession *s);                  /* the session's connection to the sequences: 0 or an error */
void seq_close(OCISession *s);
int seq_migrate(OCISession *s);               /* sequences of an older build's schema file moved: 0 or an error */
int seq_ddl(OCISession *s, const SqlMap &m); /* CREATE / DROP SEQUENCE: 0 or an Oracle error */

/* oci_ops.cpp: Oracle's + - * / || and the ANSI date literals, as the SQL mapping writes them */
int ops_register(sqlite3 *db);
bool ops_number_text(const char *p, size_t n); /* a text Oracle converts to a number */

#endif
