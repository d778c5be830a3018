/* db-lob: LOB and LONG transfer; see db-lob.h. */
#include "drv_ora8/db-lob.h"

#include <cstdlib>
#include <cstring>

#include "drv_ora8/o-error.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

// Moves LOB and LONG values between OCI and dataset cells. Reading a LOB goes from db_LOBColsGet
// over db_LOBDataCellGet to db_LOBGetChunk and db_LOBReadPiece, while db_ColsGetPieces gathers
// LONG values during a piecewise fetch; both end in a by-reference cell that owns a malloc'd
// block. For writing, cbf_get_data collects the locators a statement returns in a chain of chunks,
// and db_LOBColsPut later writes the parameter values through them. The read-ahead buffer in the
// cursor is shared state and belongs to reads that ask for it.
OCIError *eh(DB_Curs *c)
{
    return c->err->errhp;
}

/* Replaces the by-reference cell's value by a new block of n bytes from the accumulator; count is the
 * length stored (bytes, or UTF-16 units). */
uint32_t store_cell(ChunkBuf *acc, size_t nbytes, uint32_t count, uint8_t *cell)
{
    // The cell is copied out and back with memcpy, so it need not be aligned for the struct.
    DatasetLongCell lc;
    memcpy(&lc, cell, sizeof lc);
    // An empty value still gets a block of one byte, since malloc(0) may return null and would
    // look like a lack of memory.
    void *block = malloc(nbytes ? nbytes : 1);
    if (!block)
        return RC_NO_MEMORY;
    ChunkBuf_Flatten(block, acc, nbytes);
    // The old value is freed after the new block exists, so a failed allocation leaves the cell as
    // it was.
    free(lc.buffer);
    lc.length = count;
    lc.buffer = block;
    memcpy(cell, &lc, sizeof lc);
    return RC_OK;
}

} // namespace

// One OCILobRead. Offsets and amounts are bytes on this side, and *amount is both the request and
// the result.
uint32_t db_LOBReadPiece(uint32_t wide, DB_Curs *c, OCILobLocator *loc, OciColDesc *od, uint32_t offset,
                         void *buf, uint32_t bufsize, uint32_t *amount, uint8_t csform)
{
    (void)od;
    // OCI counts wide text in UTF-16 units and positions from 1: a request for 4096 bytes at byte
    // offset 4096 becomes 2048 units at position 2049, and the amount read is doubled again on the
    // way out.
    ub4 amt = wide ? *amount / 2 : *amount;
    ub4 off = wide ? offset / 2 + 1 : offset + 1;
    sword st = OCILobRead(c->conn->svchp, eh(c), loc, &amt, off, buf, bufsize, nullptr, nullptr,
                          wide ? (ub2)OCI_UTF16ID : (ub2)0, csform);
    // OCI_NEED_DATA is no failure: the buffer is full and the LOB has more.
    if (st != OCI_SUCCESS && st != OCI_NEED_DATA) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_LOBGetChunk: OCILobRead() failed");
        db_PostOCI(&c->cursor->errors, c->err, st);
        return RC_GENERAL_ERROR;
    }
    *amount = wide ? amt * 2 : amt;
    return RC_OK;
}

