/* Sequences kept by a schema file that an older build made: its own table OSQ$SEQUENCES, moved into the
 * schema's file of sequences by the first logon, with every setting, and dropped. */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "ocisqlite/ocisqlite.h"
#include "oci_support.h"

namespace {

/* The table and rows as the older build wrote them into the schema's own file. */
void make_old_sequences(const std::string &home)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(osq_schema_path(home, "ORCL", "SCOTT").c_str(), &db));
    const char *sql =
        "CREATE TABLE main.\"OSQ$SEQUENCES\" (NAME TEXT PRIMARY KEY, NEXT INTEGER NOT NULL, INCR INTEGER NOT "
        "NULL, MINV INTEGER, MAXV INTEGER, CYCLE INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO \"OSQ$SEQUENCES\" VALUES ('ORDERS', 41, 1, 1, NULL, 0);"    /* 40 numbers taken */
        "INSERT INTO \"OSQ$SEQUENCES\" VALUES ('DOWN', -10, -5, NULL, -1, 0);"   /* descending, 2 taken */
        "INSERT INTO \"OSQ$SEQUENCES\" VALUES ('RING', 3, 1, 1, 3, 1);"          /* cycles 1..3 */
        "INSERT INTO \"OSQ$SEQUENCES\" VALUES ('FULL', 5, 1, 1, 5, 0);";         /* one number left */
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

long old_table_count(const std::string &home)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *q = nullptr;
    long n = -1;
    if (sqlite3_open(osq_schema_path(home, "ORCL", "SCOTT").c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'OSQ$SEQUENCES'", -1, &q,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
        n = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
    return n;
}

} // namespace

TEST(OciSequences, OlderSchemaFileSequencesMoveAtLogon)
{
    TestInstance inst;
    inst.run("SCOTT", "create table k (n number);");
    make_old_sequences(inst.home);
    {
        Session s;
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
        EXPECT_EQ(0, old_table_count(inst.home));
        EXPECT_EQ("41|42", s.rows("select orders.nextval from dual union all select orders.nextval from dual"));
        EXPECT_EQ("-10", s.rows("select down.nextval from dual"));
        EXPECT_EQ("3|1|2", s.rows("select ring.nextval from dual union all select ring.nextval from dual "
                                  "union all select ring.nextval from dual"));
        EXPECT_EQ("5", s.rows("select full.nextval from dual"));
        EXPECT_EQ(OCI_ERROR, s.exec("select full.nextval from dual"));
        EXPECT_EQ(8004, s.code()) << s.text();
        /* numbers taken by the moved sequences are not given out again by a rollback */
        ASSERT_EQ(OCI_SUCCESS, s.exec("insert into k values (orders.nextval)")) << s.text();
        ASSERT_EQ(OCI_SUCCESS, s.exec("rollback"));
    }
    EXPECT_EQ(955, [&] {
        Session s;
        EXPECT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
        s.exec("create sequence orders");
        return (int)s.code();
    }());
    /* a second logon moves nothing again: the numbers go on where the first session left them */
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    EXPECT_EQ("44", s.rows("select orders.nextval from dual"));
    EXPECT_EQ("-15", s.rows("select down.nextval from dual"));
}

/* A schema file without the old table logs on as before and makes no file of sequences until one is used. */
TEST(OciSequences, SchemaWithoutOldTableIsLeftAlone)
{
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    EXPECT_EQ(0, old_table_count(inst.home));
    EXPECT_NE(0, access((inst.home + "/ORCL/SCOTT.seq").c_str(), F_OK));
    ASSERT_EQ(OCI_SUCCESS, s.exec("create sequence a start with 7")) << s.text();
    EXPECT_EQ("7", s.rows("select a.nextval from dual"));
}
