/* bench_oci: the set-up that the benchmarks of the client library share, so that a fix to it reaches every one.
 *
 *   OciInstance        a fresh instance (database ORCL) in a temporary directory with the given users, one
 *                      generated password for all of them, OCISQLITE_HOME pointing at it; removed at the end
 *   bench_row_values   the texts of row i of table T, the same for every database the benchmarks fill
 *   bench_load_rows    creates table T of 5 columns (NUMBER(10), NUMBER(12,2), two VARCHAR2, DATE) and the
 *                      caller's other tables in a schema file and loads rows 0 .. n-1 into T in one transaction
 *   OciSession         one logged-on session through the client library: its handles (a statement handle
 *                      among them), attach and logon; logoff, detach and the handles freed at the end
 *
 * Header only: each benchmark executable includes it once. */
#ifndef BRV_BENCH_BENCH_OCI_H
#define BRV_BENCH_BENCH_OCI_H

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "ocisqlite/oci.h"
#include "ocisqlite/ocisqlite.h"

namespace bench {

/* The instance in /tmp/<prefix>.XXXXXX/inst with users made with one generated password. A failure of the
 * set-up is reported on stderr and aborts: no benchmark can run without it. */
struct OciInstance {
    std::string root, home, pw;

    OciInstance(const char *prefix, std::initializer_list<const char *> users)
    {
        std::string t = std::string("/tmp/") + prefix + ".XXXXXX";
        std::vector<char> tmpl(t.begin(), t.end());
        tmpl.push_back('\0');
        if (!mkdtemp(tmpl.data()))
            abort();
        root = tmpl.data();
        home = root + "/inst";
        std::string err;
        bool good = osq_instance_create(home, "ORCL", &err) == 0 && osq_password_generate(12, &pw) == 0;
        for (const char *u : users)
            good = good && osq_user_create(home, "ORCL", u, &pw, &err) == 0;
        if (!good) {
            fprintf(stderr, "set-up failed: %s\n", err.c_str());
            abort();
        }
        setenv("OCISQLITE_HOME", home.c_str(), 1);
    }
    /* The SQLite file of user's schema. */
    std::string schema(const char *user) const { return osq_schema_path(home, "ORCL", user); }
    ~OciInstance()
    {
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "cleanup of %s failed\n", root.c_str());
    }
    OciInstance(const OciInstance &) = delete;
    OciInstance &operator=(const OciInstance &) = delete;
};

/* The texts of row i of T: name 32 bytes, code 16, date 32 at least. */
inline void bench_row_values(int i, char *name, char *code, char *date)
{
    snprintf(name, 32, "name-%d", i);
    snprintf(code, 16, "C%05d", i % 100000);
    snprintf(date, 32, "20%02d-%02d-%02d 12:%02d:%02d", i % 30, i % 12 + 1, i % 28 + 1, i % 60, i % 59);
}

/* Opens the schema file, creates T and the tables of more_ddl (statements ending in ';', may be empty), loads
 * rows rows into T (ID i, AMOUNT i * 0.25, the texts of bench_row_values), runs before_commit (may be empty)
 * in the same transaction, commits and checkpoints the log into the file. True when every step succeeded. */
inline bool bench_load_rows(const std::string &file, const char *more_ddl, int rows, const char *before_commit)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    std::string ddl = "CREATE TABLE T (ID NUMBER(10), AMOUNT NUMBER(12,2), NAME VARCHAR2(20), CODE VARCHAR2(10),"
                      " D DATE);";
    ddl += more_ddl;
    ddl += "BEGIN;";
    bool good = sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *ins = nullptr;
    good = good &&
           sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?1, ?2, ?3, ?4, ?5)", -1, &ins, nullptr) == SQLITE_OK;
    char name[32], code[16], date[32];
    for (int i = 0; good && i < rows; i++) {
        bench_row_values(i, name, code, date);
        sqlite3_bind_int64(ins, 1, i);
        sqlite3_bind_double(ins, 2, i * 0.25);
        sqlite3_bind_text(ins, 3, name, -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 4, code, -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 5, date, -1, SQLITE_STATIC);
        good = sqlite3_step(ins) == SQLITE_DONE;
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    std::string tail = std::string(before_commit) + "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
    good = good && sqlite3_exec(db, tail.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return good;
}

/* One session of user in database ORCL; ok when the logon succeeded. */
struct OciSession {
    OCIEnv *env = nullptr;
    OCIError *err = nullptr;
    OCIServer *srv = nullptr;
    OCISvcCtx *svc = nullptr;
    OCISession *ses = nullptr;
    OCIStmt *st = nullptr; /* one statement handle for the caller's use */
    bool ok = false;

    OciSession(const std::string &user, const std::string &pw)
    {
        OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        OCIHandleAlloc(env, (void **)&err, OCI_HTYPE_ERROR, 0, nullptr);
        OCIHandleAlloc(env, (void **)&srv, OCI_HTYPE_SERVER, 0, nullptr);
        OCIHandleAlloc(env, (void **)&svc, OCI_HTYPE_SVCCTX, 0, nullptr);
        OCIHandleAlloc(env, (void **)&ses, OCI_HTYPE_SESSION, 0, nullptr);
        OCIHandleAlloc(env, (void **)&st, OCI_HTYPE_STMT, 0, nullptr);
        OCIServerAttach(srv, err, (const OraText *)"ORCL", 4, OCI_DEFAULT);
        OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
        OCIAttrSet(ses, OCI_HTYPE_SESSION, (void *)user.c_str(), (ub4)user.size(), OCI_ATTR_USERNAME, err);
        OCIAttrSet(ses, OCI_HTYPE_SESSION, (void *)pw.c_str(), (ub4)pw.size(), OCI_ATTR_PASSWORD, err);
        ok = OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT) == OCI_SUCCESS;
        if (ok)
            OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
    }
    ~OciSession()
    {
        if (ok)
            OCISessionEnd(svc, err, ses, OCI_DEFAULT);
        OCIServerDetach(srv, err, OCI_DEFAULT);
        OCIHandleFree(st, OCI_HTYPE_STMT);
        OCIHandleFree(ses, OCI_HTYPE_SESSION);
        OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
        OCIHandleFree(srv, OCI_HTYPE_SERVER);
        OCIHandleFree(err, OCI_HTYPE_ERROR);
        OCIHandleFree(env, OCI_HTYPE_ENV);
    }
    OciSession(const OciSession &) = delete;
    OciSession &operator=(const OciSession &) = delete;
};

}  // namespace bench

#endif
