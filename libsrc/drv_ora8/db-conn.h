/* db-conn: the connection object, the OCI side of one client connection: its creation (ordinary and XA),
 * the logon (connect text parsing, pooled or direct attach, session begin, statement cache, failover
 * callback, server version), log-off, the switch to and from an XA session, single statements on the
 * connection's own statement handle, local transaction control and break.
 *
 * Errors: a refused logon answers 53 with its OCI records handed to the environment record's list (tagged
 * for the calling thread, o-error.h); every other failing operation posts the connection's OCI records to
 * the connection record's list. Only OCI_ERROR carries records.
 *
 * Each logon runs its OCI calls on the connection's own error handle, so that logons failing at the same
 * time never share, clear or mix each other's records. ORACLE_SID is set and the attach made under one
 * process-wide lock (taken before the environment record's lock, which a pooled logon takes inside it).
 * Passwords never reach the log, and every copy the logon makes is wiped before it
 * returns. */
#ifndef BRV_DRV_ORA8_DB_CONN_H
#define BRV_DRV_ORA8_DB_CONN_H

#include <cstdint>

#include "drv_ora8/db-private.h"

/* Size limits of the logon, terminating NUL included. */
enum {
    DB_USER_MAX = 160,
    DB_PASSWORD_MAX = 112,
    DB_VERSION_BUF = 256,
};

/* A new connection object for conn on its own OCI environment: 0, 15 (OCI, logged) or 16. *out receives it
 * only on success. */
uint32_t DB_Conn_New(DB_Serv *serv, ConnRecord *conn, DB_Conn **out);

/* A new connection object on the XA library's environment and service context for database (none or empty:
 * the default). The XA library is not available yet: always 15, logged. */
uint32_t DB_ConnXA_New(DB_Serv *serv, ConnRecord *conn, const char *database, DB_Conn **out);

/* Frees the object with every handle it still holds, releasing its pool reference. Null: nothing. */
void DB_Conn_Delete(DB_Conn *db);

/* Logs on. user may carry "/password" and "@database" (the caller's texts are not changed); a non-empty sid
 * sets ORACLE_SID first. Pooled when the record's pool minimum is not 0. own_stmt asks for the statement
 * handle of DB_Conn_ExecSQL. 0; 53 refused (records in the environment's list); 15 when only the own
 * statement could not be made (the session stays open). Writes the record's database name, server version
 * and its numbers, and count_proc_params. */
uint32_t DB_Connect(DB_Conn *db, const char *user, const char *password, const char *sid, const char *database,
                    int own_stmt);

/* Ends the session and detaches: 0 and the session's handles freed, or 15 with every handle kept. */
uint32_t DB_Disconnect(DB_Conn *db);

/* The XA open's switch of the record to an XA session: 0 or the failing step's code. */
uint32_t DB_ConnectXA(ConnRecord *conn);

/* Leaves the XA session: drops the object; with again 1 logs on anew with the record's texts. */
uint32_t DB_Reconnect(ConnRecord *conn, int again);

/* Prepares and executes sql on the own statement, committing on success: 0 or 15. */
uint32_t DB_Conn_ExecSQL(DB_Conn *db, const char *sql);

/* TXN_BEGIN (serializable connections only), TXN_COMMIT, TXN_ROLLBACK; others do nothing. 0, 15, or 124
 * inside a global transaction. */
uint32_t DB_Conn_TransCtl(DB_Conn *db, uint32_t op);

/* Breaks the statement running on the connection (from any thread): 0 or 15. */
uint32_t DB_Conn_Break(DB_Conn *db);

/* Does nothing; answers 0. */
uint32_t DB_Conn_Nop();

/* Whether the record's connection is in an XA global transaction, and marking it: the in-global-transaction
 * field of the record's worker context (none: never inside one). */
uint32_t db_InGlobalTxn(const ConnRecord *conn);
void db_SetGlobalTxn(ConnRecord *conn, uint32_t on);

#endif
