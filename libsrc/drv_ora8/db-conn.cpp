/* db-conn: the connection object and the logon; see db-conn.h. */
#include "drv_ora8/db-conn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "drv_ora8/db-serv.h"
#include "drv_ora8/o-error.h"
#include "drv_ora8/o-taf.h"
#include "drv_ora8/o-xa.h"
#include "ocisqlite/xa.h"
#include "records/tpctx.h"
#include "util/log.h"
#include "util/utenv.h"


namespace {

/* ORACLE_SID is process-wide: setting it and the attach that reads it happen under this lock, so that
 * a connect never attaches with another connect's SID. */
std::mutex db_sid_lock;

// Holds the environment record's mutex for the length of a scope. A null record, or one whose
// mutex was not set up, is passed over without locking; the destructor repeats the same test, so
// lock_ready must not change while the object lives.
struct EnvRecordLock {
    EnvRecord *env;
    explicit EnvRecordLock(EnvRecord *e) : env(e)
    {
        if (env != nullptr && env->lock_ready)
            pthread_mutex_lock(&env->lock);
    }
    ~EnvRecordLock()
    {
        if (env != nullptr && env->lock_ready)
            pthread_mutex_unlock(&env->lock);
    }
    // A copy would unlock the same mutex a second time.
    EnvRecordLock(const EnvRecordLock &) = delete;
    EnvRecordLock &operator=(const EnvRecordLock &) = delete;
};

/* An owned text that is wiped before it is freed. */
struct SecretText {
    char *text = nullptr;
    ~SecretText()
    {
        if (text != nullptr) {
            explicit_bzero(text, strlen(text));
            free(text);
        }
    }
};

/* Posts the context's records to list (only for OCI_ERROR). */
void db_post(ErrorList *list, OciErrCtx *err, sword status)
{
    if (ORA_OCIFailed(status))
        ErrList_PostOCI(list, err);
}

/* The stand-in's (and Oracle's) error of a failed operating-system call: "OS system dependent operation". */
constexpr int32_t DB_ORA_OS_FAILURE = 27300;

/* The records of a failed logon, taken from err when the status carries them, handed to the
 * environment's list; the answer: 53 for a refused logon, 50 for one that an operating-system failure
 * stopped. */
uint32_t db_logon_failed(DB_Conn *db, ErrorList *pending, sword status)
{
    // Records already in pending are kept as they are; the error handle is drained only when the
    // list is empty. A status other than OCI_ERROR leaves it empty, and the answer is then the
    // default 53.
    if (pending->head == nullptr && ORA_OCIFailed(status))
        ErrList_PostOCI(pending, db->err);
    /* Refused credentials are 53; a logon that the operating system stopped (no descriptors left, disk full)
     * says so: its records name the system error, and it is logged for the operator. */
    uint32_t rc = RC_CONNECT_REJECTED;
    // One record with native error 27300 anywhere in the chain is enough to turn 53 into 50; its
    // place in the chain does not matter.
    for (const ErrorRecord *r = pending->head; r != nullptr; r = r->next) {
        if (r->native_error == DB_ORA_OS_FAILURE) {
            rc = RC_CONNECT_FAILED;
            break;
        }
    }
    if (rc != RC_CONNECT_REJECTED) {
        // The messages are joined with "; " and made into one log line: trailing newlines and
        // blanks are dropped, inner newlines become blanks. "A\n" followed by "B\n" is logged as
        // "A ; B".
        std::string text;
        for (const ErrorRecord *r = pending->head; r != nullptr; r = r->next) {
            if (!text.empty())
                text += "; ";
            text += r->message;
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        for (char &ch : text)
            if (ch == '\n')
                ch = ' ';
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "logon failed: %s", text.c_str());
    }
    // The hand-over comes last because the loops above still read the records through pending.
    ORA_ErrList_HandOver(db->serv->owner, pending);
    return rc;
}

// The pointer is cleared after the free, so calling this again for the same field does nothing.
// DB_Conn_Delete relies on that when DB_Disconnect has already freed the handles.
void db_free_handle(void **handle, ub4 type)
{
    if (*handle != nullptr) {
        OCIHandleFree(*handle, type);
        *handle = nullptr;
    }
}

// The service context goes last, after the statement, transaction, session and server handles that
// were used through it. Handles that were never allocated are null and are skipped, so this also
// works on a half-finished logon.
void db_free_session_handles(DB_Conn *db)
{
    db_free_handle(reinterpret_cast<void **>(&db->own_stmt), OCI_HTYPE_STMT);
    db_free_handle(reinterpret_cast<void **>(&db->transhp), OCI_HTYPE_TRANS);
    db_free_handle(reinterpret_cast<void **>(&db->authp), OCI_HTYPE_SESSION);
    db_free_handle(reinterpret_cast<void **>(&db->srvhp), OCI_HTYPE_SERVER);
    db_free_handle(reinterpret_cast<void **>(&db->svchp), OCI_HTYPE_SVCCTX);
}

/* The server version: "release " then four numbers give the major and minor numbers and the text
 * "%02d.%02d.%02d%02d"; anything else leaves the version unset. */
void db_server_version(DB_Conn *db)
{
    ConnRecord *conn = db->conn;
    char *buf = static_cast<char *>(calloc(DB_VERSION_BUF, 1));
    if (buf == nullptr)
        return;
    if (OCIServerVersion(db->svchp, db->err->errhp, reinterpret_cast<OraText *>(buf), DB_VERSION_BUF,
                         OCI_HTYPE_SVCCTX) == OCI_SUCCESS) {
        buf[DB_VERSION_BUF - 1] = '\0';
        // Lower-casing by hand makes "Release" and "RELEASE" match the search below and does not
        // depend on the process locale.
        for (char *p = buf; *p; p++)
            if (*p >= 'A' && *p <= 'Z')
                *p = static_cast<char>(*p - 'A' + 'a');
        const char *at = strstr(buf, "release ");
        unsigned v[4];
        // The offset 8 is the length of "release ". A banner with "Release 19.3.0.0.0" gives 19,
        // 3, 0, 0, so major 19, minor 3 and the text "19.03.0000"; a fifth number is ignored.
        // Reading up to three digits lets a value such as 100 be seen whole and rejected by the 99
        // limit, which keeps each number to two digits in the text.
        if (at != nullptr && sscanf(at + 8, "%3u.%3u.%3u.%3u", &v[0], &v[1], &v[2], &v[3]) == 4 && v[0] <= 99 &&
            v[1] <= 99 && v[2] <= 99 && v[3] <= 99) {
            conn->server_major = static_cast<uint16_t>(v[0]);
            conn->server_minor = static_cast<uint16_t>(v[1]);
            snprintf(conn->server_version, sizeof conn->server_version, "%02u.%02u.%02u%02u", v[0], v[1], v[2],
                     v[3]);
        }
    }
    free(buf);
}

/* Undoes what a logon did after its attach when a later step fails: the session ends when it began, then
 * the server detaches. It runs when the logon returns, after the failure's records were taken from the
 * error handle that both calls reuse. */
struct LogonUndo {
    DB_Conn *db;
    // NONE stands for two situations: nothing is attached yet, or the logon has succeeded and the
    // connection must stay. DB_Connect raises the stage right after each step that needs undoing
    // and sets it back to NONE as its last act.
    enum { NONE, ATTACHED, SESSION } stage = NONE;
    ~LogonUndo()
    {
        if (stage == SESSION)
            OCISessionEnd(db->svchp, db->err->errhp, db->authp, OCI_DEFAULT);
        // Reached for both ATTACHED and SESSION, since a session exists only on an attached
        // server. The session has to end first, while the server is still attached.
        if (stage != NONE)
            OCIServerDetach(db->srvhp, db->err->errhp, OCI_DEFAULT);
    }
};

// A refusal decided here, before any OCI call, has no OCI records to report, so the error table's
// own row for 53 is posted and handed to the environment's list, where callers look for the
// records of a failed logon.
uint32_t db_refuse(DB_Conn *db)
{
    ErrorList pending = {};
    ErrList_PostIndex(&pending, RC_CONNECT_REJECTED);
    ORA_ErrList_HandOver(db->serv->owner, &pending);
    return RC_CONNECT_REJECTED;
}

/* Until the transaction control of the driver front is reached from here, autocommit is switched by the
 * record's flag alone. */
void db_autocommit(ConnRecord *conn, uint32_t on)
{
    conn->autocommit = on;
}

} // namespace

