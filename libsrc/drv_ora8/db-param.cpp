/* db-param: positional bind of the parameter dataset. */
#include "drv_ora8/db-param.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "drv_ora8/db-lobdml.h"
#include "drv_ora8/db-types.h"
#include "records/records.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

constexpr uint32_t BIND_LENGTH_MAX = 0xFFFF; /* an actual-length entry is 16 bits wide */

struct BindRows {
    uint32_t first; /* the first dataset row bound */
    uint32_t rows;  /* rows bound */
};

/* Rows of the bind: every row of the dataset, or for a SELECT the cursor record's current parameter row
 * (the result sets run since the last execute) alone. */
BindRows bind_rows(const DB_Curs *c, const Dataset *ds)
{
    BindRows b{0, ds->nrows};
    if (c->kind == DBCURS_KIND_SELECT && b.rows > 1) {
        uint32_t cur = c->cursor->results_run;
        b.first = cur < ds->nrows ? cur : ds->nrows - 1;
        b.rows = 1;
    }
    return b;
}

uint8_t *cell_at(const DatasetColumn *col, uint32_t row)
{
    return col->data + (size_t)row * col->elem_size;
}

size_t wide_units(const uint8_t *p, size_t units)
{
    size_t i = 0;
    while (i < units) {
        uint16_t u;
        memcpy(&u, p + 2 * i, 2);
        if (!u)
            break;
        i++;
    }
    return i;
}

/* The bytes and length of a counted value of row r, clamped to what the cell really holds. */
struct Piece {
    const uint8_t *p;
    size_t n;
};

Piece counted_piece(const DatasetColumn *col, uint32_t row)
{
    const uint8_t *cell = cell_at(col, row);
    switch (col->ctype) {
    case CT_CHAR: return {cell, strnlen(reinterpret_cast<const char *>(cell), col->elem_size)};
    case CT_WCHAR: return {cell, 2 * wide_units(cell, col->elem_size / 2)};
    case CT_VARBINARY32: {
        uint32_t n;
        memcpy(&n, cell, 4);
        size_t room = col->elem_size >= 4 ? col->elem_size - 4 : 0;
        return {cell + 4, n > room ? room : n};
    }
    case CT_LONGCHAR:
    case CT_LONGBINARY:
    case CT_LONGWCHAR: {
        DatasetLongCell lc;
        memcpy(&lc, cell, sizeof lc);
        if (!lc.buffer)
            return {nullptr, 0};
        size_t n = col->ctype == CT_LONGWCHAR ? 2 * (size_t)lc.length : lc.length;
        return {static_cast<const uint8_t *>(lc.buffer), n};
    }
    default: return {cell, col->elem_size};
    }
}

/* Several rows of a counted or fixed-text column: every row's own value copied into a buffer of rows x the
 * longest value, owned by the description, with each row's own length. */
uint32_t gather_rows(const DatasetColumn *col, BindRows br, OciColDesc *od, uint16_t *lengths,
                     const int16_t *inds, void **value, uint32_t *size)
{
    size_t longest = 1;
    for (uint32_t r = 0; r < br.rows; r++) {
        if (inds[r] != 0)
            continue;
        Piece pc = counted_piece(col, br.first + r);
        if (pc.n > longest)
            longest = pc.n;
    }
    if (longest > BIND_LENGTH_MAX) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__,
                   "db_ParamDetail: array value of %zu bytes is longer than an array bind carries", longest);
        return RC_NOT_CAPABLE;
    }
    uint8_t *buf = static_cast<uint8_t *>(calloc(br.rows, longest));
    if (!buf)
        return RC_NO_MEMORY;
    for (uint32_t r = 0; r < br.rows; r++) {
        lengths[r] = 0;
        if (inds[r] != 0)
            continue;
        Piece pc = counted_piece(col, br.first + r);
        if (pc.n)
            memcpy(buf + (size_t)r * longest, pc.p, pc.n);
        lengths[r] = (uint16_t)pc.n;
    }
    od->interm_buf = buf;
    od->interm_elem_size = (uint32_t)longest;
    od->interm_count = br.rows;
    *value = buf;
    *size = (uint32_t)longest;
    return RC_OK;
}

