/* Stored procedure calls through the driver's engine table on the stand-in: the call blocks made from the call
 * texts, inputs, outputs, input/outputs and return values with the fetch of 0 rows that hands them out, REF
 * CURSOR results through more results, packages, and the failures of a call (its wrong shapes, its limits,
 * the database's own errors). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ocisqlite/ocisqlite.h"
#include "cat_support.h"
#include "curs_support.h"
#include "drv_support.h"
#include "drv_ora8/db-proc.h"
#include "drv_ora8/o-engine.h"
#include "records/agentopt.h"
#include "records/xdr_types.h"

namespace {

const EngineTable &T = ORA_EngineTable;

const char kProcs[] = "CREATE TABLE T (N NUMBER(5), S VARCHAR2(20));\n"
                      "INSERT INTO T VALUES (1, 'v1');\n"
                      "INSERT INTO T VALUES (2, 'v2');\n"
                      "INSERT INTO T VALUES (3, 'v3');\n"
                      "CREATE TABLE U (N NUMBER(5) PRIMARY KEY);\n"
                      "CREATE PROCEDURE ADD_ROW(A IN NUMBER, B IN VARCHAR2) IS BEGIN\n"
                      "  INSERT INTO T VALUES (A, B);\nEND;\n/\n"
                      "CREATE PROCEDURE ADD_U(A IN NUMBER) IS BEGIN INSERT INTO U VALUES (A); END;\n/\n"
                      "CREATE PROCEDURE TWICE(A IN NUMBER, B OUT NUMBER, C IN OUT VARCHAR2) IS BEGIN\n"
                      "  B := A * 2;\n  C := C || '!';\nEND;\n/\n"
                      "CREATE FUNCTION PLUS1(X IN NUMBER) RETURN NUMBER IS BEGIN RETURN X + 1; END;\n/\n"
                      "CREATE FUNCTION LONG_NAME RETURN VARCHAR2 IS BEGIN RETURN RPAD('x', 300, 'y'); END;\n/\n"
                      "CREATE PROCEDURE NOARGS IS BEGIN INSERT INTO T VALUES (9, 'n'); END;\n/\n"
                      "CREATE PROCEDURE ROWS_OF(A IN NUMBER, C OUT SYS_REFCURSOR) IS BEGIN\n"
                      "  OPEN C FOR SELECT N, S FROM T WHERE N >= A ORDER BY N;\nEND;\n/\n"
                      "CREATE PROCEDURE ADD_OPEN(A IN NUMBER, C OUT SYS_REFCURSOR) IS BEGIN\n"
                      "  INSERT INTO T VALUES (A, 'added');\n"
                      "  OPEN C FOR SELECT N FROM T ORDER BY N;\nEND;\n/\n"
                      "CREATE PROCEDURE TWO_SETS(C1 OUT SYS_REFCURSOR, C2 OUT SYS_REFCURSOR, K OUT NUMBER) IS BEGIN\n"
                      "  OPEN C1 FOR SELECT N FROM T WHERE N <= 2 ORDER BY N;\n"
                      "  OPEN C2 FOR SELECT S FROM T WHERE N = 3;\n  K := 7;\nEND;\n/\n"
                      "CREATE PROCEDURE BOOM(A IN NUMBER) IS BEGIN\n"
                      "  IF A < 0 THEN RAISE_APPLICATION_ERROR(-20001, 'negative: ' || A); END IF;\nEND;\n/\n"
                      "CREATE PROCEDURE GROW(V IN OUT LONG) IS BEGIN V := V || 'x'; END;\n/\n"
                      "CREATE PACKAGE PK AS PROCEDURE NEG(A IN NUMBER, B OUT NUMBER); END PK;\n/\n"
                      "CREATE PACKAGE BODY PK AS PROCEDURE NEG(A IN NUMBER, B OUT NUMBER) IS BEGIN B := 0 - A; END;\n"
                      "END PK;\n/\n";

/* Every record of the handle's list, in client form, joined by "|"; the list is emptied. */
std::string errors_of(uint32_t handle)
{
    std::string out;
    EXPECT_EQ(RC_OK, drv_errors(T, handle, &out));
    return out;
}

