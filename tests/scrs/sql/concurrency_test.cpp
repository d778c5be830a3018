/* Many threads analysing different statements at once: every result must equal the one a single thread
 * computes, whatever runs beside it. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "scrs/sql/scr.h"
#include "scrs/sql/scr_param.h"
#include "sql_support.h"

namespace {

/* Everything one statement gives: its rendering, flags, select items, two rewrites and its probes. */
std::string Digest(const std::string &sql)
{
    std::string out;
    Analysis an;
    uint32_t rc = an.Run(sql.c_str());
    out += std::to_string(rc) + "/" + std::to_string(an.a.kind) + "/" + std::to_string(an.a.flags) + "/" + an.Text();
    // Kind 74 is a SELECT statement, the only one here with select items and clauses to rewrite. A
    // failed analysis stops at its code and text.
    if (rc == 0 && an.a.kind == 74) {
        ItemList *cols = list_New(sizeof(SCS_COLDESC));
        out += "/sel" + std::to_string(SCR_SelListGet(&an.a, cols));
        for (uint32_t i = 0; i < cols->count; i++)
            out += std::string(",") + static_cast<SCS_COLDESC *>(list_Item(cols, i))->column;
        list_Free(&cols, nullptr);
        out += "/w" + std::to_string(scr_p_WhereToMarker(&an.a)) + an.Text();
        out += "/o" + std::to_string(scr_p_OrderByToMarker(&an.a)) + an.Text();
    }
    ParamAnalysis pa;
    out += "/p" + std::to_string(SCR_ParamDescAnalyse(&pa.a, sql.c_str())) + pa.Probes() + "#" +
           std::to_string(pa.a.markers_covered);
    return out;
}

std::vector<std::string> Statements(int thread)
{
    // Thread 3 works on t3 and c3, so text that leaked in from another thread would change the
    // digest.
    std::string t = "t" + std::to_string(thread);
    std::string c = "c" + std::to_string(thread);
    // The mix is deliberate in effect: the unclosed 'open literal and the trailing semicolon are
    // syntax errors, so failing analyses run beside successful ones.
    return {
        "SELECT a, " + c + " FROM " + t + " WHERE b = ? AND " + c + " BETWEEN ? AND ? ORDER BY a DESC",
        "SELECT COUNT(*) FROM " + t + " x LEFT OUTER JOIN u ON x.k = u.k GROUP BY " + c,
        "UPDATE " + t + " SET " + c + " = ? WHERE k = ?",
        "INSERT INTO " + t + " VALUES (?, '" + c + "', ?)",
        "SELECT " + c + " FROM " + t + " WHERE " + c + " = 'open",
        "SELECT {fn UCASE(" + c + ")} FROM " + t + " UNION SELECT b FROM u WHERE " + c + " IN (?, 1)",
        "EXEC proc_" + c,
        "SELECT " + c + " FROM " + t + ";",
    };
}

TEST(Concurrency, ThreadsAnalyseIndependently)
{
    const int threads = 8, rounds = 60;
    std::vector<std::vector<std::string>> expected(threads);
    // All expected digests are finished before the first thread starts. From then on the vector is
    // only read, so it needs no lock.
    for (int t = 0; t < threads; t++)
        for (const auto &sql : Statements(t))
            expected[t].push_back(Digest(sql));
    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        // t is captured by value because the loop goes on changing it; the other locals are
        // captured by reference and outlive the threads, which are joined below.
        pool.emplace_back([&, t] {
            auto stmts = Statements(t);
            // Threads wait here until the whole pool exists, so that the early ones do not finish
            // before the late ones begin. Each then makes 60 rounds of 8 statements, 480 digests.
            while (!go.load())
                std::this_thread::yield();
            for (int r = 0; r < rounds; r++)
                for (size_t i = 0; i < stmts.size(); i++)
                    if (Digest(stmts[i]) != expected[t][i])
                        mismatches++;
        });
    }
    go = true;
    for (auto &th : pool)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
    /* the digests differ from thread to thread, so a shared state would have shown */
    EXPECT_NE(expected[0][0], expected[1][0]);
}

} // namespace
