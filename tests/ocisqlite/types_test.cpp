/* Tests of the client library's values: array DML, defines with truncation and nulls, date-time
 * descriptors, UTF-16 binds and defines, and the Oracle functions. */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "oci_support.h"
#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

#include <sqlite3.h>

namespace {

// Prepares on the session's one statement handle, s.st, so a second call in a test replaces the
// statement before it. The binds belong to the prepared text, which is why the tests bind again
// after calling this.
sword prepare(Session &s, const char *sql)
{
    return OCIStmtPrepare(s.st, s.err, (const OraText *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT);
}

} // namespace

// Runs one INSERT over ten-element arrays, then an UPDATE over two elements, then a DELETE that
// lacks a bind. The row count of an array execute is the sum over its iterations, and the nulls
// come from the indicator arrays, not from the values.
TEST(OciTypes, ArrayInsertOfTenRowsWithNulls)
{
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, s.exec("create table t (id number(4), name varchar2(8), amount number(9,2))"));
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "insert into t (id, name, amount) values (:1, :2, :3)"));
    sb4 id[10];
    // Eight characters of the column plus the terminator. The size 9 given to the bind is also the
    // distance from one row's name to the next, so it must match this dimension.
    char name[10][9];
    double amount[10];
    sb2 ind_name[10], ind_amount[10];
    ub2 len_name[10];
    for (int i = 0; i < 10; i++) {
        id[i] = i + 1;
        snprintf(name[i], sizeof name[i], "N%d", i);
        // For SQLT_STR the length counts the terminator: "N0" has length 3.
        len_name[i] = (ub2)strlen(name[i]) + 1;
        amount[i] = i * 1.5;
        // The name buffer is filled even where the indicator is -1, so the expected "<null>" below
        // shows that the indicator wins over the value.
        ind_name[i] = i % 3 == 0 ? -1 : 0;   /* rows 0, 3, 6, 9: null name */
        ind_amount[i] = i % 2 == 1 ? -1 : 0; /* odd rows: null amount */
    }
    OCIBind *b[3] = {};
    ub2 alen_id[10], alen_am[10];
    for (int i = 0; i < 10; i++) {
        // Lengths are in bytes per row: 4 for an sb4, 8 for a double.
        alen_id[i] = 4;
        alen_am[i] = 8;
    }
    // The id has no indicator array, so no row of it can be null.
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b[0], s.err, 1, id, 4, SQLT_INT, nullptr, alen_id, nullptr, 0,
                                        nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b[1], s.err, 2, name, 9, SQLT_STR, ind_name, len_name, nullptr,
                                        0, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b[2], s.err, 3, amount, 8, SQLT_BDOUBLE, ind_amount, alen_am,
                                        nullptr, 0, nullptr, OCI_DEFAULT));
    // The count of 10 makes the statement run once for each array element, starting at offset 0.
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 10, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS))
        << s.text();
    ub4 rows = 0;
    OCIAttrGet(s.st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err);
    EXPECT_EQ(10u, rows);
    EXPECT_EQ("<null>|N1|N2|<null>|N4|N5|<null>|N7|N8|<null>", s.rows("select name from t order by id"));
    // Row i holds i * 1.5 where i is even: i = 2 gives 3 and i = 4 gives 6. The odd rows are null.
    EXPECT_EQ("0|<null>|3|<null>|6|<null>|9|<null>|12|<null>", s.rows("select amount from t order by id"));
    /* an array UPDATE counts the rows of every iteration */
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "update t set amount = 1 where id <= :1"));
    // The first iteration updates ids 1 to 3 and the second ids 1 to 5. Rows 1 to 3 are touched
    // twice and counted twice, so the sum is 3 + 5 = 8, not 5.
    sb4 lim[2] = {3, 5};
    OCIBind *bu = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &bu, s.err, 1, lim, 4, SQLT_INT, nullptr, nullptr, nullptr, 0,
                                        nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 2, 0, nullptr, nullptr, OCI_DEFAULT));
    OCIAttrGet(s.st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err);
    EXPECT_EQ(8u, rows);
    /* a missing bind is an error, nothing runs */
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "delete from t where id = :1 or id = :2"));
    OCIBind *b1 = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b1, s.err, 1, lim, 4, SQLT_INT, nullptr, nullptr, nullptr, 0,
                                        nullptr, OCI_DEFAULT));
    // Placeholder :2 has no bind, which shows at execute and not at the bind call. The first
    // value, 3, would match a row, so the count of 10 below proves that the DELETE did not run.
    EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(1008, s.code());
    EXPECT_EQ(10, s.count("t"));
}

