/* Failover over the wire: the agent started by the broker on a demo instance with failover reporting
 * enabled, a client that switches it on for its connection, and failovers armed for the agent's next call
 * by the administration program. The client sees the outcome in the result of its call: 183 after a
 * failover that completed, 184 with a record after one that was aborted; the completed failover rolled back
 * the open transaction. */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "records/xdr_types.h"
#include "session_support.h"
#include "testclient/testclient.h"
#include "util/rescode.h"

namespace e2e {
namespace {

const Transport kTcp = {"TcpClear", "tcp", TC_KIND_TCP, 0, false, ""};
constexpr uint32_t ATTR_FAILOVER = 0x22030500u;

class FailoverOverTheWire : public ::testing::Test {
protected:
    DemoAgent agent;
    std::unique_ptr<Client> k;
    void SetUp() override
    {
        agent.extra_env = {{"BRV_TAF_ENABLE", "Y"},
                           {"BRV_TAF_MAX_RETRIES", "2"},
                           {"BRV_TAF_RETRY_INTERVAL", "0"},
                           {"OCISQLITE_FAILOVER_SEAM", "1"}};
        ASSERT_TRUE(agent.start("tcp")) << agent.broker.out << agent.broker.err;
        k = agent.client(kTcp);
        ASSERT_NE(nullptr, k->c);
        ASSERT_NO_FATAL_FAILURE(k->open("DEMO", agent.demo_pw));
        uint32_t rc = 999;
        ASSERT_EQ(TC_OK, tc_set_option(k->c, k->conn, ATTR_FAILOVER, TC_VALUE_NUMBER, nullptr, 1, &rc)) << k->c->err;
        ASSERT_EQ(RC_OK, rc);
    }
    void TearDown() override
    {
        if (k != nullptr && k->c != nullptr)
            k->close();
    }
    void arm(const std::string &plan) { admin("failover " + agent.home + " " + plan); }
};

TEST_F(FailoverOverTheWire, OutcomeReachesTheClientInTheResultOfItsCall)
{
    uint32_t cur = 0;
    ASSERT_EQ(RC_OK, k->handle_result(P_ALLOC, k->conn, &cur));

    /* completed after a retry: 183 and no record; the query's rows are all there */
    ASSERT_EQ(RC_OK, k->prepare(cur, "SELECT ID FROM STAFF WHERE ID <= 3 ORDER BY ID"));
    arm("errors=1");
    EXPECT_EQ(RC_FAILOVER_COMPLETED, k->handle_call(P_EXECUTE, cur));
    EXPECT_EQ("1;2;3", k->fetch(cur, 10));
    EXPECT_EQ("", k->errors(k->conn));
    EXPECT_NE(std::string::npos, agent.log().find("Failover OCI_FO_BEGIN event. [Type = SESSION]")) << agent.log();

    /* aborted: 184 with its record */
    ASSERT_EQ(RC_OK, k->prepare(cur, "SELECT ID FROM STAFF WHERE ID = 1"));
    arm("abort");
    EXPECT_EQ(RC_FAILOVER_ABORTED, k->handle_call(P_EXECUTE, cur));
    EXPECT_NE(std::string::npos, k->errors(k->conn).find("Failover aborted."));
    EXPECT_EQ("1", k->fetch(cur, 10));
    EXPECT_EQ(RC_OK, k->handle_call(P_FREE, cur));

    /* the completed failover rolled the open transaction back */
    ASSERT_EQ(RC_OK, k->autocommit(0));
    EXPECT_EQ(RC_OK, k->handle_call(P_FREE, k->run("INSERT INTO STAFF (ID, NAME) VALUES (50, 'WEST')")));
    arm("");
    EXPECT_EQ(RC_FAILOVER_COMPLETED, k->handle_call(P_COMMIT, k->conn));
    EXPECT_EQ("0", k->query("SELECT COUNT(*) FROM STAFF WHERE ID = 50"));
}

}  // namespace
}  // namespace e2e