uint32_t bind_dates(const DatasetColumn *col, BindRows br, OciColDesc *od, uint16_t *lengths,
                    const int16_t *inds, void **value, uint32_t *size)
{
    uint8_t *buf = static_cast<uint8_t *>(calloc(br.rows, 7));
    if (!buf)
        return RC_NO_MEMORY;
    for (uint32_t r = 0; r < br.rows; r++) {
        lengths[r] = 7;
        if (inds[r] != 0)
            continue;
        CtDate d;
        memcpy(&d, cell_at(col, br.first + r), sizeof d);
        uint8_t *o = buf + 7 * (size_t)r;
        int y = d.year;
        o[0] = (uint8_t)(y / 100 + 100);
        o[1] = (uint8_t)(y % 100 + 100);
        o[2] = (uint8_t)d.month;
        o[3] = (uint8_t)d.day;
        o[4] = o[5] = o[6] = 1;
    }
    od->interm_buf = buf;
    od->interm_elem_size = 7;
    od->interm_count = br.rows;
    *value = buf;
    *size = 7;
    return RC_OK;
}

void free_descriptors(void **d, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        if (d[i])
            OCIDescriptorFree(d[i], OCI_DTYPE_TIMESTAMP);
}

uint32_t bind_timestamps(DB_Curs *c, const DatasetColumn *col, BindRows br, OciColDesc *od, uint16_t *lengths,
                         const int16_t *inds, void **value, uint32_t *size)
{
    void **d = static_cast<void **>(calloc(br.rows, sizeof(void *)));
    if (!d)
        return RC_NO_MEMORY;
    for (uint32_t r = 0; r < br.rows; r++) {
        if (OCIDescriptorAlloc(c->conn->envhp, &d[r], OCI_DTYPE_TIMESTAMP, 0, nullptr) != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_ParamDetail: OCIDescriptorAlloc failed.");
            free_descriptors(d, r);
            free(d);
            return RC_GENERAL_ERROR;
        }
    }
    for (uint32_t r = 0; r < br.rows; r++) {
        lengths[r] = sizeof(void *);
        if (inds[r] != 0)
            continue;
        CtTimestamp t;
        memcpy(&t, cell_at(col, br.first + r), sizeof t);
        /* fields wider than the date-time's own are invalid, never cut to fit */
        bool fits =
            t.month <= 0xFF && t.day <= 0xFF && t.hour <= 0xFF && t.minute <= 0xFF && t.second <= 0xFF;
        if (!fits || OCIDateTimeConstruct(c->conn->envhp, c->err->errhp, static_cast<OCIDateTime *>(d[r]),
                                          t.year, (ub1)t.month, (ub1)t.day, (ub1)t.hour, (ub1)t.minute,
                                          (ub1)t.second, t.fraction, nullptr, 0) != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "db_ParamDetail: OCIDateTimeConstruct failed.");
            ErrList_PostIndex(&c->cursor->errors, RC_BAD_DATETIME);
            free_descriptors(d, br.rows);
            free(d);
            return RC_GENERAL_ERROR;
        }
    }
    od->interm_buf = d;
    od->interm_elem_size = sizeof(void *);
    od->interm_count = br.rows;
    *value = d;
    *size = sizeof(void *);
    return RC_OK;
}

} // namespace