// Fills buf with up to *amount bytes from the given offset. With read_ahead it takes leftover
// bytes from the cursor's buffer first; without it that buffer is neither used nor changed. The
// caller must pass the offset that follows its last piece, because the leftover bytes are handed
// out without checking where they came from.
uint32_t db_LOBGetChunk(uint32_t wide, DB_Curs *c, OCILobLocator *loc, OciColDesc *od, uint32_t offset,
                        void *buf, uint32_t *amount, uint32_t *short_read, uint32_t read_ahead)
{
    ub1 form = 1;
    // A CLOB locator may be in the database or the national character set, and the read has to
    // name the right form. A BLOB has none and keeps the preset value.
    if (od->ora_type == SQLT_CLOB) {
        sword st = OCILobCharSetForm(c->conn->envhp, eh(c), loc, &form);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_LOBGetChunk: OCILobCharSetForm() failed");
            db_PostOCI(&c->cursor->errors, c->err, st);
            return RC_GENERAL_ERROR;
        }
    }
    uint32_t wanted = *amount;
    uint32_t got = 0;
    uint8_t *out = static_cast<uint8_t *>(buf);
    if (!read_ahead || c->lob_buf_len == 0) {
        got = wanted;
        uint32_t rc = db_LOBReadPiece(wide, c, loc, od, offset, out, wanted, &got, form);
        if (rc != RC_OK)
            return rc;
    } else if (wanted < c->lob_buf_len) {
        // The buffer holds more than is wanted, so no call to the server is needed: with 500 bytes
        // left and 200 wanted, the offset moves on by 200 and 300 remain.
        memcpy(out, c->lob_buf + c->lob_buf_off, wanted);
        c->lob_buf_off += wanted;
        c->lob_buf_len -= wanted;
        got = wanted;
    } else {
        // The buffer is used up, also when it holds exactly what is wanted. Marking it empty here
        // is what lets the loop below refill it.
        memcpy(out, c->lob_buf + c->lob_buf_off, c->lob_buf_len);
        got = c->lob_buf_len;
        c->lob_buf_len = 0;
        c->lob_buf_off = 0;
    }
    // If the bytes so far are all that remains of the value, another read could bring nothing and
    // is saved. This needs lob_remaining as it was before this piece.
    if (read_ahead && got < wanted && od->lob_remaining != got) {
        if (!c->lob_buf) {
            c->lob_buf = static_cast<uint8_t *>(malloc(DBCURS_LOB_READ_AHEAD));
            if (!c->lob_buf) {
                log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_LOBGetChunk: malloc() failed");
                return RC_NO_MEMORY;
            }
        }
        while (got < wanted) {
            uint32_t n = DBCURS_LOB_READ_AHEAD;
            // A failed or empty read ends the loop, and the call still succeeds with the bytes it
            // has; *short_read tells the caller that fewer came than asked.
            if (db_LOBReadPiece(wide, c, loc, od, offset + got, c->lob_buf, DBCURS_LOB_READ_AHEAD, &n, form) !=
                    RC_OK ||
                n == 0)
                break;
            uint32_t need = wanted - got;
            if (n <= need) {
                memcpy(out + got, c->lob_buf, n);
                got += n;
                continue;
            }
            // The read brought more than is missing: of 1000 bytes with 300 needed, 300 go out and
            // the other 700 stay from offset 300 for the next call.
            memcpy(out + got, c->lob_buf, need);
            got += need;
            c->lob_buf_off = need;
            c->lob_buf_len = n - need;
            break;
        }
    }
    *amount = got;
    if (short_read)
        *short_read = got < wanted;
    return RC_OK;
}

namespace {

/* Reads the rest of a value from byte offset `from` in parts through the accumulator (capped at `cap`
 * bytes); *total := the bytes read. A failed read ends the value where it stands. */
uint32_t lob_read_parts(DB_Curs *c, OCILobLocator *loc, OciColDesc *od, uint32_t wide, uint32_t from,
                        size_t cap, ChunkBuf *acc, uint32_t *total)
{
    acc->cap = cap;
    *total = 0;
    for (;;) {
        // Reserves room at the end of the accumulator and lets OCI write straight into it; null
        // means the value would pass the cap or memory ran out.
        auto *part = static_cast<uint8_t *>(ChunkBuf_Reserve(acc, DBLOB_PART));
        if (!part) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__,
                       "db_LOBDataCellGet: value longer than the agent holds (%zu bytes)", ChunkBuf_ValueMax);
            ErrList_PostIndex(&c->cursor->errors, RC_NO_MEMORY);
            return RC_NO_MEMORY;
        }
        uint32_t amount = DBLOB_PART, short_read = 0;
        if (db_LOBGetChunk(wide, c, loc, od, from + *total, part, &amount, &short_read, 0) != RC_OK) {
            // Takes back the whole reserved part, so the accumulator ends with the last part that
            // was read.
            ChunkBuf_Trim(acc, DBLOB_PART);
            return RC_OK;
        }
        // Gives back the unused tail; the next part has to begin right after the bytes that were
        // really read.
        ChunkBuf_Trim(acc, DBLOB_PART - amount);
        *total += amount;
        // A part that is not full is the last one. A value that ends exactly on a part's border
        // takes one more read, which brings nothing or fails, and both end it.
        if (short_read || amount == 0)
            return RC_OK;
    }
}