uint32_t db_InGlobalTxn(const ConnRecord *conn)
{
    return conn != nullptr ? tp_in_global_txn(conn->worker) : 0;
}

void db_SetGlobalTxn(ConnRecord *conn, uint32_t on)
{
    if (conn != nullptr)
        (void)tp_set_global_txn(conn->worker, on);
}

uint32_t DB_Conn_Nop()
{
    return RC_OK;
}

uint32_t DB_Conn_New(DB_Serv *serv, ConnRecord *conn, DB_Conn **out)
{
    // Zeroed memory makes every handle pointer null and every flag 0, the state that the cleanup
    // code takes to mean "not held".
    auto *db = static_cast<DB_Conn *>(calloc(1, sizeof(DB_Conn)));
    if (db == nullptr)
        return RC_NO_MEMORY;
    (void)TAF_ConnInit(db);
    if (OCIEnvCreate(&db->envhp, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr) !=
        OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Conn_New: Couldn't initialize OCI environment handle.");
        // A failed creation can still hand back an environment handle, so it is tested and freed
        // separately.
        if (db->envhp != nullptr)
            OCIHandleFree(db->envhp, OCI_HTYPE_ENV);
        TAF_ConnDestroy(db);
        free(db);
        return RC_GENERAL_ERROR;
    }
    // Tells DB_Conn_Delete to free the environment. An XA object leaves this 0 because its
    // environment belongs to the XA library.
    db->owns_env = 1;
    db->err = static_cast<OciErrCtx *>(calloc(1, sizeof(OciErrCtx)));
    if (db->err == nullptr) {
        OCIHandleFree(db->envhp, OCI_HTYPE_ENV);
        TAF_ConnDestroy(db);
        free(db);
        return RC_NO_MEMORY;
    }
    db->serv = serv;
    db->conn = conn;
    // The connection gets its own error handle. Until it exists, the failure paths take the object
    // apart by hand, in reverse order of its construction.
    sword status = OCIHandleAlloc(db->envhp, reinterpret_cast<void **>(&db->err->errhp), OCI_HTYPE_ERROR, 0,
                                  nullptr);
    if (status != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Connect: Couldn't allocate OCI error handle.");
        if (ORA_OCIFailed(status) && serv != nullptr && serv->owner != nullptr) {
            /* the service's context is shared: drain it under the environment record's lock */
            ErrorList pending = {};
            {
                EnvRecordLock lock(serv->owner);
                ErrList_PostOCI(&pending, serv->err);
            }
            ORA_ErrList_HandOver(serv->owner, &pending);
        }
        OCIHandleFree(db->envhp, OCI_HTYPE_ENV);
        free(db->err);
        TAF_ConnDestroy(db);
        free(db);
        return RC_GENERAL_ERROR;
    }
    db->err->envhp = db->envhp;
    *out = db;
    return RC_OK;
}