// Fetches one ten-character text and one null through three external types at once, then goes
// through the fetches that fail: a null without indicator, a define past the last column, a define
// in pieces, and text into an integer.
TEST(OciTypes, TruncationOnDefineAndNullWithoutIndicator)
{
    TestInstance inst;
    inst.run(
        "SCOTT",
        "create table t (id number, s varchar2(40)); insert into t values (1, 'abcdefghij'); insert into t values (2, null)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    // The same column is selected three times so that one fetch can deliver it as SQLT_STR,
    // SQLT_CHR and SQLT_VCS, and the three results can be compared.
    ASSERT_EQ(OCI_SUCCESS, s.exec("select s, s, s from t order by id"));
    // The three buffers differ in size but each has room for four characters: 5 is four and a
    // terminator, 4 is four with no terminator, and 6 is a two-byte length and four. All three
    // must therefore cut "abcdefghij" to "abcd".
    char str[2][5];
    char chr[2][4];
    ub1 vcs[2][6];
    // The first index is the column and the second the row, so ind[c] is the indicator array of
    // one define.
    sb2 ind[3][2];
    ub2 len[3][2], rc[3][2];
    OCIDefine *d[3] = {};
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(s.st, &d[0], s.err, 1, str, 5, SQLT_STR, ind[0], len[0], rc[0], OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(s.st, &d[1], s.err, 2, chr, 4, SQLT_CHR, ind[1], len[1], rc[1], OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(s.st, &d[2], s.err, 3, vcs, 6, SQLT_VCS, ind[2], len[2], rc[2], OCI_DEFAULT));
    // Truncation is a warning here, not an error: both rows arrive, and the return code of the
    // cell tells which column was cut.
    EXPECT_EQ(OCI_SUCCESS_WITH_INFO, OCIStmtFetch(s.st, s.err, 2, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_STREQ("abcd", str[0]);
    EXPECT_EQ(1406, rc[0][0]);
    EXPECT_EQ(10, ind[0][0]); /* the full length */
    // The length is that of the text delivered, without the terminator, while the indicator above
    // keeps the length before the cut.
    EXPECT_EQ(4, len[0][0]);
    EXPECT_EQ(0, memcmp("abcd", chr[0], 4));
    EXPECT_EQ(1406, rc[1][0]);
    ub2 n;
    // The length stands at the start of a byte array that need not be aligned for a ub2, so it is
    // copied out and not read through a cast pointer.
    memcpy(&n, vcs[0], 2);
    EXPECT_EQ(4, n);
    EXPECT_EQ(0, memcmp("abcd", vcs[0] + 2, 4));
    EXPECT_EQ(1406, rc[2][0]);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(-1, ind[c][1]); /* the null row */
    /* a null fetched without an indicator is an error */
    ASSERT_EQ(OCI_SUCCESS, s.exec("select s from t where id = 2"));
    char buf[10];
    OCIDefine *dn = nullptr;
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(s.st, &dn, s.err, 1, buf, 10, SQLT_STR, nullptr, nullptr, nullptr, OCI_DEFAULT));
    // With no indicator there is nowhere to report the null, so the fetch fails with ORA-01405 and
    // does not leave an empty string that looks like a value.
    EXPECT_EQ(OCI_ERROR, OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(1405, s.code());
    /* a define beyond the select list is refused before anything is written; a define in pieces asks for them */
    ASSERT_EQ(OCI_SUCCESS, s.exec("select s from t where id = 1"));
    OCIDefine *d2 = nullptr;
    // The define call accepts position 2 although the select list has one column. The mismatch is
    // reported by the fetch, as ORA-01007.
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(s.st, &d2, s.err, 2, buf, 10, SQLT_STR, nullptr, nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(OCI_ERROR, OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(1007, s.code());
    ASSERT_EQ(OCI_SUCCESS, s.exec("select s from t where id = 1"));
    char small[16];
    // With OCI_DYNAMIC_FETCH the size is the upper limit of the whole value, not the size of this
    // buffer. The value is handed over piece by piece, so the fetch stops with OCI_NEED_DATA to
    // ask where the first piece should go.
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &dn, s.err, 1, small, 2147483643, SQLT_LNG, nullptr, nullptr,
                                          nullptr, OCI_DYNAMIC_FETCH));
    EXPECT_EQ(OCI_NEED_DATA, OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    /* a text that is no number, fetched as an integer */
    ASSERT_EQ(OCI_SUCCESS, s.exec("select s from t where id = 1"));
    sb4 iv;
    sb2 iind;
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(s.st, &dn, s.err, 1, &iv, 4, SQLT_INT, &iind, nullptr, nullptr, OCI_DEFAULT));
    // The column text is "abcdefghij", so the conversion to an integer fails at the fetch with
    // ORA-01722.
    EXPECT_EQ(OCI_ERROR, OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(1722, s.code());
}

// Reads 1005 rows in batches of 100, so ten batches are full and the eleventh brings five rows
// together with OCI_NO_DATA. A caller that drops the batch on OCI_NO_DATA would lose those five.
TEST(OciTypes, FetchInArraysStreamsEveryRow)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (a number)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(
        OCI_SUCCESS,
        s.exec(
            "insert into t with recursive c(x) as (select 1 union all select x + 1 from c where x < 1005) select x from c",
            OCI_COMMIT_ON_SUCCESS))
        << s.text();
    ASSERT_EQ(OCI_SUCCESS, s.exec("select a from t order by a"));
    sb4 v[100];
    OCIDefine *d = nullptr;
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(s.st, &d, s.err, 1, v, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT));
    long sum = 0, expect = 0;
    ub4 before = 0, after = 0;
    sword rc;
    do {
        // The row count attribute runs on over the whole result, so the rows of one batch are the
        // difference between its value after and before the fetch.
        OCIAttrGet(s.st, OCI_HTYPE_STMT, &before, nullptr, OCI_ATTR_ROW_COUNT, s.err);
        rc = OCIStmtFetch(s.st, s.err, 100, OCI_FETCH_NEXT, OCI_DEFAULT);
        OCIAttrGet(s.st, OCI_HTYPE_STMT, &after, nullptr, OCI_ATTR_ROW_COUNT, s.err);
        // The rows are added before rc is tested, because the last batch still carries data. Only
        // the first after - before elements are new; in that batch v[5] and beyond still hold
        // values of the batch before.
        for (ub4 i = 0; i < after - before; i++)
            sum += v[i];
    } while (rc == OCI_SUCCESS);
    EXPECT_EQ(OCI_NO_DATA, rc);
    EXPECT_EQ(1005u, after);
    for (int i = 1; i <= 1005; i++)
        expect += i;
    // Both sums are 1005 * 1006 / 2 = 505515. A row lost, or read twice in place of another, would
    // change the result unless the errors cancelled out.
    EXPECT_EQ(expect, sum);
}

// Sends a timestamp through a descriptor and a date through the seven-byte form into one row,
// reads both back, and then checks that an impossible day is refused by the constructor and by a
// bind.
TEST(OciTypes, DateTimeDescriptors)
{
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, s.exec("create table t (ts timestamp, d date)"));
    OCIDateTime *in = nullptr, *out = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIDescriptorAlloc(s.env, (void **)&in, OCI_DTYPE_TIMESTAMP, 0, nullptr));
    ASSERT_EQ(OCI_SUCCESS, OCIDescriptorAlloc(s.env, (void **)&out, OCI_DTYPE_TIMESTAMP, 0, nullptr));
    // 2023 is no leap year, so 29 February is refused; the next call takes the same day in 2024.
    EXPECT_EQ(OCI_ERROR, OCIDateTimeConstruct(s.env, s.err, in, 2023, 2, 29, 0, 0, 0, 0, nullptr, 0));
    // The fraction is in nanoseconds: 500000000 is half a second and is stored as ".5".
    ASSERT_EQ(OCI_SUCCESS,
              OCIDateTimeConstruct(s.env, s.err, in, 2024, 2, 29, 23, 59, 58, 500000000, nullptr, 0));
    // The name :1 stands twice, but binding by position counts places and not names. Each
    // occurrence needs its own bind, at positions 1 and 2, and the two may have different types.
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "insert into t values (:1, :1)"));
    OCIBind *b = nullptr, *b2 = nullptr;
    // A descriptor is bound by the address of the pointer to it, so the value size is that of a
    // pointer, 8 bytes.
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b, s.err, 1, &in, 8, SQLT_TIMESTAMP, nullptr, nullptr, nullptr,
                                        0, nullptr, OCI_DEFAULT));
    // The seven bytes are century + 100, year in the century + 100, month, day, then hour, minute
    // and second each + 1. So 120, 124, 2, 29, 11, 12, 13 is 2024-02-29 10:11:12.
    ub1 dat[7] = {120, 124, 2, 29, 11, 12, 13};
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b2, s.err, 2, dat, 7, SQLT_DAT, nullptr, nullptr, nullptr, 0,
                                        nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
        << s.text();
    EXPECT_EQ("2024-02-29 23:59:58.5", s.rows("select ts from t"));
    EXPECT_EQ("2024-02-29 10:11:12", s.rows("select d from t"));
    ASSERT_EQ(OCI_SUCCESS, s.exec("select ts from t"));
    OCIDefine *d = nullptr;
    sb2 ind = 0;
    // The define too takes the address of the descriptor pointer. The descriptor must be allocated
    // before the fetch, which fills it and does not create one.
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d, s.err, 1, &out, 8, SQLT_TIMESTAMP, &ind, nullptr, nullptr,
                                          OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) << s.text();
    sb2 y;
    ub1 mo, dd, hh, mi, ss;
    ub4 fs;
    ASSERT_EQ(OCI_SUCCESS, OCIDateTimeGetDate(s.env, s.err, out, &y, &mo, &dd));
    ASSERT_EQ(OCI_SUCCESS, OCIDateTimeGetTime(s.env, s.err, out, &hh, &mi, &ss, &fs));
    EXPECT_EQ(2024, y);
    EXPECT_EQ(2, mo);
    EXPECT_EQ(29, dd);
    EXPECT_EQ(23, hh);
    EXPECT_EQ(59, mi);
    EXPECT_EQ(58, ss);
    EXPECT_EQ(500000000u, fs);
    /* a bad date binds as an error */
    ub1 bad[7] = {120, 124, 2, 30, 1, 1, 1};
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "insert into t (d) values (:1)"));
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b, s.err, 1, bad, 7, SQLT_DAT, nullptr, nullptr, nullptr, 0,
                                        nullptr, OCI_DEFAULT));
    EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(1858, s.code());
    EXPECT_EQ(OCI_SUCCESS, OCIDescriptorFree(in, OCI_DTYPE_TIMESTAMP));
    // A second free of the same descriptor must report an invalid handle and not success.
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIDescriptorFree(in, OCI_DTYPE_TIMESTAMP));
    OCIDescriptorFree(out, OCI_DTYPE_TIMESTAMP);
}

