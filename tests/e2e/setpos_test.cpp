/* Positioned changes over the wire: a keyset-driven cursor with lock concurrency fetched through the agent,
 * then a row of its rowset updated and another deleted by position (procedure 27), seen in the table. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "rpc/xdr_msg.h"
#include "session_support.h"
#include "util/rescode.h"
#include "util/rowstat.h"

namespace e2e {
namespace {

// Drives a keyset cursor through the agent and changes rows by their place in the fetched rowset
// instead of by a WHERE clause. The test fills a table, sets the cursor options, executes a query
// and calls fetch_at to place the rowset. It then has set_pos send one update and one delete
// against that rowset, and a separate query reads the table back. The order matters, since a
// position means nothing until a rowset has been fetched.
constexpr uint32_t P_SETPOS = 27;
constexpr uint32_t P_EXTENDED_FETCH = 42;
constexpr uint32_t ATTR_CURSOR_TYPE = 0x32030006u;
constexpr uint32_t ATTR_CONCURRENCY = 0x32030007u;
constexpr uint32_t ATTR_ROWSET_SIZE = 0x32030009u;

uint32_t fetch_at(Client &k, uint32_t cursor, int32_t row)
{
    ExtendedFetchArgs args = {cursor, row, 0};
    ExtendedFetchResult r{};
    // Preset to a value that is not RC_OK, so a call that fails before a reply is decoded cannot
    // pass for success.
    r.rc = 999;
    EXPECT_EQ(TC_OK, tc_call(k.c, P_EXTENDED_FETCH, reinterpret_cast<xdrproc_t>(xdr_ExtendedFetchArgs), &args,
                             reinterpret_cast<xdrproc_t>(xdr_ExtendedFetchResult), &r))
        << k.c->err;
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_ExtendedFetchResult), &r);
    return r.rc;
}

/* One text column of one row, the new value of an update. */
Dataset *text_values(const char *text)
{
    // On the heap because set_pos releases the struct itself with free after sending it.
    Dataset *ds = static_cast<Dataset *>(calloc(1, sizeof(Dataset)));
    EXPECT_EQ(RC_OK, Dataset_Init(ds, 1));
    ds->ncols = 1;
    ds->cols[0].ctype = CT_STRING;
    ds->cols[0].elem_size = Dataset_CTypeSize(CT_STRING, 20);
    EXPECT_EQ(RC_OK, Dataset_AllocRows(ds, 1));
    ds->nrows = 1;
    // Copies the terminator too and checks no length, so text must fit the element size set above.
    memcpy(ds->cols[0].data, text, strlen(text) + 1);
    ds->cols[0].ind[0] = IND_VALUE;
    return ds;
}

/* SetPos of one row (the values dataset is freed here after it was sent); the statuses as digits. */
uint32_t set_pos(Client &k, uint32_t cursor, int32_t row, uint16_t op, Dataset *values, uint16_t column,
                 std::string *statuses)
{
    uint16_t cols[1] = {column};
    // A call without values, as for the delete, sends a column count of 0 and a null column list.
    SetPosArgs a = {cursor, row, op, 0, values, values ? 1u : 0u, values ? cols : nullptr};
    SetPosResult r{};
    r.rc = 999;
    EXPECT_EQ(TC_OK, tc_call(k.c, P_SETPOS, reinterpret_cast<xdrproc_t>(xdr_SetPosArgs), &a,
                             reinterpret_cast<xdrproc_t>(xdr_SetPosResult), &r))
        << k.c->err;
    // Cleared first, so a reused string holds this call's statuses only.
    statuses->clear();
    for (uint32_t i = 0; i < r.count; i++)
        *statuses += std::to_string(r.statuses[i]);
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_SetPosResult), &r);
    if (values) {
        Dataset_Free(values);
        free(values);
    }
    return r.rc;
}

TEST(Positioned, UpdateAndDeleteByPositionThroughTheAgent)
{
    DemoAgent agent;
    ASSERT_TRUE(agent.start("tcp")) << agent.broker.out << agent.broker.err;
    std::string script = "CREATE TABLE SP (N NUMBER(5) PRIMARY KEY, S VARCHAR2(10));";
    for (int i = 1; i <= 10; i++)
        script += "INSERT INTO SP VALUES (" + std::to_string(i) + ", 's" + std::to_string(i) + "');";
    agent.run_script("DEMO", script + "COMMIT;");

    std::unique_ptr<Client> k = agent.client(Transport{"TcpClear", "tcp", TC_KIND_TCP, 0, false, ""});
    ASSERT_NE(nullptr, k->c);
    k->open("DEMO", agent.demo_pw);
    uint32_t cur = 0, rc = 999;
    ASSERT_EQ(RC_OK, k->handle_result(P_ALLOC, k->conn, &cur));
    ASSERT_EQ(TC_OK, tc_set_option(k->c, cur, ATTR_CURSOR_TYPE, TC_VALUE_NUMBER, nullptr, 1, &rc));
    ASSERT_EQ(RC_OK, rc);
    ASSERT_EQ(TC_OK, tc_set_option(k->c, cur, ATTR_CONCURRENCY, TC_VALUE_NUMBER, nullptr, 2, &rc));
    ASSERT_EQ(RC_OK, rc);
    ASSERT_EQ(TC_OK, tc_set_option(k->c, cur, ATTR_ROWSET_SIZE, TC_VALUE_NUMBER, nullptr, 3, &rc));
    ASSERT_EQ(RC_OK, rc);
    ASSERT_EQ(RC_OK, k->prepare(cur, "SELECT N, S FROM SP ORDER BY N")) << k->errors(cur);
    ASSERT_EQ(RC_OK, k->handle_call(P_EXECUTE, cur)) << k->errors(cur);
    // With a rowset size of 3, fetching at row 4 brings in N = 4, 5 and 6.
    ASSERT_EQ(RC_OK, fetch_at(*k, cur, 4)) << k->errors(cur);

    std::string st;
    // Position 1 of the rowset is N = 4, and column 2 of the select list is S.
    EXPECT_EQ(RC_OK, set_pos(*k, cur, 1, 2, text_values("changed"), 2, &st)) << k->errors(cur);
    EXPECT_EQ("2", st);
    // Position 3 is N = 6; position 2, N = 5, is left alone.
    EXPECT_EQ(RC_OK, set_pos(*k, cur, 3, 3, nullptr, 0, &st)) << k->errors(cur);
    EXPECT_EQ("1", st);
    // Row 7 lies outside the rowset and must be unchanged.
    EXPECT_EQ("4,changed;5,s5;7,s7", k->query("SELECT N, S FROM SP WHERE N BETWEEN 4 AND 7 ORDER BY N"));
    EXPECT_EQ(RC_OK, k->handle_call(P_FREE, cur));
    k->close();
}

} // namespace
} // namespace e2e
