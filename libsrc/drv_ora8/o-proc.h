/* o-proc: procedure calls of the driver front ({call ...} and {?=call ...}) and the type predicates that
 * fetch and long-value code share.
 *
 *   ORA_ProcDescribe, ORA_ProcRun   prepare and run a call
 *   ORA_IsLongType, ORA_IsLobType   Oracle type predicates
 *
 * The procedure layer of the OCI access layer is not in place yet: a call is refused at prepare with 43
 * ("Driver not capable"), posted to the cursor's list. */
#ifndef BRV_DRV_ORA8_O_PROC_H
#define BRV_DRV_ORA8_O_PROC_H

#include <cstdint>

#include "records/records.h"

/* At prepare of a call. 43 for now. */
uint32_t ORA_ProcDescribe(CursorRecord *cursor);
/* The execute of a call. 43 for now. */
uint32_t ORA_ProcRun(CursorRecord *cursor);

/* 1 for LONG (8), LONG RAW (24), CLOB (112) and BLOB (113). */
uint32_t ORA_IsLongType(uint16_t ora_type);
/* 1 for CLOB (112) and BLOB (113). */
uint32_t ORA_IsLobType(uint16_t ora_type);

#endif
