/* Tests of the shared environment: reference counting, the handle maps, the driver settings in every form
 * of their variables, the OCI settings of the service object, and opens from many threads at once. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "drv_ora8/db-serv.h"
#include "drv_ora8/o-env.h"
#include "drv_support.h"

namespace {

// Fixture for tests that set process variables. The driver reads its settings from them when the
// environment is created, so they are scrubbed on both sides of a test: one left set would change
// what the next test's first open reads.
class Env : public ::testing::Test {
protected:
    void SetUp() override { scrub_driver_variables(); }
    void TearDown() override { scrub_driver_variables(); }
};

TEST_F(Env, OpensShareOneHandleAndTheLastCloseDestroysIt)
{
    uint32_t a = 0, b = 0;
    // Two opens give the same handle and count two references, so it takes two closes to destroy
    // the environment. The upper 16 bits of a handle carry its kind, 0xAAAA for an environment,
    // and that is what the shift by 16 checks.
    ASSERT_EQ(ORA_EnvOpen(nullptr, &a), 0u);
    ASSERT_EQ(ORA_EnvOpen(nullptr, &b), 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a >> 16, 0xAAAAu);
    EXPECT_NE(ORA_CurrentEnv(), nullptr);
    EXPECT_NE(ORA_CurrentEnv()->serv, nullptr);
    EXPECT_EQ(ORA_EnvClose(a), 0u);
    EXPECT_NE(ORA_CurrentEnv(), nullptr); /* still open once */
    EXPECT_EQ(ORA_EnvClose(a), 0u);
    EXPECT_EQ(ORA_CurrentEnv(), nullptr);
    // Once the count has reached zero the old handle value is refused as a bad argument, just like
    // a number that was never a handle. A surplus close therefore can't push the count below zero.
    EXPECT_EQ(ORA_EnvClose(a), RC_BAD_ARGUMENT);
    EXPECT_EQ(ORA_EnvClose(0x12345678), RC_BAD_ARGUMENT);
}

TEST_F(Env, HandlesOfOneKindAreNeverFoundInAnotherMap)
{
    uint32_t env = 0;
    ASSERT_EQ(ORA_EnvOpen(nullptr, &env), 0u);
    // The map holds the address of this record, not a copy, so the entry has to be freed before
    // the local goes out of scope.
    ConnRecord conn = {};
    uint32_t h = 0;
    ASSERT_EQ(HT_Alloc(&ConnMap, &h, &conn), 0u);
    EXPECT_EQ(h >> 16, 0xBBBBu);
    // A connection handle is tagged 0xBBBB and an environment handle 0xAAAA. Looking one up in a
    // map of another kind gives null instead of a record of the wrong type.
    EXPECT_EQ(HT_Lookup(&EnvMap, h), nullptr);
    EXPECT_EQ(HT_Lookup(&CursorMap, h), nullptr);
    EXPECT_EQ(HT_Lookup(&ConnMap, env), nullptr);
    // The entry goes first, because the last close of the environment is refused while a
    // connection is still in ConnMap.
    HT_Free(&ConnMap, h);
    EXPECT_EQ(ORA_EnvClose(env), 0u);
}

TEST_F(Env, LastCloseWithLiveConnectionsIsRefusedAndKeepsTheEnvironment)
{
    uint32_t env = 0;
    ASSERT_EQ(ORA_EnvOpen(nullptr, &env), 0u);
    ConnRecord conn = {};
    uint32_t h = 0;
    ASSERT_EQ(HT_Alloc(&ConnMap, &h, &conn), 0u);
    // The refused close must not use up the reference. That is why, after the connection is freed,
    // one more close succeeds and the one after it finds no handle.
    EXPECT_EQ(ORA_EnvClose(env), RC_SEQUENCE_ERROR);
    EXPECT_EQ(HT_Lookup(&ConnMap, h), &conn); /* nothing was torn down */
    EXPECT_NE(ORA_CurrentEnv(), nullptr);
    HT_Free(&ConnMap, h);
    EXPECT_EQ(ORA_EnvClose(env), 0u);
    EXPECT_EQ(ORA_EnvClose(env), RC_BAD_ARGUMENT);
}