/* A cell as text: integers in decimal, counted, terminated and long texts as they stand. */
std::string cell(const Dataset &ds, uint32_t col, uint32_t row = 0)
{
    return cell_text(ds, col, row, "<null>");
}

ParamDesc pdesc(uint32_t ctype, uint32_t size = 0)
{
    ParamDesc d{};
    d.sql_type = ctype == CT_LONG ? 4 : 12;
    d.ctype = ctype;
    d.column_size = size;
    return d;
}

class ProcCalls : public ::testing::Test {
protected:
    TestInstance inst;
    uint32_t env = 0, conn = 0, cur = 0;
    void SetUp() override
    {
        scrub_driver_variables();
        settings();
        AgentOpts = AgentOptions{};
        inst.run("SCOTT", kProcs);
        ASSERT_NO_FATAL_FAILURE(drv_env_open(T, &env));
        ConnectInfo info = scott_connect_info(inst.scott_pw);
        ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &conn));
        ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &cur));
    }
    void TearDown() override
    {
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(cur));
        EXPECT_EQ(RC_OK, T.DRV_Disconnect(conn));
        EXPECT_EQ(RC_OK, T.DRV_EnvClose(env));
        scrub_driver_variables();
    }
    /* driver settings of the environment, before it opens */
    virtual void settings() {}
    CursorRecord *rec() { return static_cast<CursorRecord *>(HT_Lookup(&CursorMap, cur)); }
    void descs(std::vector<ParamDesc> d)
    {
        ASSERT_EQ(RC_OK, T.DRV_SetParamDescs(cur, (uint16_t)d.size(), d.data()));
    }
    /* the call block the prepared call runs */
    std::string block()
    {
        char *b = nullptr;
        EXPECT_EQ(RC_OK, db_ProcBlockText(rec()->db, &b));
        std::string s = b ? b : "";
        free(b);
        return s;
    }
    /* a fetch of max rows as "a,b;a,b" */
    std::string fetch(uint16_t max, uint32_t *rc_out = nullptr)
    {
        Dataset ds{};
        uint32_t rc = T.DRV_Fetch(cur, max, &ds);
        if (rc_out)
            *rc_out = rc;
        else
            EXPECT_EQ(RC_OK, rc) << errors_of(cur);
        std::string out;
        for (uint32_t r = 0; r < ds.nrows; r++) {
            if (r)
                out += ";";
            for (uint16_t c = 0; c < ds.ncols; c++)
                out += (c ? "," : "") + cell(ds, c, r);
        }
        Dataset_Free(&ds);
        return out;
    }
    std::string query(const char *sql)
    {
        uint32_t q = 0;
        EXPECT_EQ(RC_OK, T.DRV_CursorAlloc(conn, &q));
        EXPECT_EQ(RC_OK, T.DRV_Prepare(q, sql)) << errors_of(q);
        EXPECT_EQ(RC_OK, T.DRV_Execute(q)) << errors_of(q);
        Dataset ds{};
        EXPECT_EQ(RC_OK, T.DRV_Fetch(q, 100, &ds));
        std::string out;
        for (uint32_t r = 0; r < ds.nrows; r++)
            for (uint16_t c = 0; c < ds.ncols; c++)
                out += (r || c ? "|" : "") + cell(ds, c, r);
        Dataset_Free(&ds);
        EXPECT_EQ(RC_OK, T.DRV_CursorFree(q));
        return out;
    }
};

