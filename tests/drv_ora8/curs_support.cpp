/* Test helpers for the OCI access layer (see curs_support.h). */
#include "curs_support.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "drv_ora8/db-conn.h"
#include "drv_ora8/db-exec.h"

// Sets up a logged-on connection straight from OCI calls, without the driver's own logon, so that
// cursor code can be tested on its own. DbCursor puts a cursor and its request record on top and
// has to be destroyed before the connection it uses. Parameter datasets are built on the heap,
// filled cell by cell and handed to the cursor, which then owns them. The last two helpers run a
// statement through a temporary cursor and read back what another session can see.
DbConnFixture::DbConnFixture(uint32_t stmt_cache)
{
    conn.env = &env;
    conn.stmt_cache_size = stmt_cache;
    conn.autocommit = 1;
    db.conn = &conn;
    conn.db = &db;
    EXPECT_EQ(OCI_SUCCESS, OCIEnvCreate(&db.envhp, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr,
                                        nullptr, 0, nullptr));
    db.owns_env = 1;
    EXPECT_EQ(OCI_SUCCESS, OCIHandleAlloc(db.envhp, (void **)&err.errhp, OCI_HTYPE_ERROR, 0, nullptr));
    err.envhp = db.envhp;
    err.next = 1;
    db.err = &err;
    EXPECT_EQ(OCI_SUCCESS, OCIHandleAlloc(db.envhp, (void **)&db.srvhp, OCI_HTYPE_SERVER, 0, nullptr));
    EXPECT_EQ(OCI_SUCCESS, OCIHandleAlloc(db.envhp, (void **)&db.svchp, OCI_HTYPE_SVCCTX, 0, nullptr));
    EXPECT_EQ(OCI_SUCCESS, OCIHandleAlloc(db.envhp, (void **)&db.authp, OCI_HTYPE_SESSION, 0, nullptr));
    EXPECT_EQ(OCI_SUCCESS, OCIServerAttach(db.srvhp, err.errhp, (const OraText *)"ORCL", 4, OCI_DEFAULT));
    // The service context needs its attached server before the session begins; the session is put
    // into it only after the begin has succeeded.
    OCIAttrSet(db.svchp, OCI_HTYPE_SVCCTX, db.srvhp, 0, OCI_ATTR_SERVER, err.errhp);
    OCIAttrSet(db.authp, OCI_HTYPE_SESSION, (void *)"SCOTT", 5, OCI_ATTR_USERNAME, err.errhp);
    OCIAttrSet(db.authp, OCI_HTYPE_SESSION, (void *)inst.scott_pw.c_str(), (ub4)inst.scott_pw.size(),
               OCI_ATTR_PASSWORD, err.errhp);
    // Statement caching has to be chosen when the session begins; the size set further down only
    // adjusts it.
    EXPECT_EQ(OCI_SUCCESS, OCISessionBegin(db.svchp, err.errhp, db.authp, OCI_CRED_RDBMS,
                                           stmt_cache ? OCI_STMT_CACHE : OCI_DEFAULT));
    OCIAttrSet(db.svchp, OCI_HTYPE_SVCCTX, db.authp, 0, OCI_ATTR_SESSION, err.errhp);
    if (stmt_cache) {
        ub4 n = stmt_cache;
        OCIAttrSet(db.svchp, OCI_HTYPE_SVCCTX, &n, sizeof n, OCI_ATTR_STMTCACHESIZE, err.errhp);
    }
}

// Undoes the constructor backwards: the session ends before the server is detached, and the
// environment handle goes last because the others were allocated from it.
DbConnFixture::~DbConnFixture()
{
    OCISessionEnd(db.svchp, err.errhp, db.authp, OCI_DEFAULT);
    OCIServerDetach(db.srvhp, err.errhp, OCI_DEFAULT);
    OCIHandleFree(db.authp, OCI_HTYPE_SESSION);
    OCIHandleFree(db.svchp, OCI_HTYPE_SVCCTX);
    OCIHandleFree(db.srvhp, OCI_HTYPE_SERVER);
    OCIHandleFree(err.errhp, OCI_HTYPE_ERROR);
    OCIHandleFree(db.envhp, OCI_HTYPE_ENV);
    ErrList_Free(&conn.errors);
}

DbCursor::DbCursor(DbConnFixture &f)
{
    rec.conn = &f.conn;
    EXPECT_EQ(RC_OK, DB_Curs_New(&f.db, &rec, &curs));
    rec.db = curs;
}

DbCursor::~DbCursor()
{
    // The cursor goes first, while the record it was made with still holds its texts, parameters
    // and descriptions.
    DB_Curs_Delete(curs);
    free(rec.request.text);
    free(rec.request.translated);
    free_dataset(rec.params);
    if (rec.cols)
        coldesc_Free(rec.cols, rec.ncols);
    if (rec.param_descs)
        coldesc_Free(rec.param_descs, rec.nparams);
    ErrList_Free(&rec.errors);
}

uint32_t DbCursor::prepare(const std::string &sql, uint16_t kind, bool params)
{
    free(rec.request.text);
    free(rec.request.translated);
    rec.request.text = strdup(sql.c_str());
    // Two separate copies, since each pointer is freed on its own. The statement is passed on
    // untranslated.
    rec.request.translated = strdup(sql.c_str());
    rec.request.kind = kind;
    rec.request.flags = params ? REQ_F_PARAMS : 0;
    return DB_Prepare(curs);
}