TEST_F(Env, ThreadsOpeningAtOnceGetOneEnvironment)
{
    constexpr int N = 16;
    std::vector<uint32_t> handles(N);
    // The results start at 99, so a slot that no thread wrote can't pass for success. Each thread
    // writes just its own elements of the two vectors, which needs no lock, and the join below
    // comes before they are read.
    std::vector<uint32_t> results(N, 99);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; i++)
        threads.emplace_back([&, i] { results[i] = ORA_EnvOpen(nullptr, &handles[i]); });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < N; i++) {
        EXPECT_EQ(results[i], 0u);
        EXPECT_EQ(handles[i], handles[0]);
    }
    // The 16 opens count 16 references on one handle. After 15 closes the environment must still
    // be there, and the 16th destroys it; an open lost in a race would make it vanish early.
    for (int i = 0; i < N - 1; i++)
        EXPECT_EQ(ORA_EnvClose(handles[0]), 0u);
    EXPECT_NE(ORA_CurrentEnv(), nullptr);
    EXPECT_EQ(ORA_EnvClose(handles[0]), 0u);
    EXPECT_EQ(ORA_CurrentEnv(), nullptr);
}

// One variable with one value, and the field of ORA_Settings it should show up in. The pointer to
// member lets a single loop check different fields.
struct DriverCase {
    const char *name;
    const char *value;
    uint32_t OraDriverSettings::*field;
    uint32_t expected;
};

uint32_t OraDriverSettings::*const kEmpty = &OraDriverSettings::empty_string;

TEST_F(Env, DriverSettingsFromEveryFormOfTheirVariables)
{
    // The variables don't share one rule for "on". EMPTY_STRING_ISNT_NULL, BRV_USR_TBLS_FIRST and
    // SHOW_SYNONYMS accept forms of both true and yes, while BRV_OPSYS_LOGIN, ODBC_CATALOGS and
    // BRV_TAF_ENABLE stay 0 for "T", "true" or "t" and need a form of yes. "1" does not switch
    // BRV_USR_TBLS_FIRST on. For CURSOR_SENSITIVITY a single letter is enough, D for 2 and H for
    // 1, and an unknown value falls back to 0.
    const DriverCase cases[] = {
        {"EMPTY_STRING_ISNT_NULL", "t", kEmpty, 1},
        {"EMPTY_STRING_ISNT_NULL", "Yes", kEmpty, 1},
        {"EMPTY_STRING_ISNT_NULL", "y", kEmpty, 1},
        {"EMPTY_STRING_ISNT_NULL", "no", kEmpty, 0},
        {"EMPTY_STRING_ISNT_NULL", "", kEmpty, 0},
        {"BRV_USR_TBLS_FIRST", "True", &OraDriverSettings::user_tables_first, 1},
        {"BRV_USR_TBLS_FIRST", "1", &OraDriverSettings::user_tables_first, 0},
        {"SHOW_REMARKS", "yes", &OraDriverSettings::remarks, 1},
        {"SHOW_REMARKS", "F", &OraDriverSettings::remarks, 0},
        {"SHOW_SYNONYMS", "TRUE", &OraDriverSettings::synonyms, 1},
        {"SHOW_SYNONYMS", "x", &OraDriverSettings::synonyms, 0},
        {"CURSOR_SENSITIVITY", "disabled", &OraDriverSettings::cursor_sensitivity, 2},
        {"CURSOR_SENSITIVITY", "D", &OraDriverSettings::cursor_sensitivity, 2},
        {"CURSOR_SENSITIVITY", "high", &OraDriverSettings::cursor_sensitivity, 1},
        {"CURSOR_SENSITIVITY", "H", &OraDriverSettings::cursor_sensitivity, 1},
        {"CURSOR_SENSITIVITY", "low", &OraDriverSettings::cursor_sensitivity, 0},
        {"CURSOR_SENSITIVITY", "x", &OraDriverSettings::cursor_sensitivity, 0},
        {"BRV_OPSYS_LOGIN", "T", &OraDriverSettings::opsys_login, 0},
        {"BRV_OPSYS_LOGIN", "y", &OraDriverSettings::opsys_login, 1},
        {"ODBC_CATALOGS", "Y", &OraDriverSettings::catalog_views, 1},
        {"ODBC_CATALOGS", "true", &OraDriverSettings::catalog_views, 0},
        {"BRV_TAF_ENABLE", "yes", &OraDriverSettings::taf_enabled, 1},
        {"BRV_TAF_ENABLE", "t", &OraDriverSettings::taf_enabled, 0},
        {"BRV_TAF_RETRY_INTERVAL", "7200", &OraDriverSettings::taf_retry_interval, 0}, /* failover off */
    };
    for (const DriverCase &c : cases) {
        // Without this the variable of the previous row would still be set and would be read along
        // with this one.
        scrub_driver_variables();
        setenv(c.name, c.value, 1);
        uint32_t env = 0;
        ASSERT_EQ(ORA_EnvOpen(nullptr, &env), 0u);
        EXPECT_EQ(ORA_Settings.*c.field, c.expected) << c.name << "=" << c.value;
        // The close is part of the check: settings are read when the environment is created, so if
        // it stayed open the next row's open would just add a reference and keep the old values.
        EXPECT_EQ(ORA_EnvClose(env), 0u);
    }
}