TEST_F(ProcCalls, CallBlocksFromTheCallTexts)
{
    struct Case {
        const char *call;
        const char *block;
        uint16_t state_bits; /* 0x20 return form on a procedure, 0x40 a function without it */
    };
    const Case cases[] = {
        {"{call ADD_ROW(?, ?)}", "begin\nADD_ROW(:1, :2);\nend;", 0},
        {"{call ADD_ROW(42, 'a,(b)')}", "begin\nADD_ROW(42, 'a,(b)');\nend;", 0},
        {"{call NOARGS()}", "begin\nNOARGS;\nend;", 0},
        {"{call NOARGS}", "begin\nNOARGS;\nend;", 0},
        {"{?=call PLUS1(?)}", "begin\n:1:=PLUS1(:2);\nend;", 0},
        {"{call PLUS1(?)}", "begin\n:retval := PLUS1(:1);\nend;", CURS_PROC_DESC_40},
        {"{?=call ADD_U(?)}", "begin\nADD_U(:2);\nend;", CURS_PROC_DESC_20},
        {"{call ROWS_OF(?)}", "begin\nROWS_OF(:1, :2);\nend;", 0},
        {"{call ROWS_OF(2)}", "begin\nROWS_OF(2, :1);\nend;", 0},
        {"{call ROWS_OF(?, ?)}", "begin\nROWS_OF(:1, :2);\nend;", 0},
        {"{call TWO_SETS(?)}", "begin\nTWO_SETS(:1, :2, :3);\nend;", 0},
        {"{call PK.NEG(?, ?)}", "begin\nPK.NEG(:1, :2);\nend;", 0},
        /* no package SCOTT: the name as written, a schema's procedure */
        {"{call SCOTT.ADD_ROW(?, ?)}", "begin\nSCOTT.ADD_ROW(:1, :2);\nend;", 0},
        /* quotes and comments hide what looks like markers and separators */
        {"{call ADD_ROW(1, ':2, '')')}", "begin\nADD_ROW(1, ':2, '')');\nend;", 0},
        {"{call ADD_ROW(2, q'[it's, (x]')}", "begin\nADD_ROW(2, q'[it's, (x]');\nend;", 0},
        {"{call ADD_ROW(3 /* , ) */, 'c')}", "begin\nADD_ROW(3 /* , ) */, 'c');\nend;", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, c.call)) << errors_of(cur);
        EXPECT_EQ(c.block, block());
        EXPECT_EQ(c.state_bits, rec()->state & (CURS_PROC_DESC_20 | CURS_PROC_DESC_40));
    }
    // the parameter descriptions: one per marker, labelled by direction, named by the argument
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call TWICE(?, ?, ?)}"));
    ASSERT_EQ(3, rec()->nparams);
    const char *labels[] = {"*I", "*O", "*B"}, *names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(labels[i], rec()->param_descs[i].label);
        EXPECT_STREQ(names[i], rec()->param_descs[i].base_column);
    }
    EXPECT_EQ(32760u, rec()->param_descs[2].octet_length) << "a VARCHAR2 result has room for any value";
    EXPECT_EQ(1, rec()->request.select_items);
    EXPECT_EQ(1, rec()->request.params);
    EXPECT_EQ(1, rec()->request.inout_params);
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{?=call PLUS1(?)}"));
    EXPECT_STREQ("*O", rec()->param_descs[0].label);
    EXPECT_STREQ("*I", rec()->param_descs[1].label);
}

TEST_F(ProcCalls, ShapesTheCallCannotHave)
{
    // a marker inside an expression
    EXPECT_EQ(RC_GENERAL_ERROR, T.DRV_Prepare(cur, "{call ADD_ROW(?, UPPER(?))}"));
    EXPECT_NE(std::string::npos, errors_of(cur).find("The stored procedure call is too complex"));
    // more arguments than the call table holds
    std::string call = "{call ADD_ROW(";
    for (int i = 0; i < 321; i++)
        call += i ? ", 1" : "1";
    EXPECT_EQ(RC_NOT_CAPABLE, T.DRV_Prepare(cur, (call + ")}").c_str()));
    EXPECT_NE(std::string::npos, errors_of(cur).find("Internal table overflow"));
    // an object that cannot be described
    EXPECT_EQ(RC_GENERAL_ERROR, T.DRV_Prepare(cur, "{call NOPE(?)}"));
    EXPECT_NE(std::string::npos, errors_of(cur).find("ORA-04043"));
    // a call that was never prepared runs nothing
    EXPECT_EQ(RC_SEQUENCE_ERROR, T.DRV_Execute(cur));
}

