/* db-serv: the service object (the OCI access layer's per-process root, made at the first environment open
 * and deleted at the last close), the OCI tuning settings read when it is made, and the registry of
 * connection pools that it holds.
 *
 *   DB_Serv_New / DB_Serv_Delete          make and destroy the service object
 *   db_Serv_GetEnvOptions                 read the OCI settings (by DB_Serv_New)
 *   DB_Serv_CopySettings                  copy the settings into a new connection record
 *   ociConnPoolList_*                     the pool registry: init, destroy, find, add, remove
 *   OciConnPool_Create, ociConnPool_*     one pool: create, reference, release, destroy, key
 *
 * Lock order: the environment record's lock (held by a logon around finding, referencing and creating a
 * pool) before the registry's lock. A pool is destroyed only by the last of its releasers and only while
 * it has no user, so no thread touches a pool after another destroyed it. */
#ifndef BRV_DRV_ORA8_DB_SERV_H
#define BRV_DRV_ORA8_DB_SERV_H

#include <cstdint>

#include "drv_ora8/db-private.h"

/* Bounds of the OCI settings. */
enum : uint32_t {
    DB_PREFETCH_ROWS_MAX = 65536,
    DB_STMTCACHE_MAX = 256,
    DB_CONNPOOL_MAX = 500,
};

/* The OCI settings: process-wide, all 0 until first read; written only by db_Serv_GetEnvOptions (under the
 * environment mutex, at the first open), read by connects. */
struct DbOciSettings {
    uint32_t prefetch_rows;   /* OCI_PREFETCH_ROWS, default 100, at most 65536 */
    uint32_t prefetch_memory; /* OCI_PREFETCH_MEMORY, default 0 */
    uint32_t stmt_cache_size; /* OCI_STMTCACHESIZE, default 0, at most 256; above 0 caches statements */
    uint32_t pool_min;        /* OCI_CONNPOOL_MIN, default 0, at most 500; above 0 pools logons */
    uint32_t pool_incr;       /* OCI_CONNPOOL_INCR (read only with pooling on) */
    uint32_t pool_max;        /* OCI_CONNPOOL_MAX, at least min + incr, at most 500 */
    uint32_t pool_wait;       /* OCI_CONNPOOL_WAIT: 1 wait for a free connection, 0 fail at once */
    uint32_t pool_linger;     /* OCI_CONNPOOL_LINGER, seconds */
    uint32_t lob_value_max;   /* OCI_LOB_VALUE_MAX: most bytes of one LOB or LONG value, default 64 MB */
};

extern DbOciSettings DB_OciSettings;

/* *out := null, then a new service object for env: 0, 16 (no memory) or 15 (OCI failure, logged). */
uint32_t DB_Serv_New(EnvRecord *env, DB_Serv **out);

/* Destroys every pool still registered (whatever its users), the error context, the OCI environment and the
 * record. Null: nothing happens. */
void DB_Serv_Delete(DB_Serv *serv);

/* Reads the OCI settings from the process environment into DB_OciSettings. */
void db_Serv_GetEnvOptions();

/* Copies the OCI settings into a connection record's prefetch, cache and pool fields. */
void DB_Serv_CopySettings(ConnRecord *conn);

/* ---- the pool registry ---- */

bool ociConnPoolList_Init(OciConnPoolList *list);
void ociConnPoolList_Destroy(OciConnPoolList *list, OciErrCtx *err);
/* The pool of the database text's key, or none. user and password do not enter the key. */
OciConnPool *ociConnPoolList_Find(OciConnPoolList *list, const char *database, const char *user,
                                  const char *password);
/* Find and add a reference in one step under the registry's lock, so that the pool cannot be destroyed
 * between the two. */
OciConnPool *ociConnPoolList_FindRef(OciConnPoolList *list, const char *database);
bool ociConnPoolList_Add(OciConnPool *pool);
bool ociConnPoolList_Remove(OciConnPool *pool);

/* A new pool for database, registered with one user, its minimum, maximum, increment, wait and linger from
 * the connection record; none on failure (logged; OCI's text goes to the log only). */
OciConnPool *OciConnPool_Create(OciConnPoolList *list, DB_Conn *conn, OciErrCtx *err, const char *database,
                                const char *user, const char *password);
uint32_t ociConnPool_AddRef(OciConnPool *pool);
/* Drops one user; the last one, after the pool's linger time and when no logon took it meanwhile, destroys
 * it. 1 when the pool stays or was destroyed cleanly, 0 when OCI refused its destruction. */
int ociConnPool_Release(OciConnPool *pool, OciErrCtx *err);
/* Destroys the pool at OCI and frees it. 1 on success, 0 when OCI refused (the pool is freed still). */
int ociConnPool_destroy(OciConnPool *pool, OciErrCtx *err);
/* key := MD5 of the database text (of no bytes when none). */
unsigned char *ociConnPool_MakeKey(unsigned char key[OCI_POOL_KEY_LEN], const char *database,
                                   const char *user, const char *password);

#endif