// The texts of the two retry variables and the numbers expected from them; a null text leaves the
// variable unset.
struct TafCase {
    const char *interval;  /* none: unset */
    const char *retries;
    uint32_t want_interval;
    uint32_t want_retries;
};

TEST_F(Env, FailoverRetrySettingsAreClampedToTheirRange)
{
    // Unset variables give 10 and 10. The interval is held to 0..3600 and the retries to 0..1000,
    // so "7200" becomes 3600 and "-5" becomes 0. Leading digits count, "30s" giving 30, and a text
    // without digits gives 0 rather than the default. The twenty-digit number ends at the upper
    // limit instead of wrapping round.
    const TafCase cases[] = {
        {nullptr, nullptr, 10, 10},   {"7200", "5000", 3600, 1000}, {"3600", "1000", 3600, 1000},
        {"-5", "-1", 0, 0},           {"abc", "", 0, 0},            {"30s", "7", 30, 7},
        {"99999999999999999999", "0", 3600, 0},
    };
    for (const TafCase &c : cases) {
        scrub_driver_variables();
        // The scrub has just cleared this one too. With failover off the interval stays 0 whatever
        // its variable says, so the rows would test nothing.
        setenv("BRV_TAF_ENABLE", "Y", 1);
        if (c.interval)
            setenv("BRV_TAF_RETRY_INTERVAL", c.interval, 1);
        if (c.retries)
            setenv("BRV_TAF_MAX_RETRIES", c.retries, 1);
        uint32_t env = 0;
        ASSERT_EQ(ORA_EnvOpen(nullptr, &env), 0u);
        EXPECT_EQ(ORA_Settings.taf_retry_interval, c.want_interval) << (c.interval ? c.interval : "unset");
        EXPECT_EQ(ORA_Settings.taf_max_retries, c.want_retries) << (c.retries ? c.retries : "unset");
        EXPECT_EQ(ORA_EnvClose(env), 0u);
    }
}

TEST_F(Env, DbmsNameIsCopiedAndSettingsAreReadOnlyWhenTheEnvironmentIsCreated)
{
    setenv("SQL_DBMS_NAME", "MyBase", 1);
    uint32_t env = 0, again = 0;
    ASSERT_EQ(ORA_EnvOpen(nullptr, &env), 0u);
    ASSERT_NE(ORA_Settings.dbms_name, nullptr);
    EXPECT_STREQ(ORA_Settings.dbms_name, "MyBase");
    // Changing the variable while the environment is open shows that dbms_name is the driver's own
    // copy: a pointer kept from getenv could now see "Other" or freed memory.
    setenv("SQL_DBMS_NAME", "Other", 1);
    setenv("SHOW_SYNONYMS", "Y", 1);
    ASSERT_EQ(ORA_EnvOpen(nullptr, &again), 0u); /* a later open only counts */
    EXPECT_STREQ(ORA_Settings.dbms_name, "MyBase");
    EXPECT_EQ(ORA_Settings.synonyms, 0u);
    // Both opens gave the same handle, so closing env twice drops both references and makes the
    // next open create the environment again.
    EXPECT_EQ(ORA_EnvClose(env), 0u);
    EXPECT_EQ(ORA_EnvClose(env), 0u);
    // SHOW_SYNONYMS stays set on purpose. The new environment must pick it up as 1, while the
    // removed name must come back as null and not as the old copy.
    unsetenv("SQL_DBMS_NAME");
    ASSERT_EQ(ORA_EnvOpen(nullptr, &env), 0u); /* created anew: read again */
    EXPECT_EQ(ORA_Settings.dbms_name, nullptr);
    EXPECT_EQ(ORA_Settings.synonyms, 1u);
    EXPECT_EQ(ORA_EnvClose(env), 0u);
}

