/* o-engine: the driver's own engine table and the engine set-up that stacks the layers over it:
 * the failover wrappers in the driver's table, then the scrollable cursor layer, then the worker-thread
 * layer, so that the descriptor ends at the worker-thread layer's table. */
#ifndef BRV_DRV_ORA8_O_ENGINE_H
#define BRV_DRV_ORA8_O_ENGINE_H

#include <cstdint>

#include "engine/engine.h"

/* The driver's table: slots 0-35, 38-40, 43, 50, 51, 53 and 55-64; the others are empty. */
extern EngineTable ORA_EngineTable;

/* True for the slots the driver implements. */
bool ora_implements(uint32_t slot);

/* Sets up the engine behind the descriptor: version 2, the driver's table, then TAF_Install, SCS_Install
 * and tp_install. Called once at start-up, before any listener exists. Returns 0. */
uint32_t Engine_Setup(EngineDescriptor *desc);

#endif
