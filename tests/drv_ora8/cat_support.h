/* Test helpers for the catalog and description operations: the driver's environment and one SCOTT
 * connection on a fresh stand-in instance holding the dictionary fixture of two owners (a grant, a synonym,
 * comments, a composite primary key, a foreign key, a unique index and every column type), all reached
 * through the driver's engine table; and renderings of what a client receives. */
#ifndef TESTS_DRV_ORA8_CAT_SUPPORT_H
#define TESTS_DRV_ORA8_CAT_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "dict_fixture.h"
#include "records/engine.h"
#include "records/records.h"
#include "oci_support.h"
#include "util/dataset.h"


class CatalogFixture : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0;
    uint32_t conn = 0;
    uint32_t cur = 0;
    void SetUp() override;
    void TearDown() override;
    ConnRecord *conn_rec();
    CursorRecord *curs_rec(uint32_t h);
    /* every record of the handle's list joined by "|"; the list is emptied */
    std::string errors_of(uint32_t handle);
    /* prepare and execute on the fixture's cursor */
    void run(const char *sql);
};

/* The cell as text: null_text for a null, numbers in decimal, texts (long ones too) as they stand. */
std::string cell_text(const Dataset &ds, uint32_t col, uint32_t row, const char *null_text = "~");

/* What a client receives from the cursor: the column labels with their SQL types ("NAME:type") joined by
 * ",", then one line per row, cells joined by "|"; fetched in blocks of block rows until an empty block. */
std::string result_of(uint32_t cursor, uint16_t block = 100);

/* The column descriptions of slot 15 rendered one per line: label, Oracle type, SQL type, column size,
 * decimal digits, display size, C type, octet length, nullability bits. */
std::string descs_of(const ColumnDesc *d, uint16_t n);

#endif
