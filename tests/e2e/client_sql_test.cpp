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

    /* The same with standard input read from a file holding input. */
    Process run_input(const std::vector<std::string> &args, const std::string &pw, const std::string &input)
    {
        dir.write("input.sql", input);
        std::vector<std::string> argv = {"/bin/sh",      "-c", "exec \"$0\" \"$@\" < \"$INPUT\"",
                                         BRV_CLIENT_EXE, "-w", "20000",
                                         "127.0.0.1",    port};
        argv.insert(argv.end(), args.begin(), args.end());
        Process p;
        EXPECT_TRUE(p.start(
            argv, {{"TMPDIR", dir.path}, {"BRVCLIENT_PASSWORD", pw}, {"INPUT", dir.file("input.sql")}}));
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
    EXPECT_EQ(upd.out, "1 row updated\n");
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
    const std::string opened = "accept: 0 (SUCCESS)\nresult: 00000000 aaaa0000\ncode: 0\ndecoded: EnvOpen\n";
    for (const char *name : {"4", "EnvOpen", "envopen", "ENVOPEN"}) {
        Process p = run({name, "z", "z"}, "");
        EXPECT_EQ(p.status, 0) << name << ": " << p.err;
        EXPECT_EQ(p.out, opened) << name;
    }
    // A result code other than 0 is shown with its message.
    Process info = run({"GetInfo", "u:0", "u:0x11010000"}, "");
    EXPECT_EQ(info.out,
              "accept: 0 (SUCCESS)\nresult: 00000015 00000001 00000001\ncode: 21 (Invalid argument value)\n"
              "decoded: GetInfo\n");
    // Accept states other than SUCCESS are named.
    auto other = [&](const char *prog_vers, const char *procedure) {
        Process p;
        EXPECT_TRUE(p.start({BRV_CLIENT_EXE, "-w", "20000", "-p", prog_vers, "127.0.0.1", port, procedure},
                            {{"TMPDIR", dir.path}}));
        p.finish();
        return p;
    };
    Process prog = other("300273.2", "1");
    EXPECT_EQ(prog.out, "accept: 1 (PROG_UNAVAIL)\n") << prog.err;
    Process vers = other("300272.9", "1");
    EXPECT_EQ(vers.out, "accept: 2 (PROG_MISMATCH)\n") << vers.err;
    Process proc = other("300272.2", "200");
    EXPECT_EQ(proc.out, "accept: 3 (PROC_UNAVAIL)\n") << proc.err;
    Process garbage = run({"GetInfo", "u:1"}, "");
    EXPECT_EQ(garbage.out, "accept: 4 (GARBAGE_ARGS)\n") << garbage.err;
    Process bad = run({"EnvOpn"}, "");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("brvclient: no procedure 'EnvOpn'"), std::string::npos) << bad.err;
}

/* What a first-time user types: statements that return no rows succeed and say what they changed, a query with
 * a WITH clause returns its rows, and an escape clause that cannot be translated runs nothing. */
