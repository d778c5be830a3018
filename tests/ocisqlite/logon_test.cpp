/* Tests of the client library: a session through its whole life, logon failures, handles. */
#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "oci_support.h"
#include "ocisqlite/ocisqlite.h"

// Takes one session from logon through insert, commit, describe and fetch to logoff. The later
// steps depend on the two rows the earlier ones insert. User and database are given in lower case,
// so the names must be matched without regard to case.
TEST(OciSession, WholeLife)
{
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("scott", inst.scott_pw, "orcl")) << s.text();

    OraText banner[256];
    ASSERT_EQ(OCI_SUCCESS, OCIServerVersion(s.svc, s.err, banner, sizeof banner, OCI_HTYPE_SVCCTX));
    EXPECT_NE(nullptr, strstr((const char *)banner, "Release 11.2.0.1.0"));

    ASSERT_EQ(OCI_SUCCESS, s.exec("create table emp (empno number(4) not null, ename varchar2(10), "
                                  "sal number(7,2), hired date, note char(3))"))
        << s.text();

    /* insert with binds by position, commit through the execute */
    ASSERT_EQ(OCI_SUCCESS,
              OCIStmtPrepare(s.st, s.err, (const OraText *)"insert into emp values (:1, :2, :3, :4, :5)", 44,
                             OCI_NTV_SYNTAX, OCI_DEFAULT));
    // These variables are bound by address and read at execute, so they must stay in scope until
    // then.
    sb4 no = 7369;
    char name[11] = "SMITH";
    double sal = 800.5;
    // The 7-byte DATE form stores century and year plus 100, month and day as they are, and hour,
    // minute and second plus 1. So 119, 180 is 1980 and 1, 1, 1 is midnight.
    ub1 hired[7] = {119, 180, 12, 17, 1, 1, 1}; /* 1980-12-17 00:00:00 */
    char note[4] = "ab";
    OCIBind *b[5] = {};
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b[0], s.err, 1, &no, 4, SQLT_INT, nullptr, nullptr, nullptr, 0,
                                        nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b[1], s.err, 2, name, 11, SQLT_STR, nullptr, nullptr, nullptr,
                                        0, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b[2], s.err, 3, &sal, 8, SQLT_BDOUBLE, nullptr, nullptr,
                                        nullptr, 0, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b[3], s.err, 4, hired, 7, SQLT_DAT, nullptr, nullptr, nullptr,
                                        0, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b[4], s.err, 5, note, 3, SQLT_AFC, nullptr, nullptr, nullptr,
                                        0, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS))
        << s.text();
    ub4 rows = 0;
    ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(s.st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err));
    // For an insert the row count is the number of rows inserted.
    EXPECT_EQ(1u, rows);

    /* bind by name, both occurrences of the name take the value */
    ASSERT_EQ(OCI_SUCCESS,
              OCIStmtPrepare(s.st, s.err,
                             (const OraText *)"insert into emp (empno, ename, sal) values (:n, 'X', :n)", 0,
                             OCI_NTV_SYNTAX, OCI_DEFAULT));
    // The statement says :n and the bind :N, so bind names ignore case. Length -1 marks a name
    // ended by a zero byte. The one bind feeds both empno and sal, which makes the row 7, X, 7.
    OCIBind *bn = nullptr;
    sb4 seven = 7;
    ASSERT_EQ(OCI_SUCCESS, OCIBindByName(s.st, &bn, s.err, (const OraText *)":N", -1, &seven, 4, SQLT_INT,
                                         nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
        << s.text();
    // The execute before ran in default mode, which does not commit, so the row needs this call;
    // the first insert was committed by its execute mode.
    ASSERT_EQ(OCI_SUCCESS, OCITransCommit(s.svc, s.err, OCI_DEFAULT));

    /* describe and fetch */
    ASSERT_EQ(OCI_SUCCESS,
              s.exec("select empno, ename, sal, hired, note, count(*) over () from emp order by empno desc"))
        << s.text();
    // Five table columns and the analytic count make six; the table of expectations covers the
    // first five.
    ub4 ncols = 0;
    ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(s.st, OCI_HTYPE_STMT, &ncols, nullptr, OCI_ATTR_PARAM_COUNT, s.err));
    ASSERT_EQ(6u, ncols);
    // What describe should report per column. A NUMBER has size 22 whatever its precision, with
    // precision and scale taken from the declaration: number(7,2) gives 7 and 2. Character and
    // date columns report 0 for both. Nullable is 0 just for EMPNO, declared not null.
    struct Want {
        const char *name;
        ub2 type, size;
        sb2 prec;
        sb1 scale;
        ub1 nullable;
    } want[] = {{"EMPNO", SQLT_NUM, 22, 4, 0, 0},
                {"ENAME", SQLT_CHR, 10, 0, 0, 1},
                {"SAL", SQLT_NUM, 22, 7, 2, 1},
                {"HIRED", SQLT_DAT, 7, 0, 0, 1},
                {"NOTE", SQLT_AFC, 3, 0, 0, 1}};
    for (ub4 i = 0; i < 5; i++) {
        void *p = nullptr;
        // Columns are numbered from 1, hence i + 1.
        ASSERT_EQ(OCI_SUCCESS, OCIParamGet(s.st, OCI_HTYPE_STMT, s.err, &p, i + 1));
        OraText *nm = nullptr;
        ub4 nlen = 0;
        ub2 type = 0, size = 0;
        // The start values here and below differ from what is expected for any column. The calls
        // that fetch these attributes are not checked for their status, so one that wrote nothing
        // shows up as a mismatch.
        sb2 prec = -1;
        sb1 scale = -1;
        ub1 nul = 9;
        ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(p, OCI_DTYPE_PARAM, &nm, &nlen, OCI_ATTR_NAME, s.err));
        OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, s.err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, s.err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &prec, nullptr, OCI_ATTR_PRECISION, s.err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, s.err);
        OCIAttrGet(p, OCI_DTYPE_PARAM, &nul, nullptr, OCI_ATTR_IS_NULL, s.err);
        // The name comes as pointer and length, so the string is built from both instead of
        // relying on a terminator.
        EXPECT_EQ(want[i].name, std::string((const char *)nm, nlen));
        EXPECT_EQ(want[i].type, type) << want[i].name;
        EXPECT_EQ(want[i].size, size) << want[i].name;
        EXPECT_EQ(want[i].prec, prec) << want[i].name;
        EXPECT_EQ(want[i].scale, scale) << want[i].name;
        EXPECT_EQ(want[i].nullable, nul) << want[i].name;
    }
    void *p6 = nullptr;
    // Position 7 is one past the last column.
    EXPECT_NE(OCI_SUCCESS, OCIParamGet(s.st, OCI_HTYPE_STMT, s.err, &p6, 7));

    sb4 out_no[2];
    char out_name[2][11];
    double out_sal[2];
    ub1 out_hired[2][7];
    char out_note[2][3];
    // Indexed by column, then by row: ind[3][1] is the hire date of the second row. Each define
    // gets the row array of its column, and the library steps through it row by row.
    sb2 ind[5][2];
    ub2 len[5][2];
    OCIDefine *d[5] = {};
    // The defines come after the execute and before the first fetch. The sixth column gets none,
    // and the fetch must work without it.
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d[0], s.err, 1, out_no, 4, SQLT_INT, ind[0], len[0], nullptr,
                                          OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d[1], s.err, 2, out_name, 11, SQLT_STR, ind[1], len[1],
                                          nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d[2], s.err, 3, out_sal, 8, SQLT_BDOUBLE, ind[2], len[2],
                                          nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d[3], s.err, 4, out_hired, 7, SQLT_DAT, ind[3], len[3],
                                          nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(s.st, &d[4], s.err, 5, out_note, 3, SQLT_AFC, ind[4], len[4],
                                          nullptr, OCI_DEFAULT));
    // Both rows come in one array fetch. Descending order of empno puts 7369 at index 0 and 7 at
    // index 1.
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(s.st, s.err, 2, OCI_FETCH_NEXT, OCI_DEFAULT)) << s.text();
    EXPECT_EQ(7369, out_no[0]);
    EXPECT_STREQ("SMITH", out_name[0]);
    // The returned length leaves out the terminator that SQLT_STR adds in the buffer.
    EXPECT_EQ(5, len[1][0]);
    EXPECT_DOUBLE_EQ(800.5, out_sal[0]);
    EXPECT_EQ(0, memcmp(hired, out_hired[0], 7));
    // A char(3) value comes back padded with blanks to its full width. SQLT_AFC adds no
    // terminator, so the three bytes are compared with memcmp.
    EXPECT_EQ(0, memcmp("ab ", out_note[0], 3));
    EXPECT_EQ(7, out_no[1]);
    EXPECT_DOUBLE_EQ(7.0, out_sal[1]);
    EXPECT_EQ(-1, ind[3][1]); /* null date */
    // The first fetch used up both rows, so the next finds none. The row count read afterwards is
    // the total over all fetches and stays 2.
    EXPECT_EQ(OCI_NO_DATA, OCIStmtFetch(s.st, s.err, 2, OCI_FETCH_NEXT, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(s.st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err));
    EXPECT_EQ(2u, rows);

    /* a describe-only execute of a statement not run yet */
    ASSERT_EQ(OCI_SUCCESS, s.exec("select ename, count(*) from emp group by ename", OCI_DESCRIBE_ONLY))
        << s.text();
    // The column count is there although no row was produced: describing needs no real execution.
    ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(s.st, OCI_HTYPE_STMT, &ncols, nullptr, OCI_ATTR_PARAM_COUNT, s.err));
    ASSERT_EQ(2u, ncols);
    void *pc = nullptr;
    OraText *nm = nullptr;
    ub4 nlen = 0;
    sb2 prec = -1;
    sb1 scale = -1;
    ub2 type = 0;
    // Position 2 is the count column. With no alias, its name is the expression text in upper
    // case.
    ASSERT_EQ(OCI_SUCCESS, OCIParamGet(s.st, OCI_HTYPE_STMT, s.err, &pc, 2));
    OCIAttrGet(pc, OCI_DTYPE_PARAM, &nm, &nlen, OCI_ATTR_NAME, s.err);
    OCIAttrGet(pc, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, s.err);
    OCIAttrGet(pc, OCI_DTYPE_PARAM, &prec, nullptr, OCI_ATTR_PRECISION, s.err);
    OCIAttrGet(pc, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, s.err);
    EXPECT_EQ("COUNT(*)", std::string((const char *)nm, nlen));
    EXPECT_EQ(SQLT_NUM, type);
    EXPECT_EQ(0, prec);
    EXPECT_EQ(-127, scale); /* a NUMBER expression: no precision, scale -127 */

    s.logoff();
}