TEST_F(ProcCalls, InputsRunAndTheFetchOfNoRowsAnswersAnEmptySet)
{
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call ADD_ROW(?, ?)}"));
    Dataset *ps = make_dataset({{CT_LONG, 0}, {CT_STRING, 20}}, 3);
    ps->nrows = 3;
    const char *texts[] = {"r10", "r11", "r12"};
    for (uint32_t r = 0; r < 3; r++) {
        set_long(ps, 0, r, 10 + (int32_t)r);
        set_text(ps, 1, r, texts[r]);
    }
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    EXPECT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_Execute(cur)) << errors_of(cur);
    EXPECT_EQ("", fetch(0));
    // every row of the dataset runs the call with its own values
    EXPECT_EQ("1|v1|2|v2|3|v3|10|r10|11|r11|12|r12", query("SELECT N, S FROM T ORDER BY N"));
    // a dataset of the wrong width
    ps = make_dataset({{CT_LONG, 0}}, 1);
    ps->nrows = 1;
    set_long(ps, 0, 0, 5);
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    EXPECT_EQ(RC_WRONG_PARAMETER_COUNT, T.DRV_Execute(cur));
    EXPECT_NE(std::string::npos, errors_of(cur).find("07001"));
    // literals are kept: nothing is cut but an empty argument list
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call ADD_ROW(42, 'lit')}"));
    EXPECT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_Execute(cur)) << errors_of(cur);
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call NOARGS()}"));
    EXPECT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_Execute(cur)) << errors_of(cur);
    EXPECT_EQ("9|n|42|lit", query("SELECT N, S FROM T WHERE N IN (9, 42) ORDER BY N"));
}

TEST_F(ProcCalls, OutputsAndInOutValuesComeBackInParameterOrder)
{
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call TWICE(?, ?, ?)}"));
    Dataset *ps = make_dataset({{CT_LONG, 0}, {CT_STRING, 8}}, 1);
    ps->nrows = 1;
    set_long(ps, 0, 0, 21);
    set_text(ps, 1, 0, "ab");
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    // outputs need the client's descriptions
    EXPECT_EQ(RC_GENERAL_ERROR, T.DRV_Execute(cur));
    errors_of(cur);
    descs({pdesc(CT_LONG, 10), pdesc(CT_LONG, 9), pdesc(CT_STRING, 8)});
    ASSERT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_Execute(cur)) << errors_of(cur);
    EXPECT_EQ("42,ab!", fetch(0));
    EXPECT_EQ("", fetch(0)) << "the values are handed out once";
    EXPECT_EQ("ab!", cell(*rec()->params, 1)) << "the input/output value is updated in place";
    // a function with the return form
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{?=call PLUS1(?)}"));
    ps = make_dataset({{CT_LONG, 0}}, 1);
    ps->nrows = 1;
    set_long(ps, 0, 0, 41);
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    descs({pdesc(CT_LONG, 9), pdesc(CT_LONG, 9)});
    ASSERT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_Execute(cur)) << errors_of(cur);
    EXPECT_EQ("42", fetch(0));
    // a function called without it: its value goes to a target of its own type's size
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call PLUS1(?)}"));
    ps = make_dataset({{CT_LONG, 0}}, 1);
    ps->nrows = 1;
    set_long(ps, 0, 0, 1);
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    EXPECT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_Execute(cur)) << errors_of(cur);
    EXPECT_EQ("", fetch(0));
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call LONG_NAME}"));
    EXPECT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_Execute(cur)) << errors_of(cur);
    // a procedure of a package
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call PK.NEG(?, ?)}")) << errors_of(cur);
    ps = make_dataset({{CT_LONG, 0}}, 1);
    ps->nrows = 1;
    set_long(ps, 0, 0, 5);
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    descs({pdesc(CT_LONG, 9), pdesc(CT_LONG, 9)});
    ASSERT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_Execute(cur)) << errors_of(cur);
    EXPECT_EQ("-5", fetch(0));
}

TEST_F(ProcCalls, InOutLongValuesHaveTheDeclaredRoomUpToTheLimit)
{
    struct Case {
        uint32_t declared, room;
    };
    const Case cases[] = {{100, 100}, {0, 32760}, {2000000000u, 32760}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.declared);
        ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call GROW(?)}")) << errors_of(cur);
        Dataset *ps = make_dataset({{CT_LONGCHAR, 0}}, 1);
        ps->nrows = 1;
        set_long_cell(&ps->cols[0], 0, "abc", 3);
        ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
        descs({pdesc(CT_LONGCHAR, c.declared)});
        ASSERT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_Execute(cur)) << errors_of(cur);
        EXPECT_EQ(c.room, rec()->param_descs[0].octet_length);
        EXPECT_EQ("abcx", fetch(0));
    }
}