TEST_F(Env, OperatingSystemLoginLogsAWarningWhenTheEnvironmentIsCreated)
{
    {
        // The inner block ends this capture before the second one starts, so the message found
        // later can't come from the first environment, which was opened with the variable unset.
        LogCapture log;
        uint32_t env = 0;
        ASSERT_EQ(ORA_EnvOpen(nullptr, &env), 0u);
        EXPECT_FALSE(log.contains("BRV_OPSYS_LOGIN"));
        EXPECT_EQ(ORA_EnvClose(env), 0u);
    }
    setenv("BRV_OPSYS_LOGIN", "Y", 1);
    LogCapture log;
    uint32_t env = 0;
    ASSERT_EQ(ORA_EnvOpen(nullptr, &env), 0u);
    EXPECT_TRUE(log.contains("BRV_OPSYS_LOGIN is on"));
    EXPECT_EQ(ORA_EnvClose(env), 0u);
}

TEST(CursorSensitivity, NamesAndRule)
{
    EXPECT_STREQ(ORA_CursorSensitivityName(0), "LOW");
    EXPECT_STREQ(ORA_CursorSensitivityName(1), "HIGH");
    EXPECT_STREQ(ORA_CursorSensitivityName(2), "DISABLED");
    // A null or empty value gives 0, the setting named LOW.
    EXPECT_EQ(ORA_CursorSensitivity(nullptr), 0u);
    EXPECT_EQ(ORA_CursorSensitivity(""), 0u);
}

/* ---- the OCI settings of the service object ---- */

struct OciVar {
    const char *name;
    const char *value;
};

// One set of variables and the settings they should give. An empty list stands for the defaults.
struct OciCase {
    std::vector<OciVar> vars;
    // The rows fill this structure by position, so a change to the order of the fields in
    // DbOciSettings has to be carried through the whole table.
    DbOciSettings want; /* rows, memory, cache, min, incr, max, wait, linger */
};