// Sends UTF-16 text in, checks that it is stored as UTF-8, and fetches it back as UTF-16. The
// second half converts between the two encodings by direct calls, where sizes are counted in bytes
// on one side and in 16-bit units on the other.
TEST(OciTypes, Utf16BindsDefinesAndCharsetCalls)
{
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, s.exec("create table t (s varchar2(20))"));
    const char16_t in[] = u"Gr\u00fc\u00dfe \u20ac";
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "insert into t values (:1)"));
    OCIBind *b = nullptr;
    // The size is in bytes although the text is UTF-16. The array has seven units and a
    // terminator, 16 bytes; taking off 2 leaves the 14 bytes of text, as SQLT_CHR has no
    // terminator.
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b, s.err, 1, (void *)in, (sb4)(sizeof in - 2), SQLT_CHR,
                                        nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
    ub2 csid = OCI_UTF16ID;
    // The character set is an attribute of the bind handle, which exists only after OCIBindByPos,
    // and it must be set before the execute reads the buffer.
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(b, OCI_HTYPE_BIND, &csid, 0, OCI_ATTR_CHARSET_ID, s.err));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
        << s.text();
    // The literal is split before "e" because a hex escape takes as many hex digits as follow it:
    // "\x9fe" would be read as one escape.
    EXPECT_EQ("Gr\xc3\xbc\xc3\x9f"
              "e \xe2\x82\xac",
              s.rows("select s from t"));
    ASSERT_EQ(OCI_SUCCESS, s.exec("select s from t"));
    // Two bytes of length and then up to 20 characters of the column at two bytes each, 42 bytes
    // in all.
    ub1 cell[2 + 2 * 20];
    OCIDefine *d = nullptr;
    sb2 ind;
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d, s.err, 1, cell, sizeof cell, SQLT_VCS, &ind, nullptr,
                                          nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(d, OCI_HTYPE_DEFINE, &csid, 0, OCI_ATTR_CHARSET_ID, s.err));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) << s.text();
    ub2 units;
    memcpy(&units, cell, 2);
    // The length in front counts UTF-16 units, not bytes: seven units, which are the 14 bytes
    // compared next.
    ASSERT_EQ(7, units);
    EXPECT_EQ(0, memcmp(in, cell + 2, 14));
    /* the conversions of the error path */
    const OraText *u8 = (const OraText *)"a\xc3\xa9\xe2\x82\xac";
    EXPECT_EQ(3u, OCIMultiByteStrlen(s.env, u8));
    ub2 wide[8];
    size_t got = 0;
    ASSERT_EQ(OCI_SUCCESS, OCICharSetToUnicode(s.env, wide, 8, u8, strlen((const char *)u8), &got));
    EXPECT_EQ(3u, got);
    EXPECT_EQ(0x20AC, wide[2]);
    OraText back[8];
    // The variable got is passed by value as the number of units to convert, 3, and by address for
    // the result, which then overwrites it with the number of bytes written, 6.
    ASSERT_EQ(OCI_SUCCESS, OCIUnicodeToCharSet(s.env, back, sizeof back, wide, got, &got));
    EXPECT_EQ(6u, got);
    EXPECT_EQ(0, memcmp(back, u8, 6));
    /* a short buffer never takes half a character */
    ASSERT_EQ(OCI_SUCCESS, OCIUnicodeToCharSet(s.env, back, 2, wide, 3, &got));
    EXPECT_EQ(1u, got);
}

