/* The command-line client's sql command against the real agent, started by the broker program on a demo
 * instance made by ocisqlite-admin: a query printed as a table (across several rowsets), a change that the
 * session commits, a statement the database refuses and a refused logon with their result codes, messages and
 * error records; the password comes from the environment and is never printed; procedure names stand for
 * their numbers. */
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

/* A demo instance and the broker program with the agent on TCP. */
class SqlClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        Process admin;
        ASSERT_TRUE(admin.start({BRV_OSQ_ADMIN_EXE, "demo", dir.file("inst")}, {{"TMPDIR", dir.path}}));
        ASSERT_EQ(admin.finish(), 0) << admin.err;
        std::istringstream lines(admin.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("OCISQLITE_PASSWORD=", 0) == 0)
                password = line.substr(19);
        ASSERT_FALSE(password.empty()) << admin.out;
        ASSERT_TRUE(broker.start({BRV_BROKER_EXE, "-t", "tcp", BRV_AGENT_EXE},
                                 {{"TMPDIR", dir.path}, {"OCISQLITE_HOME", dir.file("inst")}}));
        ASSERT_TRUE(broker.read_lines(2)) << broker.err;
        for (const std::string &line : broker.lines())
            if (line.rfind("tcp ", 0) == 0)
                port = line.substr(4);
        ASSERT_FALSE(port.empty()) << broker.out;
    }
    void TearDown() override
    {
        if (broker.pid > 0) {
            kill(broker.pid, SIGINT);
            EXPECT_EQ(broker.finish(), 0) << broker.err;
        }
    }
    /* brvclient with args after host and port; BRVCLIENT_PASSWORD as given (empty: unset). */
    Process run(const std::vector<std::string> &args, const std::string &pw)
    {
        std::vector<std::string> argv = {BRV_CLIENT_EXE, "-w", "20000", "127.0.0.1", port};
        argv.insert(argv.end(), args.begin(), args.end());
        Process p;
        EXPECT_TRUE(p.start(argv, {{"TMPDIR", dir.path}, {"BRVCLIENT_PASSWORD", pw}}));
        p.finish();
        return p;
    }

    TempDir dir;
    Process broker;
    std::string password, port;
};

TEST_F(SqlClient, RefusedLogonShowsCodeMessageAndRecord)
{
    const std::string want =
        "brvclient: Connect answered 53 (Connection rejected by data source)\n"
        "  [Oracle Server]ORA-01017: invalid username/password; logon denied[SQLSTATE:S1000]\n";
    // From the environment and from -p alike.
    for (const auto &[args, env] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"sql", "-u", "DEMO", "SELECT * FROM STAFF"}, "not-" + password},
             {{"sql", "-u", "DEMO", "-p", "not-" + password, "SELECT * FROM STAFF"}, ""}}) {
        Process p = run(args, env);
        EXPECT_EQ(p.status, 3) << p.err;
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(p.err, want);
    }
    // No password anywhere (standard input is empty): bad usage, nothing sent.
    Process none = run({"sql", "-u", "DEMO", "SELECT 1 FROM DUAL"}, "");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("brvclient: sql: no password"), std::string::npos) << none.err;
}

/* The standard output of a query, and its standard error: while the driver cannot describe columns (43) the
 * client numbers them and says so; once it can, the labels head the table. */
std::string want_table(const Process &p, const std::string &named, const std::string &numbered)
{
    const std::string note =
        "brvclient: DescribeColumns answered 43 (Driver not capable): the columns are numbered\n";
    if (p.err == note)
        return numbered;
    EXPECT_EQ(p.err, "");
    return named;
}