uint32_t DB_ConnXA_New(DB_Serv *serv, ConnRecord *conn, const char *dbname, DB_Conn **out)
{
    *out = nullptr;
    // An empty name is turned into null, which asks the XA library for its default session.
    const char *name = dbname != nullptr && dbname[0] != '\0' ? dbname : nullptr;
    OCIEnv *envhp = xaoEnv(name);
    OCISvcCtx *svchp = xaoSvcCtx(name);
    // Both handles must exist before anything is allocated; with no open XA session the caller
    // gets 15 and a null *out.
    if (envhp == nullptr || svchp == nullptr) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_ConnXA_New: no XA session is open.");
        return RC_GENERAL_ERROR;
    }
    auto *db = static_cast<DB_Conn *>(calloc(1, sizeof(DB_Conn)));
    if (db == nullptr)
        return RC_NO_MEMORY;
    db->envhp = envhp;
    db->svchp = svchp;
    // Set before any step that can fail, because DB_Conn_Delete reads it to leave the borrowed
    // service context alone. owns_env stays 0 from calloc, which protects the borrowed environment
    // in the same way.
    db->xa_session = 1;
    (void)TAF_ConnInit(db);
    db->serv = serv;
    db->conn = conn;
    db->err = static_cast<OciErrCtx *>(calloc(1, sizeof(OciErrCtx)));
    if (db->err == nullptr) {
        DB_Conn_Delete(db);
        return RC_NO_MEMORY;
    }
    sword status = OCIHandleAlloc(envhp, reinterpret_cast<void **>(&db->err->errhp), OCI_HTYPE_ERROR, 0, nullptr);
    if (status != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_ConnXA_New: Couldn't allocate OCI error handle.");
        DB_Conn_Delete(db);
        return RC_GENERAL_ERROR;
    }
    db->err->envhp = envhp;
    *out = db;
    return RC_OK;
}

