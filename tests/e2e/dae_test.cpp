/* Values sent after the execute over the wire: the real agent on a demo instance answers an execute that
 * waits for a value with 102, names the missing cell through ParamData, takes the value in pieces through
 * PutData, and runs the statement at the last ParamData. */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rpc/xdr_msg.h"
#include "records/xdr_types.h"
#include "session_support.h"
#include "testclient/testclient.h"
#include "util/rescode.h"

namespace e2e {
namespace {

constexpr uint32_t P_PUTDATA = 29;
constexpr uint32_t P_PARAMDATA = 41;

const Transport kTcp = {"TcpClear", "tcp", TC_KIND_TCP, 0, false, ""};

ParamDataResult param_data(Client &k, uint32_t cursor)
{
    ParamDataResult r{};
    // This value stays in place when the call fails before a result is decoded, so the caller's
    // comparison fails instead of reading a zeroed structure as an answer.
    r.rc = 999;
    EXPECT_EQ(TC_OK, tc_call(k.c, P_PARAMDATA, reinterpret_cast<xdrproc_t>(xdr_Handle), &cursor,
                             reinterpret_cast<xdrproc_t>(xdr_ParamDataResult), &r))
        << k.c->err;
    return r;
}

uint32_t put_data(Client &k, uint32_t cursor, const std::string &piece)
{
    // The length is the piece's own size with no terminator: "ADA" goes out as 3 bytes. The
    // pointer borrows from piece, which has to stay alive until tc_call returns.
    PutDataArgs a = {cursor, CT_STRING, 0, static_cast<uint32_t>(piece.size()),
                     reinterpret_cast<uint8_t *>(const_cast<char *>(piece.data()))};
    uint32_t rc = 999;
    EXPECT_EQ(TC_OK, tc_call(k.c, P_PUTDATA, reinterpret_cast<xdrproc_t>(xdr_PutDataArgs), &a,
                             reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc))
        << k.c->err;
    return rc;
}

TEST(DataAtExecution, ValueSentInPiecesAfterTheExecute)
{
    DemoAgent agent;
    ASSERT_TRUE(agent.start("tcp")) << agent.broker.out << agent.broker.err;
    std::unique_ptr<Client> k = agent.client(kTcp);
    ASSERT_NE(nullptr, k->c);
    k->open("DEMO", agent.demo_pw);
    uint32_t cur = 0;
    ASSERT_EQ(RC_OK, k->handle_result(P_ALLOC, k->conn, &cur));
    ASSERT_EQ(RC_OK, k->prepare(cur, "INSERT INTO STAFF (ID, NAME) VALUES (?, ?)"));
    Dataset *ds = params({11}, {"-"});
    // Row 0 of the second column is marked as coming later, so the "-" given above is only a
    // filler. Columns and rows count from zero here, which is why ParamData is expected to name
    // column 1, row 0.
    ds->cols[1].ind[0] = IND_DATA_AT_EXEC;
    ASSERT_EQ(RC_OK, k->set_params(cur, ds));
    EXPECT_EQ(RC_NEEDS_DATA_AT_EXEC, k->handle_call(P_EXECUTE, cur));
    // A piece is refused until ParamData has named the cell it belongs to. The refusal must not
    // end the pending execute, because the steps below carry on with it.
    EXPECT_EQ(RC_SEQUENCE_ERROR, put_data(*k, cur, "too early"));
    ParamDataResult r = param_data(*k, cur);
    EXPECT_EQ(RC_NEEDS_DATA_AT_EXEC, r.rc);
    EXPECT_EQ(1, r.column);
    EXPECT_EQ(0, r.row);
    // Successive pieces for one cell are joined in the order sent: "ADA" and "MS" become the
    // "ADAMS" that the query reads back at the end.
    EXPECT_EQ(RC_OK, put_data(*k, cur, "ADA"));
    EXPECT_EQ(RC_OK, put_data(*k, cur, "MS"));
    // This ParamData closes the value. No other cell is marked as missing, so the answer is the
    // outcome of the statement itself rather than another request for data.
    r = param_data(*k, cur);
    EXPECT_EQ(RC_OK, r.rc) << k->errors(cur) << agent.log();
    EXPECT_EQ(0u, r.count);
    // Once the statement has run, nothing is waiting on the cursor, and a further ParamData is out
    // of sequence.
    EXPECT_EQ(RC_SEQUENCE_ERROR, param_data(*k, cur).rc);
    EXPECT_EQ(RC_OK, k->handle_call(P_FREE, cur));
    EXPECT_EQ("ADAMS", k->query("SELECT NAME FROM STAFF WHERE ID = 11"));
    k->close();
    EXPECT_EQ(0, agent.stop());
}

} // namespace
} // namespace e2e
