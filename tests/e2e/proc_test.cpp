/* Stored procedure calls over the wire: the real agent on a demo instance runs its example procedures through
 * {call ...} and {?=call ...}, hands the output values out with a fetch of 0 rows after 80, a REF CURSOR's rows
 * as a result set followed by more results, and a failing call's own database error. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "records/xdr_types.h"
#include "rpc/xdr_msg.h"
#include "session_support.h"
#include "testclient/testclient.h"
#include "util/dsops.h"
#include "util/rescode.h"

namespace e2e {
namespace {

constexpr uint32_t P_SETPARAMDESCS = 19;
constexpr uint32_t P_MORERESULTS = 25;

const Transport kTcp = {"TcpClear", "tcp", TC_KIND_TCP, 0, false, ""};

uint32_t set_descs(Client &k, uint32_t cur, std::vector<ParamDesc> d)
{
    SetParamDescsArgs args = {cur, (uint32_t)d.size(), d.data()};
    uint32_t rc = 999;
    EXPECT_EQ(TC_OK, tc_call(k.c, P_SETPARAMDESCS, reinterpret_cast<xdrproc_t>(xdr_SetParamDescsArgs), &args,
                             reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc))
        << k.c->err;
    return rc;
}

ParamDesc desc(uint32_t ctype, int32_t sql_type, uint32_t size)
{
    ParamDesc d{};
    d.sql_type = sql_type;
    d.ctype = ctype;
    d.column_size = size;
    return d;
}

struct ProcOverTheWire : ::testing::Test {
    DemoAgent agent;
    std::unique_ptr<Client> k;
    uint32_t cur = 0;
    void SetUp() override
    {
        ASSERT_TRUE(agent.start("tcp")) << agent.broker.out << agent.broker.err;
        k = agent.client(kTcp);
        ASSERT_NE(nullptr, k->c);
        k->open("DEMO", agent.demo_pw);
        ASSERT_EQ(RC_OK, k->handle_result(P_ALLOC, k->conn, &cur));
    }
    void TearDown() override
    {
        if (k) {
            EXPECT_EQ(RC_OK, k->handle_call(P_FREE, cur));
            k->close();
        }
    }
};

TEST_F(ProcOverTheWire, OutputValuesComeWithAFetchOfNoRows)
{
    // IN, IN and OUT: the output after 80
    ASSERT_EQ(RC_OK, k->prepare(cur, "{call RAISE_SALARY(?, ?, ?)}")) << k->errors(cur);
    ASSERT_EQ(RC_OK, k->set_params(cur, params({1})));
    EXPECT_EQ(RC_WRONG_PARAMETER_COUNT, k->handle_call(P_EXECUTE, cur)) << "two inputs are needed";
    EXPECT_NE(std::string::npos, k->errors(cur).find("07001"));
    Dataset *ps = params({1});
    ASSERT_EQ(RC_OK, Dataset_InsertColumn(ps, 1, CT_LONG, 4));
    int32_t ten = 10;
    memcpy(ps->cols[1].data, &ten, 4);
    ps->cols[1].ind[0] = IND_VALUE;
    ASSERT_EQ(RC_OK, k->set_params(cur, ps));
    ASSERT_EQ(RC_OK, set_descs(*k, cur,
                               {desc(CT_LONG, 4, 10), desc(CT_LONG, 4, 10), desc(CT_DOUBLE, 8, 15)}));
    ASSERT_EQ(RC_HAS_OUTPUT_PARAMETERS, k->handle_call(P_EXECUTE, cur)) << k->errors(cur);
    EXPECT_EQ("1210", k->fetch(cur, 0));
    EXPECT_EQ("1210", k->query("SELECT SALARY FROM STAFF WHERE ID = 1"));
    // a function with the return form
    ASSERT_EQ(RC_OK, k->prepare(cur, "{?=call DEPT_NAME(?)}")) << k->errors(cur);
    ASSERT_EQ(RC_OK, k->set_params(cur, params({20})));
    ASSERT_EQ(RC_OK, set_descs(*k, cur, {desc(CT_STRING, 12, 30), desc(CT_LONG, 4, 10)}));
    ASSERT_EQ(RC_HAS_OUTPUT_PARAMETERS, k->handle_call(P_EXECUTE, cur)) << k->errors(cur);
    EXPECT_EQ("RESEARCH", k->fetch(cur, 0));
    // the procedure's own error, not a syntax error
    ps = params({1});
    ASSERT_EQ(RC_OK, Dataset_InsertColumn(ps, 1, CT_LONG, 4));
    int32_t minus = -5;
    memcpy(ps->cols[1].data, &minus, 4);
    ps->cols[1].ind[0] = IND_VALUE;
    ASSERT_EQ(RC_OK, k->prepare(cur, "{call RAISE_SALARY(?, ?, ?)}")) << k->errors(cur);
    ASSERT_EQ(RC_OK, k->set_params(cur, ps));
    ASSERT_EQ(RC_OK, set_descs(*k, cur,
                               {desc(CT_LONG, 4, 10), desc(CT_LONG, 4, 10), desc(CT_DOUBLE, 8, 15)}));
    EXPECT_EQ(RC_GENERAL_ERROR, k->handle_call(P_EXECUTE, cur));
    std::string e = k->errors(cur);
    EXPECT_NE(std::string::npos, e.find("a raise cannot be negative")) << e;
    EXPECT_EQ(std::string::npos, e.find("37000")) << e;
}

TEST_F(ProcOverTheWire, RefCursorRowsThenNoMoreResults)
{
    ASSERT_EQ(RC_OK, k->prepare(cur, "{call STAFF_OF_DEPT(?)}")) << k->errors(cur);
    ASSERT_EQ(RC_OK, k->set_params(cur, params({30})));
    ASSERT_EQ(RC_OK, k->handle_call(P_EXECUTE, cur)) << k->errors(cur);
    EXPECT_EQ("4,DAVIS,SALESMAN;5,EVANS,SALESMAN", k->fetch(cur, 10));
    EXPECT_EQ(RC_NO_MORE_RESULTS, k->handle_call(P_MORERESULTS, cur));
    // the same call again, with another department
    ASSERT_EQ(RC_OK, k->set_params(cur, params({10})));
    ASSERT_EQ(RC_OK, k->handle_call(P_EXECUTE, cur)) << k->errors(cur);
    EXPECT_EQ("3,CLARK,MANAGER", k->fetch(cur, 10));
    // a parameter marker inside an expression is refused at prepare
    EXPECT_EQ(RC_GENERAL_ERROR, k->prepare(cur, "{call RAISE_SALARY(?, ABS(?), ?)}"));
    EXPECT_NE(std::string::npos, k->errors(cur).find("The stored procedure call is too complex"));
}

} // namespace
} // namespace e2e
