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

Rowset extended_fetch(Client &k, uint32_t cursor, int32_t row)
{
    ExtendedFetchArgs args = {cursor, row, 0};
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
    ASSERT_EQ(RC_OK, k->handle_result(P_ALLOC, k->conn, &cur));
    uint32_t rc = 999;
    ASSERT_EQ(TC_OK, tc_set_option(k->c, cur, ATTR_CURSOR_TYPE, TC_VALUE_NUMBER, nullptr, 3, &rc));
    ASSERT_EQ(RC_OK, rc);
    ASSERT_EQ(TC_OK, tc_set_option(k->c, cur, ATTR_ROWSET_SIZE, TC_VALUE_NUMBER, nullptr, 10, &rc));
    ASSERT_EQ(RC_OK, rc);
    ASSERT_EQ(RC_OK, k->prepare(cur, "SELECT N FROM SC ORDER BY N")) << k->errors(cur);
    ASSERT_EQ(RC_OK, k->handle_call(P_EXECUTE, cur)) << k->errors(cur);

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

} // namespace
} // namespace e2e
