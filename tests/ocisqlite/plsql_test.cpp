/* Tests of the client library's stored procedures: CREATE with the bodies the library runs, calls through the
 * anonymous blocks the OCI access layer builds (IN, OUT, IN OUT, return values, literals, REF CURSORs),
 * errors raised by a body, texts refused at CREATE, packages, and OCIDescribeAny of tables and of what
 * CREATE made. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "oci_support.h"

namespace {

// Exercises stored procedures from creation to call, result and description. The fixture logs on
// as SCOTT, fills and commits a three-row table, and creates procedure p and function f, which
// most tests then call. A call takes three steps on the session's one statement handle: prepare
// the block, bind variables by position or name, and run it, after which the bound variables hold
// the outputs. Session::exec, rows and count prepare their own text on that same handle, so a
// block must be prepared and bound again after any of them.
sword prepare(Session &s, const std::string &sql)
{
    return OCIStmtPrepare(s.st, s.err, (const OraText *)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX,
                          OCI_DEFAULT);
}

// One iteration in default mode runs the block once and leaves its changes uncommitted. Array
// calls and calls that commit on success go to OCIStmtExecute directly.
sword run(Session &s)
{
    return OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
}

// Member order matters: inst is built first, so its home is in the environment before the session
// is made, and it is destroyed last, so the handles are freed before the directory is removed.
struct PlsqlFixture : ::testing::Test {
    TestInstance inst;
    Session s;
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // half-built schema.
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
        ASSERT_EQ(OCI_SUCCESS, s.exec("create table emp (id number(4), name varchar2(20))"));
        ASSERT_EQ(OCI_SUCCESS, s.exec("insert into emp values (1, 'ann')"));
        ASSERT_EQ(OCI_SUCCESS, s.exec("insert into emp values (2, 'bob')"));
        ASSERT_EQ(OCI_SUCCESS, s.exec("insert into emp values (3, 'cy')"));
        // Committed rows are the base that a later rollback returns to, and the ones a second
        // session can see.
        ASSERT_EQ(OCI_SUCCESS, s.exec("commit"));
        // The value of a picks the branch: 1 leaves emp alone, 2 renames row 2 to 'bee', and 3
        // inserts a row with id 30. In each case b becomes the upper-case name, a dash and a,
        // while c grows by a. An id with no row fails at the SELECT INTO, before any output is
        // assigned.
        ASSERT_EQ(OCI_SUCCESS,
                  s.exec("create or replace procedure p(a in number, b out varchar2, c in out number) is\n"
                         "  tmp varchar2(20);\n"
                         "begin\n"
                         "  select name into tmp from emp where id = a;\n"
                         "  b := upper(tmp) || '-' || a;\n"
                         "  c := c + a;\n"
                         "  if a > 2 then insert into emp values (a * 10, tmp);\n"
                         "  elsif a = 2 then update emp set name = 'bee' where id = 2;\n"
                         "  else null;\n"
                         "  end if;\n"
                         "end p;"))
            << s.text();
        // f gives 2x + 1, so 20 yields 41 and 5 yields 11; tests below rely on both.
        ASSERT_EQ(OCI_SUCCESS, s.exec("create function f(x number) return number as begin return x * 2 + 1; end;"))
            << s.text();
    }
};

// Calls p twice to cover each argument direction, and the branches that insert and update. The
// second call starts from the c that the first one left behind, so the two halves cannot be
// reordered.
TEST_F(PlsqlFixture, ProcedureWithInOutAndInOutArguments)
{
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\np(:1, :2, :3);\nend;"));
    sb4 a = 3, c = 10;
    char b[32] = {};
    sb2 bind = 0;
    ub2 blen = 0;
    OCIBind *h[3] = {};
    OCIBindByPos(s.st, &h[0], s.err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    // The indicator and length variables are supplied for the output text; the size of 32 includes
    // the terminating zero of SQLT_STR.
    OCIBindByPos(s.st, &h[1], s.err, 2, b, sizeof b, SQLT_STR, &bind, &blen, nullptr, 0, nullptr, OCI_DEFAULT);
    OCIBindByPos(s.st, &h[2], s.err, 3, &c, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, run(s)) << s.text();
    // Row 3 is 'cy', so b is "CY", a dash and 3, and c is 10 + 3.
    EXPECT_STREQ("CY-3", b);
    EXPECT_EQ(13, c) << "IN OUT comes back in place";
    // The second "cy" is the inserted row with id 30, which sorts last. This query also replaces
    // the block on s.st, hence the new prepare and binds below.
    EXPECT_EQ("ann|bob|cy|cy", s.rows("select name from emp order by id"));
    /* a literal argument keeps its value */
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\np(2, :1, :2);\nend;"));
    // Positions count placeholders, not arguments: with the literal 2 in first place, position 1
    // is p's second argument.
    OCIBindByPos(s.st, &h[0], s.err, 1, b, sizeof b, SQLT_STR, &bind, &blen, nullptr, 0, nullptr, OCI_DEFAULT);
    OCIBindByPos(s.st, &h[1], s.err, 2, &c, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, run(s)) << s.text();
    EXPECT_STREQ("BOB-2", b);
    // c still held 13 from the first call, and 13 + 2 is 15.
    EXPECT_EQ(15, c);
    EXPECT_EQ("ann|bee|cy|cy", s.rows("select name from emp order by id"));
}

