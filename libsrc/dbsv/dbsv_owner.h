/* dbsv_owner: who owns each connection and cursor handle, and what is released when an owner ends.
 *
 * The owner of a handle is the transport connection whose call was answered with it (for the datagram
 * transport: the sender's address and port; rpc/svc.h SvcOwner). A cursor belongs to its connection's owner.
 * The environment is shared; each owner's references to it are counted.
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
 * reference for each it holds. Datagram owners never end.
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
/* False for a connection or cursor handle that the owner does not hold; true for every other value. */
bool dbsv_owner_may_use(DbsvOwner *owner, uint32_t handle);
/* Records and forgets what the served call of procedure proc handed out or freed. */
void dbsv_owner_note(DbsvOwner *owner, uint32_t proc, void *args, void *res);
/* Releases everything the owner holds (the transport end hook). */
void dbsv_owner_end(const brv::SvcOwner *owner);

/* The table a refused call runs against. */
const EngineTable *dbsv_owner_refusal();

/* Connection and cursor handles recorded, and owner records live (for tests). */
uint32_t dbsv_owner_handle_count();
uint32_t dbsv_owner_count();

#endif