// A wrong password, an empty one, another account's password and an unknown user must all answer
// with the same code, so the answer does not tell whether an account exists.
TEST(OciSession, WrongPasswordAndUnknownUser)
{
    TestInstance inst;
    struct Case {
        const char *user;
        std::string pw;
        sb4 code;
    } cases[] = {
        {"SCOTT", "wrong", 1017},    {"SCOTT", "", 1017},          {"NOBODY", "x", 1017},
        {"scott/../BOB", "x", 1017}, {"SCOTT", inst.bob_pw, 1017}, /* another user's password */
    };
    for (const Case &c : cases) {
        // A new session per case, so no error record or logon state is carried over.
        Session s;
        EXPECT_EQ(OCI_ERROR, s.logon(c.user, c.pw)) << c.user;
        EXPECT_EQ(c.code, s.code()) << c.user;
        EXPECT_NE(std::string::npos, s.text().find("ORA-01017")) << s.text();
        /* the password is not kept in the error text */
        if (!c.pw.empty()) {
            // An empty password is left out because find of an empty string returns 0, which would
            // fail the check. For the password x the check means that no x may occur anywhere in
            // the message.
            EXPECT_EQ(std::string::npos, s.text().find(c.pw));
        }
    }
    /* an operating-system login is refused for a user not marked external */
    Session e;
    // Done step by step because the logon helper takes a password. The server must be attached and
    // set on the service context before the session can begin. A null name with length 0 leaves
    // the database to the default.
    ASSERT_EQ(OCI_SUCCESS, OCIServerAttach(e.srv, e.err, nullptr, 0, OCI_DEFAULT));
    OCIAttrSet(e.svc, OCI_HTYPE_SVCCTX, e.srv, 0, OCI_ATTR_SERVER, e.err);
    EXPECT_EQ(OCI_ERROR, OCISessionBegin(e.svc, e.err, e.ses, OCI_CRED_EXT, OCI_DEFAULT));
    EXPECT_EQ(1017, e.code());
}

