/* o-engine: the driver's own engine table. The layers above stack themselves over it at start-up
 * (engsetup/engsetup.h). */
#ifndef BRV_DRV_ORA8_O_ENGINE_H
#define BRV_DRV_ORA8_O_ENGINE_H

#include <cstdint>

#include "records/engine.h"

/* The driver's table: slots 0-35, 38-40, 43, 50, 51, 53 and 55-64; the others are empty. */
extern EngineTable ORA_EngineTable;

/* True for the slots the driver implements. */
bool ora_implements(uint32_t slot);

#endif