uint32_t db_ParamDetail(DB_Curs *c, uint32_t colno, uint32_t *size, uint16_t *ext_type, uint16_t *lengths,
                        int16_t *inds, void **value, OciColDesc *od)
{
    Dataset *ds = c->cursor->params;
    if (!ds) {
        log_printf(LOGL_WARNING, __FILE__, __LINE__, "Parameters not set");
        return RC_WRONG_PARAMETER_COUNT;
    }
    BindRows br = bind_rows(c, ds);
    const DatasetColumn *col = &ds->cols[colno];
    uint32_t interm = 0;
    uint16_t ext = db_CTypeToExtType((int32_t)col->ctype, DB_ORATYPE_ANY, &interm);
    od->interm_flag = interm;
    od->direction = 1;
    od->param_flag = 1;
    if (ext == DB_EXTTYPE_NONE)
        return RC_RESTRICTED_TYPE;
    uint32_t sz = col->elem_size;
    void *addr = cell_at(col, br.first);
    /* indicators first: the conversions below skip null rows */
    for (uint32_t r = 0; r < br.rows; r++) {
        uint16_t ind = col->ind ? col->ind[br.first + r] : (uint16_t)IND_NULL;
        inds[r] = ind == IND_VALUE || ind == IND_TRUNCATED ? 0 : -1;
    }
    uint32_t rc = RC_OK;
    bool several = br.rows > 1;
    switch (col->ctype) {
    case CT_CHAR:
    case CT_WCHAR:
    case CT_LONGCHAR:
    case CT_LONGWCHAR:
    case CT_VARBINARY32:
        /* each row's own value and length; a full-length fixed text keeps its last byte */
        if (several) {
            od->ext_type = ext;
            rc = gather_rows(col, br, od, lengths, inds, &addr, &sz);
        } else {
            Piece pc = inds[0] == 0 ? counted_piece(col, br.first) : Piece{nullptr, 0};
            addr = const_cast<uint8_t *>(pc.p);
            sz = (uint32_t)pc.n;
            lengths[0] = (uint16_t)(pc.n > BIND_LENGTH_MAX ? BIND_LENGTH_MAX : pc.n);
            if (!addr) {
                inds[0] = -1; /* an owned buffer that is missing binds as null */
                addr = cell_at(col, br.first);
                sz = 0;
            }
        }
        break;
    case CT_DATE:
        ext = SQLT_DAT;
        od->ext_type = ext;
        rc = bind_dates(col, br, od, lengths, inds, &addr, &sz);
        break;
    case CT_TIMESTAMP:
        ext = SQLT_TIMESTAMP;
        od->ext_type = ext;
        rc = bind_timestamps(c, col, br, od, lengths, inds, &addr, &sz);
        break;
    case CT_LONGBINARY:
        od->ext_type = ext;
        if (ext != SQLT_BLOB) {
            if (several)
                rc = gather_rows(col, br, od, lengths, inds, &addr, &sz);
            else {
                Piece pc = inds[0] == 0 ? counted_piece(col, br.first) : Piece{nullptr, 0};
                addr = pc.p ? const_cast<uint8_t *>(pc.p) : cell_at(col, br.first);
                sz = (uint32_t)pc.n;
                if (!pc.p)
                    inds[0] = -1;
            }
        }
        break;
    default:
        for (uint32_t r = 0; r < br.rows; r++)
            lengths[r] = (uint16_t)(sz > BIND_LENGTH_MAX ? BIND_LENGTH_MAX : sz);
        if (several && sz > BIND_LENGTH_MAX) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__,
                       "db_ParamDetail: array value of %u bytes is longer than an array bind carries", sz);
            rc = RC_NOT_CAPABLE;
        }
        break;
    }
    if (rc != RC_OK)
        return rc;
    *value = addr;
    *size = sz;
    *ext_type = ext;
    od->ext_type = ext;
    return RC_OK;
}

namespace {

/* 1 when parameter column col feeds a LOB target of the rewritten statement. */
bool feeds_lob_target(const DB_Curs *c, uint16_t col)
{
    for (uint16_t i = 0; i < c->nres; i++)
        if (c->res[i].placeholder == col + 1 && c->res[i].returning_order)
            return true;
    return false;
}

/* A parameter description as a fresh zeroed one: its intermediate buffer released, every field zero and
 * both names empty (the name buffers are the bulk of the record and are not cleared past their NUL). */
void bind_desc_blank(OciColDesc *od)
{
    db_IntermBuffFree(od);
    uint8_t *base = reinterpret_cast<uint8_t *>(od);
    size_t mid = offsetof(OciColDesc, ora_type), mid_end = offsetof(OciColDesc, arg_name);
    size_t tail = offsetof(OciColDesc, lob_delivered);
    memset(base + mid, 0, mid_end - mid);
    memset(base + tail, 0, sizeof(OciColDesc) - tail);
    od->name[0] = 0;
    od->arg_name[0] = 0;
}

} // namespace