// Names with path parts, a blank or a semicolon get the same code as NOSUCH, which is well formed
// but names no database.
TEST(OciSession, DatabaseNamesAreCheckedNeverJoinedIntoPaths)
{
    TestInstance inst;
    for (const char *db : {"../ORCL", "ORCL/../ORCL", "NOSUCH", "/etc", "OR CL", "ORCL;"}) {
        Session s;
        EXPECT_EQ(OCI_ERROR, OCIServerAttach(s.srv, s.err, (const OraText *)db, (sb4)strlen(db), OCI_DEFAULT))
            << db;
        EXPECT_EQ(12154, s.code()) << db;
    }
    /* the SID names the database when the text is empty */
    setenv("ORACLE_SID", "../x", 1);
    // The variable goes through the same check as a name passed in the call: a path in it is
    // refused too.
    Session s;
    EXPECT_EQ(OCI_ERROR, OCIServerAttach(s.srv, s.err, nullptr, 0, OCI_DEFAULT));
    EXPECT_EQ(12154, s.code());
    setenv("ORACLE_SID", "orcl", 1);
    // With a valid SID in lower case, a logon that names no database must succeed.
    Session t;
    EXPECT_EQ(OCI_SUCCESS, t.logon("SCOTT", inst.scott_pw));
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // follow. After setenv only EXPECT checks are used, so this line is reached even when one
    // fails.
    unsetenv("ORACLE_SID");
}