// Accepts an object at any stage of construction, since each part is tested before it is freed. It
// does not log off: a live session has to be ended by DB_Disconnect first, as DB_ConnectXA does.
void DB_Conn_Delete(DB_Conn *db)
{
    if (db == nullptr)
        return;
    if (db->xa_session)
        db->svchp = nullptr; /* the XA library's: it stays with the XA session */
    db_free_session_handles(db); /* what a failed logon or log-off left behind */
    TAF_ConnDestroy(db);
    // The release is given db->err, so it must come before the error context is freed below.
    if (db->pool != nullptr)
        ociConnPool_Release(db->pool, db->err);
    if (db->err != nullptr) {
        if (db->err->errhp != nullptr)
            OCIHandleFree(db->err->errhp, OCI_HTYPE_ERROR);
        free(db->err);
    }
    // The environment goes last because the other handles were allocated from it. For an XA object
    // it is not freed at all.
    if (db->owns_env && db->envhp != nullptr)
        OCIHandleFree(db->envhp, OCI_HTYPE_ENV);
    free(db);
}

uint32_t DB_Connect(DB_Conn *db, const char *user, const char *password, const char *sid, const char *database,
                    int own_stmt)
{
    ConnRecord *conn = db->conn;
    DB_Serv *serv = db->serv;
    OCIError *errhp = db->err->errhp;

    /* the connect texts: the user text may carry the password after "/" and the database after "@" */
    SecretText user_copy, db_copy, pw_copy;
    // Copies are needed because the parsing below writes NULs into the user text. A null argument
    // is treated as an empty string.
    user_copy.text = strdup(user ? user : "");
    db_copy.text = strdup(database ? database : "");
    pw_copy.text = strdup(password ? password : "");
    if (user_copy.text == nullptr || db_copy.text == nullptr || pw_copy.text == nullptr)
        return RC_NO_MEMORY;
    const char *dbtext = db_copy.text;
    const char *pwtext = pw_copy.text;
    // The '@' is cut before the '/' is looked for, so a slash in the database part is never taken
    // for the password separator. "scott/tiger@orcl" gives user scott, password tiger, database
    // orcl; "scott@host/svc" gives user scott, database host/svc and keeps the password argument.
    // Parts found in the user text override the separate arguments, even when they are empty.
    if (char *at = strchr(user_copy.text, '@')) {
        *at = '\0';
        dbtext = at + 1;
    }
    if (char *slash = strchr(user_copy.text, '/')) {
        *slash = '\0';
        pwtext = slash + 1;
    }
    const char *username = user_copy.text;
    // The limits include the NUL: a user name of 159 bytes passes and one of 160 is refused, and
    // for the password the same holds at 111 and 112. The snprintf below therefore never
    // truncates.
    if (strlen(username) >= DB_USER_MAX || strlen(pwtext) >= DB_PASSWORD_MAX)
        return db_refuse(db); /* longer than the logon's buffers: refused, never cut */
    char pwbuf[DB_PASSWORD_MAX];
    snprintf(pwbuf, sizeof pwbuf, "%s", pwtext);
    // Clears the whole buffer on every way out of the logon. explicit_bzero is used because an
    // ordinary memset of a dying local may be optimised away.
    struct Wipe {
        char *p;
        size_t n;
        ~Wipe() { explicit_bzero(p, n); }
    } wipe{pwbuf, sizeof pwbuf};

    ErrorList pending = {};
    sword status = OCI_SUCCESS;
    // Declared after pending and the text buffers, so it is destroyed before them. Its destructor
    // runs once the return value has been computed, which is after db_logon_failed has read the
    // error handle.
    LogonUndo undo{db};
    {
        // Held until the attach is done, because ORACLE_SID is read during the attach. The
        // environment record's lock is taken inside this one; taking the two in the opposite order
        // elsewhere could deadlock.
        std::lock_guard<std::mutex> sid_lock(db_sid_lock);
        if (sid != nullptr && sid[0] != '\0')
            env_set("ORACLE_SID", sid);

        if (conn->pool_min != 0) {
            // Lookup and creation happen under one lock, so two connects to the same database text
            // cannot both miss the pool and create it twice. The reference kept in db->pool is
            // given back by DB_Conn_Delete, also after a failed logon.
            EnvRecordLock lock(serv->owner);
            db->pool = ociConnPoolList_FindRef(&serv->pools, dbtext);
            if (db->pool == nullptr)
                db->pool = OciConnPool_Create(&serv->pools, db, serv->err, dbtext, username, pwbuf);
            if (db->pool == nullptr)
                return RC_CONNECT_REJECTED;
        }

        OCIEnv *srvenv = db->pool != nullptr ? serv->envhp : db->envhp;
        // The chain stops at the first failure and leaves its code in status. Handles allocated
        // before that stay in db and are freed by DB_Conn_Delete; nothing is attached yet, so the
        // undo does nothing.
        if ((status = OCIHandleAlloc(db->envhp, reinterpret_cast<void **>(&db->svchp), OCI_HTYPE_SVCCTX, 0,
                                     nullptr)) != OCI_SUCCESS ||
            (status = OCIHandleAlloc(srvenv, reinterpret_cast<void **>(&db->srvhp), OCI_HTYPE_SERVER, 0,
                                     nullptr)) != OCI_SUCCESS ||
            (status = OCIHandleAlloc(db->envhp, reinterpret_cast<void **>(&db->authp), OCI_HTYPE_SESSION, 0,
                                     nullptr)) != OCI_SUCCESS ||
            (status = OCIHandleAlloc(db->envhp, reinterpret_cast<void **>(&db->transhp), OCI_HTYPE_TRANS, 0,
                                     nullptr)) != OCI_SUCCESS) {
            return db_logon_failed(db, &pending, status);
        }
        // A pooled connection attaches by the pool's generated name with OCI_CPOOL, not by the
        // database text. The name's length is passed explicitly.
        if (db->pool != nullptr)
            status = OCIServerAttach(db->srvhp, errhp, reinterpret_cast<const OraText *>(db->pool->name),
                                     static_cast<sb4>(db->pool->name_len), OCI_CPOOL);
        else
            status = OCIServerAttach(db->srvhp, errhp, reinterpret_cast<const OraText *>(dbtext),
                                     static_cast<sb4>(strlen(dbtext)), OCI_DEFAULT);
        if (status != OCI_SUCCESS) {
            return db_logon_failed(db, &pending, status);
        }
        // From here on a failing return must detach, which the undo object now does.
        undo.stage = LogonUndo::ATTACHED;
    }

    // The service context needs its server, and the session handle its credentials, before
    // OCISessionBegin can use them.
    if ((status = OCIAttrSet(db->svchp, OCI_HTYPE_SVCCTX, db->srvhp, 0, OCI_ATTR_SERVER, errhp)) != OCI_SUCCESS ||
        (status = OCIAttrSet(db->authp, OCI_HTYPE_SESSION, const_cast<char *>(username),
                             static_cast<ub4>(strlen(username)), OCI_ATTR_USERNAME, errhp)) != OCI_SUCCESS ||
        (status = OCIAttrSet(db->authp, OCI_HTYPE_SESSION, pwbuf, static_cast<ub4>(strlen(pwbuf)),
                             OCI_ATTR_PASSWORD, errhp)) != OCI_SUCCESS) {
        return db_logon_failed(db, &pending, status);
    }
    // With opsys_login the session is authenticated externally and OCI does not use the name and
    // password set above. Statement caching has to be asked for when the session begins; the cache
    // size is set further down.
    status = OCISessionBegin(db->svchp, errhp, db->authp, conn->opsys_login ? OCI_CRED_EXT : OCI_CRED_RDBMS,
                             conn->stmt_cache_size > 0 ? OCI_STMT_CACHE : OCI_DEFAULT);
    if (status != OCI_SUCCESS) {
        return db_logon_failed(db, &pending, status);
    }
    undo.stage = LogonUndo::SESSION;
    // OCISessionBegin does not put the session into the service context, so it is set here; later
    // calls through svchp depend on it. The transaction handle set with it serves OCITransStart in
    // DB_Conn_TransCtl.
    if ((status = OCIAttrSet(db->svchp, OCI_HTYPE_SVCCTX, db->authp, 0, OCI_ATTR_SESSION, errhp)) != OCI_SUCCESS ||
        (status = OCIAttrSet(db->svchp, OCI_HTYPE_SVCCTX, db->transhp, 0, OCI_ATTR_TRANS, errhp)) != OCI_SUCCESS) {
        return db_logon_failed(db, &pending, status);
    }
    if (conn->stmt_cache_size > 0) {
        // Sizes above DB_STMTCACHE_MAX are lowered to it without an error; 0 skips the block and
        // leaves caching off.
        ub4 size = conn->stmt_cache_size > DB_STMTCACHE_MAX ? DB_STMTCACHE_MAX : conn->stmt_cache_size;
        status = OCIAttrSet(db->svchp, OCI_HTYPE_SVCCTX, &size, sizeof size, OCI_ATTR_STMTCACHESIZE, errhp);
        if (status != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Connect: Couldn't set OCI statement cache  size to %ld).",
                       static_cast<long>(size));
            return db_logon_failed(db, &pending, status);
        }
    }
    if (conn->taf_enabled) {
        // The callback receives db as its context, so the object must stay at the same address for
        // as long as the server handle is attached.
        OCIFocbkStruct focbk = {TAF_FailoverCallback, db};
        status = OCIAttrSet(db->srvhp, OCI_HTYPE_SERVER, &focbk, 0, OCI_ATTR_FOCBK, errhp);
        if (status != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Connect: Could not register failover callback.");
            return db_logon_failed(db, &pending, status);
        }
        db->taf_event = 0;
    }
    // A version that cannot be read does not fail the logon; the record's version fields then keep
    // their earlier values.
    db_server_version(db);

    // The undo stage is still SESSION here, so this failure also ends the session and detaches on
    // return.
    if (own_stmt && OCIHandleAlloc(db->envhp, reinterpret_cast<void **>(&db->own_stmt), OCI_HTYPE_STMT, 0,
                                   nullptr) != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Connect: Could not allocate OCI statement handle.");
        return RC_GENERAL_ERROR;
    }
    const char *count = getenv("BRV_ORA_COUNT_PROC_PARMS");
    // Only the first character counts: "yes" and "T" give 1, "0" and an unset variable give 0. The
    // test for an empty value is needed because strchr also finds the terminating NUL and would
    // report a match.
    conn->count_proc_params = count != nullptr && count[0] != '\0' && strchr("YyTt", count[0]) != nullptr ? 1 : 0;
    // dbtext points into one of the local copies that are freed on return, so the record needs its
    // own copy. It is made before the old name is freed, so running out of memory leaves the old
    // name in place.
    char *name = strdup(dbtext);
    if (name == nullptr)
        return RC_NO_MEMORY;
    free(conn->database_name);
    conn->database_name = name;
    // The logon is complete and nothing after this can fail, so the undo is disarmed. A new step
    // that can fail belongs above this line.
    undo.stage = LogonUndo::NONE;
    return RC_OK;
}

