/* Test helpers for the client library: a fresh instance in a temporary directory and a session wrapper
 * that calls the OCI functions in the order the OCI access layer does. */
#ifndef TESTS_OCISQLITE_OCI_SUPPORT_H
#define TESTS_OCISQLITE_OCI_SUPPORT_H

#include <string>

#include "ocisqlite/oci.h"

/* Instance with database ORCL, users SCOTT and BOB (random passwords) and table-less schemas. */
struct TestInstance {
    std::string home;
    std::string scott_pw, bob_pw;
    TestInstance();
    ~TestInstance();
    void run(const std::string &user, const std::string &script); /* as that user, must succeed */
};

struct Session {
    OCIEnv *env = nullptr;
    OCIError *err = nullptr;
    OCIServer *srv = nullptr;
    OCISvcCtx *svc = nullptr;
    OCISession *ses = nullptr;
    OCIStmt *st = nullptr;
    Session();
    ~Session();
    /* attach (db text, mode) and begin; answers the status of the first failing call */
    sword logon(const std::string &user, const std::string &pw, const std::string &db = "",
                ub4 attach_mode = OCI_DEFAULT);
    void logoff();
    sword exec(const std::string &sql, ub4 mode = OCI_DEFAULT); /* prepare and execute without binds */
    sb4 code(ub4 rec = 1) const;                                /* Oracle number of an error record */
    std::string text(ub4 rec = 1) const;
    /* first column of every row as text (STR define of 4000 bytes), "<null>" for null */
    std::string rows(const std::string &sql);
    long count(const std::string &table);
};

/* Calls waiting in pool_acquire for one of the pool's connections, read from the pool's record. */
ub4 pool_waiter_count(OCICPool *pool);

#endif
