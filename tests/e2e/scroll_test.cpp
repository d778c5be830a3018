/* A static cursor scrolled over the wire: the client sets the cursor options, prepares and executes through
 * the agent, and fetches rowsets by absolute and relative row (procedure 42) with their row statuses. */
#include <gtest/gtest.h>

#include <string>

#include "rpc/xdr_msg.h"
#include "session_support.h"
#include "util/rescode.h"
#include "util/rowstat.h"

namespace e2e {
namespace {

constexpr uint32_t P_EXTENDED_FETCH = 42;
constexpr uint32_t ATTR_CURSOR_TYPE = 0x32030006u;
constexpr uint32_t ATTR_ROWSET_SIZE = 0x32030009u;
constexpr uint32_t ATTR_ROWS = 0x32010000u;

struct Rowset {
    uint32_t rc = 999;
    std::string rows;     /* first column of each row, joined by "," */
    std::string statuses; /* one digit per status */
    int32_t row_count = 0;
};

Rowset extended_fetch(Client &k, uint32_t cursor, int32_t row, int32_t fetch_type = 0)
{
    ExtendedFetchArgs args = {cursor, row, fetch_type};
    ExtendedFetchResult r{};
    r.rc = 999;
    Rowset out;
    EXPECT_EQ(TC_OK, tc_call(k.c, P_EXTENDED_FETCH, reinterpret_cast<xdrproc_t>(xdr_ExtendedFetchArgs), &args,
                             reinterpret_cast<xdrproc_t>(xdr_ExtendedFetchResult), &r))
        << k.c->err;
    out.rc = r.rc;
    out.row_count = r.row_count;
    if (r.set != nullptr) {
        for (uint32_t i = 0; r.set->rows != nullptr && i < r.set->rows->nrows; i++)
            out.rows += (i ? "," : "") + cell_text(*r.set->rows, 0, i);
        for (uint32_t i = 0; i < r.set->count; i++)
            out.statuses += std::to_string(r.set->statuses[i]);
    }
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_ExtendedFetchResult), &r);
    return out;
}

/* Allocates a cursor of the given type (3 static, 1 keyset-driven) with rowset 10, prepares and executes sql;
 * each step must succeed (fatal failures). */
void open_cursor(Client &k, uint32_t type, const char *sql, uint32_t *cur)
{
    ASSERT_EQ(RC_OK, k.handle_result(P_ALLOC, k.conn, cur));
    uint32_t rc = 999;
    ASSERT_EQ(TC_OK, tc_set_option(k.c, *cur, ATTR_CURSOR_TYPE, TC_VALUE_NUMBER, nullptr, type, &rc));
    ASSERT_EQ(RC_OK, rc);
    ASSERT_EQ(TC_OK, tc_set_option(k.c, *cur, ATTR_ROWSET_SIZE, TC_VALUE_NUMBER, nullptr, 10, &rc));
    ASSERT_EQ(RC_OK, rc);
    ASSERT_EQ(RC_OK, k.prepare(*cur, sql)) << k.errors(*cur);
    ASSERT_EQ(RC_OK, k.handle_call(P_EXECUTE, *cur)) << k.errors(*cur);
}

TEST(Scrolling, StaticCursorOverTheWire)
{
    DemoAgent agent;
    ASSERT_TRUE(agent.start("tcp")) << agent.broker.out << agent.broker.err;
    std::string script = "CREATE TABLE SC (N NUMBER(5));";
    for (int i = 1; i <= 25; i++)
        script += "INSERT INTO SC VALUES (" + std::to_string(i) + ");";
    agent.run_script("DEMO", script);

    std::unique_ptr<Client> k = agent.client(Transport{"TcpClear", "tcp", TC_KIND_TCP, 0, false, ""});
    ASSERT_NE(nullptr, k->c);
    k->open("DEMO", agent.demo_pw);
    uint32_t cur = 0;
    ASSERT_NO_FATAL_FAILURE(open_cursor(*k, 3, "SELECT N FROM SC ORDER BY N", &cur));

    Rowset r = extended_fetch(*k, cur, 1);
    ASSERT_EQ(RC_OK, r.rc) << k->errors(cur);
    EXPECT_EQ("1,2,3,4,5,6,7,8,9,10", r.rows);
    EXPECT_EQ("0000000000", r.statuses);
    EXPECT_EQ(25, r.row_count);
    r = extended_fetch(*k, cur, 0); /* the last rowset */
    EXPECT_EQ("16,17,18,19,20,21,22,23,24,25", r.rows);
    r = extended_fetch(*k, cur, -1); /* the last row */
    EXPECT_EQ("25", r.rows);
    EXPECT_EQ("0333333333", r.statuses);
    r = extended_fetch(*k, cur, 6); /* back again */
    EXPECT_EQ("6,7,8,9,10,11,12,13,14,15", r.rows);
    EXPECT_EQ(RC_FETCH_BEYOND_END, extended_fetch(*k, cur, 26).rc);

    GetInfoArgs ga = {cur, ATTR_ROWS};
    GetInfoResult gr{};
    ASSERT_EQ(TC_OK, tc_call(k->c, P_GETINFO, reinterpret_cast<xdrproc_t>(xdr_GetInfoArgs), &ga,
                             reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &gr));
    EXPECT_EQ(RC_OK, gr.rc);
    EXPECT_EQ(25, gr.value.number);
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &gr);

    EXPECT_EQ(RC_OK, k->handle_call(P_FREE, cur));
    k->close();
}

