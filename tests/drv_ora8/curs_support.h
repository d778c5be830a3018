/* Test helpers for the OCI access layer: a connection object logged on with plain OCI calls to a fresh
 * stand-in instance, and cursor records whose statement objects run the layer's prepare, bind, execute and
 * fetch. */
#ifndef TESTS_DRV_ORA8_CURS_SUPPORT_H
#define TESTS_DRV_ORA8_CURS_SUPPORT_H

#include <string>
#include <vector>

#include "drv_ora8/db-curs.h"
#include "records/records.h"
#include "oci_support.h"
#include "util/dataset.h"

/* SCOTT's session on the instance, as the connection object the layer runs on. */
struct DbConnFixture {
    TestInstance inst;
    EnvRecord env{};
    ConnRecord conn{};
    DB_Conn db{};
    OciErrCtx err{};
    explicit DbConnFixture(uint32_t stmt_cache = 0);
    ~DbConnFixture();
    void run(const std::string &script) { inst.run("SCOTT", script); }
};

/* A cursor record with its statement object on the fixture's connection. */
struct DbCursor {
    CursorRecord rec{};
    DB_Curs *curs = nullptr;
    explicit DbCursor(DbConnFixture &f);
    ~DbCursor();
    /* prepares sql; kind REQ_KIND_*, params: the statement has parameter markers */
    uint32_t prepare(const std::string &sql, uint16_t kind, bool params = false);
    /* hands a parameter dataset to the cursor record (owned from then on) */
    void set_params(Dataset *ds);
    /* first error text of the cursor record, "" when none */
    std::string error() const;
    int32_t native() const;
};

/* A dataset of one column per C type and declared length, for rows rows. */
Dataset *make_dataset(const std::vector<std::pair<uint32_t, uint32_t>> &cols, uint32_t rows);
void free_dataset(Dataset *ds);

/* Sets a 4-byte long cell, or a text cell (zero-filled to the column's width, no terminator added), and
 * marks it as a value. */
void set_long(Dataset *ds, uint32_t col, uint32_t row, int32_t v);
void set_text(Dataset *ds, uint32_t col, uint32_t row, const char *s);

/* Sets a long cell (15, 16, 26): bytes for 15 and 16, UTF-16 units for 26. */
void set_long_cell(DatasetColumn *col, uint32_t row, const void *p, uint32_t length);

/* The UTF-16 units of a UTF-8 text. */
std::u16string u16(const std::string &s);

/* Runs one statement on a connected connection record through a statement object of its own; DML commits
 * when the record's autocommit is on and no global transaction is open. */
uint32_t run_on_conn(ConnRecord *r, const std::string &sql, uint16_t kind);

/* The rows of `SELECT N FROM T ORDER BY N` as SCOTT's separate session sees them (what is committed). */
std::string committed_rows_of_t(const TestInstance &inst);

#endif