// Evaluates Oracle expressions against dual and compares their text. The table covers date
// formats, number formats, null handling, string functions and the functions with the RIRUZU7
// prefix; the two statements at the end must fail with Oracle's own error codes.
TEST(OciTypes, OracleFunctions)
{
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    struct Case {
        // Some worked cases: 5 March 2024 is day 31 + 29 + 5 = 65, so its week is (65 - 1) / 7 + 1
        // = 10, and Tuesday is 3 counting from Sunday. The translate call maps a to x and drops b,
        // which has no partner, so "abcabc" becomes "xcxc". INSERT_STRING removes three characters
        // from position 2 and puts "XY" there: "abcdef" becomes "aXYef".
        const char *expr;
        // The text that s.rows returns, in which a null is written "<null>" and a date has the
        // form YYYY-MM-DD HH:MI:SS on a 24-hour clock. Leading blanks count: '99999.99' leaves one
        // place for the sign and one for the unused digit before "1234.50".
        const char *want;
    } cases[] = {
        {"to_char(to_date('2024-02-29', 'YYYY-MM-DD'), 'DD-MON-YYYY')", "29-FEB-2024"},
        {"to_char(to_date('12311999235958', 'MMDDYYYYHH24MISS'), 'YYYY-MM-DD HH24:MI:SS')",
         "1999-12-31 23:59:58"},
        {"to_char(to_date('2024-03-05', 'YYYY-MM-DD'), 'D DDD Q WW')", "3 065 1 10"},
        {"to_char(to_date('2024-03-05', 'YYYY-MM-DD'), 'fmMonth Day')", "March Tuesday"},
        {"to_number(to_char(to_date('2024-03-05', 'YYYY-MM-DD'), 'MM'))", "3"},
        {"to_char(1234.5, '99999.99')", "  1234.50"},
        {"to_char(0.5)", ".5"},
        {"nvl(null, 'x')", "x"},
        {"nvl2(1, 'a', 'b')", "a"},
        {"decode(2, 1, 'one', 2, 'two', 'many')", "two"},
        {"decode(null, null, 'null matches', 'no')", "null matches"},
        {"decode(9, 1, 'one')", "<null>"},
        {"translate('abcabc', 'ab', 'x')", "xcxc"},
        {"lengthb('\xc3\xa9t\xc3\xa9')", "5"},
        {"chr(65) || chr(66)", "AB"},
        {"concat('a', null)", "a"},
        {"'a' || null || 'b'", "ab"},
        {"null || null", "<null>"},
        {"ceil(1.2) + floor(1.8)", "3"},
        {"trunc(12.345, 1)", "12.3"},
        {"trunc(to_date('2024-05-17 13:14:15', 'YYYY-MM-DD HH24:MI:SS'))", "2024-05-17 00:00:00"},
        {"trunc(to_date('2024-05-17', 'YYYY-MM-DD'), 'MM')", "2024-05-01 00:00:00"},
        {"mod(10, 3)", "1"},
        {"power(2, 10)", "1024"},
        {"round(ln(exp(2)), 6)", "2"},
        {"log(10, 1000)", "3"},
        {"nls_upper('abc') || nls_lower('DEF')", "ABCdef"},
        {"soundex('Robert')", "R163"},
        {"lpad('7', 3, '0') || rpad('x', 3, '.')", "007x.."},
        {"instr('hello', 'l', 1, 2)", "4"},
        {"substr('hello', 0, 2)", "he"},
        {"substr('hello', -3)", "llo"},
        {"extract(year from to_date('2021-07-04', 'YYYY-MM-DD'))", "2021"},
        {"add_months(to_date('2024-01-31', 'YYYY-MM-DD'), 1)", "2024-02-29 00:00:00"},
        {"last_day(to_date('2023-02-10', 'YYYY-MM-DD'))", "2023-02-28 00:00:00"},
        {"greatest(3, 7, 5) + least(3, 7, 5)", "10"},
        {"initcap('hello WORLD')", "Hello World"},
        {"rowidtochar(42)", "42"},
        {"case when '' is null then 'empty is null' end", "empty is null"},
        {"user", "SCOTT"},
        {"length(to_char(sysdate, 'YYYY-MM-DD HH24:MI:SS'))", "19"},
        {"count(*)", "1"},
        {"RIRUZU7.REPEAT('ab', 3)", "ababab"},
        {"riruzu7.left('hello', 2) || RIRUZU7.RIGHT('hello', 3)", "hello"},
        {"RIRUZU7.LOCATE('l', 'hello', 4)", "4"},
        {"RIRUZU7.INSERT_STRING('abcdef', 2, 3, 'XY')", "aXYef"},
        {"round(RIRUZU7.DEGREES(RIRUZU7.RADIANS(90)), 6)", "90"},
        {"RIRUZU7.TIMESTAMPADD('SQL_TSI_DAY', 1, to_date('2024-02-28 23:00:00', 'YYYY-MM-DD HH24:MI:SS'))",
         "2024-02-29 23:00:00"},
        {"RIRUZU7.TIMESTAMPADD('SQL_TSI_MONTH', -1, to_date('2024-03-31', 'YYYY-MM-DD'))",
         "2024-02-29 00:00:00"},
        {"RIRUZU7.TIMESTAMPDIFF('SQL_TSI_HOUR', to_date('2024-01-01', 'YYYY-MM-DD'), to_date('2024-01-02', 'YYYY-MM-DD'))",
         "24"},
    };
    // The loop goes on after a mismatch, and the expression is printed with it, so one run shows
    // all the cases that fail.
    for (const Case &c : cases)
        EXPECT_EQ(c.want, s.rows(std::string("select ") + c.expr + " from dual")) << c.expr;
    // Month 13 gives ORA-01843. In the next statement the date itself is valid, but text is left
    // over when the format ends, which gives ORA-01830.
    EXPECT_EQ(OCI_ERROR, s.exec("select to_date('2024-13-01', 'YYYY-MM-DD') from dual"));
    EXPECT_EQ(1843, s.code());
    EXPECT_EQ(OCI_ERROR, s.exec("select to_date('2024-01-01 x', 'YYYY-MM-DD') from dual"));
    EXPECT_EQ(1830, s.code());
}