uint32_t DB_Disconnect(DB_Conn *db)
{
    OCIError *errhp = db->err->errhp;
    sword status = OCISessionEnd(db->svchp, errhp, db->authp, OCI_DEFAULT);
    // The detach is tried only after the session has ended. If either call fails, the handles are
    // kept, and DB_Conn_Delete can still free them.
    if (status == OCI_SUCCESS)
        status = OCIServerDetach(db->srvhp, errhp, OCI_DEFAULT);
    if (status != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Disconnect: Could not logoff.");
        db_post(&db->conn->errors, db->err, status);
        return RC_GENERAL_ERROR;
    }
    db_free_session_handles(db);
    return RC_OK;
}

uint32_t DB_ConnectXA(ConnRecord *conn)
{
    // A record already marked as being in a global transaction is left as it is and answers 0, so
    // a repeated call does no harm to the XA session.
    if (!db_InGlobalTxn(conn)) {
        if (conn->db != nullptr) {
            // The order matters: the break stops a running statement, the rollback drops its local
            // work, and only then is the session ended. The rollback must also precede
            // db_SetGlobalTxn below, because DB_Conn_TransCtl refuses to work inside a global
            // transaction.
            DB_Conn_Break(conn->db);
            DB_Conn_TransCtl(conn->db, TXN_ROLLBACK);
            db_autocommit(conn, 0);
            // A failed log-off is only logged; the object is deleted anyway and the switch goes
            // on.
            if (DB_Disconnect(conn->db) != RC_OK)
                log_printf(LOGL_DEBUG, __FILE__, __LINE__, "DB_ConnectXA: DB_Disconnect failed.");
            DB_Conn_Delete(conn->db);
            conn->db = nullptr;
        }
        DB_Conn *xa = nullptr;
        char name[XA_DBNAME_MAX];
        XA_DbName(conn, name);
        uint32_t rc = DB_ConnXA_New(conn->env != nullptr ? conn->env->serv : nullptr, conn, name, &xa);
        // The ordinary connection is already gone at this point, so a failure leaves the record
        // with no connection object and without the global mark.
        if (rc != RC_OK)
            return rc;
        xa->err->utf16 = conn->utf16_client;
        conn->db = xa;
        // Marked only once the XA object is in place, so a failed switch is tried in full by the
        // next call.
        db_SetGlobalTxn(conn, 1);
    }
    return RC_OK;
}

