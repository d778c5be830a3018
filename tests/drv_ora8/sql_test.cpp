/* Tests of the statement scanner and the escape translator: tables of statement texts and the text sent
 * to Oracle, compared byte for byte, with the request's kind, counts and flags; the limits; native SQL
 * (slot 17); and random mixes of escapes, quotes and comments under the sanitizers. */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <strings.h>
#include <vector>

#include "drv_ora8/o-sql.h"
#include "drv_ora8/o-sqlesc.h"
#include "records/errlist.h"
#include "records/records.h"
#include "util/log.h"
#include "util/rescode.h"

namespace {

// The outcome of one scan. The texts inside req are already released when scan() returns, so only
// its kind, counts and flags may be read; the translated text is in out.
struct Scanned {
    uint32_t rc;
    std::string out;
    Request req;
};

// Runs one statement through the scanner with a connection record of its own. No error list is
// passed, so a refusal shows only in rc and in the log.
Scanned scan(const std::string &text, uint32_t empty_string = 0)
{
    ConnRecord conn = {};
    conn.empty_string = empty_string;
    Scanned s = {};
    s.rc = RequestScan(&s.req, text.c_str(), &conn);
    // The translated pointer is null after a refused clause, and a std::string must not be built
    // from null; out then stays empty.
    if (s.req.translated != nullptr)
        s.out = s.req.translated;
    // Has to follow the copy into out, and runs for refused statements too.
    Request_FreeTexts(&s.req);
    return s;
}

struct Case {
    const char *in;
    const char *out;
};

// Each case must be accepted and match byte for byte, blanks included. Failures do not stop the
// loop, and each message shows the input.
void expect_cases(const std::vector<Case> &cases, uint32_t empty_string = 0)
{
    for (const Case &c : cases) {
        Scanned s = scan(c.in, empty_string);
        EXPECT_EQ(s.rc, RC_OK) << c.in;
        EXPECT_EQ(s.out, c.out) << c.in;
    }
}

/* Escape-quote mode switched on for one scope. */
struct EscapeQuoteMode {
    // The mode is a setting of the whole scanner, not of one connection, so it has to be put back
    // or later tests would read backslashes differently. The destructor sets 0 and not the earlier
    // mode, so these scopes are not to be nested.
    explicit EscapeQuoteMode(int mode) { SqlScan_SetEscapeQuoteMode(mode); }
    ~EscapeQuoteMode() { SqlScan_SetEscapeQuoteMode(0); }
};

/* Log lines of level 4 and below while it lives. */
struct LogCapture {
    // Static because the callback captures nothing and can reach only static data. All captures
    // share this one list, so only one should be alive at a time.
    static std::vector<std::string> lines;
    LogSink *sink;
    LogCapture()
    {
        // Drops the lines of an earlier capture, so a count taken now covers this object's
        // lifetime only.
        lines.clear();
        // The line is copied into a string, as the pointer is only lent to the callback.
        sink = log_open_callback([](LogSink *, int32_t, const char *line) { lines.emplace_back(line); },
                                 nullptr, LOGL_WARNING, ~0u, 0);
    }
    // Closing the sink stops the collecting; the lines stay readable until the next capture clears
    // them.
    ~LogCapture() { log_close(sink); }
};
std::vector<std::string> LogCapture::lines;

// Checks everything a scan leaves in the request, not only the text. Kind and select list are
// judged outside quotes, comments and inner parentheses: in "SELECT a, f(b, c), 'x,y'" only two
// commas separate items, which makes 3. A star sets its flag even inside count(*), but not inside
// a quoted text. A leading parenthesis is looked through for a query but not for an insert, which
// then counts as other.
TEST(SqlScan, StatementsKindsAndCounts)
{
    struct Row {
        const char *in;
        const char *out;
        // items stays 0 for anything that is not a query. For a union it is the count of the first
        // branch, 2 in the example with a, b and c, d. flags is compared as a whole, so a bit set
        // by mistake fails as well as a missing one.
        uint16_t kind, items, params, flags;
    } rows[] = {
        {"select * from t where a = ?", "select * from t where a = :1", REQ_KIND_SELECT, 1, 1,
         REQ_F_STAR | REQ_F_PARAMS},
        {"SELECT a, f(b, c), 'x,y' FROM t", "SELECT a, f(b, c), 'x,y' FROM t", REQ_KIND_SELECT, 3, 0, 0},
        {"  \n select a from t", "select a from t", REQ_KIND_SELECT, 1, 0, 0},
        {"((select a, b from t) union (select c, d from u))",
         "((select a, b from t) union (select c, d from u))", REQ_KIND_SELECT, 2, 0, 0},
        {"select 'a from b', c from t", "select 'a from b', c from t", REQ_KIND_SELECT, 2, 0, 0},
        {"select q'[a from b, c]', d from t", "select q'[a from b, c]', d from t", REQ_KIND_SELECT, 2, 0, 0},
        {"select (select x from d), y from t", "select (select x from d), y from t", REQ_KIND_SELECT, 2, 0,
         0},
        {"select a, /* b, */ c from t", "select a, /* b, */ c from t", REQ_KIND_SELECT, 2, 0, 0},
        {"select count(*) from t", "select count(*) from t", REQ_KIND_SELECT, 1, 0, REQ_F_STAR},
        {"select '*' from t", "select '*' from t", REQ_KIND_SELECT, 1, 0, 0},
        {"select a\tfrom\tt", "select a from t", REQ_KIND_SELECT, 1, 0, 0},
        {"insert into t values (?, ?)", "insert into t values (:1, :2)", REQ_KIND_DML, 0, 2, REQ_F_PARAMS},
        {"UPDATE t set a = 1", "UPDATE t set a = 1", REQ_KIND_DML, 0, 0, 0},
        {"delete from t", "delete from t", REQ_KIND_DML, 0, 0, 0},
        {"(insert into t values (1))", "(insert into t values (1))", REQ_KIND_OTHER, 0, 0, 0},
        {"create table t (a int)", "create table t (a int)", REQ_KIND_OTHER, 0, 0, 0},
        {"update t set c = {fn ucase(?)}", "update t set c =  nls_upper(:1)", REQ_KIND_DML, 0, 1,
         REQ_F_PARAMS},
        {"{call p(?, ?)}", "p(:1, :2)", REQ_KIND_OTHER, 0, 2, REQ_F_PARAMS | REQ_F_PROCCALL},
        {"{?=call f(?)}", ":1:=f(:2)", REQ_KIND_OTHER, 0, 2, REQ_F_PARAMS | REQ_F_PROCCALL},
        /* without CALL only the output marker and ":" are written, and it is no procedure call: Oracle
         * refuses the text itself, and the dropped call's markers are not counted */
        {"{?=p(?)}", ":1:", REQ_KIND_OTHER, 0, 1, REQ_F_PARAMS},
        {"{? = f(?, ?)} where a = ?", ":1 : where a = :2", REQ_KIND_OTHER, 0, 2, REQ_F_PARAMS},
        /* a query with a WITH clause: its select list is the main SELECT's, not the subqueries' */
        {"WITH a AS (SELECT x, y FROM t) SELECT x FROM a", "WITH a AS (SELECT x, y FROM t) SELECT x FROM a",
         REQ_KIND_SELECT, 1, 0, 0},
        {"with a as (select 1 x from dual), b (p, q) as (select x, x from a)\nselect p, q, ? from b",
         "with a as (select 1 x from dual), b (p, q) as (select x, x from a)\nselect p, q, :1 from b",
         REQ_KIND_SELECT, 3, 1, REQ_F_PARAMS},
        {"(WITH a AS (SELECT '(' s FROM t) SELECT * FROM a)",
         "(WITH a AS (SELECT '(' s FROM t) SELECT * FROM a)", REQ_KIND_SELECT, 1, 0, REQ_F_STAR},
        {"with_x_y_z_table_name", "with_x_y_z_table_name", REQ_KIND_OTHER, 0, 0, 0},
    };
    for (const Row &r : rows) {
        // A fresh record and request for each row, so no count or flag carries over from the row
        // before.
        ConnRecord conn = {};
        Request req = {};
        EXPECT_EQ(RequestScan(&req, r.in, &conn), RC_OK) << r.in;
        // Stops the test here, because the comparison below would build a string from a null
        // pointer.
        ASSERT_NE(req.translated, nullptr) << r.in;
        EXPECT_EQ(std::string(req.translated), r.out) << r.in;
        // The kept text is the client's own, untranslated, with only the blanks and newlines at
        // its start removed. For "  \n select a from t" strspn finds 4 such characters.
        EXPECT_EQ(std::string(req.text), std::string(r.in).substr(strspn(r.in, " \n"))) << r.in;
        EXPECT_EQ(req.kind, r.kind) << r.in;
        EXPECT_EQ(req.select_items, r.items) << r.in;
        EXPECT_EQ(req.params, r.params) << r.in;
        EXPECT_EQ(req.flags, r.flags) << r.in;
        Request_FreeTexts(&req);
    }
}

TEST(SqlScan, SelectWithoutFromIsRefused)
{
    // FROM must be a whole word outside quotes, so "fromage" and 'x from y' do not count. A FROM
    // inside a WITH subquery does not serve the main select, which needs its own.
    for (const char *t : {"select a", "select a, b fromage", "select 'x from y'", "(select a)",
                          "with a as (select 1 from dual) select x"})
        EXPECT_EQ(scan(t).rc, RC_SYNTAX_ERROR) << t;
}

TEST(SqlScan, NoScanKeepsTheTextAndClassifies)
{
    Request req = {};
    // Without scanning, the escape and the marker go to Oracle as they are, so no parameter is
    // counted. The leading blanks are still dropped, and the select list is still counted: the
    // comma after the brace makes 2 items.
    EXPECT_EQ(RequestNoScan(&req, "  select {fn ucase(a)}, ? from t"), RC_OK);
    EXPECT_STREQ(req.text, "select {fn ucase(a)}, ? from t");
    EXPECT_STREQ(req.translated, "select {fn ucase(a)}, ? from t");
    EXPECT_EQ(req.kind, REQ_KIND_SELECT);
    EXPECT_EQ(req.select_items, 2);
    EXPECT_EQ(req.params, 0);
    Request_FreeTexts(&req);
    // The check for FROM belongs to the classification and applies here too.
    EXPECT_EQ(RequestNoScan(&req, "select 1"), RC_SYNTAX_ERROR);
    Request_FreeTexts(&req);
}

TEST(SqlScan, QuotesCommentsAndControlCharacters)
{
    // Outside quotes a tab or another control character becomes one blank and a carriage return
    // becomes a newline, so \r\n gives two newlines; inside quotes the bytes stay. A quote that is
    // never closed runs to the end, and its question mark is no marker. An alternative quote ends
    // only where its closing delimiter meets a quote, so the first brace in Q'{a}b?}' does not end
    // it. In seq'a?' the q belongs to a longer word, and an ordinary quoted text follows.
    expect_cases({
        {"select 'it''s ?' from t where a = ?", "select 'it''s ?' from t where a = :1"},
        {"select \"a?\" from t where b = ?", "select \"a?\" from t where b = :1"},
        {"select ':1 ?', a from t", "select ':1 ?', a from t"},
        {"select a /* ? {fn x} */ from t where b = ?", "select a /* ? {fn x} */ from t where b = :1"},
        {"select a -- what ? {x}\nfrom t where b = ?", "select a -- what ? {x}\nfrom t where b = :1"},
        {"select a --* not an escape ?\nfrom t", "select a --* not an escape ?\nfrom t"},
        {"select '{fn ucase(x)}' from t", "select '{fn ucase(x)}' from t"},
        {"select a\vfrom t\twhere\x01x = 1", "select a from t where x = 1"},
        {"select a\r\nfrom t", "select a\n\nfrom t"},
        {"select 'a\tb' from t", "select 'a\tb' from t"},
        {"select a } from t", "select a } from t"},
        {"select a from t where b = 'open ?", "select a from t where b = 'open ?"},
        {"select a from t where b = '' and c = ''''", "select a from t where b = '' and c = ''''"},
        /* alternative quoting: the delimiters hold quotes, braces and markers */
        {"select q'[it's ?]', ? from t", "select q'[it's ?]', :1 from t"},
        {"select Q'{a}b?}', ? from t", "select Q'{a}b?}', :1 from t"},
        {"select nq'!x'?!', ? from t", "select nq'!x'?!', :1 from t"},
        {"select {fn ucase(q'(})?)')}, ? from t", "select  nls_upper(q'(})?)'), :1 from t"},
        {"select seq'a?', ? from t", "select seq'a?', :1 from t"},
        {"select a from t where b = q'[open ?", "select a from t where b = q'[open ?"},
    });
}

TEST(SqlScan, EmptyStringMode)
{
    // Oracle reads '' as null, so this mode writes a single blank in its place. Only a literal
    // that is empty as a whole is changed: the quotes inside 'it''s' and '''' are doubled quotes
    // of a text with content and stay. The final argument, 1, switches the mode on for these
    // cases, and it reaches into escape clauses too.
    expect_cases(
        {
            {"insert into t values ('')", "insert into t values (' ')"},
            {"insert into t values ('', '')", "insert into t values (' ', ' ')"},
            {"select a from t where b = ''''", "select a from t where b = ''''"},
            {"select 'it''s' from t", "select 'it''s' from t"},
            {"select {fn concat('', a)} from t", "select  concat(' ', a) from t"},
        },
        1);
}

TEST(SqlScan, EscapeQuoteMode)
{
    {
        // Needs a name: an unnamed object would be destroyed at the end of this line and switch
        // the mode off before the cases run. The closing brace of the block ends the mode for the
        // check after it.
        EscapeQuoteMode on(1);
        // Each backslash is doubled for C++, so the first input holds a single one: 'a\'b' becomes
        // 'a''b', the spelling Oracle understands. A pair of backslashes is kept as a pair, and
        // the quote after it closes the text, which makes the question mark behind it a marker.
        expect_cases({
            {"select 'a\\'b' from t", "select 'a''b' from t"},
            {"select \"a\\\"b\" from t", "select \"a\"\"b\" from t"},
            /* the other quote needs no escape inside a quoted text: it is written once */
            {"select 'a\\\"b' from t", "select 'a\"b' from t"},
            {"select \"a\\'b\" from t", "select \"a'b\" from t"},
            /* an escaped backslash escapes nothing: the quote after it ends the text */
            {"select 'a\\\\' from t where b = ?", "select 'a\\\\' from t where b = :1"},
            {"select {fn ucase('a\\'}?')} from t", "select  nls_upper('a''}?') from t"},
        });
    }
    /* Without the mode a backslash is an ordinary character. */
    expect_cases({{"select 'a\\', ? from t", "select 'a\\', :1 from t"}});
}

TEST(SqlScan, EscapeLocationAndNesting)
{
    // Both spellings may be nested in each other in either order. Each translated function brings
    // its own leading blank, hence " nls_upper( nls_lower(a))". The scanner has to step over
    // quotes and comments while it looks for the closer, or '}' would cut the clause short. A
    // clause may also be the whole statement, without any select around it.
    expect_cases({
        {"--*(fn pi()--*)", " 3.14159265358979"},
        {"select --*(fn ucase(a)--*) from t", "select  nls_upper(a) from t"},
        {"select {fn ucase({fn lcase(?)})}, ? from t", "select  nls_upper( nls_lower(:1)), :2 from t"},
        {"select {fn ucase(--*(fn lcase(a)--*))} from t", "select  nls_upper( nls_lower(a)) from t"},
        {"select --*(fn ucase({fn lcase(a)})--*) from t", "select  nls_upper( nls_lower(a)) from t"},
        /* a closer inside a quoted text or a comment of the body does not close the clause */
        {"{fn concat('}', ?)}", " concat('}', :1)"},
        {"--*(fn concat('--*)', '?')--*)", " concat('--*)', '?')"},
        {"{fn concat(a, b) /* } */}", " concat(a, b) /* } */"},
        {"{fn ucase(x)\r}", " nls_upper(x)\n"},
    });
}

TEST(SqlScan, NestingBeyondTheStackIsRefused)
{
    // Builds a clause nested depth times in one of the two spellings. Depth 2 with braces gives
    // {fn ucase({fn ucase(x)})}.
    auto nest = [](uint32_t depth, bool comment) {
        std::string s;
        for (uint32_t i = 0; i < depth; i++)
            s += comment ? "--*(fn ucase(" : "{fn ucase(";
        s += "x";
        for (uint32_t i = 0; i < depth; i++)
            s += comment ? ")--*)" : ")}";
        return s;
    };
    for (bool comment : {false, true}) {
        // The deepest nesting allowed must be translated completely: no opener of either spelling
        // may be left in the text.
        Scanned ok = scan(nest(SQLSCAN_DEPTH_MAX, comment));
        EXPECT_EQ(ok.rc, RC_OK);
        EXPECT_EQ(ok.out.find('{'), std::string::npos);
        EXPECT_EQ(ok.out.find("--*"), std::string::npos);
        EXPECT_NE(ok.out.find(" nls_upper( nls_upper("), std::string::npos);
        // One level more is refused as a syntax error. The next line repeats this far beyond the
        // limit, where the scanner must still stop in an orderly way.
        EXPECT_EQ(scan(nest(SQLSCAN_DEPTH_MAX + 1, comment)).rc, RC_SYNTAX_ERROR);
        EXPECT_EQ(scan(nest(100000, comment)).rc, RC_SYNTAX_ERROR);
    }
    // Openers alone, without a keyword or a closer, meet the same limit.
    EXPECT_EQ(scan(std::string(100000, '{')).rc, RC_SYNTAX_ERROR);
}

TEST(SqlScan, LengthAndMarkerLimits)
{
    // One character over the limit, with nothing to translate, so the length of the input alone
    // decides.
    std::string big(SQLSCAN_TEXT_MAX + 1, 'x');
    EXPECT_EQ(scan(big).rc, RC_BAD_LENGTH);
    std::string many;
    // The limit is 65535 markers, the most that the 16-bit count in the request can hold. The last
    // marker's number proves that none was skipped, and one more marker must be refused, not
    // wrapped to 0.
    for (uint32_t i = 0; i < SQLSCAN_PARAMS_MAX; i++)
        many += "?";
    Scanned s = scan(many);
    EXPECT_EQ(s.rc, RC_OK);
    EXPECT_EQ(s.out.substr(s.out.size() - 6), ":65535");
    EXPECT_EQ(scan(many + "?").rc, RC_SYNTAX_ERROR);
    /* growth by translation counts too: each space(...) is longer than its clause */
    std::string spaces(SQLSCAN_TEXT_MAX / 3 - 16, ' ');
    // Around its argument the clause {fn space()} has 12 characters, and the call RIRUZU7.REPEAT('
    // ',()) with its leading blank and outer parenthesis has 23. Three clauses with arguments 16
    // short of a third of the limit stay at least 12 characters under it, but their translation
    // ends at least 19 over it.
    std::string grow = "{fn space(" + spaces + ")}{fn space(" + spaces + ")}{fn space(" + spaces + ")}";
    EXPECT_LE(grow.size(), size_t{SQLSCAN_TEXT_MAX});
    EXPECT_EQ(scan(grow).rc, RC_BAD_LENGTH);
}

/* Statements near the length limit made of one construct repeated: each is scanned in one pass. */
TEST(SqlScan, LargeStatementsOfOneConstruct)
{
    // Repeats the piece while the result stays below total, so it never reaches total itself.
    auto repeat = [](const std::string &piece, size_t total) {
        std::string s;
        while (s.size() + piece.size() < total)
            s += piece;
        return s;
    };
    // The 64 characters left over are for the text the cases put around the repeated piece.
    const size_t n = SQLSCAN_TEXT_MAX - 64;
    LogCapture quiet;
    // One single clause that fills almost the whole statement. Its translation is shorter than its
    // source, as each OUTER is dropped, so the length limit is not in play.
    Scanned oj = scan("{oj a" + repeat(" LEFT OUTER JOIN b", n) + " ON c}");
    EXPECT_EQ(oj.rc, RC_OK);
    EXPECT_EQ(oj.out.substr(0, 20), "a LEFT JOIN b LEFT J");
    EXPECT_EQ(scan("select a from t where " + repeat("{fn ucase(a)} = '?' and ", n / 2) + "1 = 1").rc, RC_OK);
    // Each {fn pi} grows from 7 to 17 characters, so the input is kept to a sixteenth of the limit
    // to leave room for the result.
    EXPECT_EQ(scan(repeat("{fn pi}", n / 16)).rc, RC_OK);
    EXPECT_EQ(scan(repeat("{}", n / 16)).rc, RC_SYNTAX_ERROR); /* refused at the first */
    // Each "rowid," grows from 6 to 30 characters, five times its size. Half the limit becomes two
    // and a half times the limit and is refused; the sixteenth on the next line becomes about a
    // third and passes.
    EXPECT_EQ(scan("select " + repeat("rowid,", n / 2) + "a from t").rc, RC_BAD_LENGTH);
    EXPECT_EQ(scan("select " + repeat("rowid,", n / 16) + "a from t").rc, RC_OK);
    Scanned comments = scan("select a from t where " + repeat("/* ? */", n));
    EXPECT_EQ(comments.rc, RC_OK);
    // Every comment holds a question mark, and none of them may be counted.
    EXPECT_EQ(comments.req.params, 0);
    // Every quoted text holds a closing brace, and only the last brace of the statement closes the
    // clause.
    EXPECT_EQ(scan("{fn f(" + repeat("'}'", n) + ")}").rc, RC_OK);
}

TEST(SqlScan, RowidInSelectList)
{
    // A rowid standing as an item of the select list is turned into text, and its old spelling
    // becomes the column alias so that the client still sees its own column name; a client's AS is
    // kept instead. The name is left alone in the WHERE clause, as an alias after AS, as part of a
    // longer word, and in quoted texts and comments. Statements other than queries are not
    // touched.
    expect_cases({
        {"select rowid, a from t", "select rowidtochar(ROWID) as \"rowid\", a from t"},
        {"select t.rowid r from t", "select rowidtochar(ROWID) as \"t.rowid\" r from t"},
        {"select x as rowid from t", "select x as rowid from t"},
        {"select ROWID as r, b from t", "select rowidtochar(ROWID) as r, b from t"},
        {"select \"ROWID\" from t", "select rowidtochar(ROWID) as \"ROWID\" from t"},
        {"select a, rowid from t where rowid = ?",
         "select a, rowidtochar(ROWID) as \"rowid\" from t where rowid = :1"},
        {"select myrowid, 'x rowid, y' from t", "select myrowid, 'x rowid, y' from t"},
        {"select /* rowid, */ a from t", "select /* rowid, */ a from t"},
        {"delete from t where rowid = ?", "delete from t where rowid = :1"},
    });
    /* the rewrite itself, for a text without FROM */
    MplPool pool = {};
    // Called directly because RequestScan refuses a query without FROM. Here the last item ends
    // with the text and not with the word FROM.
    Request_RowidRewrite(&pool, "select a,rowid ");
    // The rewrite leaves its text unterminated in the pool's growing object, so the terminator has
    // to be added before the object is finished and read as a string.
    mpl_putc(&pool, '\0');
    EXPECT_STREQ(static_cast<char *>(mpl_finish(&pool)), "select a,rowidtochar(ROWID) as \"rowid\" ");
    // The finished string lives in the pool, so the pool goes last.
    mpl_destroy(&pool);
}

TEST(SqlEscape, EveryScalarFunctionInAnyCase)
{
    // The argument list replaces the % of a template together with its own parentheses: nls_upper%
    // gives nls_upper(x), while a template that wraps its argument shows double ones, as in
    // length(rtrim((x))). Templates without a % drop the argument, so pi(x) is just the number and
    // now(x) just sysdate. The number of arguments is not checked here; atan2(x) goes through and
    // is left for Oracle to judge.
    expect_cases({
        {"{fn abs(x)}", " abs(x)"},
        {"{fn ACOS(x)}", " acos(x)"},
        {"{fn aScIi(x)}", " ascii(x)"},
        {"{fn asin(x)}", " asin(x)"},
        {"{fn ATAN(x)}", " atan(x)"},
        {"{fn aTaN2(x)}", " atan2(x)"},
        {"{fn bit_length(x)}", " lengthb((x))*8"},
        {"{fn CEILING(x)}", " ceil(x)"},
        {"{fn cHaR(x)}", " chr(x)"},
        {"{fn char_length(x)}", " length(x)"},
        {"{fn CHARACTER_LENGTH(x)}", " length(x)"},
        {"{fn cOnCaT(x)}", " concat(x)"},
        {"{fn cos(x)}", " cos(x)"},
        {"{fn COT(x)}", " RIRUZU7.COT(x)"},
        {"{fn cUrDaTe(x)}", " to_date(to_char(sysdate,'YYYY-MM-DD'),'YYYY-MM-DD')"},
        {"{fn current_date(x)}", " to_date(to_char(sysdate,'YYYY-MM-DD'),'YYYY-MM-DD')"},
        {"{fn CURRENT_TIME(x)}", " to_char(sysdate,'HH24:MI:SS')"},
        {"{fn cUrReNt_tImEsTaMp(x)}",
         " to_date(to_char(sysdate,'YYYY-MM-DD HH24:MI:SS'),'YYYY-MM-DD HH24:MI:SS')"},
        {"{fn curtime(x)}", " to_char(sysdate,'HH24:MI:SS')"},
        {"{fn DAYNAME(x)}", " rtrim(to_char((x),'Day'))"},
        {"{fn dAyOfMoNtH(x)}", " to_number(to_char((x),'DD'))"},
        {"{fn dayofweek(x)}", " to_number(to_char((x),'D'))"},
        {"{fn DAYOFYEAR(x)}", " to_number(to_char((x),'DDD'))"},
        {"{fn dEgReEs(x)}", " RIRUZU7.DEGREES(x)"},
        {"{fn exp(x)}", " exp(x)"},
        {"{fn EXTRACT(x)}", " extract(x)"},
        {"{fn fLoOr(x)}", " floor(x)"},
        {"{fn hour(x)}", " to_number(to_char((x),'HH24'))"},
        {"{fn IFNULL(x)}", " nvl(x)"},
        {"{fn iNsErT(x)}", " RIRUZU7.INSERT_STRING(x)"},
        {"{fn lcase(x)}", " nls_lower(x)"},
        {"{fn LEFT(x)}", " RIRUZU7.LEFT(x)"},
        {"{fn lEnGtH(x)}", " length(rtrim((x)))"},
        {"{fn locate(x)}", " RIRUZU7.LOCATE(x)"},
        {"{fn LOG(x)}", " ln(x)"},
        {"{fn lOg10(x)}", " log(10,(x))"},
        {"{fn ltrim(x)}", " ltrim(x)"},
        {"{fn MINUTE(x)}", " to_number(to_char((x),'MI'))"},
        {"{fn mOd(x)}", " mod(x)"},
        {"{fn month(x)}", " to_number(to_char((x),'MM'))"},
        {"{fn MONTHNAME(x)}", " rtrim(to_char((x),'Month'))"},
        {"{fn nOw(x)}", " sysdate"},
        {"{fn octet_length(x)}", " lengthb(x)"},
        {"{fn PI(x)}", " 3.14159265358979"},
        {"{fn pOwEr(x)}", " power(x)"},
        {"{fn quarter(x)}", " to_number(to_char((x),'Q'))"},
        {"{fn RADIANS(x)}", " RIRUZU7.RADIANS(x)"},
        {"{fn rEpEaT(x)}", " RIRUZU7.REPEAT(x)"},
        {"{fn replace(x)}", " replace(x)"},
        {"{fn RIGHT(x)}", " RIRUZU7.RIGHT(x)"},
        {"{fn rOuNd(x)}", " round(x)"},
        {"{fn rtrim(x)}", " rtrim(x)"},
        {"{fn SECOND(x)}", " to_number(to_char((x),'SS'))"},
        {"{fn sIgN(x)}", " sign(x)"},
        {"{fn sin(x)}", " sin(x)"},
        {"{fn SOUNDEX(x)}", " soundex(x)"},
        {"{fn sPaCe(x)}", " RIRUZU7.REPEAT(' ',(x))"},
        {"{fn sqrt(x)}", " sqrt(x)"},
        {"{fn SUBSTRING(x)}", " substr(x)"},
        {"{fn tAn(x)}", " tan(x)"},
        {"{fn timestampadd(x)}", " RIRUZU7.TIMESTAMPADD(x)"},
        {"{fn TIMESTAMPDIFF(x)}", " RIRUZU7.TIMESTAMPDIFF(x)"},
        {"{fn tRuNcAtE(x)}", " trunc(x)"},
        {"{fn ucase(x)}", " nls_upper(x)"},
        {"{fn USER(x)}", " user"},
        {"{fn wEeK(x)}", " to_number(to_char((x),'WW'))"},
        {"{fn year(x)}", " to_number(to_char((x),'YYYY'))"},
    });
}

TEST(SqlEscape, ScalarFunctionArguments)
{
    // A bare SQL_TSI_ name as first argument is put in quotes, because Oracle would take it for a
    // column; its letters keep their case and a blank before the comma is dropped. A quoted name
    // or any other expression stays as it is. Functions that are not in the table are passed on
    // under their own name, so lpad works and nosuch is left for Oracle to refuse. A missing
    // argument list is accepted, as in {fn pi}.
    expect_cases({
        {"{fn ucase(name)}", " nls_upper(name)"},
        {"{fn UCASE (x)}", " nls_upper (x)"},
        {"{fn length(x)}", " length(rtrim((x)))"},
        {"{fn curdate()}", " to_date(to_char(sysdate,'YYYY-MM-DD'),'YYYY-MM-DD')"},
        {"{fn pi}", " 3.14159265358979"},
        {"{fn space(3)}", " RIRUZU7.REPEAT(' ',(3))"},
        {"{fn left(?, ?)}", " RIRUZU7.LEFT(:1, :2)"},
        {"{fn timestampadd(SQL_TSI_DAY, 1, d)}", " RIRUZU7.TIMESTAMPADD('SQL_TSI_DAY', 1, d)"},
        {"{fn TIMESTAMPDIFF(sql_tsi_month , a, b)}", " RIRUZU7.TIMESTAMPDIFF('sql_tsi_month', a, b)"},
        {"{fn timestampadd('SQL_TSI_DAY', 1, d)}", " RIRUZU7.TIMESTAMPADD('SQL_TSI_DAY', 1, d)"},
        {"{fn timestampadd(x, 1, d)}", " RIRUZU7.TIMESTAMPADD(x, 1, d)"},
        {"{fn nosuch(a, b)}", " nosuch(a, b)"},
        {"{fn lpad(a, 5)}", " lpad(a, 5)"},
        {"{ fn ucase(a) }", " nls_upper(a) "},
    });
}

TEST(SqlEscape, ConvertToEachType)
{
    // The type name is split from the value at a comma outside inner parentheses, so substr(a, 1,
    // 2) stays in one piece, and the blanks around both parts are dropped. Type names match in any
    // case. A type that is not known passes the value through without a conversion, just as the
    // binary types do.
    expect_cases({
        {"{fn convert(col, SQL_BIGINT)}", "to_number(col)"},
        {"{fn convert(col, SQL_BINARY)}", "col"},
        {"{fn convert(col, SQL_BIT)}", "col"},
        {"{fn convert(col, SQL_CHAR)}", "to_char(col)"},
        {"{fn convert(col, SQL_DATE)}", "to_date(col,'YYYY-MM-DD')"},
        {"{fn convert(col, SQL_DECIMAL)}", "to_number(col)"},
        {"{fn convert(col, SQL_DOUBLE)}", "to_number(col)"},
        {"{fn convert(col, SQL_FLOAT)}", "to_number(col)"},
        {"{fn convert(col, SQL_INTEGER)}", "trunc(to_number(col))"},
        {"{fn convert(col, SQL_LONGVARBINARY)}", "col"},
        {"{fn convert(col, SQL_LONGVARCHAR)}", "to_char(col)"},
        {"{fn convert(col, SQL_NUMERIC)}", "to_number(col)"},
        {"{fn convert(col, SQL_REAL)}", "to_number(col)"},
        {"{fn convert(col, SQL_SMALLINT)}", "trunc(to_number(col))"},
        {"{fn convert(col, SQL_TIME)}", "to_date(col,'HH24:MI:SS')"},
        {"{fn convert(col, SQL_TIMESTAMP)}", "to_date(col,'YYYY-MM-DD HH24:MI:SS')"},
        {"{fn convert(col, SQL_TINYINT)}", "trunc(to_number(col))"},
        {"{fn convert(col, SQL_VARBINARY)}", "col"},
        {"{fn convert(col, SQL_VARCHAR)}", "to_char(col)"},
        {"{fn CONVERT( substr(a, 1, 2) , sql_integer )}", "trunc(to_number(substr(a, 1, 2)))"},
        {"{fn convert(?, SQL_NOSUCH)}", ":1"},
    });
}

TEST(SqlEscape, DateTimeAndTimestampLiterals)
{
    // The fields are reordered and padded with zeros: '1999/1/2' gives 01021999, month first, and
    // '7:05' gives 070500 with the missing seconds as 00. A timestamp without a time gets six
    // zeros, and a fraction of a second is cut off. The keywords match in any case, and dt is
    // treated like ts.
    expect_cases({
        {"{d '1999-12-31'}", "TO_DATE('12311999','MMDDYYYY')"},
        {"{D '2024-02-29'}", "TO_DATE('02292024','MMDDYYYY')"},
        {"{d '1999/1/2'}", "TO_DATE('01021999','MMDDYYYY')"},
        {"{t '23:59:58'}", "TO_DATE('235958','HH24MISS')"},
        {"{T '7:05'}", "TO_DATE('070500','HH24MISS')"},
        {"{ts '1999-12-31 23:59:58.5'}", "TO_DATE('12311999235958','MMDDYYYYHH24MISS')"},
        {"{TS '2024-02-29'}", "TO_DATE('02292024000000','MMDDYYYYHH24MISS')"},
        {"{dt '2001-02-03 04:05:06'}", "TO_DATE('02032001040506','MMDDYYYYHH24MISS')"},
        {"select a from t where d = {d '2000-01-01'}",
         "select a from t where d = TO_DATE('01012000','MMDDYYYY')"},
    });
}

TEST(SqlEscape, OuterJoins)
{
    // The join words are recognised in any case and written in upper case without OUTER; the inner
    // join keeps its form. Table names and conditions are copied as written, apart from markers,
    // which are numbered as elsewhere, and one clause may hold several joins.
    expect_cases({
        {"select * from {oj a LEFT OUTER JOIN b ON a.x = b.x}", "select * from a LEFT JOIN b ON a.x = b.x"},
        {"{oj a right outer join b on a.x=b.x}", "a RIGHT JOIN b ON a.x=b.x"},
        {"{OJ a full outer join b ON a.x=b.x}", "a FULL JOIN b ON a.x=b.x"},
        {"{oj a INNER JOIN b ON a.x=b.x}", "a INNER JOIN b ON a.x=b.x"},
        {"{oj a FULL OUTER JOIN b ON c LEFT OUTER JOIN d ON e}", "a FULL JOIN b ON c LEFT JOIN d ON e"},
        {"{oj a LEFT OUTER JOIN b ON a.x = ?}", "a LEFT JOIN b ON a.x = :1"},
    });
}

TEST(SqlEscape, CallsAndLikeEscape)
{
    // A call loses its braces and the word CALL. With a return marker it becomes an assignment, in
    // which the client's own blanks stay: "{? = call" gives ":1 := " and "{?=CALL" gives ":1:=".
    // The escape character of a LIKE is kept in its quotes, and only the keyword is put in upper
    // case.
    expect_cases({
        {"{call p(?, ?)}", "p(:1, :2)"},
        {"{CALL p}", "p"},
        {"{? = call f(?)}", ":1 := f(:2)"},
        {"{?=CALL pkg.f}", ":1:=pkg.f"},
        {"select a from t where a like 'x\\_%' {escape '\\'}",
         "select a from t where a like 'x\\_%' ESCAPE '\\'"},
        {"select a from t where a like 'x!_%' {ESCAPE '!'}",
         "select a from t where a like 'x!_%' ESCAPE '!'"},
    });
}

/* A clause the translator cannot write, or one never closed, refuses the whole statement with a syntax error
 * whose record names the clause: dropping it would run what is left, such as a DELETE without its WHERE. */
TEST(SqlEscape, UntranslatableAndUnclosedEscapesRefuseTheStatement)
{
    struct Row {
        const char *in;
        const char *shown; /* the clause in the record and the log line */
    } rows[] = {
        {"DELETE FROM EMP {x WHERE EMPNO = 1}", "x WHERE EMPNO = 1"},
        {"select a {xyz} from t", "xyz"},
        {"select {fnucase(a)} from t", "fnucase(a)"},
        {"select {} from t", ""},
        {"select {callx p} from t", "callx p"},
        {"{?}", "?"},
        {"select {fn convert(a)} from t", "fn convert(a)"},
        {"select {fn convert a, SQL_CHAR} from t", "fn convert a, SQL_CHAR"},
        {"select * from {oj a LEFT JOIN b}", "oj a LEFT JOIN b"},
        {"select * from {oj a, b}", "oj a, b"},
        {"SELECT a FROM t WHERE b = {x ?} AND c = ?", "x ?"},
        {"UPDATE t SET a = ? WHERE {fn convert(?)} = 1 AND b = ?", "fn convert(?)"},
        {"select {fn ucase({xyz})} from t", "xyz"}, /* an inner clause refuses the outer one */
        {"DELETE FROM EMP {fn ucase(b)", "fn ucase(b)"},
        {"DELETE FROM EMP WHERE a = --*(fn ucase(b)", "fn ucase(b)"},
        {"DELETE FROM EMP WHERE a = {fn ucase({fn lcase(b)}", "fn ucase({fn lcase(b)}"},
        {"DELETE FROM EMP WHERE a = 1 {", ""},
    };
    for (const Row &r : rows) {
        // Made anew for each row, which empties the shared list, so that the count of one line
        // below belongs to this statement.
        LogCapture log;
        ErrorList errors = {};
        Request req = {};
        ConnRecord conn = {};
        EXPECT_EQ(RequestScan(&req, r.in, &conn, &errors), RC_SYNTAX_ERROR) << r.in;
        // A refused statement must leave no text behind that a caller could run.
        EXPECT_EQ(req.translated, nullptr) << r.in;
        // The clause is shown as the client wrote it, without its braces. With an empty clause the
        // message ends in a blank.
        const std::string want = std::string("unknown escape sequence ") + r.shown;
        // Fatal, because the following checks read through this pointer.
        ASSERT_NE(errors.head, nullptr) << r.in;
        EXPECT_EQ(std::string(errors.head->message), want) << r.in;
        EXPECT_STREQ(errors.head->sqlstate, ErrorTable[RC_SYNTAX_ERROR].sqlstate) << r.in;
        // Exactly one record, also where an inner clause takes the outer one down with it: the
        // outer clause adds no record of its own.
        EXPECT_EQ(errors.head->next, nullptr) << r.in;
        // Fatal as well, since the next line reads the first element.
        ASSERT_EQ(LogCapture::lines.size(), 1u) << r.in;
        EXPECT_NE(LogCapture::lines[0].find(want), std::string::npos) << LogCapture::lines[0];
        ErrList_Free(&errors);
        Request_FreeTexts(&req);
    }
    /* without a list the refusal is only logged */
    LogCapture log;
    // scan() passes no error list, so the refusal must work without one and still write its line
    // to the log.
    EXPECT_EQ(scan("select a {xyz} from t").rc, RC_SYNTAX_ERROR);
    EXPECT_EQ(LogCapture::lines.size(), 1u);
}

/* A marker is counted and numbered only when its text reaches the statement: a translation that drops an
 * argument drops its markers from the count, and the numbers that follow close up. */
TEST(SqlEscape, MarkersCountOnlyWhereTheirTextIsWritten)
{
    // The translation of CURDATE ignores its argument, so a marker inside it never reaches the
    // text.
    const std::string curdate = " to_date(to_char(sysdate,'YYYY-MM-DD'),'YYYY-MM-DD')";
    // In {fn convert(?, ?)}, ? the first marker is the value and becomes :1, the second stands
    // where the type name belongs and vanishes, and the third closes up to :2, which makes a count
    // of 2.
    struct Row {
        std::string in, out;
        uint16_t params;
    } rows[] = {
        {"SELECT a FROM t WHERE b = {fn curdate(?)} AND c = ?",
         "SELECT a FROM t WHERE b = " + curdate + " AND c = :1", 1},
        {"UPDATE t SET a = ? WHERE {fn now(?)} = 1 AND b = ?",
         "UPDATE t SET a = :1 WHERE  sysdate = 1 AND b = :2", 2},
        {"select {fn convert(?, ?)}, ? from t", "select :1, :2 from t", 2},
        {"{?=call f(?, {fn curdate(?)}, ?)}", ":1:=f(:2, " + curdate + ", :3)", 3},
        {"select {fn pi(?)} from t", "select  3.14159265358979 from t", 0},
        /* a byte of the scanner's marker value in the client's own quoted text stays a byte, not a marker */
        {"select {fn concat('\x01', ?)}, '\x01' from t", "select  concat('\x01', :1), '\x01' from t", 1},
        {"select {fn ucase({fn lcase('\x01\x02')})} from t",
         "select  nls_upper( nls_lower('\x01\x02')) from t", 0},
    };
    for (const Row &r : rows) {
        Scanned s = scan(r.in);
        EXPECT_EQ(s.rc, RC_OK) << r.in;
        EXPECT_EQ(s.out, r.out) << r.in;
        EXPECT_EQ(s.req.params, r.params) << r.in;
        // The flag and the count must agree: the flag is set exactly when at least one marker was
        // written, so a statement whose markers were all dropped has neither.
        EXPECT_EQ((s.req.flags & REQ_F_PARAMS) != 0, r.params > 0) << r.in;
    }
}

TEST(SqlEscape, TablesAreSortedForTheSearch)
{
    struct Table {
        const SqlEscapeRow *rows;
        uint32_t count;
    };
    // Both tables go through the same checks, as the same lookup serves them.
    for (Table t :
         {Table{ScalarFunctionTable, ScalarFunctionCount}, Table{ConvertTypeTable, ConvertTypeCount}}) {
        const SqlEscapeRow *table = t.rows;
        uint32_t rows = t.count;
        // The comparison is strict, so two rows with the same name fail as well as two in the
        // wrong order. Writing i + 1 < rows keeps the unsigned arithmetic from wrapping if a table
        // were empty.
        for (uint32_t i = 0; i + 1 < rows; i++)
            EXPECT_LT(strcasecmp(table[i].name, table[i + 1].name), 0) << table[i].name;
        // Every row must be found under its own name. The template pointers are compared, not
        // their texts, so finding a neighbour with an equal template does not pass.
        for (uint32_t i = 0; i < rows; i++)
            EXPECT_EQ(SqlEscape_Lookup(table, rows, table[i].name, strlen(table[i].name)), table[i].templ);
    }
    // A row added to a table changes these counts, and it then also needs a case in the tests that
    // list every function and every type.
    EXPECT_EQ(ScalarFunctionCount, 67u);
    EXPECT_EQ(ConvertTypeCount, 19u);
    // The name is given by its length and needs no terminator: of "UCASEx" only the first five
    // characters count.
    EXPECT_STREQ(SqlEscape_Lookup(ScalarFunctionTable, ScalarFunctionCount, "UCASEx", 5), "nls_upper%");
    // The whole name has to match; a mere beginning of one finds nothing, and neither does an
    // empty name.
    EXPECT_EQ(SqlEscape_Lookup(ScalarFunctionTable, ScalarFunctionCount, "ucas", 4), nullptr);
    EXPECT_EQ(SqlEscape_Lookup(ScalarFunctionTable, ScalarFunctionCount, "", 0), nullptr);
    EXPECT_EQ(SqlEscape_Lookup(ConvertTypeTable, ConvertTypeCount, "sql_bit", 7), nullptr);
}

TEST(SqlEscape, JoinWhereMergesAFollowingWhere)
{
    MplPool pool = {};
    uint32_t flags = 0;
    // The result is the rest of the statement after the word WHERE and the blanks on both sides of
    // it. The flag tells the caller that a condition was there to merge.
    const char *rest = SqlEscape_JoinWhere(&pool, "  WHERE  a = 1", &flags);
    EXPECT_STREQ(rest, "a = 1");
    EXPECT_EQ(flags, uint32_t{SQLSCAN_F_JOIN_MERGE});
    // What the call wrote is still the pool's open object, so its size can be read without
    // finishing it.
    EXPECT_EQ(mpl_object_size(&pool), 7u);
    // Cleared so that the bit left by the first call cannot be mistaken for one set by the second.
    // Without a WHERE only the leading blanks are skipped, and the flag stays clear.
    flags = 0;
    EXPECT_STREQ(SqlEscape_JoinWhere(&pool, "  ORDER BY a", &flags), "ORDER BY a");
    EXPECT_EQ(flags, 0u);
    mpl_destroy(&pool);
}

// ORA_NativeSql takes a handle and not a record, so the fixture enters its own connection record
// in the global handle table. Tests can then change conn directly, and the call sees the change.
class NativeSql : public ::testing::Test {
protected:
    ConnRecord conn = {};
    uint32_t handle = 0;
    // True when this fixture made the global table and so has to destroy it; a table that was
    // already there is left in place.
    bool own_map = false;
    void SetUp() override
    {
        if (ConnMap.slots == nullptr) {
            ASSERT_EQ(HT_Init(&ConnMap, CONNMAP_TAG), 0u);
            own_map = true;
        }
        // A fatal failure here keeps the test body from running without a valid handle.
        ASSERT_EQ(HT_Alloc(&ConnMap, &handle, &conn), 0u);
    }
    void TearDown() override
    {
        // The handle is given back while the table still exists, and before conn, which it refers
        // to, ends with the fixture.
        HT_Free(&ConnMap, handle);
        if (own_map)
            HT_Destroy(&ConnMap);
    }
};

TEST_F(NativeSql, CopiesTheTranslationAndReportsTheFullLength)
{
    const char *sql = "select {fn ucase(a)} from t where b = ?";
    // The expected text has 40 characters. The two blanks after select are one from the statement
    // and one that the translator writes before the function.
    const std::string want = "select  nls_upper(a) from t where b = :1";
    char buf[128];
    uint16_t len = 0;
    EXPECT_EQ(ORA_NativeSql(handle, sql, buf, sizeof buf, &len), RC_OK);
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(len, want.size());

    // One byte larger than the size passed below, so that the last byte shows any write past the
    // limit.
    char small[11];
    memset(small, 'Z', sizeof small);
    len = 0;
    // Ten bytes hold nine characters and the terminator. The reported length is still that of the
    // full text, so a caller can tell how large a buffer is needed.
    EXPECT_EQ(ORA_NativeSql(handle, sql, small, 10, &len), RC_TRUNCATED);
    EXPECT_EQ(std::string(small), want.substr(0, 9));
    EXPECT_EQ(small[10], 'Z');
    EXPECT_EQ(len, want.size());

    char exact[64];
    // The terminator counts toward the size: 41 bytes are just enough for 40 characters, and with
    // 40 the text is cut.
    EXPECT_EQ(ORA_NativeSql(handle, sql, exact, static_cast<uint16_t>(want.size() + 1), &len), RC_OK);
    EXPECT_EQ(std::string(exact), want);
    EXPECT_EQ(ORA_NativeSql(handle, sql, exact, static_cast<uint16_t>(want.size()), &len), RC_TRUNCATED);
    EXPECT_EQ(len, want.size());
    // A buffer of size 0 is a truncation, while a null buffer is a question for the length only
    // and succeeds. Both report the full length.
    EXPECT_EQ(ORA_NativeSql(handle, sql, exact, 0, &len), RC_TRUNCATED);
    EXPECT_EQ(len, want.size());
    EXPECT_EQ(ORA_NativeSql(handle, sql, nullptr, 0, &len), RC_OK);
    EXPECT_EQ(len, want.size());
    // The length pointer is optional.
    EXPECT_EQ(ORA_NativeSql(handle, sql, buf, sizeof buf, nullptr), RC_OK);
}

TEST_F(NativeSql, ConnectionSettingsAndFailures)
{
    char buf[64];
    // The 99 is a value no call here should leave: finding 0 after a failure proves that the call
    // wrote the length.
    uint16_t len = 99;
    conn.empty_string = 1;
    EXPECT_EQ(ORA_NativeSql(handle, "insert into t values ('')", buf, sizeof buf, &len), RC_OK);
    EXPECT_STREQ(buf, "insert into t values (' ')");
    len = 99;
    EXPECT_EQ(ORA_NativeSql(handle, "select a", buf, sizeof buf, &len), RC_SYNTAX_ERROR);
    EXPECT_EQ(len, 0);
    {
        LogCapture quiet;
        EXPECT_EQ(ORA_NativeSql(handle, "delete from t {x where a = 1}", buf, sizeof buf, &len),
                  RC_SYNTAX_ERROR);
    }
    // Through a handle the refused clause is recorded in the connection's own error list, which
    // the test has to free itself.
    ASSERT_NE(conn.errors.head, nullptr);
    EXPECT_STREQ(conn.errors.head->message, "unknown escape sequence x where a = 1");
    ErrList_Free(&conn.errors);
    len = 99;
    // The next handle was never allocated by this fixture. The lookup must fail and the length
    // must still be set to 0.
    EXPECT_EQ(ORA_NativeSql(handle + 1, "select a from t", buf, sizeof buf, &len), RC_BAD_ARGUMENT);
    EXPECT_EQ(len, 0);
}

/* Placeholder numbering: a statement made of plain pieces (whose "?" are markers) and of quoted texts and
 * comments holding "?", ":" and closers, inside and outside an escape: only the plain markers are
 * numbered, in order, and every quoted text and comment comes through unchanged. */
TEST(SqlScanFuzz, MarkersOnlyOutsideQuotesAndComments)
{
    // Each piece hides a question mark, a colon or a closer from the scanner, and each must come
    // out exactly as it went in.
    const char *opaque[] = {"'a?b'", "'it''s ?'", "\"c?\"", "/* ? : } */", "'}?'", "':1'", "'--*)?'"};
    // The seed is fixed, so every run makes the same statements and a failure can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; round++) {
        // Every second round puts the whole text inside an escape clause, where the same rules
        // must hold.
        bool in_escape = round % 2 == 1;
        // The expected text is built next to the input, piece by piece, so the check needs no
        // second scanner.
        std::string in = "x", want = "x";
        int n = 0;
        int pieces = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < pieces; i++) {
            if (rng() % 2 == 0) {
                in += " a = ? ";
                // The number goes up only for plain markers. After two of them with a quoted text
                // between, the expected numbers are :1 and :2.
                want += " a = :" + std::to_string(++n) + " ";
            } else {
                const char *o = opaque[rng() % (sizeof opaque / sizeof opaque[0])];
                in += o;
                want += o;
            }
            in += ",";
            want += ",";
        }
        // The newline has to be part of the piece: without it the comment would swallow the
        // closing parenthesis and brace added below, and the clause would never end.
        if (rng() % 3 == 0) {
            in += " -- ? } :x\n";
            want += " -- ? } :x\n";
        }
        if (in_escape) {
            in = "{fn f(" + in + ")}";
            // f is not in the function table, so it keeps its name and gets only the leading
            // blank.
            want = " f(" + want + ")";
        }
        Scanned s = scan(in);
        ASSERT_EQ(s.rc, RC_OK) << in;
        ASSERT_EQ(s.out, want) << in;
        ASSERT_EQ(s.req.params, n) << in;
    }
}