/* Puts a block of nbytes bytes into the by-reference cell in place of its value. */
void store_block(uint8_t *cell, void *block, size_t nbytes, uint32_t wide)
{
    DatasetLongCell lc;
    memcpy(&lc, cell, sizeof lc);
    // The cell takes over the block itself, without a copy, so the caller must not free it
    // afterwards.
    free(lc.buffer);
    lc.length = wide ? (uint32_t)(nbytes / 2) : (uint32_t)nbytes;
    lc.buffer = block;
    memcpy(cell, &lc, sizeof lc);
}

} // namespace

/* The value's length, where the locator tells it and it is within the cap, sizes one block that a single
 * read fills: the bytes go from the LOB straight into the cell. What a narrow CLOB holds beyond that length
 * (its characters may take more than a byte each) follows in parts through the accumulator. */
uint32_t db_LOBDataCellGet(DB_Curs *c, OciColDesc *od, uint32_t row, uint8_t *cell, uint32_t wide)
{
    if (od->ora_type != SQLT_CLOB && od->ora_type != SQLT_BLOB) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_LOBDataCellGet: Invalid internal type: %d", od->ora_type);
        return RC_GENERAL_ERROR;
    }
    if (!od->interm_buf || row >= od->interm_count)
        return RC_GENERAL_ERROR;
    OCILobLocator *loc = static_cast<OCILobLocator **>(od->interm_buf)[row];
    ub4 len = 0;
    bool known = OCILobGetLength(c->conn->svchp, eh(c), loc, &len) == OCI_SUCCESS;
    // An empty LOB leaves the cell as the caller prepared it.
    if (known && len == 0)
        return RC_OK;
    size_t cap = ChunkBuf_ValueMax;
    size_t hint = known ? (wide ? (size_t)len * 2 : (size_t)len) : 0;
    uint8_t *block = nullptr;
    uint32_t first = 0;
    // Besides the cap, the length must stay clear of the 32-bit limit by one part, since offsets
    // and byte counts are 32 bits wide. A value that fails this test, or whose length is unknown,
    // goes wholly through the accumulator.
    if (hint > 0 && hint <= cap && hint <= UINT32_MAX - DBLOB_PART) {
        block = static_cast<uint8_t *>(malloc(hint));
        if (!block)
            return RC_NO_MEMORY;
        first = (uint32_t)hint;
        uint32_t short_read = 0;
        if (db_LOBGetChunk(wide, c, loc, od, 0, block, &first, &short_read, 0) != RC_OK || first == 0) {
            free(block);
            return RC_OK; /* a failed read ends the value where it stands */
        }
        /* a BLOB's length counts its bytes and a wide read's its units: nothing follows a full read */
        bool exact = od->ora_type == SQLT_BLOB || wide;
        // A short read means the value has ended, whatever its length said, so here too nothing
        // more is fetched.
        if (short_read || exact) {
            if (short_read) {
                // Shrinks the block to the bytes read. If realloc fails the larger block is still
                // valid and is kept.
                if (void *fit = realloc(block, first))
                    block = static_cast<uint8_t *>(fit);
            }
            store_block(cell, block, first, wide);
            return RC_OK;
        }
    }
    ChunkBuf acc;
    ChunkBuf_Init(&acc);
    uint32_t rest = 0;
    // The first block counts against the cap, so both parts together stay within
    // ChunkBuf_ValueMax.
    uint32_t rc = lob_read_parts(c, loc, od, wide, first, cap - first, &acc, &rest);
    if (rc == RC_OK && first + rest > 0) {
        size_t total = (size_t)first + rest;
        // Half a UTF-16 unit at the end is dropped: 7 bytes become 6.
        if (wide)
            total &= ~(size_t)1;
        // With nothing in the accumulator the first block is already the whole value. Otherwise it
        // is enlarged, or newly allocated when there was no first block, as realloc takes null for
        // that.
        auto *whole = static_cast<uint8_t *>(rest ? realloc(block, total ? total : 1) : block);
        if (!whole) {
            rc = RC_NO_MEMORY;
        } else {
            // The new block has replaced the old one, so the pointer is cleared before the free
            // below. After a failed realloc the old block is still there, and that free releases
            // it.
            block = nullptr;
            ChunkBuf_Flatten(whole + first, &acc, total - first);
            store_block(cell, whole, total, wide);
        }
    }
    free(block);
    ChunkBuf_Free(&acc);
    return rc;
}