uint32_t DB_Reconnect(ConnRecord *conn, int again)
{
    // The mark is cleared first, so local transaction control works again on whatever connection
    // follows. It stays cleared when the new logon fails.
    db_SetGlobalTxn(conn, 0);
    if (conn->db != nullptr) {
        DB_Conn_Break(conn->db);
        DB_Conn_Delete(conn->db);
        conn->db = nullptr;
    }
    // With again 0 the record is left without a connection object; conn->db is null and must be
    // tested before use.
    if (!again)
        return RC_OK;
    if (conn->env == nullptr || conn->env->serv == nullptr)
        return RC_GENERAL_ERROR;
    DB_Conn *db = nullptr;
    uint32_t rc = DB_Conn_New(conn->env->serv, conn, &db);
    if (rc != RC_OK)
        return rc;
    db->err->utf16 = conn->utf16_client;
    // No own statement is requested, so an object made here cannot be used with DB_Conn_ExecSQL.
    rc = DB_Connect(db, conn->user, conn->password, conn->sid, conn->database, 0);
    if (rc != RC_OK) {
        DB_Conn_Delete(db);
        return rc;
    }
    // The record gets the object only after a successful logon; on failure conn->db stays null.
    // Autocommit is then on unless the record's no_autocommit is set.
    conn->db = db;
    db_autocommit(conn, conn->no_autocommit ? 0 : 1);
    return RC_OK;
}

