/* oci_seq: sequences.
 *
 * A sequence is a row of the schema's table OSQ$SEQUENCES: its next value, increment and bounds. The
 * table lives in a file of its own beside the schema's (SCHEMA.seq), reached through a connection of the
 * session's own that runs every change in a transaction of its own: a number NEXTVAL took stays taken
 * when the session's transaction rolls back, as Oracle's do, and a second session taking numbers does not
 * wait for the first one's transaction. The SQL mapping writes CREATE SEQUENCE and DROP SEQUENCE as an
 * INSERT and a DELETE of that row (run here, after the commit that DDL makes), and seq.NEXTVAL /
 * seq.CURRVAL as OSQ$NEXTVAL('SEQ') / OSQ$CURRVAL('SEQ'). CURRVAL is the value this session's last
 * NEXTVAL of the sequence gave. A schema file made by an older build holds its sequences in a table of its
 * own; the logon moves them into the file of sequences once (seq_migrate). */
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

/* Takes the next number of sequence name in a transaction of the connection db: *got the number, *found
 * false when there is no such sequence, *beyond when the number lies past a bound (nothing taken). The
 * number after it is got + increment, or the other bound when a cycling sequence passes one. */
int take_number(sqlite3 *db, const char *name, long long *got, bool *found, bool *beyond)
{
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_stmt *q = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT NEXT, INCR, MINV, MAXV, CYCLE FROM main.\"OSQ$SEQUENCES\" WHERE NAME = ?1",
                            -1, &q, nullptr);
    long long next = 0;
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(q, 1, name, -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(q);
        if (rc == SQLITE_ROW) {
            *found = true;
            long long v = sqlite3_column_int64(q, 0), incr = sqlite3_column_int64(q, 1);
            bool has_min = sqlite3_column_type(q, 2) != SQLITE_NULL, has_max = sqlite3_column_type(q, 3) != SQLITE_NULL;
            long long minv = sqlite3_column_int64(q, 2), maxv = sqlite3_column_int64(q, 3);
            bool cycle = sqlite3_column_int(q, 4) != 0;
            *got = v;
            *beyond = (has_max && v > maxv) || (has_min && v < minv);
            bool over = __builtin_add_overflow(v, incr, &next);
            if (cycle && has_max && incr > 0 && (over || next > maxv))
                next = has_min ? minv : 1;
            else if (cycle && has_min && incr < 0 && (over || next < minv))
                next = has_max ? maxv : -1;
            else if (over)
                *beyond = true; /* the number after v is out of the integers SQLite holds: v is the end */
            rc = SQLITE_DONE;
        }
    }
    sqlite3_finalize(q);
    if (rc == SQLITE_DONE && *found && !*beyond) {
        rc = sqlite3_prepare_v2(db, "UPDATE main.\"OSQ$SEQUENCES\" SET NEXT = ?2 WHERE NAME = ?1", -1, &q, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(q, 1, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(q, 2, next);
            rc = sqlite3_step(q);
        }
        sqlite3_finalize(q);
    }
    if (rc == SQLITE_DONE)
        rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

void f_nextval(sqlite3_context *c, int, sqlite3_value **a)
{
    OCISession *s = static_cast<OCISession *>(sqlite3_user_data(c));
    const char *name = (const char *)sqlite3_value_text(a[0]);
    if (!name) {
        no_sequence(c);
        return;
    }
    int rc = seq_open(s);
    if (rc) {
        char buf[160];
        rc = rc == ORA_OS_FAILURE ? 1034 : rc;
        snprintf(buf, sizeof buf, "ORA-%05d: %s", rc, err_text_of(rc));
        raise(c, buf);
        return;
    }
    long long got = 0;
    bool found = false, beyond = false;
    rc = take_number(s->seq_db, name, &got, &found, &beyond);
    if (rc != SQLITE_OK) {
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

/* Sequences of a schema file made by an older build sit in its own table OSQ$SEQUENCES, which nothing
 * reads any more: its rows go into the file of sequences (a name already there keeps its own row) in one
 * transaction, then the old table is dropped. Run at logon, before the session runs anything; a drop that
 * cannot be made now (another session writing the schema) is made by a later logon. 0 or an error. */
int seq_migrate(OCISession *s)
{
    sqlite3_stmt *q = nullptr;
    int rc = sqlite3_prepare_v2(s->db,
                                "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'OSQ$SEQUENCES'",
                                -1, &q, nullptr);
    bool old = rc == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    if (!old)
        return 0;
    if (int e = seq_open(s))
        return e;
    rc = sqlite3_prepare_v2(s->db, "SELECT NAME, NEXT, INCR, MINV, MAXV, CYCLE FROM main.\"OSQ$SEQUENCES\"", -1,
                            &q, nullptr);
    sqlite3_stmt *ins = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(s->seq_db,
                                "INSERT OR IGNORE INTO main.\"OSQ$SEQUENCES\" (NAME, NEXT, INCR, MINV, MAXV, CYCLE) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                -1, &ins, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(s->seq_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
            for (int i = 0; i < 6; i++)
                sqlite3_bind_value(ins, i + 1, sqlite3_column_value(q, i));
            rc = sqlite3_step(ins);
            sqlite3_reset(ins);
            if (rc != SQLITE_DONE)
                break;
        }
        rc = rc == SQLITE_DONE ? sqlite3_exec(s->seq_db, "COMMIT", nullptr, nullptr, nullptr) : rc;
        if (rc != SQLITE_OK)
            sqlite3_exec(s->seq_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(q);
    if (rc != SQLITE_OK)
        return (rc & 0xff) == SQLITE_BUSY ? 54 : osq_os_failure_or(s->seq_db, 604);
    sess_exec(s, "DROP TABLE main.\"OSQ$SEQUENCES\"");
    return 0;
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