// Prepare does not look up names, so a statement on a missing table prepares without error and
// fails at execute. The rest of the test pairs statements with the error code each must give.
TEST(OciSession, MissingTableIsReportedAtExecute)
{
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    const char *sql = "select * from no_such_table";
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare(s.st, s.err, (const OraText *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX,
                                          OCI_DEFAULT));
    EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(942, s.code());
    EXPECT_EQ("ORA-00942: table or view does not exist\n", s.text());
    EXPECT_EQ(0, s.code(2)); /* one record */
    /* and the other mapped failures */
    ASSERT_EQ(OCI_SUCCESS, s.exec("create table t (a number primary key, b varchar2(5) not null)"));
    struct Case {
        const char *sql;
        sb4 code;
    } cases[] = {
        {"create table t (x number)", 955},
        {"select nosuch from t", 904},
        {"insert into t values (1, null)", 1400},
        {"select from where", 936},
        {"frobnicate the table", 900},
        {"select 'open from t", 1756},
        {"select to_number('abc') from dual", 1722},
        {"select 1 from dual; delete from t", 911},
        {"insert into child values (5)", 2291},
    };
    // The table t has no rows yet, so 5 has no parent key and the insert into child fails with
    // 2291.
    ASSERT_EQ(OCI_SUCCESS, s.exec("create table child (a number references t (a))"));
    for (const Case &c : cases) {
        EXPECT_EQ(OCI_ERROR, s.exec(c.sql)) << c.sql;
        // The code is read from the error handle of the statement just run, so it has to be
        // checked before the next execute.
        EXPECT_EQ(c.code, s.code()) << c.sql << ": " << s.text();
    }
    // Succeeds only if the failed insert of key 1 in the cases above left no row behind. Once it
    // is in, the same key again gives ORA-00001, so the code is 1.
    ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t values (1, 'a')", OCI_COMMIT_ON_SUCCESS));
    EXPECT_EQ(OCI_ERROR, s.exec("insert into t values (1, 'b')"));
    EXPECT_EQ(1, s.code());
}