/* A keyset-driven and a dynamic cursor over a keyed table while another session (the administration tool's)
 * deletes and inserts rows between the fetches. */
TEST(Scrolling, KeysetAndDynamicCursorsSeeOtherSessionsChanges)
{
    DemoAgent agent;
    ASSERT_TRUE(agent.start("tcp")) << agent.broker.out << agent.broker.err;
    std::string script = "CREATE TABLE KS (N NUMBER(5) PRIMARY KEY, S VARCHAR2(10));";
    for (int i = 1; i <= 25; i++)
        script += "INSERT INTO KS VALUES (" + std::to_string(i) + ", 's" + std::to_string(i) + "');";
    agent.run_script("DEMO", script + "COMMIT;");

    std::unique_ptr<Client> k = agent.client(Transport{"TcpClear", "tcp", TC_KIND_TCP, 0, false, ""});
    ASSERT_NE(nullptr, k->c);
    k->open("DEMO", agent.demo_pw);
    uint32_t cur = 0;
    ASSERT_NO_FATAL_FAILURE(open_cursor(*k, 1, "SELECT N, S FROM KS", &cur));
    uint32_t rc = 999;
    agent.run_script("DEMO", "DELETE FROM KS WHERE N IN (2, 4, 7); INSERT INTO KS VALUES (0, 'new'); COMMIT;");
    Rowset r = extended_fetch(*k, cur, 1);
    ASSERT_EQ(RC_OK, r.rc) << k->errors(cur);
    EXPECT_EQ("1,<null>,3,<null>,5,6,<null>,8,9,10", r.rows);
    EXPECT_EQ("0101001000", r.statuses);
    EXPECT_EQ(25, r.row_count);
    r = extended_fetch(*k, cur, 0);
    EXPECT_EQ("16,17,18,19,20,21,22,23,24,25", r.rows);
    ASSERT_EQ(RC_OK, k->handle_call(P_FREE, cur));

    /* a client that drives dynamic cursors asks whether the scrollable layer is there, which tells the
     * driver that it is */
    GetInfoArgs ga = {k->conn, 0x22010008u};
    GetInfoResult gr{};
    ASSERT_EQ(TC_OK, tc_call(k->c, P_GETINFO, reinterpret_cast<xdrproc_t>(xdr_GetInfoArgs), &ga,
                             reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &gr));
    EXPECT_EQ(RC_OK, gr.rc);
    tc_free_result(reinterpret_cast<xdrproc_t>(xdr_GetInfoResult), &gr);
    ASSERT_EQ(RC_OK, k->handle_result(P_ALLOC, k->conn, &cur));
    ASSERT_EQ(TC_OK, tc_set_option(k->c, cur, ATTR_CURSOR_TYPE, TC_VALUE_NUMBER, nullptr, 2, &rc));
    uint32_t type_rc = rc;
    ASSERT_EQ(TC_OK, tc_set_option(k->c, cur, ATTR_ROWSET_SIZE, TC_VALUE_NUMBER, nullptr, 10, &rc));
    ASSERT_EQ(RC_OK, k->prepare(cur, "SELECT N, S FROM KS")) << k->errors(cur);
    ASSERT_EQ(RC_OK, k->handle_call(P_EXECUTE, cur)) << k->errors(cur);
    r = extended_fetch(*k, cur, 0, 1); /* the first NEXT of a fresh cursor: the first rowset */
    ASSERT_EQ(RC_OK, r.rc) << k->errors(cur) << " cursor type option " << type_rc;
    EXPECT_EQ("0,1,3,5,6,8,9,10,11,12", r.rows);
    agent.run_script("DEMO", "INSERT INTO KS VALUES (4, 'back'); COMMIT;");
    r = extended_fetch(*k, cur, 0, 2);
    EXPECT_EQ("0,1,3,4,5,6,8,9,10,11", r.rows);
    r = extended_fetch(*k, cur, 0, 1);
    r = extended_fetch(*k, cur, 0, 1);
    EXPECT_EQ("22,23,24,25", r.rows);
    EXPECT_EQ(RC_FETCH_BEYOND_END, extended_fetch(*k, cur, 0, 1).rc);
    EXPECT_EQ(RC_OK, k->handle_call(P_FREE, cur));
    k->close();
}

} // namespace
} // namespace e2e
