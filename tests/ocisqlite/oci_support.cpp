/* Test helpers for the client library (see oci_support.h). */
#include "oci_support.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

// Builds a throwaway database instance and wraps the client calls that the tests repeat. The
// constructor makes the directory, the database and two users, then points the process environment
// at that home, so a TestInstance must exist before a Session logs on. A Session allocates its
// handles when constructed; logon links server and session to the service context, and exec, rows
// and count then share one statement handle and one error handle. Each exec therefore replaces the
// statement prepared before it, and code and text read whatever the error handle holds.
TestInstance::TestInstance()
{
    // A relative or empty TMPDIR is passed over for /tmp, so the home path stays absolute.
    const char *tmp = getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string tmpl = base + "/ocisqlite_test.XXXXXX";
    // mkdtemp writes the generated name over the X characters, so it needs a writable buffer with
    // its own terminating zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        abort();
    home = std::string(buf.data()) + "/inst";
    std::string err;
    // The EXPECT form is needed here: gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(0, osq_instance_create(home, "ORCL", &err)) << err;
    EXPECT_EQ(0, osq_password_generate(12, &scott_pw));
    EXPECT_EQ(0, osq_password_generate(12, &bob_pw));
    EXPECT_EQ(0, osq_user_create(home, "ORCL", "SCOTT", &scott_pw, &err)) << err;
    EXPECT_EQ(0, osq_user_create(home, "ORCL", "BOB", &bob_pw, &err)) << err;
    // This changes the whole process, so a later TestInstance redirects logons made after it.
    setenv("OCISQLITE_HOME", home.c_str(), 1);
    unsetenv("ORACLE_SID");
}

TestInstance::~TestInstance()
{
    // Cuts the five characters of "/inst" off home, so the generated parent directory goes too.
    std::string cmd = "rm -rf '" + home.substr(0, home.size() - 5) + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "cleanup of %s failed\n", home.c_str());
}

void TestInstance::run(const std::string &user, const std::string &script)
{
    std::string err;
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(0, osq_run_script(home, "ORCL", user, script, &err)) << err;
}

Session::Session()
{
    EXPECT_EQ(OCI_SUCCESS,
              OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(OCI_SUCCESS, OCIHandleAlloc(env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr));
    EXPECT_EQ(OCI_SUCCESS, OCIHandleAlloc(env, (void **)&srv, OCI_HTYPE_SERVER, 0, nullptr));
    EXPECT_EQ(OCI_SUCCESS, OCIHandleAlloc(env, (void **)&svc, OCI_HTYPE_SVCCTX, 0, nullptr));
    EXPECT_EQ(OCI_SUCCESS, OCIHandleAlloc(env, (void **)&ses, OCI_HTYPE_SESSION, 0, nullptr));
    EXPECT_EQ(OCI_SUCCESS, OCIHandleAlloc(env, (void **)&st, OCI_HTYPE_STMT, 0, nullptr));
}

Session::~Session()
{
    // Handles go in the reverse order of allocation, with the environment they were allocated from
    // last.
    OCIHandleFree(st, OCI_HTYPE_STMT);
    OCIHandleFree(ses, OCI_HTYPE_SESSION);
    OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
    OCIHandleFree(srv, OCI_HTYPE_SERVER);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
}

sword Session::logon(const std::string &user, const std::string &pw, const std::string &db, ub4 attach_mode)
{
    sword rc = OCIServerAttach(srv, err, (const OraText *)db.c_str(), (sb4)db.size(), attach_mode);
    if (rc != OCI_SUCCESS)
        return rc;
    // The server must be set on the service context before the session begins, and the session is
    // set there only once it has begun.
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, (void *)user.c_str(), (ub4)user.size(), OCI_ATTR_USERNAME, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, (void *)pw.c_str(), (ub4)pw.size(), OCI_ATTR_PASSWORD, err);
    rc = OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT);
    if (rc != OCI_SUCCESS)
        return rc; /* the server stays attached; the error records stay on err */
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
    return rc;
}

void Session::logoff()
{
    // The session ends before the detach because it runs over that server attachment.
    EXPECT_EQ(OCI_SUCCESS, OCISessionEnd(svc, err, ses, OCI_DEFAULT));
    EXPECT_EQ(OCI_SUCCESS, OCIServerDetach(srv, err, OCI_DEFAULT));
}

sword Session::exec(const std::string &sql, ub4 mode)
{
    sword rc =
        OCIStmtPrepare(st, err, (const OraText *)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (rc != OCI_SUCCESS)
        return rc;
    ub2 type = 0;
    OCIAttrGet(st, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, err);
    // Zero iterations execute a query without fetching, leaving the defines to rows; other
    // statements need one iteration to run at all.
    return OCIStmtExecute(svc, st, err, type == OCI_STMT_SELECT ? 0 : 1, 0, nullptr, nullptr, mode);
}

sb4 Session::code(ub4 rec) const
{
    sb4 c = 0;
    OraText buf[2048];
    // A record number past the last one yields 0, so 0 means no such error.
    if (OCIErrorGet(err, rec, nullptr, &c, buf, sizeof buf, OCI_HTYPE_ERROR) != OCI_SUCCESS)
        return 0;
    return c;
}

std::string Session::text(ub4 rec) const
{
    sb4 c = 0;
    OraText buf[2048] = {0};
    if (OCIErrorGet(err, rec, nullptr, &c, buf, sizeof buf, OCI_HTYPE_ERROR) != OCI_SUCCESS)
        return {};
    return (const char *)buf;
}

std::string Session::rows(const std::string &sql)
{
    // Failures come back as text starting with "error", which count turns into -1.
    if (exec(sql) != OCI_SUCCESS)
        return "error " + std::to_string(code()) + ": " + text();
    char buf[4000];
    sb2 ind = 0;
    OCIDefine *d = nullptr;
    OCIDefineByPos(st, &d, err, 1, buf, sizeof buf, SQLT_STR, &ind, nullptr, nullptr, OCI_DEFAULT);
    std::string out;
    // Any status but OCI_SUCCESS ends the loop, and no rows give an empty string.
    while (OCIStmtFetch(st, err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) == OCI_SUCCESS) {
        if (!out.empty())
            out += "|";
        out += ind == -1 ? std::string("<null>") : std::string(buf);
    }
    return out;
}

long Session::count(const std::string &table)
{
    std::string r = rows("SELECT COUNT(*) FROM " + table);
    return r.compare(0, 5, "error") == 0 ? -1 : atol(r.c_str());
}

ub4 pool_waiter_count(OCICPool *pool)
{
    // The waiter count is read under the pool's mutex; it may have changed by the time the caller
    // looks at it.
    std::lock_guard<std::mutex> lk(pool->mu);
    return pool->waiters;
}