TEST_F(SqlClient, QueryPrintsTable)
{
    Process p =
        run({"sql", "-u", "DEMO", "-d", "ORCL", "SELECT * FROM DEPARTMENTS ORDER BY DEPTNO"}, password);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, want_table(p,
                                "DEPTNO  DNAME       LOC\n"
                                "------  ----------  -----\n"
                                "    10  ACCOUNTING  NORTH\n"
                                "    20  RESEARCH    SOUTH\n"
                                "    30  SALES       EAST\n"
                                "(3 rows)\n",
                                "COL1  COL2        COL3\n"
                                "----  ----------  -----\n"
                                "  10  ACCOUNTING  NORTH\n"
                                "  20  RESEARCH    SOUTH\n"
                                "  30  SALES       EAST\n"
                                "(3 rows)\n"));
    // NULLs are empty cells; the password appears nowhere in what the client prints.
    Process nulls =
        run({"sql", "-u", "DEMO", "SELECT NAME, SALARY FROM STAFF WHERE ID >= 4 ORDER BY ID"}, password);
    EXPECT_EQ(nulls.status, 0) << nulls.err;
    EXPECT_EQ(nulls.out, want_table(nulls,
                                    "NAME   SALARY\n"
                                    "-----  ------\n"
                                    "DAVIS    1600\n"
                                    "EVANS\n"
                                    "(2 rows)\n",
                                    "COL1   COL2\n"
                                    "-----  ----\n"
                                    "DAVIS  1600\n"
                                    "EVANS\n"
                                    "(2 rows)\n"));
    EXPECT_EQ(nulls.out.find(password), std::string::npos);
    EXPECT_EQ(nulls.err.find(password), std::string::npos);
}

TEST_F(SqlClient, ManyRowsetsAndNone)
{
    // 125 rows take two full rowsets and a part; every row is printed once.
    Process p = run({"sql", "-u", "DEMO", "SELECT A.ID FROM STAFF A, STAFF B, STAFF C"}, password);
    EXPECT_EQ(p.status, 0) << p.err;
    std::vector<std::string> lines;
    std::istringstream in(p.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u + 125u + 1u) << p.out;
    EXPECT_EQ(lines.back(), "(125 rows)");
    // A query without rows.
    Process none = run({"sql", "-u", "DEMO", "SELECT ID FROM STAFF WHERE ID > 99"}, password);
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.out.find("(0 rows)\n"), std::string::npos) << none.out;
}

TEST_F(SqlClient, ChangeIsCommittedAndRefusalsAreShown)
{
    Process upd = run({"sql", "-u", "DEMO", "UPDATE STAFF SET JOB = 'BOSS' WHERE ID = 1"}, password);
    EXPECT_EQ(upd.status, 0) << upd.err;
    EXPECT_EQ(upd.out, "statement executed\n");
    // Another session sees the change.
    Process sel = run({"sql", "-u", "DEMO", "SELECT JOB FROM STAFF WHERE ID = 1"}, password);
    EXPECT_EQ(sel.status, 0) << sel.err;
    EXPECT_NE(sel.out.find("\nBOSS\n(1 row)\n"), std::string::npos) << sel.out;
    // The database refuses: the code, its message and the record; nothing on standard output.
    Process bad = run({"sql", "-u", "DEMO", "SELECT * FROM NO_SUCH_TABLE"}, password);
    EXPECT_EQ(bad.status, 3);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("brvclient: Execute answered 15 (General error)\n"
                           "  [Oracle Server]ORA-00942: table or view does not exist"),
              std::string::npos)
        << bad.err;
    // The failed session released what it opened: the next one runs as before.
    Process again = run({"sql", "-u", "DEMO", "SELECT JOB FROM STAFF WHERE ID = 1"}, password);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, sel.out);
}

TEST_F(SqlClient, ProcedureNamesStandForNumbers)
{
    const std::string opened = "accept: 0\nresult: 00000000 aaaa0000\ncode: 0\ndecoded: EnvOpen\n";
    for (const char *name : {"4", "EnvOpen", "envopen", "ENVOPEN"}) {
        Process p = run({name, "z", "z"}, "");
        EXPECT_EQ(p.status, 0) << name << ": " << p.err;
        EXPECT_EQ(p.out, opened) << name;
    }
    // A result code other than 0 is shown with its message.
    Process info = run({"GetInfo", "u:0", "u:0x11010000"}, "");
    EXPECT_EQ(info.out, "accept: 0\nresult: 00000015 00000001 00000001\ncode: 21 (Invalid argument value)\n"
                        "decoded: GetInfo\n");
    Process bad = run({"EnvOpn"}, "");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("brvclient: no procedure 'EnvOpn'"), std::string::npos) << bad.err;
}

} // namespace
} // namespace e2e
