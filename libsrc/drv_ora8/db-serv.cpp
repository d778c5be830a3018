/* db-serv: the service object, the OCI settings and the connection-pool registry; see db-serv.h. */
#include "drv_ora8/db-serv.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "drv_ora8/o-chunk.h"
#include "drv_ora8/o-error.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/md5.h"

// Reads the OCI tuning settings from the process environment into one shared record, builds the
// OCI environment, and keeps connection pools that logons to the same database text share.
// DB_Serv_New makes the handles and the registry, then reads the settings; DB_Serv_CopySettings
// hands them to a connection record, from which OciConnPool_Create sizes a new pool. A registered
// pool is found again by the hash of its database text, and its user count changes under the
// registry's mutex. ociConnPool_Release drops a user; after the linger time the last releaser
// unlinks the pool and frees it.
DbOciSettings DB_OciSettings;

namespace {

enum { POOL_BUCKETS = 101 };
constexpr uint32_t SETTING_CEILING = INT32_MAX; /* for the settings without a bound of their own */

/* 0 when name is unset; else 1 and *number := its leading decimal number (0 when it begins with none),
 * held within the range of an i32. */
int db_env_number(const char *name, long *number)
{
    const char *text = getenv(name);
    if (text == nullptr)
        return 0;
    // strtol saturates at the ends of long, so the two clamps below also cover text too long for a
    // long: 99999999999 ends as 2147483647.
    long v = strtol(text, nullptr, 10);
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    *number = v;
    return 1;
}

// v must not be negative: the cast would turn -1 into 4294967295 and so return the bound. The
// callers test the sign first.
uint32_t db_bounded(long v, uint32_t bound)
{
    return static_cast<uint32_t>(v) > bound ? bound : static_cast<uint32_t>(v);
}

/* A setting whose negative numbers are ignored: unset gives dflt, a negative number keeps *value. */
void db_setting(const char *name, uint32_t dflt, uint32_t bound, uint32_t *value)
{
    long v;
    if (!db_env_number(name, &v))
        *value = dflt;
    else if (v >= 0)
        *value = db_bounded(v, bound);
}

// Holds the registry's mutex for a scope, so a return expression is evaluated before the unlock.
// The mutex has default attributes and is not recursive: a function that uses this guard must not
// be called with the lock already held.
struct RegistryLock {
    OciConnPoolList *list;
    explicit RegistryLock(OciConnPoolList *l) : list(l) { pthread_mutex_lock(&list->lock); }
    ~RegistryLock() { pthread_mutex_unlock(&list->lock); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
};

/* Logs the context's next OCI error text at level 3, if there is one. */
void db_log_next_error(OciErrCtx *err)
{
    if (err == nullptr)
        return;
    err->next = 1;
    // The record returned here belongs to this function, which frees it after logging. The text
    // goes through "%s" so that a percent sign in it is not read as a format.
    if (ErrorRecord *r = ORA_GetOCIError(err)) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "%s", r->message);
        free(r);
    }
}

// Frees the pool while the table still points to it, so the table must be discarded right after
// the walk, as ociConnPoolList_Destroy does.
int db_destroy_each(void *value, const void *, void *argument)
{
    ociConnPool_destroy(static_cast<OciConnPool *>(value), static_cast<OciErrCtx *>(argument));
    return 0;
}

} // namespace

/* ---- settings ---- */

