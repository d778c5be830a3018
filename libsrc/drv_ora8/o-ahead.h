/* o-ahead: the read-ahead of a forward-only cursor's next rowset.
 *
 * Once a fetch's reply is handed to the send path, the thread that serves the client's connection reads the
 * cursor's next rowset (ORA_FetchAhead), so that the client decodes the reply while the agent reads; the
 * connection's next call is read only after that. What the read-ahead gets stays below everything a client
 * can see: the rows (post-processed, not yet blank-fixed), whether the result ended after them, or the
 * error that the reading met with the records it posted (the rows before the error are kept). The cursor's
 * state (rows fetched, the end flag, its error list) does not change until a fetch takes the rows.
 *
 * A fetch of the cursor takes what is held as the rows the statement would have given it (ORA_AheadTake):
 * a fetch of the size read takes the rowset whole; a smaller one takes its first rows and leaves the rest
 * for the next fetch; a larger one takes them all and reads the missing rows from the statement; the held
 * end is reported by the fetch that would have met it, and the held error by the fetch whose rows reach the
 * last row delivered before it (as a failure met while stepping to the next row is), with the records the
 * reading posted. Anything that ends or replaces the cursor's result (close, free,
 * execute, more results, a disconnect) drops what is held (ORA_AheadDrop), which is then never seen. Every
 * other call leaves it: it lies below the state those calls read and change.
 *
 * Nothing is read ahead for scrollable cursors, catalog rows or rows with a fix-up, procedure results,
 * LONG, LOB or other columns whose cells own buffers, a connection inside a global transaction or one with
 * a worker, a cursor at its end or at its maximum rows, or when the reply budget has no room at once (the
 * read-ahead never waits for room; the next fetch then reads as it always did). A cursor holds at most one
 * rowset read ahead, counted against the reply budget like a fetch's rows.
 *
 *   ORA_FetchAhead   the read-ahead after a fetch's reply (the engine's fetch-ahead hook)
 *   ORA_AheadTake    a fetch's rows from what is held
 *   ORA_AheadDrop    forget what is held
 *   ORA_AheadHold    test hook: called as a read-ahead starts */
#ifndef BRV_DRV_ORA8_O_AHEAD_H
#define BRV_DRV_ORA8_O_AHEAD_H

#include <cstdint>

#include "records/records.h"
#include "util/dataset.h"

/* What one read-ahead got. */
enum : uint32_t {
    AHEAD_TAIL_NONE = 0,  /* the statement may have more rows */
    AHEAD_TAIL_END = 1,   /* the statement had no rows after these */
    AHEAD_TAIL_ERROR = 2, /* the reading failed right after these rows */
};

struct OraAhead {
    Dataset rows;       /* the rows read, post-processed; [first, rows.nrows) not yet taken */
    uint32_t first;     /* the first row not taken */
    uint32_t tail;      /* AHEAD_TAIL_* */
    uint32_t rc;        /* the error tail's result code */
    ErrorList errors;   /* the records the reading posted, in order */
};

/* Reads the cursor's next rowset of the size its last fetch asked, when the cursor may read ahead and holds
 * nothing yet; does nothing otherwise. Never posts to a list, never waits for the reply budget. */
void ORA_FetchAhead(uint32_t cursor);

/* A fetch of n rows (n > 0, within the maximum rows, the cursor not at its end) from what the cursor holds:
 * *rows := the rows, *end := 1 when the result ended with them. 0, the held error's code (its records
 * posted to the cursor's list), or the code of reading the missing rows or of making the dataset. What is
 * left over stays held; the rest is dropped. Called only when cr->ahead is set. */
uint32_t ORA_AheadTake(CursorRecord *cr, uint32_t n, Dataset *rows, uint32_t *end);

/* Frees what the cursor holds, its rows' budget given back; nothing held: nothing happens. */
void ORA_AheadDrop(CursorRecord *cr);

/* Test hook: when set, called with the cursor handle as each read-ahead starts (after the checks, before any
 * row is read). */
extern void (*ORA_AheadHold)(uint32_t cursor);

#endif
