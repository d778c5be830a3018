/* db-private: the records of the OCI access layer below the driver front: the error context that every
 * OCI-level object owns, the service object (the layer's per-process root, owned by the environment
 * record), the connection-pool registry and pools, and the connection object (the OCI side of one client
 * connection, owned by its ConnRecord). The cursor object DB_Curs is in db-curs.h.
 *
 * The layer calls OCI only by name and symbolic constant (ocisqlite/oci.h).
 *
 * Ownership: DB_Serv owns its environment handle, its error context and every registered pool; DB_Conn owns
 * its error context, its own statement handle, its session and server handles and, when DB_Conn_New made
 * it, its environment; a DB_Conn holding a pool reference releases it when deleted. */
#ifndef BRV_DRV_ORA8_DB_PRIVATE_H
#define BRV_DRV_ORA8_DB_PRIVATE_H

#include <pthread.h>

#include <cstdint>

#include "records/records.h"
#include "ocisqlite/oci.h"

struct HashTable;

/* The source of OCI errors: one per service, connection and cursor object, freed with its owner. */
struct OciErrCtx {
    OCIError *errhp;   /* the OCI error handle, allocated on the owner's environment */
    uint32_t next;     /* the number of the next record to take with OCIErrorGet (from 1) */
    OCIEnv *envhp;     /* the owner's OCI environment, used to convert error texts */
    uint32_t utf16;    /* 1: error texts taken from this context are converted for a UTF-16 client */
};

/* The registry of connection pools, embedded in DB_Serv. */
struct OciConnPoolList {
    pthread_mutex_t lock;  /* guards the table and every pool's user count */
    uint32_t lock_ready;   /* 1 once lock is initialised */
    HashTable *table;      /* 101 buckets, 16-byte keys (MD5 of the database text) -> OciConnPool */
};

enum { OCI_POOL_KEY_LEN = 16 };

/* One OCI connection pool, serving every logon to one database text. */
struct OciConnPool {
    OCICPool *poolhp;                 /* the OCI connection pool handle */
    char *name;                       /* copy of the name OCIConnectionPoolCreate returned */
    uint32_t name_len;
    unsigned char key[OCI_POOL_KEY_LEN]; /* MD5 of the database text alone */
    OciConnPoolList *registry;        /* the registry that holds the pool */
    uint32_t users;                   /* connection objects holding a reference */
    int32_t linger;                   /* seconds a pool without users waits before it is destroyed */
    uint32_t sleepers;                /* releasers waiting out the linger time; the last one may destroy */
};

/* The service object: one per shared environment. */
struct DB_Serv {
    EnvRecord *owner;        /* the environment record; its error list receives the OCI errors of logons */
    OCIEnv *envhp;           /* OCI environment, mode OCI_THREADED | OCI_OBJECT */
    OciErrCtx *err;          /* the service's error context */
    OciConnPoolList pools;   /* the pool registry */
};

/* The failover gate of a connection object (drv_ora8/o-taf): closed from a failover's begin event until its
 * end or abort, which may come on different threads. */
struct TafGate {
    pthread_mutex_t lock;  /* guards the fields below and the object's failover event and retries */
    pthread_cond_t opened; /* signalled when the gate opens */
    uint32_t closed;       /* 1 from the begin event until the end or abort */
    uint32_t waiters;      /* calls waiting for the gate to open */
};

enum : uint16_t {
    DBCONN_F_SERIALIZABLE = 0x2, /* a serializable transaction started by DB_Conn_TransCtl is open */
};

/* The connection object: the OCI side of one client connection. */
struct DB_Conn {
    DB_Serv *serv;               /* the environment's service object */
    ConnRecord *conn;            /* the owning connection record; its error list receives this object's errors */
    OCIEnv *envhp;               /* own (DB_Conn_New) or the XA library's (DB_ConnXA_New, not owned) */
    uint32_t owns_env;           /* 1 when DB_Conn_New created envhp */
    OCISvcCtx *svchp;            /* the service context (own, or the XA library's) */
    OciErrCtx *err;              /* the connection's error context */
    OCIStmt *own_stmt;           /* used only by DB_Conn_ExecSQL; allocated at logon when asked for */
    OCITrans *transhp;           /* the OCI transaction handle */
    uint16_t flags;              /* DBCONN_F_* */
    OCIServer *srvhp;            /* the OCI server handle */
    OCISession *authp;           /* the OCI user session handle */
    uint32_t taf_event;          /* last failover event not yet reported (TAF_EV_*), under taf_gate.lock */
    uint32_t taf_retries;        /* failover attempts since the begin event, under taf_gate.lock */
    TafGate taf_gate;            /* closed by the failover callback from begin to end of a failover */
    uint32_t taf_lock_ready;     /* 1 once taf_gate is initialised */
    OciConnPool *pool;           /* the pool whose reference this connection holds, or none */
    uint32_t xa_session;         /* 1: environment and service context are the XA library's, not freed here */
};

#endif
