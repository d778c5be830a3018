/* Tests of the SQL scanner: a table of statement texts and the tokens, values and rebuilt text they give,
 * then start conditions, scan errors and the token pool. */
#include <gtest/gtest.h>

#include <string>

#include "scrs/sql/scsql.h"
#include "sql_support.h"

namespace {

// Feeds SQL texts to the scanner and compares what comes back: the tokens as one blank-separated
// string, the statement text rebuilt along the way, a start condition for each token, and the
// error message and position. The table tests go through ScanAll, which runs a whole text and
// collects these results. The token pool and allocation failure tests open a scanner context
// themselves, work on it, then close it and delete it, in that order.
struct TokenCase {
    const char *input;
    // A token with a value is written as its name, a colon and the text as it stood in the source,
    // so "select Count" gives "SELECT SET_FUNCTION:Count". Keywords show no source spelling.
    const char *tokens;
    // An empty string is a check of its own: rows for other statements and calls expect nothing to
    // be rebuilt.
    const char *rebuilt;   /* null: not checked */
};

// The first word decides how the rest is read. A statement that starts with another word gives the
// single token OTHER_STATEMENT, and one that starts with a brace gives CALL_OPEN. Numbers and an
// opening parenthesis before the first verb are dropped, which is why "(SELECT a FROM t)" keeps
// its closing parenthesis alone.
TEST(Scanner, TokenTable)
{
    // A sign joins a decimal or float but not an integer: "x -1.5" gives DECIMAL:-1.5, while "x
    // -1" gives a minus and INT:1. A hyphen inside a name belongs to the name, so "a-b" is one
    // identifier and "a - b" is three tokens. Inside an escape AND is an identifier, and d, t and
    // ts start a literal there when the quoted text has the full form: '2020-1-02' falls back to
    // an identifier and a string.
    const TokenCase cases[] = {
        {"select a from t", "SELECT IDENT:a FROM IDENT:t", "select a from t"},
        {"EXEC proc 1, 2", "OTHER_STATEMENT", ""},
        {"with x as (select 1 from dual) select * from x", "OTHER_STATEMENT", ""},
        {"{call p(?)}", "CALL_OPEN", ""},
        {"{?= call p(?)}", "CALL_OPEN", ""},
        /* after another statement's first word or a call's brace a verb is no verb, whatever the blanks */
        {"EXEC UPDATE_STATS", "OTHER_STATEMENT", ""},
        {"EXEC  UPDATE_STATS", "OTHER_STATEMENT", ""},
        {"GRANT  SELECT, INSERT ON t TO u", "OTHER_STATEMENT", ""},
        {"REVOKE\t\tDELETE ON t FROM u", "OTHER_STATEMENT", ""},
        {"{  SELECT a FROM t}", "CALL_OPEN", ""},
        {"{SELECT a FROM t}", "CALL_OPEN", ""},
        {"SELECTED FROM t", "OTHER_STATEMENT", nullptr},
        {"SELECT1 FROM t", "SELECT INT:1 FROM IDENT:t", nullptr},
        {"(SELECT a FROM t)", "SELECT IDENT:a FROM IDENT:t )", "SELECT a FROM t)"},
        {"123 SELECT a", "SELECT IDENT:a", nullptr},
        /* compound keywords */
        {"SELECT a FROM t ORDER  BY a", "SELECT IDENT:a FROM IDENT:t ORDER BY IDENT:a", "SELECT a FROM t ORDER BY a"},
        {"SELECT a FROM t ORDER\tBY a", "SELECT IDENT:a FROM IDENT:t ORDER BY IDENT:a", nullptr},
        {"SELECT ORDER, ORDERS, ORDER_NO FROM t", "SELECT IDENT:ORDER , IDENT:ORDERS , IDENT:ORDER_NO FROM IDENT:t",
         nullptr},
        {"SELECT * FROM t LEFT OUTER JOIN u ON a = b",
         "SELECT * FROM IDENT:t LEFT OUTER JOIN IDENT:u ON IDENT:a COMPARISON:= IDENT:b", nullptr},
        {"SELECT * FROM t right join u", "SELECT * FROM IDENT:t RIGHT JOIN IDENT:u", nullptr},
        {"SELECT * FROM t FULL OUTER JOIN u", "SELECT * FROM IDENT:t FULL OUTER JOIN IDENT:u", nullptr},
        {"SELECT * FROM t INNER JOIN u", "SELECT * FROM IDENT:t INNER JOIN IDENT:u", nullptr},
        {"SELECT * FROM t INNER OUTER u", "SELECT * FROM IDENT:t IDENT:INNER OUTER IDENT:u", nullptr},
        {"SELECT left(a, 1) FROM t", "SELECT IDENT:left ( IDENT:a , INT:1 ) FROM IDENT:t", nullptr},
        /* keywords, names and numbers */
        {"SELECT DISTINCT TOP 5 PERCENT WITH TIES a", "SELECT DISTINCT TOP INT:5 PERCENT WITH TIES IDENT:a", nullptr},
        {"select Count(*), sum(x), AVG(x), min(x), MAX(x)",
         "SELECT SET_FUNCTION:Count ( * ) , SET_FUNCTION:sum ( IDENT:x ) , SET_FUNCTION:AVG ( IDENT:x ) , "
         "SET_FUNCTION:min ( IDENT:x ) , SET_FUNCTION:MAX ( IDENT:x )",
         nullptr},
        {"SELECT ALL-X, a-b, a - b", "SELECT IDENT:ALL-X , IDENT:a-b , IDENT:a - IDENT:b", nullptr},
        {"SELECT x -1.5, 5-1.5, x -1, x +2e3",
         "SELECT IDENT:x DECIMAL:-1.5 , INT:5 DECIMAL:-1.5 , IDENT:x - INT:1 , IDENT:x FLOAT:+2e3", nullptr},
        {"SELECT 1., .5, 1.e5, 0x1F, 12e",
         "SELECT DECIMAL:1. , DECIMAL:.5 , FLOAT:1.e5 , HEX_LIT:0x1F , INT:12 IDENT:e", nullptr},
        {"SELECT a@1, \"a@1\", @v, @@rowcount, \"@v\"",
         "SELECT IDENT:a@1 , IDENT:\"a@1\" , IDENT:@v , IDENT:@@rowcount , IDENT:\"@v\"", nullptr},
        {"SELECT a FROM emp@remote, emp @ remote",
         "SELECT IDENT:a FROM IDENT:emp IDENT:@remote , IDENT:emp @ IDENT:remote", nullptr},
        {"SELECT \"my col\", `other col`, \xC3\xA9t\xC3\xA9 FROM t",
         "SELECT IDENT:\"my col\" , IDENT:`other col` , IDENT:\xC3\xA9t\xC3\xA9 FROM IDENT:t", nullptr},
        {"SELECT a || b, ?, x *= y, x =* y",
         "SELECT IDENT:a CONCAT IDENT:b , PARAM , IDENT:x OUTER_COMPARISON:*= IDENT:y , IDENT:x OUTER_COMPARISON:=* IDENT:y",
         nullptr},
        {"SELECT a FROM t WHERE a <> 1 AND b <= 2 OR c >= 3 AND NOT d < 4 AND e > 5",
         "SELECT IDENT:a FROM IDENT:t WHERE IDENT:a COMPARISON:<> INT:1 AND IDENT:b COMPARISON:<= INT:2 OR "
         "IDENT:c COMPARISON:>= INT:3 AND NOT IDENT:d COMPARISON:< INT:4 AND IDENT:e COMPARISON:> INT:5",
         nullptr},
        /* != and ^= are comparisons of their own, kept as written */
        {"SELECT a FROM t WHERE a != 1 AND b ^= 2",
         "SELECT IDENT:a FROM IDENT:t WHERE IDENT:a COMPARISON:!= INT:1 AND IDENT:b COMPARISON:^= INT:2",
         "SELECT a FROM t WHERE a != 1 AND b ^= 2"},
        /* characters of no rule are dropped */
        {"SELECT a ! # $ [ ] } \" ` | FROM t", "SELECT IDENT:a FROM IDENT:t", "SELECT a          FROM t"},
        {"SELECT a FROM t;", "SELECT IDENT:a FROM IDENT:t ;", nullptr},
        /* strings */
        {"SELECT 'it''s', '' FROM t", "SELECT STRING:'it''s' , STRING:'' FROM IDENT:t", nullptr},
        {"SELECT 'abc', 'ABC', 'abc'", "SELECT STRING:'abc' , STRING:'ABC' , STRING:'abc'", nullptr},
        {"SELECT a FROM t WHERE a LIKE 'x\\_%' ESCAPE '\\'",
         "SELECT IDENT:a FROM IDENT:t WHERE IDENT:a LIKE STRING:'x\\_%' ESCAPE_CLAUSE:ESCAPE '\\'", nullptr},
        {"SELECT a FROM t WHERE a LIKE 'x' {escape'!'}",
         "SELECT IDENT:a FROM IDENT:t WHERE IDENT:a LIKE STRING:'x' LBRACE ESCAPE_CLAUSE:escape'!' RBRACE", nullptr},
        /* escapes: braces and the vendor clause */
        {"SELECT {d '2020-01-02'}, {t '10:11:12'}, {ts '2020-01-02 10:11:12.5'}",
         "SELECT LBRACE DATE_LIT:d '2020-01-02' RBRACE , LBRACE TIME_LIT:t '10:11:12' RBRACE , "
         "LBRACE TIMESTAMP_LIT:ts '2020-01-02 10:11:12.5' RBRACE",
         nullptr},
        {"SELECT {d '2020-1-02'}", "SELECT LBRACE IDENT:d STRING:'2020-1-02' RBRACE", nullptr},
        {"SELECT d'2020-01-02'", "SELECT IDENT:d STRING:'2020-01-02'", nullptr},
        {"SELECT {fn f(a AND b)} FROM t ORDER BY 1",
         "SELECT LBRACE FN IDENT:f ( IDENT:a IDENT:AND IDENT:b ) RBRACE FROM IDENT:t ORDER BY INT:1", nullptr},
        {"SELECT * FROM {oj t LEFT OUTER JOIN u ON t.a = u.a}",
         "SELECT * FROM LBRACE OJ IDENT:t LEFT OUTER JOIN IDENT:u ON IDENT:t . IDENT:a COMPARISON:= IDENT:u . IDENT:a RBRACE",
         nullptr},
        {"SELECT --(*vendor(Microsoft),product(ODBC) fn left(a,1) *)-- FROM t",
         "SELECT VENDOR_OPEN FN IDENT:left ( IDENT:a , INT:1 ) VENDOR_CLOSE FROM IDENT:t", nullptr},
        {"SELECT --(* VENDOR(MICROSOFT), PRODUCT(ODBC) d '2020-01-02' *)--",
         "SELECT VENDOR_OPEN DATE_LIT:d '2020-01-02' VENDOR_CLOSE", nullptr},
        {"SELECT {fn f({d '2020-01-02'})} x", "SELECT LBRACE FN IDENT:f ( LBRACE DATE_LIT:d '2020-01-02' RBRACE ) RBRACE IDENT:x",
         nullptr},
        {"SELECT {fn f((SELECT a FROM t))}", "SELECT LBRACE FN IDENT:f ( ( SELECT IDENT:a FROM IDENT:t ) )",
         nullptr},
        /* line starts: a newline becomes one blank, the indentation after it nothing */
        {"SELECT a,\n      b\n\tFROM t", "SELECT IDENT:a , IDENT:b FROM IDENT:t", "SELECT a, b FROM t"},
        {"SELECT a\r\nFROM t", "SELECT IDENT:a FROM IDENT:t", "SELECT a  FROM t"},
        /* each verb starts the rebuilt text again */
        {"SELECT a FROM t WHERE b IN (SELECT c FROM u)",
         "SELECT IDENT:a FROM IDENT:t WHERE IDENT:b IN ( SELECT IDENT:c FROM IDENT:u )", "SELECT c FROM u)"},
    };
    for (const auto &c : cases) {
        ScanResult r = ScanAll(c.input);
        EXPECT_EQ(r.tokens, c.tokens) << c.input;
        // Blanks around dropped characters survive in the rebuilt text. The row with nine dropped
        // characters between "a" and FROM therefore expects ten blanks there, whereas the blanks
        // inside ORDER BY shrink to one.
        if (c.rebuilt != nullptr) {
            EXPECT_EQ(r.rebuilt, c.rebuilt) << c.input;
        }
        // Characters that no rule matches must not count as a scan error either, so the message
        // stays empty for those rows too.
        EXPECT_EQ(r.errmsg, "") << c.input;
    }
}

// Each digit is the condition after its token was read. In "SELECT {fn f(1)} a" the opening brace
// already reports 1 and the closing brace reports 2 again, giving 2, six times 1, then 2 for the
// brace and 2 for a. With a nested {d ...} the inner closing brace still reports 1, because the
// outer escape is open.
TEST(Scanner, StartConditions)
{
    struct Case {
        const char *input;
        const char *conditions;   /* after each token: 0 first word, 1 escape, 2 body, 3 other, 4 call */
    } cases[] = {
        {"select a", "22"},
        {"EXEC x", "3"},
        {"{call x}", "4"},
        {"GRANT  SELECT a", "3"},
        {"{  SELECT a", "4"},
        {"SELECT {fn f(1)} a", "211111122"},
        {"SELECT {fn f({d '2020-01-02'})} a", "21111111122"},
        {"SELECT --(*vendor(microsoft),product(odbc) fn f() *)-- a", "21111122"},
        /* a verb inside braces switches to the body although the depth stays above 0 */
        {"SELECT {fn f((SELECT a", "21111122"},
    };
    // The scanner does not require balanced braces, so a row may stop in the middle of an escape
    // and still give its conditions.
    for (const auto &c : cases)
        EXPECT_EQ(ScanAll(c.input).conditions, c.conditions) << c.input;
}

// An open literal gives one ERROR token, and no tokens follow it. A doubled quote does not close
// the literal, so 'it''s without a final quote is still open at the end of the input.
TEST(Scanner, UnterminatedStringsFailTheScan)
{
    struct Case {
        const char *input;
        const char *tokens;
        // The rebuilt text before the literal's opening quote, with a caret where the literal
        // starts.
        const char *errpos;
    } cases[] = {
        /* at a newline */
        {"SELECT 'abc\nFROM t", "SELECT ERROR", "SELECT ^"},
        /* still open at the end of the input: its quote is not dropped and the rest is not scanned as tokens */
        {"SELECT a, 'x FROM t", "SELECT IDENT:a , ERROR", "SELECT a, ^"},
        {"SELECT a FROM t WHERE b = 'it''s", "SELECT IDENT:a FROM IDENT:t WHERE IDENT:b COMPARISON:= ERROR",
         "SELECT a FROM t WHERE b = ^"},
    };
    for (const auto &c : cases) {
        ScanResult r = ScanAll(c.input);
        EXPECT_EQ(r.tokens, c.tokens) << c.input;
        EXPECT_EQ(r.errmsg, "Unterminated string literal.") << c.input;
        EXPECT_EQ(r.errpos, c.errpos) << c.input;
    }
}

TEST(Scanner, RebuiltTextIsBounded)
{
    /* the rebuilt text keeps what fits its buffer; scanning goes on */
    std::string sql = "SELECT " + std::string(30000, 'x') + ", b FROM t";
    // The name alone is 30000 characters long, more than the rebuilt text can hold, so the limit
    // is reached in the middle of one token.
    ScanResult r = ScanAll(sql);
    // The token value does not go through the bounded buffer. It must arrive whole, and the tokens
    // after it must still be found.
    EXPECT_EQ(r.tokens, "SELECT IDENT:" + std::string(30000, 'x') + " , IDENT:b FROM IDENT:t");
    // One byte of the buffer is kept for the terminating NUL.
    EXPECT_EQ(r.rebuilt.size(), size_t{SCSQL_TEXT_SIZE - 1});
    EXPECT_EQ(r.rebuilt.substr(0, 8), "SELECT x");
}

// Interning returns one pointer for equal texts, so identity can be tested by comparing addresses.
// Case is significant: if 'abc' and 'ABC' shared an entry, one literal would silently turn into
// the other.
TEST(Scanner, TokenPoolInternsWithCase)
{
    ScsqlCtx *ctx = new ScsqlCtx;
    // The pool belongs to the context, so the context must be opened first. Empty input is enough,
    // as nothing is scanned here.
    ASSERT_EQ(scsql_open(ctx, "", 0), 1);
    const char *a1 = scsql_tokpool_intern(ctx, "'abc'");
    const char *a2 = scsql_tokpool_intern(ctx, "'ABC'");
    const char *a3 = scsql_tokpool_intern(ctx, "'abc'");
    EXPECT_STREQ(a1, "'abc'");
    EXPECT_STREQ(a2, "'ABC'");
    EXPECT_EQ(a1, a3);
    EXPECT_NE(a1, a2);
    /* many entries survive the pool's growth */
    for (int i = 0; i < 1000; i++)
        scsql_tokpool_intern(ctx, std::to_string(i).c_str());
    // The address is compared and not just the text, because pointers handed out earlier must stay
    // valid while the pool grows.
    EXPECT_EQ(scsql_tokpool_intern(ctx, "'abc'"), a1);
    EXPECT_STREQ(scsql_tokpool_intern(ctx, "999"), "999");
    scsql_close(ctx);
    delete ctx;
}

TEST(Scanner, InternalFailureFailsTheScanWithoutEndingTheProcess)
{
    /* a token longer than the input buffer makes the scanner grow it; that growth fails here */
    std::string sql = "SELECT " + std::string(40000, 'y') + " FROM t";
    // An argument of 0 switches the failures off. The scan that follows shows that the same
    // statement succeeds when the buffer can grow, so the later error comes from the failed
    // allocation and not from the text.
    scsql_test_fail_scanner_allocs(0);
    ScanResult ok = ScanAll(sql);
    EXPECT_EQ(ok.errmsg, "");
    /* fail every allocation after the scanner's first buffers */
    ScsqlCtx *ctx = new ScsqlCtx;
    ASSERT_EQ(scsql_open(ctx, sql.data(), sql.size()), 1);
    SCSQL_STYPE value{};
    // The first token is read while allocations still work. The scanner's initial buffers then
    // exist, and the next allocation it needs is the growth for the long name.
    EXPECT_EQ(scsql_lex(&value, ctx), TK_SELECT);
    scsql_test_fail_scanner_allocs(1000);
    int token = scsql_lex(&value, ctx);
    // Failures are switched off before the token is checked, because an assertion that leaves the
    // test early would otherwise keep them on for later tests.
    scsql_test_fail_scanner_allocs(0);
    EXPECT_EQ(token, TK_SCSQL_error);
    // This has to stop the test on null, since the next check builds a std::string from the
    // message.
    ASSERT_NE(ctx->errmsg, nullptr);
    EXPECT_NE(std::string(ctx->errmsg).find("buffer"), std::string::npos) << ctx->errmsg;
    /* the scanner stays failed */
    EXPECT_EQ(scsql_lex(&value, ctx), TK_SCSQL_error);
    scsql_close(ctx);
    delete ctx;
}

} // namespace