// Runs the same function call with its return value bound by name and then by position; both must
// give 20 * 2 + 1 = 41.
TEST_F(PlsqlFixture, FunctionReturnByNameAndByPosition)
{
    for (const char *text : {"begin\n:retval := f(:1);\nend;", "begin\n:1:=f(:2);\nend;"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(OCI_SUCCESS, prepare(s, text));
        sb4 x = 20, r = 0;
        OCIBind *b1 = nullptr, *b2 = nullptr;
        if (strstr(text, "retval")) {
            // The name is passed with its colon, and -1 tells the library to measure the
            // zero-terminated string.
            OCIBindByName(s.st, &b1, s.err, (const OraText *)":retval", -1, &r, 4, SQLT_INT, nullptr, nullptr,
                          nullptr, 0, nullptr, OCI_DEFAULT);
            // :retval is the first placeholder in the text, so the one written :1 is at position
            // 2. Names do not set positions.
            OCIBindByPos(s.st, &b2, s.err, 2, &x, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
        } else {
            OCIBindByPos(s.st, &b1, s.err, 1, &r, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
            OCIBindByPos(s.st, &b2, s.err, 2, &x, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
        }
        ASSERT_EQ(OCI_SUCCESS, run(s)) << s.text();
        EXPECT_EQ(41, r);
    }
}

// Passes a second statement handle as the cursor argument and then describes, defines and fetches
// on that handle, while s.st only carries the call.
TEST_F(PlsqlFixture, RefCursorArgumentIsOpenedOnTheBoundStatement)
{
    ASSERT_EQ(OCI_SUCCESS, s.exec("create procedure r(n in number, c out sys_refcursor) is begin\n"
                                  "  open c for select id, name from emp where id <= n order by id;\nend;"))
        << s.text();
    OCIStmt *cur = nullptr;
    // The cursor handle is allocated but never prepared; running the block is what gives it a
    // result set.
    ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(s.env, (void **)&cur, OCI_HTYPE_STMT, 0, nullptr));
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\nr(:1, :2);\nend;"));
    sb4 n = 2;
    OCIBind *b1 = nullptr, *b2 = nullptr;
    OCIBindByPos(s.st, &b1, s.err, 1, &n, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    // An SQLT_RSET bind takes the address of the statement handle, with 0 as the value size.
    OCIBindByPos(s.st, &b2, s.err, 2, &cur, 0, SQLT_RSET, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, run(s)) << s.text();
    ub4 cols = 0;
    ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(cur, OCI_HTYPE_STMT, &cols, nullptr, OCI_ATTR_PARAM_COUNT, s.err));
    EXPECT_EQ(2u, cols) << "the result set can be described";
    // Twenty characters of the name column plus the terminating zero.
    char name[21];
    sb2 ind = 0;
    OCIDefine *d = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIDefineByPos(cur, &d, s.err, 2, name, sizeof name, SQLT_STR, &ind, nullptr, nullptr,
                                          OCI_DEFAULT));
    std::string got;
    // With n = 2 the cursor holds ids 1 and 2, so the loop gathers "ann;bob;" and stops at the
    // first status that is not OCI_SUCCESS.
    while (OCIStmtFetch(cur, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) == OCI_SUCCESS)
        got += std::string(name) + ";";
    EXPECT_EQ("ann;bob;", got);
    // Session frees only the handles it allocated itself, so the test must free this one.
    OCIHandleFree(cur, OCI_HTYPE_STMT);
}

/* A call that changes rows and opens a REF CURSOR: executed with OCI_COMMIT_ON_SUCCESS its change is committed
 * when the execute ends, whatever the cursor still holds; executed inside the caller's transaction it stays
 * that transaction's until a rollback takes it back. */
TEST_F(PlsqlFixture, CallWithRefCursorCommitsOnSuccessOnly)
{
    ASSERT_EQ(OCI_SUCCESS, s.exec("create procedure ins_open(n in number, c out sys_refcursor) is begin\n"
                                  "  insert into emp values (n, 'new');\n"
                                  "  open c for select id from emp order by id;\nend;"))
        << s.text();
    // A second session sees only committed rows, which is how the test tells a committed insert
    // from a pending one.
    Session other;
    ASSERT_EQ(OCI_SUCCESS, other.logon("SCOTT", inst.scott_pw));
    // Both cases start from three rows. With OCI_COMMIT_ON_SUCCESS the inserted row is the fourth,
    // visible to the other session at once and beyond the reach of the rollback. In default mode
    // the other session keeps reading 3, and the rollback takes the caller back to 3 as well.
    struct Case {
        ub4 mode;
        long seen_after_call; /* rows of emp the other session reads once the call has ended */
        long after_rollback;  /* rows of emp after a rollback of the calling session */
    } cases[] = {
        {OCI_COMMIT_ON_SUCCESS, 4, 4},
        {OCI_DEFAULT, 3, 3},
    };
    sb4 n = 40;
    for (const Case &k : cases) {
        OCIStmt *cur = nullptr;
        ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(s.env, (void **)&cur, OCI_HTYPE_STMT, 0, nullptr));
        ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\nins_open(:1, :2);\nend;"));
        OCIBind *b1 = nullptr, *b2 = nullptr;
        OCIBindByPos(s.st, &b1, s.err, 1, &n, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
        OCIBindByPos(s.st, &b2, s.err, 2, &cur, 0, SQLT_RSET, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
        ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 1, 0, nullptr, nullptr, k.mode)) << s.text();
        // Checked while the cursor is still open and unread, so a commit put off until the cursor
        // closes would show here as 3 instead of 4.
        EXPECT_EQ(k.seen_after_call, other.count("emp")) << "mode " << k.mode << ", cursor open";
        sb4 id = 0;
        OCIDefine *d = nullptr;
        ASSERT_EQ(OCI_SUCCESS,
                  OCIDefineByPos(cur, &d, s.err, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT));
        int fetched = 0;
        while (OCIStmtFetch(cur, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) == OCI_SUCCESS)
            fetched++;
        // Three fixture rows and the new one, in both modes: the cursor belongs to the session
        // that made the insert, committed or not.
        EXPECT_EQ(4, fetched) << "the cursor reads the call's own insert";
        OCIHandleFree(cur, OCI_HTYPE_STMT);
        // Freeing the cursor must not change what is committed: the count stays as it was just
        // after the call.
        EXPECT_EQ(k.seen_after_call, other.count("emp")) << "mode " << k.mode << ", cursor freed";
        ASSERT_EQ(OCI_SUCCESS, OCITransRollback(s.svc, s.err, OCI_DEFAULT));
        EXPECT_EQ(k.after_rollback, s.count("emp")) << "mode " << k.mode;
        EXPECT_EQ(k.after_rollback, other.count("emp")) << "mode " << k.mode;
        // Removes the row that the first case committed, so the second starts from three rows
        // again. After the default-mode case there is nothing left to delete, and the statement
        // still succeeds.
        ASSERT_EQ(OCI_SUCCESS, s.exec("delete from emp where id = 40", OCI_COMMIT_ON_SUCCESS));
    }
}

// Covers errors at each stage: raised by a running body, found when a procedure is created, and
// found when a block is executed. It ends with a text value full of SQL punctuation.
TEST_F(PlsqlFixture, ErrorsOfBodiesAndCalls)
{
    ASSERT_EQ(OCI_SUCCESS, s.exec("create procedure boom(a number) is begin\n"
                                  "  if a < 0 then raise_application_error(-20001, 'negative: ' || a); end if;\nend;"));
    // -4 is below zero, so the body raises, and the argument is joined to the message as
    // "negative: -4".
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\nboom(-4);\nend;"));
    EXPECT_EQ(OCI_ERROR, run(s));
    // The error was raised as -20001, but the error record carries the number without its sign.
    EXPECT_EQ(20001, s.code());
    EXPECT_NE(std::string::npos, s.text().find("negative: -4")) << s.text();
    /* a statement the library cannot run is refused when the procedure is made */
    EXPECT_EQ(OCI_ERROR, s.exec("create procedure q is begin for r in (select 1 from dual) loop null; end loop; end;"));
    EXPECT_EQ(3001, s.code());
    /* no such procedure, the wrong argument count, a SELECT INTO without a row */
    EXPECT_EQ(OCI_SUCCESS, prepare(s, "begin\nnope(1);\nend;"));
    EXPECT_EQ(OCI_ERROR, run(s));
    EXPECT_EQ(6550, s.code());
    EXPECT_EQ(OCI_SUCCESS, prepare(s, "begin\nboom(1, 2);\nend;"));
    EXPECT_EQ(OCI_ERROR, run(s));
    EXPECT_EQ(6550, s.code());
    // No row of emp has id 99, so p's SELECT INTO finds nothing and the error reaches the caller.
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\np(99, :1, :2);\nend;"));
    char b[8];
    sb4 c = 0;
    sb2 ind = 0;
    OCIBind *h1 = nullptr, *h2 = nullptr;
    OCIBindByPos(s.st, &h1, s.err, 1, b, sizeof b, SQLT_STR, &ind, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    OCIBindByPos(s.st, &h2, s.err, 2, &c, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    EXPECT_EQ(OCI_ERROR, run(s));
    EXPECT_EQ(1403, s.code());
    /* a value that must be quoted stays a value */
    ASSERT_EQ(OCI_SUCCESS, s.exec("create procedure ins(n varchar2) is begin insert into emp values (9, n); end;"));
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\nins(:1);\nend;"));
    // The 17 characters fit the 20 of the name column, so a length error cannot hide the result.
    // sizeof counts the terminating zero that SQLT_STR needs.
    char evil[] = "x');delete emp;--";
    OCIBindByPos(s.st, &h1, s.err, 1, evil, sizeof evil, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, run(s)) << s.text();
    // Three fixture rows plus the inserted one; had any of the value run as a statement, the count
    // would differ.
    EXPECT_EQ(4, s.count("emp"));
    EXPECT_EQ(evil, s.rows("select name from emp where id = 9"));
}

// Creates a package, calls into it, then describes a procedure, a function, a package and a table
// through one describe handle. Each description is walked from the handle to the object's
// parameter, then to a list, then to one element.
TEST_F(PlsqlFixture, PackagesAndDescribe)
{
    ASSERT_EQ(OCI_SUCCESS, s.exec("create package pk as procedure twice(a in number, b out number); "
                                  "function name_of(i number) return varchar2; end pk;"))
        << s.text();
    // The specification declared both subprograms; the body supplies their code, so it is created
    // second.
    ASSERT_EQ(OCI_SUCCESS, s.exec("create package body pk as procedure twice(a in number, b out number) is begin "
                                  "b := a * 2; end; function name_of(i number) return varchar2 is v varchar2(20); "
                                  "begin select name into v from emp where id = i; return v; end; end pk;"))
        << s.text();
    // A packaged procedure is called by its qualified name, with binds as for a standalone one: 21
    // doubled is 42.
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\npk.twice(:1, :2);\nend;"));
    sb4 a = 21, b = 0;
    OCIBind *h1 = nullptr, *h2 = nullptr;
    OCIBindByPos(s.st, &h1, s.err, 1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    OCIBindByPos(s.st, &h2, s.err, 2, &b, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    ASSERT_EQ(OCI_SUCCESS, run(s)) << s.text();
    EXPECT_EQ(42, b);

    OCIDescribe *dsc = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(s.env, (void **)&dsc, OCI_HTYPE_DESCRIBE, 0, nullptr));
    /* a procedure: arguments from position 1 */
    ASSERT_EQ(OCI_SUCCESS, OCIDescribeAny(s.svc, s.err, (void *)"P", 1, OCI_OTYPE_NAME, 1, OCI_PTYPE_PROC, dsc))
        << s.text();
    OCIParam *obj = nullptr, *args = nullptr, *arg = nullptr;
    // The object parameter comes from the describe handle, so it is read again after every
    // OCIDescribeAny instead of being kept from the previous object.
    OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &obj, nullptr, OCI_ATTR_PARAM, s.err);
    ub1 ptype = 0;
    OCIAttrGet(obj, OCI_DTYPE_PARAM, &ptype, nullptr, OCI_ATTR_PTYPE, s.err);
    EXPECT_EQ(OCI_PTYPE_PROC, ptype);
    ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(obj, OCI_DTYPE_PARAM, &args, nullptr, OCI_ATTR_LIST_ARGUMENTS, s.err));
    ub2 n = 0;
    OCIAttrGet(args, OCI_DTYPE_PARAM, &n, nullptr, OCI_ATTR_NUM_PARAMS, s.err);
    EXPECT_EQ(3, n);
    // Element 3 of p is c, declared in out number, which explains the mode, position and type
    // expected below.
    ASSERT_EQ(OCI_SUCCESS, OCIParamGet(args, OCI_DTYPE_PARAM, s.err, (void **)&arg, 3));
    // The starting values differ from the expected ones, so an attribute that was never written
    // would fail its check.
    ub4 mode = 9;
    ub2 pos = 0, type = 0;
    OCIAttrGet(arg, OCI_DTYPE_PARAM, &mode, nullptr, OCI_ATTR_IOMODE, s.err);
    OCIAttrGet(arg, OCI_DTYPE_PARAM, &pos, nullptr, OCI_ATTR_POSITION, s.err);
    OCIAttrGet(arg, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, s.err);
    EXPECT_EQ(OCI_TYPEPARAM_INOUT, mode);
    EXPECT_EQ(3, pos);
    EXPECT_EQ(SQLT_NUM, type);
    // Both bytes start as a marker. The library may write the first; a precision written as two
    // bytes would overwrite the second.
    unsigned char prec[2] = {0xEE, 0xEE};
    OCIAttrGet(arg, OCI_DTYPE_PARAM, prec, nullptr, OCI_ATTR_PRECISION, s.err);
    EXPECT_EQ(0xEE, prec[1]) << "an argument's precision is one byte";
    // p has no return value, so its list has no element 0, unlike that of a function.
    EXPECT_EQ(OCI_ERROR, OCIParamGet(args, OCI_DTYPE_PARAM, s.err, (void **)&arg, 0));
    /* a function: its return value is element 0 */
    ASSERT_EQ(OCI_SUCCESS, OCIDescribeAny(s.svc, s.err, (void *)"F", 1, OCI_OTYPE_NAME, 1, OCI_PTYPE_FUNC, dsc));
    OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &obj, nullptr, OCI_ATTR_PARAM, s.err);
    OCIAttrGet(obj, OCI_DTYPE_PARAM, &args, nullptr, OCI_ATTR_LIST_ARGUMENTS, s.err);
    ASSERT_EQ(OCI_SUCCESS, OCIParamGet(args, OCI_DTYPE_PARAM, s.err, (void **)&arg, 0));
    // pos still holds 3 from the procedure's argument, so reading 0 proves that the attribute was
    // written.
    OCIAttrGet(arg, OCI_DTYPE_PARAM, &pos, nullptr, OCI_ATTR_POSITION, s.err);
    EXPECT_EQ(0, pos);
    /* a package: its subprograms from 0 */
    ASSERT_EQ(OCI_SUCCESS, OCIDescribeAny(s.svc, s.err, (void *)"PK", 2, OCI_OTYPE_NAME, 1, OCI_PTYPE_PKG, dsc));
    OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &obj, nullptr, OCI_ATTR_PARAM, s.err);
    OCIParam *subs = nullptr, *sub = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(obj, OCI_DTYPE_PARAM, &subs, nullptr, OCI_ATTR_LIST_SUBPROGRAMS, s.err));
    // Subprograms count from 0, so index 1 is the second one declared, name_of.
    ASSERT_EQ(OCI_SUCCESS, OCIParamGet(subs, OCI_DTYPE_PARAM, s.err, (void **)&sub, 1));
    OraText *name = nullptr;
    ub4 len = 0;
    OCIAttrGet(sub, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, s.err);
    // The name comes with a length, which is used to build the string. It was created in lower
    // case and is reported in upper case.
    EXPECT_EQ("NAME_OF", std::string((const char *)name, len));
    /* a table: its columns from 1; a table described as a view is not found */
    ASSERT_EQ(OCI_SUCCESS, OCIDescribeAny(s.svc, s.err, (void *)"emp", 3, OCI_OTYPE_NAME, 1, OCI_PTYPE_TABLE, dsc));
    OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &obj, nullptr, OCI_ATTR_PARAM, s.err);
    ub2 ncols = 0;
    OCIAttrGet(obj, OCI_DTYPE_PARAM, &ncols, nullptr, OCI_ATTR_NUM_COLS, s.err);
    EXPECT_EQ(2, ncols);
    // The same name fails here only because a view is asked for; the lower-case "emp" above was
    // found as a table.
    EXPECT_EQ(OCI_ERROR, OCIDescribeAny(s.svc, s.err, (void *)"EMP", 3, OCI_OTYPE_NAME, 1, OCI_PTYPE_VIEW, dsc));
    EXPECT_EQ(4043, s.code());
    OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
}