TEST_F(Env, OciSettingsFromTheFirstReading)
{
    // Prefetch rows default to 100 and stop at 65536, and the statement cache stops at 256. A
    // minimum above 0 turns pooling on, with an increment of 1, a maximum of 5 and waiting on
    // unless told otherwise. A maximum of 2 lies below the minimum of 4 and becomes minimum plus
    // increment, 4 + 3 = 7. Minimum and maximum are capped at 500, so "900" gives 500 for both.
    // No, n and 0 turn waiting off; an empty text leaves it on.
    const OciCase cases[] = {
        {{}, {100, 0, 0, 0, 0, 0, 0, 0}},
        {{{"OCI_PREFETCH_ROWS", "100000"}}, {65536, 0, 0, 0, 0, 0, 0, 0}},
        {{{"OCI_PREFETCH_ROWS", "-5"}}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{{"OCI_PREFETCH_ROWS", "abc"}}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{{"OCI_PREFETCH_ROWS", "250rows"}}, {250, 0, 0, 0, 0, 0, 0, 0}},
        {{{"OCI_PREFETCH_MEMORY", "1048576"}}, {100, 1048576, 0, 0, 0, 0, 0, 0}},
        {{{"OCI_PREFETCH_MEMORY", "-1"}}, {100, 0, 0, 0, 0, 0, 0, 0}},
        {{{"OCI_STMTCACHESIZE", "1000"}}, {100, 0, 256, 0, 0, 0, 0, 0}},
        {{{"OCI_STMTCACHESIZE", "20"}}, {100, 0, 20, 0, 0, 0, 0, 0}},
        {{{"OCI_STMTCACHESIZE", "-3"}}, {100, 0, 0, 0, 0, 0, 0, 0}},
        {{{"OCI_CONNPOOL_MIN", "900"}}, {100, 0, 0, 500, 1, 500, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "-4"}}, {100, 0, 0, 0, 0, 0, 0, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}}, {100, 0, 0, 4, 1, 5, 1, 0}},
        /* without pooling the other pool variables are not read */
        {{{"OCI_CONNPOOL_INCR", "3"}, {"OCI_CONNPOOL_MAX", "9"}, {"OCI_CONNPOOL_LINGER", "5"}},
         {100, 0, 0, 0, 0, 0, 0, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_INCR", "3"}}, {100, 0, 0, 4, 3, 5, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_INCR", "3"}, {"OCI_CONNPOOL_MAX", "2"}},
         {100, 0, 0, 4, 3, 7, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_INCR", "3"}, {"OCI_CONNPOOL_MAX", "800"}},
         {100, 0, 0, 4, 3, 500, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_MAX", "20"}}, {100, 0, 0, 4, 1, 20, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_MAX", "-20"}}, {100, 0, 0, 4, 1, 5, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_INCR", "-2"}}, {100, 0, 0, 4, 1, 5, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_WAIT", "No"}}, {100, 0, 0, 4, 1, 5, 0, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_WAIT", "n"}}, {100, 0, 0, 4, 1, 5, 0, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_WAIT", "0"}}, {100, 0, 0, 4, 1, 5, 0, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_WAIT", "yes"}}, {100, 0, 0, 4, 1, 5, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_WAIT", ""}}, {100, 0, 0, 4, 1, 5, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_WAIT", "1"}}, {100, 0, 0, 4, 1, 5, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_LINGER", "5"}}, {100, 0, 0, 4, 1, 5, 1, 5}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_LINGER", "0"}}, {100, 0, 0, 4, 1, 5, 1, 0}},
        {{{"OCI_CONNPOOL_MIN", "4"}, {"OCI_CONNPOOL_LINGER", "-7"}}, {100, 0, 0, 4, 1, 5, 1, 0}},
    };
    int row = 0;
    for (const OciCase &c : cases) {
        scrub_driver_variables();
        for (const OciVar &v : c.vars)
            setenv(v.name, v.value, 1);
        // The settings are global and a negative row count keeps what an earlier reading stored.
        // Cleared first, "-5" gives the 0 the table expects instead of the previous row's number.
        DB_OciSettings = {};
        // Called directly, with no environment open, so that one reading of the variables is
        // tested by itself.
        db_Serv_GetEnvOptions();
        const DbOciSettings &got = DB_OciSettings, &w = c.want;
        EXPECT_EQ(got.prefetch_rows, w.prefetch_rows) << "row " << row;
        EXPECT_EQ(got.prefetch_memory, w.prefetch_memory) << "row " << row;
        EXPECT_EQ(got.stmt_cache_size, w.stmt_cache_size) << "row " << row;
        EXPECT_EQ(got.pool_min, w.pool_min) << "row " << row;
        EXPECT_EQ(got.pool_incr, w.pool_incr) << "row " << row;
        EXPECT_EQ(got.pool_max, w.pool_max) << "row " << row;
        EXPECT_EQ(got.pool_wait, w.pool_wait) << "row " << row;
        EXPECT_EQ(got.pool_linger, w.pool_linger) << "row " << row;
        row++;
    }
}

TEST_F(Env, OciSettingsOfALaterReadingKeepWhatANegativeNumberOrNoPoolingLeaves)
{
    setenv("OCI_PREFETCH_ROWS", "300", 1);
    setenv("OCI_CONNPOOL_MIN", "2", 1);
    setenv("OCI_CONNPOOL_LINGER", "9", 1);
    uint32_t env = 0;
    ASSERT_EQ(ORA_EnvOpen(nullptr, &env), 0u); /* the service object reads the settings */
    EXPECT_EQ(DB_OciSettings.prefetch_rows, 300u);
    EXPECT_EQ(ORA_EnvClose(env), 0u);
    // On a first reading "-5" gives 0, but here 300 is already stored and stays. The minimum
    // behaves differently: once unset it goes back to 0, which turns pooling off and leaves the
    // linger time of 9 unread and unchanged.
    setenv("OCI_PREFETCH_ROWS", "-5", 1);
    unsetenv("OCI_CONNPOOL_MIN");
    ASSERT_EQ(ORA_EnvOpen(nullptr, &env), 0u);
    EXPECT_EQ(DB_OciSettings.prefetch_rows, 300u);
    EXPECT_EQ(DB_OciSettings.pool_min, 0u);
    EXPECT_EQ(DB_OciSettings.pool_linger, 9u); /* not read without pooling */
    ConnRecord conn = {};
    // The record starts zeroed, so the 300 and the 9 can only have come from the global settings
    // through this copy.
    DB_Serv_CopySettings(&conn);
    EXPECT_EQ(conn.prefetch_rows, 300u);
    EXPECT_EQ(conn.pool_linger, 9u);
    EXPECT_EQ(ORA_EnvClose(env), 0u);
}

} // namespace
