/* oci_logon: server attach, sessions (logon with password check, grants, the session's SQLite
 * connection), server version, the call bracket that serialises a session, and break and reset.
 *
 * A session opens its own schema file as main and attaches every schema it holds a grant on under the
 * schema's name. The authorizer allows everything in main and temp; another schema needs a grant for
 * reading or changing a table; DDL is allowed only in the own schema; ATTACH, DETACH and PRAGMA only for
 * the library's own statements. */
#include <chrono>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

/* ---- call bracket and break ---- */

CallGuard::CallGuard(OCISession *sess, bool need_connection) : s(sess), lk(sess->mu), pool(nullptr), ok(true)
{
    // A pool connection is taken for the length of one call, and just for a session already logged
    // on whose pool handle is still a connection pool. If none can be had, ok turns false and pool
    // stays null, so the destructor gives nothing back; callers that ask for a connection must
    // test ok.
    if (need_connection && s->active && s->pool && hnd_is(s->pool, OCI_HTYPE_CPOOL)) {
        if (pool_acquire(s->pool, nullptr))
            pool = s->pool;
        else
            ok = false;
    }
    // brk_mu is separate from mu because mu stays locked for the whole call, while a break has to
    // set its flag during that time. Clearing brk here drops a break meant for an earlier call.
    std::lock_guard<std::mutex> b(s->brk_mu);
    s->in_call = true;
    s->brk = false;
}

// The body runs before the member lk is destroyed, so the pool connection goes back and in_call
// falls while mu is still held. The next guard on this session cannot start in between and have
// its flags wiped.
CallGuard::~CallGuard()
{
    if (pool)
        pool_release(pool);
    std::lock_guard<std::mutex> b(s->brk_mu);
    s->in_call = false;
    s->brk = false;
}

static OCISession *session_of(void *hndlp)
{
    uint32_t t = hnd_type(hndlp);
    OCISession *s = nullptr;
    if (t == OCI_HTYPE_SVCCTX)
        s = static_cast<OCISvcCtx *>(hndlp)->session;
    else if (t == OCI_HTYPE_SERVER)
        s = static_cast<OCIServer *>(hndlp)->session;
    else
        return nullptr;
    // The session pointer is checked again because the service context or server may still hold a
    // handle that is no longer a session. Callers treat null as "no session to act on".
    return hnd_is(s, OCI_HTYPE_SESSION) ? s : nullptr;
}

