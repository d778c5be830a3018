/* oci_seq: sequences.
 *
 * A sequence is a row of the schema's table OSQ$SEQUENCES: its next value, increment and bounds. The
 * table lives in a file of its own beside the schema's (SCHEMA.seq), reached through a connection of the
 * session's own that runs every change in a transaction of its own: a number NEXTVAL took stays taken
 * when the session's transaction rolls back, as Oracle's do, and a second session taking numbers does not
 * wait for the first one's transaction. The SQL mapping writes CREATE SEQUENCE and DROP SEQUENCE as an
 * INSERT and a DELETE of that row (run here, after the commit that DDL makes), and seq.NEXTVAL /
 * seq.CURRVAL as OSQ$NEXTVAL('SEQ') / OSQ$CURRVAL('SEQ'). CURRVAL is the value this session's last
 * NEXTVAL of the sequence gave. */
#include <cstdio>
#include <string>

#include "ocisqlite/oci_int.h"
#include "ocisqlite/ocisqlite.h"

const char *const kSeqTable = "CREATE TABLE IF NOT EXISTS main.\"OSQ$SEQUENCES\" (NAME TEXT PRIMARY KEY, "
                              "NEXT INTEGER NOT NULL, INCR INTEGER NOT NULL, MINV INTEGER, MAXV INTEGER, "
                              "CYCLE INTEGER NOT NULL DEFAULT 0)";

namespace {

void raise(sqlite3_context *c, const char *text)
{
    sqlite3_result_error(c, text, -1);
}

void no_sequence(sqlite3_context *c)
{
    raise(c, "ORA-02289: sequence does not exist");
}

void f_nextval(sqlite3_context *c, int, sqlite3_value **a)
{
    OCISession *s = static_cast<OCISession *>(sqlite3_user_data(c));
    const char *name = (const char *)sqlite3_value_text(a[0]);
    if (!name) {
        no_sequence(c);
        return;
    }
    sqlite3_stmt *q = nullptr;
    int rc = seq_open(s);
    if (rc) {
        char buf[160];
        rc = rc == ORA_OS_FAILURE ? 1034 : rc;
        snprintf(buf, sizeof buf, "ORA-%05d: %s", rc, err_text_of(rc));
        raise(c, buf);
        return;
    }
    rc = sqlite3_prepare_v2(s->seq_db,
                            "UPDATE main.\"OSQ$SEQUENCES\" SET NEXT = CASE WHEN MAXV IS NOT NULL AND NEXT + INCR > "
                            "MAXV AND CYCLE THEN MINV WHEN MINV IS NOT NULL AND NEXT + INCR < MINV AND CYCLE "
                            "THEN MAXV ELSE NEXT + INCR END WHERE NAME = ?1 RETURNING NEXT, INCR, MINV, MAXV",
                            -1, &q, nullptr);
    long long got = 0;
    bool found = false, beyond = false;
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(q, 1, name, -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(q);
        if (rc == SQLITE_ROW) {
            found = true;
            long long next = sqlite3_column_int64(q, 0), incr = sqlite3_column_int64(q, 1);
            got = next - incr;
            beyond = (sqlite3_column_type(q, 3) != SQLITE_NULL && got > sqlite3_column_int64(q, 3)) ||
                     (sqlite3_column_type(q, 2) != SQLITE_NULL && got < sqlite3_column_int64(q, 2));
            rc = sqlite3_step(q);
        }
    }
    sqlite3_finalize(q);
    if (rc != SQLITE_DONE) {
        raise(c, (rc & 0xff) == SQLITE_BUSY ? "ORA-00054: resource busy" : "ORA-00604: error occurred at "
                                                                            "recursive SQL level 1");
        return;
    }
    if (!found) {
        no_sequence(c);
        return;
    }
    if (beyond) {
        char buf[160];
        snprintf(buf, sizeof buf, "ORA-08004: sequence %s.NEXTVAL exceeds MAXVALUE and cannot be instantiated",
                 name);
        raise(c, buf);
        return;
    }
    s->seq_current[name] = got;
    sqlite3_result_int64(c, got);
}

void f_currval(sqlite3_context *c, int, sqlite3_value **a)
{
    OCISession *s = static_cast<OCISession *>(sqlite3_user_data(c));
    const char *name = (const char *)sqlite3_value_text(a[0]);
    auto it = name ? s->seq_current.find(name) : s->seq_current.end();
    if (it == s->seq_current.end()) {
        char buf[160];
        snprintf(buf, sizeof buf, "ORA-08002: sequence %s.CURRVAL is not yet defined in this session",
                 name ? name : "");
        raise(c, buf);
        return;
    }
    sqlite3_result_int64(c, it->second);
}

} // namespace

int seq_open(OCISession *s)
{
    if (s->seq_db)
        return 0;
    std::string path = s->home + "/" + s->dbname + "/" + s->schema + ".seq";
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        int rc = osq_os_failure_or(db, 1034);
        sqlite3_close(db);
        return rc;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 10000);
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(db, kSeqTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
        int rc = osq_os_failure_or(db, 1034);
        sqlite3_close(db);
        return rc;
    }
    s->seq_db = db;
    return 0;
}

void seq_close(OCISession *s)
{
    sqlite3_close_v2(s->seq_db);
    s->seq_db = nullptr;
}

int seq_ddl(OCISession *s, const SqlMap &m)
{
    if (int rc = seq_open(s))
        return rc;
    int rc = sqlite3_exec(s->seq_db, m.sql.c_str(), nullptr, nullptr, nullptr);
    if (m.sequence == 1 && rc == SQLITE_CONSTRAINT_PRIMARYKEY)
        return 955;
    if (rc != SQLITE_OK)
        return (rc & 0xff) == SQLITE_BUSY ? 54 : 604;
    if (m.sequence == 2 && sqlite3_changes(s->seq_db) == 0)
        return 2289;
    return 0;
}

int seq_register(sqlite3 *db, OCISession *s)
{
    int rc = sqlite3_create_function_v2(db, "OSQ$NEXTVAL", 1, SQLITE_UTF8, s, f_nextval, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "OSQ$CURRVAL", 1, SQLITE_UTF8, s, f_currval, nullptr, nullptr, nullptr);
    return rc;
}
