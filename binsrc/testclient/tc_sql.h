/* tc_sql: SQL statements and catalog requests through the agent's session procedures, and the text table
 * they print.
 *
 * The session, in order: EnvOpen (4), GetInfo (1) of the environment's agent type 0x11010000, Connect (6),
 * CursorAlloc (8), then per statement Prepare (12), SetParams (13, only with values for its "?" markers),
 * Execute (14), DescribeColumns (16), Fetch (20) in rowsets of TC_SQL_ROWSET rows until one comes back empty
 * (a statement without result columns: GetInfo (1) of the cursor's rows affected instead, printed as
 * "3 rows deleted" and the like, or "statement executed" for a statement that is no INSERT, UPDATE or
 * DELETE), CloseCursor (21); at the end CursorFree (9), Commit (22), Disconnect (7) and EnvClose (5). A catalog
 * request runs DDTables (39), DDColumns (31) or DDPrimaryKeys (33) in place of Prepare and Execute.
 *
 * Without a statement argument the statements are read from an input stream and run one after the other in
 * the one session: a statement ends at a ";" outside quoted texts or at the end of its line (a quoted text
 * may span lines); empty statements are skipped. A statement that fails is reported and the next one runs;
 * the exit status is then the failure's. The session commits at the end of the input.
 *
 * A procedure that answers a failure stops the statement: its result code, the code's message of the error
 * table and the error records of the handle it concerns (GetErrors, 3) are printed, and what was
 * opened is released (a connection is disconnected without a commit, which rolls its work back). A result code
 * of the warning class (SQLSTATE 01xxx) is printed with its records and the session goes on. A driver that
 * cannot describe the columns (43) still has its rows fetched, under numbered columns.
 *
 * The table: the column labels, a rule of dashes, one line per row, then "(N rows)". Columns are as wide as
 * their widest cell (in UTF-8 characters); numeric columns are aligned right, the others left; a NULL is an
 * empty cell; control characters in a value are shown as '?', so that a value cannot break the table or
 * reach the terminal as a control sequence.
 *
 *   tc_proc_lookup / tc_proc_name      procedure numbers and the names of the procedure list
 *   tc_rc_message                      the error table's message of a result code
 *   tc_printable                       text from the agent without control characters
 *   tc_sql_parse / tc_sql_password     the arguments of the sql command; where the password comes from
 *   tc_cell_text                       one dataset cell as text
 *   tc_table_columns / tc_table_numbered / tc_table_add / tc_table_print
 *   tc_sql_run                         the whole session */
#ifndef BRV_TESTCLIENT_TC_SQL_H
#define BRV_TESTCLIENT_TC_SQL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rpc/xdr_msgproc.h"
#include "testclient/testclient.h"
#include "util/dataset.h"

/* The procedure numbers by name, from the procedure list: TC_P_EnvOpen, TC_P_Fetch, ... */
#define TC_PROC_NUMBER(proc, name, argt, argc, rest, resc) TC_P_##name = proc,
enum : uint32_t {
    XDRMSG_PROCEDURES(TC_PROC_NUMBER)
};
#undef TC_PROC_NUMBER

enum : uint32_t {
    TC_SQL_ROWSET = 100,              /* rows asked by each fetch */
    TC_SQL_ROWSET_UDP = 10,           /* over UDP, where a reply is one datagram of at most 8800 bytes */
    TC_INFO_AGENT_TYPE = 0x11010000u, /* environment information item: the agent type */
    TC_INFO_ROWS_AFFECTED = 0x32010000u, /* cursor information item: the rows the last statement changed */
};

/* Exit statuses of the sql command (and of brvclient). */
enum : int {
    TC_EXIT_OK = 0,
    TC_EXIT_USAGE = 1,
    TC_EXIT_CALL = 2,   /* a call got no reply or its reply did not decode */
    TC_EXIT_ANSWER = 3, /* a procedure answered a failure result code */
};

/* The procedure number of arg: a number (decimal or 0x hex, any u32) or a name of the procedure list in any
 * case ("prepare", "Fetch"). False for anything else. */
