/* Tests of the parameter-description probes: one table of statements and the probes, markers covered and
 * value map they give. */
#include <gtest/gtest.h>

#include <string>

#include "scrs/sql/scr_param.h"
#include "sql_support.h"

namespace {

// Checks which queries the analysis derives for describing a statement's parameter markers. A
// probe selects, for each marker it covers, the column or expression the marker is compared with
// or assigned to, and its condition 1=0 keeps it from returning rows. The table test gives each
// statement a fresh record, and the last test takes one record through a failed analysis, a
// successful one and a free.
struct ProbeCase {
    const char *sql;
    // One probe for each query block that has markers to describe. The two halves of a UNION, or
    // an INSERT and its SELECT, give two. An empty string means no probe at all.
    const char *probes;   /* joined by " | " */
    // For an INSERT without a column list this counts all values, not just the markers: VALUES (?,
    // 1, ?) gives 3, because the probe selects * and the value map tells which columns have a
    // marker.
    int covered;
    // One character for each value of an INSERT without a column list: ? for a marker and X for
    // anything else, so (?, 1, ?) becomes "?X?".
    const char *value_map;   /* null: none */
};

TEST(ParamProbes, ProbeTable)
{
    // An aggregate is kept when it is the one item of the probe: SUM(b) > ? selects "SUM( b )".
    // With a second marker it is reduced to its argument, "(b)", and COUNT to 1, because an
    // aggregate beside a plain column would need a GROUP BY that the probe lacks. UPDATE probes
    // qualify the target's columns, as in "t.a", since tables of a FROM clause may stand beside
    // it.
    const ProbeCase cases[] = {
        {"SELECT a FROM t WHERE b = ? AND c BETWEEN ? AND ?", "SELECT b, c, c FROM t WHERE 1=0 ", 3, nullptr},
        {"SELECT a FROM t WHERE ? = b", "SELECT b FROM t WHERE 1=0 ", 1, nullptr},
        {"SELECT a FROM t WHERE b IS NULL OR ? IS NULL", "SELECT to_char(NULL) FROM t WHERE 1=0 ", 1, nullptr},
        {"SELECT a FROM t WHERE b IN (?, 1, ?)", "SELECT b, b FROM t WHERE 1=0 ", 2, nullptr},
        {"SELECT a FROM t WHERE ? IN (1, 2)", "SELECT 1 FROM t WHERE 1=0 ", 1, nullptr},
        {"SELECT a FROM t WHERE ? IN (?, 2)", "", 0, nullptr},   /* the first value has a marker itself: 15 */
        {"SELECT a FROM t WHERE ? = ?", "", 0, nullptr},
        {"SELECT a FROM t GROUP BY a HAVING SUM(b) > ? AND a = ?", "SELECT (b), a FROM t WHERE 1=0 ", 2, nullptr},
        {"SELECT a FROM t GROUP BY a HAVING SUM(b) > ?", "SELECT SUM( b ) FROM t WHERE 1=0 ", 1, nullptr},
        {"SELECT a FROM t GROUP BY a HAVING COUNT(*) > ? AND a = ?", "SELECT 1, a FROM t WHERE 1=0 ", 2, nullptr},
        {"SELECT a FROM t GROUP BY a HAVING max(b) > ? AND count(c) < ?", "SELECT (b), 1 FROM t WHERE 1=0 ", 2,
         nullptr},
        {"SELECT a FROM t WHERE b LIKE ? AND ? LIKE 'x%'", "SELECT b, 'x%' FROM t WHERE 1=0 ", 2, nullptr},
        {"SELECT a FROM t WHERE b NOT BETWEEN ? AND c", "SELECT b FROM t WHERE 1=0 ", 1, nullptr},
        {"SELECT a FROM t WHERE ? BETWEEN ? AND ?", "", 0, nullptr},
        {"SELECT a FROM t WHERE b > ANY (SELECT c FROM u) AND ? < ALL (SELECT d FROM v)",
         "SELECT  FROM t WHERE 1=0 ", 0, nullptr},
        {"SELECT a FROM t WHERE b = (SELECT c FROM u WHERE d = ?) AND e = ?", "SELECT e FROM t WHERE 1=0 ", 1,
         nullptr},
        {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.k = ?)", "", 0, nullptr},
        {"SELECT a FROM t x, s.u WHERE x.b = ? AND u.c > ?", "SELECT x.b, u.c FROM t  x, s.u WHERE 1=0 ", 2,
         nullptr},
        {"SELECT a FROM t WHERE b = ? UNION SELECT c FROM u WHERE d LIKE ?",
         "SELECT b FROM t WHERE 1=0  | SELECT d FROM u WHERE 1=0 ", 2, nullptr},
        {"SELECT ? FROM t", "", 0, nullptr},   /* markers in the select list are not covered */
        {"SELECT a FROM t", "", 0, nullptr},
        {"INSERT INTO t VALUES (?, 1, ?)", "SELECT * FROM t WHERE 1=0 ", 3, "?X?"},
        {"INSERT INTO t VALUES ('a', USER)", "SELECT * FROM t WHERE 1=0 ", 2, "XX"},
        {"INSERT INTO t (a, b) VALUES (?, 1)", "SELECT a FROM t WHERE 1=0 ", 1, nullptr},
        {"INSERT INTO t (a, b) VALUES (1, ?)", "SELECT b FROM t WHERE 1=0 ", 1, nullptr},
        {"INSERT INTO t (a) VALUES (1, ?)", "", 0, nullptr},   /* no column 2 */
        {"INSERT INTO t (a, b) SELECT x, ? FROM u WHERE y = ?",
         "SELECT b FROM t WHERE 1=0  | SELECT y FROM u WHERE 1=0 ", 2, nullptr},
        {"UPDATE t SET a = ? WHERE b = ?", "SELECT t.a, t.b FROM t WHERE 1=0 ", 2, nullptr},
        {"UPDATE t SET a = 1, b = ?, c = NULL", "SELECT t.b FROM t WHERE 1=0 ", 1, nullptr},
        {"UPDATE t SET a = ? FROM u WHERE u.k = ?", "SELECT t.a, u.k FROM t, u WHERE 1=0 ", 2, nullptr},
        {"UPDATE t FROM u SET a = ? WHERE b = ?", "SELECT t.a, t.b FROM t, u WHERE 1=0 ", 2, nullptr},
        {"UPDATE t SET a = ? WHERE CURRENT OF c", "SELECT t.a FROM t WHERE 1=0 ", 1, nullptr},
        {"DELETE FROM t WHERE a = ? AND b IS NULL", "SELECT a FROM t WHERE 1=0 ", 1, nullptr},
        {"DELETE FROM t WHERE ? IS NULL", "SELECT to_char(NULL) FROM t WHERE 1=0 ", 1, nullptr},
        {"DELETE FROM t WHERE CURRENT OF c", "", 0, nullptr},
        {"EXEC p ?", "", 0, nullptr},
        {"{call p(?)}", "", 0, nullptr},
    };
    for (const auto &c : cases) {
        ParamAnalysis pa;
        // Statements without any marker to describe, even EXEC and calls, still answer 0. Having
        // no probes is a result and not a failure.
        ASSERT_EQ(SCR_ParamDescAnalyse(&pa.a, c.sql), 0u) << c.sql;
        EXPECT_EQ(pa.Probes(), c.probes) << c.sql;
        EXPECT_EQ(pa.a.markers_covered, c.covered) << c.sql;
        if (c.value_map == nullptr) {
            EXPECT_EQ(pa.a.value_map, nullptr) << c.sql;
        } else {
            ASSERT_NE(pa.a.value_map, nullptr) << c.sql;
            EXPECT_STREQ(pa.a.value_map, c.value_map) << c.sql;
        }
        EXPECT_EQ(pa.a.flags, 0) << c.sql;
    }
}

TEST(ParamProbes, FailedParseAndReuse)
{
    // The text given here is the expression selected for a marker that has no column to compare
    // with, as in "? IS NULL". The table test passes none and gets to_char(NULL) instead.
    ParamAnalysis pa("NULL");
    // The grammar does not accept the trailing semicolon, so the parse fails with 68 and leaves no
    // probes, although the marker itself could have been described.
    EXPECT_EQ(SCR_ParamDescAnalyse(&pa.a, "SELECT a FROM t WHERE b = ?;"), 68u);
    EXPECT_EQ(pa.a.probe_count, 0);
    EXPECT_STREQ(pa.a.errmsg, "syntax error");
    /* the record is freed and analysed again; the default expression stays */
    ASSERT_EQ(SCR_ParamDescAnalyse(&pa.a, "SELECT a FROM t WHERE ? IS NULL"), 0u);
    EXPECT_EQ(pa.Probes(), "SELECT NULL FROM t WHERE 1=0 ");
    EXPECT_EQ(pa.a.errmsg, nullptr);
    SCR_ParamDescFree(&pa.a);
    // A freed record reads as empty: kind -1, no covered markers and no probe pointer left behind.
    EXPECT_EQ(pa.a.kind, -1);
    EXPECT_EQ(pa.a.markers_covered, 0);
    EXPECT_EQ(pa.a.probes, nullptr);
}

} // namespace
