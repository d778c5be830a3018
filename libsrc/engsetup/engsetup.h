/* engsetup: the engine set-up that stacks the layers over the driver's table: the failover wrappers written
 * into the driver's table, then the scrollable cursor layer with the failover edge marked on the slots it
 * answers (so that its own driver calls never take a failover report meant for the client's call), then the
 * worker-thread layer, so that the
 * descriptor ends at the worker-thread layer's table. It lives above the driver and the scrollable cursor
 * layer so that the driver links nothing above itself. */
#ifndef BRV_ENGSETUP_ENGSETUP_H
#define BRV_ENGSETUP_ENGSETUP_H

#include <cstdint>

#include "records/engine.h"

/* Sets up the engine behind the descriptor: version 2, the driver's table, then TAF_Install, SCS_Install,
 * TAF_InstallEdge and tp_install; the engine's fetch-ahead hook becomes the driver's read-ahead (ORA_FetchAhead).
 * Called once at start-up, before any listener exists. Returns 0. */
uint32_t Engine_Setup(EngineDescriptor *desc);

#endif
