/* Tests of the administration command, run as a separate process the way a script runs it. */
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "oci_support.h"

namespace {

const std::string kAdmin = std::string(BRV_BINARY_DIR) + "/binsrc/ocisqlite-admin/ocisqlite-admin";

/* Runs the command with input on its standard input; answers its exit status and standard output. */
int run(const std::string &args, const std::string &input, std::string *out)
{
    char path[] = "/tmp/ocisqlite_admin_in.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, input.data(), input.size()) != (ssize_t)input.size())
        return -1;
    close(fd);
    std::string cmd = "'" + kAdmin + "' " + args + " < '" + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    out->clear();
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    int st = pclose(p);
    unlink(path);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string value_of(const std::string &out, const std::string &key)
{
    size_t p = out.find(key + "=");
    if (p == std::string::npos)
        return {};
    size_t e = out.find('\n', p);
    return out.substr(p + key.size() + 1, e - p - key.size() - 1);
}

} // namespace

TEST(OciAdmin, DemoInstanceUsersGrantsAndScripts)
{
    struct stat sb;
    if (stat(kAdmin.c_str(), &sb) != 0)
        GTEST_SKIP() << "administration command not built";
    TestInstance tmp; /* only for its temporary directory */
    std::string home = tmp.home + "_demo", out;
    ASSERT_EQ(0, run("demo " + home, "", &out));
    std::string pw = value_of(out, "OCISQLITE_PASSWORD");
    EXPECT_EQ(16u, pw.size());
    EXPECT_EQ("DEMO", value_of(out, "OCISQLITE_USER"));
    /* a second run keeps the instance and shows no password */
    std::string again;
    ASSERT_EQ(0, run("demo " + home, "", &again));
    EXPECT_EQ("", again);
    setenv("OCISQLITE_HOME", home.c_str(), 1);
    {
        Session s;
        ASSERT_EQ(OCI_SUCCESS, s.logon("DEMO", pw)) << s.text();
        EXPECT_EQ("5", s.rows("select count(*) from staff"));
        EXPECT_EQ("1981-06-09 00:00:00", s.rows("select hired from staff where name = 'CLARK'"));
    }
    /* a user whose password comes on standard input, a grant, a script */
    ASSERT_EQ(0, run("create-user " + home + " ORCL ALICE", "alice-secret\n", &out));
    EXPECT_EQ(std::string::npos, out.find("alice-secret"));
    ASSERT_EQ(0, run("grant " + home + " ORCL SELECT DEMO.STAFF ALICE", "", &out));
    ASSERT_EQ(0, run("run " + home + " ORCL ALICE -",
                     "create table notes (t varchar2(9));\ninsert into notes values ('hi');\n", &out));
    {
        Session s;
        ASSERT_EQ(OCI_SUCCESS, s.logon("ALICE", "alice-secret")) << s.text();
        EXPECT_EQ("hi", s.rows("select t from notes"));
        EXPECT_EQ("ADAMS", s.rows("select name from demo.staff where id = 1"));
    }
    /* the catalog views, in ALICE's schema: rows of what ALICE may see (STAFF, not DEPARTMENTS) */
    ASSERT_EQ(0, run("catalog-views " + home + " ORCL ALICE", "", &out));
    {
        Session s;
        ASSERT_EQ(OCI_SUCCESS, s.logon("ALICE", "alice-secret")) << s.text();
        EXPECT_EQ("STAFF.ID", s.rows("select table_name || '.' || column_name from brevanta$sql_primary_keys"));
        EXPECT_EQ("0", s.rows("select count(*) from brevanta$sql_foreign_keys"));
        EXPECT_EQ("ROWID", s.rows("select column_name from brevanta$sql_spec_columns where table_name = 'NOTES'"));
    }
    EXPECT_NE(0, run("catalog-views " + home + " ORCL NOBODY", "", &out));
    /* refusals: an empty password, a bad name, a failing script */
    EXPECT_NE(0, run("create-user " + home + " ORCL BOB2", "", &out));
    EXPECT_NE(0, run("create-user " + home + " ORCL ../x --generate", "", &out));
    EXPECT_NE(0, run("run " + home + " ORCL ALICE -", "select * from nowhere;", &out));
    /* a script for a user nobody created is refused and leaves no schema behind */
    EXPECT_NE(0, run("run " + home + " ORCL NOBODY -", "create table t (a number);\n", &out));
    std::string listing;
    FILE *ls = popen(("ls -R '" + home + "'").c_str(), "r");
    ASSERT_NE(ls, nullptr);
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, ls)) > 0)
        listing.append(buf, n);
    pclose(ls);
    EXPECT_EQ(std::string::npos, listing.find("NOBODY")) << listing;
    ASSERT_EQ(0, run("create-user " + home + " ORCL CAROL --generate", "", &out));
    EXPECT_EQ(16u, out.size() - strlen("password \n"));
    std::string cmd = "rm -rf '" + home + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
}