TEST_F(ProcCalls, RefCursorResultsComeThroughMoreResults)
{
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call ROWS_OF(?)}"));
    Dataset *ps = make_dataset({{CT_LONG, 0}}, 1);
    ps->nrows = 1;
    set_long(ps, 0, 0, 2);
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << errors_of(cur);
    EXPECT_EQ("2,v2;3,v3", fetch(10));
    EXPECT_EQ(RC_NO_MORE_RESULTS, T.DRV_MoreResults(cur)) << "no outputs, no further set";
    // executed again: a new set, the old one released
    ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << errors_of(cur);
    EXPECT_EQ("2,v2", fetch(1));
    ASSERT_EQ(RC_OK, T.DRV_CloseCursor(cur));
    // two sets, then the output values, then nothing
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call TWO_SETS(?)}"));
    descs({pdesc(CT_LONG, 9)});
    ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << errors_of(cur);
    EXPECT_EQ("1;2", fetch(10));
    ASSERT_EQ(RC_OK, T.DRV_MoreResults(cur)) << errors_of(cur);
    EXPECT_EQ("v3", fetch(10));
    EXPECT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_MoreResults(cur)) << errors_of(cur);
    EXPECT_EQ("7", fetch(0));
    EXPECT_EQ(RC_NO_MORE_RESULTS, T.DRV_MoreResults(cur));
    EXPECT_EQ(RC_NO_MORE_RESULTS, DB_NextRset(rec()->db, rec()->db));
    // sets never taken are released with the next execute and with the cursor
    ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << errors_of(cur);
    ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << errors_of(cur);
    // a REF CURSOR call takes one row of parameters only
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call ROWS_OF(?)}"));
    ps = make_dataset({{CT_LONG, 0}}, 3);
    ps->nrows = 3;
    for (uint32_t r = 0; r < 3; r++)
        set_long(ps, 0, r, (int32_t)r);
    ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
    EXPECT_EQ(RC_NOT_CAPABLE, T.DRV_Execute(cur));
    EXPECT_NE(std::string::npos,
              errors_of(cur).find("Array binding with stored procedures is not supported, when there is a REF "
                                  "CURSOR parameter."));
}

/* A call that inserts and opens a REF CURSOR: under autocommit another session reads the insert as soon as
 * the call has ended, while the set is still open and after it is freed; with autocommit off the insert is
 * the caller's transaction's and a rollback takes it back. */
TEST_F(ProcCalls, AnAutocommitCallWithARefCursorCommitsItsChanges)
{
    uint32_t other = 0, q = 0;
    ConnectInfo info = scott_connect_info(inst.scott_pw);
    ASSERT_EQ(RC_OK, T.DRV_Connect(env, &info, &other));
    ASSERT_EQ(RC_OK, T.DRV_CursorAlloc(other, &q));
    auto seen = [&] {
        EXPECT_EQ(RC_OK, T.DRV_Prepare(q, "SELECT COUNT(*) FROM T WHERE S = 'added'")) << errors_of(q);
        EXPECT_EQ(RC_OK, T.DRV_Execute(q)) << errors_of(q);
        Dataset ds{};
        EXPECT_EQ(RC_OK, T.DRV_Fetch(q, 1, &ds)) << errors_of(q);
        std::string n = ds.nrows ? cell(ds, 0) : "";
        Dataset_Free(&ds);
        EXPECT_EQ(RC_OK, T.DRV_CloseCursor(q));
        return n;
    };
    struct Case {
        uint32_t autocommit;
        const char *set;            /* the REF CURSOR's rows */
        const char *after_call;     /* 'added' rows the other session reads once the call has ended */
        const char *after_rollback; /* 'added' rows the caller reads after a rollback of its transaction */
    } cases[] = {
        {1, "1;2;3;50", "1", "1"},
        {0, "1;2;3;50;50", "1", "1"}, /* the row of the first call stays committed, the second one goes */
    };
    for (const Case &k : cases) {
        uint32_t ac = k.autocommit;
        ASSERT_EQ(RC_OK, T.DRV_SetOption(conn, 0x22030000u, &ac));
        ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call ADD_OPEN(?)}"));
        Dataset *ps = make_dataset({{CT_LONG, 0}}, 1);
        ps->nrows = 1;
        set_long(ps, 0, 0, 50);
        ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
        ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << errors_of(cur);
        EXPECT_EQ(k.after_call, seen()) << "autocommit " << k.autocommit << ", set open";
        EXPECT_EQ(k.set, fetch(10)) << "the set reads the call's own insert";
        ASSERT_EQ(RC_OK, T.DRV_CloseCursor(cur));
        EXPECT_EQ(k.after_call, seen()) << "autocommit " << k.autocommit << ", set freed";
        if (!k.autocommit) {
            ASSERT_EQ(RC_OK, T.DRV_Rollback(conn)) << errors_of(conn);
        }
        EXPECT_EQ(k.after_rollback, query("SELECT COUNT(*) FROM T WHERE S = 'added'")) << "autocommit " << k.autocommit;
    }
    EXPECT_EQ(RC_OK, T.DRV_CursorFree(q));
    EXPECT_EQ(RC_OK, T.DRV_Disconnect(other));
}

