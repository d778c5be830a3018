/* The read-ahead of forward-only fetches against the real agent started by the broker program: the same
 * sessions give the same rows, codes and error records from an agent reading ahead (the default) and from
 * one with FetchAhead=No; a client that goes away while its cursor's read-ahead is held (the test build's
 * named-pipe hook) still has its transaction rolled back and its connection released. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "rpc/xdr_msg.h"
#include "rpc/xdr_prim.h"
#include "records/xdr_types.h"
#include "session_support.h"
#include "testclient/testclient.h"
#include "util/rescode.h"

namespace e2e {
namespace {

const Transport kTcp = {"TcpClear", "tcp", TC_KIND_TCP, 0, false, ""};
constexpr uint32_t P_SETOPTION = 2;
constexpr uint32_t ATTR_CURS_MAX_ROWS = 0x32030001u;
constexpr int kRows = 2500;
constexpr int kBadRow = 1500; /* the row whose text is no number */

/* DEMO's table BIG: ID from 1 to kRows, S the text of ID but for row kBadRow, PAD null every 7th row. */
std::string big_table_script()
{
    std::string script = "CREATE TABLE BIG (ID NUMBER(6), S VARCHAR2(10), PAD VARCHAR2(30));\n";
    for (int i = 1; i <= kRows; i++)
        script += "INSERT INTO BIG VALUES (" + std::to_string(i) + ", '" + (i == kBadRow ? "x" : std::to_string(i)) +
                  "', " + (i % 7 == 0 ? "NULL" : "'row " + std::to_string(i) + "'") + ");\n";
    return script;
}

uint32_t set_max_rows(Client &k, uint32_t cursor, int32_t rows)
{
    SetOptionArgs args = {cursor, ATTR_CURS_MAX_ROWS, {2, nullptr, rows}};
    uint32_t rc = 999;
    EXPECT_EQ(TC_OK, tc_call(k.c, P_SETOPTION, reinterpret_cast<xdrproc_t>(xdr_SetOptionArgs), &args,
                             reinterpret_cast<xdrproc_t>(xdr_RetCode), &rc))
        << k.c->err;
    return rc;
}

/* Runs the steps on two cursors of one client, both executing sql, and writes what each answered. Steps:
 * "F<n>" fetch n rows (the count, the first and last row, a hash of all), "E" the error records, "M<n>"
 * the maximum rows, "C" close, "X" execute again, "P" free (then allocated and executed anew); a leading
 * "b" names the second cursor. */
std::string transcript(Client &k, const char *sql, const std::string &steps)
{
    uint32_t cur[2] = {k.run(sql), k.run(sql)};
    std::ostringstream out;
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
        int which = step[0] == 'b' ? 1 : 0;
        if (which)
            step = step.substr(1);
        uint32_t c = cur[which];
        int32_t arg = step.size() > 1 ? std::stoi(step.substr(1)) : 0;
        out << (which ? "b" : "") << step << ":";
        switch (step[0]) {
        case 'F': {
            uint32_t rc = 999;
            std::string rows = k.fetch(c, static_cast<uint16_t>(arg), &rc);
            size_t n = rows.empty() ? 0 : 1 + std::count(rows.begin(), rows.end(), ';');
            out << rc << "/" << n;
            if (n > 0)
                out << "/" << rows.substr(0, rows.find(';')) << ".." << rows.substr(rows.rfind(';') + 1) << "/"
                    << std::hash<std::string>()(rows);
            break;
        }
        case 'E': out << k.errors(c); break;
        case 'M': out << set_max_rows(k, c, arg); break;
        case 'C': out << k.handle_call(P_CLOSE, c); break;
        case 'X': out << k.handle_call(P_EXECUTE, c); break;
        case 'P':
            out << k.handle_call(P_FREE, c);
            cur[which] = k.run(sql);
            break;
        default: ADD_FAILURE() << "step " << step;
        }
        out << " ";
    }
    for (uint32_t c : cur)
        EXPECT_EQ(RC_OK, k.handle_call(P_FREE, c));
    return out.str();
}

