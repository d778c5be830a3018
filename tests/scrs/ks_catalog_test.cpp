/* Tests of key discovery over the driver on a fresh stand-in instance: which columns become the key of a
 * table keyed by its primary key only, by a unique index only, by neither (ROWID), of a join and of a view;
 * that a nullable unique index never becomes the key; and that the per-connection cache answers a second
 * discovery over the same tables without a catalog call. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drv_ora8/o-engine.h"
#include "drv_ora8/o-info.h"
#include "drv_support.h"
#include "records/agentopt.h"
#include "oci_support.h"
#include "records/xdr_types.h"
#include "scrs/ks.h"
#include "util/shutdown.h"

namespace {

// Feeds SELECT texts through the analysis, the table list and key discovery, and compares the keys
// found, written as text, with the expected ones. The script gives each way of being keyed its own
// table. Discovery reaches the driver through a copy of its table whose four catalog slots count
// before forwarding, so a count of zero shows that the cache answered. The cache and the helper
// cursor last for one test and are shared by its keys_of calls.
const char *const kKeyTables =
    "CREATE TABLE PKONLY (ID NUMBER(8) PRIMARY KEY, V VARCHAR2(10));\n"
    "CREATE TABLE UNIQONLY (A NUMBER(6) NOT NULL, B VARCHAR2(5));\n"
    "CREATE UNIQUE INDEX UQ_A ON UNIQONLY (A);\n"
    "CREATE TABLE NOKEY (X NUMBER, Y VARCHAR2(5));\n"
    "CREATE TABLE NULLUQ (DEPTNO NUMBER(2) NOT NULL, DNAME VARCHAR2(14),"
    " CONSTRAINT PK_NULLUQ PRIMARY KEY (DEPTNO));\n"
    "CREATE UNIQUE INDEX NULLUQ_DNAME ON NULLUQ (DNAME);\n"
    "CREATE TABLE ONLYNULLUQ (C VARCHAR2(5), D NUMBER);\n"
    "CREATE UNIQUE INDEX ONLYNULLUQ_C ON ONLYNULLUQ (C);\n"
    "CREATE TABLE TWOKEY (K1 NUMBER(4) NOT NULL, K2 CHAR(3) NOT NULL, V NUMBER,"
    " CONSTRAINT PK_TWOKEY PRIMARY KEY (K1, K2));\n"
    "CREATE TABLE IPK (ID INTEGER PRIMARY KEY, V VARCHAR2(5));\n"
    "CREATE VIEW PKVIEW AS SELECT ID, V FROM PKONLY;\n"
    "CREATE TABLE NOROWID (A NUMBER(4) PRIMARY KEY, B NUMBER) WITHOUT ROWID;\n";

/* The driver's table with the catalog slots counted. */
EngineTable g_counting;
// Summed over the four slots; SetUp does not reset it, so a test zeroes it before measuring.
int g_catalog_calls;

uint32_t count_special(uint32_t c, SpecialColumnsNames *n)
{
    g_catalog_calls++;
    return ORA_EngineTable.DRV_DDSpecialColumns(c, n);
}
uint32_t count_statistics(uint32_t c, StatisticsNames *n)
{
    g_catalog_calls++;
    return ORA_EngineTable.DRV_DDStatistics(c, n);
}
uint32_t count_primary(uint32_t c, PrimaryKeysNames *n)
{
    g_catalog_calls++;
    return ORA_EngineTable.DRV_DDPrimaryKeys(c, n);
}
uint32_t count_columns(uint32_t c, ColumnsNames *n)
{
    g_catalog_calls++;
    return ORA_EngineTable.DRV_DDColumns(c, n);
}