void db_Serv_GetEnvOptions()
{
    DbOciSettings &s = DB_OciSettings;
    // With OCI_PREFETCH_ROWS unset this gives 100, with 100000 it gives 65536, with -5 it keeps
    // the earlier value, and with text that starts with no number it gives 0.
    db_setting("OCI_PREFETCH_ROWS", 100, DB_PREFETCH_ROWS_MAX, &s.prefetch_rows);
    db_setting("OCI_PREFETCH_MEMORY", 0, SETTING_CEILING, &s.prefetch_memory);
    db_setting("OCI_STMTCACHESIZE", 0, DB_STMTCACHE_MAX, &s.stmt_cache_size);
    db_setting("OCI_LOB_VALUE_MAX", CHUNKBUF_VALUE_MAX_DEFAULT, SETTING_CEILING, &s.lob_value_max);
    // The LOB limit takes effect through this global; DB_Serv_CopySettings does not put it in the
    // connection record.
    ChunkBuf_ValueMax = s.lob_value_max;

    long v;
    s.pool_min = 0;
    // Unlike the settings above, a negative number here does not keep the earlier value but gives
    // 0, which turns pooling off.
    if (db_env_number("OCI_CONNPOOL_MIN", &v))
        s.pool_min = v < 0 ? 0 : db_bounded(v, DB_CONNPOOL_MAX);
    if (s.pool_min == 0)
        return; /* pooling off: the other pool values keep what they held */

    s.pool_incr = 1;
    s.pool_linger = 0;
    s.pool_max = s.pool_min + 1 > DB_CONNPOOL_MAX ? DB_CONNPOOL_MAX : s.pool_min + 1; /* never above the bound */
    s.pool_wait = 1;
    if (db_env_number("OCI_CONNPOOL_INCR", &v) && v >= 0)
        s.pool_incr = db_bounded(v, SETTING_CEILING);
    if (db_env_number("OCI_CONNPOOL_MAX", &v) && v >= 0) {
        // The maximum is raised to leave room for one increment, then capped. With minimum 10 and
        // increment 5, a setting of 12 becomes 15 and one of 600 becomes 500. The increment must
        // therefore be read before this step.
        uint64_t floor = static_cast<uint64_t>(s.pool_min) + s.pool_incr;
        uint64_t max = static_cast<uint64_t>(v) > floor ? static_cast<uint64_t>(v) : floor;
        s.pool_max = max > DB_CONNPOOL_MAX ? DB_CONNPOOL_MAX : static_cast<uint32_t>(max);
    }
    // Only the first character counts: "No", "n" and "0" turn waiting off, while other text, even
    // an empty value, leaves it on.
    if (const char *wait = getenv("OCI_CONNPOOL_WAIT"))
        s.pool_wait = (wait[0] == 'N' || wait[0] == 'n' || wait[0] == '0') ? 0 : 1;
    if (db_env_number("OCI_CONNPOOL_LINGER", &v) && v > 0)
        s.pool_linger = static_cast<uint32_t>(v);
}

// The record gets its own copy, and a pool takes its sizes from the record of the connection that
// creates it. Later connections that share the pool do not change them.
void DB_Serv_CopySettings(ConnRecord *conn)
{
    const DbOciSettings &s = DB_OciSettings;
    conn->prefetch_rows = s.prefetch_rows;
    conn->prefetch_memory = s.prefetch_memory;
    conn->stmt_cache_size = s.stmt_cache_size;
    conn->pool_min = s.pool_min;
    conn->pool_max = s.pool_max;
    conn->pool_incr = s.pool_incr;
    conn->pool_wait = s.pool_wait;
    conn->pool_linger = s.pool_linger;
}

/* ---- the service object ---- */

uint32_t DB_Serv_New(EnvRecord *env, DB_Serv **out)
{
    *out = nullptr;
    // calloc leaves the handles null, which is how the fail path tells what was already made.
    auto *serv = static_cast<DB_Serv *>(calloc(1, sizeof(DB_Serv)));
    auto *err = static_cast<OciErrCtx *>(calloc(1, sizeof(OciErrCtx)));
    if (serv == nullptr || err == nullptr) {
        free(serv);
        free(err);
        return RC_NO_MEMORY;
    }
    // OCI_THREADED makes OCI guard its own structures, needed because threads share this
    // environment and its pools.
    if (OCIEnvCreate(&serv->envhp, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr) !=
        OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Serv_New: Couldn't initialize OCI environment handle.");
        goto fail;
    }
    if (OCIHandleAlloc(serv->envhp, reinterpret_cast<void **>(&err->errhp), OCI_HTYPE_ERROR, 0, nullptr) !=
        OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Serv_New: Couldn't allocate OCI error handle.");
        goto fail;
    }
    // The last step that can fail, and it undoes its own work on failure, so the fail path has no
    // registry to take down.
    if (!ociConnPoolList_Init(&serv->pools)) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Serv_New: Couldn't allocate OCI connection pool list.");
        goto fail;
    }
    err->envhp = serv->envhp;
    serv->owner = env;
    serv->err = err;
    *out = serv;
    db_Serv_GetEnvOptions();
    return RC_OK;

fail:
    if (err->errhp != nullptr)
        OCIHandleFree(err->errhp, OCI_HTYPE_ERROR);
    if (serv->envhp != nullptr)
        OCIHandleFree(serv->envhp, OCI_HTYPE_ENV);
    free(err);
    free(serv);
    return RC_GENERAL_ERROR;
}

void DB_Serv_Delete(DB_Serv *serv)
{
    if (serv == nullptr)
        return;
    // Pools go first because their destruction still uses the error handle and the environment.
    // The environment handle goes after the error handle, which was allocated from it.
    ociConnPoolList_Destroy(&serv->pools, serv->err);
    if (serv->err != nullptr) {
        if (serv->err->errhp != nullptr)
            OCIHandleFree(serv->err->errhp, OCI_HTYPE_ERROR);
        free(serv->err);
    }
    if (serv->envhp != nullptr)
        OCIHandleFree(serv->envhp, OCI_HTYPE_ENV);
    free(serv);
}