TEST_F(SqlClient, StatementsWithoutRowsSayWhatTheyChanged)
{
    struct Case {
        const char *sql;
        const char *out;
    } cases[] = {
        {"DELETE FROM STAFF WHERE ID = 5", "1 row deleted\n"},
        {"UPDATE STAFF SET JOB = 'X' WHERE ID = 99", "0 rows updated\n"},
        {"INSERT INTO STAFF (ID, NAME) VALUES (7, 'GRAY')", "1 row inserted\n"},
        {"DELETE FROM STAFF WHERE ID >= 4", "2 rows deleted\n"},
        {"CREATE TABLE SCRATCH (A NUMBER)", "statement executed\n"},
        {"DROP TABLE SCRATCH", "statement executed\n"},
        {"COMMIT", "statement executed\n"},
        {"WITH S AS (SELECT ID, NAME FROM STAFF WHERE ID < 3) SELECT NAME FROM S ORDER BY ID",
         "NAME\n-----\nADAMS\nBAKER\n(2 rows)\n"},
    };
    for (const Case &k : cases) {
        Process p = run({"sql", "-u", "DEMO", k.sql}, password);
        EXPECT_EQ(p.status, 0) << k.sql << ": " << p.err;
        EXPECT_EQ(p.out, k.out) << k.sql;
        EXPECT_EQ(p.err, "") << k.sql;
    }
    // A WHERE inside an escape the driver cannot translate: refused, and no row is gone.
    Process bad = run({"sql", "-u", "DEMO", "DELETE FROM STAFF {x WHERE ID = 1}"}, password);
    EXPECT_EQ(bad.status, 3);
    EXPECT_NE(bad.err.find("brvclient: Prepare answered 68"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("unknown escape sequence x WHERE ID = 1"), std::string::npos) << bad.err;
    Process count = run({"sql", "-u", "DEMO", "SELECT COUNT(*) AS N FROM STAFF"}, password);
    EXPECT_NE(count.out.find("\n3\n(1 row)\n"), std::string::npos) << count.out;
}

/* Statements from standard input run in one session, markers take their values from -v, and the catalog
 * form lists tables, columns and primary keys. */
TEST_F(SqlClient, StatementsFromInputValuesAndCatalog)
{
    Process many = run_input({"sql", "-u", "DEMO"}, password,
                             "INSERT INTO STAFF (ID, NAME) VALUES (8, 'HALL');\n"
                             "SELECT NAME FROM STAFF WHERE ID = 8\n"
                             "SELECT * FROM NO_SUCH_TABLE; UPDATE STAFF SET JOB = 'a;b' WHERE ID = 8\n");
    EXPECT_EQ(many.status, 3) << many.err;
    EXPECT_EQ(many.out, "1 row inserted\nNAME\n----\nHALL\n(1 row)\n1 row updated\n");
    EXPECT_NE(many.err.find("ORA-00942"), std::string::npos) << many.err;
    Process job = run({"sql", "-u", "DEMO", "-v", "8", "SELECT JOB FROM STAFF WHERE ID = ?"}, password);
    EXPECT_EQ(job.status, 0) << job.err;
    EXPECT_EQ(job.out, "JOB\n---\na;b\n(1 row)\n");
    // Markers without values: 48; fewer values than markers: Oracle's ORA-01008.
    Process none = run({"sql", "-u", "DEMO", "SELECT JOB FROM STAFF WHERE ID = ?"}, password);
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("Execute answered 48 (Wrong number of parameters)"), std::string::npos)
        << none.err;
    Process fewer =
        run({"sql", "-u", "DEMO", "-v", "8", "SELECT JOB FROM STAFF WHERE ID = ? OR ID = ?"}, password);
    EXPECT_EQ(fewer.status, 3);
    EXPECT_NE(fewer.err.find("ORA-01008"), std::string::npos) << fewer.err;

    Process tables = run({"catalog", "-u", "DEMO", "tables"}, password);
    EXPECT_EQ(tables.status, 0) << tables.err;
    EXPECT_NE(tables.out.find("DEPARTMENTS"), std::string::npos) << tables.out;
    EXPECT_NE(tables.out.find("STAFF"), std::string::npos) << tables.out;
    Process cols = run({"catalog", "-u", "DEMO", "columns", "STAFF"}, password);
    EXPECT_EQ(cols.status, 0) << cols.err;
    for (const char *c : {"ID", "NAME", "JOB", "HIRED", "SALARY", "DEPTNO"})
        EXPECT_NE(cols.out.find(c), std::string::npos) << c << "\n" << cols.out;
    EXPECT_NE(cols.out.find("(6 rows)"), std::string::npos) << cols.out;
    Process keys = run({"catalog", "-u", "DEMO", "keys", "STAFF"}, password);
    EXPECT_EQ(keys.status, 0) << keys.err;
    EXPECT_NE(keys.out.find("(1 row)"), std::string::npos) << keys.out;
}

TEST(ClientUsage, HelpOnStandardOutput)
{
    TempDir dir;
    Process help;
    ASSERT_TRUE(help.start({BRV_CLIENT_EXE, "--help"}, {{"TMPDIR", dir.path}}));
    EXPECT_EQ(help.finish(), 0);
    EXPECT_EQ(help.out.rfind("usage: brvclient", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    Process bad;
    ASSERT_TRUE(bad.start({BRV_CLIENT_EXE}, {{"TMPDIR", dir.path}}));
    EXPECT_EQ(bad.finish(), 1);
    EXPECT_EQ(bad.err, help.out);
    EXPECT_EQ(bad.out, "");
}

} // namespace
} // namespace e2e