/* Random mixes of escape openers and closers, quotes, backslashes, comments, markers and control characters
 * in every mode: each scan ends with a defined result and a bounded text. */
TEST(SqlScanFuzz, RandomMixes)
{
    /* the pieces, separated by "|" */
    const std::string vocabulary =
        "{|}|--*(|--*)|--*|--|/*|*/|'|\"|''|\\|\\'|?|?=|fn |ucase(|convert(|, SQL_INTEGER|"
        "timestampadd(|SQL_TSI_|)|(|,|oj | LEFT OUTER JOIN | ON |call |d |ts |t |"
        "escape |select | from |rowid| as |x| |\n|\r|\t|\x01|\xc3\xa9|0|2024-02-29|"
        "pi()|space(|{fn |--*(fn |q'[|]'|q'|nq'{";
    std::vector<std::string> pieces;
    for (size_t at = 0, bar; at <= vocabulary.size(); at = bar + 1) {
        bar = vocabulary.find('|', at);
        // The last piece has no bar after it. Taking the end of the text instead ends the loop on
        // the next step; adding 1 to npos would wrap to 0 and start over.
        if (bar == std::string::npos)
            bar = vocabulary.size();
        pieces.push_back(vocabulary.substr(at, bar - at));
    }
    // A fixed seed again, so the same 20000 statements are made each time; the assertions on the
    // result code and the counts print the one that fails.
    std::mt19937 rng(42);
    LogCapture quiet;
    for (int round = 0; round < 20000; round++) {
        std::string in;
        // Between 0 and 119 pieces, so the empty statement can occur too.
        int n = static_cast<int>(rng() % 120);
        for (int i = 0; i < n; i++)
            in += pieces[rng() % pieces.size()];
        // Lives for one round only, so each round ends with the mode off, whichever way it was
        // drawn.
        EscapeQuoteMode mode(static_cast<int>(rng() % 2));
        ConnRecord conn = {};
        conn.empty_string = rng() % 2;
        Request req = {};
        uint32_t rc = RequestScan(&req, in.c_str(), &conn);
        // Nearly all of these texts are nonsense, so any of the three codes is a proper result;
        // the point is that no other code and no memory error comes up.
        ASSERT_TRUE(rc == RC_OK || rc == RC_SYNTAX_ERROR || rc == RC_BAD_LENGTH) << rc << " " << in;
        if (rc == RC_OK) {
            ASSERT_NE(req.translated, nullptr);
            ASSERT_LE(strlen(req.translated), size_t{SQLSCAN_TEXT_MAX});
            // Counts every question mark, including those in quotes, comments and dropped
            // arguments. This is only an upper bound for the markers, as the exact number would
            // need a scanner of its own.
            size_t marks = 0;
            for (char c : in)
                marks += c == '?';
            ASSERT_LE(req.params, marks) << in;
            ASSERT_EQ((req.flags & REQ_F_PARAMS) != 0, req.params > 0) << in;
        }
        Request_FreeTexts(&req);
        // One capture serves all rounds, so the list is emptied here to keep it from growing with
        // each refused statement.
        LogCapture::lines.clear();
    }
}

} // namespace
