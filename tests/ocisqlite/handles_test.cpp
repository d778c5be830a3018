/* Tests of the client library's handles: attribute widths, and handles freed while statements that
 * depend on them are open or running. */
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

#include "oci_support.h"

namespace {

// The recursion has no end condition, so the count never comes. A call that runs it is certain to
// be still executing when a test frees a handle under it.
const char kEndless[] =
    "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";

// Hands the status back instead of asserting, so that callers can check it in their own way.
// Preparing again on a handle in use replaces its former statement, which the tests rely on.
sword prepare(OCIStmt *st, OCIError *err, const char *sql)
{
    return OCIStmtPrepare(st, err, (const OraText *)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, OCI_DEFAULT);
}

/* Opens "select a from t" on q and fetches its first row into *v. */
void open_query(Session &s, OCIStmt *q, sb4 *v)
{
    OCIDefine *d = nullptr;
    ASSERT_EQ(OCI_SUCCESS, prepare(q, s.err, "select a from t order by a"));
    // Zero iterations execute the query without fetching, which leaves room to define the output
    // before the first fetch. That fetch takes row 1 and leaves the rest pending, so the query
    // stays open.
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, q, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT)) << s.text();
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(q, &d, s.err, 1, v, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtFetch(q, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
}

const char kRows[] =
    "create table t (a number); insert into t values (1); insert into t values (2); insert into t values (3)";

} // namespace

