/* o-taf: the failover wrappers, written in place into the driver's engine table for slots 0, 1, 7-13,
 * 15-22, 24-35, 38-40, 43, 51 and 53. Each calls the driver's operation of its slot with the same
 * arguments; until failover reporting is in place the result passes unchanged. */
#ifndef BRV_DRV_ORA8_O_TAF_H
#define BRV_DRV_ORA8_O_TAF_H

#include <cstdint>

#include "records/engine.h"

/* Writes the wrappers into the slots of the table the descriptor points at. Called once by the engine
 * set-up, before the other layers copy the table. */
void TAF_Install(EngineDescriptor *desc);

/* The failover callback that a logon with failover reporting registers with OCI (context: the DB_Conn).
 * Until failover reporting is in place it only records the event in the connection object, under the
 * object's failover lock, and answers 0; missing handles are logged and answered 0. */
int32_t TAF_FailoverCallback(void *svcctx, void *envctx, void *context, uint32_t type, uint32_t event);

/* True for the slots the failover wrappers cover. */
bool taf_implements(uint32_t slot);

#endif