sword OCIBreak(void *hndlp, OCIError *errhp)
{
    OSQ_CALL();
    uint32_t t = hnd_type(hndlp);
    if (t != OCI_HTYPE_SVCCTX && t != OCI_HTYPE_SERVER)
        return OCI_INVALID_HANDLE;
    if (errhp && !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    OCISession *s = session_of(hndlp);
    if (!s)
        return OCI_SUCCESS; /* nothing runs */
    // No session mutex is taken on this path: the call to be broken holds it until it ends, so
    // waiting for it here would make the break useless.
    sess_break(s);
    return OCI_SUCCESS;
}

void sess_break(OCISession *s)
{
    /* the running statement sees the flag in the progress and busy handlers and ends; the session's other
     * open queries are not touched (an interrupt of the whole connection would stay pending while any of
     * them is open, and fail them and the session's next calls too) */
    std::lock_guard<std::mutex> b(s->brk_mu);
    // The flag is set just while a call is running, so a break that arrives between two calls does
    // not abort the next one. A non-blocking call has a flag of its own, and both can be set by
    // one break.
    if (s->in_call)
        s->brk = true;
    if (s->async_active)
        s->async_break = true;
}

sword OCIReset(void *hndlp, OCIError *errhp)
{
    OSQ_CALL();
    uint32_t t = hnd_type(hndlp);
    if (t != OCI_HTYPE_SVCCTX && t != OCI_HTYPE_SERVER)
        return OCI_INVALID_HANDLE;
    if (errhp && !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    if (errhp)
        err_clear(errhp);
    OCISession *s = session_of(hndlp);
    if (!s)
        return OCI_SUCCESS;
    // The wait comes before brk_mu is locked, because a call that ends needs that mutex in
    // ~CallGuard.
    async_collect_discard(s); /* a broken non-blocking call is waited for and dropped */
    std::lock_guard<std::mutex> b(s->brk_mu);
    // While a call is still running its break stays pending; clearing it here would let the broken
    // statement carry on.
    if (!s->in_call)
        s->brk = false;
    return OCI_SUCCESS;
}

/* ---- SQLite hooks ---- */

static int on_progress(void *ctx)
{
    OCISession *s = static_cast<OCISession *>(ctx);
    // A nonzero return makes SQLite stop the running statement as interrupted. brk_hold delays
    // this without losing the break, as brk itself stays set.
    return s->brk.load() && !s->brk_hold ? 1 : 0;
}

// Returning 0 gives up on the lock and the statement fails as busy; returning 1 makes SQLite try
// again. A break therefore also ends a wait for a lock, where the progress handler would not be
// reached.
static int on_busy(void *ctx, int count)
{
    OCISession *s = static_cast<OCISession *>(ctx);
    if (s->brk.load())
        return 0;
    // count is the number of earlier calls for the same lock, each of which slept 2 ms, so count *
    // 2 is roughly the time waited. With a limit of 10000, count 4999 gives 9998 and sleeps again,
    // count 5000 gives 10000 and stops.
    if ((long)count * 2 >= s->busy_limit_ms)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 1;
}

// Searches the grants for one that covers the table and the privilege. any reports whether some
// grant touches the table at all: with just SELECT granted, a request for INSERT returns false
// with any true, which on_auth turns into deny_kind 2 instead of 1.
static bool grant_allows(OCISession *s, const char *owner, const char *table, const char *priv, bool *any)
{
    *any = false;
    for (const Grant &g : s->grants) {
        if (strcasecmp(g.owner.c_str(), owner) != 0)
            continue;
        if (g.object != "*" && strcasecmp(g.object.c_str(), table) != 0)
            continue;
        *any = true;
        // A grant with another privilege does not end the search, since a later entry for the same
        // table may hold the right one. Owner and object ignore case, but the privilege must match
        // exactly.
        if (g.priv == "ALL" || g.priv == priv)
            return true;
    }
    return false;
}

// SQLite calls this while it compiles a statement, once per action, and a denial makes the prepare
// fail. deny_kind keeps the reason: 1 for no grant on the object, 2 for a missing privilege or a
// reserved statement, 3 for DDL outside the own schema.
static int on_auth(void *ctx, int action, const char *a1, const char *a2, const char *dbname, const char *)
{
    OCISession *s = static_cast<OCISession *>(ctx);
    if (s->internal)
        return SQLITE_OK;
    // Without this swap dbname would be null here, and the DDL test below, which wants "main",
    // would refuse ALTER TABLE even in the own schema.
    if (action == SQLITE_ALTER_TABLE)
        dbname = a1; /* ALTER TABLE names its database first */
    bool own = !dbname || strcmp(dbname, "main") == 0 || strcmp(dbname, "temp") == 0;
    // This stands before the grant lookup, so even a grant on "*" does not open these tables.
    // Reads are refused as well as changes, with the same kind as a table without any grant.
    if (!own && a1 && strncasecmp(a1, "OSQ$", 4) == 0 &&
        (action == SQLITE_READ || action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE)) {
        /* another schema's comments and synonyms change only through its own DDL */
        s->deny_kind = 1;
        return SQLITE_DENY;
    }
    const char *priv = nullptr;
    switch (action) {
    // These actions carry no table to check; the columns a query reads are reported separately as
    // SQLITE_READ.
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT: return SQLITE_OK;
    case SQLITE_READ:
        if (own)
            return SQLITE_OK;
        if (a1 && (strcmp(a1, "sqlite_master") == 0 || strcmp(a1, "sqlite_schema") == 0))
            return SQLITE_OK;
        priv = "SELECT";
        break;
    case SQLITE_INSERT: priv = "INSERT"; break;
    case SQLITE_UPDATE: priv = "UPDATE"; break;
    case SQLITE_DELETE: priv = "DELETE"; break;
    default: break;
    }
    // Notes which database the statement writes to, the own schema included. The first write
    // stores its name and a write to a different one turns it into "*": main then main stays
    // "main", main then another schema gives "*". It is recorded before the grant check, so a
    // denied statement leaves it set too.
    if (priv && action != SQLITE_READ) {
        const char *db = dbname ? dbname : "main";
        if (s->write_db.empty())
            s->write_db = db;
        else if (s->write_db != db)
            s->write_db = "*";
    }
    // SQLite reports a CREATE or DROP first as a change of the catalog table. Without this test
    // the grant lookup would answer with kind 1 or 2, hiding that DDL was the reason.
    if (priv && !own && a1 && (strcmp(a1, "sqlite_master") == 0 || strcmp(a1, "sqlite_schema") == 0) &&
        action != SQLITE_READ) {
        /* a change of another schema's catalog is DDL there */
        s->deny_kind = 3;
        return SQLITE_DENY;
    }
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_READ: break;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
    case SQLITE_ANALYZE: s->deny_kind = 2; return SQLITE_DENY;
    default: /* DDL of every kind */
        // Stricter than own: temp and a null database name do not pass, so a user's CREATE TEMP
        // TABLE is denied with kind 3.
        if (dbname && strcmp(dbname, "main") == 0)
            return SQLITE_OK;
        s->deny_kind = 3;
        return SQLITE_DENY;
    }
    if (own)
        return SQLITE_OK;
    bool any;
    if (grant_allows(s, dbname, a1 ? a1 : "", priv, &any))
        return SQLITE_OK;
    s->deny_kind = any ? 2 : 1;
    return SQLITE_DENY;
}

// Runs SQL with the authorizer's checks lifted. The former value of internal is put back instead
// of false, so a call made inside a longer internal stretch does not end that stretch.
int sess_exec(OCISession *s, const char *sql)
{
    bool was = s->internal;
    s->internal = true;
    int rc = sqlite3_exec(s->db, sql, nullptr, nullptr, nullptr);
    s->internal = was;
    return rc;
}

/* Opens the session's connection: own schema as main, granted schemas attached, DUAL, functions. */
static int session_open(OCISession *s, const std::vector<OsqGrant> &grants)
{
    std::string path = osq_schema_path(s->home, s->dbname, s->schema);
    // NOMUTEX leaves out SQLite's own locking of the connection, so the session's mutex has to
    // keep two threads from using it at once. CREATE means a schema file that does not exist yet
    // is made here.
    if (sqlite3_open_v2(path.c_str(), &s->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite normally hands back a connection even when the open fails. The error is read from
        // it first, then it still has to be closed.
        int rc = osq_os_failure_or(s->db, 1034);
        sqlite3_close(s->db);
        s->db = nullptr;
        return rc;
    }
    s->grants.clear();
    for (auto &g : grants)
        s->grants.push_back(Grant{g.owner, g.object, g.priv});
    s->busy_limit_ms = 10000;
    sqlite3_extended_result_codes(s->db, 1);
    // Both handlers are in place before the first statement, so the setup below already waits for
    // locks. They get the session as context, which must therefore outlive the connection.
    sqlite3_busy_handler(s->db, on_busy, s);
    sqlite3_progress_handler(s->db, 1000, on_progress, s);
    s->internal = true;
    // Foreign keys, LIKE's case rule, synchronous and the map size belong to the connection, not
    // the file, so they are set at each logon. The map size is 256 * 1024 * 1024 bytes.
    int rc =
        sqlite3_exec(s->db,
                     "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;"
                     " PRAGMA case_sensitive_like=ON; PRAGMA mmap_size=268435456;", /* Oracle's LIKE tells upper from lower case */
                     nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = funcs_register(s->db, s);
    std::vector<std::string> schemas;
    // Collects each owner once and leaves out the own schema, which is already open as main. With
    // own schema B, grants from A, A and B give just A.
    for (auto &g : grants) {
        bool seen = g.owner == s->schema;
        for (auto &x : schemas)
            seen |= x == g.owner;
        if (!seen)
            schemas.push_back(g.owner);
    }
    // A value of -1 reads the limit without changing it. Schemas beyond it are left unattached and
    // the logon still succeeds.
    int limit = sqlite3_limit(s->db, SQLITE_LIMIT_ATTACHED, -1);
    s->attached.clear();
    for (const std::string &sc : schemas) {
        if (rc != SQLITE_OK || (int)s->attached.size() >= limit)
            break;
        std::string fold;
        if (!osq_name_fold(sc, &fold))
            continue;
        std::string p = osq_schema_path(s->home, s->dbname, fold);
        // Attaching a missing file would create an empty one, as the connection was opened with
        // CREATE. A schema without a readable file is therefore passed over.
        if (access(p.c_str(), R_OK) != 0)
            continue;
        // The path is bound as a parameter, so quotes in it need no escaping; the name goes into
        // the text in its folded form. A failed attach stops the loop and fails the logon.
        std::string sql = "ATTACH DATABASE ?1 AS \"" + fold + "\"";
        sqlite3_stmt *st = nullptr;
        rc = sqlite3_prepare_v2(s->db, sql.c_str(), -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, p.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        }
        sqlite3_finalize(st);
        if (rc == SQLITE_OK)
            s->attached.push_back(fold);
    }
    // A temp view belongs to this connection alone, so nothing is written to the schema file, and
    // the authorizer counts temp as own, so no grant is needed to read it.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(s->db, "CREATE TEMP VIEW DUAL AS SELECT 'X' AS DUMMY", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = dict_register(s);
    int moved = rc == SQLITE_OK ? seq_migrate(s) : 0; /* sequences of a schema file an older build made */
    s->internal = false;
    if (rc != SQLITE_OK || moved) {
        // A code from seq_migrate is passed on as it is; other failures are read from the
        // connection, which is why this comes before the close.
        rc = moved ? moved : osq_os_failure_or(s->db, 1034);
        seq_close(s);
        sqlite3_close(s->db);
        s->db = nullptr;
        return rc;
    }
    sqlite3_set_authorizer(s->db, on_auth, s);
    return 0;
}

/* Ends a session: breaks a non-blocking call still running, rolls back, releases every SQLite statement
 * made on it, closes the connection. The caller holds no lock of the session. */
void session_end_now(OCISession *s)
{
    // Comes before the guard, which would otherwise wait on the session's mutex until a running
    // call finished by itself.
    async_end(s, nullptr);
    // No pool connection is asked for, so a pool with none to spare cannot keep a session from
    // ending.
    CallGuard g(s, false);
    if (!s->active)
        return;
    stmt_materialise_all(s, nullptr);
    if (s->db && !sqlite3_get_autocommit(s->db))
        sess_exec(s, "ROLLBACK");
    // The loop walks a copy, so a statement that leaves s->vms while it is detached does not upset
    // the iteration.
    std::vector<OCIStmt *> vms = s->vms;
    for (OCIStmt *st : vms)
        stmt_detach_vm(st);
    {
        // Closing and nulling happen under brk_mu, so a thread that looks at s->db under that
        // mutex finds an open connection or null. sqlite3_close_v2 puts off the release if a
        // statement is still unfinalised, where sqlite3_close would refuse.
        std::lock_guard<std::mutex> b(s->brk_mu);
        sqlite3_close_v2(s->db);
        s->db = nullptr;
    }
    seq_close(s);
    s->active = false;
    // The server's link is cleared just when it still points here; a later logon over the same
    // server may have put another session there.
    if (s->server && hnd_is(s->server, OCI_HTYPE_SERVER) && s->server->session == s)
        s->server->session = nullptr;
    s->server = nullptr;
    s->pool = nullptr;
    s->grants.clear();
    s->attached.clear();
}

void server_detach_now(OCIServer *srv)
{
    srv->attached = false;
    srv->pool = nullptr;
    srv->home.clear();
    srv->dbname.clear();
}

/* ---- attach and detach ---- */

sword OCIServerAttach(OCIServer *srvhp, OCIError *errhp, const OraText *dblink, sb4 dblink_len, ub4 mode)
{
    OSQ_CALL();
    if (!hnd_is(srvhp, OCI_HTYPE_SERVER) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (srvhp->attached)
        return err_setf(errhp, 24309, "already connected to a server");
    std::string text(dblink ? (const char *)dblink : "", dblink ? txt_len(dblink, dblink_len) : 0);
    // In pool mode the text names a pool, and home and database come from it; OCISQLITE_HOME is
    // not read.
    if (mode & OCI_CPOOL) {
        OCICPool *p = pool_find(text);
        if (!p)
            return err_set(errhp, 24404);
        srvhp->pool = p;
        srvhp->home = p->home;
        srvhp->dbname = p->dbname;
        srvhp->attached = true;
        return OCI_SUCCESS;
    }
    const char *home = getenv("OCISQLITE_HOME");
    if (!home || !*home)
        return err_set(errhp, 1034, "OCISQLITE_HOME is not set");
    std::string db;
    int rc = osq_resolve_db(home, text, &db);
    if (rc)
        return err_set_rc(errhp, rc);
    // The handle is filled in after the name has been resolved, so a failed attach leaves it
    // detached and it can be tried again.
    srvhp->home = home;
    srvhp->dbname = db;
    srvhp->pool = nullptr;
    srvhp->attached = true;
    return OCI_SUCCESS;
}

sword OCIServerDetach(OCIServer *srvhp, OCIError *errhp, ub4 mode)
{
    OSQ_CALL();
    if (!hnd_is(srvhp, OCI_HTYPE_SERVER) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (!srvhp->attached)
        return err_set(errhp, 3114);
    // The session goes first, as it still refers to the server and its pool; ending it also clears
    // srvhp->session, which server_detach_now does not do.
    if (srvhp->session && hnd_is(srvhp->session, OCI_HTYPE_SESSION))
        session_end_now(srvhp->session);
    server_detach_now(srvhp);
    return OCI_SUCCESS;
}

/* ---- sessions ---- */

static std::string os_login_name()
{
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // An unknown user id is reported as success with res null, so both are tested. The name lies
    // in buf and is copied into the returned string before buf goes away.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) != 0 || !res)
        return {};
    return res->pw_name;
}

/* Begins sess over svc's server. trusted: the administration's own use, without credentials. */
static sword session_begin(OCISvcCtx *svc, OCIError *err, OCISession *sess, ub4 credt, bool trusted)
{
    OCIServer *srv = svc->server;
    if (!hnd_is(srv, OCI_HTYPE_SERVER) || !srv->attached)
        return err_set(err, 3114);
    // Held until the end, file opening included. A std::mutex cannot be locked twice by one
    // thread, so nothing called from here may set up a CallGuard on this session.
    std::unique_lock<std::mutex> lk(sess->mu);
    if (sess->active)
        return err_setf(err, 24313, "user already authenticated");
    bool external = credt == OCI_CRED_EXT;
    std::string user = external ? os_login_name() : sess->user;
    // The password moves into a local copy and is wiped from the handle before it is checked, so
    // after a failed logon it has to be set again. clear() alone would leave the bytes in memory,
    // hence the cleanse on both copies and on the early return.
    std::string password = sess->password;
    OPENSSL_cleanse(sess->password.data(), sess->password.size());
    sess->password.clear();
    std::string schema;
    if (!osq_name_fold(user, &schema)) {
        OPENSSL_cleanse(password.data(), password.size());
        return err_set(err, 1017);
    }
    std::vector<OsqGrant> grants;
    int rc = trusted ? osq_grants_of(srv->home, srv->dbname, schema, &grants)
                     : osq_authenticate(srv->home, srv->dbname, schema, password, external, &grants);
    OPENSSL_cleanse(password.data(), password.size());
    if (rc)
        return err_set_rc(err, rc);
    if (srv->pool && !hnd_is(srv->pool, OCI_HTYPE_CPOOL))
        return err_set(err, 24404); /* pool handle freed */
    // CallGuard cannot do this, as it takes a pool connection just for an active session. The
    // connection is given back after session_open whether that worked or not.
    if (srv->pool && !pool_acquire(srv->pool, err))
        return OCI_ERROR;
    sess->home = srv->home;
    sess->dbname = srv->dbname;
    sess->schema = schema;
    rc = session_open(sess, grants);
    if (srv->pool)
        pool_release(srv->pool); /* the logon's call is over: its connection goes back */
    if (rc)
        return err_set_rc(err, rc);
    // The links and active are set after the open has succeeded, so a failed logon leaves a
    // session that the other calls still treat as not logged on.
    sess->pool = srv->pool;
    sess->server = srv;
    sess->svc = svc;
    sess->serializable = false;
    sess->active = true;
    srv->session = sess;
    svc->session = sess;
    return OCI_SUCCESS;
}

sword OCISessionBegin(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt, ub4 mode)
{
    OSQ_CALL();
    if (!hnd_is(svchp, OCI_HTYPE_SVCCTX) || !hnd_is(errhp, OCI_HTYPE_ERROR) ||
        !hnd_is(usrhp, OCI_HTYPE_SESSION))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (credt != OCI_CRED_RDBMS && credt != OCI_CRED_EXT)
        return err_set(errhp, 1017);
    return session_begin(svchp, errhp, usrhp, credt, false);
}

sword OCISessionEnd(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 mode)
{
    OSQ_CALL();
    if (!hnd_is(svchp, OCI_HTYPE_SVCCTX) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    if (usrhp && !hnd_is(usrhp, OCI_HTYPE_SESSION))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    OCISession *s = usrhp ? usrhp : svchp->session;
    if (!hnd_is(s, OCI_HTYPE_SESSION) || !s->active)
        return err_set(errhp, 3114);
    svc_cache_drop_session(s);
    session_end_now(s);
    // The session named by the caller need not be the one this context holds, so the link is
    // cleared just when they match.
    if (svchp->session == s)
        svchp->session = nullptr;
    return OCI_SUCCESS;
}

// Gives the context's live session, or null with the code to return in *rc: invalid handle, or
// error 3114 when no one is logged on. The session comes back unlocked.
OCISession *svc_session(OCISvcCtx *svc, OCIError *err, sword *rc)
{
    if (!hnd_is(svc, OCI_HTYPE_SVCCTX)) {
        *rc = OCI_INVALID_HANDLE;
        return nullptr;
    }
    OCISession *s = svc->session;
    if (!hnd_is(s, OCI_HTYPE_SESSION) || !s->active) {
        *rc = err_set(err, 3114);
        return nullptr;
    }
    *rc = OCI_SUCCESS;
    return s;
}

sword OCIServerVersion(void *hndlp, OCIError *errhp, OraText *bufp, ub4 bufsz, ub1 hndltype)
{
    OSQ_CALL();
    // hndltype is the caller's claim about an untyped pointer; it is checked against the handle
    // before the casts below rely on it.
    if (!hnd_is(hndlp, hndltype) || (hndltype != OCI_HTYPE_SVCCTX && hndltype != OCI_HTYPE_SERVER))
        return OCI_INVALID_HANDLE;
    if (!hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    OCIServer *srv = hndltype == OCI_HTYPE_SERVER ? static_cast<OCIServer *>(hndlp)
                                                  : static_cast<OCISvcCtx *>(hndlp)->server;
    if (!hnd_is(srv, OCI_HTYPE_SERVER) || !srv->attached)
        return err_set(errhp, 3114);
    if (!bufp || bufsz == 0)
        return err_set(errhp, 1009);
    snprintf((char *)bufp, bufsz, "ocisqlite Database 11g Release 11.2.0.1.0 - 64bit (SQLite %s)",
             sqlite3_libversion());
    return OCI_SUCCESS;
}

/* ---- administration: scripts run through the library as the schema's owner ---- */

int osq_run_script(const std::string &home, const std::string &db, const std::string &user,
                   const std::string &script, std::string *errmsg)
{
    std::string dbf, uf;
    if (!osq_name_fold(db, &dbf) || !osq_name_fold(user, &uf)) {
        if (errmsg)
            *errmsg = "invalid name";
        return 903;
    }
    OCIEnv *env = nullptr;
    OCIError *err = nullptr;
    OCIServer *srv = nullptr;
    OCISvcCtx *svc = nullptr;
    OCISession *ses = nullptr;
    OCIStmt *st = nullptr;
    OCIEnvCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    OCIHandleAlloc(env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, (void **)&srv, OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, (void **)&svc, OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, (void **)&ses, OCI_HTYPE_SESSION, 0, nullptr);
    OCIHandleAlloc(env, (void **)&st, OCI_HTYPE_STMT, 0, nullptr);
    int result = 0;
    std::string resolved;
    int rc = osq_resolve_db(home, dbf, &resolved);
    if (rc) {
        result = rc;
        if (errmsg)
            *errmsg = "no database " + dbf;
    } else {
        // The server is filled in by hand because OCIServerAttach would take home from the
        // environment, while here the caller passes it.
        srv->home = home;
        srv->dbname = resolved;
        srv->attached = true;
        svc->server = srv;
        ses->user = uf;
        if (session_begin(svc, err, ses, OCI_CRED_RDBMS, true) != OCI_SUCCESS) {
            result = 1017;
            if (errmsg)
                *errmsg = "no user " + uf;
        }
    }
    if (!result) {
        int n = 0;
        // Stops at the first failing statement and reports its number counted from 1, as in
        // "statement 2: ...". Statements before it stay committed, since each one is executed with
        // commit on success.
        for (const std::string &text : sqlmap_split_script(script)) {
            n++;
            sword r = OCIStmtPrepare(st, err, (const OraText *)text.data(), (ub4)text.size(), OCI_NTV_SYNTAX,
                                     OCI_DEFAULT);
            if (r == OCI_SUCCESS) {
                SqlKind k = st->map.kind;
                // A query is executed with 0 iterations, which runs it without fetching rows;
                // other statements need at least 1 to take effect.
                r = OCIStmtExecute(svc, st, err, k == SK_QUERY ? 0 : 1, 0, nullptr, nullptr,
                                   OCI_COMMIT_ON_SUCCESS);
            }
            if (r != OCI_SUCCESS) {
                sb4 code = 0;
                OraText msg[1024] = {0};
                OCIErrorGet(err, 1, nullptr, &code, msg, sizeof msg, OCI_HTYPE_ERROR);
                // If no error code was recorded 600 stands in, so a failure is not returned as 0,
                // which means success.
                result = code ? code : 600;
                if (errmsg)
                    *errmsg = "statement " + std::to_string(n) + ": " + (const char *)msg;
                break;
            }
        }
        if (!result)
            OCITransCommit(svc, err, OCI_DEFAULT);
    }
    // Failures after the handles were allocated also end here, so they are released on those paths
    // too, in reverse order with the environment last.
    OCIHandleFree(st, OCI_HTYPE_STMT);
    OCIHandleFree(ses, OCI_HTYPE_SESSION);
    OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
    OCIHandleFree(srv, OCI_HTYPE_SERVER);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
    return result;
}