uint32_t DB_Bind(DB_Curs *c)
{
    if (!c)
        return RC_NOT_CONNECTED; /* the connection was dropped under the cursor */
    CursorRecord *cr = c->cursor;
    Dataset *ds = cr->params;
    if (!ds || ds->nrows == 0) {
        log_printf(LOGL_WARNING, __FILE__, __LINE__, "execute without prior parameters set");
        return RC_WRONG_PARAMETER_COUNT;
    }
    uint16_t ncols = ds->ncols;
    BindRows br = bind_rows(c, ds);
    size_t cells = (size_t)br.rows * ncols;
    db_CellArraysFree(c);
    DbCellArrays a;
    bool have_cells = db_CellArraysAlloc(cells, &a);
    OciColDesc *descs = nullptr;
    if (c->param_descs != nullptr && c->nparam_descs == ncols) {
        /* the same number of parameters as the last execute: its descriptions are made blank again rather
         * than allocated anew (each is several kilobytes, and a key statement binds hundreds) */
        descs = c->param_descs;
        for (uint16_t col = 0; col < ncols; col++)
            bind_desc_blank(&descs[col]);
    } else {
        db_BindColDescsFree(c);
        descs = ncols ? static_cast<OciColDesc *>(calloc(ncols, sizeof(OciColDesc))) : nullptr;
    }
    if (!have_cells || (ncols && !descs)) {
        /* The cursor's described result columns stay: they still describe the prepared statement, and
         * freeing them here would leave a described cursor answering no columns until it runs again. */
        db_CellArraysRelease(&a);
        if (descs != c->param_descs)
            free(descs);
        return RC_NO_MEMORY;
    }
    c->param_descs = descs;
    c->nparam_descs = ncols;
    if (c->nbinds != ncols) {
        free(c->binds);
        c->binds = ncols ? static_cast<OCIBind **>(calloc(ncols, sizeof(OCIBind *))) : nullptr;
        c->nbinds = c->binds ? ncols : 0;
        if (ncols && !c->binds) {
            db_CellArraysRelease(&a);
            return RC_NO_MEMORY;
        }
    }
    /* the arrays belong to the cursor from here on, so a failure below leaves nothing behind */
    c->lengths = a.lengths;
    c->inds = a.inds;
    c->rcodes = a.rcodes;
    ub4 position = 1;
    OCIError *eh = c->err->errhp;
    uint32_t lob_params = 0;
    for (uint16_t col = 0; col < ncols; col++) {
        size_t off = (size_t)col * br.rows;
        if (c->kind != DBCURS_KIND_SELECT && feeds_lob_target(c, col)) {
            if (br.rows > 1) {
                log_printf(LOGL_ERROR, __FILE__, __LINE__,
                           "DB_Bind: Array binding against LOB columns is not supported.");
                ErrList_PostIndex(&cr->errors, RC_NOT_CAPABLE);
                return RC_NOT_CAPABLE;
            }
            lob_params++;
            continue; /* its value goes through the returned locator */
        }
        uint32_t size = 0;
        uint16_t ext = 0;
        void *value = nullptr;
        uint32_t rc = db_ParamDetail(c, col, &size, &ext, a.lengths + off, a.inds + off, &value, &descs[col]);
        if (rc != RC_OK)
            return rc;
        c->binds[col] = nullptr;
        sword st = br.rows == 1
                       ? OCIBindByPos(c->stmt, &c->binds[col], eh, position, value, (sb4)size, ext,
                                      a.inds + off, nullptr, nullptr, 0, nullptr, OCI_DEFAULT)
                       : OCIBindByPos(c->stmt, &c->binds[col], eh, position, value, (sb4)size, ext,
                                      a.inds + off, a.lengths + off, a.rcodes + off, 0, nullptr, OCI_DEFAULT);
        if (st != OCI_SUCCESS) {
            log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Bind: OCIBindByPos() failed");
            db_PostOCI(&cr->errors, c->err, st);
            return RC_GENERAL_ERROR;
        }
        uint32_t ct = ds->cols[col].ctype;
        if (ct >= CT_WCHAR && ct <= CT_WVARCHAR32) {
            ub2 csid = OCI_UTF16ID;
            st = OCIAttrSet(c->binds[col], OCI_HTYPE_BIND, &csid, 0, OCI_ATTR_CHARSET_ID, eh);
            if (st != OCI_SUCCESS) {
                log_printf(LOGL_ERROR, __FILE__, __LINE__, "DB_Bind: OCIAttrSet() failed");
                db_PostOCI(&cr->errors, c->err, st);
                return RC_GENERAL_ERROR;
            }
        }
        position++;
    }
    if (lob_params)
        return db_BindLOBReturning(c, ncols);
    return RC_OK;
}