// Each attribute is read into a buffer filled with a known byte, and the bytes past its width must
// be untouched. A caller passes the address of a variable of just that width, so a wider write
// would damage its neighbours.
TEST(OciHandles, AttrGetWritesExactlyTheAttributesWidth)
{
    TestInstance inst;
    inst.run("SCOTT", kRows);
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    // One statement supplies the bind, define and column descriptor that the table below needs; it
    // must be executed before the column can be described.
    ASSERT_EQ(OCI_SUCCESS, prepare(s.st, s.err, "select a, 'x' from t where a = :1"));
    sb4 key = 2, out = 0;
    OCIBind *b = nullptr;
    OCIDefine *d = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(s.st, &b, s.err, 1, &key, 4, SQLT_INT, nullptr, nullptr, nullptr, 0,
                                        nullptr, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT))
        << s.text();
    ASSERT_EQ(OCI_SUCCESS,
              OCIDefineByPos(s.st, &d, s.err, 1, &out, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT));
    void *param = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIParamGet(s.st, OCI_HTYPE_STMT, s.err, &param, 1));
    OCIEnv *env = s.env;
    OCIError *err = nullptr;
    OCICPool *pool = nullptr;
    OCIHandleAlloc(env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, (void **)&pool, OCI_HTYPE_CPOOL, 0, nullptr);
    OraText *pname = nullptr;
    sb4 plen = 0;
    // The pool must be created, not just allocated, before its counters are asked for. It may hold
    // 0 to 2 connections and grows by 1.
    ASSERT_EQ(OCI_SUCCESS,
              OCIConnectionPoolCreate(env, err, pool, &pname, &plen, (const OraText *)"ORCL", 4, 0, 2, 1,
                                      (const OraText *)"SCOTT", 5, (const OraText *)inst.scott_pw.c_str(),
                                      (sb4)inst.scott_pw.size(), OCI_DEFAULT));
    const size_t P = sizeof(void *);
    // Width is the size of what is stored through the pointer. Names count as P since the get
    // stores a pointer to the text and reports the length separately.
    struct Case {
        const void *h;
        ub4 htype, attr;
        size_t width;
    } cases[] = {
        {s.svc, OCI_HTYPE_SVCCTX, OCI_ATTR_SERVER, P},
        {s.svc, OCI_HTYPE_SVCCTX, OCI_ATTR_SESSION, P},
        {s.svc, OCI_HTYPE_SVCCTX, OCI_ATTR_TRANS, P},
        {s.svc, OCI_HTYPE_SVCCTX, OCI_ATTR_STMTCACHESIZE, 4},
        {s.svc, OCI_HTYPE_SVCCTX, OCI_ATTR_ENV, P},
        {s.ses, OCI_HTYPE_SESSION, OCI_ATTR_USERNAME, P},
        {s.ses, OCI_HTYPE_SESSION, OCI_ATTR_CURRENT_SCHEMA, P},
        {s.srv, OCI_HTYPE_SERVER, OCI_ATTR_NONBLOCKING_MODE, 1},
        {s.srv, OCI_HTYPE_SERVER, OCI_ATTR_SERVER_STATUS, 4},
        {s.srv, OCI_HTYPE_SERVER, OCI_ATTR_FOCBK, sizeof(OCIFocbkStruct)},
        {pool, OCI_HTYPE_CPOOL, OCI_ATTR_CONN_NOWAIT, 1},
        {pool, OCI_HTYPE_CPOOL, OCI_ATTR_CONN_OPEN_COUNT, 4},
        {pool, OCI_HTYPE_CPOOL, OCI_ATTR_CONN_BUSY_COUNT, 4},
        {s.st, OCI_HTYPE_STMT, OCI_ATTR_ROW_COUNT, 4},
        {s.st, OCI_HTYPE_STMT, OCI_ATTR_PARAM_COUNT, 4},
        {s.st, OCI_HTYPE_STMT, OCI_ATTR_STMT_TYPE, 2},
        {s.st, OCI_HTYPE_STMT, OCI_ATTR_PREFETCH_ROWS, 4},
        {s.st, OCI_HTYPE_STMT, OCI_ATTR_PREFETCH_MEMORY, 4},
        {s.st, OCI_HTYPE_STMT, OCI_ATTR_SQLFNCODE, 2},
        {param, OCI_DTYPE_PARAM, OCI_ATTR_NAME, P},
        {param, OCI_DTYPE_PARAM, OCI_ATTR_DATA_TYPE, 2},
        {param, OCI_DTYPE_PARAM, OCI_ATTR_DATA_SIZE, 2},
        {param, OCI_DTYPE_PARAM, OCI_ATTR_PRECISION, 2},
        {param, OCI_DTYPE_PARAM, OCI_ATTR_SCALE, 1},
        {param, OCI_DTYPE_PARAM, OCI_ATTR_IS_NULL, 1},
        {param, OCI_DTYPE_PARAM, OCI_ATTR_CHARSET_ID, 2},
        {param, OCI_DTYPE_PARAM, OCI_ATTR_CHARSET_FORM, 1},
        {b, OCI_HTYPE_BIND, OCI_ATTR_CHARSET_ID, 2},
        {b, OCI_HTYPE_BIND, OCI_ATTR_CHARSET_FORM, 1},
        {d, OCI_HTYPE_DEFINE, OCI_ATTR_CHARSET_ID, 2},
        {d, OCI_HTYPE_DEFINE, OCI_ATTR_CHARSET_FORM, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("handle type " + std::to_string(c.htype) + ", attribute " + std::to_string(c.attr));
        // Has to be larger than the widest entry, the callback structure, so that there are guard
        // bytes left to check in every case.
        unsigned char buf[64];
        memset(buf, 0xA5, sizeof buf);
        ub4 size = 12345;
        ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(c.h, c.htype, buf, &size, c.attr, s.err)) << s.text();
        // For a width of 2, bytes 2 to 63 must still hold 0xA5.
        for (size_t i = c.width; i < sizeof buf; i++)
            ASSERT_EQ(0xA5, buf[i]) << "byte " << i << " written";
    }
    /* the values are those of the handles */
    OCISession *got = nullptr;
    OCIAttrGet(s.svc, OCI_HTYPE_SVCCTX, &got, nullptr, OCI_ATTR_SESSION, s.err);
    EXPECT_EQ(s.ses, got);
    OraText *name = nullptr;
    ub4 nlen = 0;
    // The text is read by its reported length, not up to a terminator. The query says a, but an
    // unquoted name is reported in upper case.
    ASSERT_EQ(OCI_SUCCESS, OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &nlen, OCI_ATTR_NAME, s.err));
    EXPECT_EQ("A", std::string((const char *)name, nlen));
    /* a failed get writes nothing */
    ub4 canary = 0xA5A5A5A5u;
    OCIStmt *fresh = nullptr;
    OCIHandleAlloc(env, (void **)&fresh, OCI_HTYPE_STMT, 0, nullptr);
    // The handle was never prepared or executed, so it has no columns to count: ORA-24338, and the
    // canary keeps its pattern.
    EXPECT_EQ(OCI_ERROR, OCIAttrGet(fresh, OCI_HTYPE_STMT, &canary, nullptr, OCI_ATTR_PARAM_COUNT, s.err));
    EXPECT_EQ(24338, s.code());
    EXPECT_EQ(0xA5A5A5A5u, canary);
    OCIHandleFree(fresh, OCI_HTYPE_STMT);
    // The pool is destroyed before its handle is freed, and err goes last because the destroy call
    // still reports through it.
    OCIConnectionPoolDestroy(pool, err, OCI_DEFAULT);
    OCIHandleFree(pool, OCI_HTYPE_CPOOL);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
}

