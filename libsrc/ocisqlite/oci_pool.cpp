/* oci_pool: connection pools.
 *
 * A pool serves one database with at most max connections (min opened at creation, grown by increment).
 * Sessions attached through it (OCI_CPOOL) are not bounded: each call of such a session, its logon
 * included, holds one connection for the length of the call, so many sessions share few connections. A
 * call finding every connection busy waits for one, or with OCI_ATTR_CONN_NOWAIT fails at once with
 * ORA-24401. The pool's own user is authenticated when the pool is made; every session begun through the
 * pool still checks its own user and password. */
#include <chrono>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

namespace {

std::mutex g_pools_mu;
std::vector<OCICPool *> g_pools;
unsigned g_pool_seq;

const int kPoolWaitSeconds = 60;

} // namespace

OCICPool *pool_find(const std::string &name)
{
    std::lock_guard<std::mutex> lk(g_pools_mu);
    for (OCICPool *p : g_pools)
        if (p->name == name)
            return p;
    return nullptr;
}

bool pool_acquire(OCICPool *pool, OCIError *err)
{
    std::unique_lock<std::mutex> lk(pool->mu);
    if (!pool->created) {
        lk.unlock();
        err_set(err, 24404);
        return false;
    }
    if (pool->busy >= pool->max) {
        bool got = false;
        if (!pool->nowait) {
            pool->waiters++;
            got = pool->cv.wait_for(lk, std::chrono::seconds(kPoolWaitSeconds),
                                    [pool] { return pool->busy < pool->max || !pool->created; });
            pool->waiters--;
            if (!pool->created)
                pool->cv.notify_all(); /* the destroyer waits for the last waiter to leave */
        }
        if (!got || !pool->created) {
            lk.unlock();
            err_set(err, 24401);
            return false;
        }
    }
    pool->busy++;
    while (pool->opened < pool->busy && pool->opened < pool->max) {
        ub4 step = pool->incr ? pool->incr : 1;
        pool->opened = pool->opened + step > pool->max ? pool->max : pool->opened + step;
    }
    return true;
}

void pool_release(OCICPool *pool)
{
    if (!hnd_is(pool, OCI_HTYPE_CPOOL))
        return;
    std::lock_guard<std::mutex> lk(pool->mu);
    if (pool->busy)
        pool->busy--;
    pool->cv.notify_one();
}

void pool_destroy_now(OCICPool *pool)
{
    {
        std::lock_guard<std::mutex> lk(g_pools_mu);
        for (size_t i = 0; i < g_pools.size(); i++)
            if (g_pools[i] == pool) {
                g_pools.erase(g_pools.begin() + (long)i);
                break;
            }
    }
    std::unique_lock<std::mutex> lk(pool->mu);
    pool->created = false;
    pool->cv.notify_all();
    pool->cv.wait(lk, [pool] { return pool->waiters == 0; });
}

sword OCIConnectionPoolCreate(OCIEnv *envhp, OCIError *errhp, OCICPool *poolhp, OraText **poolName,
                              sb4 *poolNameLen, const OraText *dblink, sb4 dblinkLen, ub4 connMin,
                              ub4 connMax, ub4 connIncr, const OraText *poolUserName, sb4 poolUserLen,
                              const OraText *poolPassword, sb4 poolPassLen, ub4 mode)
{
    OSQ_CALL();
    if (!hnd_is(envhp, OCI_HTYPE_ENV) || !hnd_is(errhp, OCI_HTYPE_ERROR) || !hnd_is(poolhp, OCI_HTYPE_CPOOL))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (!poolName || !poolNameLen)
        return err_set(errhp, 1009);
    if (poolhp->created)
        return err_setf(errhp, 24400, "connection pool already exists");
    if (connMax == 0 || connMin > connMax)
        return err_setf(errhp, 24413, "invalid number of sessions specified");
    const char *home = getenv("OCISQLITE_HOME");
    if (!home || !*home)
        return err_set(errhp, 1034, "OCISQLITE_HOME is not set");
    std::string text(dblink ? (const char *)dblink : "", dblink ? txt_len(dblink, dblinkLen) : 0);
    std::string db;
    int rc = osq_resolve_db(home, text, &db);
    if (rc)
        return err_set(errhp, rc);
    std::string user(poolUserName ? (const char *)poolUserName : "",
                     poolUserName ? txt_len(poolUserName, poolUserLen) : 0);
    std::string pw(poolPassword ? (const char *)poolPassword : "",
                   poolPassword ? txt_len(poolPassword, poolPassLen) : 0);
    rc = osq_authenticate(home, db, user, pw, false, nullptr);
    std::fill(pw.begin(), pw.end(), '\0');
    if (rc)
        return err_set(errhp, rc);
    std::lock_guard<std::mutex> lk(g_pools_mu);
    {
        std::lock_guard<std::mutex> plk(poolhp->mu);
        poolhp->home = home;
        poolhp->dbname = db;
        poolhp->min = connMin;
        poolhp->max = connMax;
        poolhp->incr = connIncr;
        poolhp->busy = 0;
        poolhp->opened = connMin;
        poolhp->name = "OCISQLITE_POOL_" + std::to_string(++g_pool_seq) + "_" + db;
        poolhp->created = true;
    }
    g_pools.push_back(poolhp);
    *poolName = (OraText *)poolhp->name.c_str();
    *poolNameLen = (sb4)poolhp->name.size();
    return OCI_SUCCESS;
}

sword OCIConnectionPoolDestroy(OCICPool *poolhp, OCIError *errhp, ub4 mode)
{
    OSQ_CALL();
    if (!hnd_is(poolhp, OCI_HTYPE_CPOOL) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (!poolhp->created)
        return err_set(errhp, 24404);
    pool_destroy_now(poolhp);
    return OCI_SUCCESS;
}