TEST_F(ProcCalls, AFailingCallAnswersTheDatabasesOwnError)
{
    struct Case {
        const char *call;
        int32_t value;
        const char *error;
    };
    const Case cases[] = {
        {"{call BOOM(?)}", -4, "ORA-20001"},
        {"{call ADD_U(?)}", 1, "ORA-00001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, c.call)) << errors_of(cur);
        Dataset *ps = make_dataset({{CT_LONG, 0}}, 1);
        ps->nrows = 1;
        set_long(ps, 0, 0, c.value);
        ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
        T.DRV_Execute(cur);
        errors_of(cur);
        ASSERT_EQ(RC_GENERAL_ERROR, T.DRV_Execute(cur));
        std::string e = errors_of(cur);
        EXPECT_NE(std::string::npos, e.find(c.error)) << e;
        EXPECT_EQ(std::string::npos, e.find("37000")) << e;
    }
}

/* The example procedures of the demo instance. */
const char kDemo[] = "CREATE TABLE DEPARTMENTS (DEPTNO NUMBER(2), DNAME VARCHAR2(14));\n"
                     "CREATE TABLE STAFF (ID NUMBER(4), NAME VARCHAR2(10), JOB VARCHAR2(9), SALARY NUMBER(7,2),\n"
                     "  DEPTNO NUMBER(2));\n"
                     "CREATE PROCEDURE STAFF_OF_DEPT(P_DEPTNO IN NUMBER, P_ROWS OUT SYS_REFCURSOR) IS\n"
                     "BEGIN\n  OPEN P_ROWS FOR SELECT ID, NAME, JOB FROM STAFF WHERE DEPTNO = P_DEPTNO ORDER BY ID;\n"
                     "END;\n/\n"
                     "CREATE PROCEDURE RAISE_SALARY(P_ID IN NUMBER, P_PERCENT IN NUMBER, P_NEW OUT NUMBER) IS\n"
                     "BEGIN\n  UPDATE STAFF SET SALARY = SALARY * (1 + P_PERCENT / 100) WHERE ID = P_ID;\n"
                     "  SELECT SALARY INTO P_NEW FROM STAFF WHERE ID = P_ID;\nEND;\n/\n"
                     "CREATE FUNCTION DEPT_NAME(P_DEPTNO IN NUMBER) RETURN VARCHAR2 IS\n  V VARCHAR2(14);\n"
                     "BEGIN\n  SELECT DNAME INTO V FROM DEPARTMENTS WHERE DEPTNO = P_DEPTNO;\n  RETURN V;\nEND;\n/\n";

/* The catalog of procedures (slots 29 and 30) answers what the describe of each call finds. */
TEST_F(ProcCalls, TheProcedureCatalogAgreesWithTheDescribe)
{
    inst.run("SCOTT", kDemo);
    const char *names[] = {"STAFF_OF_DEPT", "RAISE_SALARY", "DEPT_NAME"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // the arguments as the call's describe sees them: name, column type, Oracle type, position
        std::string call = std::string("{call ") + name + "}";
        ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, call.c_str())) << errors_of(cur);
        const DB_Curs *db = rec()->db;
        bool function = db->return_function != 0;
        std::string described;
        for (uint16_t i = function ? 0 : 1; i < db->narg_descs; i++) {
            const OciColDesc &a = db->arg_descs[i];
            int type = a.direction == OCI_TYPEPARAM_INOUT ? 2 : a.direction == OCI_TYPEPARAM_OUT ? (a.position ? 4 : 5) : 1;
            /* the catalog's type code list has no REF CURSOR: its DATA_TYPE is NULL, its TYPE_NAME says it */
            std::string code = a.ora_type == SQLT_RSET ? "<null>:REF CURSOR" : std::to_string(a.ora_type);
            described += std::string(described.empty() ? "" : ";") + (a.position ? a.arg_name : "RETURN_VALUE") + "," +
                         std::to_string(type) + "," + code + "," + std::to_string(a.position);
        }
        // the catalog's rows: COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, ORDINAL_POSITION
        ProcedureColumnsNames pc{nullptr, nullptr, const_cast<char *>(name), nullptr};
        ASSERT_EQ(RC_OK, T.DRV_DDProcedureColumns(cur, &pc)) << errors_of(cur);
        Dataset ds{};
        ASSERT_EQ(RC_OK, T.DRV_Fetch(cur, 50, &ds));
        ASSERT_GE(ds.ncols, 18);
        std::vector<std::string> rows;
        for (uint32_t r = 0; r < ds.nrows; r++)
            rows.push_back(cell(ds, 3, r) + "," + cell(ds, 4, r) + "," + cell(ds, 5, r) +
                           (cell(ds, 5, r) == "<null>" ? ":" + cell(ds, 6, r) : "") + "," + cell(ds, 17, r));
        Dataset_Free(&ds);
        std::sort(rows.begin(), rows.end(), [](const std::string &a, const std::string &b) {
            return std::stoi(a.substr(a.rfind(',') + 1)) < std::stoi(b.substr(b.rfind(',') + 1));
        });
        std::string listed;
        for (const std::string &r : rows)
            listed += (listed.empty() ? "" : ";") + r;
        EXPECT_EQ(described, listed);
        // the procedure list: its kind (1 procedure, 2 function)
        ProceduresNames pn{nullptr, nullptr, const_cast<char *>(name)};
        ASSERT_EQ(RC_OK, T.DRV_DDProcedures(cur, &pn)) << errors_of(cur);
        ds = Dataset{};
        ASSERT_EQ(RC_OK, T.DRV_Fetch(cur, 5, &ds));
        ASSERT_EQ(1u, ds.nrows);
        ASSERT_GE(ds.ncols, 8);
        EXPECT_EQ(name, cell(ds, 2));
        EXPECT_EQ(function ? "2" : "1", cell(ds, 7));
        Dataset_Free(&ds);
    }
}

