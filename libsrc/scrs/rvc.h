/* rvc: the row-version table. For dynamic cursors in row-version mode the layer records, in the database
 * table VIRODE, a digest of every row a cursor has seen, over a second connection of its own, and compares
 * it at the next fetch to tell updated rows from unchanged ones.
 *
 *   RVC_Open, RVC_Close             the cursor's link to its environment's row-version connection
 *   RVC_DeleteCursorRows            forgets the cursor's rows
 *   RVC_CheckRows, RVC_UpdateRowVers, RVC_RowDigest   versions of fetched and changed rows */
#ifndef BRV_SCRS_RVC_H
#define BRV_SCRS_RVC_H

#include <cstdint>

#include "records/records.h"

struct KS_KEYSET;
struct RVC_AREA;

struct RVC_HANDLE {
    RVC_AREA *area;      /* the row-version area of the cursor's environment */
    uint32_t connection; /* the client's connection handle (HCONN) */
    uint32_t cursor;     /* the client's cursor handle (HCURS) */
    uint32_t rv_cursor;  /* the cursor on the row-version connection */
};

uint32_t RVC_Open(RVC_HANDLE *rvc, EngineDescriptor *lower, uint32_t connection, uint32_t cursor,
                  uint32_t paramdesc);
uint32_t RVC_Close(RVC_HANDLE *rvc);
uint32_t RVC_DeleteCursorRows(RVC_HANDLE *rvc);
uint32_t RVC_CheckRows(RVC_HANDLE *rvc, KS_KEYSET *keyset, Dataset *values, uint16_t *statuses);
uint32_t RVC_UpdateRowVers(RVC_HANDLE *rvc, const uint8_t *key_digests, const uint8_t *row_digests,
                           uint16_t *statuses, int32_t rows);
uint32_t RVC_RowDigest(const Dataset *rows, uint32_t row, uint8_t digest[16]);

#endif