/* ---- the pool registry ---- */

bool ociConnPoolList_Init(OciConnPoolList *list)
{
    list->table = hash_create(POOL_BUCKETS, OCI_POOL_KEY_LEN);
    if (list->table == nullptr)
        return false;
    if (pthread_mutex_init(&list->lock, nullptr) != 0) {
        hash_destroy(list->table);
        list->table = nullptr;
        return false;
    }
    list->lock_ready = 1;
    return true;
}

// Takes no lock, so no other thread may be using the registry, nor be asleep in
// ociConnPool_Release, which touches the pool and the mutex on waking. Clearing table and
// lock_ready makes a second call harmless.
void ociConnPoolList_Destroy(OciConnPoolList *list, OciErrCtx *err)
{
    if (list->table != nullptr) {
        hash_foreach(list->table, db_destroy_each, err);
        hash_destroy(list->table);
        list->table = nullptr;
    }
    if (list->lock_ready) {
        pthread_mutex_destroy(&list->lock);
        list->lock_ready = 0;
    }
}

// Since user and password are left out, logons by different users to the same database text get
// the same key and share one pool.
unsigned char *ociConnPool_MakeKey(unsigned char key[OCI_POOL_KEY_LEN], const char *database, const char *,
                                   const char *)
{
    Md5Context md5;
    MD5Init(&md5);
    if (database != nullptr)
        MD5Update(&md5, database, static_cast<uint32_t>(strlen(database)));
    MD5Final(key, &md5);
    return key;
}

// Adds no user, so the result stays valid only while something else keeps the pool alive. Use
// ociConnPoolList_FindRef to keep hold of it.
OciConnPool *ociConnPoolList_Find(OciConnPoolList *list, const char *database, const char *user,
                                  const char *password)
{
    unsigned char key[OCI_POOL_KEY_LEN];
    ociConnPool_MakeKey(key, database, user, password);
    RegistryLock lock(list);
    return static_cast<OciConnPool *>(hash_get(list->table, key));
}

OciConnPool *ociConnPoolList_FindRef(OciConnPoolList *list, const char *database)
{
    unsigned char key[OCI_POOL_KEY_LEN];
    ociConnPool_MakeKey(key, database, nullptr, nullptr);
    RegistryLock lock(list);
    auto *pool = static_cast<OciConnPool *>(hash_get(list->table, key));
    // This can raise the count from 0 to 1 while a releaser sleeps out the linger time; that
    // releaser then sees a user and leaves the pool in place.
    if (pool != nullptr)
        pool->users++;
    return pool;
}

bool ociConnPoolList_Add(OciConnPool *pool)
{
    RegistryLock lock(pool->registry);
    return hash_put(pool->registry->table, pool->key, pool) != nullptr;
}

// Only unlinks the pool; its memory and its OCI handle stay with the caller.
bool ociConnPoolList_Remove(OciConnPool *pool)
{
    RegistryLock lock(pool->registry);
    return hash_delete(pool->registry->table, pool->key) == 1;
}

// Reads the pool to reach its lock, so the caller must already hold a reference or otherwise know
// that the pool is alive.
uint32_t ociConnPool_AddRef(OciConnPool *pool)
{
    RegistryLock lock(pool->registry);
    return ++pool->users;
}