/* The failed-logon lock through the command: the profile's limit, then unlock. */
TEST(OciAdmin, ProfileLimitAndUnlock)
{
    struct stat sb;
    if (stat(kAdmin.c_str(), &sb) != 0)
        GTEST_SKIP() << "administration command not built";
    TestInstance inst;
    std::string out;
    ASSERT_EQ(0, run("profile " + inst.home + " FAILED_LOGIN_ATTEMPTS 2", "", &out));
    EXPECT_NE(0, run("profile " + inst.home + " FAILED_LOGIN_ATTEMPTS none", "", &out));
    for (int i = 0; i < 2; i++) {
        Session s;
        EXPECT_EQ(OCI_ERROR, s.logon("SCOTT", "wrong"));
    }
    {
        Session s;
        EXPECT_EQ(OCI_ERROR, s.logon("SCOTT", inst.scott_pw));
        EXPECT_EQ(28000, s.code());
        EXPECT_NE(std::string::npos, s.text().find("ORA-28000: the account is locked")) << s.text();
    }
    ASSERT_EQ(0, run("unlock " + inst.home + " ORCL SCOTT", "", &out));
    Session s;
    EXPECT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw)) << s.text();
}

/* The row-version table in a schema of its own: the grantee finds it by its bare name, and its writes do not
 * wait on a lock that another session of the same user holds on the user's own schema (FOR UPDATE, or a
 * change not yet committed): a wait would end in the busy error, not in success. */
TEST(OciAdmin, RowVersionTableInASchemaOfItsOwn)
{
    struct stat sb;
    if (stat(kAdmin.c_str(), &sb) != 0)
        GTEST_SKIP() << "administration command not built";
    TestInstance tmp;
    std::string home = tmp.home + "_rv", out;
    ASSERT_EQ(0, run("demo " + home, "", &out));
    std::string pw = value_of(out, "OCISQLITE_PASSWORD");
    EXPECT_NE(0, run("row-version-table " + home + " ORCL RVOWNER", "", &out)); /* no grantee */
    ASSERT_EQ(0, run("row-version-table " + home + " ORCL RVOWNER DEMO", "", &out));
    EXPECT_EQ("", out); /* the owner's password is never shown */
    setenv("OCISQLITE_HOME", home.c_str(), 1);
    {
        Session locker, rv;
        ASSERT_EQ(OCI_SUCCESS, locker.logon("DEMO", pw)) << locker.text();
        ASSERT_EQ(OCI_SUCCESS, rv.logon("DEMO", pw)) << rv.text();
        ASSERT_EQ(OCI_SUCCESS, locker.exec("SELECT ID FROM STAFF WHERE ID = 1 FOR UPDATE")) << locker.text();
        ASSERT_EQ(OCI_SUCCESS, locker.exec("UPDATE STAFF SET SALARY = 1 WHERE ID = 2")) << locker.text();
        ASSERT_EQ(OCI_SUCCESS, rv.exec("INSERT INTO VIRODE VALUES ('A', 'B', 'C', 'D')", OCI_COMMIT_ON_SUCCESS))
            << rv.text();
        ASSERT_EQ(OCI_SUCCESS, rv.exec("UPDATE VIRODE SET ROWVER = 'E' WHERE KEYVER = 'C'", OCI_COMMIT_ON_SUCCESS))
            << rv.text();
        EXPECT_EQ("A:B:C:E", rv.rows("SELECT HCONN || ':' || HCURS || ':' || KEYVER || ':' || ROWVER FROM VIRODE"));
        ASSERT_EQ(OCI_SUCCESS, rv.exec("DELETE FROM VIRODE WHERE HCONN = 'A'", OCI_COMMIT_ON_SUCCESS)) << rv.text();
        EXPECT_EQ("0", rv.rows("SELECT COUNT(*) FROM VIRODE"));
    }
    /* made again over an existing owner: the table exists (ORA-00955) */
    EXPECT_NE(0, run("row-version-table " + home + " ORCL RVOWNER DEMO", "", &out));
    std::string cmd = "rm -rf '" + home + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
}
