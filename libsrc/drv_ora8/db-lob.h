/* db-lob: LOB and LONG transfer of the OCI access layer. After a fetch, LOB columns are read through their
 * locators into the dataset's by-reference cells and LONG columns are collected piece by piece; get-data
 * on a LOB cell is served part by part through the cursor's 32 KB read-ahead; after an INSERT or UPDATE
 * rewritten with RETURNING INTO, the LOB parameter values are written into the returned locators, which the
 * RETURNING binds collect in chunks of 20.
 *
 *   db_LOBReadPiece, db_LOBGetChunk   one OCILobRead / a read through the read-ahead
 *   db_LOBDataCellGet, db_LOBColsGet  a LOB cell / every LOB cell of the fetched rows
 *   db_ColsGetPieces                  the LONG values of a fetch that answered OCI_NEED_DATA
 *   db_PieceStore, db_PieceStoreW     a collected value into a by-reference cell
 *   db_LOBDataCellPut, db_LOBColsPut  parameter values into returned locators
 *   cbf_get_data                      the out-bind callback of the RETURNING binds
 *   db_LOBChunkNew, db_LOBChunkListFree
 *
 * A LOB value whose length its locator tells is read into one block of that length, what follows it and
 * every other value collected in a ChunkBuf; either way a value is capped by the ChunkBuf setting: a longer
 * value answers 16 and the agent goes on serving. Results: 0, 15 (OCI failure, posted to the cursor record), 16 (memory). */
#ifndef BRV_DRV_ORA8_DB_LOB_H
#define BRV_DRV_ORA8_DB_LOB_H

#include <cstdint>

#include "drv_ora8/db-curs.h"
#include "drv_ora8/o-chunk.h"
#include "util/dataset.h"

enum { LOBCHUNK_SLOTS = 20, DBLOB_PART = 4096 };

/* One link of a returning entry's chain of locators. Slots are used from 0 upwards. */
struct LobLocChunk {
    LobLocChunk *next;
    uint16_t free;                           /* slots still free */
    OCILobLocator *locators[LOBCHUNK_SLOTS]; /* each an OCI LOB locator once used */
    ub4 lengths[LOBCHUNK_SLOTS];
    int16_t inds[LOBCHUNK_SLOTS];
    uint16_t rcodes[LOBCHUNK_SLOTS];
    uint32_t iters[LOBCHUNK_SLOTS]; /* the execute iteration (parameter row) whose row this locator is */
};

uint32_t db_LOBReadPiece(uint32_t wide, DB_Curs *curs, OCILobLocator *loc, OciColDesc *od, uint32_t offset,
                         void *buf, uint32_t bufsize, uint32_t *amount, uint8_t csform);
uint32_t db_LOBGetChunk(uint32_t wide, DB_Curs *curs, OCILobLocator *loc, OciColDesc *od, uint32_t offset,
                        void *buf, uint32_t *amount, uint32_t *short_read, uint32_t read_ahead);
uint32_t db_LOBDataCellGet(DB_Curs *curs, OciColDesc *od, uint32_t row, uint8_t *cell, uint32_t wide);
uint32_t db_LOBColsGet(DB_Curs *curs, Dataset *ds, uint32_t rows);
/* The LONG pieces of a fetch that answered OCI_NEED_DATA; *end := 1 when the fetch met the end of the
 * result. */
uint32_t db_ColsGetPieces(DB_Curs *curs, Dataset *ds, uint32_t *end);
uint32_t db_PieceStore(ChunkBuf *acc, uint32_t count, uint8_t *cell);
uint32_t db_PieceStoreW(ChunkBuf *acc, uint32_t count, uint8_t *cell);
uint32_t db_LOBDataCellPut(DB_Curs *curs, OciColDesc *od, OCILobLocator *loc, const uint8_t *value,
                           uint32_t ctype, uint32_t elem_size);
uint32_t db_LOBColsPut(DB_Curs *curs, Dataset *params);
sb4 cbf_get_data(void *octxp, OCIBind *bindp, ub4 iter, ub4 index, void **bufpp, ub4 **alenpp, ub1 *piecep,
                 void **indpp, ub2 **rcodepp);
LobLocChunk *db_LOBChunkNew(uint16_t ora_type, uint32_t *elem_size);
void db_LOBChunkListFree(LobLocChunk *first);

#endif