bool tc_proc_lookup(const char *arg, uint32_t *proc);
/* The procedure list's name of proc, or empty when the program has no such procedure. */
const char *tc_proc_name(uint32_t proc);
/* The error table's message of rc: empty for row 0 and the rows never returned, "unknown result code" past the
 * end of the table. */
const char *tc_rc_message(uint32_t rc);

/* Text from the agent made safe to print: each control character (and DEL) becomes '?'. */
std::string tc_printable(const char *p, size_t n);

/* The arguments of the sql command. */
struct TcSqlArgs {
    std::string user;
    std::string password;
    uint32_t has_password = 0; /* a password was given (-p) or found */
    char *password_word =
        nullptr;          /* the -p value's characters in the parsed words, for the caller to blank */
    std::string database; /* the connect string; empty: the instance's default database */
    std::string sql;
    uint32_t from_input = 0;         /* no statement argument: the statements come from the input stream */
    std::vector<std::string> values; /* -v: the values of the statement's "?" markers, as texts, in order */
    uint32_t catalog = 0;            /* TC_CATALOG_*: a catalog request instead of a statement */
    std::string object;              /* the catalog request's table (or table name pattern) */
};

/* Catalog requests. */
enum : uint32_t { TC_CATALOG_NONE = 0, TC_CATALOG_TABLES = 1, TC_CATALOG_COLUMNS = 2, TC_CATALOG_KEYS = 3 };

/* Parses the words after "sql": -u USER, -p PASSWORD, -d DATABASE, -v VALUE (repeated, one per marker;
 * each also as -uUSER), "--" to end the options, and at most one statement text (none: from_input; values
 * then need a statement). With catalog set, the words after the options are the request instead: "tables"
 * [PATTERN], "columns" TABLE or "keys" TABLE. False with the reason in err for anything else. */
bool tc_sql_parse(int argc, char *const *argv, TcSqlArgs *a, std::string *err, bool catalog = false);

/* The next statement of in by the rules above, without its ";" and surrounding white space; false at the end
 * of the input. */
bool tc_sql_next(FILE *in, std::string *sql);
/* Completes the password when -p was not given: the value of BRVCLIENT_PASSWORD when env_value is not empty,
 * else the first line of in (without its line end). False when neither gives one. */
bool tc_sql_password(TcSqlArgs *a, const char *env_value, FILE *in);

/* The rows collected for printing; each row has one cell per column. */
struct TcTable {
    std::vector<std::string> names;
    std::vector<uint32_t> right; /* 1: the column is aligned right */
    std::vector<std::vector<std::string>> rows;
};

/* Cell row of a received column as text: empty for NULL; the value otherwise (numbers in decimal, dates as
 * YYYY-MM-DD, times as HH:MM:SS, timestamps as both with the fraction's significant digits, binary in hex,
 * wide text as UTF-8). Only the wire's C types 0-16, 24 and 26 are formatted; false for another. */
bool tc_cell_text(const DatasetColumn *col, uint32_t row, std::string *text);
/* The columns of the table from the result-column descriptions (labels; numeric SQL types aligned right). */
void tc_table_columns(TcTable *t, const ColumnDesc *descs, uint32_t n);
/* Columns COL1, COL2, ... from a fetched dataset, for a driver that cannot describe them (numbers aligned
 * right). */
void tc_table_numbered(TcTable *t, const Dataset *ds);
/* Appends the rows of a fetched dataset; false (nothing appended) when its column count is not the table's or
 * a cell cannot be formatted. */
bool tc_table_add(TcTable *t, const Dataset *ds);
void tc_table_print(FILE *out, const TcTable *t);

/* Runs the session on connection c: the table on out, failures and warnings on err, statements read from in
 * when a->from_input. Answers a TC_EXIT_* status. The password is sent in the connect request only and never
 * printed. */
int tc_sql_run(TcConn *c, const TcSqlArgs *a, FILE *out, FILE *err, FILE *in = nullptr);

#endif
