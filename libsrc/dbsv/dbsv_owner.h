/* dbsv_owner: who owns each connection and cursor handle, and what is released when an owner ends.
 *
 * The owner of a handle is the transport connection whose call was answered with it (for the datagram
 * transport: the sender's address and port; rpc/svc.h SvcOwner). A cursor belongs to its connection's owner.
 * The environment is shared; each owner's references to it are counted, and an owner may close only the
 * references it holds (a close from an owner holding none is answered as an unknown handle, 21).
 *
 * The dispatcher brackets every call with dbsv_owner_enter and dbsv_owner_leave. Between them it asks
 * dbsv_owner_may_use about the call's handle: a connection or cursor handle that the caller does not own is
 * answered as a handle that no table holds, by running the server procedure against dbsv_owner_refusal (every
 * slot answers RC_BAD_ARGUMENT, the XA slots XAER_INVAL, and frees what the call hands over), so that no engine
 * layer ever sees it. After a served call, dbsv_owner_note records the handles that the reply hands out (connect,
 * cursor alloc, alloc-prepare, environment open) and forgets those freed (disconnect, cursor free, environment
 * close).
 *
 * dbsv_owner_end is the transport's end hook (installed with the first recorded handle): it waits until no
 * call of that owner is running, then, through the top engine table, rolls back each of its connections,
 * frees the connection's cursors and disconnects it, frees any cursor left over, and closes one environment
 * reference for each it holds. A datagram owner has no connection that could end: it is ended the same way
 * once it has sent no call for the UDP idle time (dbsv_owner_sweep, run by the server loop). A datagram owner
 * may hold at most the UDP connection bound of connections, and Connect over UDP may be refused altogether
 * (dbsv_owner_refuse_connect).
 *
 * Lock order: the ownership lock is taken before the handle maps' locks (records/records.h), and in fact no
 * engine call is made while it is held: it guards only the records here. */
#ifndef BRV_DBSV_DBSV_OWNER_H
#define BRV_DBSV_DBSV_OWNER_H

#include <cstdint>

#include "records/engine.h"
#include "rpc/svc.h"

struct DbsvOwner;

/* The caller's owner record, with one more call running; empty when memory ran out. */
DbsvOwner *dbsv_owner_enter(const brv::SVCXPRT *xprt);
/* One call of the owner less; an owner that holds nothing and runs nothing is forgotten. */
void dbsv_owner_leave(DbsvOwner *owner);
/* False for a connection or cursor handle that the owner does not hold, and for an environment close of an
 * environment handle the owner holds no reference to; true for every other value. An admitted environment close has
 * already taken the reference off the owner's count. */
bool dbsv_owner_may_use(DbsvOwner *owner, uint32_t proc, uint32_t handle);
/* Before an admitted call of procedure proc: a disconnect first frees the owner's cursors of that connection
 * (through the top engine table), which are unknown handles from then on. */
void dbsv_owner_before(DbsvOwner *owner, uint32_t proc, void *args);
/* Records and forgets what the served call of procedure proc handed out or freed. */
void dbsv_owner_note(DbsvOwner *owner, uint32_t proc, void *args, void *res);
/* Releases everything the owner holds (the transport end hook). */
void dbsv_owner_end(const brv::SvcOwner *owner);

/* Defaults of the settings: UDP idle time in seconds (0: never), connections one UDP owner may hold (0: no
 * bound). */
enum : uint32_t {
    DBSV_UDP_IDLE_DEFAULT_S = 600,
    DBSV_UDP_MAX_CONNS_DEFAULT = 16,
};

struct DbsvOwnerLimits {
    uint32_t udp_idle_s;    /* a datagram owner silent this long is ended; 0 never */
    uint32_t udp_max_conns; /* connections one datagram owner may hold; 0 no bound */
    uint32_t udp_connect;   /* 0: Connect over UDP is refused */
};

void dbsv_owner_set_limits(const DbsvOwnerLimits *limits);
/* Reads the limits from the communications settings (UDPIdleTimeout, UDPMaxConnections, UDPConnect) and
 * installs the sweep on the server loop when there is an idle time. */
void dbsv_owner_read_settings();
/* For a Connect call: true when the owner may not connect now (a datagram owner while Connect over UDP is
 * refused, answered 50, or one holding its bound of connections, answered 131); the result record (a
 * ConnectResult) then holds the answer and its message. */
bool dbsv_owner_refuse_connect(DbsvOwner *owner, void *res);
/* Refused logons of one owner are slowed down: after the n-th in a row, no Connect of that owner is tried
 * for DBSV_LOGON_DELAY_FIRST_MS x 2^(n-1) milliseconds, at most DBSV_LOGON_DELAY_MAX_MS. */
enum : uint32_t {
    DBSV_LOGON_DELAY_FIRST_MS = 100,
    DBSV_LOGON_DELAY_MAX_MS = 5000,
};
/* Before a Connect: waits out the owner's delay on a connection's own thread and answers false; for a
 * datagram owner still in its delay answers true with the refusal in the result record (a ConnectResult). */
bool dbsv_owner_logon_wait(DbsvOwner *owner, void *res);
/* After a served Connect: a refused logon (53) is logged (user, peer address, the database error; never
 * the password) and lengthens the owner's delay; a successful one ends it. */
void dbsv_owner_logon_result(DbsvOwner *owner, const brv::SVCXPRT *xprt, const void *args, const void *res);
/* Ends every datagram owner that has sent no call for the idle time and holds something. */
void dbsv_owner_sweep();

/* The table a refused call runs against. */
const EngineTable *dbsv_owner_refusal();

/* Connection and cursor handles recorded, and owner records live (for tests). */
uint32_t dbsv_owner_handle_count();
uint32_t dbsv_owner_count();

/* True once dbsv_owner_end has begun on the owner id names (it then waits for the owner's running calls);
 * lets a test hold a call until the end is known to be waiting for it. */
bool dbsv_owner_ending(const brv::SvcOwner *id);

#endif
