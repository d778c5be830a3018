/* Test helpers for the scrollable cursor layer over the driver on the stand-in: the layer installed once
 * over the driver's table, SCOTT's connection on a fresh instance, and readers of fetched rows. */
#ifndef TESTS_SCRS_SCS_SUPPORT_H
#define TESTS_SCRS_SCS_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drv_support.h"
#include "oci_support.h"
#include "records/engine.h"
#include "records/records.h"

/* The layer's table over the driver's (installed at the first call). */
const EngineTable &scs_table();

/* Every record of the handle's list, joined by "|"; the list is emptied. */
std::string scs_errors(uint32_t handle);

/* The first column of each row of a dataset as a number (a text or number cell). */
std::vector<long> scs_numbers(const Dataset &ds, uint32_t col = 0);

class ScsEngine : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0;
    uint32_t conn = 0;
    const EngineTable &T = scs_table();
    void SetUp() override;
    /* driver settings of the case, set after the scrub and before the environment opens */
    virtual void settings() {}
    void TearDown() override;
    /* a table name of n rows: N 1..n, S 'v<N>' */
    void make_table(const std::string &name, int rows);
    uint32_t alloc();
    uint32_t set_opt(uint32_t cursor, uint32_t attr, uint32_t v);
    uint32_t get_opt(uint32_t cursor, uint32_t attr);
    /* makes cursor static with the given rowset, then prepares and executes sql (fatal failures) */
    void open_static(uint32_t cursor, const char *sql, uint32_t rowset);
    /* the state of a cursor, for looking inside */
    SCS_CURSOR *state(uint32_t cursor);
    /* a scrollable fetch; the first column's numbers of the rows, statuses and the result code */
    struct Fetched {
        uint32_t rc = 0;
        std::vector<long> values;
        std::vector<uint16_t> statuses;
        uint32_t rows = 0;
        int32_t row_count = 0;
        bool set = false;
    };
    Fetched fetch(uint32_t cursor, int32_t row, uint16_t type = 0);
};

#endif