// Creates an account named after the operating-system user who runs the test and logs on without a
// password. The same account must then refuse a logon by password.
TEST(OciSession, ExternalLogonOnlyForUsersMarkedExternal)
{
    TestInstance inst;
    struct passwd *pw = getpwuid(geteuid());
    // A login that cannot be folded to a database name skips the test, since no account could be
    // created for it. The folded form is kept to compare with what the session reports.
    std::string login = pw ? pw->pw_name : "", folded;
    if (!osq_name_fold(login, &folded))
        GTEST_SKIP() << "login name is no identifier";
    std::string err;
    // A null password, as opposed to an empty one, creates the external account.
    ASSERT_EQ(0, osq_user_create(inst.home, "ORCL", login, nullptr, &err)) << err;
    Session e;
    ASSERT_EQ(OCI_SUCCESS, OCIServerAttach(e.srv, e.err, nullptr, 0, OCI_DEFAULT));
    OCIAttrSet(e.svc, OCI_HTYPE_SVCCTX, e.srv, 0, OCI_ATTR_SERVER, e.err);
    ASSERT_EQ(OCI_SUCCESS, OCISessionBegin(e.svc, e.err, e.ses, OCI_CRED_EXT, OCI_DEFAULT)) << e.text();
    // The session belongs to the account named after the login, in its folded form.
    EXPECT_EQ(folded, e.rows("select user from dual"));
    /* an external user has no password to log on with */
    for (const char *pw : {"", "anything"}) {
        Session p;
        EXPECT_EQ(OCI_ERROR, p.logon(login, pw));
        EXPECT_EQ(1017, p.code());
    }
}

// A text with more after its first semicolon is refused as a whole: nothing of it runs, not even
// the valid first statement. The third text has just a comment and another semicolon there, and is
// refused too.
TEST(OciSession, SecondStatementInOneTextIsRefused)
{
    TestInstance inst;
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ASSERT_EQ(OCI_SUCCESS, s.exec("create table t (a number)"));
    ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t values (1)", OCI_COMMIT_ON_SUCCESS));
    for (const char *sql :
         {"delete from t; drop table t", "select a from t;delete from t", "delete from t; -- x\n;"}) {
        EXPECT_EQ(OCI_ERROR, s.exec(sql, OCI_COMMIT_ON_SUCCESS)) << sql;
        EXPECT_EQ(911, s.code()) << sql;
    }
    // The row is still there. The texts ran with commit on success, so a delete that had been
    // carried out would have lasted.
    EXPECT_EQ(1, s.count("t"));
    /* one trailing semicolon is accepted */
    EXPECT_EQ(OCI_SUCCESS, s.exec("select a from t;"));
}

// Passes handles of the wrong kind, a pointer that is no handle, null and freed handles. Each call
// must answer with OCI_INVALID_HANDLE and leave the process running, so the library has to check a
// pointer before it uses what it points to.
TEST(OciHandles, InvalidAndFreedHandles)
{
    OCIEnv *env = nullptr;
    ASSERT_EQ(OCI_SUCCESS,
              OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    OCIError *err = nullptr;
    OCIStmt *st = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr));
    ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(env, (void **)&st, OCI_HTYPE_STMT, 0, nullptr));
    // The address of this plain integer stands for a pointer the library did not hand out.
    int local = 0;
    /* wrong kinds and foreign pointers */
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIHandleFree(st, OCI_HTYPE_ERROR));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIHandleFree(&local, OCI_HTYPE_STMT));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIHandleFree(nullptr, OCI_HTYPE_STMT));
    // The error handle argument is checked as well: a statement passed in its place makes the call
    // fail although the statement itself is valid.
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIStmtPrepare(st, (OCIError *)st, (const OraText *)"select 1 from dual",
                                                 18, OCI_NTV_SYNTAX, OCI_DEFAULT));
    OCIStmt *other = nullptr;
    // A statement handle must be allocated from an environment, and an error handle as parent is
    // refused. The output pointer stays null.
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIHandleAlloc(err, (void **)&other, OCI_HTYPE_STMT, 0, nullptr));
    EXPECT_EQ(nullptr, other);
    ub4 v = 0;
    // The handle is valid, but its type does not match the type given.
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIAttrGet(st, OCI_HTYPE_SVCCTX, &v, nullptr, OCI_ATTR_ROW_COUNT, err));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIErrorGet(st, 1, nullptr, nullptr, nullptr, 0, OCI_HTYPE_ERROR));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIBreak(st, err));
    EXPECT_EQ(OCI_INVALID_HANDLE,
              OCIStmtExecute((OCISvcCtx *)err, st, err, 1, 0, nullptr, nullptr, OCI_DEFAULT));
    /* an unknown attribute is an error, not a crash */
    EXPECT_EQ(OCI_ERROR, OCIAttrGet(st, OCI_HTYPE_STMT, &v, nullptr, 9999, err));
    /* freed handles */
    OCIStmt *gone = st;
    ASSERT_EQ(OCI_SUCCESS, OCIHandleFree(st, OCI_HTYPE_STMT));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIHandleFree(gone, OCI_HTYPE_STMT));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIStmtPrepare(gone, err, (const OraText *)"select 1 from dual", 18,
                                                 OCI_NTV_SYNTAX, OCI_DEFAULT));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIStmtFetch(gone, err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIAttrGet(gone, OCI_HTYPE_STMT, &v, nullptr, OCI_ATTR_ROW_COUNT, err));
    // The statement and error handles are freed before their environment. From here on there is no
    // valid error handle, so the checks look at return values alone.
    OCIError *gone_err = err;
    ASSERT_EQ(OCI_SUCCESS, OCIHandleFree(err, OCI_HTYPE_ERROR));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIErrorGet(gone_err, 1, nullptr, nullptr, nullptr, 0, OCI_HTYPE_ERROR));
    OCIEnv *gone_env = env;
    ASSERT_EQ(OCI_SUCCESS, OCIHandleFree(env, OCI_HTYPE_ENV));
    // A freed environment can neither be a parent for new handles nor be freed a second time.
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIHandleAlloc(gone_env, (void **)&other, OCI_HTYPE_STMT, 0, nullptr));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIHandleFree(gone_env, OCI_HTYPE_ENV));
}