// Stores doubles and reads them as text. Large and small magnitudes must be written out in digits,
// as in 1.5e-7 becoming ".00000015", and the zero before the point is dropped, also behind a minus
// sign.
TEST(OciTypes, NumbersAsTextHaveNoExponent)
{
    TestInstance inst;
    inst.run("SCOTT", "create table t (k number, v number)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    struct Case {
        double in;
        const char *text;
    } cases[] = {
        {0.5, ".5"},
        {-0.25, "-.25"},
        {1e20, "100000000000000000000"},
        {-3e16, "-30000000000000000"},
        {1.5e-7, ".00000015"},
        {123.456, "123.456"},
        {42, "42"},
        {0.1, ".1"},
    };
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "insert into t values (:1, :2)"));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // The index is stored as the key so that the final query can return the rows in the order
        // of the table above. The variable is local to the loop body, so its address is bound
        // again on each pass while the statement stays prepared.
        sb4 k = (sb4)i;
        OCIBind *b1 = nullptr, *b2 = nullptr;
        OCIBindByPos(s.st, &b1, s.err, 1, &k, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                     OCI_DEFAULT);
        OCIBindByPos(s.st, &b2, s.err, 2, &cases[i].in, 8, SQLT_BDOUBLE, nullptr, nullptr, nullptr, 0,
                     nullptr, OCI_DEFAULT);
        ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
            << s.text();
    }
    std::string want;
    // Builds the form in which s.rows joins its rows, with "|" between them and none in front.
    for (const Case &c : cases)
        want += std::string(want.empty() ? "" : "|") + c.text;
    EXPECT_EQ(want, s.rows("select v from t order by k"));
}

