/* Tests that the SQL the escape translator writes runs: each statement is scanned as the driver's prepare
 * scans it, and the translated text is executed through OCI on a fresh instance of the client library; the
 * first column of the first row must be the value Oracle gives. */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "drv_ora8/o-sql.h"
#include "ocisqlite/oci_support.h"
#include "util/rescode.h"

namespace {

// All tests of the suite share one library instance and one logged-on session, because starting
// them for each test would repeat the whole setup. The tests therefore have to leave tables a and
// b as they found them: the counts in the join and LIKE tests rest on exactly these rows.
class SqlRun : public ::testing::Test {
protected:
    // Both pointers belong to the suite: SetUpTestSuite creates the objects, TearDownTestSuite
    // deletes them, and tests only borrow them.
    static TestInstance *inst;
    static Session *ses;

    // The instance comes first because the logon takes its password from it, and the tables are
    // made before any test runs.
    static void SetUpTestSuite()
    {
        inst = new TestInstance();
        // The keys of a are 1, 2, 3 and those of b are 1, 4, so exactly one pair matches. The
        // strings differ in their second character, an underscore, a letter and a percent sign, so
        // that a LIKE with an escaped wildcard picks one row and an unescaped underscore picks all
        // three.
        inst->run("SCOTT", "create table a (x number, s varchar2(20));\n"
                           "create table b (x number, y varchar2(20));\n"
                           "insert into a values (1, 'a_1');\n"
                           "insert into a values (2, 'ab2');\n"
                           "insert into a values (3, 'a%3');\n"
                           "insert into b values (1, 'one');\n"
                           "insert into b values (4, 'four');\n");
        ses = new Session();
        ASSERT_EQ(ses->logon("SCOTT", inst->scott_pw), OCI_SUCCESS) << ses->text();
    }
    // The session goes before the instance it is logged on to.
    static void TearDownTestSuite()
    {
        ses->logoff();
        delete ses;
        delete inst;
        ses = nullptr;
        inst = nullptr;
    }

    /* The translated text of sql. */
    static std::string translate(const std::string &sql)
    {
        // No connection record is passed, so no connection setting applies and an empty literal
        // stays as written. The edge cases that expect null from '' depend on this.
        Request req = {};
        uint32_t rc = RequestScan(&req, sql.c_str(), nullptr);
        // The text is copied before Request_FreeTexts releases it. After a refused scan the
        // returned words are no SQL, so executing them fails and value() reports them at the end
        // of its error text.
        std::string out = rc == RC_OK ? req.translated : "scan failed " + std::to_string(rc);
        Request_FreeTexts(&req);
        return out;
    }