TEST(OciHandles, SessionServerAndContextFreedUnderAnOpenQuery)
{
    TestInstance inst;
    inst.run("SCOTT", kRows);
    sb4 v = 0;
    // Both rounds share one instance, so a round must leave the table with rows 1, 2 and 3 again.
    for (ub4 freed : {OCI_HTYPE_SESSION, OCI_HTYPE_SERVER}) {
        SCOPED_TRACE("freed handle type " + std::to_string(freed));
        Session s;
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
        ASSERT_NO_FATAL_FAILURE(open_query(s, s.st, &v));
        void *param = nullptr;
        ASSERT_EQ(OCI_SUCCESS, OCIParamGet(s.st, OCI_HTYPE_STMT, s.err, &param, 1));
        ASSERT_EQ(OCI_SUCCESS, s.exec("insert into t values (9)")); /* open work, rolled back by the end */
        // Opened again after the insert, so that the free below meets both an open query and an
        // uncommitted transaction.
        ASSERT_NO_FATAL_FAILURE(open_query(s, s.st, &v));
        // Points at the member of s, so that the freed handle can also be cleared there and s is
        // not left holding it.
        void **h = freed == OCI_HTYPE_SESSION ? (void **)&s.ses : (void **)&s.srv;
        ASSERT_EQ(OCI_SUCCESS, OCIHandleFree(*h, freed));
        *h = nullptr;
        /* the statement outlives its session: it answers errors, and is prepared and freed as usual */
        EXPECT_EQ(OCI_ERROR, OCIStmtFetch(s.st, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
        EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s.svc, s.st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
        // ORA-03114, not connected. The service context itself is still valid, so the call reports
        // an error and not OCI_INVALID_HANDLE.
        EXPECT_EQ(3114, s.code());
        ub4 rows = 0;
        EXPECT_EQ(OCI_SUCCESS, OCIAttrGet(s.st, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, s.err));
        // Break and reset succeed although the session or server behind the context is gone, so a
        // caller's cleanup path need not treat this case apart.
        EXPECT_EQ(OCI_SUCCESS, OCIBreak(s.svc, s.err));
        EXPECT_EQ(OCI_SUCCESS, OCIReset(s.svc, s.err));
        EXPECT_EQ(OCI_SUCCESS, prepare(s.st, s.err, "select 1 from dual"));
        /* descriptors of the old result are gone with it */
        ub2 type = 0;
        EXPECT_EQ(OCI_INVALID_HANDLE,
                  OCIAttrGet(param, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, s.err));
        /* the open work was rolled back: another session sees no row 9 and can write at once */
        Session o;
        ASSERT_EQ(OCI_SUCCESS, o.logon("SCOTT", inst.scott_pw));
        EXPECT_EQ(OCI_SUCCESS, o.exec("insert into t values (4)", OCI_COMMIT_ON_SUCCESS)) << o.text();
        EXPECT_EQ("1|2|3|4", o.rows("select a from t order by a"));
        // Removes row 4 again, since the next round and the last check of the test count on the
        // original three rows.
        EXPECT_EQ(OCI_SUCCESS, o.exec("delete from t where a = 4", OCI_COMMIT_ON_SUCCESS));
    }
    /* a service context freed while statements of its cache are out and open */
    Session s;
    ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
    ub4 size = 4;
    // Turns the statement cache on before the first OCIStmtPrepare2, so that a released statement
    // is kept and not freed.
    ASSERT_EQ(OCI_SUCCESS, OCIAttrSet(s.svc, OCI_HTYPE_SVCCTX, &size, 0, OCI_ATTR_STMTCACHESIZE, s.err));
    OCIStmt *kept = nullptr, *out = nullptr;
    const char *q = "select a from t order by a";
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare2(s.svc, &kept, s.err, (const OraText *)q, (ub4)strlen(q), nullptr,
                                           0, OCI_NTV_SYNTAX, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, kept, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    // From here kept lies in the cache, while out, prepared next, stays checked out. The two fare
    // differently when the context is freed.
    ASSERT_EQ(OCI_SUCCESS, OCIStmtRelease(kept, s.err, nullptr, 0, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, OCIStmtPrepare2(s.svc, &out, s.err, (const OraText *)kEndless,
                                           (ub4)strlen(kEndless), nullptr, 0, OCI_NTV_SYNTAX, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, prepare(s.st, s.err, "select 1 from dual"));
    // The old pointer is kept apart from s.svc, which is cleared, to show that a call through the
    // freed context is refused.
    OCISvcCtx *svc = s.svc;
    ASSERT_EQ(OCI_SUCCESS, OCIHandleFree(svc, OCI_HTYPE_SVCCTX));
    s.svc = nullptr;
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIStmtExecute(svc, out, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(OCI_INVALID_HANDLE,
              OCIStmtRelease(kept, s.err, nullptr, 0, OCI_DEFAULT)); /* freed with its cache */
    // A statement that was checked out is not freed with the context. It still takes exactly one
    // release, and the second finds no valid handle.
    EXPECT_EQ(OCI_SUCCESS, OCIStmtRelease(out, s.err, nullptr, 0, OCI_DEFAULT));
    EXPECT_EQ(OCI_INVALID_HANDLE, OCIStmtRelease(out, s.err, nullptr, 0, OCI_DEFAULT));
    /* the session goes on through a new service context */
    ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(s.env, (void **)&s.svc, OCI_HTYPE_SVCCTX, 0, nullptr));
    // Only the context was freed, so the server and session handles are attached to the new one
    // and the query runs without another logon.
    OCIAttrSet(s.svc, OCI_HTYPE_SVCCTX, s.srv, 0, OCI_ATTR_SERVER, s.err);
    OCIAttrSet(s.svc, OCI_HTYPE_SVCCTX, s.ses, 0, OCI_ATTR_SESSION, s.err);
    EXPECT_EQ("1|2|3", s.rows("select a from t order by a"));
}

// The running query never ends by itself, so a free that merely waited for it would hang the test.
// Each free has to stop the call first.
TEST(OciHandles, StatementAndSessionFreedWhileANonBlockingCallRuns)
{
    TestInstance inst;
    inst.run("SCOTT", kRows);
    for (ub4 freed : {OCI_HTYPE_STMT, OCI_HTYPE_SESSION}) {
        SCOPED_TRACE("freed handle type " + std::to_string(freed));
        Session s;
        ASSERT_EQ(OCI_SUCCESS, s.logon("SCOTT", inst.scott_pw));
        // Setting this attribute toggles the mode and ignores the value, hence the null pointer.
        // The same call further down switches back to blocking.
        ASSERT_EQ(OCI_SUCCESS,
                  OCIAttrSet(s.srv, OCI_HTYPE_SERVER, nullptr, 0, OCI_ATTR_NONBLOCKING_MODE, s.err));
        // A handle of the test's own, so that freeing it leaves s.st intact for the later query.
        OCIStmt *st = nullptr;
        ASSERT_EQ(OCI_SUCCESS, OCIHandleAlloc(s.env, (void **)&st, OCI_HTYPE_STMT, 0, nullptr));
        ASSERT_EQ(OCI_SUCCESS, prepare(st, s.err, kEndless));
        ASSERT_EQ(OCI_STILL_EXECUTING, OCIStmtExecute(s.svc, st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
        /* the free ends the call that runs on the handle, and returns */
        if (freed == OCI_HTYPE_STMT) {
            ASSERT_EQ(OCI_SUCCESS, OCIHandleFree(st, OCI_HTYPE_STMT));
            /* the session is free for the next call */
            ASSERT_EQ(OCI_SUCCESS,
                      OCIAttrSet(s.srv, OCI_HTYPE_SERVER, nullptr, 0, OCI_ATTR_NONBLOCKING_MODE, s.err));
            // The session is blocking again by now, so the query gives its rows in one call and
            // not OCI_STILL_EXECUTING.
            EXPECT_EQ("1|2|3", s.rows("select a from t order by a"));
        } else {
            ASSERT_EQ(OCI_SUCCESS, OCIHandleFree(s.ses, OCI_HTYPE_SESSION));
            s.ses = nullptr;
            // The statement handle survives its session. Its old call is over, so the new one is
            // answered with ORA-03114 and not with OCI_STILL_EXECUTING, and the handle still has
            // to be freed by its owner.
            EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s.svc, st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT));
            EXPECT_EQ(3114, s.code());
            EXPECT_EQ(OCI_SUCCESS, OCIHandleFree(st, OCI_HTYPE_STMT));
        }
    }
}