// Oracle ranks a null above any value: last in ascending order and first in descending order.
// SQLite by itself does the reverse, so the statements must be given Oracle's order on the way.
TEST(OciTypes, NullsSortAsOracleSortsThem)
{
    TestInstance inst;
    inst.run(
        "SCOTT",
        "create table t (a number); insert into t values (2); insert into t values (null); insert into t values (1)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    EXPECT_EQ("1|2|<null>", s.rows("select a from t order by a"));
    EXPECT_EQ("<null>|2|1", s.rows("select a from t order by a desc"));
    // An explicit "nulls first" overrides the default place of the nulls in ascending order.
    EXPECT_EQ("<null>|1|2", s.rows("select a from t order by a nulls first"));
    // The null row is missing because comparing null with 1 or 2 is not true.
    EXPECT_EQ("2|1", s.rows("select a from t where a = any (1, 2) order by a desc"));
    // The set difference leaves 2 and null, and the order is given by column position. Here the
    // sort applies to a compound select, and the null must still come first.
    EXPECT_EQ("<null>|2", s.rows("select a from t minus select 1 from dual order by 1 desc"));
}

// Reads the rowid of a row as text, checks how that column is described, and then uses the text as
// a bind to update the same row.
TEST(OciTypes, RowidTextFindsItsRowAgain)
{
    TestInstance inst;
    inst.run(
        "SCOTT",
        "create table t (a number, b varchar2(5)); insert into t values (1, 'x'); insert into t values (2, 'y')");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    std::string rid = s.rows("select rowidtochar(ROWID) as \"ROWID\" from t where a = 2");
    ASSERT_FALSE(rid.empty());
    // Describing gives the column's name, type and size without running the query, so no define or
    // fetch is needed before OCIParamGet.
    ASSERT_EQ(OCI_SUCCESS, s.exec("select rowidtochar(ROWID) as \"ROWID\", a from t", OCI_DESCRIBE_ONLY));
    void *p = nullptr;
    OraText *nm = nullptr;
    ub4 nlen = 0;
    ub2 type = 0, size = 0;
    ASSERT_EQ(OCI_SUCCESS, OCIParamGet(s.st, OCI_HTYPE_STMT, s.err, &p, 1));
    OCIAttrGet(p, OCI_DTYPE_PARAM, &nm, &nlen, OCI_ATTR_NAME, s.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, s.err);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, s.err);
    // The name comes back as a pointer and a length, so the string is built from both and does not
    // rely on a terminator.
    EXPECT_EQ("ROWID", std::string((const char *)nm, nlen));
    EXPECT_EQ(SQLT_CHR, type);
    // The described size is 18, the length of Oracle's extended rowid text.
    EXPECT_EQ(18, size);
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "update t set b = 'z' where ROWID = :1"));
    OCIBind *b = nullptr;
    // The bind points into the string, so rid has to live unchanged until the execute. The size
    // leaves out the terminator, as SQLT_CHR requires.
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b, s.err, 1, (void *)rid.c_str(), (sb4)rid.size(), SQLT_CHR,
                                        nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS))
        << s.text();
    ub4 rows = 0;
    OCIAttrGet(s.st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err);
    EXPECT_EQ(1u, rows);
    // The first row keeps its "x", so the rowid text matched the row with a = 2 and no other.
    EXPECT_EQ("x|z", s.rows("select b from t order by a"));
}

/* Number text is made without printf for short decimals; it must be what "%.15g" writes (with the zero
 * before the point dropped), for decimals of every scale, for doubles that are no short decimal, and at the
 * edges of that path (1e-4, 1e7, 15 digits). */
TEST(OciTypes, NumberTextOfWholeNumbersIsTheirDigits)
{
    std::vector<long long> values = {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 12345, 999999999999999LL};
    // Adds the numbers around each power of ten up to 10^14, where the digit count changes: for p
    // = 1000 these are 999, 1000, 1001 and 7000. The largest, 7 * 10^14, still has 15 digits, and
    // a double holds whole numbers of that size exactly.
    for (long long p = 1; p < 1000000000000000LL; p *= 10)
        values.insert(values.end(), {p - 1, p, p + 1, 7 * p});
    // The size is taken once before the loop, because the loop appends to the same vector and
    // would otherwise not end.
    for (size_t i = 0, n = values.size(); i < n; i++)
        values.push_back(-values[i]);
    for (long long v : values) {
        char buf[128], want[32];
        size_t n = conv_number_text((double)v, buf, sizeof buf);
        snprintf(want, sizeof want, "%lld", v);
        EXPECT_EQ(std::string(buf, n), want);
        // The returned length does not count the terminator, which must still be written at that
        // place.
        EXPECT_EQ(buf[n], 0) << v;
    }
}