// Goes through the LOB columns of the rows just fetched and stops at the first failure.
uint32_t db_LOBColsGet(DB_Curs *c, Dataset *ds, uint32_t rows)
{
    for (uint16_t i = 0; i < c->nres && i < ds->ncols; i++) {
        OciColDesc *od = &c->res[i];
        if (od->ora_type != SQLT_CLOB && od->ora_type != SQLT_BLOB)
            continue;
        DatasetColumn *col = &ds->cols[i];
        // The values can be of any length, so each is stored by reference; a column of another C
        // type has no pointer to replace.
        if (col->ctype != CT_LONGCHAR && col->ctype != CT_LONGBINARY && col->ctype != CT_LONGWCHAR)
            return RC_GENERAL_ERROR;
        // Indicators lie column after column, each with room for row_cap rows and not just the
        // rows fetched: with row_cap 100, column 2 starts at 200.
        const int16_t *inds = c->inds ? c->inds + (size_t)i * ds->row_cap : nullptr;
        for (uint32_t r = 0; r < rows; r++) {
            // A null value is skipped, as its locator refers to no LOB.
            if (inds && inds[r] == -1)
                continue;
            uint32_t rc = db_LOBDataCellGet(c, od, r, col->data + (size_t)r * col->elem_size,
                                            col->ctype == CT_LONGWCHAR);
            if (rc != RC_OK)
                return rc;
        }
    }
    return RC_OK;
}

uint32_t db_PieceStore(ChunkBuf *acc, uint32_t count, uint8_t *cell)
{
    return store_cell(acc, count, count, cell);
}

// count is in bytes: 7 store 6 bytes and a length of 3 units.
uint32_t db_PieceStoreW(ChunkBuf *acc, uint32_t count, uint8_t *cell)
{
    return store_cell(acc, count & ~1u, count / 2, cell);
}

