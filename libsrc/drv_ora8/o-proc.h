/* o-proc: procedure calls of the driver front ({call ...} and {?=call ...}) and the type predicates that
 * fetch and long-value code share.
 *
 *   ORA_ProcDescribe       at prepare: the call described, its parameter descriptions made
 *   ORA_ProcRun            the execute of a call: 80 with output values, 0 with a REF CURSOR result open
 *   ORA_ProcExecute        the parameter check and the binds
 *   ORA_OutParamsDataset   the output values in parameter order, input/output values included
 *   ORA_IsLongType, ORA_IsLobType   Oracle type predicates
 *
 * The call itself is analysed, bound and run by the OCI access layer (db-proc.h). */
#ifndef BRV_DRV_ORA8_O_PROC_H
#define BRV_DRV_ORA8_O_PROC_H

#include <cstdint>

#include "records/records.h"

/* At prepare of a call: 0 (state 0x80), or the describe's code. */
uint32_t ORA_ProcDescribe(CursorRecord *cursor);
/* The execute of a call: 80 when the call has run (a fetch of 0 rows hands out the output values), 0 with
 * its first REF CURSOR result open, or the failure. */
uint32_t ORA_ProcRun(CursorRecord *cursor);
/* 48 when the parameter dataset does not have one column per input and input/output parameter; else the
 * binds' code. */
uint32_t ORA_ProcExecute(CursorRecord *cursor);
/* A new dataset of one column per output and input/output parameter in parameter order: output columns moved
 * from outputs, input/output columns copied from params (which the call updated in place). 0 or 16. */
uint32_t ORA_OutParamsDataset(CursorRecord *cursor, Dataset *params, Dataset *outputs, Dataset **out);

/* 1 for LONG (8), LONG RAW (24), CLOB (112) and BLOB (113). */
uint32_t ORA_IsLongType(uint16_t ora_type);
/* 1 for CLOB (112) and BLOB (113). */
uint32_t ORA_IsLobType(uint16_t ora_type);

#endif
