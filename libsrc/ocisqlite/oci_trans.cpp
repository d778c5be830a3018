/* oci_trans: transactions and non-blocking execution.
 *
 * Interface routines:
 *   OCITransStart / OCITransCommit / OCITransRollback
 *   trans_begin_write    the implicit begin before a session's first change (takes the write lock)
 *   async_execute        OCIStmtExecute in non-blocking mode: the call runs on a worker of the session
 *                        and the caller is answered OCI_STILL_EXECUTING until it has finished
 *
 * Queries outside a transaction read the latest committed data, statement by statement. A change opens a
 * transaction and takes the write lock of the session's own schema (SQLite has one writer per database, so
 * a second session that changes data in the same schema waits for the first to end its transaction, up to
 * the busy limit, then gets ORA-00054). Only the own schema is locked at the start: BEGIN IMMEDIATE would
 * lock every attached schema as well, so that two users writing each in their own schema would wait on each
 * other as soon as one may read the other's tables. Another schema's lock is taken by the first statement
 * that changes it. A statement that changes only one attached schema (a shared table kept in a schema of its
 * own, such as the row-version table) locks that schema instead of the own one, so that it never waits on
 * the own schema's lock that another session of the same user holds. A
 * serializable transaction pins its read snapshot of every schema at its start; a change that would need
 * a newer snapshot gets ORA-08177. */
#include <chrono>
#include <string>

#include "ocisqlite/oci_int.h"

