/* sc_s: the scrollable cursor layer's installation over the engine table. The first install copies the
 * table below into ScsEngineTable, keeps the descriptor below in ScsLowerHeader and writes the layer's 37
 * operations (slots 0, 5-8, 11-13, 18-20, 24-37, 41-49, 52, 54, 65); every install then points the
 * descriptor at ScsEngineTable. Until the cursor operations are in place, those slots pass each call to the
 * layer below unchanged. */
#ifndef BRV_SCRS_SC_S_H
#define BRV_SCRS_SC_S_H

#include <cstdint>

#include "records/engine.h"
#include "records/records.h"

extern EngineTable ScsEngineTable;      /* the layer's own table */
extern EngineDescriptor ScsLowerHeader; /* the layer below; its table is empty while not installed */

void SCS_Install(EngineDescriptor *desc);

/* True for the slots this layer implements. */
bool scs_implements(uint32_t slot);

/* SCS_GetLowerInfo, through which the layer asks the layer below for an information item, and
 * SCS_ColAttributes, the entry the layer fills for the driver's column attributes, are in records/records.h. */

#endif
