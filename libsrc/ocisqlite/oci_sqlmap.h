/* oci_sqlmap: classification of statement texts and their mapping from Oracle SQL to SQLite.
 *
 * The tokenizer honours quotes ('...', "...") and comments (dash-dash lines and slash-star blocks). The
 * mapping upper-cases unquoted identifiers (Oracle folds them), numbers the placeholders :1 / :name by
 * occurrence as ?N, writes pkg.fn( of a package the library provides as "PKG.FN"(, turns bare USER and
 * SYSDATE into calls, "= ANY (" into "IN (", MINUS into EXCEPT, EXTRACT(f FROM x) into EXTRACT('f', x), ''
 * into NULL, strips FOR UPDATE [OF ...] [NOWAIT] (the caller takes the write lock), sorts NULLs last in
 * ascending and first in descending ORDER BY items, splits RETURNING ... INTO off, rewrites the session's own
 * schema qualifier to main, and refuses a second statement after the first. The operators + - * / and ||
 * become calls of the library's functions (oci_ops.cpp) that compute them as Oracle does: NUMBER division,
 * date arithmetic, implicit conversion of texts, concatenation that skips NULLs. */
#ifndef OCISQLITE_OCI_SQLMAP_H
#define OCISQLITE_OCI_SQLMAP_H

#include <string>
#include <vector>

/* ---- the tokenizer: the one reader of SQL text in the library ---- */

enum SqlTokKind {
    TK_WS, /* blanks and comments */
    TK_IDENT,
    TK_QIDENT, /* "quoted name" */
    TK_STRING, /* '...', N'...', q'[...]' */
    TK_NUMBER,
    TK_PLACE, /* :1, :name, :"name" */
    TK_OP,
    TK_SEMI,
};

struct SqlTok {
    SqlTokKind kind;
    size_t pos, len; /* in the text */
    std::string up;  /* identifiers: the upper-case text; tokens the mapping makes: their text */
    bool made;       /* written by the mapping, not taken from the text */
};

/* Cuts text into tokens; false on an unterminated quote or comment (*err 1756 or 1740). */
bool sqlmap_tokenize(const char *s, size_t n, std::vector<SqlTok> *out, int *err);
/* The significant tokens of text (no blanks or comments); false as sqlmap_tokenize. */
bool sqlmap_tokens(const char *s, size_t n, std::vector<SqlTok> *out, int *err);
/* The text a token stands for: a string literal's value, a quoted name without its quotes, an identifier
 * upper-cased, anything else as written. */
std::string sqlmap_tok_value(const char *s, const SqlTok &k);
/* The token as written (or as made). */
std::string sqlmap_tok_text(const char *s, const SqlTok &k);

enum SqlKind {
    SK_NONE = 0,
    SK_QUERY,       /* SELECT, WITH */
    SK_DML,         /* INSERT, UPDATE, DELETE */
    SK_DDL,         /* CREATE, DROP, ALTER, TRUNCATE, COMMENT, RENAME */
    SK_PLSQL,       /* BEGIN, DECLARE, CALL */
    SK_COMMIT,      /* COMMIT [WORK] */
    SK_ROLLBACK,    /* ROLLBACK [WORK] */
    SK_ROLLBACK_TO, /* ROLLBACK [WORK] TO [SAVEPOINT] name */
    SK_SAVEPOINT,   /* SAVEPOINT name */
    SK_SET_TRANSACTION,
    SK_ALTER_SESSION,
    SK_NOOP, /* accepted and ignored (COMMENT ON) */
};

struct SqlPlaceholder {
    std::string name; /* upper-case unless quoted; digits for :1 */
    int sqlite_index; /* ?N in the mapped text; 0 for a RETURNING INTO target */
};

struct SqlMap {
    SqlKind kind;
    int stmt_type;                      /* OCI_STMT_* */
    std::string verb;                   /* first keyword, upper-case */
    std::string sql;                    /* mapped text */
    std::vector<SqlPlaceholder> places; /* in occurrence order */
    int nparams;                        /* highest ?N */
    bool for_update;
    bool nowait;
    bool serializable;              /* SET TRANSACTION ISOLATION LEVEL SERIALIZABLE */
    int sequence;                   /* CREATE (1) or DROP (2) SEQUENCE: sql changes the sequences' table */
    std::vector<std::string> after; /* statements that complete a CREATE TABLE once it ran (CHAR padding) */
    std::string savepoint;          /* SAVEPOINT / ROLLBACK TO name, upper-case unless quoted */
    std::vector<std::string> items; /* top-level select-list expressions (mapped text) */
    bool bind_compares;             /* a placeholder is compared with a column: the bind's type decides the text */
    int err;                        /* Oracle error number when the text is refused, else 0 */
    std::string errdetail;
};

/* Classifies and maps text. own_schema (may be empty) is rewritten to main where it qualifies a name.
 * Returns false with map->err set when the text is refused. bind_kinds, by placeholder occurrence, tells
 * which bind values are numbers ('N') or texts that are no number ('T'): a column compared with such a
 * placeholder is mapped as it would be compared with such a literal. */
bool sqlmap_map(const char *text, size_t len, const std::string &own_schema, SqlMap *map,
                const std::vector<char> *bind_kinds = nullptr);

/* Splits a script into statements at top-level semicolons (a line holding only "/" also ends one). */
std::vector<std::string> sqlmap_split_script(const std::string &script);

/* Of mapped text: a query selecting the columns its outermost query compares with a text literal that is
 * no number, for their declared types; "" when there are none (or no such query can be made). */
std::string sqlmap_textchk_probe(const std::string &sql);

#endif
