/* oci_seq: sequences.
 *
 * A sequence is a row of the schema's OSQ$SEQUENCES table (made by the first CREATE SEQUENCE): its next
 * value, increment and bounds. The SQL mapping writes CREATE SEQUENCE and DROP SEQUENCE as an INSERT and a
 * DELETE of that row, and seq.NEXTVAL / seq.CURRVAL as OSQ$NEXTVAL('SEQ') / OSQ$CURRVAL('SEQ'). NEXTVAL
 * moves the row on within the session's transaction (a rollback takes the numbers back, where Oracle's
 * stay used); CURRVAL is the value this session's last NEXTVAL of the sequence gave. */
#include <cstdio>
#include <string>

#include "ocisqlite/oci_int.h"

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
    bool internal = s->internal;
    s->internal = true;
    int rc = sqlite3_prepare_v2(s->db,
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
    std::string why = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(s->db);
    sqlite3_finalize(q);
    s->internal = internal;
    if (!why.empty() && why.find("no such table") == std::string::npos) {
        raise(c, why.compare(0, 4, "ORA-") == 0 ? why.c_str() : "ORA-00054: resource busy");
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

int seq_register(sqlite3 *db, OCISession *s)
{
    int rc = sqlite3_create_function_v2(db, "OSQ$NEXTVAL", 1, SQLITE_UTF8, s, f_nextval, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "OSQ$CURRVAL", 1, SQLITE_UTF8, s, f_currval, nullptr, nullptr, nullptr);
    return rc;
}