TEST(OciTypes, NumberTextOfShortDecimalsIsPrintfText)
{
    // Makes the reference text: "0.5" becomes ".5" and "-0.25" becomes "-.25", where the digit to
    // drop stands behind the sign. A plain "0" has no point and stays as it is.
    auto printf_text = [](double d) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.15g", d);
        std::string t = buf;
        if (t.compare(0, 2, "0.") == 0)
            t.erase(0, 1);
        else if (t.compare(0, 3, "-0.") == 0)
            t.erase(1, 1);
        return t;
    };
    std::vector<double> values = {0.0001,  0.00012,         9999999.5,         1234567.12345678,
                                  0.1,     0.2 + 0.1,       1.0 / 3,           -2.675,
                                  1e-4 - 1e-19, 0.30000000000000004, 99999.999999999, 123456.78901234};
    // The start value must not be zero, since shifts and exclusive-ors of zero stay zero.
    uint64_t x = 88172645463325252ull; /* xorshift: the same values every run */
    // Captures x by reference, so each call advances the shared state; a copy would give the same
    // number each time.
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    static const double p10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    for (int i = 0; i < 200000; i++) {
        int k = (int)(next() % 10);
        double m = (double)(next() % 1000000000000000ull);
        // Builds a decimal from up to 15 digits and k places, negative for odd i, with six more
        // places when i is a multiple of 3. With m = 123456789 and k = 3, i = 1 gives -123456.789
        // and i = 3 gives -0.123456789.
        values.push_back((i & 1 ? -1 : 1) * m / p10[k] / (i % 3 == 0 ? 1e6 : 1));
        // The shift leaves 53 random bits, and the divisor is 2^53, so the quotient lies from 0 up
        // to but not including 1. The power of ten then spreads it over magnitudes up to 1e7.
        values.push_back((double)(next() >> 11) / 9007199254740992.0 * p10[next() % 8]); /* arbitrary doubles */
    }
    int wrong = 0;
    for (double d : values) {
        char buf[128];
        size_t n = conv_number_text(d, buf, sizeof buf);
        // "%.15g" turns to exponent form below 1e-4 and from 1e15, so the reference holds only
        // between these bounds. Zero lies below them and is not compared here either.
        if (std::fabs(d) < 1e-4 || std::fabs(d) >= 1e15)
            continue; /* outside, printf's exponent form is rewritten; covered above */
        // The counter goes up at each mismatch, but the text is printed for the first ten only, so
        // a broad failure does not flood the log. The hexfloat form shows the exact double.
        if (std::string(buf, n) != printf_text(d) && wrong++ < 10)
            ADD_FAILURE() << std::hexfloat << d << ": " << std::string(buf, n) << " != " << printf_text(d);
    }
    EXPECT_EQ(0, wrong);
}

/* Values of NUMBER columns with a scale, fetched as text: the column's scale is tried first, and the text
 * must be the one the general formatting writes, for negatives, zero, values under one (Oracle drops the
 * zero: .5, -.05), many decimals, doubles whose binary form lies just under or over their decimal (2.675,
 * 0.15), values of 15 digits, and NULL. Values that are no short decimal of the column's scale take the
 * general path. */
TEST(OciTypes, ScaledNumberTextAsTheGeneralFormWritesIt)
{
    TestInstance inst;
    // The three scales, 2, 3 and 8, send values through different numbers of decimals. Column e
    // has no scale and stays null in each row.
    inst.run("SCOTT", "create table t (k number(4), a number(10,2), b number(15,3), c number(16,8), e number)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    struct Case {
        double a, b, c;
        // The expected text depends on the column's scale as well as on the value: one third in a
        // number(10,2) is ".33", and -0.005 rounds away from zero to "-.01". Negative zero is
        // written as "0".
        const char *text; /* of a, b and c, "|" between them */
    } cases[] = {
        {0, 0, 0, "0|0|0"},
        {-0.0, -0.0, -0.0, "0|0|0"},
        {0.5, -0.5, 0.05, ".5|-.5|.05"},
        {-0.01, 0.001, 0.00000001, "-.01|.001|.00000001"},
        {0.15, 2.675, 0.0001, ".15|2.675|.0001"},
        {-2.67, 9.995, 0.00012345, "-2.67|9.995|.00012345"},
        {1.1, 1.005, 1234567.12345678, "1.1|1.005|1234567.12345678"},
        {12345678.91, 123456789012.345, -9999999.99999999, "12345678.91|123456789012.345|-9999999.99999999"},
        {99999999.99, -999999999999.999, 12345678.5, "99999999.99|-999999999999.999|12345678.5"},
        {100, 1e11, 7e-5, "100|100000000000|.00007"},
        /* rounded to the column's scale when stored, as Oracle stores them */
        {1.0 / 3, 0.1 + 0.2, 2.0 / 3, ".33|.3|.66666667"},
        {-0.005, 0.0005, 5e-9, "-.01|.001|.00000001"},
    };
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "insert into t values (:1, :2, :3, :4, null)"));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        sb4 k = (sb4)i;
        OCIBind *b[4] = {};
        OCIBindByPos(s.st, &b[0], s.err, 1, &k, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
        OCIBindByPos(s.st, &b[1], s.err, 2, &cases[i].a, 8, SQLT_BDOUBLE, nullptr, nullptr, nullptr, 0, nullptr,
                     OCI_DEFAULT);
        OCIBindByPos(s.st, &b[2], s.err, 3, &cases[i].b, 8, SQLT_BDOUBLE, nullptr, nullptr, nullptr, 0, nullptr,
                     OCI_DEFAULT);
        OCIBindByPos(s.st, &b[3], s.err, 4, &cases[i].c, 8, SQLT_BDOUBLE, nullptr, nullptr, nullptr, 0, nullptr,
                     OCI_DEFAULT);
        ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
            << s.text();
    }
    std::string want;
    for (const Case &c : cases)
        want += std::string(want.empty() ? "" : "|") + c.text;
    // Here the numbers become text inside the SQL, by concatenation. The separator is the one
    // s.rows puts between rows, so the result is one flat list that can be compared with want.
    EXPECT_EQ(want, s.rows("select a || '|' || b || '|' || c from t order by k"));
    /* the same through text defines of the columns themselves, in rowsets, NULL included */
    ASSERT_EQ(OCI_SUCCESS, s.exec("select a, b, c, e from t order by k"));
    const ub4 n = sizeof cases / sizeof cases[0];
    // Indexed by column, row and character. The 24 bytes are the size given to the define and so
    // the distance between rows; the longest expected text has 17 characters and a terminator.
    char text[4][n][24];
    sb2 ind[4][n];
    ub2 len[4][n];
    for (ub4 c = 0; c < 4; c++) {
        OCIDefine *d = nullptr;
        ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d, s.err, c + 1, text[c][0], 24, SQLT_STR, ind[c], len[c],
                                              nullptr, OCI_DEFAULT));
    }
    // Asks for exactly as many rows as there are, which returns OCI_SUCCESS: the end of the result
    // is not reported until a fetch asks for more.
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(s.st, s.err, n, OCI_FETCH_NEXT, OCI_DEFAULT)) << s.text();
    std::string got;
    for (ub4 r = 0; r < n; r++) {
        // Joins the cells row by row into the same flat form as want, so the fetched columns are
        // held to the same text as the concatenation.
        got += std::string(got.empty() ? "" : "|") + text[0][r] + "|" + text[1][r] + "|" + text[2][r];
        EXPECT_EQ(-1, ind[3][r]) << r;
    }
    EXPECT_EQ(want, got);
}