// Takes ownership of ds and frees the previous dataset, so the one already set must not be passed
// again.
void DbCursor::set_params(Dataset *ds)
{
    free_dataset(rec.params);
    rec.params = ds;
}

std::string DbCursor::error() const
{
    return rec.errors.head ? std::string(rec.errors.head->message) : std::string();
}

int32_t DbCursor::native() const
{
    return rec.errors.head ? rec.errors.head->native_error : 0;
}

// Each pair gives a column's C type and length. The element sizes have to be set before the rows
// are allocated, because they determine how much each column needs. Release the result with
// free_dataset or hand it to set_params.
Dataset *make_dataset(const std::vector<std::pair<uint32_t, uint32_t>> &cols, uint32_t rows)
{
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    EXPECT_EQ(RC_OK, Dataset_Init(ds, (uint16_t)cols.size()));
    for (size_t i = 0; i < cols.size(); i++) {
        ds->cols[i].ctype = cols[i].first;
        ds->cols[i].elem_size = Dataset_CTypeSize(cols[i].first, cols[i].second);
    }
    ds->ncols = (uint16_t)cols.size();
    EXPECT_EQ(RC_OK, Dataset_AllocRows(ds, rows));
    return ds;
}

void free_dataset(Dataset *ds)
{
    if (!ds)
        return;
    Dataset_Free(ds);
    free(ds);
}

void set_long(Dataset *ds, uint32_t col, uint32_t row, int32_t v)
{
    // Cells lie one after another, so with an element size of 4, row 2 starts at byte 8. memcpy
    // works at any alignment.
    memcpy(ds->cols[col].data + (size_t)row * ds->cols[col].elem_size, &v, 4);
    ds->cols[col].ind[row] = IND_VALUE;
}

void set_text(Dataset *ds, uint32_t col, uint32_t row, const char *s)
{
    DatasetColumn *c = &ds->cols[col];
    // Clearing the whole cell ends the text with a zero and removes the rest of a longer earlier
    // value. The text must be shorter than the element size.
    memset(c->data + (size_t)row * c->elem_size, 0, c->elem_size);
    memcpy(c->data + (size_t)row * c->elem_size, s, strlen(s));
    c->ind[row] = IND_VALUE;
}

// Stores a heap copy in a long cell. length counts characters for CT_LONGWCHAR, so 5 means 10
// bytes, and bytes otherwise. The old buffer is freed, so the cell must hold null or a buffer from
// malloc.
void set_long_cell(DatasetColumn *col, uint32_t row, const void *p, uint32_t length)
{
    DatasetLongCell lc;
    memcpy(&lc, col->data + (size_t)row * col->elem_size, sizeof lc);
    free(lc.buffer);
    size_t bytes = col->ctype == CT_LONGWCHAR ? 2 * (size_t)length : length;
    // An empty value still gets one byte, so its buffer is not null.
    lc.buffer = malloc(bytes ? bytes : 1);
    memcpy(lc.buffer, p, bytes);
    lc.length = length;
    memcpy(col->data + (size_t)row * col->elem_size, &lc, sizeof lc);
    col->ind[row] = IND_VALUE;
}

// Converts UTF-8 to UTF-16 and expects well-formed input, since continuation bytes are not
// checked.
std::u16string u16(const std::string &s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp;
        int n;
        // The lead byte gives the length n and the top bits. For C3 A9, C3 >> 5 is 6, so n is 2
        // and the value is (3 << 6) | 29 hex = E9 hex.
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        for (int k = 1; k < n; k++)
            cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            // Code points above FFFF become a surrogate pair: 1F600 less 10000 is F600, whose
            // upper part 3D gives D83D and whose lower ten bits 200 give DE00.
            cp -= 0x10000;
            out += (char16_t)(0xD800 + (cp >> 10));
            out += (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
    }
    return out;
}

uint32_t run_on_conn(ConnRecord *r, const std::string &sql, uint16_t kind)
{
    CursorRecord cr{};
    cr.conn = r;
    DB_Curs *c = nullptr;
    EXPECT_EQ(RC_OK, DB_Curs_New(r->db, &cr, &c));
    cr.request.translated = const_cast<char *>(sql.c_str());
    cr.request.kind = kind;
    uint32_t rc = DB_Prepare(c);
    // Asks for a commit with the execute only for DML under autocommit and outside a global
    // transaction.
    if (rc == RC_OK)
        rc = DB_Execute(c, kind == REQ_KIND_DML && r->autocommit && !db_InGlobalTxn(r));
    // The text was borrowed from sql, so the pointer is cleared before the cursor is deleted.
    cr.request.translated = nullptr;
    DB_Curs_Delete(c);
    return rc;
}

// Reads through a session of its own, which cannot see uncommitted rows of the connection under
// test.
std::string committed_rows_of_t(const TestInstance &inst)
{
    Session s;
    EXPECT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw, "ORCL"));
    std::string r = s.rows("SELECT N FROM T ORDER BY N");
    s.logoff();
    return r;
}
