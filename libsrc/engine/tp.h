/* tp: the worker-thread layer's installation over the engine table. The layer copies the table below,
 * keeps the descriptor below as its lower descriptor, and writes its operations into slots 6, 7, 8, 11,
 * 13, 19, 20, 24, 38, 39, 43, 54 and 55 to 64. Until the worker threads are in place, those operations
 * pass every call to the layer below unchanged. */
#ifndef BRV_ENGINE_TP_H
#define BRV_ENGINE_TP_H

#include <cstdint>

#include "records/engine.h"

/* 43, with the descriptor unchanged, when its version is 0; 0 and nothing changed when the layer is
 * already the descriptor's table; else tp_install_table and 0. */
uint32_t tp_install(EngineDescriptor *desc);

/* Copies the current table, keeps the lower descriptor, writes the layer's slots, points the descriptor at
 * the layer's table, and sets the environment close's shutdown hook (TP_Shutdown, records.h). */
void tp_install_table(EngineDescriptor *desc);

/* The layer's shutdown hook, called through TP_Shutdown by the close that destroys the shared environment.
 * The worker threads are not in place yet, so there is nothing to stop. */
void tp_shutdown();

/* True for the slots this layer implements. */
bool tp_implements(uint32_t slot);

#endif
