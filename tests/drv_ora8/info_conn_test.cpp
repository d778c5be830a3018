/* Information items and options on a real connection to the stand-in, through the driver's engine table:
 * autocommit and isolation set and read back, the server version and user name, and the texts of a UTF-16
 * client. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "curs_support.h"
#include "drv_support.h"
#include "drv_ora8/o-conn.h"
#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-env.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"
#include "util/shutdown.h"

namespace {

// Fixture with an open environment; a test connects when it needs to, and options are then set and
// read through the function pointers of ORA_EngineTable.
class InfoConnTest : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0;
    uint32_t conn = 0;
    void SetUp() override
    {
        // The agent options are global, so they go back to their defaults before the environment
        // is opened.
        AgentOpts = AgentOptions{};
        EnvOpenArgs args{};
        ASSERT_EQ(RC_OK, ORA_EnvOpen(&args, &env));
    }
    void TearDown() override
    {
        // A test whose connect failed has no handle to give back. A live one must be disconnected
        // before the close below, which would otherwise be refused.
        if (conn != 0) {
            EXPECT_EQ(RC_OK, ORA_Disconnect(conn));
        }
        agent_exit_hook.store(nullptr);
        EXPECT_EQ(RC_OK, ORA_EnvClose(env));
    }
    uint32_t connect(const char *client_id = "client")
    {
        ConnectInfo info = scott_connect_info(inst.scott_pw, client_id);
        return ORA_Connect(env, &info, &conn);
    }
    uint32_t set(uint32_t attr, uint32_t v) { return ORA_EngineTable.DRV_SetOption(conn, attr, &v); }
    uint32_t number(uint32_t attr)
    {
        // Preset to a value no test expects, so a call that reports success without writing the
        // number is noticed.
        uint32_t n = 0xDEADBEEF;
        EXPECT_EQ(RC_OK, ORA_EngineTable.DRV_GetInfo(conn, attr, &n, 4, nullptr)) << std::hex << attr;
        return n;
    }
    ConnRecord *rec() { return static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn)); }
};

TEST_F(InfoConnTest, AutocommitAndIsolationSetAndReadBack)
{
    ASSERT_EQ(RC_OK, connect());
    EXPECT_EQ(1u, number(0x22030000u));
    EXPECT_EQ(RC_OK, set(0x22030000u, 0));
    EXPECT_EQ(0u, number(0x22030000u));
    EXPECT_EQ(0u, rec()->autocommit);
    // A nonzero value other than 1 is accepted and reads back as 1.
    EXPECT_EQ(RC_OK, set(0x22030000u, 5));
    EXPECT_EQ(1u, number(0x22030000u));

    EXPECT_EQ(2u, number(0x2203006cu));
    EXPECT_EQ(RC_OK, set(0x2203006cu, 8));
    EXPECT_EQ(8u, number(0x2203006cu));
    // The refused level 4 must leave the 8 set before it in force.
    EXPECT_EQ(RC_NOT_CAPABLE, set(0x2203006cu, 4));
    EXPECT_EQ(8u, number(0x2203006cu));
    EXPECT_EQ(RC_OK, set(0x2203006cu, 2));
    EXPECT_EQ(2u, number(0x2203006cu));
}

TEST_F(InfoConnTest, ServerVersionAndUserName)
{
    ASSERT_EQ(RC_OK, connect());
    char text[64] = {};
    uint16_t length = 0;
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_GetInfo(conn, 0x21040012u, text, sizeof text, &length));
    EXPECT_STREQ(text, rec()->server_version);
    EXPECT_EQ(length, strlen(rec()->server_version));
    // Without this, two empty texts would satisfy the checks above.
    EXPECT_GT(length, 0);
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_GetInfo(conn, 0x2104002fu, text, sizeof text, &length));
    EXPECT_STREQ(text, "SCOTT");
    ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_GetInfo(conn, 0x21040011u, text, sizeof text, &length));
    EXPECT_STREQ(text, "ORACLE ");
}

/* A UTF-16 client's texts come through the converter of the connection's OCI environment. */
TEST_F(InfoConnTest, TextsOfAUtf16Client)
{
    // This client id is what marks the connection as a UTF-16 client, which the next line confirms
    // before the texts are read.
    ASSERT_EQ(RC_OK, connect("W\x7F\x01\x01"));
    ASSERT_EQ(1u, rec()->utf16_client);
    EXPECT_EQ(1u, number(0x22010013u));
    char text[8];
    // The filler shows an overrun: the call is told 6 bytes, so byte 6 must still be x.
    memset(text, 'x', sizeof text);
    uint16_t length = 0;
    EXPECT_EQ(RC_TRUNCATED, ORA_EngineTable.DRV_GetInfo(conn, 0x2104000du, text, 6, &length));
    EXPECT_STREQ(text, "Oracl");
    // The length is that of the full text, 11 for "Oracle 11.0", though five characters and the
    // terminator were stored. A caller can tell from it that 12 bytes are needed.
    EXPECT_EQ(length, 11);
    EXPECT_EQ(text[6], 'x');
    char whole[32];
    EXPECT_EQ(RC_OK, ORA_EngineTable.DRV_GetInfo(conn, 0x2104000du, whole, sizeof whole, &length));
    EXPECT_STREQ(whole, "Oracle 11.0");
}

} // namespace