/* The dictionary shows what CREATE made: the objects, and their arguments with position 0 a function's return. */
TEST_F(PlsqlFixture, DictionaryViewsListObjectsAndArguments)
{
    // The fixture made just these two objects, and ordering by name puts F ahead of P.
    EXPECT_EQ("F:FUNCTION|P:PROCEDURE",
              s.rows("select object_name || ':' || object_type from all_objects where object_type in "
                     "('PROCEDURE', 'FUNCTION', 'PACKAGE') order by object_name"));
    // A function's return has no argument name, so nvl shows it as "~". It is listed as OUT at
    // position 0, ahead of the argument X at 1.
    EXPECT_EQ("0:~:OUT:NUMBER|1:X:IN:NUMBER",
              s.rows("select position || ':' || nvl(argument_name, '~') || ':' || in_out || ':' || data_type "
                     "from all_arguments where object_name = 'F' order by position"));
    EXPECT_EQ("A:IN|B:OUT|C:IN/OUT", s.rows("select argument_name || ':' || in_out from all_arguments where "
                                            "object_name = 'P' order by position"));
    // Joins the two views on object_id, so the count is 1 only if both give F the same id.
    EXPECT_EQ("1", s.rows("select count(*) from all_objects o, all_arguments a where a.object_id = o.object_id "
                          "and o.object_name = 'F' and a.position = 0"));
    // Tables whose names begin with OSQ must not show up among the user's tables.
    EXPECT_EQ("0", s.rows("select count(*) from all_tables where table_name like 'OSQ%'"));
    // Dropping f must also remove it from the dictionary, leaving only P.
    ASSERT_EQ(OCI_SUCCESS, s.exec("drop function f"));
    EXPECT_EQ("P", s.rows("select object_name from all_objects where object_type in ('PROCEDURE', 'FUNCTION')"));
}