// Drives OCI's piecewise fetch. Each round asks which column and row is due, names a buffer for
// the piece, fetches again to have it filled, and appends it to the accumulator. The gathered
// value goes into its cell when another column's define handle comes up, or after the loop.
uint32_t db_ColsGetPieces(DB_Curs *c, Dataset *ds, uint32_t *end)
{
    CursorRecord *cr = c->cursor;
    ChunkBuf acc;
    ChunkBuf_Init(&acc);
    void *prev = nullptr;
    uint8_t *cell = nullptr;
    uint32_t cell_wide = 0;
    uint32_t rc = RC_OK;
    sword st = OCI_NEED_DATA;
    if (end)
        *end = 0;
    while (st == OCI_NEED_DATA) {
        void *h = nullptr;
        ub4 type = 0, iter = 0, idx = 0;
        ub1 io = 0, piece = 0;
        st = OCIStmtGetPieceInfo(c->stmt, eh(c), &h, &type, &io, &iter, &idx, &piece);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_ColsGetPieces: OCIStmtGetPieceInfo() failed.");
            rc = RC_GENERAL_ERROR;
            break;
        }
        if (type != OCI_HTYPE_DEFINE || io != OCI_PARAM_OUT) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_ColsGetPieces: Invalid handle or parameter type.");
            rc = RC_GENERAL_ERROR;
            break;
        }
        // Another define handle means another column, so what was gathered belongs to the cell
        // noted in the last round. It must be stored before cell is set anew below.
        if (h != prev) {
            if (cell && ChunkBuf_Size(&acc) > 0) {
                uint32_t n = (uint32_t)ChunkBuf_Size(&acc);
                rc = cell_wide ? db_PieceStoreW(&acc, n, cell) : db_PieceStore(&acc, n, cell);
                if (rc != RC_OK)
                    break;
            }
            ChunkBuf_Free(&acc);
            prev = h;
        }
        // OCI names the define handle and not the column, so its place in the cursor's array gives
        // the column number.
        int32_t col = -1;
        for (uint16_t i = 0; i < c->ndefines && i < ds->ncols; i++)
            if (c->defines[i] == h) {
                col = i;
                break;
            }
        if (col < 0) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_ColsGetPieces: Cannot identify column");
            rc = RC_GENERAL_ERROR;
            break;
        }
        DatasetColumn *dc = &ds->cols[col];
        OciColDesc *od = &c->res[col];
        // Checked before any address is worked out from iter, which comes from OCI: the row must
        // lie within both the dataset and the intermediate buffer.
        if ((dc->ctype != CT_LONGCHAR && dc->ctype != CT_LONGBINARY && dc->ctype != CT_LONGWCHAR) ||
            iter >= ds->row_cap || !od->interm_buf || iter >= od->interm_count) {
            rc = RC_GENERAL_ERROR;
            break;
        }
        cell_wide = dc->ctype == CT_LONGWCHAR;
        cell = dc->data + (size_t)iter * dc->elem_size;
        uint8_t *slot = static_cast<uint8_t *>(od->interm_buf) + (size_t)iter * od->interm_elem_size;
        // Holds the room in the slot on the way in; OCI replaces it during the fetch with the
        // bytes delivered, so the variable must live until then.
        ub4 alen = od->interm_elem_size;
        int16_t *ind = c->inds + (size_t)col * ds->row_cap + iter;
        st = OCIStmtSetPieceInfo(h, OCI_HTYPE_DEFINE, eh(c), slot, &alen, OCI_NEXT_PIECE, ind, nullptr);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_ColsGetPieces: OCIStmtSetPieceInfo() failed.");
            rc = RC_GENERAL_ERROR;
            break;
        }
        // This call fills the slot named just above, and its status says whether another piece is
        // due.
        st = OCIStmtFetch(c->stmt, eh(c), ds->row_cap, OCI_FETCH_NEXT, OCI_DEFAULT);
        /* the fetch that hands out the last piece may also meet the end of the result */
        if (st != OCI_SUCCESS && st != OCI_SUCCESS_WITH_INFO && st != OCI_NEED_DATA && st != OCI_NO_DATA) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_ColsGetPieces: OCIStmtFetch() failed.");
            rc = RC_GENERAL_ERROR;
            break;
        }
        if (alen > od->interm_elem_size)
            alen = od->interm_elem_size;
        if (ChunkBuf_Append(&acc, slot, alen) != RC_OK) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__,
                       "db_ColsGetPieces: value longer than the agent holds (%zu bytes)", acc.cap);
            ErrList_PostIndex(&cr->errors, RC_NO_MEMORY);
            rc = RC_NO_MEMORY;
            st = OCI_SUCCESS;
            break;
        }
    }
    if (rc == RC_OK) {
        if (st == OCI_NO_DATA && end)
            *end = 1;
        // No further handle change comes after the last value, so it is stored here.
        if (cell && ChunkBuf_Size(&acc) > 0) {
            uint32_t n = (uint32_t)ChunkBuf_Size(&acc);
            rc = cell_wide ? db_PieceStoreW(&acc, n, cell) : db_PieceStore(&acc, n, cell);
        }
    } else if (st == OCI_ERROR) {
        // Posted for a status of OCI_ERROR alone; the checks of this method that fail after a
        // successful call have no OCI error to read.
        db_PostOCI(&cr->errors, c->err, st);
    }
    ChunkBuf_Free(&acc);
    return rc;
}