uint32_t DB_Conn_ExecSQL(DB_Conn *db, const char *sql)
{
    OCIError *errhp = db->err->errhp;
    // The own statement handle must exist, which means DB_Connect was called with own_stmt set.
    // The handle is reused: each call prepares its new text on it.
    sword status = OCIStmtPrepare(db->own_stmt, errhp, reinterpret_cast<const OraText *>(sql),
                                  static_cast<ub4>(strlen(sql)), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (status != OCI_SUCCESS) {
        db_post(&db->conn->errors, db->err, status);
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "DB_Conn_ExecSQL: Preparation of SQL failed.");
        return RC_GENERAL_ERROR;
    }
    // One iteration suits statements other than queries. OCI_COMMIT_ON_SUCCESS commits the
    // session's whole open transaction, including work done earlier by other statements.
    status = OCIStmtExecute(db->svchp, db->own_stmt, errhp, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS);
    if (status != OCI_SUCCESS) {
        db_post(&db->conn->errors, db->err, status);
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "DB_Conn_ExecSQL: Execution of SQL failed.");
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

uint32_t DB_Conn_TransCtl(DB_Conn *db, uint32_t op)
{
    ConnRecord *conn = db->conn;
    // Inside a global transaction the outcome belongs to the XA side, so a local begin, commit or
    // rollback is refused with 124 before any OCI call.
    if (db_InGlobalTxn(conn)) {
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "Local txn control disallowed while in global txn.");
        ErrList_PostIndex(&conn->errors, RC_TRANSACTION_STATE);
        return RC_TRANSACTION_STATE;
    }
    OCIError *errhp = db->err->errhp;
    sword status = OCI_SUCCESS;
    switch (op) {
    case TXN_BEGIN:
        // Other isolation levels need no explicit start, since Oracle opens a transaction by
        // itself with the first change. The flag keeps a second TXN_BEGIN from starting another
        // serializable transaction while one is open.
        if (conn->isolation != 8 || (db->flags & DBCONN_F_SERIALIZABLE))
            return RC_OK;
        status = OCITransStart(db->svchp, errhp, 0, OCI_TRANS_SERIALIZABLE);
        if (status == OCI_SUCCESS)
            db->flags |= DBCONN_F_SERIALIZABLE;
        break;
    case TXN_COMMIT:
    case TXN_ROLLBACK:
        status = op == TXN_COMMIT ? OCITransCommit(db->svchp, errhp, OCI_DEFAULT)
                                  : OCITransRollback(db->svchp, errhp, OCI_DEFAULT);
        // The flag is cleared only when the transaction really ended, so the next TXN_BEGIN starts
        // a new serializable one. After a failed commit or rollback it stays set and TXN_BEGIN
        // does nothing.
        if (status == OCI_SUCCESS)
            db->flags &= static_cast<uint16_t>(~DBCONN_F_SERIALIZABLE);
        break;
    default:
        return RC_OK;
    }
    if (status != OCI_SUCCESS) {
        db_post(&conn->errors, db->err, status);
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

uint32_t DB_Conn_Break(DB_Conn *db)
{
    // OCIBreak asks the server to abandon the current call and does not wait for another thread to
    // finish its own. It ends no transaction, which is why DB_ConnectXA follows it with a
    // rollback.
    sword status = OCIBreak(db->svchp, db->err->errhp);
    if (status != OCI_SUCCESS) {
        db_post(&db->conn->errors, db->err, status);
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}