/* An output longer than its bind is PL/SQL's numeric or value error, as the database answers; an array execute
 * runs the call once per iteration with each iteration's own values. */
TEST_F(PlsqlFixture, OutputsTooLongAndArrayExecutes)
{
    // For a = 1 p builds "ANN-1": five characters and a zero, which cannot fit the three bytes of
    // b.
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\np(1, :1, :2);\nend;"));
    char b[3] = {};
    sb4 c = 0;
    OCIBind *h1 = nullptr, *h2 = nullptr;
    OCIBindByPos(s.st, &h1, s.err, 1, b, sizeof b, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    OCIBindByPos(s.st, &h2, s.err, 2, &c, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    EXPECT_EQ(OCI_ERROR, run(s));
    EXPECT_EQ(6502, s.code());
    ASSERT_EQ(OCI_SUCCESS, s.exec("create procedure put(i number, n varchar2) is begin insert into emp values (i, n); end;"));
    ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\nput(:1, :2);\nend;"));
    // For an array execute the value size is also the step from one element to the next. It is 4
    // for the integers and 4 for each names row, which holds two letters, a zero and a spare byte.
    sb4 ids[3] = {7, 8, 9};
    char names[3][4] = {"ab", "cd", "ef"};
    OCIBindByPos(s.st, &h1, s.err, 1, ids, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    OCIBindByPos(s.st, &h2, s.err, 2, names, 4, SQLT_STR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    // Three iterations run the call with (7, "ab"), (8, "cd") and (9, "ef").
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 3, 0, nullptr, nullptr, OCI_DEFAULT)) << s.text();
    // Ids above 6 leave out the fixture's rows 1 to 3, so only rows added by the array call are
    // compared.
    EXPECT_EQ("ab|cd|ef", s.rows("select name from emp where id > 6 order by id"));
}

/* A procedure replaced between two calls runs its new body at the next call. */
TEST_F(PlsqlFixture, AReplacedProcedureRunsItsNewBody)
{
    // Both rounds prepare identical text with x = 5. The first gives 5 * 2 + 1 = 11, and the
    // second, after the replacement, gives 5 - 1 = 4; a body kept from the first round would
    // answer 11 again.
    sb4 x = 5, r = 0;
    for (int round = 0; round < 2; round++) {
        if (round == 1) {
            ASSERT_EQ(OCI_SUCCESS,
                      s.exec("create or replace function f(x number) return number as begin return x - 1; end;"));
        }
        // Prepared inside the loop because the CREATE in round 1 went through the same statement
        // handle and displaced the block.
        ASSERT_EQ(OCI_SUCCESS, prepare(s, "begin\n:1 := f(:2);\nend;"));
        OCIBind *h1 = nullptr, *h2 = nullptr;
        OCIBindByPos(s.st, &h1, s.err, 1, &r, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
        OCIBindByPos(s.st, &h2, s.err, 2, &x, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
        ASSERT_EQ(OCI_SUCCESS, run(s)) << s.text();
        EXPECT_EQ(round == 0 ? 11 : 4, r);
    }
}

} // namespace
