/* oci_sqlmap: the tokenizer and the Oracle-to-SQLite mapping of statement texts (see oci_sqlmap.h).
 *
 * The text is cut into tokens first; the mapping then walks the significant tokens once, writing the
 * output and keeping, per parenthesis depth, the state of an ORDER BY list so that each item gets its
 * NULLS FIRST / NULLS LAST. Each operand of || is wrapped as IFNULL(x, '') first, since Oracle's
 * concatenation treats NULL as the empty text. */
#include "ocisqlite/oci_sqlmap.h"

#include <cctype>
#include <cstring>

#include "ocisqlite/oci.h"

namespace {

enum TokKind {
    T_WS,
    T_IDENT,
    T_QIDENT,
    T_STRING,
    T_NUMBER,
    T_PLACE,
    T_OP,
    T_SEMI,
    T_BAD
};

struct Tok {
    TokKind kind;
    size_t pos, len;
    std::string up; /* upper-case text for identifiers */
};

bool id_start(unsigned char c)
{
    return isalpha(c) || c >= 0x80;
}
bool id_char(unsigned char c)
{
    return isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

/* Cuts text into tokens; false on an unterminated quote or comment (err 1756 or 911). */
bool tokenize(const char *s, size_t n, std::vector<Tok> *out, int *err)
{
    size_t i = 0;
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        size_t st = i;
        TokKind k;
        if (isspace(c)) {
            while (i < n && isspace((unsigned char)s[i]))
                i++;
            k = T_WS;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                i++;
            k = T_WS;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const char *e = nullptr;
            for (size_t j = i + 2; j + 1 < n; j++)
                if (s[j] == '*' && s[j + 1] == '/') {
                    e = s + j;
                    break;
                }
            if (!e) {
                *err = 1756;
                return false;
            }
            i = (size_t)(e - s) + 2;
            k = T_WS;
        } else if (c == '\'' || c == '"') {
            i++;
            bool closed = false;
            while (i < n) {
                if ((unsigned char)s[i] == c) {
                    if (i + 1 < n && (unsigned char)s[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    i++;
                    closed = true;
                    break;
                }
                i++;
            }
            if (!closed) {
                *err = c == '\'' ? 1756 : 1740;
                return false;
            }
            k = c == '\'' ? T_STRING : T_QIDENT;
        } else if (id_start(c)) {
            while (i < n && id_char((unsigned char)s[i]))
                i++;
            k = T_IDENT;
        } else if (isdigit(c) || (c == '.' && i + 1 < n && isdigit((unsigned char)s[i + 1]))) {
            while (i < n && (isalnum((unsigned char)s[i]) || s[i] == '.' ||
                             ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
                i++;
            k = T_NUMBER;
        } else if (c == ':' && i + 1 < n && (id_char((unsigned char)s[i + 1]) || s[i + 1] == '"')) {
            i++;
            if (s[i] == '"') {
                i++;
                while (i < n && s[i] != '"')
                    i++;
                if (i >= n) {
                    *err = 1740;
                    return false;
                }
                i++;
            } else {
                while (i < n && id_char((unsigned char)s[i]))
                    i++;
            }
            k = T_PLACE;
        } else if (c == ';') {
            i++;
            k = T_SEMI;
        } else {
            static const char *two[] = {"||", "<=", ">=", "<>", "!=", "^=", ":=", "=>", "**"};
            k = T_OP;
            i++;
            for (const char *t : two)
                if (c == (unsigned char)t[0] && st + 1 < n && s[st + 1] == t[1]) {
                    i = st + 2;
                    break;
                }
        }
        Tok t{k, st, i - st, {}};
        if (k == T_IDENT) {
            t.up.assign(s + st, i - st);
            for (char &ch : t.up)
                ch = (char)toupper((unsigned char)ch);
        }
        out->push_back(std::move(t));
    }
    return true;
}

/* Packages whose functions the library registers (oci_funcs.cpp). */
const char *const kPackages[] = {"RIRUZU7"};

bool package_known(const std::string &w)
{
    for (const char *p : kPackages)
        if (w == p)
            return true;
    return false;
}

struct OrderState {
    bool active; /* inside an ORDER BY list at this depth */
    bool has_nulls;
    bool desc;
    bool any; /* the current item has tokens */
};

struct Mapper {
    const char *s;
    std::vector<Tok> t; /* significant tokens */
    std::string out;
    SqlMap *m;
    std::string own;
    std::vector<OrderState> ord; /* per depth */
    int depth = 0;
    bool returning_seen = false;

    const Tok *at(size_t i) const { return i < t.size() ? &t[i] : nullptr; }
    bool is_word(size_t i, const char *w) const
    {
        const Tok *k = at(i);
        return k && k->kind == T_IDENT && k->up == w;
    }
    bool is_op(size_t i, const char *op) const
    {
        const Tok *k = at(i);
        return k && k->kind == T_OP && k->len == strlen(op) && memcmp(s + k->pos, op, k->len) == 0;
    }
    void emit(const std::string &x)
    {
        if (!out.empty() && !x.empty()) {
            char a = out.back(), b = x[0];
            if (!(a == '(' || a == '.' || a == ' ' || b == ')' || b == ',' || b == '.' || b == '('))
                out += ' ';
        }
        out += x;
    }
    void emit_raw(size_t i) { emit(std::string(s + t[i].pos, t[i].len)); }
    void close_order_item()
    {
        if (depth < (int)ord.size() && ord[depth].active && ord[depth].any && !ord[depth].has_nulls)
            out += ord[depth].desc ? " NULLS FIRST" : " NULLS LAST";
        if (depth < (int)ord.size()) {
            ord[depth].any = false;
            ord[depth].has_nulls = false;
            ord[depth].desc = false;
        }
    }
    void end_order()
    {
        close_order_item();
        if (depth < (int)ord.size())
            ord[depth].active = false;
    }
    bool fail(int code, const std::string &detail = {})
    {
        m->err = code;
        m->errdetail = detail;
        return false;
    }
    bool run();

    /* ---- operands of || (Oracle's concatenation skips NULLs; SQLite's yields NULL) ---- */
    std::vector<int> pre, post; /* per token: IFNULL( before it, , '') after it */
    size_t posted = 0;
    bool ident(size_t i) const { return i < t.size() && (t[i].kind == T_IDENT || t[i].kind == T_QIDENT); }
    size_t match_fwd(size_t i) const
    {
        int d = 0;
        for (size_t q = i; q < t.size(); q++) {
            if (is_op(q, "("))
                d++;
            else if (is_op(q, ")") && --d == 0)
                return q;
        }
        return t.size() - 1;
    }
    size_t match_back(size_t i) const
    {
        int d = 0;
        for (size_t q = i + 1; q-- > 0;) {
            if (is_op(q, ")"))
                d++;
            else if (is_op(q, "(") && --d == 0)
                return q;
        }
        return 0;
    }
    bool right_operand(size_t j, size_t *b, size_t *e) const
    {
        if (j >= t.size())
            return false;
        *b = j;
        if (is_op(j, "(")) {
            *e = match_fwd(j);
            return true;
        }
        if (is_word(j, "CASE")) {
            int d = 0;
            for (size_t q = j; q < t.size(); q++) {
                if (is_word(q, "CASE"))
                    d++;
                else if (is_word(q, "END") && --d == 0) {
                    *e = q;
                    return true;
                }
            }
            return false;
        }
        if (ident(j)) {
            size_t q = j;
            while (is_op(q + 1, ".") && ident(q + 2))
                q += 2;
            if (is_op(q + 1, "("))
                q = match_fwd(q + 1);
            *e = q;
            return true;
        }
        if (t[j].kind == T_STRING || t[j].kind == T_NUMBER || t[j].kind == T_PLACE) {
            *e = j;
            return true;
        }
        return false;
    }
    bool left_operand(size_t k, size_t *b, size_t *e) const
    {
        static const char *const kw[] = {"IN",   "VALUES", "AS",   "ON",    "AND",    "OR",
                                         "NOT",  "SELECT", "FROM", "WHERE", "EXISTS", "ANY",
                                         "SOME", "ALL",    "THEN", "ELSE",  "WHEN",   "BY"};
        *e = k;
        if (is_op(k, ")")) {
            size_t o = match_back(k), q = o;
            if (o > 0 && ident(o - 1)) {
                bool keyword = false;
                for (const char *w : kw)
                    keyword |= is_word(o - 1, w);
                if (!keyword) {
                    q = o - 1;
                    while (q >= 2 && is_op(q - 1, ".") && ident(q - 2))
                        q -= 2;
                }
            }
            *b = q;
            return true;
        }
        if (is_word(k, "END")) {
            int d = 0;
            for (size_t q = k + 1; q-- > 0;) {
                if (is_word(q, "END"))
                    d++;
                else if (is_word(q, "CASE") && --d == 0) {
                    *b = q;
                    return true;
                }
            }
            return false;
        }
        if (ident(k)) {
            size_t q = k;
            while (q >= 2 && is_op(q - 1, ".") && ident(q - 2))
                q -= 2;
            *b = q;
            return true;
        }
        if (t[k].kind == T_STRING || t[k].kind == T_NUMBER || t[k].kind == T_PLACE) {
            *b = k;
            return true;
        }
        return false;
    }
    void plan_concat()
    {
        pre.assign(t.size() + 1, 0);
        post.assign(t.size() + 1, 0);
        for (size_t i = 1; i + 1 < t.size(); i++) {
            if (!is_op(i, "||"))
                continue;
            size_t b, e;
            if (left_operand(i - 1, &b, &e)) {
                pre[b]++;
                post[e]++;
            }
            if (right_operand(i + 1, &b, &e)) {
                pre[b]++;
                post[e]++;
            }
        }
    }
    void flush_posts(size_t upto)
    {
        for (; posted < upto && posted < post.size(); posted++)
            for (int k = 0; k < post[posted]; k++)
                out += ", '')";
    }
};

bool Mapper::run()
{
    ord.assign(1, OrderState{});
    size_t n = t.size();
    bool in_select_list = false;
    int select_depth = -1;
    size_t item_from = 0;
    plan_concat();
    for (size_t i = 0; i < n; i++) {
        flush_posts(i);
        for (int q = 0; q < pre[i]; q++)
            emit("IFNULL(");
        const Tok &k = t[i];
        OrderState &os = ord[depth];
        switch (k.kind) {
        case T_SEMI: {
            if (i + 1 < n)
                return fail(911);
            continue; /* a trailing semicolon is dropped */
        }
        case T_PLACE: {
            std::string name(s + k.pos + 1, k.len - 1);
            if (name[0] == '"')
                name = name.substr(1, name.size() - 2);
            else
                for (char &ch : name)
                    ch = (char)toupper((unsigned char)ch);
            SqlPlaceholder p{name, 0};
            if (!returning_seen) {
                p.sqlite_index = ++m->nparams;
                emit("?" + std::to_string(p.sqlite_index));
            }
            m->places.push_back(p);
            if (os.active)
                os.any = true;
            continue;
        }
        case T_STRING:
            if (k.len == 2)
                emit("NULL"); /* Oracle's empty text is NULL */
            else
                emit_raw(i);
            if (os.active)
                os.any = true;
            continue;
        case T_NUMBER:
        case T_BAD:
            emit_raw(i);
            if (os.active)
                os.any = true;
            continue;
        case T_QIDENT: {
            std::string q(s + k.pos + 1, k.len - 2);
            if (!own.empty() && q == own && is_op(i + 1, "."))
                emit("main");
            else
                emit_raw(i);
            if (os.active)
                os.any = true;
            continue;
        }
        case T_OP: {
            char c = s[k.pos];
            if (k.len == 1 && c == '(') {
                emit("(");
                depth++;
                if ((int)ord.size() <= depth)
                    ord.resize(depth + 1);
                ord[depth] = OrderState{};
                continue;
            }
            if (k.len == 1 && c == ')') {
                end_order();
                if (depth > 0)
                    depth--;
                if (in_select_list && depth < select_depth)
                    in_select_list = false;
                emit(")");
                if (ord[depth].active)
                    ord[depth].any = true;
                continue;
            }
            if (k.len == 1 && c == ',') {
                if (os.active)
                    close_order_item();
                if (in_select_list && depth == select_depth) {
                    m->items.push_back(out.substr(item_from));
                    out += ",";
                    item_from = out.size();
                    continue;
                }
                out += ",";
                continue;
            }
            if (k.len == 1 && c == '=' && (is_word(i + 1, "ANY") || is_word(i + 1, "SOME")) &&
                is_op(i + 2, "(")) {
                emit("IN");
                i++;
                continue;
            }
            if (k.len == 1 && c == '.') {
                out += ".";
                continue;
            }
            emit_raw(i);
            if (os.active)
                os.any = true;
            continue;
        }
        case T_IDENT: break;
        default: continue;
        }
        /* identifiers and keywords */
        const std::string &w = k.up;
        bool after_dot = i > 0 && is_op(i - 1, ".");
        if (!after_dot) {
            if (w == "SELECT" && !in_select_list) {
                emit("SELECT");
                size_t j = i + 1;
                if (is_word(j, "DISTINCT") || is_word(j, "ALL") || is_word(j, "UNIQUE")) {
                    emit(is_word(j, "ALL") ? "ALL" : "DISTINCT");
                    i = j;
                }
                if (depth == 0 && m->items.empty()) {
                    in_select_list = true;
                    select_depth = depth;
                    item_from = out.size();
                }
                continue;
            }
            if (w == "FROM" && in_select_list && depth == select_depth) {
                m->items.push_back(out.substr(item_from));
                in_select_list = false;
                emit("FROM");
                continue;
            }
            if (w == "ORDER" && is_word(i + 1, "BY")) {
                end_order();
                emit("ORDER BY");
                i++;
                ord[depth].active = true;
                ord[depth].any = false;
                continue;
            }
            if (os.active) {
                if (w == "DESC") {
                    os.desc = true;
                    emit("DESC");
                    continue;
                }
                if (w == "ASC") {
                    emit("ASC");
                    continue;
                }
                if (w == "NULLS")
                    os.has_nulls = true;
                if (w == "FOR" || w == "LIMIT" || w == "OFFSET" || w == "FETCH" || w == "UNION" ||
                    w == "MINUS" || w == "INTERSECT" || w == "EXCEPT")
                    end_order();
                else
                    os.any = true;
            }
            if (w == "FOR" && is_word(i + 1, "UPDATE") && depth == 0) {
                m->for_update = true;
                i += 2;
                if (is_word(i, "OF")) {
                    i++;
                    while (i < n && !is_word(i, "NOWAIT") && !is_word(i, "WAIT") && t[i].kind != T_SEMI)
                        i++;
                }
                if (is_word(i, "NOWAIT")) {
                    m->nowait = true;
                    i++;
                } else if (is_word(i, "WAIT"))
                    i += 2;
                i--;
                continue;
            }
            if (w == "MINUS") {
                emit("EXCEPT");
                continue;
            }
            if (w == "USER" && !is_op(i + 1, "(") && !is_op(i + 1, ".")) {
                emit("USER()");
                continue;
            }
            if ((w == "SYSDATE" || w == "SYSTIMESTAMP") && !is_op(i + 1, "(") && !is_op(i + 1, ".")) {
                emit(w + "()");
                continue;
            }
            if (w == "EXTRACT" && is_op(i + 1, "(") && at(i + 2) && t[i + 2].kind == T_IDENT &&
                is_word(i + 3, "FROM")) {
                emit("EXTRACT('" + t[i + 2].up + "',");
                depth++;
                if ((int)ord.size() <= depth)
                    ord.resize(depth + 1);
                ord[depth] = OrderState{};
                i += 3;
                continue;
            }
            if (w == "RETURNING" && (m->kind == SK_DML)) {
                /* RETURNING expr, ... INTO :a, ...: keep the expressions, drop the INTO list */
                emit("RETURNING");
                size_t j = i + 1;
                int d = 0;
                for (; j < n; j++) {
                    if (is_op(j, "("))
                        d++;
                    else if (is_op(j, ")"))
                        d--;
                    else if (d == 0 && is_word(j, "INTO"))
                        break;
                }
                if (j < n) {
                    /* emit the expressions through the normal path, then the targets */
                    std::vector<Tok> tail(t.begin() + (long)i + 1, t.begin() + (long)j);
                    Mapper sub{s, tail, {}, m, own, {}, 0, false};
                    sub.ord.assign(1, OrderState{});
                    for (size_t q = 0; q < sub.t.size(); q++) {
                        if (sub.t[q].kind == T_PLACE)
                            return fail(1036);
                    }
                    for (size_t q = 0; q < sub.t.size(); q++) {
                        if (sub.t[q].kind == T_IDENT)
                            sub.emit(sub.t[q].up);
                        else if (sub.t[q].kind == T_OP && s[sub.t[q].pos] == ',')
                            sub.out += ",";
                        else
                            sub.emit_raw(q);
                    }
                    emit(sub.out);
                    returning_seen = true;
                    for (size_t q = j + 1; q < n; q++) {
                        if (t[q].kind == T_PLACE) {
                            std::string name(s + t[q].pos + 1, t[q].len - 1);
                            for (char &ch : name)
                                ch = (char)toupper((unsigned char)ch);
                            m->places.push_back(SqlPlaceholder{name, 0});
                        } else if (t[q].kind == T_SEMI && q + 1 < n) {
                            return fail(911);
                        }
                    }
                    i = n;
                    continue;
                }
                continue;
            }
            if (is_op(i + 1, ".") && at(i + 2) && t[i + 2].kind == T_IDENT && is_op(i + 3, "(") &&
                package_known(w)) {
                /* pkg.fn( of a package the library provides: its function goes by the name "PKG.FN" */
                emit("\"" + w + "." + t[i + 2].up + "\"");
                i += 2;
                if (ord[depth].active)
                    ord[depth].any = true;
                continue;
            }
            if (!own.empty() && w == own && is_op(i + 1, ".")) {
                emit("main");
                continue;
            }
        }
        if (w.find('$') != std::string::npos || w.find('#') != std::string::npos)
            emit("\"" + w + "\"");
        else
            emit(w);
        if (ord[depth].active && w != "NULLS" && w != "FIRST" && w != "LAST")
            ord[depth].any = true;
    }
    flush_posts(n);
    depth = 0;
    if (in_select_list)
        m->items.push_back(out.substr(item_from));
    end_order();
    return true;
}

struct Verb {
    const char *word;
    SqlKind kind;
    int stmt_type;
};

const Verb kVerbs[] = {
    {"SELECT", SK_QUERY, OCI_STMT_SELECT},
    {"WITH", SK_QUERY, OCI_STMT_SELECT},
    {"INSERT", SK_DML, OCI_STMT_INSERT},
    {"UPDATE", SK_DML, OCI_STMT_UPDATE},
    {"DELETE", SK_DML, OCI_STMT_DELETE},
    {"CREATE", SK_DDL, OCI_STMT_CREATE},
    {"DROP", SK_DDL, OCI_STMT_DROP},
    {"ALTER", SK_DDL, OCI_STMT_ALTER},
    {"TRUNCATE", SK_DDL, OCI_STMT_OTHER},
    {"RENAME", SK_DDL, OCI_STMT_OTHER},
    {"COMMENT", SK_NOOP, OCI_STMT_OTHER},
    {"BEGIN", SK_PLSQL, OCI_STMT_BEGIN},
    {"DECLARE", SK_PLSQL, OCI_STMT_DECLARE},
    {"CALL", SK_PLSQL, OCI_STMT_CALL},
    {"COMMIT", SK_COMMIT, OCI_STMT_OTHER},
    {"ROLLBACK", SK_ROLLBACK, OCI_STMT_OTHER},
    {"SAVEPOINT", SK_SAVEPOINT, OCI_STMT_OTHER},
    {"SET", SK_SET_TRANSACTION, OCI_STMT_OTHER},
};

std::string ident_name(const char *s, const Tok &k)
{
    if (k.kind == T_QIDENT)
        return std::string(s + k.pos + 1, k.len - 2);
    return k.up;
}

/* ---- primary-key columns of CREATE TABLE are NOT NULL ----
 * Oracle refuses NULL in every primary-key column; SQLite does so only for a rowid alias. The column
 * definitions of the key (an inline PRIMARY KEY, or a name listed by a table-level PRIMARY KEY (...)) get
 * NOT NULL appended unless they carry it already, so that SQLite refuses the NULL (ORA-01400) and the
 * dictionary and describe report the columns NOT NULL. */

bool tok_word(const std::vector<Tok> &t, size_t i, const char *w)
{
    return i < t.size() && t[i].kind == T_IDENT && t[i].up == w;
}

bool tok_op(const char *s, const std::vector<Tok> &t, size_t i, char c)
{
    return i < t.size() && t[i].kind == T_OP && t[i].len == 1 && s[t[i].pos] == c;
}

struct ColumnDef {
    std::string name; /* as SQLite keeps it: upper-case unless quoted */
    size_t end;       /* index of the token that ends the definition (',' or the closing ')') */
    bool not_null;
    bool inline_pk;
};

void pk_columns_not_null(const char *s, std::vector<Tok> *toks)
{
    std::vector<Tok> &t = *toks;
    size_t i = 1;
    if (tok_word(t, i, "GLOBAL") && tok_word(t, i + 1, "TEMPORARY"))
        i += 2;
    if (!tok_word(t, i, "TABLE"))
        return;
    i++;
    while (i < t.size() && (t[i].kind == T_IDENT || t[i].kind == T_QIDENT || tok_op(s, t, i, '.')))
        i++; /* [schema.]name */
    if (!tok_op(s, t, i, '('))
        return;
    std::vector<ColumnDef> cols;
    std::vector<std::string> table_pk;
    size_t b = i + 1;
    int depth = 0;
    for (size_t j = b; j < t.size(); j++) {
        if (tok_op(s, t, j, '(')) {
            depth++;
            continue;
        }
        bool close = tok_op(s, t, j, ')');
        if (close && depth > 0) {
            depth--;
            continue;
        }
        if (!close && !(depth == 0 && tok_op(s, t, j, ',')))
            continue;
        /* one element of the list: tokens b .. j-1 */
        if (b < j) {
            bool constraint = tok_word(t, b, "CONSTRAINT") || tok_word(t, b, "PRIMARY") ||
                              tok_word(t, b, "UNIQUE") || tok_word(t, b, "FOREIGN") || tok_word(t, b, "CHECK");
            ColumnDef c{constraint ? std::string() : ident_name(s, t[b]), j, false, false};
            int d = 0;
            for (size_t q = b; q < j; q++) {
                if (tok_op(s, t, q, '('))
                    d++;
                else if (tok_op(s, t, q, ')'))
                    d--;
                else if (d == 0 && tok_word(t, q, "NOT") && tok_word(t, q + 1, "NULL"))
                    c.not_null = true;
                else if (d == 0 && tok_word(t, q, "PRIMARY") && tok_word(t, q + 1, "KEY")) {
                    if (!constraint)
                        c.inline_pk = true;
                    else if (tok_op(s, t, q + 2, '('))
                        for (size_t r = q + 3; r < j && !tok_op(s, t, r, ')'); r++)
                            if (t[r].kind == T_IDENT || t[r].kind == T_QIDENT)
                                table_pk.push_back(ident_name(s, t[r]));
                }
            }
            if (!constraint && (t[b].kind == T_IDENT || t[b].kind == T_QIDENT))
                cols.push_back(c);
        }
        b = j + 1;
        if (close)
            break;
    }
    std::vector<size_t> at; /* token indexes before which NOT NULL goes, ascending */
    for (const ColumnDef &c : cols) {
        bool key = c.inline_pk;
        for (const std::string &n : table_pk)
            key |= n == c.name;
        if (key && !c.not_null)
            at.push_back(c.end);
    }
    for (size_t k = at.size(); k-- > 0;) {
        size_t pos = t[at[k]].pos;
        Tok not_tok{T_IDENT, pos, 0, "NOT"}, null_tok{T_IDENT, pos, 0, "NULL"};
        t.insert(t.begin() + (long)at[k], {not_tok, null_tok});
    }
}

} // namespace

bool sqlmap_map(const char *text, size_t len, const std::string &own_schema, SqlMap *m)
{
    *m = SqlMap{};
    std::vector<Tok> all;
    if (!tokenize(text, len, &all, &m->err))
        return false;
    std::vector<Tok> sig;
    for (auto &k : all)
        if (k.kind != T_WS)
            sig.push_back(k);
    if (sig.empty() || (sig.size() == 1 && sig[0].kind == T_SEMI)) {
        m->err = 900;
        return false;
    }
    size_t first = 0;
    while (first < sig.size() && sig[first].kind == T_OP && text[sig[first].pos] == '(')
        first++;
    if (first < sig.size() && sig[first].kind == T_IDENT) {
        m->verb = sig[first].up;
        for (const Verb &v : kVerbs)
            if (m->verb == v.word) {
                m->kind = v.kind;
                m->stmt_type = v.stmt_type;
            }
        if (first > 0 && m->kind != SK_QUERY)
            m->kind = SK_NONE;
    }
    auto word = [&](size_t i, const char *w) {
        return i < sig.size() && sig[i].kind == T_IDENT && sig[i].up == w;
    };
    switch (m->kind) {
    case SK_NONE: m->err = 900; return false;
    case SK_DDL:
        if (m->verb == "ALTER" && word(1, "SESSION")) {
            m->kind = SK_ALTER_SESSION;
            m->stmt_type = OCI_STMT_OTHER;
            return true;
        }
        if (m->verb == "ALTER" && word(1, "TABLE"))
            for (size_t i = 2; i + 1 < sig.size(); i++)
                if (word(i, "ADD") && (word(i + 1, "CONSTRAINT") || word(i + 1, "PRIMARY") ||
                                       word(i + 1, "UNIQUE") || word(i + 1, "FOREIGN") || word(i + 1, "CHECK"))) {
                    /* SQLite cannot add a constraint to a table that exists */
                    m->err = 3001;
                    m->errdetail = "ALTER TABLE ADD CONSTRAINT";
                    return false;
                }
        break;
    case SK_PLSQL: m->sql.assign(text, len); return true;
    case SK_NOOP: return true;
    case SK_COMMIT: {
        size_t i = 1;
        if (word(i, "WORK"))
            i++;
        if (i < sig.size() && sig[i].kind != T_SEMI) {
            m->err = 933;
            return false;
        }
        return true;
    }
    case SK_ROLLBACK: {
        size_t i = 1;
        if (word(i, "WORK"))
            i++;
        if (word(i, "TO")) {
            i++;
            if (word(i, "SAVEPOINT"))
                i++;
            if (i >= sig.size() || (sig[i].kind != T_IDENT && sig[i].kind != T_QIDENT)) {
                m->err = 933;
                return false;
            }
            m->savepoint = ident_name(text, sig[i]);
            m->kind = SK_ROLLBACK_TO;
            i++;
        }
        if (i < sig.size() && !(sig[i].kind == T_SEMI && i + 1 == sig.size())) {
            m->err = 933;
            return false;
        }
        return true;
    }
    case SK_SAVEPOINT:
        if (sig.size() < 2 || (sig[1].kind != T_IDENT && sig[1].kind != T_QIDENT)) {
            m->err = 933;
            return false;
        }
        if (sig.size() > 2 && !(sig[2].kind == T_SEMI && sig.size() == 3)) {
            m->err = 933;
            return false;
        }
        m->savepoint = ident_name(text, sig[1]);
        return true;
    case SK_SET_TRANSACTION:
        if (!word(1, "TRANSACTION")) {
            m->kind = SK_NONE;
            m->err = 922;
            return false;
        }
        for (size_t i = 2; i < sig.size(); i++)
            if (sig[i].kind == T_IDENT && sig[i].up == "SERIALIZABLE")
                m->serializable = true;
        return true;
    default: break;
    }
    Mapper mp{text, sig, {}, m, own_schema, {}, 0, false};
    if (m->kind == SK_DDL && m->verb == "TRUNCATE") {
        /* TRUNCATE TABLE x -> DELETE FROM x */
        if (!word(1, "TABLE") || sig.size() < 3) {
            m->err = 903;
            return false;
        }
        std::vector<Tok> rest(sig.begin() + 2, sig.end());
        Mapper sub{text, rest, {}, m, own_schema, {}, 0, false};
        if (!sub.run())
            return false;
        m->sql = "DELETE FROM " + sub.out;
        m->items.clear();
        return true;
    }
    if (m->kind == SK_DDL && m->verb == "CREATE")
        pk_columns_not_null(text, &mp.t);
    if (m->kind == SK_DDL && m->verb == "DROP") {
        /* DROP TABLE x CASCADE CONSTRAINTS / PURGE: SQLite has neither clause */
        while (mp.t.size() >= 2 && mp.t.back().kind == T_SEMI)
            mp.t.pop_back();
        if (!mp.t.empty() && mp.t.back().kind == T_IDENT && mp.t.back().up == "PURGE")
            mp.t.pop_back();
        if (mp.t.size() >= 2 && mp.t.back().kind == T_IDENT && mp.t.back().up == "CONSTRAINTS" &&
            mp.t[mp.t.size() - 2].kind == T_IDENT && mp.t[mp.t.size() - 2].up == "CASCADE") {
            mp.t.pop_back();
            mp.t.pop_back();
        }
    }
    if (!mp.run())
        return false;
    m->sql = mp.out;
    if (m->kind != SK_QUERY)
        m->items.clear();
    return true;
}

std::vector<std::string> sqlmap_split_script(const std::string &script)
{
    std::vector<std::string> out;
    std::vector<Tok> toks;
    int err = 0;
    if (!tokenize(script.data(), script.size(), &toks, &err)) {
        out.push_back(script);
        return out;
    }
    size_t start = 0;
    for (const Tok &k : toks) {
        bool slash_line =
            k.kind == T_OP && script[k.pos] == '/' && (k.pos == 0 || script[k.pos - 1] == '\n') &&
            (k.pos + 1 >= script.size() || script[k.pos + 1] == '\n' || script[k.pos + 1] == '\r');
        if (k.kind == T_SEMI || slash_line) {
            std::string stmt = script.substr(start, k.pos - start);
            if (stmt.find_first_not_of(" \t\r\n") != std::string::npos)
                out.push_back(stmt);
            start = k.pos + k.len;
        }
    }
    std::string rest = script.substr(start);
    /* drop comment-only tails */
    std::vector<Tok> rt;
    if (tokenize(rest.data(), rest.size(), &rt, &err)) {
        bool any = false;
        for (auto &k : rt)
            any |= k.kind != T_WS;
        if (any)
            out.push_back(rest);
    }
    return out;
}