/* A schema's user version, read outside a transaction (nothing in the instance changes it). */
static int own_user_version(OCISession *s, const std::string &schema, int *version)
{
    bool was = s->internal;
    s->internal = true;
    sqlite3_stmt *vm = nullptr;
    std::string sql = "PRAGMA \"" + schema + "\".user_version";
    int rc = sqlite3_prepare_v2(s->db, sql.c_str(), -1, &vm, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(vm);
        if (rc == SQLITE_ROW) {
            *version = sqlite3_column_int(vm, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(vm);
    s->internal = was;
    return rc;
}

sword trans_begin_write(OCISession *s, OCIError *err, bool nowait, const std::string &write_db)
{
    if (!sqlite3_get_autocommit(s->db))
        return OCI_SUCCESS;
    std::string schema = "main";
    for (const std::string &a : s->attached)
        if (a == write_db)
            schema = a; /* only names the authorizer saw, which are attached schemas */
    int version = 0;
    int rc = own_user_version(s, schema, &version);
    if (rc != SQLITE_OK)
        return err_sqlite(err, s, rc);
    /* Writing the unchanged user version is the first thing the deferred transaction does, so it takes the
     * schema's write lock (waiting through the busy handler) and no other. */
    std::string lock = "PRAGMA \"" + schema + "\".user_version = " + std::to_string(version);
    int keep = s->busy_limit_ms;
    if (nowait)
        s->busy_limit_ms = 0;
    rc = sess_exec(s, "BEGIN DEFERRED");
    if (rc == SQLITE_OK && (rc = sess_exec(s, lock.c_str())) != SQLITE_OK) {
        sword r = err_sqlite(err, s, rc);
        s->busy_limit_ms = keep;
        sess_exec(s, "ROLLBACK");
        return r;
    }
    s->busy_limit_ms = keep;
    if (rc != SQLITE_OK)
        return err_sqlite(err, s, rc);
    return OCI_SUCCESS;
}

sword trans_start_serializable(OCISession *s, OCIError *err)
{
    if (!sqlite3_get_autocommit(s->db))
        return err_setf(err, 1453, "SET TRANSACTION must be first statement of transaction");
    int rc = sess_exec(s, "BEGIN DEFERRED");
    if (rc != SQLITE_OK)
        return err_sqlite(err, s, rc);
    /* a read of each schema fixes the snapshot the transaction sees */
    std::string sql = "SELECT count(*) FROM main.sqlite_master";
    for (const std::string &a : s->attached)
        sql += "; SELECT count(*) FROM \"" + a + "\".sqlite_master";
    rc = sess_exec(s, sql.c_str());
    if (rc != SQLITE_OK) {
        sword r = err_sqlite(err, s, rc);
        sess_exec(s, "ROLLBACK");
        return r;
    }
    s->serializable = true;
    return OCI_SUCCESS;
}

/* Ends the session's transaction with COMMIT or ROLLBACK; nothing to do outside one. Open cursors keep their
 * rows: what is left of each is read into memory first, as read consistency wants. */
static sword trans_end(OCISession *s, OCIError *err, const char *verb)
{
    s->serializable = false;
    if (sqlite3_get_autocommit(s->db))
        return OCI_SUCCESS;
    stmt_materialise_all(s, nullptr);
    int rc = sess_exec(s, verb);
    if (rc != SQLITE_OK)
        return err_sqlite(err, s, rc);
    return OCI_SUCCESS;
}

sword trans_commit(OCISession *s, OCIError *err)
{
    return trans_end(s, err, "COMMIT");
}

sword trans_rollback(OCISession *s, OCIError *err)
{
    return trans_end(s, err, "ROLLBACK");
}

/* The common entry of the transaction calls: the handles checked, the session's call lock held around op. */
static sword trans_call(OCISvcCtx *svchp, OCIError *errhp, sword (*op)(OCISession *, OCIError *))
{
    if (!hnd_is(svchp, OCI_HTYPE_SVCCTX) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    sword rc;
    OCISession *s = svc_session(svchp, errhp, &rc);
    if (!s)
        return rc;
    CallGuard g(s);
    if (!g.ok)
        return err_set(errhp, 24401);
    if ((rc = fo_intercept(svchp, s, errhp)) != OCI_SUCCESS)
        return rc;
    return op(s, errhp);
}

/* A read-committed transaction begins with its first change: there is nothing to start. */
static sword trans_start_read_committed(OCISession *, OCIError *)
{
    return OCI_SUCCESS;
}

sword OCITransStart(OCISvcCtx *svchp, OCIError *errhp, uword timeout, ub4 flags)
{
    OSQ_CALL();
    return trans_call(svchp, errhp,
                      (flags & OCI_TRANS_SERIALIZABLE) ? trans_start_serializable : trans_start_read_committed);
}

sword OCITransCommit(OCISvcCtx *svchp, OCIError *errhp, ub4 flags)
{
    OSQ_CALL();
    return trans_call(svchp, errhp, trans_commit);
}

sword OCITransRollback(OCISvcCtx *svchp, OCIError *errhp, ub4 flags)
{
    OSQ_CALL();
    return trans_call(svchp, errhp, trans_rollback);
}

/* ---- non-blocking execute ---- */

static void async_run(OCISession *s, OCIStmt *st, ub4 iters, ub4 mode)
{
    OCIError priv{};
    sword status;
    {
        CallGuard g(s);
        if (s->async_break)
            s->brk = true;
        status = !g.ok       ? err_set(&priv, 24401)
                 : s->active ? stmt_execute_locked(s, st, &priv, iters, mode)
                             : err_set(&priv, 3114);
        if (status != OCI_SUCCESS)
            stmt_after_break(s);
        if (s->brk && status != OCI_SUCCESS) {
            priv.recs.clear();
            status = err_set(&priv, 1013);
        }
    }
    std::lock_guard<std::mutex> lk(s->async_mu);
    s->async.status = status;
    s->async.errs = std::move(priv.recs);
    s->async.running = false;
    s->async.done = true;
    s->async_cv.notify_all();
}

/* Collects a finished call; async_mu is held. */
static sword async_take(OCISession *s, OCIError *err, std::unique_lock<std::mutex> &lk)
{
    if (s->async.stmt)
        s->async.stmt->async_sess = nullptr;
    std::thread w = std::move(s->async.worker);
    sword status = s->async.status;
    err_move(err, s->async.errs);
    s->async = AsyncCall{};
    s->async_active = false;
    s->async_break = false;
    lk.unlock();
    if (w.joinable())
        w.join();
    return status;
}

sword async_execute(OCISession *s, OCIStmt *st, OCIError *err, ub4 iters, ub4 mode)
{
    std::unique_lock<std::mutex> lk(s->async_mu);
    if (!s->async.running && !s->async.done) {
        s->async = AsyncCall{};
        s->async.running = true;
        s->async.stmt = st;
        st->async_sess = s;
        s->async_active = true;
        s->async_break = false;
        s->async.worker = std::thread(async_run, s, st, iters, mode);
    } else if (s->async.stmt != st) {
        return err_setf(err, 3123, "operation would block");
    }
    /* wait a little for the end, so that a caller polling in a loop does not spin */
    s->async_cv.wait_for(lk, std::chrono::milliseconds(10), [s] { return s->async.done; });
    if (!s->async.done)
        return OCI_STILL_EXECUTING;
    return async_take(s, err, lk);
}

void async_collect_discard(OCISession *s)
{
    std::unique_lock<std::mutex> lk(s->async_mu);
    if (!s->async.running && !s->async.done)
        return;
    s->async_cv.wait(lk, [s] { return s->async.done; });
    async_take(s, nullptr, lk);
}

bool async_runs(OCISession *s, OCIStmt *st)
{
    std::lock_guard<std::mutex> lk(s->async_mu);
    return (s->async.running || s->async.done) && s->async.stmt == st;
}

void async_end(OCISession *s, OCIStmt *st)
{
    std::unique_lock<std::mutex> lk(s->async_mu);
    if (!s->async.running && !s->async.done)
        return;
    if (st && s->async.stmt != st)
        return;
    lk.unlock();
    sess_break(s);
    lk.lock();
    /* the worker takes the break at its start or in the running statement; another thread may have
     * collected the end meanwhile */
    s->async_cv.wait(lk, [s] { return !s->async.running; });
    if (s->async.done)
        async_take(s, nullptr, lk);
}