    /* The first column of the first row of the translated sql as text, "<null>" for null, or the error. */
    static std::string value(const std::string &sql)
    {
        std::string t = translate(sql);
        // An error result ends with the translated statement, so an expected error string checks
        // the translation too. That is where the two blanks in "select  abs('x')" come from: one
        // from the test's own "select " and one that the translator writes before a function.
        if (ses->exec(t) != OCI_SUCCESS)
            return "error " + std::to_string(ses->code()) + ": " + ses->text() + " in " + t;
        // SQLT_STR stores a terminator, so at most 3999 bytes of value fit. The test of a 4000
        // character result selects its length instead of the text. The buffer starts uninitialised
        // and is read only after a good fetch of a value that is not null.
        char buf[4000];
        sb2 ind = 0;
        OCIDefine *d = nullptr;
        // Positions in OCI count from 1. The define has to come before the fetch, which writes the
        // value and its indicator through the pointers given here.
        OCIDefineByPos(ses->st, &d, ses->err, 1, buf, sizeof buf, SQLT_STR, &ind, nullptr, nullptr,
                       OCI_DEFAULT);
        // One row is fetched and any later ones are ignored. Each return code other than success
        // and no data counts as an error, OCI_SUCCESS_WITH_INFO included.
        sword rc = OCIStmtFetch(ses->st, ses->err, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
        if (rc == OCI_NO_DATA)
            return "no row";
        if (rc != OCI_SUCCESS)
            return "error " + std::to_string(ses->code()) + ": " + ses->text() + " in " + t;
        // An indicator of -1 means null. Oracle has no empty string apart from null, so a result
        // such as rtrim of three blanks also shows as "<null>".
        return ind == -1 ? std::string("<null>") : std::string(buf);
    }

    struct Case {
        const char *expr; /* selected from dual */
        // The full text value() must return, which may be "<null>" or a whole error message with
        // the translated statement.
        const char *want;
    };
    // Wraps each expression in a select from dual: {fn abs(-2)} is scanned as "select {fn abs(-2)}
    // from dual", runs as "select  abs(-2) from dual" and must give "2". A mismatch does not stop
    // the loop, so one run shows every failing expression.
    static void expect_values(const std::vector<Case> &cases)
    {
        for (const Case &c : cases)
            EXPECT_EQ(value(std::string("select ") + c.expr + " from dual"), c.want) << c.expr;
    }
};

TestInstance *SqlRun::inst = nullptr;
Session *SqlRun::ses = nullptr;

// Local time is used because the results compared with it come from the database's own clock, as
// sysdate does. The formatted text must fit 64 bytes with its terminator, since strftime leaves
// the buffer undefined otherwise; the formats used here give at most ten characters.
std::string today(const char *format)
{
    char buf[64];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(buf, sizeof buf, format, &tm);
    return buf;
}

TEST_F(SqlRun, EveryScalarFunction)
{
    // Values that depend on the clock are checked by shape: a time of day has 8 characters and a
    // full timestamp 19. Irrational results are rounded to four digits, and Oracle prints no zero
    // before the point, hence ".6421". Week 9 follows from day 60 of the year: (60 - 1) / 7 is 8
    // whole weeks, plus 1. The string made by today() is a temporary that lives until this whole
    // call ends, so its c_str() stays valid while the cases run.
    expect_values({
        {"{fn abs(-2)}", "2"},
        {"{fn acos(1)}", "0"},
        {"{fn ascii('A')}", "65"},
        {"{fn asin(0)}", "0"},
        {"{fn atan(0)}", "0"},
        {"{fn atan2(0, 1)}", "0"},
        {"{fn bit_length('abc')}", "24"},
        {"{fn ceiling(1.2)}", "2"},
        {"{fn char(65)}", "A"},
        {"{fn char_length('abc')}", "3"},
        {"{fn character_length('abcd')}", "4"},
        {"{fn concat('ab', 'cd')}", "abcd"},
        {"{fn cos(0)}", "1"},
        {"round({fn cot(1)}, 4)", ".6421"},
        {"to_char({fn curdate()}, 'HH24:MI:SS')", "00:00:00"},
        {"to_char({fn current_date()}, 'HH24:MI:SS')", "00:00:00"},
        {"length({fn current_time()})", "8"},
        {"length({fn curtime()})", "8"},
        {"length(to_char({fn current_timestamp()}, 'YYYY-MM-DD HH24:MI:SS'))", "19"},
        {"{fn dayname({d '2024-02-29'})}", "Thursday"},
        {"{fn dayofmonth({d '2024-02-29'})}", "29"},
        {"{fn dayofweek({d '2024-02-29'})}", "5"},
        {"{fn dayofyear({d '2024-02-29'})}", "60"},
        {"round({fn degrees(1)}, 4)", "57.2958"},
        {"{fn exp(0)}", "1"},
        {"{fn extract(year from {d '2024-02-29'})}", "2024"},
        {"{fn floor(1.7)}", "1"},
        {"{fn hour({ts '2024-02-29 13:14:15'})}", "13"},
        {"{fn ifnull(null, 5)}", "5"},
        {"{fn insert('abcdef', 2, 3, 'XY')}", "aXYef"},
        {"{fn lcase('AbC')}", "abc"},
        {"{fn left('abc', 2)}", "ab"},
        {"{fn length('ab  ')}", "2"},
        {"{fn locate('b', 'abc')}", "2"},
        {"{fn locate('b', 'abcb', 3)}", "4"},
        {"{fn log(1)}", "0"},
        {"{fn log10(100)}", "2"},
        {"{fn ltrim('  a')}", "a"},
        {"{fn minute({ts '2024-02-29 13:14:15'})}", "14"},
        {"{fn mod(7, 3)}", "1"},
        {"{fn month({d '2024-02-29'})}", "2"},
        {"{fn monthname({d '2024-02-29'})}", "February"},
        {"to_char({fn now()}, 'YYYY')", today("%Y").c_str()},
        {"{fn octet_length('abc')}", "3"},
        {"{fn pi()}", "3.14159265358979"},
        {"{fn power(2, 10)}", "1024"},
        {"{fn quarter({d '2024-02-29'})}", "1"},
        {"round({fn radians(180)}, 4)", "3.1416"},
        {"{fn repeat('ab', 3)}", "ababab"},
        {"{fn replace('abca', 'a', 'x')}", "xbcx"},
        {"{fn right('abc', 2)}", "bc"},
        {"{fn round(2.567, 2)}", "2.57"},
        {"{fn rtrim('a  ')}", "a"},
        {"{fn second({ts '2024-02-29 13:14:15'})}", "15"},
        {"{fn sign(-3)}", "-1"},
        {"{fn sin(0)}", "0"},
        {"{fn soundex('Robert')}", "R163"},
        {"'[' || {fn space(3)} || ']'", "[   ]"},
        {"{fn sqrt(16)}", "4"},
        {"{fn substring('abcdef', 2, 3)}", "bcd"},
        {"{fn tan(0)}", "0"},
        {"to_char({fn timestampadd(SQL_TSI_DAY, 1, {d '2024-02-28'})}, 'YYYY-MM-DD')", "2024-02-29"},
        {"{fn timestampdiff(SQL_TSI_DAY, {d '2024-02-01'}, {d '2024-03-01'})}", "29"},
        {"{fn truncate(2.567, 1)}", "2.5"},
        {"{fn ucase('abc')}", "ABC"},
        {"{fn user()}", "SCOTT"},
        {"{fn week({d '2024-02-29'})}", "9"},
        {"{fn year({d '2024-02-29'})}", "2024"},
    });
}

/* Oracle's own behaviour at the edges of the functions that map to built-ins. */
TEST_F(SqlRun, BuiltInsAtTheEdges)
{
    // The literal with the \xc3\xa9 bytes is split before the a, since a is a hex digit and would
    // otherwise become part of the escape. Weeks start on January 1 whatever the weekday: the 7th
    // is still in week 1 and the 8th opens week 2. The length of three blanks is null because the
    // translation trims trailing blanks first.
    expect_values({
        {"{fn replace('abcb', 'b')}", "ac"},
        {"{fn replace('abc', 'b', null)}", "ac"},
        {"{fn replace(null, 'b', 'x')}", "<null>"},
        {"{fn length('')}", "<null>"},
        {"{fn length(null)}", "<null>"},
        {"{fn round(2.5)}", "3"},
        {"{fn round(-2.5)}", "-3"},
        {"{fn round(1234.5, -2)}", "1200"},
        {"{fn truncate(-2.567, 1)}", "-2.5"},
        {"{fn truncate(1299, -2)}", "1200"},
        {"{fn abs(null)}", "<null>"},
        {"{fn ltrim('xxa', 'x')}", "a"},
        {"{fn rtrim('axx', 'x')}", "a"},
        {"{fn rtrim('   ')}", "<null>"},
        {"{fn ltrim('   ')}", "<null>"},
        {"{fn length('   ')}", "<null>"},
        {"{fn ltrim('\xc3\xa9\xc3\xa9"
         "a', '\xc3\xa9')}",
         "a"},
        {"{fn ltrim(null)}", "<null>"},
        {"{fn abs('-2.5')}", "2.5"},
        {"{fn abs('x')}", "error 1722: ORA-01722: invalid number\n in select  abs('x') from dual"},
        {"{fn acos(2)}",
         "error 1428: ORA-01428: argument '2' is out of range\n in select  acos(2) from dual"},
        {"{fn sqrt(-1)}",
         "error 1428: ORA-01428: argument '-1' is out of range\n in select  sqrt(-1) from dual"},
        {"{fn exp(1000)}", "error 1426: ORA-01426: numeric overflow\n in select  exp(1000) from dual"},
        {"{fn cot(0)}",
         "error 1476: ORA-01476: divisor is equal to zero\n in select  RIRUZU7.COT(0) from dual"},
        {"{fn atan2(null, 1)}", "<null>"},
        {"round({fn atan2(1, 0)}, 4)", "1.5708"},
        {"{fn dayofweek({d '2024-03-03'})}", "1"},
        {"{fn week({d '2024-01-07'})}", "1"},
        {"{fn week({d '2024-01-08'})}", "2"},
        {"{fn quarter({d '2024-12-31'})}", "4"},
        {"{fn monthname({d '2024-05-01'})}", "May"},
        {"{fn dayname({d '2024-03-03'})}", "Sunday"},
    });
}

// These functions are calls into the RIRUZU7 package, so nulls, ranges and overflow are decided by
// its code and not by an Oracle built-in.
TEST_F(SqlRun, PackageFunctionsAtTheEdges)
{
    // Differences count completed units: noon on February 1 to midnight on February 3 is 1.5 days
    // and gives 1, and January 15 to February 14 gives 0 months. Adding months keeps to the end of
    // a shorter month, so January 31 plus one is February 29. A fraction unit is a nanosecond:
    // 2500000000 of them move 10:00:00 to 10:00:02, as a date holds no half second. Huge counts
    // such as 1e300 must end in the full text or an Oracle error, not in a wrapped integer.
    expect_values({
        {"{fn left(null, 2)}", "<null>"},
        {"{fn left('abc', null)}", "<null>"},
        {"{fn left('abc', 0)}", "<null>"},
        {"{fn left('abc', -1)}", "<null>"},
        {"{fn left('abc', 5)}", "abc"},
        {"{fn left('abc', 2.9)}", "ab"},
        {"{fn right('abc', 5)}", "abc"},
        {"{fn right('abc', 0)}", "<null>"},
        {"{fn right(null, 1)}", "<null>"},
        {"{fn repeat('ab', 0)}", "<null>"},
        {"{fn repeat('ab', -2)}", "<null>"},
        {"{fn repeat(null, 2)}", "<null>"},
        {"{fn repeat('x', 5000)}",
         "error 6502: ORA-06502: PL/SQL: numeric or value error: character string buffer too small\n in select  RIRUZU7.REPEAT('x', 5000) from dual"},
        {"length({fn repeat('x', 4000)})", "4000"},
        {"{fn locate('z', 'abc')}", "0"},
        {"{fn locate(null, 'abc')}", "<null>"},
        {"{fn locate('b', null)}", "<null>"},
        {"{fn insert('abc', 4, 0, 'd')}", "abcd"},
        {"{fn insert('abc', 2, 1, null)}", "<null>"},
        {"{fn insert('abc', 1, 3, 'xyz')}", "xyz"},
        {"{fn insert('abc', 0, 1, 'x')}",
         "error 1428: ORA-01428: argument '0' is out of range\n in select  RIRUZU7.INSERT_STRING('abc', 0, 1, 'x') from dual"},
        {"{fn cot(null)}", "<null>"},
        {"{fn degrees(null)}", "<null>"},
        {"{fn radians(null)}", "<null>"},
        {"{fn timestampadd(SQL_TSI_DAY, null, {d '2024-02-28'})}", "<null>"},
        {"{fn timestampadd(SQL_TSI_DAY, 1, null)}", "<null>"},
        {"to_char({fn timestampadd(SQL_TSI_MONTH, 1, {d '2024-01-31'})}, 'YYYY-MM-DD')", "2024-02-29"},
        {"to_char({fn timestampadd(SQL_TSI_YEAR, 1, {d '2024-02-29'})}, 'YYYY-MM-DD')", "2025-02-28"},
        {"to_char({fn timestampadd(SQL_TSI_HOUR, -25, {ts '2024-03-01 00:30:00'})}, 'YYYY-MM-DD HH24:MI:SS')",
         "2024-02-28 23:30:00"},
        {"to_char({fn timestampadd(SQL_TSI_WEEK, 1, {d '2024-02-28'})}, 'YYYY-MM-DD')", "2024-03-06"},
        {"to_char({fn timestampadd(SQL_TSI_QUARTER, 1, {d '2024-11-30'})}, 'YYYY-MM-DD')", "2025-02-28"},
        {"{fn timestampdiff(SQL_TSI_DAY, {ts '2024-02-01 12:00:00'}, {d '2024-02-03'})}", "1"},
        {"{fn timestampdiff(SQL_TSI_DAY, {d '2024-03-01'}, {d '2024-02-01'})}", "-29"},
        {"{fn timestampdiff(SQL_TSI_HOUR, {d '2024-02-28'}, {d '2024-03-01'})}", "48"},
        {"{fn timestampdiff(SQL_TSI_SECOND, {t '10:00:00'}, {t '10:01:01'})}", "61"},
        {"{fn timestampdiff(SQL_TSI_MONTH, {d '2024-01-31'}, {d '2024-02-29'})}", "1"},
        {"{fn timestampdiff(SQL_TSI_MONTH, {d '2024-01-15'}, {d '2024-02-14'})}", "0"},
        {"{fn timestampdiff(SQL_TSI_YEAR, {d '2023-03-01'}, {d '2024-02-29'})}", "0"},
        {"{fn timestampdiff(SQL_TSI_QUARTER, {d '2024-01-01'}, {d '2024-12-31'})}", "3"},
        {"{fn timestampdiff(SQL_TSI_DAY, null, {d '2024-02-01'})}", "<null>"},
        {"{fn timestampdiff(SQL_TSI_FRAC_SECOND, {t '10:00:00'}, {t '10:00:02'})}", "2000000000"},
        {"to_char({fn timestampadd(SQL_TSI_FRAC_SECOND, 2500000000, {t '10:00:00'})}, 'HH24:MI:SS')",
         "10:00:02"},
        {"{fn timestampadd(SQL_TSI_SECOND, 1e30, {d '2024-02-28'})}",
         "error 1841: ORA-01841: (full) year must be between -4713 and +9999, and not be 0\n in select  "
         "RIRUZU7.TIMESTAMPADD('SQL_TSI_SECOND', 1e30, TO_DATE('02282024','MMDDYYYY')) from dual"},
        {"{fn timestampadd(SQL_TSI_YEAR, 100000000000, {d '2024-02-28'})}",
         "error 1841: ORA-01841: (full) year must be between -4713 and +9999, and not be 0\n in select  "
         "RIRUZU7.TIMESTAMPADD('SQL_TSI_YEAR', 100000000000, TO_DATE('02282024','MMDDYYYY')) from dual"},
        {"{fn left('abc', 1e300)}", "abc"},
        {"{fn repeat('ab', 1e300)}",
         "error 6502: ORA-06502: PL/SQL: numeric or value error: character string buffer too small\n in select  "
         "RIRUZU7.REPEAT('ab', 1e300) from dual"},
    });
}

TEST_F(SqlRun, ConvertToEachType)
{
    // The integer types cut toward zero, so 12.7 gives 12 and -12.7 gives -12, while the other
    // numeric types keep the fraction. Binary and bit types hand the value through unchanged.
    // CONVERT is written without the leading blank of other functions, so its error text shows a
    // single blank after select.
    expect_values({
        {"{fn convert('12', SQL_BIGINT)}", "12"},
        {"{fn convert('12.7', SQL_INTEGER)}", "12"},
        {"{fn convert('-12.7', SQL_SMALLINT)}", "-12"},
        {"{fn convert('7.9', SQL_TINYINT)}", "7"},
        {"{fn convert('1.5', SQL_DECIMAL)}", "1.5"},
        {"{fn convert('1.5', SQL_DOUBLE)}", "1.5"},
        {"{fn convert('1.5', SQL_FLOAT)}", "1.5"},
        {"{fn convert('1.5', SQL_NUMERIC)}", "1.5"},
        {"{fn convert('1.5', SQL_REAL)}", "1.5"},
        {"{fn convert(12, SQL_CHAR)} || 'x'", "12x"},
        {"{fn convert(12, SQL_VARCHAR)} || 'x'", "12x"},
        {"{fn convert(12, SQL_LONGVARCHAR)} || 'x'", "12x"},
        {"to_char({fn convert('2024-02-29', SQL_DATE)}, 'YYYY-MM-DD')", "2024-02-29"},
        {"to_char({fn convert('13:14:15', SQL_TIME)}, 'HH24:MI:SS')", "13:14:15"},
        {"to_char({fn convert('2024-02-29 13:14:15', SQL_TIMESTAMP)}, 'YYYY-MM-DD HH24:MI:SS')",
         "2024-02-29 13:14:15"},
        {"{fn convert('ab', SQL_BINARY)}", "ab"},
        {"{fn convert(1, SQL_BIT)}", "1"},
        {"{fn convert('ab', SQL_VARBINARY)}", "ab"},
        {"{fn convert('ab', SQL_LONGVARBINARY)}", "ab"},
        {"{fn convert('x', SQL_INTEGER)}",
         "error 1722: ORA-01722: invalid number\n in select trunc(to_number('x')) from dual"},
    });
}

TEST_F(SqlRun, DateTimeAndTimestampLiterals)
{
    // The half second of the timestamp is lost because the literal becomes a TO_DATE, and a DATE
    // holds whole seconds. The --*( form is the comment spelling of a brace and must give the same
    // date.
    expect_values({
        {"to_char({d '2024-02-29'}, 'YYYY-MM-DD HH24:MI:SS')", "2024-02-29 00:00:00"},
        {"to_char({t '13:14:15'}, 'HH24:MI:SS')", "13:14:15"},
        {"to_char({ts '2024-02-29 13:14:15.5'}, 'YYYY-MM-DD HH24:MI:SS')", "2024-02-29 13:14:15"},
        {"to_char({d '1999-12-31'}, 'DD-MM-YYYY')", "31-12-1999"},
        {"to_char(--*(d '2024-02-29'--*), 'YYYY-MM-DD')", "2024-02-29"},
    });
    /* {t} is a time on the first day of the current month, as Oracle's TO_DATE without a day gives */
    EXPECT_EQ(value("select to_char({t '13:14:15'}, 'YYYY-MM-DD') from dual"), today("%Y-%m-01"));
    // 2023 has no February 29. The translator only rearranges the digits, and Oracle refuses the
    // date; the first ten characters are just the error number.
    EXPECT_EQ(value("select {d '2023-02-29'} from dual").substr(0, 10), "error 1839");
}

TEST_F(SqlRun, OuterJoinsLikeEscapeAndMarkers)
{
    // The left join keeps all three rows of a, and the inner join only the row with x = 1.
    EXPECT_EQ(value("select count(*) from {oj a LEFT OUTER JOIN b ON a.x = b.x}"), "3");
    EXPECT_EQ(value("select count(*) from {oj a INNER JOIN b ON a.x = b.x}"), "1");
    // count(b.y) skips nulls, so the two rows of a without a partner do not count.
    EXPECT_EQ(value("select count(b.y) from {oj a LEFT OUTER JOIN b ON a.x = b.x}"), "1");
    // With the escape character the underscore stands for itself, and only a_1 matches; the next
    // statement does the same for the percent sign and finds a%3.
    EXPECT_EQ(value("select count(*) from a where s like 'a!_%' {escape '!'}"), "1");
    EXPECT_EQ(value("select count(*) from a where s like 'a\\%%' {escape '\\'}"), "1");
    // Without an escape clause the underscore matches any character, so all three rows count.
    EXPECT_EQ(value("select count(*) from a where s like 'a_%'"), "3");
    EXPECT_EQ(value("select s from a where {fn ucase(s)} = 'AB2'"), "ab2");
    // The translator rewrites a selected rowid to rowidtochar(ROWID), so both statements must give
    // the same text for the same row.
    EXPECT_EQ(value("select rowid, x from a where x = 2"),
              value("select rowidtochar(ROWID) from a where x = 2"));
}

/* The package is there for every session, under its schema-qualified names in any case. */
TEST_F(SqlRun, PackageReachableFromEverySession)
{
    // A session of a second user, next to the one the suite shares.
    Session bob;
    ASSERT_EQ(bob.logon("BOB", inst->bob_pw), OCI_SUCCESS) << bob.text();
    // These statements go out as written, without translate(), so the package itself is tested.
    // Unquoted names are folded to upper case by Oracle, which is why all three spellings reach
    // it.
    EXPECT_EQ(bob.rows("select RIRUZU7.LEFT('abc', 2), 1 from dual"), "ab");
    EXPECT_EQ(bob.rows("select riruzu7.locate('b', 'abc') from dual"), "2");
    EXPECT_EQ(bob.rows("select Riruzu7.Repeat('-', 3) from dual"), "---");
    // An unknown function in the package is an invalid identifier, ORA-00904; only the nine
    // characters up to the number are compared.
    EXPECT_EQ(bob.rows("select RIRUZU7.NOSUCH(1) from dual").substr(0, 9), "error 904");
    bob.logoff();
}

} // namespace