TEST(FetchAheadSessions, TheSameAnswersWithAndWithoutTheReadAhead)
{
    DemoAgent ahead, plain;
    ASSERT_TRUE(ahead.start("tcp")) << ahead.broker.err;
    ASSERT_TRUE(plain.start("tcp", "[Communications]\nFetchAhead=No\n")) << plain.broker.err;
    ahead.run_script("DEMO", big_table_script());
    plain.run_script("DEMO", big_table_script());
    std::unique_ptr<Client> on = ahead.client(kTcp), off = plain.client(kTcp);
    ASSERT_NE(nullptr, on->c);
    ASSERT_NE(nullptr, off->c);
    on->open("DEMO", ahead.demo_pw);
    off->open("DEMO", plain.demo_pw);

    const char rows_sql[] = "SELECT ID, S, PAD FROM BIG ORDER BY ID";
    const char numbers_sql[] = "SELECT ID, TO_NUMBER(S), PAD FROM BIG";
    struct Case {
        const char *what;
        const char *sql;
        const char *steps;
    } cases[] = {
        {"ends inside a rowset", rows_sql, "F1000 F1000 F1000 F1000 E"},
        {"ends on a rowset boundary", rows_sql, "F500 F500 F500 F500 F500 F500 F500 E"},
        {"at the maximum rows", rows_sql, "M1500 X F1000 F1000 F1000 M2000 F1000 F1000"},
        {"a failure at row 1,500 comes with the second fetch", numbers_sql, "F1000 E F1000 E F1000 E"},
        {"other sizes after a full rowset", numbers_sql, "F1000 F200 F200 E F200 E F200"},
        {"larger fetches", rows_sql, "F700 F700 F1000 F1000"},
        {"close, execute and free right after a fetch", rows_sql, "F1000 C F1000 X F1000 F1000 P F1000 F1000"},
        {"two cursors fetched in turn", rows_sql, "F1000 bF1000 F1000 bF600 F1000 bF1000 bF1000 bX bF1000 F1"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(transcript(*off, k.sql, k.steps), transcript(*on, k.sql, k.steps)) << k.what;
    on->close();
    off->close();
}

TEST(FetchAheadSessions, AClientGoneWhileItsReadAheadIsHeldIsStillRolledBackAndReleased)
{
    DemoAgent agent;
    agent.agent_exe = BRV_AGENT_SEAMS_EXE;
    std::string fifo = agent.dir.file("ahead.fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    agent.extra_env.push_back({"BRV_SEAM_FETCH_AHEAD_FIFO", fifo});
    ASSERT_TRUE(agent.start("tcp")) << agent.broker.err;
    agent.run_script("DEMO", big_table_script());

    std::unique_ptr<Client> gone = agent.client(kTcp);
    ASSERT_NE(nullptr, gone->c);
    gone->open("DEMO", agent.demo_pw);
    ASSERT_EQ(RC_OK, gone->autocommit(0));
    EXPECT_EQ(RC_OK, gone->handle_call(P_FREE, gone->run("INSERT INTO BIG (ID, PAD) VALUES (?, ?)",
                                                         params({0}, {"never committed"}))));
    uint32_t cur = gone->run("SELECT ID FROM BIG ORDER BY ID");
    std::string first = gone->fetch(cur, 1000);
    EXPECT_EQ(0u, first.find("0;1;2;")) << first.substr(0, 40);
    // the pipe opens once the read-ahead has started and waits for its byte: the client goes away meanwhile
    int hold = open(fifo.c_str(), O_WRONLY);
    ASSERT_LE(0, hold);
    gone->drop();
    ASSERT_EQ(1, write(hold, "g", 1));
    close(hold);

    // the schema lock of the rolled-back transaction is free, and its row is gone
    std::unique_ptr<Client> late = agent.client(kTcp);
    ASSERT_NE(nullptr, late->c);
    late->open("DEMO", agent.demo_pw);
    EXPECT_EQ(RC_OK, late->handle_call(P_FREE, late->run("INSERT INTO BIG (ID, PAD) VALUES (?, ?)",
                                                         params({kRows + 1}, {"committed"}))));
    EXPECT_EQ("", late->query("SELECT PAD FROM BIG WHERE ID = 0"));
    EXPECT_EQ("committed", late->query("SELECT PAD FROM BIG WHERE ID = 2501"));
    EXPECT_EQ(std::to_string(kRows + 1), late->query("SELECT COUNT(*) FROM BIG"));
    late->close();
}

}  // namespace
}  // namespace e2e
