/* rvc: the row-version table. A dynamic cursor in row-version mode keeps, for every row it has fetched, a
 * version of the row in the database table VIRODE (HCONN, HCURS, KEYVER, ROWVER, all text): HCONN and HCURS
 * name the client's connection and cursor, KEYVER is the MD5 digest of the row's key values and ROWVER the
 * digest of its other values, each as 32 upper-case hexadecimal digits. Each dynamic fetch compares the
 * stored versions with the current ones (a changed row is reported updated, a new one recorded); a SetPos
 * update stores the versions of the rows it changed.
 *
 * The table is read and written through a connection and cursor of the link's own, opened below with the
 * connect request the layer saved for the client's connection, so that these statements never disturb the
 * client's statement. The link commits its connection at the end of every operation (one commit for all the
 * versions of a fetch rather than one a row): left to an open transaction, its versions would never be
 * committed and its write lock would hold up every other client's link.
 *
 * HCONN is the agent's process id and the connection handle (16 digits), HCURS the cursor handle (8 digits):
 * handles are numbers of one process, and two agents (or one started again) must not share or delete each
 * other's rows.
 *
 * The list of the environment's row-version connections is guarded by the layer's lists lock, which is never
 * held across a call below: the connect runs outside it.
 *
 *   RVC_Open / RVC_Close       the link of one cursor
 *   RVC_DeleteCursorRows       the cursor's rows removed (at analysis and release)
 *   RVC_CheckRows              versions of one fetch compared and recorded; statuses 0, 2, 5
 *   RVC_UpdateRowVers          new versions of rows with status 2
 *   RVC_RowDigest              the digest of one row's values, lengths and indicators
 *   rvc_p_HexEncode, rvc_p_MoveDiags */
#ifndef BRV_SCRS_RVC_H
#define BRV_SCRS_RVC_H

#include <cstddef>
#include <cstdint>

#include "records/engine.h"
#include "records/records.h"
#include "util/dataset.h"

struct KS_KEYSET;

/* The cursor's link, held by the cursor state. All zero: no link. */
struct RVC_HANDLE {
    EnvRecord *area;      /* the environment whose row-version list holds the link's connection */
    uint32_t connection;  /* the client's connection handle (HCONN) */
    uint32_t cursor;      /* the client's cursor handle (HCURS) */
    uint32_t rv_cursor;   /* the cursor on the row-version connection that runs the statements */
    uint32_t rv_conn;     /* that connection */
};

/* One row-version connection, in its environment's list. */
struct RVC_CONN {
    uint32_t connection; /* connection handle opened below */
    uint32_t cursor;     /* cursor handle allocated on it */
    uint32_t refcount;   /* 1 when made; closed when it drops to 0 */
    RVC_CONN *next;
};

/* Digits of the texts: two per digest byte, and the NUL. */
constexpr size_t RVC_DIGEST_TEXT = 33;

/* Opens the link of the client's cursor: 15 when the connection has no saved connect request; 16; else the
 * result of the connect and cursor allocation below. A link the handle already holds is closed first. */
uint32_t RVC_Open(RVC_HANDLE *h, EngineDescriptor *lower, uint32_t connection, uint32_t cursor,
                  uint32_t paramdesc);
/* Frees the link's cursor and connection below; the handle becomes empty. 0. */
uint32_t RVC_Close(RVC_HANDLE *h);
/* Deletes the cursor's rows of VIRODE. On failure the client's cursor carries the diagnostics followed by
 * 151 ("Check that the table VIRODE exists"). */
uint32_t RVC_DeleteCursorRows(RVC_HANDLE *h);
/* For each of the values rows i (key row i of the keyset's keys): status 0 for an unchanged or newly recorded
 * version, 2 for a changed one (stored anew), 5 when its version could not be stored. 15 for two versions of
 * one key; on a failure the client's cursor carries the diagnostics. */
uint32_t RVC_CheckRows(RVC_HANDLE *h, KS_KEYSET *keyset, Dataset *values, uint16_t *statuses);
/* Stores the row digests (16 bytes each, n of them) of the rows whose status is 2; a row whose UPDATE fails or
 * finds nothing gets 5. The result of the last row handled. */
uint32_t RVC_UpdateRowVers(RVC_HANDLE *h, const uint8_t *key_digests, const uint8_t *row_digests,
                           uint16_t *statuses, int32_t n);
/* MD5 over the row's cells of every column not held by pointer (15, 16, 26): for each its indicator, and
 * for a value its length and bytes. 0, 15 (no such row), 16. */
uint32_t RVC_RowDigest(const Dataset *ds, uint32_t row, uint8_t out[16]);
/* Upper-case hexadecimal digits of as many bytes as fit with a NUL in size; *length (may be none) := 2 x
 * that count. */
void rvc_p_HexEncode(const uint8_t *bytes, size_t n, char *out, size_t size, size_t *length);
/* Appends the row-version cursor's and then connection's error records to the client's cursor's list. */
void rvc_p_MoveDiags(RVC_HANDLE *h);

/* The HCONN and HCURS texts of a link (NUL-terminated; 17 and 9 bytes). */
void rvc_p_Names(const RVC_HANDLE *h, char hconn[17], char hcurs[9]);

#endif
