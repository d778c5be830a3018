/* o-taf: failover reporting. OCI moves a session to another instance on its own and tells the connection
 * object through the failover callback (TAF_FailoverCallback): begin, errors with retries, then end or abort.
 * The connection's failover gate is closed from the begin event until the end or abort; the wrappers written
 * into the driver's engine table (slots 0, 1, 7-13, 15-22, 24-35, 38-40, 43, 51 and 53) call the driver's
 * operation, then report the outcome once, in the result of the call: 183 (completed) or 184 (aborted).
 * Reporting is on for a connection only with BRV_TAF_ENABLE set and option 0x22030500 switched on.
 *
 * Layers above the driver (the scrollable cursor layer) run several driver calls for one client call, and
 * would take the one-shot report themselves and stop half-way. TAF_InstallEdge marks the slots those layers
 * answer: while such a call runs on a thread, the wrappers below let results pass, and the report is made
 * once, when the client's call leaves the layer.
 *
 * The failover gate: its mutex guards the connection's failover event and retry count and is held only for
 * moments; a wrapped call that finds an event waits while the gate is closed. The begin and the end of one
 * failover may come on different threads, so the gate is a flag under the mutex, not a held lock; opening it
 * twice (an error event that gave up, then the abort event) opens it once. The gate's mutex is never held
 * together with the handle maps' locks. */
#ifndef BRV_DRV_ORA8_O_TAF_H
#define BRV_DRV_ORA8_O_TAF_H

#include <cstdint>

#include "records/engine.h"

struct ConnRecord;
struct DB_Conn;

/* Failover events of the callback (OCI's values). */
enum : uint32_t {
    TAF_EV_NONE = 0,
    TAF_EV_END = 1,
    TAF_EV_ABORT = 2,
    TAF_EV_REAUTH = 4,
    TAF_EV_BEGIN = 8,
    TAF_EV_ERROR = 16,
};

/* The answer of the callback that asks OCI to try the failover again. */
constexpr int32_t TAF_FO_RETRY = 25410;

/* Writes the wrappers into the slots of the table the descriptor points at. Called once by the engine
 * set-up, before the other layers copy the table; a second call does nothing. */
void TAF_Install(EngineDescriptor *desc);

/* Marks the slots that the layers installed since TAF_Install answer themselves (those where the
 * descriptor's table no longer holds the driver table's operation): such a call runs with reporting held
 * back below, and reports on its way out for the reporting slots. Called once, after the scrollable cursor
 * layer's install and before any layer that moves calls to other threads; a second call, or a call before
 * TAF_Install, does nothing. */
void TAF_InstallEdge(EngineDescriptor *desc);

/* Sets up and releases the failover state of a connection object (gate, event 0). Init answers false when
 * the gate could not be made (nothing to release then). */
bool TAF_ConnInit(DB_Conn *db);
void TAF_ConnDestroy(DB_Conn *db);

/* The result of an operation that returned r on the connection, with a pending failover outcome combined:
 * no outcome: r; r != 0: r, with the outcome posted to the connection's list after its records; r == 0: the
 * outcome (183 with no record, 184 or 15 with its record). */
uint32_t TAF_CheckResult(ConnRecord *conn, uint32_t r);

/* Waits while the connection's gate is closed, then takes the outcome of the last failover: 0 when there is
 * none (or it was reported), else TAF_GetCompletionState, and the event is cleared. */
uint32_t TAF_TakeCompletionState(ConnRecord *conn);

/* The result code of the connection object's failover event: 0 none, 183 end, 184 abort; 15 (logged) for an
 * event of a failover still under way and for an unknown value. */
uint32_t TAF_GetCompletionState(DB_Conn *db);

/* The failover callback that a logon with failover reporting registers with OCI (context: the DB_Conn).
 * Answers TAF_FO_RETRY to an error event while retries are left (after pausing the retry interval), else 0. */
int32_t TAF_FailoverCallback(void *svcctx, void *envctx, void *context, uint32_t type, uint32_t event);

/* The pause between failover retries, in milliseconds (none with a retry interval of 0); none set: the
 * thread sleeps. A test seam. */
extern void (*TAF_Pause)(uint32_t ms);

/* True for the slots the failover wrappers cover. */
bool taf_implements(uint32_t slot);

/* Calls waiting at the connection object's gate now (for tests that must know a call is held there). */
uint32_t TAF_GateWaiters(DB_Conn *db);

#endif