OciConnPool *OciConnPool_Create(OciConnPoolList *list, DB_Conn *conn, OciErrCtx *err, const char *database,
                                const char *user, const char *password)
{
    DB_Serv *serv = conn->serv;
    ConnRecord *rec = conn->conn;
    OCICPool *poolhp = nullptr;
    if (OCIHandleAlloc(serv->envhp, reinterpret_cast<void **>(&poolhp), OCI_HTYPE_CPOOL, 0, nullptr) !=
        OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__,
                   "OciConnPool_Create: Couldn't allocate OCI connection pool handle.");
        return nullptr;
    }
    OraText *name = nullptr;
    sb4 name_len = 0;
    const char *db = database ? database : "";
    const char *u = user ? user : "";
    const char *pw = password ? password : "";
    // OCI sets name and name_len here. From this success on, each failure path must destroy the
    // pool at OCI before freeing its handle; before it, freeing the handle is enough.
    if (OCIConnectionPoolCreate(serv->envhp, err->errhp, poolhp, &name, &name_len,
                                reinterpret_cast<const OraText *>(db), static_cast<sb4>(strlen(db)), rec->pool_min,
                                rec->pool_max, rec->pool_incr, reinterpret_cast<const OraText *>(u),
                                static_cast<sb4>(strlen(u)), reinterpret_cast<const OraText *>(pw),
                                static_cast<sb4>(strlen(pw)), OCI_DEFAULT) != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "OciConnPool_Create: OCIConnectionPoolCreate failed.");
        db_log_next_error(err);
        OCIHandleFree(poolhp, OCI_HTYPE_CPOOL);
        return nullptr;
    }
    if (rec->pool_wait == 0) {
        ub1 nowait = 1;
        if (OCIAttrSet(poolhp, OCI_HTYPE_CPOOL, &nowait, sizeof nowait, OCI_ATTR_CONN_NOWAIT, err->errhp) !=
            OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__,
                       "OciConnPool_Create: OCIAttrSet(OCI_ATTR_CONN_NOWAIT) failed.");
            db_log_next_error(err);
            OCIConnectionPoolDestroy(poolhp, err->errhp, OCI_DEFAULT);
            OCIHandleFree(poolhp, OCI_HTYPE_CPOOL);
            return nullptr;
        }
    }
    auto *pool = static_cast<OciConnPool *>(calloc(1, sizeof(OciConnPool)));
    // The name comes with a length, so the copy has one byte more for its own terminator. The pool
    // owns the copy until ociConnPool_destroy.
    char *copy = static_cast<char *>(malloc(static_cast<size_t>(name_len) + 1));
    if (pool == nullptr || copy == nullptr) {
        free(pool);
        free(copy);
        OCIConnectionPoolDestroy(poolhp, err->errhp, OCI_DEFAULT);
        OCIHandleFree(poolhp, OCI_HTYPE_CPOOL);
        return nullptr;
    }
    memcpy(copy, name, static_cast<size_t>(name_len));
    copy[name_len] = '\0';
    ociConnPool_MakeKey(pool->key, database, user, password);
    pool->poolhp = poolhp;
    pool->name = copy;
    pool->name_len = static_cast<uint32_t>(name_len);
    pool->registry = list;
    // The creator's own reference, set before the pool is registered: once it is in the table,
    // another thread can find it, so every field must be ready by then.
    pool->users = 1;
    pool->linger = rec->pool_linger > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rec->pool_linger);
    if (!ociConnPoolList_Add(pool)) {
        OCIConnectionPoolDestroy(poolhp, err->errhp, OCI_DEFAULT);
        OCIHandleFree(poolhp, OCI_HTYPE_CPOOL);
        free(copy);
        free(pool);
        return nullptr;
    }
    return pool;
}

int ociConnPool_Release(OciConnPool *pool, OciErrCtx *err)
{
    // Kept in a local because the pool is already freed when the mutex is unlocked at the end.
    OciConnPoolList *list = pool->registry;
    pthread_mutex_lock(&list->lock);
    if (pool->users > 0)
        pool->users--;
    if (pool->users != 0) {
        pthread_mutex_unlock(&list->lock);
        return 1;
    }
    if (pool->linger > 0) {
        /* sleep without the lock; a logon to the same text may take the pool meanwhile. Only the last
         * releaser to wake may destroy it, so that no other sleeper wakes to a freed pool. */
        pool->sleepers++;
        int32_t linger = pool->linger;
        pthread_mutex_unlock(&list->lock);
        // Blocks the calling thread for the whole linger time. If a signal cuts the sleep short,
        // the check below just runs earlier.
        sleep(static_cast<unsigned>(linger));
        pthread_mutex_lock(&list->lock);
        pool->sleepers--;
        // Say A releases and sleeps, then B takes the pool, releases it and sleeps too. A wakes
        // with users 0 but sleepers 1 and leaves; B wakes with both at 0 and destroys the pool.
        if (pool->users != 0 || pool->sleepers != 0) {
            pthread_mutex_unlock(&list->lock);
            return 1;
        }
    }
    // Calls hash_delete directly because ociConnPoolList_Remove would lock the held mutex again.
    // Unlinking and destroying under one lock keeps ociConnPoolList_FindRef from returning a dying
    // pool, and the key must be read before the pool is freed.
    hash_delete(list->table, pool->key);
    int rc = ociConnPool_destroy(pool, err);
    pthread_mutex_unlock(&list->lock);
    return rc;
}

// Does not touch the registry: the caller must have unlinked the pool or be about to discard the
// table. The pointer is dead afterwards even when the result is 0, so a failed call cannot be
// repeated.
int ociConnPool_destroy(OciConnPool *pool, OciErrCtx *err)
{
    int rc = 1;
    if (OCIConnectionPoolDestroy(pool->poolhp, err ? err->errhp : nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "ociConnPool_destroy failed");
        db_log_next_error(err);
        rc = 0;
    }
    OCIHandleFree(pool->poolhp, OCI_HTYPE_CPOOL);
    free(pool->name);
    free(pool);
    return rc;
}