/* Dates fetched into the seven-byte form: the stored text of the usual form is read at its fixed places, and
 * what is not of that form, or names no day, goes to the general parser with its answer (ORA-01858). */
TEST(OciTypes, StoredDatesIntoTheSevenByteForm)
{
    TestInstance inst;
    const char *texts[] = {"0001-01-01 00:00:00", "1999-12-31 23:59:59", "2000-01-01 00:00:00", "2000-02-29 12:30:45",
                           "2100-02-28 01:02:03", "9999-12-31 23:59:59", "2024-03-01",          "2024-03-01 07:08"};
    // Century and year carry 100 and the time parts carry 1: year 0001 is 100, 101 and 23:59:59 is
    // 24, 60, 60. The last two texts lack all or part of the time, and what is missing counts as
    // zero, stored as 1.
    const ub1 want[][7] = {{100, 101, 1, 1, 1, 1, 1},       {119, 199, 12, 31, 24, 60, 60}, {120, 100, 1, 1, 1, 1, 1},
                           {120, 100, 2, 29, 13, 31, 46},  {121, 100, 2, 28, 2, 3, 4},    {199, 199, 12, 31, 24, 60, 60},
                           {120, 124, 3, 1, 1, 1, 1},      {120, 124, 3, 1, 8, 9, 1}};
    const size_t n = sizeof texts / sizeof texts[0];
    {
        sqlite3 *db = nullptr;
        /* the table made in the schema file itself, so that any stored text can be put in */
        ASSERT_EQ(SQLITE_OK, sqlite3_open(osq_schema_path(inst.home, "ORCL", "SCOTT").c_str(), &db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "create table T (K NUMBER(4), D DATE)", nullptr, nullptr, nullptr));
        for (size_t i = 0; i < n; i++) {
            std::string sql = "insert into T values (" + std::to_string(i) + ", '" + texts[i] + "')";
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
        }
        /* of the usual form but no day, and not a date at all */
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "insert into T values (100, '2023-02-29 00:00:00');"
                                              "insert into T values (101, '2023-1x-01 00:00:00')",
                                          nullptr, nullptr, nullptr));
        // The direct connection is closed before the session logs on and reads the same file.
        sqlite3_close(db);
    }
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, s.exec("select d from t where k < 100 order by k"));
    ub1 got[16][7] = {};
    sb2 ind[16];
    OCIDefine *d = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d, s.err, 1, got, 7, SQLT_DAT, ind, nullptr, nullptr, OCI_DEFAULT));
    // Sixteen rows are asked for and eight exist, so the fetch returns OCI_NO_DATA although it
    // delivered rows. The comparison below therefore goes by n and not by the return code.
    EXPECT_EQ(OCI_NO_DATA, OCIStmtFetch(s.st, s.err, 16, OCI_FETCH_NEXT, OCI_DEFAULT));
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(0, memcmp(got[i], want[i], 7)) << texts[i];
    for (int k : {100, 101}) {
        ASSERT_EQ(OCI_SUCCESS, s.exec("select d from t where k = " + std::to_string(k)));
        ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d, s.err, 1, got, 7, SQLT_DAT, ind, nullptr, nullptr, OCI_DEFAULT));
        // The select itself succeeds, since the stored text is looked at when it is converted for
        // the define. The error then comes from the fetch.
        EXPECT_EQ(OCI_ERROR, OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) << k;
        EXPECT_EQ(1858, s.code()) << k;
    }
}
