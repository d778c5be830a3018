/* Test helpers for the keyset fetch paths: a fresh stand-in instance with a keyed table, the driver's engine
 * table below a cursor state set up as the layer's analysis would leave it, a second session that changes
 * the table, and a hook that runs between the layer's calls below (to change rows while a fetch runs). */
#ifndef TESTS_SCRS_KEYSET_SUPPORT_H
#define TESTS_SCRS_KEYSET_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "oci_support.h"
#include "records/records.h"
#include "scrs/sc_keyset.h"

/* The cell as text: "~" for a null, numbers in decimal, texts as they stand. */
std::string cell_text(const Dataset &ds, uint32_t col, uint32_t row);

class KeysetFixture : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0, conn = 0, conn2 = 0, cur = 0, cur2 = 0, helper = 0, values = 0;
    SCS_CURSOR *s = nullptr;
    RowStatusSet *rss = nullptr;
    ItemList *tables = nullptr;

    /* the table script run as SCOTT before the connections are made */
    virtual std::string script() = 0;
    void SetUp() override;
    void TearDown() override;

    /* the cursor state over sql, as a prepare through the layer leaves it; a keyset-driven cursor with
     * keyset size 0 also gets its full keyset */
    uint32_t open(const char *sql, uint32_t type, uint32_t keyset, uint32_t rowset,
                  uint32_t concurrency = SCS_CC_READ_ONLY);
    /* the second session runs sql and commits */
    void other(const std::string &sql);
    /* column col of every fetched row, "|" between rows, with the row statuses after a "/" */
    std::string rowset(uint32_t col = 0) const;
    /* prepares of the layer's own statements below, in order */
    std::vector<std::string> prepared;
};

/* Calls the hook (once per call, until it is cleared) before the driver executes on the given cursor. */
void keyset_hook_set(uint32_t cursor, std::function<void()> hook);
/* Executes below on the cursor since the last reset. */
int keyset_executes(uint32_t cursor);
void keyset_executes_reset();

/* A script of INSERT statements for rows first..last of a table of (K, NAME, V): NAME 'n<k>' (null when
 * null_every divides k), V = k * 10. */
std::string keyset_rows(const char *table, int first, int last, int null_every = 0);

#endif