namespace {

// A borrowed view of one parameter value: the bytes stay in the dataset or in the block its cell
// points to, and nothing here is freed.
struct LobValue {
    const uint8_t *bytes;
    uint32_t length; /* bytes, or characters when wide */
    uint32_t wide;
};

// Counts units up to a zero one or the limit, so a text that fills its cell needs no terminator.
// Units are read with memcpy because the cell may not be aligned.
uint32_t wide_len(const uint8_t *p, uint32_t max_units)
{
    uint32_t n = 0;
    for (; n < max_units; n++) {
        uint16_t u;
        memcpy(&u, p + 2 * (size_t)n, 2);
        if (u == 0)
            break;
    }
    return n;
}

// Finds where the value's bytes start and how many there are for each C type. Stored counts are
// cut to what the cell can hold, so a wrong count does not lead past its end.
bool lob_value(const uint8_t *v, uint32_t ctype, uint32_t elem, LobValue *out)
{
    out->wide = 0;
    out->bytes = v;
    switch (ctype) {
    case CT_CHAR:
    // A text without a terminator ends with the cell.
    case CT_STRING: out->length = (uint32_t)strnlen(reinterpret_cast<const char *>(v), elem); return true;
    case CT_BINARY: out->length = elem; return true;
    case CT_LONGCHAR:
    case CT_LONGBINARY:
    case CT_LONGWCHAR: {
        DatasetLongCell lc;
        memcpy(&lc, v, sizeof lc);
        out->bytes = static_cast<const uint8_t *>(lc.buffer);
        // A by-reference cell without a block counts as empty, whatever length it carries.
        out->length = lc.buffer ? lc.length : 0;
        out->wide = ctype == CT_LONGWCHAR;
        return true;
    }
    case 18:
    // One count byte stands before the data: in a cell of 11 bytes a count of 200 is cut to 10.
    case 21: out->length = v[0] < elem ? v[0] : (elem ? elem - 1 : 0); out->bytes = v + 1; return true;
    case 19:
    case 22: {
        uint16_t n;
        memcpy(&n, v, 2);
        // Here the count takes 2 bytes: a 102-byte cell holds at most 100, so 500 becomes 100.
        out->length = elem >= 2 && n > elem - 2 ? elem - 2 : n;
        out->bytes = v + 2;
        return true;
    }
    case CT_VARCHAR32:
    case CT_VARBINARY32:
    case CT_WVARCHAR32: {
        uint32_t n;
        memcpy(&n, v, 4);
        uint32_t room = elem >= 4 ? elem - 4 : 0;
        out->wide = ctype == CT_WVARCHAR32;
        // The count is in units for wide text, so the room is too: a 24-byte cell has 20 bytes
        // after its count, or 10 units.
        if (out->wide)
            room /= 2;
        out->length = n > room ? room : n;
        out->bytes = v + 4;
        return true;
    }
    case CT_WCHAR:
    case CT_WSTRING: out->length = wide_len(v, elem / 2); out->wide = 1; return true;
    default: return false;
    }
}

} // namespace

uint32_t db_LOBDataCellPut(DB_Curs *c, OciColDesc *od, OCILobLocator *loc, const uint8_t *value, uint32_t ctype,
                           uint32_t elem_size)
{
    LobValue v;
    if (!lob_value(value, ctype, elem_size, &v)) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_LOBDataCellPut: Unsupported data type conversion.");
        ErrList_PostText(&c->cursor->errors, RC_GENERAL_ERROR, "db_LOBDataCellPut: Unsupported data type conversion.");
        return RC_GENERAL_ERROR;
    }
    // Nothing is written for an empty value, and the LOB stays as the statement left it.
    if (v.length == 0 || !v.bytes)
        return RC_OK;
    ub4 amt = v.length;
    // For wide text the amount is in characters and the buffer length in bytes: 10 units give 10
    // and 20. The write starts at position 1, the first of the LOB.
    ub4 buflen = v.wide ? v.length * 2 : v.length;
    sword st = OCILobWrite(c->conn->svchp, eh(c), loc, &amt, 1, const_cast<uint8_t *>(v.bytes), buflen,
                           OCI_ONE_PIECE, nullptr, nullptr, v.wide ? (ub2)OCI_UTF16ID : (ub2)0,
                           (ub1)od->charset_form);
    if (st != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_LOBDataCellPut: OCILobWrite() failed");
        db_PostOCI(&c->cursor->errors, c->err, st);
        return RC_GENERAL_ERROR;
    }
    return RC_OK;
}

/* Each parameter row's value goes into the locators of the rows that its own iteration returned: for an
 * INSERT the one row it made, for an UPDATE every row it matched (rows matched by another iteration get
 * that iteration's value). */