TEST(OciInstance, NoBuiltInAccountAndNoClearPasswords)
{
    TestInstance inst;
    /* a fresh instance holds only the users made for it */
    for (const char *u : {"SYSTEM", "SYS", "ADMIN", "DEMO"}) {
        // Each name is tried with itself as the password. An unknown account gives 1017, the same
        // as a wrong password.
        Session s;
        EXPECT_EQ(OCI_ERROR, s.logon(u, u));
        EXPECT_EQ(1017, s.code());
    }
    // grep searches the instance directory recursively for the password as a literal string (-F).
    // It exits with 0 when some file contains it, so a match fails the test.
    std::string cmd = "grep -rqF '" + inst.scott_pw + "' '" + inst.home + "'";
    EXPECT_NE(0, system(cmd.c_str())) << "a password is stored in clear";
    /* names that are no identifiers are refused before any file is touched */
    std::string err, pw = "secret1";
    // Both calls must fail, as the names contain path separators.
    EXPECT_NE(0, osq_user_create(inst.home, "ORCL", "../../x", &pw, &err));
    EXPECT_NE(0, osq_database_create(inst.home, "a/b", &err));
    std::string empty;
    // An empty password is refused; it does not stand for the null pointer that creates an
    // external user.
    EXPECT_NE(0, osq_user_create(inst.home, "ORCL", "EMPTY", &empty, &err));
}

// Damages six valid statements at random, 60 times each, and runs the 360 results. A text may
// succeed or fail, but a failure must set an error code, and no other return value is accepted.
TEST(OciSession, ArbitraryTextsGetAnAnswerNeverAFault)
{
    TestInstance inst;
    // Runs before the session logs on. The row it inserts is the one the last check looks for.
    inst.run("SCOTT",
             "create table t (a number, b varchar2(10), d date); insert into t values (1, 'x', sysdate)");
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    const char *seeds[] = {
        "select a, b, d, rowidtochar(ROWID) from t where a = 1 order by b desc",
        "update t set b = b || 'y' where a in (select a from t) ",
        "select to_char(d, 'YYYY-MM-DD HH24:MI:SS'), decode(a, 1, 'one') from t for update nowait",
        "insert into t (a, b) values (2, 'it''s')",
        "savepoint s1",
        "rollback to savepoint s1"};
    // A fixed start value yields the same texts in each run, so a failure can be repeated.
    unsigned seed = 99;
    // A linear congruential generator. The unsigned product wraps without undefined behaviour, and
    // bits 16 to 30 are returned, which gives 0 to 32767.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (const char *base : seeds) {
        for (int k = 0; k < 60; k++) {
            std::string sql = base;
            // The bound is drawn again at each test of the condition. It is at least 1, so the
            // first edit always happens, and at most 3, so a text gets one to three edits.
            for (int e = 0; e < 1 + (int)(next() % 3); e++) {
                static const char pool[] = "()';,.:*-+|\"1aX ";
                // One character replaces another, so the length of the text does not change. The -
                // 1 leaves out the zero byte that ends the pool.
                sql[next() % sql.size()] = pool[next() % (sizeof pool - 1)];
            }
            sword rc = s.exec(sql);
            if (rc == OCI_ERROR) {
                EXPECT_NE(0, s.code()) << sql;
            } else {
                EXPECT_TRUE(rc == OCI_SUCCESS || rc == OCI_NO_DATA) << sql << " " << rc;
            }
            // Undoes whatever the text changed, so that each one starts from the same data and the
            // last check still finds a single row.
            OCITransRollback(s.svc, s.err, OCI_DEFAULT);
        }
    }
    EXPECT_EQ("1", s.rows("select a from t"));
}

