/* Tests of the SQL grammar: a golden table of statements, root kinds and renderings (byte for byte), the
 * shape of the trees where the grammar's conflicts decide it, and the syntax errors. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scrs/sql/nodekind.h"
#include "scrs/sql/scr.h"
#include "sql_support.h"

namespace {

// Holds the SQL grammar to fixed results: return code, statement kind, rendered text, tree shape
// and error position. Statements go through an Analysis, whose record an.a and Text are then
// checked. Where the text alone cannot show how operators or names were grouped, the tree tests
// reach a node with First and Child and compare its template, made readable by Tmpl. The remaining
// tests make the parser fail through bad syntax, deep nesting or refused nodes, and check the code
// and message it reports.
struct GoldenCase {
    const char *sql;
    int kind;
    const char *rendered;
};

TEST(Grammar, GoldenRenderings)
{
    // Blanks count in these texts. Clauses that are absent still leave their separators, so
    // "select a from t" comes back with two blanks after SELECT and six at the end. Keywords such
    // as select are put in upper case, while function names such as count keep their spelling.
    // CURRENT OF makes the difference between kinds 96 and 97 for UPDATE and between 18 and 19 for
    // DELETE.
    const GoldenCase cases[] = {
        {"select a from t",
         74, "SELECT  a FROM t      "},
        {"SELECT a FROM t INNER JOIN u ON t.k = u.k",
         74, "SELECT  a FROM t INNER JOIN u ON t.k = u.k      "},
        {"SELECT a FROM t LEFT OUTER JOIN u ON t.k = u.k, v",
         74, "SELECT  a FROM t LEFT OUTER JOIN u ON t.k = u.k, v      "},
        {"SELECT a FROM t RIGHT JOIN u ON t.k = u.k FULL OUTER JOIN w ON w.k = u.k",
         74, "SELECT  a FROM t RIGHT  JOIN u ON t.k = u.k FULL OUTER JOIN w ON w.k = u.k      "},
        {"SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d = 1)",
         74, "SELECT  a FROM t WHERE b IN ( SELECT  c FROM u WHERE d = 1   )     "},
        {"SELECT a FROM t WHERE x = (SELECT MAX(c) FROM u)",
         74, "SELECT  a FROM t WHERE x = ( SELECT  MAX( c ) FROM u    )     "},
        {"SELECT CASE a WHEN 1 THEN 'x' ELSE 'y' END, CASE WHEN a > 1 THEN 2 END FROM t",
         74, "SELECT  CASE a WHEN 1 THEN 'x' ELSE 'y' END, CASE WHEN a > 1 THEN 2 END FROM t      "},
        {"SELECT a FROM t UNION ALL SELECT b FROM u ORDER BY 1",
         74, "SELECT  a FROM t    UNION ALL SELECT  b FROM u     ORDER BY 1   "},
        {"SELECT TOP 10 PERCENT WITH TIES a FROM t",
         74, "SELECT  TOP 10 PERCENT WITH TIES a FROM t      "},
        {"SELECT DISTINCT TOP (5, 10) a FROM t",
         74, "SELECT DISTINCT TOP (5, 10)   a FROM t      "},
        {"SELECT ALL TOP 5,10 a FROM t",
         74, "SELECT ALL TOP 5,10   a FROM t      "},
        {"SELECT TOP (n) a FROM t",
         74, "SELECT  TOP (n)   a FROM t      "},
        {"SELECT a FROM t, u WHERE t.k *= u.k AND u.j =* t.j",
         74, "SELECT  a FROM t, u WHERE t.k *= u.k AND u.j =* t.j     "},
        {"UPDATE t SET a=1, b=NULL WHERE c=2",
         97, "UPDATE t SET a = 1, b = NULL WHERE c = 2"},
        {"UPDATE t SET a=1 WHERE CURRENT OF c",
         96, "UPDATE t SET a = 1 WHERE CURRENT OF c"},
        {"UPDATE t FROM u SET a = u.b",
         97, "UPDATE t FROM u SET a = u.b "},
        {"UPDATE t SET a <> 1 FROM u, v WHERE u.k = 1",
         97, "UPDATE t SET a = 1 FROM u, v WHERE u.k = 1"},
        {"DELETE FROM t",
         19, "DELETE FROM t "},
        {"DELETE FROM s.t WHERE CURRENT OF c1",
         18, "DELETE FROM s.t WHERE CURRENT OF c1"},
        {"DELETE FROM t WHERE a = ?",
         19, "DELETE FROM t WHERE a = ?"},
        {"INSERT INTO t (a, b) VALUES (?, 'x')",
         28, "INSERT INTO t ( a, b ) ?, 'x'"},
        {"INSERT INTO t VALUES (1, USER, {d '2020-01-02'})",
         28, "INSERT INTO t  1, USER, { d '2020-01-02' }"},
        {"INSERT INTO t SELECT * FROM u WHERE a = 1",
         28, "INSERT INTO t  SELECT  * FROM u WHERE a = 1    "},
        {"EXEC p 1",
         0, ""},
        {"{call p(?)}",
         61, ""},
        {"GRANT  SELECT, INSERT ON t TO u",
         0, ""},
        {"{  UPDATE t SET a = 1}",
         61, ""},
        {"SELECT {fn UCASE(a)}, {d '2020-01-02'}, {t '10:11:12'}, {ts '2020-01-02 10:11:12'} FROM {oj t LEFT OUTER JOIN u ON t.k = u.k}",
         74, "SELECT  { fn UCASE( a ) }, { d '2020-01-02' }, { t '10:11:12' }, { ts '2020-01-02 10:11:12' } FROM { oj t LEFT OUTER JOIN u ON t.k = u.k }      "},
        {"SELECT --(*vendor(Microsoft),product(ODBC) fn LEFT(a, 1) *)-- FROM t",
         74, "SELECT   --(* VENDOR(Microsoft), PRODUCT(ODBC)  fn LEFT( a, 1 )  *)-- FROM t      "},
        {"SELECT t.*, s.t.*, q.o.t.*, q..t.*, q:t.*, q:o.t.* FROM t",
         74, "SELECT  t.*, s.t.*, q.o.t.*, q..t.*, q:t.*, q:o.t.* FROM t      "},
        {"SELECT l @ q:o.t.*, l @ q:t.* FROM t",
         74, "SELECT  l@q:o.t.*, l@q:t.* FROM t      "},
        {"SELECT a FROM q.o.t x, q..t, o.t @ l, q:t, t @ l, emp@remote, q.t AS y, l @ q:o.t, l @ q:t, q:o.t",
         74, "SELECT  a FROM q.o.t  x, q..t, o.t@l, q:t, t@l, emp  @remote, q.t AS y, l@q:o.t, l@q:t, q:o.t      "},
        {"SELECT a FROM t WHERE a NOT LIKE 'x%' ESCAPE '!' AND b LIKE ? AND c LIKE USER {escape '\\'}",
         74, "SELECT  a FROM t WHERE a NOT LIKE 'x%' ESCAPE '!' AND b LIKE ?  AND c LIKE USER { escape '\\' }     "},
        {"SELECT a FROM t WHERE a BETWEEN 1 AND 2 AND b NOT BETWEEN -1.5 AND 1e3 AND c IS NOT NULL AND ? IS NULL",
         74, "SELECT  a FROM t WHERE a BETWEEN 1 AND 2 AND b NOT BETWEEN -1.5 AND 1e3 AND c IS NOT NULL AND ? IS NULL     "},
        {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u) AND c > ALL (SELECT d FROM u) AND e = ANY (SELECT DISTINCT f FROM v GROUP BY f HAVING COUNT(*) > 1)",
         74, "SELECT  a FROM t WHERE EXISTS ( SELECT  1 FROM u    ) AND c > ALL ( SELECT  d FROM u    ) AND e = ANY ( SELECT DISTINCT f FROM v  GROUP BY f HAVING COUNT (*) > 1 )     "},
        {"SELECT a FROM t WHERE b NOT IN (1, 'x', ?) AND c NOT IN (SELECT d FROM u)",
         74, "SELECT  a FROM t WHERE b NOT IN ( 1, 'x', ? ) AND c NOT IN ( SELECT  d FROM u    )     "},
        {"SELECT COUNT(*), count(DISTINCT a), SUM(a + 1), max(x) m FROM t GROUP BY a, t.b HAVING SUM(c) > 0",
         74, "SELECT  COUNT (*), count( DISTINCT a ), SUM( a + 1 ), max( x )  m FROM t  GROUP BY a, t.b HAVING SUM( c ) > 0   "},
        {"SELECT a * b / c - d + e || f, -a, +b, (a), 0x1F, USER FROM t",
         74, "SELECT  a * b / c - d + e || f, -a, +b, ( a ), 0x1F, USER FROM t      "},
        {"SELECT a AS x, b y FROM t ORDER BY a ASC, 2 DESC, t.c",
         74, "SELECT  a AS x, b  y FROM t     ORDER BY a ASC, 2 DESC, t.c  "},
        {"SELECT a FROM (SELECT b FROM u) x ORDER BY a",
         74, "SELECT  a FROM ( SELECT  b FROM u      )  x ORDER BY a       "},
        {"SELECT a FROM ((t INNER JOIN u ON t.k = u.k))",
         74, "SELECT  a FROM ( ( t INNER JOIN u ON t.k = u.k ) )      "},
        {"SELECT 'abc', 'ABC', \"Quoted Col\", `bq` FROM t",
         74, "SELECT  'abc', 'ABC', \"Quoted Col\", `bq` FROM t      "},
        {"SELECT a FROM t WHERE a != 1 AND b ^= 2 AND c <> 3",
         74, "SELECT  a FROM t WHERE a != 1 AND b ^= 2 AND c <> 3     "},
        {"SELECT a FROM t WHERE (a = 1) OR b = 2 AND NOT c = 3",
         74, "SELECT  a FROM t WHERE ( a = 1 ) OR b = 2 AND NOT c = 3     "},
        {"SELECT a FROM t WHERE (a) = 1",
         74, "SELECT  a FROM t WHERE ( a ) = 1     "},
        {"SELECT 1",
         74, "SELECT  1      "},
        {"SELECT a FROM t WHERE",
         74, "SELECT  a FROM t WHERE      "},
        {"SELECT a FROM t WHERE a = 1 OR",
         74, "SELECT  a FROM t WHERE a = 1 OR      "},
        {"SELECT a FROM t WHERE b = {fn CONVERT(c, SQL_INTEGER)} AND d = {fn EXTRACT(YEAR FROM e)} AND f = {fn POSITION(g IN h)} AND i = {fn NOW()}",
         74, "SELECT  a FROM t WHERE b = { fn CONVERT( c, SQL_INTEGER ) } AND d = { fn EXTRACT( YEAR FROM e ) } AND f = { fn POSITION( g IN h ) } AND i = { fn NOW(  ) }     "},
        {"\tSELECT a FROM t",
         74, "SELECT  a FROM t      "},
    };
    for (const auto &c : cases) {
        Analysis an;
        // ASSERT returns from the test, so the first statement that fails to parse hides the cases
        // after it. The null checks are needed because a null char pointer must not be streamed.
        ASSERT_EQ(an.Run(c.sql, 1), 0u) << c.sql << ": " << (an.a.errmsg ? an.a.errmsg : "") << " at "
                                        << (an.a.errpos ? an.a.errpos : "");
        EXPECT_EQ(an.a.kind, c.kind) << c.sql;
        EXPECT_EQ(an.Text(), c.rendered) << c.sql;
        EXPECT_EQ(an.a.errmsg, nullptr) << c.sql;
    }
}

ParseNode *Child(ParseNode *n, int i)
{
    // Children are numbered from 1, as in the templates. For i = 2 the loop steps once, since --i
    // gives 1 and then 0. A null parent or a number past the last child gives null, so calls can
    // be nested without checks between them.
    ParseNode *c = n != nullptr ? n->first_child : nullptr;
    while (c != nullptr && --i > 0)
        c = c->next_sibling;
    return c;
}

ParseNode *First(ParseNode *from, uint32_t kind)
{
    // The search is given the address of the local copy, so whatever it does to that pointer, the
    // caller's own stays where it was.
    return scr_p_FindKind(kind, &from);
}

/* The template of a node with its placeholders written {n}. */
std::string Tmpl(const ParseNode *n)
{
    std::string out;
    // A missing node and a node without a template give the same text, so a failed lookup shows up
    // as a mismatch in the comparison and not as a crash.
    if (n == nullptr || n->tmpl == nullptr)
        return "(leaf)";
    for (const char *p = n->tmpl; *p != 0; p++) {
        // A placeholder is three bytes: 0xFF, 1 and the child number, so FF 01 02 becomes {2}. The
        // cast is needed where char is signed, as 0xFF would otherwise compare as -1. The tests
        // run left to right and stop at the terminator, so p[2] is read only after p[1] has
        // matched.
        if (static_cast<unsigned char>(*p) == 0xFF && p[1] == 1 && p[2] != 0) {
            out += "{" + std::to_string(static_cast<unsigned char>(p[2])) + "}";
            // Two bytes are skipped here and the loop's own step takes the third.
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

TEST(Grammar, OrBindsLoosestThenAndThenNot)
{
    Analysis an;
    ASSERT_EQ(an.Run("SELECT a FROM t WHERE a = 1 OR b = 2 AND c = 3"), 0u);
    ParseNode *cond = First(an.a.root, NK_CONDITION);
    // The OR is at the top and the AND is its second child, so the statement reads a = 1 OR (b = 2
    // AND c = 3). Were the precedences equal, the AND would be at the top with the OR below it.
    EXPECT_EQ(Tmpl(cond), "{1} OR {2}");
    EXPECT_EQ(Tmpl(Child(cond, 2)), "{1} AND {2}");

    ASSERT_EQ(an.Run("SELECT a FROM t WHERE NOT a = 1 AND b = 2"), 0u);
    cond = First(an.a.root, NK_CONDITION);
    EXPECT_EQ(Tmpl(cond), "{1} AND {2}");
    // NOT covers only a = 1. If it bound more loosely than AND, the top template would be the NOT.
    EXPECT_EQ(Tmpl(Child(cond, 1)), "NOT {1}");

    /* left grouping: (a OR b) OR c */
    ASSERT_EQ(an.Run("SELECT a FROM t WHERE a = 1 OR b = 2 OR c = 3"), 0u);
    cond = First(an.a.root, NK_CONDITION);
    EXPECT_EQ(Tmpl(cond), "{1} OR {2}");
    EXPECT_EQ(Tmpl(Child(cond, 1)), "{1} OR {2}");
    // The right side of the top OR is the single comparison c = 3, wrapped in a condition with one
    // child; right grouping would put the second OR here.
    EXPECT_EQ(Tmpl(Child(cond, 2)), "{1}");
}

TEST(Grammar, ParenthesesAreTakenAsConditionOrExpressionByLookAhead)
{
    Analysis an;
    ASSERT_EQ(an.Run("SELECT a FROM t WHERE (a = 1) OR b = 2"), 0u);
    // Both statements begin with "(a", and only what follows tells them apart. With "= 1" inside,
    // the parentheses form a condition that is the first operand of OR; with ")" next, they form a
    // primary on the left of the comparison.
    EXPECT_EQ(Tmpl(Child(First(an.a.root, NK_CONDITION), 1)), "( {1} )");
    ASSERT_EQ(an.Run("SELECT a FROM t WHERE (a) = 1"), 0u);
    ParseNode *cmp = First(an.a.root, NK_COMPARISON);
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(Tmpl(First(Child(cmp, 1), NK_PRIMARY)), "( {1} )");
}

TEST(Grammar, OrderByBelongsToTheTableExpression)
{
    Analysis an;
    ASSERT_EQ(an.Run("SELECT a FROM t ORDER BY a"), 0u);
    ParseNode *stmt = an.a.root;
    ASSERT_EQ(stmt->kind, uint32_t{NK_SELECT_STATEMENT});
    ParseNode *table_expr = First(stmt, NK_TABLE_EXPR);
    ASSERT_NE(First(table_expr, NK_ORDER_BY), nullptr);
    // The statement has a place of its own for an ORDER BY, and it stays an empty leaf because the
    // table expression has already taken the clause. Code that looks for the sort order must not
    // rely on this second child.
    ParseNode *second = Child(stmt, 2);
    EXPECT_EQ(second->kind, uint32_t{NK_ORDER_BY_OPT});
    EXPECT_EQ(second->tmpl, nullptr);
    EXPECT_STREQ(second->text, "");
    /* after a UNION the ORDER BY belongs to the last query block */
    ASSERT_EQ(an.Run("SELECT a FROM t UNION SELECT b FROM u ORDER BY 1"), 0u);
    ParseNode *u = First(an.a.root, NK_UNION);
    ASSERT_NE(u, nullptr);
    EXPECT_NE(First(u, NK_ORDER_BY), nullptr);
}

TEST(Grammar, SubqueryAfterComparisonIsTheComparisonsOperand)
{
    Analysis an;
    ASSERT_EQ(an.Run("SELECT a FROM t WHERE x = (SELECT MAX(c) FROM u)"), 0u);
    ParseNode *cmp = First(an.a.root, NK_COMPARISON);
    ASSERT_NE(cmp, nullptr);
    // A comparison has its left side, operator and right side as children 1 to 3, so the subquery
    // is the right operand of "=".
    EXPECT_EQ(Child(cmp, 3)->kind, uint32_t{NK_SUBQUERY});
    /* a subquery's lists and clauses are its direct children */
    ParseNode *sub = Child(cmp, 3);
    EXPECT_EQ(sub->child_count, 6u);
    // No query specification node lies under the subquery, so a walker that searches for that kind
    // alone would miss its table list.
    EXPECT_EQ(First(sub, NK_QUERY_SPEC), nullptr);
    EXPECT_EQ(Child(sub, 3)->kind, uint32_t{NK_TABLE_LIST});
}

TEST(Grammar, MultiPartNamesBuildTheirInnerNodes)
{
    Analysis an;
    ASSERT_EQ(an.Run("SELECT l @ q:o.t.* FROM x"), 0u);
    ParseNode *item = First(an.a.root, NK_SELECT_ITEM);
    // The name l@q:o.t is nested from the outside in: the item adds ".*" to a table name, whose
    // three children are l@q, o and t. The first of these is itself a node that joins l and q with
    // "@", so the link has to be read one level deeper than the owner.
    EXPECT_EQ(Tmpl(item), "{1}.*");
    ParseNode *name = Child(item, 1);
    EXPECT_EQ(name->kind, uint32_t{NK_TABLE_NAME});
    EXPECT_EQ(Tmpl(name), "{1}:{2}.{3}");
    ParseNode *link = Child(name, 1);
    EXPECT_EQ(link->kind, uint32_t{NK_QUALIFIER});
    EXPECT_EQ(Tmpl(link), "{1}@{2}");
    EXPECT_EQ(Child(link, 1)->kind, uint32_t{NK_LINK_PART});
    EXPECT_EQ(Child(name, 2)->kind, uint32_t{NK_OWNER});
    EXPECT_EQ(Child(name, 3)->kind, uint32_t{NK_TABLE_PART});
    EXPECT_STREQ(Child(name, 3)->text, "t");
}

TEST(Grammar, SyntaxErrors)
{
    // The expected position is the statement up to and including the token that was refused,
    // followed by "^". For a missing INNER that is "SELECT a FROM t JOIN^". An unterminated
    // literal is cut before its opening quote, and a line break inside quotes counts as
    // unterminated. Input without a token gives "^" alone, even if it holds blanks.
    struct Case {
        const char *sql;
        const char *message;
        const char *position;
    } cases[] = {
        {"SELECT a FROM t;", "syntax error", "SELECT a FROM t;^"},
        {"", "syntax error", "^"},
        {"   \n\t", "syntax error", "^"},
        {"SELECT a FROM t JOIN u ON a = b", "syntax error", "SELECT a FROM t JOIN^"},
        {"SELECT a FROM t WHERE (a)", "syntax error", "SELECT a FROM t WHERE (a)^"},
        {"SELECT a FROM t WHERE a LIKE b", "syntax error", "SELECT a FROM t WHERE a LIKE b^"},
        {"SELECT a FROM t GROUP BY a + 1", "syntax error", "SELECT a FROM t GROUP BY a +^"},
        {"SELECT a FROM t ORDER BY a + 1", "syntax error", "SELECT a FROM t ORDER BY a +^"},
        {"SELECT a FROM", "syntax error", "SELECT a FROM^"},
        {"SELECT a, FROM t", "syntax error", "SELECT a, FROM^"},
        {"UPDATE t SET a = 1 WHERE CURRENT OF", "syntax error", "UPDATE t SET a = 1 WHERE CURRENT OF^"},
        {"SELECT a FROM t WHERE b = 'open", "Unterminated string literal.", "SELECT a FROM t WHERE b = ^"},
        {"SELECT a FROM t 'tail", "Unterminated string literal.", "SELECT a FROM t ^"},
        {"SELECT a FROM t WHERE b = 'x\ny'", "Unterminated string literal.", "SELECT a FROM t WHERE b = ^"},
    };
    for (const auto &c : cases) {
        Analysis an;
        EXPECT_EQ(an.Run(c.sql), 68u) << c.sql;
        // Kind 0 does not by itself mean failure, because a successful EXEC has it too; the return
        // code 68 is what tells them apart.
        EXPECT_EQ(an.a.kind, 0) << c.sql;
        ASSERT_NE(an.a.errmsg, nullptr) << c.sql;
        EXPECT_STREQ(an.a.errmsg, c.message) << c.sql;
        EXPECT_STREQ(an.a.errpos, c.position) << c.sql;
    }
}

TEST(Grammar, DeepNestingFailsCleanly)
{
    const std::string open5k(5000, '('), close5k(5000, ')');
    Analysis an;
    /* parenthesised conditions nest one node per level: valid, and rendered in full */
    ASSERT_EQ(an.Run(("SELECT a FROM t WHERE " + open5k + "a = 1" + close5k).c_str()), 0u);
    // Each level adds "( " and " )", four characters. With 23 for the start, 5 for "a = 1" and 5
    // blanks from the empty clauses, the text is 20033 characters long.
    EXPECT_EQ(an.Text().size(), std::string("SELECT  a FROM t WHERE ").size() + 5000 * 4 + 5 + 5);
    /* parenthesised expressions take four nodes per level, and render in full too */
    std::string nested_a, nested_1;
    for (int i = 0; i < 5000; i++) {
        nested_a += "( ";
        nested_1 += "( ";
    }
    nested_a += "a";
    nested_1 += "1";
    for (int i = 0; i < 5000; i++) {
        nested_a += " )";
        nested_1 += " )";
    }
    ASSERT_EQ(an.Run("SELECT a FROM t"), 0u);
    const std::string flat = an.Text();   /* "SELECT  a FROM t" and the blanks of the empty clauses */
    ASSERT_EQ(an.Run(("SELECT " + open5k + "a" + close5k + " FROM t").c_str()), 0u);
    EXPECT_EQ(an.a.kind, NK_SELECT_STATEMENT);
    // Cutting the first nine characters, "SELECT  a", off the flat text leaves " FROM t" and its
    // blanks. The expected tail thus follows the real rendering and need not be counted by hand.
    EXPECT_EQ(an.Text(), "SELECT  " + nested_a + flat.substr(strlen("SELECT  a")));
    ASSERT_EQ(an.Run("SELECT a FROM t WHERE a = 1"), 0u);
    const std::string where = an.Text();
    ASSERT_EQ(an.Run(("SELECT a FROM t WHERE a = " + open5k + "1" + close5k).c_str()), 0u);
    // find gives the position of "=", and two further on is the digit itself. The text before it
    // and the text after it are kept, and the nested form takes its place.
    const size_t one = where.find("= 1") + 2;
    EXPECT_EQ(an.Text(), where.substr(0, one) + nested_1 + where.substr(one + 1));
    /* beyond the parser's 10000 stack entries */
    EXPECT_EQ(an.Run(("SELECT a FROM t WHERE " + std::string(12000, '(') + "a = 1").c_str()), 68u);
    // The parentheses are never closed, but the stack runs out before the parser reaches the end,
    // so the message is not "syntax error".
    EXPECT_STREQ(an.a.errmsg, "memory exhausted");
    EXPECT_EQ(an.a.kind, 0);
    /* a long left-recursive list parses with a small stack and nests as deep as it is long; it renders */
    std::string list = "SELECT a";
    for (int i = 0; i < 30000; i++)
        list += ", a";
    ASSERT_EQ(an.Run((list + " FROM t").c_str()), 0u);
    // The list holds 30001 items. Its "SELECT " is replaced by the two-blank form of the
    // rendering, and the tail again comes from the flat text.
    EXPECT_EQ(an.Text(), "SELECT  " + list.substr(strlen("SELECT ")) + flat.substr(strlen("SELECT  a")));
    EXPECT_EQ(an.Run("SELECT a FROM t"), 0u);
}

TEST(Grammar, NodeAllocationFailsAtEveryStep)
{
    /* Every action that cannot make its node ends the parse with "memory exhausted"; the nodes already on
     * the parser's stack are freed once (the sanitizers watch), and the fragment stays with the record. */
    const char *statements[] = {
        "SELECT l @ q:o.t.*, q..t.*, COUNT(*), s.t.c, {fn f(a)} FROM q.o.t x, o.t @ l, l @ q:o.t WHERE a = 1",
        "UPDATE t SET a = ?, b = NULL WHERE CURRENT OF c",
        "INSERT INTO t (a, b) VALUES (?, {d '2020-01-02'})",
        "SELECT CASE WHEN a IN (1, 2) THEN 'x' END FROM t UNION SELECT b FROM u ORDER BY 1 DESC",
        "EXEC p",
    };
    for (const char *sql : statements) {
        long needed = -1;
        // With budget 0 the first node is refused, and every further round lets one more be made,
        // so the failure moves through the parse node by node. The first budget that succeeds is
        // the number of nodes the statement needs. A new Analysis each time keeps the rounds
        // apart.
        for (long budget = 0; budget < 400 && needed < 0; budget++) {
            Analysis an;
            pn_test_limit_nodes(budget);
            uint32_t rc = an.Run(sql);
            // The limit is lifted before any check, because an ASSERT that returned first would
            // leave it in force for later tests.
            pn_test_limit_nodes(-1);
            if (rc == 0) {
                needed = budget;
                break;
            }
            ASSERT_EQ(rc, 68u) << sql << " budget " << budget;
            ASSERT_STREQ(an.a.errmsg, "memory exhausted") << sql << " budget " << budget;
        }
        // If 400 budgets are not enough, needed is still -1 and this fails; a longer statement may
        // call for a higher bound. Zero would mean a parse that made no node, and even EXEC has
        // its leaf.
        EXPECT_GT(needed, 0) << sql;
    }
}

TEST(Grammar, OtherStatementsAfterAFailureInsideBraces)
{
    Analysis an;
    // The parse breaks off inside an open brace and two open parentheses. The next statement uses
    // the same record, so any nesting remembered from this one would upset it.
    EXPECT_EQ(an.Run("SELECT {fn f(( FROM t"), 68u);
    EXPECT_EQ(an.Run("EXEC p"), 0u);
    EXPECT_EQ(an.a.kind, 0);
    EXPECT_EQ(an.a.root->kind, uint32_t{NK_OTHER_STATEMENT});
    EXPECT_EQ(an.a.root->first_child, nullptr);
    /* a call escape is one leaf too, whatever follows its brace */
    EXPECT_EQ(an.Run("{?= call p(?, 'x}')}"), 0u);
    // Kind 61 goes with statements that open with a brace, whether a call or, as in the golden
    // table, an UPDATE. The "}" within the quotes changes nothing in this result.
    EXPECT_EQ(an.a.kind, 61);
    EXPECT_EQ(an.a.root->first_child, nullptr);
    EXPECT_EQ(an.a.root->tmpl, nullptr);
}

} // namespace