class KeyDiscovery : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0, conn = 0, helper = 0;
    HashTable *cache = nullptr;
    KS_CATALOG cat{};

    void SetUp() override
    {
        scrub_driver_variables();
        AgentOpts = AgentOptions{};
        inst.run("SCOTT", kKeyTables);
        // The copy comes first, or it would overwrite the counting slots.
        g_counting = ORA_EngineTable;
        g_counting.DRV_DDSpecialColumns = count_special;
        g_counting.DRV_DDStatistics = count_statistics;
        g_counting.DRV_DDPrimaryKeys = count_primary;
        g_counting.DRV_DDColumns = count_columns;
        // A failed ASSERT inside the helper returns only from the helper; this wrapper stops SetUp
        // as well.
        ASSERT_NO_FATAL_FAILURE(drv_env_open(ORA_EngineTable, &env));
        ConnectInfo info = scott_connect_info(inst.scott_pw);
        ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_Connect(env, &info, &conn));
        ASSERT_EQ(RC_OK, ORA_EngineTable.DRV_CursorAlloc(conn, &helper));
        cache = KS_KeyCacheCreate();
        // Takes the cursor handle by value, so it has to follow DRV_CursorAlloc.
        cat = KS_CATALOG{&g_counting, helper, '"', 1, 0};
    }
    void TearDown() override
    {
        KS_KeyCacheDestroy(cache);
        // A failed SetUp can leave handles at 0. EXPECT, not ASSERT, lets the remaining steps run,
        // in the order cursor, connection, environment.
        if (helper) {
            EXPECT_EQ(RC_OK, ORA_EngineTable.DRV_CursorFree(helper));
        }
        if (conn) {
            EXPECT_EQ(RC_OK, ORA_EngineTable.DRV_Disconnect(conn));
        }
        agent_exit_hook.store(nullptr);
        EXPECT_EQ(RC_OK, ORA_EngineTable.DRV_EnvClose(env));
        AgentOpts = AgentOptions{};
    }

    /* The keys of the statement's tables as "column:type:size" joined by ",", or "rc=N". */
    std::string keys_of(const char *sql)
    {
        // Each step runs only while rc is RC_OK, so rc keeps the first failure; the cleanup at the
        // end runs on both paths, with ks still null if KS_Alloc was not reached.
        SCR_ANALYSIS a;
        SCR_AnalysisInit(&a);
        ItemList *tables = list_New(sizeof(SCR_TABLEREF));
        std::string out;
        uint32_t rc = SCR_AnalyseSQL(&a, sql, 0, 0);
        if (rc == RC_OK)
            rc = SCR_TablesGet(&a, tables, 0);
        KS_KEYSET *ks = nullptr;
        if (rc == RC_OK)
            rc = KS_Alloc(&ks);
        if (rc == RC_OK)
            rc = ks_p_GetKeyColDescs(&cat, ks, tables, cache);
        if (rc != RC_OK) {
            out = "rc=" + std::to_string(rc);
        } else {
            for (uint32_t i = 0; i < ks->key_columns->count; i++) {
                auto *c = static_cast<SCS_COLDESC *>(list_Item(ks->key_columns, i));
                // The returned string is heap memory that the caller frees. In the joins tested
                // here it carries the table's alias, as in p."ID"; for a single table it is the
                // bare column.
                char *q = ks_p_QualifyColName(ks->tables, c);
                out += (i ? "," : "") + std::string(q) + ":" + std::to_string(c->sql_type) + ":" +
                       std::to_string(c->size);
                free(q);
            }
        }
        KS_Free(&ks);
        list_Free(&tables, scr_p_TableRefFree);
        SCR_AnalysisReset(&a);
        return out;
    }
};

TEST_F(KeyDiscovery, EachKindOfTableGetsItsKey)
{
    struct Case {
        const char *what;
        const char *sql;
        // Type and size follow the declaration: NUMBER(8) gives 4:8, NUMBER(4) 5:4, NUMBER(2)
        // -6:2, CHAR(3) 1:3 and INTEGER 3:38.
        const char *keys;
    } cases[] = {
        {"primary key only", "SELECT V FROM pkonly", "\"ID\":4:8"},
        {"unique index only", "SELECT B FROM uniqonly", "\"A\":4:6"},
        {"neither: the ROWID pseudo-column, unquoted", "SELECT X FROM nokey", "ROWID:1:18"},
        {"composite primary key, by the statistics", "SELECT V FROM TWOKEY", "\"K1\":5:4,\"K2\":1:3"},
        {"a nullable unique index is passed over for the primary key", "SELECT DNAME FROM nulluq",
         "\"DEPTNO\":-6:2"},
        {"an INTEGER PRIMARY KEY column shows as its unique index", "SELECT V FROM ipk", "\"ID\":3:38"},
        {"a join: each table's key, qualified", "SELECT p.V, n.X FROM pkonly p, nokey n",
         "p.\"ID\":4:8,n.ROWID:1:18"},
        {"a table without a rowid: its primary key, never ROWID", "SELECT B FROM norowid", "\"A\":5:4"},
        {"a view has no key", "SELECT V FROM pkview", "rc=84"},
        {"only a nullable unique index: no key", "SELECT D FROM onlynulluq", "rc=84"},
        {"an unknown table", "SELECT Q FROM nosuch", "rc=84"},
    };
    // The cases share one cache, but no two name the same table list, so each goes through its own
    // discovery.
    for (const Case &c : cases)
        EXPECT_EQ(c.keys, keys_of(c.sql)) << c.what;
}

TEST_F(KeyDiscovery, TheCacheAnswersTheSameTablesWithoutTheCatalog)
{
    g_catalog_calls = 0;
    EXPECT_EQ("p.\"ID\":4:8,u.\"A\":4:6", keys_of("SELECT p.V FROM pkonly p, uniqonly u"));
    // Shows that the counting works; without it the zero below would mean nothing.
    EXPECT_GT(g_catalog_calls, 0);
    g_catalog_calls = 0;
    // Another select list and a WHERE clause, but the same tables and aliases: the entry depends
    // on the table list, not on the statement text.
    EXPECT_EQ("p.\"ID\":4:8,u.\"A\":4:6", keys_of("SELECT u.B FROM pkonly p, uniqonly u WHERE p.ID = u.A"));
    EXPECT_EQ(0, g_catalog_calls);
    /* the tables in the other order are another list */
    EXPECT_EQ("u.\"A\":4:6,p.\"ID\":4:8", keys_of("SELECT u.B FROM uniqonly u, pkonly p"));
    // Keys come out in table order, so an entry that ignored the order would return the two
    // columns swapped.
    EXPECT_GT(g_catalog_calls, 0);
    /* a failed discovery is not cached */
    g_catalog_calls = 0;
    EXPECT_EQ("rc=84", keys_of("SELECT V FROM pkview"));
    int first = g_catalog_calls;
    EXPECT_EQ("rc=84", keys_of("SELECT V FROM pkview"));
    // A cached failure would leave the count at first; the repeat must cost the same calls again.
    EXPECT_EQ(first * 2, g_catalog_calls);
}

} // namespace