/* With the statement cache on, the call block goes through the cache and a REF CURSOR result is a handle of
 * its own, released as such. */
class ProcCallsCached : public ProcCalls {
    void settings() override { setenv("OCI_STMTCACHESIZE", "20", 1); }
};

TEST_F(ProcCallsCached, CallsAndRefCursorsRunAgainAndAgain)
{
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call ROWS_OF(?)}"));
    ASSERT_EQ(1u, rec()->db->caching);
    for (int round = 0; round < 3; round++) {
        Dataset *ps = make_dataset({{CT_LONG, 0}}, 1);
        ps->nrows = 1;
        set_long(ps, 0, 0, 3);
        ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
        ASSERT_EQ(RC_OK, T.DRV_Execute(cur)) << errors_of(cur);
        EXPECT_EQ("3,v3", fetch(10));
    }
    ASSERT_EQ(RC_OK, T.DRV_Prepare(cur, "{call TWICE(?, ?, ?)}"));
    descs({pdesc(CT_LONG, 10), pdesc(CT_LONG, 9), pdesc(CT_STRING, 8)});
    for (int round = 0; round < 2; round++) {
        Dataset *ps = make_dataset({{CT_LONG, 0}, {CT_STRING, 8}}, 1);
        ps->nrows = 1;
        set_long(ps, 0, 0, round);
        set_text(ps, 1, 0, "x");
        ASSERT_EQ(RC_OK, T.DRV_SetParams(cur, ps));
        ASSERT_EQ(RC_HAS_OUTPUT_PARAMETERS, T.DRV_Execute(cur)) << errors_of(cur);
        EXPECT_EQ(std::to_string(2 * round) + ",x!", fetch(0));
    }
}

} // namespace
