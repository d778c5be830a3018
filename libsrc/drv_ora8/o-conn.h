/* o-conn: connections and transactions of the driver front: connect and disconnect (engine slots 5 and 6),
 * commit and rollback (21, 22), savepoints (50), the transaction control that autocommit, commit and
 * rollback share, the isolation level, and the exit hook that breaks and logs off every connection when
 * the agent stops. The logon itself and the OCI transaction calls belong to the connection object
 * (db-conn). */
#ifndef BRV_DRV_ORA8_O_CONN_H
#define BRV_DRV_ORA8_O_CONN_H

#include <cstdint>

#include "records/records.h"

struct ConnectInfo;
struct OCIEnv;

uint32_t ORA_Connect(uint32_t env, ConnectInfo *info, uint32_t *conn);
uint32_t ORA_Disconnect(uint32_t conn);
uint32_t ORA_Commit(uint32_t conn);
uint32_t ORA_Rollback(uint32_t conn);

/* Savepoint operations. */
enum : uint32_t {
    SAVEPOINT_SET = 0,
    SAVEPOINT_ROLLBACK = 1,
    SAVEPOINT_RELEASE = 2,
};
uint32_t ORA_Savepoint(uint32_t conn, uint32_t op, const char *name);

/* TXN_* of records.h. A read-only connection ignores every operation (0). */
uint32_t ORA_TxnControl(ConnRecord *conn, uint32_t op);
/* 2 read committed or 8 serializable; another level 43. */
uint32_t ORA_SetIsolation(ConnRecord *conn, uint32_t level);

/* The exit hook: breaks every connection, then logs every one off. Returns 0. */
int32_t ORA_CancelAll(uint32_t signal);

/* Frees the record's texts and the record. */
void ORA_ConnFree(ConnRecord *conn);

/* The OCI environment whose character set the connection's texts are in: the connection's own, else the
 * shared one of its environment; none before either exists. */
OCIEnv *ORA_ConnEnv(const ConnRecord *conn);

/* The text a savepoint name gives the SQL: a plain identifier, or a double-quoted one without a quote
 * inside, whole (never cut); false for anything else or when it does not fit room bytes with its NUL. */
bool ORA_SavepointName(const char *name, char *out, size_t room);

#endif