/* Consecutive failed logons lock the account once they reach the instance's FAILED_LOGIN_ATTEMPTS (10 unless
 * the profile says otherwise): from then on it answers ORA-28000, whatever the password, until unlocked; a
 * success before the limit starts the count again. */
TEST(OciSession, FailedLogonsLockTheAccountUntilUnlocked)
{
    struct Case {
        const char *profile; /* FAILED_LOGIN_ATTEMPTS, or none for the default */
        int limit;           /* 0: never locks */
    } cases[] = {{nullptr, 10}, {"3", 3}, {"UNLIMITED", 0}};
    // Each limit gets an instance of its own, so neither counts nor profile settings pass from one
    // case to the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile ? c.profile : "default");
        TestInstance inst;
        std::string err;
        if (c.profile) {
            ASSERT_EQ(0, osq_profile_set(inst.home, "FAILED_LOGIN_ATTEMPTS", c.profile, &err)) << err;
        }
        // Tries one logon in a session of its own and returns 0 or the error code. The count must
        // therefore be kept with the account, not with a session.
        auto logon = [&](const std::string &pw) {
            Session s;
            return s.logon("SCOTT", pw) == OCI_SUCCESS ? 0 : s.code();
        };
        // The most failures that do not lock: 9 for the default and 2 for a limit of 3. Without a
        // limit 12 are tried, more than the default would allow.
        int below = c.limit ? c.limit - 1 : 12;
        for (int i = 0; i < below; i++)
            ASSERT_EQ(1017, logon("wrong"));
        EXPECT_EQ(0, logon(inst.scott_pw)); /* the count starts again */
        // If the success had not cleared the count, the lock would fall within this loop. With a
        // limit of 3, two old failures and one new one would reach it, and the second pass would
        // get 28000 instead of 1017.
        for (int i = 0; i < below; i++)
            ASSERT_EQ(1017, logon("wrong"));
        EXPECT_EQ(1017, logon("wrong")); /* the failure that reaches the limit is still ORA-01017 */
        // 0 is what the helper returns for a successful logon, the result expected when there is
        // no limit.
        int locked = c.limit ? 28000 : 0;
        EXPECT_EQ(locked, logon(inst.scott_pw));
        EXPECT_EQ(c.limit ? 28000 : 1017, logon("wrong"));
        Session bob;
        EXPECT_EQ(OCI_SUCCESS, bob.logon("BOB", inst.bob_pw)) << "other accounts are not locked";
        // The name is given in lower case and must still find SCOTT. Where there is no limit,
        // unlocking an account that is not locked also returns 0.
        ASSERT_EQ(0, osq_user_unlock(inst.home, "ORCL", "scott", &err)) << err;
        EXPECT_EQ(0, logon(inst.scott_pw));
    }
    // A new instance for the argument checks; the ones in the loop are gone by now.
    TestInstance inst;
    std::string err;
    // Resource names other than the supported one give 2376, while a bad value for the supported
    // one gives 2377. Zero, negative numbers, words and empty text are bad values; UNLIMITED was
    // accepted above.
    EXPECT_EQ(2376, osq_profile_set(inst.home, "SESSIONS_PER_USER", "3", &err));
    for (const char *bad : {"0", "-1", "ten", ""})
        EXPECT_EQ(2377, osq_profile_set(inst.home, "FAILED_LOGIN_ATTEMPTS", bad, &err)) << bad;
    // Unlocking a user that does not exist is reported and does not pass as success.
    EXPECT_EQ(1918, osq_user_unlock(inst.home, "ORCL", "NOBODY", &err));
}