uint32_t db_LOBColsPut(DB_Curs *c, Dataset *params)
{
    if (!params)
        return RC_OK;
    for (uint16_t i = 0; i < c->nres; i++) {
        OciColDesc *od = &c->res[i];
        // Both numbers count from 1, and 0 means that the column takes no part: placeholder 3 with
        // returning order 1 reads dataset column 2 and locator chain 0.
        if (od->placeholder == 0 || od->returning_order == 0)
            continue;
        uint32_t pcol = od->placeholder - 1u;
        uint32_t entry = od->returning_order - 1u;
        if (pcol >= params->ncols || entry >= c->nreturning)
            return RC_GENERAL_ERROR;
        DatasetColumn *col = &params->cols[pcol];
        for (LobLocChunk *ch = c->returning[entry].chain; ch; ch = ch->next) {
            // Slots are filled from the front while free counts down, so the used ones are 0 to
            // used - 1.
            int used = LOBCHUNK_SLOTS - ch->free;
            for (int k = used - 1; k >= 0; k--) {
                uint32_t r = ch->iters[k];
                // Skips iterations without a parameter row, null values, and slots whose locator
                // could not be allocated.
                if (r >= params->nrows || col->ind[r] == IND_NULL || !ch->locators[k])
                    continue;
                uint32_t rc = db_LOBDataCellPut(c, od, ch->locators[k], col->data + (size_t)r * col->elem_size,
                                                col->ctype, col->elem_size);
                if (rc != RC_OK)
                    return rc;
            }
        }
    }
    return RC_OK;
}

LobLocChunk *db_LOBChunkNew(uint16_t ora_type, uint32_t *elem_size)
{
    (void)ora_type;
    // Zeroed memory gives a null next pointer and null locators, which the walks over the chain
    // rely on.
    auto *ch = static_cast<LobLocChunk *>(calloc(1, sizeof(LobLocChunk)));
    if (!ch)
        return nullptr;
    ch->free = LOBCHUNK_SLOTS;
    if (elem_size)
        *elem_size = sizeof(OCILobLocator *);
    return ch;
}

void db_LOBChunkListFree(LobLocChunk *first)
{
    while (first) {
        // The link is read before its chunk is freed. Just the used slots are looked at, and those
        // with a null locator are passed over.
        LobLocChunk *next = first->next;
        for (int k = 0; k < LOBCHUNK_SLOTS - first->free; k++)
            if (first->locators[k])
                OCIDescriptorFree(first->locators[k], OCI_DTYPE_LOB);
        free(first);
        first = next;
    }
}

// Called by OCI for each returned row to ask where its locator should go. It takes the next slot
// of the chain's last chunk, adding a chunk when that one is full or none exists, and notes which
// iteration the row came from.
sb4 cbf_get_data(void *octxp, OCIBind *, ub4 iter, ub4, void **bufpp, ub4 **alenpp, ub1 *piecep, void **indpp,
                 ub2 **rcodepp)
{
    auto *e = static_cast<DbReturning *>(octxp);
    LobLocChunk **link = &e->chain;
    LobLocChunk *last = nullptr;
    // Ends with link at the null pointer that closes the chain, the head or the last chunk's next,
    // so one assignment serves for the first chunk and for later ones.
    while (*link) {
        last = *link;
        link = &last->next;
    }
    if (!last || last->free == 0) {
        last = db_LOBChunkNew(e->ora_type, nullptr);
        if (!last)
            return OCI_ERROR;
        *link = last;
    }
    int k = LOBCHUNK_SLOTS - last->free;
    last->free--;
    // db_LOBColsPut uses this number as the parameter row whose value belongs in this locator.
    last->iters[k] = iter;
    if (OCIDescriptorAlloc(e->cursor->conn->envhp, reinterpret_cast<void **>(&last->locators[k]), OCI_DTYPE_LOB,
                           0, nullptr) != OCI_SUCCESS) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "cbf_get_data: OCIDescriptorAlloc() failed.");
        last->locators[k] = nullptr;
    }
    // OCI writes through these addresses after the callback has returned, so the slots must not
    // move. A chain of chunks grows without moving them, which an array enlarged by realloc would
    // not ensure.
    last->lengths[k] = sizeof(OCILobLocator *);
    *bufpp = &last->locators[k];
    *alenpp = &last->lengths[k];
    *piecep = OCI_ONE_PIECE;
    *indpp = &last->inds[k];
    *rcodepp = &last->rcodes[k];
    return OCI_CONTINUE;
}
