/* oci_sqlmap: the tokenizer and the Oracle-to-SQLite mapping of statement texts (see oci_sqlmap.h).
 *
 * The text is cut into tokens first; the mapping then walks the significant tokens once, writing the
 * output and keeping, per parenthesis depth, the state of an ORDER BY list so that each item gets its
 * NULLS FIRST / NULLS LAST. Each operand of || is wrapped as IFNULL(x, '') first, since Oracle's
 * concatenation treats NULL as the empty text. */
#include "ocisqlite/oci_sqlmap.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

#include "ocisqlite/oci.h"
#include "ocisqlite/oci_int.h"

namespace {

using Tok = SqlTok;

bool id_start(unsigned char c)
{
    return isalpha(c) || c >= 0x80;
}
bool id_char(unsigned char c)
{
    return isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

/* The closing delimiter of a q'X...X' literal opened with X. */
char q_close(char open)
{
    switch (open) {
    case '[': return ']';
    case '{': return '}';
    case '(': return ')';
    case '<': return '>';
    default: return open;
    }
}

/* Length of a q-quoted literal starting at s[i] (the q), 0 when unterminated. */
size_t q_literal_len(const char *s, size_t n, size_t i)
{
    size_t j = i + 2; /* past q' */
    if (j >= n || isspace((unsigned char)s[j]))
        return 0;
    char close = q_close(s[j]);
    for (size_t k = j + 1; k + 1 < n; k++)
        if (s[k] == close && s[k + 1] == '\'')
            return k + 2 - i;
    return 0;
}

/* Length of a '...' literal starting at s[i] (the quote), 0 when unterminated. */
size_t quoted_len(const char *s, size_t n, size_t i, char q)
{
    for (size_t k = i + 1; k < n; k++) {
        if (s[k] != q)
            continue;
        if (k + 1 < n && s[k + 1] == q) {
            k++;
            continue;
        }
        return k + 1 - i;
    }
    return 0;
}

} // namespace

bool sqlmap_tokenize(const char *s, size_t n, std::vector<Tok> *out, int *err)
{
    size_t i = 0;
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        size_t st = i;
        SqlTokKind k;
        /* N'...', q'[...]', Nq'[...]': prefixes of a string literal */
        size_t pre = (c == 'N' || c == 'n') ? 1 : 0;
        bool q = i + pre + 1 < n && (s[i + pre] == 'q' || s[i + pre] == 'Q') && s[i + pre + 1] == '\'';
        if (isspace(c)) {
            while (i < n && isspace((unsigned char)s[i]))
                i++;
            k = TK_WS;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                i++;
            k = TK_WS;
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
            k = TK_WS;
        } else if (q) {
            size_t len = q_literal_len(s, n, i + pre);
            if (!len) {
                *err = 1756;
                return false;
            }
            i += pre + len;
            k = TK_STRING;
        } else if (c == '\'' || c == '"' || (pre && i + 1 < n && s[i + 1] == '\'')) {
            char qc = pre ? '\'' : (char)c;
            size_t len = quoted_len(s, n, i + pre, qc);
            if (!len) {
                *err = qc == '\'' ? 1756 : 1740;
                return false;
            }
            i += pre + len;
            k = qc == '\'' ? TK_STRING : TK_QIDENT;
        } else if (id_start(c)) {
            while (i < n && id_char((unsigned char)s[i]))
                i++;
            k = TK_IDENT;
        } else if (isdigit(c) || (c == '.' && i + 1 < n && isdigit((unsigned char)s[i + 1]))) {
            while (i < n && (isdigit((unsigned char)s[i]) || s[i] == '.'))
                i++;
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                size_t j = i + 1;
                if (j < n && (s[j] == '+' || s[j] == '-'))
                    j++;
                if (j < n && isdigit((unsigned char)s[j])) {
                    while (j < n && isdigit((unsigned char)s[j]))
                        j++;
                    i = j;
                }
            }
            k = TK_NUMBER;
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
            k = TK_PLACE;
        } else if (c == ';') {
            i++;
            k = TK_SEMI;
        } else {
            static const char *two[] = {"||", "<=", ">=", "<>", "!=", "^=", ":=", "=>", "**"};
            k = TK_OP;
            i++;
            for (const char *t : two)
                if (c == (unsigned char)t[0] && st + 1 < n && s[st + 1] == t[1]) {
                    i = st + 2;
                    break;
                }
        }
        Tok t{k, st, i - st, {}, false};
        if (k == TK_IDENT) {
            t.up.assign(s + st, i - st);
            for (char &ch : t.up)
                ch = (char)toupper((unsigned char)ch);
        }
        out->push_back(std::move(t));
    }
    return true;
}

bool sqlmap_tokens(const char *s, size_t n, std::vector<Tok> *out, int *err)
{
    std::vector<Tok> all;
    if (!sqlmap_tokenize(s, n, &all, err))
        return false;
    for (Tok &k : all)
        if (k.kind != TK_WS)
            out->push_back(std::move(k));
    return true;
}

std::string sqlmap_tok_text(const char *s, const Tok &k)
{
    return k.made ? k.up : std::string(s + k.pos, k.len);
}

std::string sqlmap_tok_value(const char *s, const Tok &k)
{
    if (k.made)
        return k.up;
    switch (k.kind) {
    case TK_IDENT: return k.up;
    case TK_QIDENT: return std::string(s + k.pos + 1, k.len - 2);
    case TK_STRING: {
        const char *p = s + k.pos;
        size_t n = k.len;
        if (*p == 'N' || *p == 'n') {
            p++;
            n--;
        }
        if (*p == 'q' || *p == 'Q')
            return std::string(p + 3, n - 5); /* q'X ... X' */
        std::string v;
        for (size_t i = 1; i + 1 < n; i++) {
            v += p[i];
            if (p[i] == '\'' && p[i + 1] == '\'')
                i++;
        }
        return v;
    }
    default: return std::string(s + k.pos, k.len);
    }
}

namespace {

/* A string literal of SQLite's form for value v. */
std::string sql_literal(const std::string &v)
{
    std::string o = "'";
    for (char c : v) {
        o += c;
        if (c == '\'')
            o += '\'';
    }
    return o + "'";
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

/* ---- Oracle's operators as calls ----
 *
 * SQLite's + - * / and || differ from Oracle's: whole numbers divide to a whole number, dates are texts
 * that do not add, a text that is no number counts as 0, a zero divisor gives NULL, and || yields NULL
 * for a NULL operand and writes 0.5 as "0.5". Each chain of these operators becomes nested calls of the
 * functions of oci_ops.cpp, with Oracle's precedence (* and / before + - ||, left to right). Two further
 * rewrites of literals are done here because only the text shows them: a number literal compared with
 * something is a NUMERIC CAST, so that SQLite converts a text on the other side to a number as Oracle
 * does; and two text literals compare with blank-padded semantics (both are CHAR in Oracle). */

const char *const kKeywords[] = {
    "SELECT", "FROM",   "WHERE",     "GROUP",  "BY",     "HAVING", "ORDER",  "UNION",  "INTERSECT", "MINUS",
    "EXCEPT", "ALL",    "DISTINCT",  "UNIQUE", "AND",    "OR",     "NOT",    "IS",     "IN",        "LIKE",
    "ESCAPE", "BETWEEN", "EXISTS",   "AS",     "ON",     "JOIN",   "INNER",  "LEFT",   "RIGHT",     "FULL",
    "OUTER",  "CROSS",  "NATURAL",   "USING",  "WHEN",   "THEN",   "ELSE",   "END",    "ASC",       "DESC",
    "NULLS",  "INTO",   "VALUES",    "SET",    "UPDATE", "DELETE", "INSERT", "FOR",    "OF",        "NOWAIT",
    "WAIT",   "WITH",   "ANY",       "SOME",   "PRIOR",  "CONNECT", "START", "OVER",   "PARTITION", "RETURNING",
    "INTERVAL", "COLLATE", "SKIP",   "FIRST",  "LAST",   "CREATE", "VIEW",   "TABLE",  "REPLACE",   "FORCE"};

bool keyword(const std::string &w)
{
    for (const char *k : kKeywords)
        if (w == k)
            return true;
    return false;
}

struct ArithOp {
    const char *op;
    const char *fn;
    int prec; /* 2 binds tighter than 1 */
};

const ArithOp kArith[] = {
    {"+", "OSQ$ADD", 1}, {"-", "OSQ$SUB", 1}, {"||", "OSQ$CAT", 1}, {"*", "OSQ$MUL", 2}, {"/", "OSQ$DIV", 2},
};

const char *const kCompare[] = {"=", "<>", "!=", "^=", "<", ">", "<=", ">="};

/* True when op is one of the comparison operators. */
bool is_compare(const std::string &op)
{
    for (const char *k : kCompare)
        if (op == k)
            return true;
    return false;
}

/* Words that stand where a column could but are none. */
const char *const kPseudo[] = {"NULL", "SYSDATE", "SYSTIMESTAMP", "USER", "UID", "ROWNUM", "LEVEL",
                               "CURRENT_DATE", "CURRENT_TIMESTAMP", "TRUE", "FALSE"};

Tok made(SqlTokKind kind, const std::string &text, size_t pos = 0, size_t len = 0)
{
    return Tok{kind, pos, len, text, true};
}

struct OpRewriter {
    const char *s;
    const std::vector<Tok> &in;
    std::vector<Tok> out;
    bool lone = false; /* the operand being written is a whole expression, no operator beside it */

    std::string text(size_t i) const { return sqlmap_tok_text(s, in[i]); }
    bool op_is(size_t i, const char *op) const { return i < in.size() && in[i].kind == TK_OP && text(i) == op; }
    bool word_is(size_t i, const char *w) const
    {
        return i < in.size() && in[i].kind == TK_IDENT && in[i].up == w;
    }
    bool name_at(size_t i) const
    {
        return i < in.size() && ((in[i].kind == TK_IDENT && !keyword(in[i].up)) || in[i].kind == TK_QIDENT);
    }
    bool compare_at(size_t i) const
    {
        for (const char *c : kCompare)
            if (op_is(i, c))
                return true;
        return false;
    }
    const ArithOp *arith_at(size_t i) const
    {
        for (const ArithOp &a : kArith)
            if (op_is(i, a.op))
                return &a;
        return nullptr;
    }
    size_t close_of(size_t i, size_t e) const /* the ')' matching the '(' at i, or e */
    {
        int d = 0;
        for (size_t q = i; q < e; q++) {
            if (op_is(q, "("))
                d++;
            else if (op_is(q, ")") && --d == 0)
                return q;
        }
        return e;
    }
    /* End (exclusive) of the operand starting at i, or i when none starts there. */
    size_t operand_end(size_t i, size_t e) const
    {
        if (i >= e)
            return i;
        const Tok &k = in[i];
        if (op_is(i, "+") || op_is(i, "-")) {
            size_t j = operand_end(i + 1, e);
            return j > i + 1 ? j : i;
        }
        if (k.kind == TK_NUMBER || k.kind == TK_STRING || k.kind == TK_PLACE)
            return i + 1;
        if (op_is(i, "(")) {
            size_t c = close_of(i, e);
            return c < e ? c + 1 : i;
        }
        if (word_is(i, "CASE")) {
            int d = 0;
            for (size_t q = i; q < e; q++) {
                if (word_is(q, "CASE"))
                    d++;
                else if (word_is(q, "END") && --d == 0)
                    return q + 1;
            }
            return i;
        }
        if ((word_is(i, "DATE") || word_is(i, "TIMESTAMP")) && i + 1 < e && in[i + 1].kind == TK_STRING)
            return i + 2;
        if (!name_at(i))
            return i;
        size_t j = i;
        while (op_is(j + 1, ".") && j + 2 < e && (in[j + 2].kind == TK_IDENT || in[j + 2].kind == TK_QIDENT))
            j += 2;
        j++;
        if (j < e && op_is(j, "(") && !(op_is(j + 1, "+") && op_is(j + 2, ")"))) {
            size_t c = close_of(j, e);
            if (c >= e)
                return i;
            j = c + 1;
        }
        if (op_is(j, "(") && op_is(j + 1, "+") && op_is(j + 2, ")"))
            j += 3; /* the outer-join mark stays with its column */
        return j;
    }
    /* One operand, its insides rewritten. */
    void operand(size_t b, size_t e)
    {
        const Tok &k = in[b];
        if (e == b + 1) {
            single(b);
            return;
        }
        if (op_is(b, "+") || op_is(b, "-")) {
            out.push_back(k);
            operand(b + 1, e);
            return;
        }
        if (word_is(b, "DATE") || word_is(b, "TIMESTAMP")) {
            out.push_back(Tok{TK_IDENT, k.pos, k.len, k.up == "DATE" ? "OSQ$DATE" : "OSQ$TIMESTAMP", true});
            out.push_back(made(TK_OP, "("));
            out.push_back(in[b + 1]);
            out.push_back(made(TK_OP, ")"));
            return;
        }
        if (op_is(b, "(") || word_is(b, "CASE")) {
            out.push_back(k);
            copy(b + 1, e - 1);
            out.push_back(in[e - 1]);
            return;
        }
        /* a name, possibly a call */
        size_t j = b;
        while (j < e && !op_is(j, "("))
            out.push_back(in[j++]);
        if (j < e) {
            size_t c = close_of(j, e);
            out.push_back(in[j]);
            copy(j + 1, c);
            for (size_t q = c; q < e; q++)
                out.push_back(in[q]);
        }
    }
    void single(size_t i)
    {
        const Tok &k = in[i];
        bool compared = lone && ((i > 0 && compare_at(i - 1)) || compare_at(i + 1));
        if (k.kind == TK_NUMBER && compared) {
            out.push_back(Tok{TK_IDENT, k.pos, 0, "CAST", true});
            out.push_back(made(TK_OP, "("));
            out.push_back(k);
            out.push_back(made(TK_IDENT, "AS"));
            out.push_back(made(TK_IDENT, "NUMERIC"));
            out.push_back(made(TK_OP, ")"));
            return;
        }
        out.push_back(k);
    }
    void emit_fold(const std::vector<std::pair<size_t, size_t>> &opd, const std::vector<const ArithOp *> &ops,
                   size_t from, size_t to)
    {
        /* operands from..to (inclusive) joined by ops[from..to-1], left to right by precedence */
        if (from == to) {
            operand(opd[from].first, opd[from].second);
            return;
        }
        /* the last operator of the lowest precedence splits the chain */
        size_t split = to - 1;
        int low = 3;
        for (size_t q = from; q < to; q++)
            if (ops[q]->prec <= low) {
                low = ops[q]->prec;
                split = q;
            }
        out.push_back(Tok{TK_IDENT, in[opd[from].first].pos, 0, ops[split]->fn, true});
        out.push_back(made(TK_OP, "("));
        emit_fold(opd, ops, from, split);
        out.push_back(made(TK_OP, ","));
        emit_fold(opd, ops, split + 1, to);
        out.push_back(made(TK_OP, ")"));
    }
    void copy(size_t b, size_t e)
    {
        size_t i = b;
        while (i < e) {
            size_t j = operand_end(i, e);
            if (j == i) {
                out.push_back(in[i++]);
                continue;
            }
            std::vector<std::pair<size_t, size_t>> opd{{i, j}};
            std::vector<const ArithOp *> ops;
            for (;;) {
                const ArithOp *a = j < e ? arith_at(j) : nullptr;
                size_t k = a ? operand_end(j + 1, e) : j;
                if (!a || k == j + 1)
                    break;
                ops.push_back(a);
                opd.push_back({j + 1, k});
                j = k;
            }
            lone = ops.empty();
            emit_fold(opd, ops, 0, ops.size());
            lone = false;
            i = j;
        }
    }
};

/* Two literals on both sides of a comparison: texts compare blank-padded, a text beside a number is
 * converted to it (one that is no number raises ORA-01722 when the statement runs). */
void compare_literals(const char *s, std::vector<Tok> *toks)
{
    std::vector<Tok> &t = *toks;
    auto whole = [&](size_t i, bool left) {
        size_t o = left ? i - 1 : i + 1;
        if (left && i == 0)
            return true;
        if (o >= t.size() || t[o].kind != TK_OP)
            return true;
        std::string x = sqlmap_tok_text(s, t[o]);
        return !(x == "+" || x == "-" || x == "*" || x == "/" || x == "||" || x == ".");
    };
    for (size_t c = 1; c + 1 < t.size(); c++) {
        if (t[c].kind != TK_OP)
            continue;
        std::string op = sqlmap_tok_text(s, t[c]);
        bool cmp = is_compare(op);
        Tok &l = t[c - 1], &r = t[c + 1];
        if (!cmp || !whole(c - 1, true) || !whole(c + 1, false))
            continue;
        if (l.kind == TK_STRING && r.kind == TK_STRING) {
            for (Tok *x : {&l, &r}) {
                std::string v = sqlmap_tok_value(s, *x);
                while (!v.empty() && v.back() == ' ')
                    v.pop_back();
                *x = Tok{TK_STRING, x->pos, x->len, v.empty() ? std::string("NULL") : sql_literal(v), true};
            }
        }
    }
}

/* A column compared with literals: Oracle converts the character side to a number when the other side is a
 * number, so a text that is no number is ORA-01722 where SQLite would compare it unequal; and a number
 * column compared with a text that is no number converts the text, ORA-01722 as well. The condition
 * "c op lit" (also "lit op c", "c [NOT] BETWEEN lit AND lit" and "c [NOT] IN (lit, ...)") becomes
 * "(OSQ$NUMCHK(c) AND c op lit)" or "(OSQ$TXTCHK(c) AND ...)": the check raises the error for such a row
 * and is true otherwise, and the comparison keeps its own term, so an index on c still serves it. Number
 * bounds of BETWEEN are NUMERIC casts, so that SQLite converts a text column to a number as the
 * comparison operators do; a list of numbers after IN becomes "c = n1 OR c = n2 ...", since SQLite
 * compares an IN list in the column's own affinity (and turns the ORs back into an IN on a number
 * column); a long list is ORed in nested halves. A text that is no number is a TEXT cast: SQLite compares it as before, but does not put a
 * constant without affinity in the column's place in the check ("c = 'x'" would make it check 'x'). Only a condition's place is rewritten (after WHERE, AND, OR, NOT, WHEN, HAVING, ON or a
 * parenthesis), never an assignment of UPDATE's SET. A placeholder stands for a literal of its bind's
 * kind when the compile tells it (a number, a text that is no number), and is left as it is otherwise. */
struct ColumnCompare {
    const char *s;
    const std::vector<Tok> &t;
    const std::map<size_t, char> *binds; /* kinds of bind values by placeholder position ('N', 'T'), or null */
    bool *compares_bind;                 /* set when a column is compared with a placeholder */
    mutable bool place_seen = false;     /* literal() met a placeholder */

    /* One condition found: its tokens [b, e), the column's [cb, ce), the check ('N' or 'T') and its form
     * ('C' comparison, 'B' BETWEEN, 'I' IN, 'L' a literal on the left). */
    struct Found {
        size_t e, cb, ce;
        char check, form;
    };

    bool op(size_t i, const char *o) const
    {
        return i < t.size() && t[i].kind == TK_OP && sqlmap_tok_text(s, t[i]) == o;
    }
    bool word(size_t i, const char *w) const { return i < t.size() && t[i].kind == TK_IDENT && t[i].up == w; }
    bool compare(size_t i) const
    {
        for (const char *c : kCompare)
            if (op(i, c))
                return true;
        return false;
    }
    /* The token before a condition: where a condition starts. */
    bool condition_place(size_t i) const
    {
        static const char *const words[] = {"WHERE", "AND", "OR", "NOT", "WHEN", "HAVING", "ON"};
        if (op(i, "("))
            return true;
        for (const char *w : words)
            if (word(i, w))
                return true;
        return false;
    }
    /* A token after a whole operand: no operator of an expression, dot or call continues it. */
    bool operand_ends(size_t i) const
    {
        if (i >= t.size() || t[i].kind != TK_OP)
            return true;
        std::string x = sqlmap_tok_text(s, t[i]);
        return !(x == "+" || x == "-" || x == "*" || x == "/" || x == "||" || x == "." || x == "(");
    }
    bool name(size_t i) const { return i < t.size() && (t[i].kind == TK_IDENT || t[i].kind == TK_QIDENT); }
    /* End of the column reference [a.]b[.c] starting at b, or b when none starts there. */
    size_t column_end(size_t b) const
    {
        if (!name(b) || t[b].made || (t[b].kind == TK_IDENT && keyword(t[b].up)))
            return b;
        if (t[b].kind == TK_IDENT)
            for (const char *p : kPseudo)
                if (t[b].up == p)
                    return b;
        size_t e = b + 1;
        while (op(e, ".") && name(e + 1))
            e += 2;
        if (word(e - 1, "NEXTVAL") || word(e - 1, "CURRVAL"))
            return b; /* a sequence: taking it twice would take two numbers */
        return operand_ends(e) ? e : b;
    }
    /* A literal at i ([sign] number or text): its end, and its kind ('N' a number, 'T' a text that is no
     * number, 'S' a text that is one); i when none. */
    size_t literal(size_t i, char *kind) const
    {
        size_t j = i;
        if (op(j, "-") || op(j, "+"))
            j++;
        if (j >= t.size() || t[j].made)
            return i;
        if (t[j].kind == TK_NUMBER)
            *kind = 'N';
        else if (t[j].kind == TK_PLACE) {
            /* a bind value: a number, or a text that is no number, compares as such a literal would */
            place_seen = true;
            auto k = binds ? binds->find(t[j].pos) : std::map<size_t, char>::const_iterator();
            if (!binds || k == binds->end())
                return i;
            *kind = k->second;
        } else if (t[j].kind == TK_STRING && j == i) {
            std::string v = sqlmap_tok_value(s, t[j]);
            if (v.empty())
                return i; /* NULL */
            *kind = ops_number_text(v.data(), v.size()) ? 'S' : 'T';
        } else
            return i;
        return operand_ends(j + 1) ? j + 1 : i;
    }
    /* The literals after the column ending at i: the end of the condition, its check and form. */
    size_t right_side(size_t i, char *check, char *form) const
    {
        *check = 0;
        char k = 0;
        auto note = [&](char lk) {
            if (lk == 'N' && !*check)
                *check = 'N';
            if (lk == 'T')
                *check = 'T';
        };
        if (compare(i)) {
            size_t e = literal(i + 1, &k);
            if (e == i + 1)
                return i;
            note(k);
            *form = 'C';
            return e;
        }
        size_t j = i;
        if (word(j, "NOT"))
            j++;
        if (word(j, "BETWEEN")) {
            size_t a = literal(j + 1, &k);
            if (a == j + 1 || !word(a, "AND"))
                return i;
            note(k);
            size_t b = literal(a + 1, &k);
            if (b == a + 1)
                return i;
            note(k);
            *form = 'B';
            return b;
        }
        if (word(j, "IN") && op(j + 1, "(")) {
            size_t q = j + 2;
            for (;;) {
                size_t e = literal(q, &k);
                if (e == q)
                    return i;
                note(k);
                if (op(e, ")")) {
                    *form = 'I';
                    return e + 1;
                }
                if (!op(e, ","))
                    return i;
                q = e + 1;
            }
        }
        return i;
    }
    /* A condition starting at b, or false. */
    bool condition(size_t b, Found *f) const
    {
        size_t e = column_end(b);
        if (e > b) {
            place_seen = false;
            size_t r = right_side(e, &f->check, &f->form);
            *compares_bind |= place_seen;
            if (r > e && f->check) {
                *f = Found{r, b, e, f->check, f->form};
                return true;
            }
        }
        char k = 0;
        place_seen = false;
        size_t l = literal(b, &k);
        if (place_seen) {
            size_t p = l > b ? l : b + 1 + (op(b, "-") || op(b, "+")); /* past the placeholder */
            *compares_bind |= compare(p) && column_end(p + 1) > p + 1;
        }
        if (l > b && compare(l) && (k == 'N' || k == 'T')) {
            size_t c2 = column_end(l + 1);
            if (c2 > l + 1) {
                *f = Found{c2, l + 1, c2, k, 'L'};
                return true;
            }
        }
        return false;
    }
    /* Literals of [b, e) of kind k as casts (numbers NUMERIC, texts that are no number TEXT), the rest as it
     * is; with places_only only bind values. */
    void cast_literals(size_t b, size_t e, char want, std::vector<Tok> *out, bool places_only = false) const
    {
        for (size_t q = b; q < e; q++) {
            char k = 0;
            size_t l = literal(q, &k);
            bool place = l > q && t[l - 1].kind == TK_PLACE;
            if (l == q || k != want || (places_only && !place)) {
                out->push_back(t[q]);
                continue;
            }
            out->push_back(Tok{TK_IDENT, t[q].pos, 0, "CAST", true});
            out->push_back(made(TK_OP, "("));
            out->insert(out->end(), t.begin() + (long)q, t.begin() + (long)l);
            out->push_back(made(TK_IDENT, "AS"));
            out->push_back(made(TK_IDENT, want == 'N' ? "NUMERIC" : "TEXT"));
            out->push_back(made(TK_OP, ")"));
            q = l - 1;
        }
    }
    /* The IN list of numbers after column [cb, ce) as ORed equalities. A long list is ORed in nested
     * halves, so that the depth of the expression (which SQLite bounds) grows with the logarithm of its
     * length; SQLite flattens nested ORs again, and turns them back into an IN on a number column. */
    void in_as_equalities(const Found &f, std::vector<Tok> *out) const
    {
        size_t q = f.ce;
        if (word(q, "NOT"))
            out->push_back(t[q++]);
        std::vector<std::pair<size_t, size_t>> items;
        for (q += 2; q < f.e; q++) { /* past IN ( */
            char k = 0;
            size_t l = literal(q, &k);
            items.push_back({q, l});
            q = l; /* the comma or the closing parenthesis */
        }
        ored(f, items, 0, items.size(), out);
    }
    void ored(const Found &f, const std::vector<std::pair<size_t, size_t>> &items, size_t lo, size_t hi,
              std::vector<Tok> *out) const
    {
        out->push_back(made(TK_OP, "("));
        if (hi - lo > kOredGroup) {
            size_t mid = lo + (hi - lo) / 2;
            ored(f, items, lo, mid, out);
            out->push_back(made(TK_IDENT, "OR"));
            ored(f, items, mid, hi, out);
        } else {
            for (size_t i = lo; i < hi; i++) {
                out->insert(out->end(), t.begin() + (long)f.cb, t.begin() + (long)f.ce);
                out->push_back(made(TK_OP, "="));
                cast_literals(items[i].first, items[i].second, 'N', out);
                if (i + 1 < hi)
                    out->push_back(made(TK_IDENT, "OR"));
            }
        }
        out->push_back(made(TK_OP, ")"));
    }
    void emit(size_t b, const Found &f, std::vector<Tok> *out) const
    {
        out->push_back(made(TK_OP, "("));
        out->push_back(Tok{TK_IDENT, t[b].pos, 0, f.check == 'N' ? "OSQ$NUMCHK" : "OSQ$TXTCHK", true});
        out->push_back(made(TK_OP, "("));
        out->insert(out->end(), t.begin() + (long)f.cb, t.begin() + (long)f.ce);
        out->push_back(made(TK_OP, ")"));
        out->push_back(made(TK_IDENT, "AND"));
        if (f.check == 'N' && f.form == 'I') {
            in_as_equalities(f, out);
        } else if (f.check == 'N' && f.form == 'B') {
            out->insert(out->end(), t.begin() + (long)b, t.begin() + (long)f.ce);
            cast_literals(f.ce, f.e, 'N', out);
        } else if (f.check == 'T') {
            cast_literals(b, f.e, 'T', out);
        } else if (f.check == 'N') {
            cast_literals(b, f.e, 'N', out, true); /* a number bind: NUMERIC, so a text column converts */
        } else {
            out->insert(out->end(), t.begin() + (long)b, t.begin() + (long)f.e);
        }
        out->push_back(made(TK_OP, ")"));
    }
    /* Equalities ORed in one run; longer lists are split in halves. */
    static constexpr size_t kOredGroup = 32;
};

void compare_columns(const char *s, std::vector<Tok> *toks, size_t from, const std::map<size_t, char> *binds,
                     bool *compares_bind)
{
    ColumnCompare cc{s, *toks, binds, compares_bind};
    std::vector<Tok> out;
    bool changed = false;
    const std::vector<Tok> &t = *toks;
    for (size_t i = 0; i < t.size();) {
        ColumnCompare::Found f{};
        if (i < from || i == 0 || !cc.condition_place(i - 1) || !cc.condition(i, &f)) {
            out.push_back(t[i++]);
            continue;
        }
        cc.emit(i, f, &out);
        changed = true;
        i = f.e;
    }
    if (changed)
        *toks = std::move(out);
}

/* ---- rewrites of clauses SQLite does not have ---- */

bool tk_word(const std::vector<Tok> &t, size_t i, const char *w)
{
    return i < t.size() && t[i].kind == TK_IDENT && t[i].up == w;
}

bool tk_op(const char *s, const std::vector<Tok> &t, size_t i, const char *op)
{
    return i < t.size() && t[i].kind == TK_OP && sqlmap_tok_text(s, t[i]) == op;
}

/* the ')' matching the '(' at i, or t.size() */
size_t tk_close(const char *s, const std::vector<Tok> &t, size_t i)
{
    int d = 0;
    for (size_t q = i; q < t.size(); q++) {
        if (tk_op(s, t, q, "("))
            d++;
        else if (tk_op(s, t, q, ")") && --d == 0)
            return q;
    }
    return t.size();
}

/* the '(' matching the ')' at i, or t.size() */
size_t tk_open(const char *s, const std::vector<Tok> &t, size_t i)
{
    int d = 0;
    for (size_t q = i + 1; q-- > 0;) {
        if (tk_op(s, t, q, ")"))
            d++;
        else if (tk_op(s, t, q, "(") && --d == 0)
            return q;
    }
    return t.size();
}

void put_word(std::vector<Tok> *o, const char *w, size_t pos = 0)
{
    o->push_back(Tok{TK_IDENT, pos, 0, w, true});
}

void put_op(std::vector<Tok> *o, const char *op)
{
    o->push_back(made(TK_OP, op));
}

void put_range(std::vector<Tok> *o, const std::vector<Tok> &t, size_t b, size_t e)
{
    o->insert(o->end(), t.begin() + (long)b, t.begin() + (long)e);
}

/* TRIM([LEADING | TRAILING | BOTH] [set] FROM s) -> OSQ$TRIM(s, set, 'L' | 'T' | 'B') */
void rewrite_trim(const char *s, std::vector<Tok> *toks)
{
    std::vector<Tok> &t = *toks;
    for (size_t i = 0; i + 1 < t.size(); i++) {
        if (!tk_word(t, i, "TRIM") || !tk_op(s, t, i + 1, "(") || (i > 0 && tk_op(s, t, i - 1, ".")))
            continue;
        size_t close = tk_close(s, t, i + 1);
        if (close >= t.size())
            continue;
        size_t from = close;
        int d = 0;
        for (size_t q = i + 2; q < close; q++) {
            if (tk_op(s, t, q, "("))
                d++;
            else if (tk_op(s, t, q, ")"))
                d--;
            else if (d == 0 && tk_word(t, q, "FROM")) {
                from = q;
                break;
            }
        }
        if (from == close)
            continue;
        size_t b = i + 2;
        const char *side = "'B'";
        if (tk_word(t, b, "LEADING") || tk_word(t, b, "TRAILING") || tk_word(t, b, "BOTH")) {
            side = t[b].up == "LEADING" ? "'L'" : t[b].up == "TRAILING" ? "'T'" : "'B'";
            b++;
        }
        std::vector<Tok> o;
        put_word(&o, "OSQ$TRIM", t[i].pos);
        put_op(&o, "(");
        put_range(&o, t, from + 1, close);
        put_op(&o, ",");
        if (b < from)
            put_range(&o, t, b, from);
        else
            o.push_back(made(TK_STRING, "' '"));
        put_op(&o, ",");
        o.push_back(made(TK_STRING, side));
        put_op(&o, ")");
        o.front().len = t[i].len; /* the label of the call spans TRIM( ... ) */
        o.back().pos = t[close].pos;
        o.back().len = t[close].len;
        t.erase(t.begin() + (long)i, t.begin() + (long)close + 1);
        t.insert(t.begin() + (long)i, o.begin(), o.end());
    }
}

/* The first token of the operand that ends at token e (inclusive), or t.size() when none does. */
size_t operand_start(const char *s, const std::vector<Tok> &t, size_t e)
{
    auto name = [&](size_t q) {
        return q < t.size() && ((t[q].kind == TK_IDENT && !keyword(t[q].up)) || t[q].kind == TK_QIDENT);
    };
    size_t b = e;
    if (tk_op(s, t, e, ")")) {
        b = tk_open(s, t, e);
        if (b >= t.size())
            return t.size();
        if (b > 0 && name(b - 1))
            b--;
    } else if (name(e)) {
    } else if (t[e].kind == TK_NUMBER || t[e].kind == TK_STRING || t[e].kind == TK_PLACE) {
        return e;
    } else {
        return t.size();
    }
    while (b >= 2 && tk_op(s, t, b - 1, ".") && (t[b - 2].kind == TK_IDENT || t[b - 2].kind == TK_QIDENT))
        b -= 2;
    return b;
}

/* x op ALL (subquery) -> NOT EXISTS (WITH q(c) AS (subquery) SELECT 1 FROM q WHERE (x op c) IS NOT TRUE);
 * x op ANY (subquery) -> EXISTS (... WHERE x op c); with a list of values instead of the subquery, the
 * comparisons with each joined by AND (ALL) or OR (ANY). "= ANY" stays: the mapping writes it as IN. */
void rewrite_quantified(const char *s, std::vector<Tok> *toks)
{
    std::vector<Tok> &t = *toks;
    for (size_t i = 1; i + 2 < t.size(); i++) {
        if (t[i].kind != TK_OP)
            continue;
        std::string op = sqlmap_tok_text(s, t[i]);
        bool cmp = is_compare(op);
        bool all = tk_word(t, i + 1, "ALL");
        if (!cmp || !(all || tk_word(t, i + 1, "ANY") || tk_word(t, i + 1, "SOME")) || !tk_op(s, t, i + 2, "("))
            continue;
        if (!all && op == "=")
            continue;
        size_t close = tk_close(s, t, i + 2);
        size_t left = operand_start(s, t, i - 1);
        if (close >= t.size() || left >= t.size() || (left > 0 && tk_op(s, t, left - 1, ".")))
            continue;
        std::vector<Tok> x(t.begin() + (long)left, t.begin() + (long)i);
        std::vector<Tok> o;
        Tok optok = t[i];
        if (tk_word(t, i + 3, "SELECT") || tk_word(t, i + 3, "WITH")) {
            if (all)
                put_word(&o, "NOT", t[left].pos);
            put_word(&o, "EXISTS", t[left].pos);
            put_op(&o, "(");
            put_word(&o, "WITH");
            o.push_back(made(TK_QIDENT, "\"OSQ$Q\""));
            put_op(&o, "(");
            o.push_back(made(TK_QIDENT, "\"C\""));
            put_op(&o, ")");
            put_word(&o, "AS");
            put_range(&o, t, i + 2, close + 1);
            put_word(&o, "SELECT");
            o.push_back(made(TK_NUMBER, "1"));
            put_word(&o, "FROM");
            o.push_back(made(TK_QIDENT, "\"OSQ$Q\""));
            put_word(&o, "WHERE");
            put_op(&o, "(");
            put_range(&o, x, 0, x.size());
            o.push_back(optok);
            o.push_back(made(TK_QIDENT, "\"C\""));
            put_op(&o, ")");
            if (all) {
                put_word(&o, "IS");
                put_word(&o, "NOT");
                put_word(&o, "TRUE");
            }
            put_op(&o, ")");
        } else {
            put_op(&o, "(");
            size_t b = i + 3;
            int d = 0;
            for (size_t q = i + 3; q <= close; q++) {
                bool comma = d == 0 && tk_op(s, t, q, ",");
                if (tk_op(s, t, q, "("))
                    d++;
                else if (tk_op(s, t, q, ")") && q != close)
                    d--;
                if (!comma && q != close)
                    continue;
                if (b > i + 3)
                    put_word(&o, all ? "AND" : "OR");
                put_range(&o, x, 0, x.size());
                o.push_back(optok);
                put_op(&o, "(");
                put_range(&o, t, b, q);
                put_op(&o, ")");
                b = q + 1;
            }
            put_op(&o, ")");
        }
        t.erase(t.begin() + (long)left, t.begin() + (long)close + 1);
        t.insert(t.begin() + (long)left, o.begin(), o.end());
        i = left;
    }
}

/* ---- ROWNUM ----
 * A query level whose WHERE holds ROWNUM <= n (or <, =, >, >=, <> with a number, either way round) as one
 * of its ANDed conditions takes LIMIT instead: Oracle numbers the rows that pass the other conditions, so
 * the condition keeps the first n of them. A level that groups, aggregates or is DISTINCT is read from
 * the limited rows of its FROM instead. Elsewhere ROWNUM numbers the rows as they come out:
 * ROW_NUMBER() OVER (). */

struct Level {
    size_t select, from, where, clause_end, end; /* token indexes; where/from = end when absent */
    bool grouped;                               /* GROUP BY, DISTINCT or an aggregate */
};

const char *const kAggregates[] = {"COUNT", "SUM", "AVG", "MIN", "MAX", "STDDEV", "VARIANCE", "GROUP_CONCAT"};

Level level_of(const char *s, const std::vector<Tok> &t, size_t sel)
{
    Level L{sel, t.size(), t.size(), t.size(), t.size(), false};
    int d = 0;
    L.grouped = tk_word(t, sel + 1, "DISTINCT") || tk_word(t, sel + 1, "UNIQUE");
    for (size_t q = sel + 1; q < t.size(); q++) {
        if (tk_op(s, t, q, "(")) {
            if (d == 0 && L.from == t.size() && q > 0 && t[q - 1].kind == TK_IDENT)
                for (const char *a : kAggregates)
                    L.grouped |= t[q - 1].up == a;
            d++;
            continue;
        }
        if (tk_op(s, t, q, ")")) {
            if (d == 0) {
                L.end = q;
                break;
            }
            d--;
            continue;
        }
        if (t[q].kind == TK_SEMI) {
            L.end = q;
            break;
        }
        if (d != 0 || t[q].kind != TK_IDENT)
            continue;
        const std::string &w = t[q].up;
        if (w == "FROM" && L.from == t.size())
            L.from = q;
        else if (w == "WHERE" && L.where == t.size())
            L.where = q;
        else if (w == "GROUP" || w == "ORDER" || w == "UNION" || w == "INTERSECT" || w == "MINUS" ||
                 w == "EXCEPT" || w == "HAVING" || w == "CONNECT" || w == "START" ||
                 (w == "FOR" && tk_word(t, q + 1, "UPDATE"))) {
            if (L.clause_end == t.size())
                L.clause_end = q;
            if (w == "GROUP")
                L.grouped = true;
            if (w == "UNION" || w == "INTERSECT" || w == "MINUS" || w == "EXCEPT") {
                L.end = q;
                break;
            }
        }
    }
    if (L.clause_end > L.end)
        L.clause_end = L.end;
    return L;
}

/* The rows ROWNUM op n lets through: a limit >= 0, or -1 when it lets every row through. */
long rownum_limit(const std::string &op, double n)
{
    if (op == "<")
        return n <= 1 ? 0 : (long)std::ceil(n) - 1;
    if (op == "<=")
        return n < 1 ? 0 : (long)std::floor(n);
    if (op == "=")
        return n == 1 ? 1 : 0;
    if (op == ">")
        return n < 1 ? -1 : 0;
    if (op == ">=")
        return n <= 1 ? -1 : 0;
    /* <> != ^= */
    return n >= 1 && n == std::floor(n) ? (long)n - 1 : -1;
}

std::string flipped(const std::string &op)
{
    if (op == "<")
        return ">";
    if (op == ">")
        return "<";
    if (op == "<=")
        return ">=";
    if (op == ">=")
        return "<=";
    return op;
}

/* The ANDed conditions of a level's WHERE, each as [begin, end) of tokens (an AND inside BETWEEN ... AND ...
 * belongs to it); true when an OR stands at the top of the WHERE, so the conditions are not all ANDed. */
bool where_conditions(const char *s, const std::vector<Tok> &t, const Level &L,
                      std::vector<std::pair<size_t, size_t>> *conds)
{
    size_t wend = L.clause_end;
    size_t b = L.where + 1;
    int d = 0;
    bool between = false, has_or = false;
    for (size_t q = L.where + 1; q <= wend; q++) {
        if (q < wend && tk_op(s, t, q, "("))
            d++;
        else if (q < wend && tk_op(s, t, q, ")"))
            d--;
        if (q < wend && d == 0 && tk_word(t, q, "BETWEEN"))
            between = true;
        if (q < wend && d == 0 && tk_word(t, q, "OR"))
            has_or = true;
        bool sep = q == wend || (d == 0 && tk_word(t, q, "AND"));
        if (sep && q < wend && between) {
            between = false;
            continue;
        }
        if (sep) {
            conds->push_back({b, q});
            b = q + 1;
        }
    }
    return has_or;
}

/* Applies a ROWNUM condition of the level at sel; true when the tokens changed. */
bool rownum_level(const char *s, std::vector<Tok> *toks, size_t sel)
{
    std::vector<Tok> &t = *toks;
    Level L = level_of(s, t, sel);
    if (L.where >= L.end)
        return false;
    size_t wend = L.clause_end;
    /* the ANDed conditions of the WHERE */
    std::vector<std::pair<size_t, size_t>> conds;
    if (where_conditions(s, t, L, &conds))
        return false;
    long limit = -1;
    bool found = false;
    std::vector<std::pair<size_t, size_t>> keep;
    for (auto &c : conds) {
        bool hit = false;
        if (c.second - c.first == 3 && t[c.first + 1].kind == TK_OP) {
            std::string op = sqlmap_tok_text(s, t[c.first + 1]);
            size_t num = tk_word(t, c.first, "ROWNUM") ? c.first + 2 : tk_word(t, c.first + 2, "ROWNUM") ? c.first : 0;
            bool cmp = is_compare(op);
            if (cmp && num && t[num].kind == TK_NUMBER) {
                double n = strtod(sqlmap_tok_text(s, t[num]).c_str(), nullptr);
                long l = rownum_limit(num == c.first ? flipped(op) : op, n);
                if (l >= 0)
                    limit = limit < 0 ? l : std::min(limit, l);
                hit = found = true;
            }
        }
        if (!hit)
            keep.push_back(c);
    }
    if (!found)
        return false;
    std::vector<Tok> where;
    for (size_t k = 0; k < keep.size(); k++) {
        if (k)
            put_word(&where, "AND");
        put_range(&where, t, keep[k].first, keep[k].second);
    }
    std::vector<Tok> lim;
    if (limit >= 0) {
        put_word(&lim, "LIMIT");
        lim.push_back(made(TK_NUMBER, std::to_string(limit)));
    }
    std::vector<Tok> o;
    if (L.grouped && limit >= 0) {
        /* SELECT list FROM (SELECT * FROM from [WHERE rest] LIMIT n) grouping... */
        put_range(&o, t, sel, L.from + 1);
        put_op(&o, "(");
        put_word(&o, "SELECT");
        put_op(&o, "*");
        put_word(&o, "FROM");
        put_range(&o, t, L.from + 1, L.where);
        if (!where.empty()) {
            put_word(&o, "WHERE");
            put_range(&o, where, 0, where.size());
        }
        put_range(&o, lim, 0, lim.size());
        put_op(&o, ")");
        put_range(&o, t, wend, L.end);
    } else {
        put_range(&o, t, sel, L.where);
        if (!where.empty()) {
            put_word(&o, "WHERE");
            put_range(&o, where, 0, where.size());
        }
        size_t tail_end = L.end;
        size_t for_at = L.end;
        for (size_t q = wend; q < L.end; q++)
            if (tk_word(t, q, "FOR") && tk_word(t, q + 1, "UPDATE"))
                for_at = q;
        put_range(&o, t, wend, for_at);
        put_range(&o, lim, 0, lim.size());
        put_range(&o, t, for_at, tail_end);
    }
    t.erase(t.begin() + (long)sel, t.begin() + (long)L.end);
    t.insert(t.begin() + (long)sel, o.begin(), o.end());
    return true;
}

/* A scalar subquery gives one row at most (ORA-01427), where SQLite takes its first row: the one item of
 * a plain subquery in an expression becomes OSQ$ONE(item), an aggregate that raises the error at a second
 * row. A subquery that groups, aggregates, is DISTINCT or compound is left as it is. */
void rewrite_scalar_subqueries(const char *s, std::vector<Tok> *toks)
{
    std::vector<Tok> &t = *toks;
    static const char *const after[] = {"=", "<>", "!=", "^=", "<", ">", "<=", ">=", "+", "-", "*", "/", "||"};
    for (size_t i = 1; i + 1 < t.size(); i++) {
        if (!tk_op(s, t, i, "(") || !tk_word(t, i + 1, "SELECT"))
            continue;
        const Tok &p = t[i - 1];
        bool scalar = false;
        if (p.kind == TK_OP) {
            std::string x = sqlmap_tok_text(s, p);
            for (const char *a : after)
                scalar |= x == a;
            if (x == "(" && i >= 2 && t[i - 2].kind == TK_IDENT && !keyword(t[i - 2].up))
                scalar = true; /* an argument of a function */
            if (x == ",") {
                /* in a select list: a SELECT before it at the same depth, no FROM between */
                int d = 0;
                for (size_t q = i - 1; q-- > 0;) {
                    if (tk_op(s, t, q, ")"))
                        d++;
                    else if (tk_op(s, t, q, "(")) {
                        if (d-- == 0)
                            break;
                    } else if (d == 0 && tk_word(t, q, "FROM"))
                        break;
                    else if (d == 0 && tk_word(t, q, "SELECT")) {
                        scalar = true;
                        break;
                    }
                }
            }
        } else if (p.kind == TK_IDENT) {
            scalar = p.up == "SELECT" || p.up == "THEN" || p.up == "ELSE" || p.up == "WHEN" || p.up == "DISTINCT";
        }
        if (!scalar)
            continue;
        size_t close = tk_close(s, t, i);
        Level L = level_of(s, t, i + 1);
        if (close >= t.size() || L.grouped || L.end != close || L.from >= L.end)
            continue;
        bool one = true;
        int d = 0;
        for (size_t q = i + 2; q < L.from; q++) {
            if (tk_op(s, t, q, "("))
                d++;
            else if (tk_op(s, t, q, ")"))
                d--;
            else if (d == 0 && tk_op(s, t, q, ","))
                one = false;
        }
        if (!one || tk_word(t, i + 2, "ALL") || L.from == i + 2)
            continue;
        std::vector<Tok> o;
        o.push_back(made(TK_QIDENT, "\"OSQ$ONE\""));
        put_op(&o, "(");
        t.insert(t.begin() + (long)L.from, made(TK_OP, ")"));
        t.insert(t.begin() + (long)i + 2, o.begin(), o.end());
    }
}

void rewrite_rownum(const char *s, std::vector<Tok> *toks)
{
    std::vector<Tok> &t = *toks;
    bool any = false;
    for (const Tok &k : t)
        any |= k.kind == TK_IDENT && k.up == "ROWNUM";
    if (!any)
        return;
    for (size_t i = 0; i < t.size(); i++)
        if (tk_word(t, i, "SELECT"))
            rownum_level(s, toks, i);
    for (size_t i = 0; i < t.size(); i++) {
        if (!tk_word(t, i, "ROWNUM") || (i > 0 && tk_op(s, t, i - 1, ".")))
            continue;
        std::vector<Tok> o;
        put_word(&o, "ROW_NUMBER", t[i].pos);
        o.back().len = t[i].len;
        put_op(&o, "(");
        put_op(&o, ")");
        put_word(&o, "OVER");
        put_op(&o, "(");
        put_op(&o, ")");
        t.erase(t.begin() + (long)i);
        t.insert(t.begin() + (long)i, o.begin(), o.end());
    }
}

/* ---- the (+) form of outer joins ----
 * FROM a, b WHERE a.x = b.y(+) AND ... becomes FROM a LEFT JOIN b ON a.x = b.y WHERE ...: the ANDed
 * conditions of a level that mark a table's columns with (+) are that table's ON conditions. A condition
 * marking two tables is ORA-01468; a marked column without its table's name (or alias) is refused with
 * ORA-03001, as the table cannot be told from the text. */

bool outer_mark(const char *s, const std::vector<Tok> &t, size_t i)
{
    return tk_op(s, t, i, "(") && tk_op(s, t, i + 1, "+") && tk_op(s, t, i + 2, ")");
}

int rewrite_outer_level(const char *s, std::vector<Tok> *toks, size_t sel)
{
    std::vector<Tok> &t = *toks;
    Level L = level_of(s, t, sel);
    if (L.from >= L.end || L.where >= L.end)
        return 0;
    size_t wend = L.clause_end;
    bool marked = false;
    for (size_t q = L.where; q < wend; q++)
        marked |= outer_mark(s, t, q);
    if (!marked)
        return 0;
    /* the FROM items and their names */
    struct From {
        size_t b, e;
        std::vector<std::string> names;
        bool outer;
        std::vector<std::pair<size_t, size_t>> on;
    };
    std::vector<From> items;
    size_t b = L.from + 1;
    int d = 0;
    for (size_t q = L.from + 1; q <= L.where; q++) {
        if (q < L.where && tk_op(s, t, q, "("))
            d++;
        else if (q < L.where && tk_op(s, t, q, ")"))
            d--;
        if (q < L.where && d == 0 && (tk_word(t, q, "JOIN") || tk_word(t, q, "ON")))
            return 25156; /* (+) beside ANSI joins */
        if (q < L.where && !(d == 0 && tk_op(s, t, q, ",")))
            continue;
        From f{b, q, {}, false, {}};
        if (q > b) {
            const Tok &last = t[q - 1];
            if ((last.kind == TK_IDENT || last.kind == TK_QIDENT) && q - 1 > b && !tk_op(s, t, q - 2, "."))
                f.names.push_back(sqlmap_tok_value(s, last)); /* the alias */
            size_t k = b;
            while (tk_op(s, t, k + 1, ".") && k + 2 < q)
                k += 2;
            if (t[k].kind == TK_IDENT || t[k].kind == TK_QIDENT)
                f.names.push_back(sqlmap_tok_value(s, t[k]));
        }
        items.push_back(f);
        b = q + 1;
    }
    /* the ANDed conditions */
    std::vector<std::pair<size_t, size_t>> conds, rest;
    if (where_conditions(s, t, L, &conds))
        return 1719; /* outer join operator (+) not allowed in operand of OR or IN */
    for (auto &c : conds) {
        std::string table;
        for (size_t q = c.first; q < c.second; q++) {
            if (!outer_mark(s, t, q))
                continue;
            if (q < 3 || !tk_op(s, t, q - 2, "."))
                return 3001;
            std::string name = sqlmap_tok_value(s, t[q - 3]);
            if (!table.empty() && table != name)
                return 1468;
            table = name;
        }
        if (table.empty()) {
            rest.push_back(c);
            continue;
        }
        From *f = nullptr;
        for (From &x : items)
            for (const std::string &n : x.names)
                if (n == table)
                    f = &x;
        if (!f)
            return 904;
        f->outer = true;
        f->on.push_back(c);
    }
    auto copy_cond = [&](std::vector<Tok> *o, std::pair<size_t, size_t> c) {
        for (size_t q = c.first; q < c.second; q++) {
            if (outer_mark(s, t, q)) {
                q += 2;
                continue;
            }
            o->push_back(t[q]);
        }
    };
    std::vector<Tok> o;
    put_range(&o, t, sel, L.from + 1);
    bool first = true;
    for (const From &f : items) {
        if (f.outer)
            continue;
        if (!first)
            put_op(&o, ",");
        put_range(&o, t, f.b, f.e);
        first = false;
    }
    if (first)
        return 1416; /* two tables cannot be outer-joined to each other */
    for (const From &f : items) {
        if (!f.outer)
            continue;
        put_word(&o, "LEFT");
        put_word(&o, "JOIN");
        put_range(&o, t, f.b, f.e);
        put_word(&o, "ON");
        for (size_t k = 0; k < f.on.size(); k++) {
            if (k)
                put_word(&o, "AND");
            put_op(&o, "(");
            copy_cond(&o, f.on[k]);
            put_op(&o, ")");
        }
    }
    if (!rest.empty()) {
        put_word(&o, "WHERE");
        for (size_t k = 0; k < rest.size(); k++) {
            if (k)
                put_word(&o, "AND");
            copy_cond(&o, rest[k]);
        }
    }
    put_range(&o, t, wend, L.end);
    t.erase(t.begin() + (long)sel, t.begin() + (long)L.end);
    t.insert(t.begin() + (long)sel, o.begin(), o.end());
    return 0;
}

/* Oracle error of a (+) the rewrite refuses, or 0 */
int rewrite_outer_joins(const char *s, std::vector<Tok> *toks)
{
    bool any = false;
    for (size_t i = 0; i + 2 < toks->size(); i++)
        any |= outer_mark(s, *toks, i);
    if (!any)
        return 0;
    for (size_t i = 0; i < toks->size(); i++)
        if (tk_word(*toks, i, "SELECT"))
            if (int e = rewrite_outer_level(s, toks, i))
                return e;
    return 0;
}

std::vector<Tok> rewrite_operators(const char *s, std::vector<Tok> toks, size_t from,
                                   const std::map<size_t, char> *binds, bool *compares_bind)
{
    rewrite_trim(s, &toks);
    rewrite_quantified(s, &toks);
    rewrite_rownum(s, &toks);
    rewrite_scalar_subqueries(s, &toks);
    compare_literals(s, &toks);
    compare_columns(s, &toks, from, binds, compares_bind);
    OpRewriter r{s, toks, {}};
    r.out.assign(toks.begin(), toks.begin() + (long)from);
    r.copy(from, toks.size());
    return std::move(r.out);
}

/* ---- the mapping walk ---- */

struct OrderState {
    bool active; /* inside an ORDER BY list at this depth */
    bool has_nulls;
    bool desc;
    bool any; /* the current item has tokens */
};

struct Mapper;
using Rewrite = bool (Mapper::*)();

struct Mapper {
    const char *s;
    std::vector<Tok> t; /* significant tokens */
    SqlMap *m;
    std::string own;
    std::string out;
    std::vector<OrderState> ord{OrderState{}}; /* per depth */
    int depth = 0;
    bool returning_seen = false;
    bool in_select_list = false;
    int select_depth = -1;
    size_t item_from = 0; /* output offset of the current select-list item */
    size_t item_tok = 0;  /* its first token */
    bool item_rewritten = false; /* a rewrite of the mapping walk changed the current item */
    size_t i = 0;         /* the token being mapped */

    Mapper(const char *text, std::vector<Tok> toks, SqlMap *map, const std::string &own_schema)
        : s(text), t(std::move(toks)), m(map), own(own_schema)
    {
    }

    const Tok *at(size_t k) const { return k < t.size() ? &t[k] : nullptr; }
    std::string text(size_t k) const { return sqlmap_tok_text(s, t[k]); }
    bool is_word(size_t k, const char *w) const
    {
        const Tok *x = at(k);
        return x && x->kind == TK_IDENT && x->up == w;
    }
    bool is_op(size_t k, const char *op) const
    {
        const Tok *x = at(k);
        return x && x->kind == TK_OP && text(k) == op;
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
    void emit_tok(size_t k) { emit(text(k)); }
    void mark() /* the current ORDER BY item has a token */
    {
        if (ord[depth].active)
            ord[depth].any = true;
    }
    void close_order_item()
    {
        OrderState &os = ord[depth];
        if (os.active && os.any && !os.has_nulls)
            out += os.desc ? " NULLS FIRST" : " NULLS LAST";
        os.any = false;
        os.has_nulls = false;
        os.desc = false;
    }
    void end_order()
    {
        close_order_item();
        ord[depth].active = false;
    }
    void push_depth()
    {
        depth++;
        if ((int)ord.size() <= depth)
            ord.resize(depth + 1);
        ord[depth] = OrderState{};
    }
    bool fail(int code, const std::string &detail = {})
    {
        if (!m->err) {
            m->err = code;
            m->errdetail = detail;
        }
        return true;
    }
    bool run();

    /* one function per kind of token */
    void on_semi();
    void on_place();
    void on_string();
    void on_qident();
    void on_op();
    void on_word();

    /* select-list items */
    void end_item();
    bool item_run_on(size_t b, size_t e) const;
    std::string label_of(size_t b, size_t e) const;

    /* one function per rewrite of a word; each answers true when it took the token */
    bool rw_select();
    bool rw_from();
    bool rw_order_by();
    bool rw_order_words();
    bool rw_for_update();
    bool rw_minus();
    bool rw_bare_call();
    bool rw_extract();
    bool rw_returning();
    bool rw_package();
    bool rw_sequence();
    bool rw_own_schema();
};

void Mapper::on_semi()
{
    if (i + 1 < t.size())
        fail(911); /* a trailing semicolon is dropped */
}

void Mapper::on_place()
{
    const Tok &k = t[i];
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
    mark();
}

void Mapper::on_string()
{
    const Tok &k = t[i];
    if (k.made) {
        emit(k.up);
    } else {
        std::string v = sqlmap_tok_value(s, k);
        if (v.empty())
            emit("NULL"); /* Oracle's empty text is NULL */
        else if (s[k.pos] == '\'')
            emit_tok(i);
        else
            emit(sql_literal(v)); /* N'...' and q'[...]' */
    }
    mark();
}

void Mapper::on_qident()
{
    std::string q = sqlmap_tok_value(s, t[i]);
    if (!own.empty() && q == own && is_op(i + 1, "."))
        emit("main");
    else
        emit_tok(i);
    mark();
}

void Mapper::on_op()
{
    std::string c = text(i);
    OrderState &os = ord[depth];
    if (c == "(") {
        emit("(");
        push_depth();
        return;
    }
    if (c == ")") {
        end_order();
        if (depth > 0)
            depth--;
        if (in_select_list && depth < select_depth)
            in_select_list = false;
        emit(")");
        mark();
        return;
    }
    if (c == ",") {
        if (os.active)
            close_order_item();
        if (in_select_list && depth == select_depth) {
            end_item();
            out += ",";
            item_from = out.size();
            item_tok = i + 1;
            return;
        }
        out += ",";
        return;
    }
    if (c == "=" && (is_word(i + 1, "ANY") || is_word(i + 1, "SOME")) && is_op(i + 2, "(")) {
        emit("IN");
        i++;
        return;
    }
    if (c == ".") {
        out += ".";
        return;
    }
    emit(c);
    if (os.active)
        os.any = true;
}

/* The label Oracle gives a select-list expression: its text upper-cased, without blanks. */
std::string Mapper::label_of(size_t b, size_t e) const
{
    size_t from = std::string::npos, to = 0;
    for (size_t k = b; k < e; k++)
        if (t[k].len) {
            from = std::min(from, t[k].pos);
            to = std::max(to, t[k].pos + t[k].len);
        }
    if (from == std::string::npos)
        return {};
    std::vector<Tok> toks;
    int err = 0;
    if (!sqlmap_tokens(s + from, to - from, &toks, &err))
        return {};
    std::string l;
    bool word = false; /* the last token was a word: a blank keeps two words apart */
    for (const Tok &k : toks) {
        bool w = k.kind != TK_OP && k.kind != TK_SEMI;
        if (w && word)
            l += ' ';
        l += k.kind == TK_IDENT ? k.up : sqlmap_tok_text(s + from, k);
        word = w;
    }
    return l;
}

/* Ends a select-list item at token i: keeps its mapped text, and names an item that the mapping rewrote
 * (and that has no alias) as Oracle would, so that its column label stays the text the user wrote. */
/* Two values side by side in a select-list item ("SELECT 1 2"), or a second name after an alias: Oracle
 * looks for FROM there. */
bool Mapper::item_run_on(size_t b, size_t e) const
{
    int d = 0;
    int names = 0; /* names after the item's expression: its alias */
    for (size_t k = b; k + 1 < e; k++) {
        const Tok &a = t[k], &n = t[k + 1];
        if (a.kind == TK_OP) {
            std::string x = text(k);
            d += x == "(" ? 1 : x == ")" ? -1 : 0;
        }
        if (d != 0 || a.made || n.made)
            continue;
        bool ends = a.kind == TK_NUMBER || a.kind == TK_STRING || a.kind == TK_PLACE || a.kind == TK_QIDENT ||
                    (a.kind == TK_IDENT && !keyword(a.up) && a.up != "CASE") || (a.kind == TK_OP && text(k) == ")");
        if (!ends)
            continue;
        if (n.kind == TK_NUMBER || n.kind == TK_STRING || n.kind == TK_PLACE)
            return true;
        if ((n.kind == TK_IDENT && !keyword(n.up)) || n.kind == TK_QIDENT) {
            if (++names > 1)
                return true;
        }
    }
    return false;
}

void Mapper::end_item()
{
    if (item_run_on(item_tok, std::min(i, t.size())))
        fail(923);
    m->items.push_back(out.substr(item_from));
    bool rewritten = item_rewritten;
    item_rewritten = false;
    for (size_t k = item_tok; k < i && k < t.size(); k++)
        rewritten |= t[k].made && t[k].kind != TK_STRING;
    if (!rewritten || i == 0)
        return;
    const Tok &last = t[i - 1];
    bool aliased = (last.kind == TK_IDENT || last.kind == TK_QIDENT) && !last.made && i >= 2 &&
                   !is_op(i - 2, ".");
    if (aliased)
        return;
    std::string l = label_of(item_tok, i), q;
    if (l.empty())
        return;
    for (char c : l) {
        q += c;
        if (c == '"')
            q += '"';
    }
    out += " AS \"" + q + "\"";
}

bool Mapper::rw_select()
{
    if (t[i].up != "SELECT" || in_select_list)
        return false;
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
        item_tok = i + 1;
    }
    return true;
}

bool Mapper::rw_from()
{
    if (t[i].up != "FROM" || !in_select_list || depth != select_depth)
        return false;
    end_item();
    in_select_list = false;
    emit("FROM");
    return true;
}

bool Mapper::rw_order_by()
{
    if (t[i].up != "ORDER" || !is_word(i + 1, "BY"))
        return false;
    end_order();
    emit("ORDER BY");
    i++;
    ord[depth].active = true;
    ord[depth].any = false;
    return true;
}

bool Mapper::rw_order_words()
{
    OrderState &os = ord[depth];
    if (!os.active)
        return false;
    const std::string &w = t[i].up;
    if (w == "DESC") {
        os.desc = true;
        emit("DESC");
        return true;
    }
    if (w == "ASC") {
        emit("ASC");
        return true;
    }
    if (w == "NULLS")
        os.has_nulls = true;
    if (w == "FOR" || w == "LIMIT" || w == "OFFSET" || w == "FETCH" || w == "UNION" || w == "MINUS" ||
        w == "INTERSECT" || w == "EXCEPT")
        end_order();
    else if (w != "NULLS" && w != "FIRST" && w != "LAST")
        os.any = true;
    return false;
}

/* FOR UPDATE [OF [[schema.]table.]column, ...] [NOWAIT | WAIT n | SKIP LOCKED] ends a query: it is
 * dropped (the caller takes the write lock instead), and anything after it is refused. */
bool Mapper::rw_for_update()
{
    if (t[i].up != "FOR" || !is_word(i + 1, "UPDATE") || depth != 0)
        return false;
    m->for_update = true;
    size_t j = i + 2, n = t.size();
    if (is_word(j, "OF")) {
        j++;
        for (;;) {
            if (j >= n || (t[j].kind != TK_IDENT && t[j].kind != TK_QIDENT)) {
                fail(904);
                return true;
            }
            j++;
            while (is_op(j, ".") && j + 1 < n && (t[j + 1].kind == TK_IDENT || t[j + 1].kind == TK_QIDENT))
                j += 2;
            if (!is_op(j, ","))
                break;
            j++;
        }
    }
    if (is_word(j, "NOWAIT")) {
        m->nowait = true;
        j++;
    } else if (is_word(j, "WAIT")) {
        if (j + 1 >= n || t[j + 1].kind != TK_NUMBER) {
            fail(30005);
            return true;
        }
        j += 2;
    } else if (is_word(j, "SKIP") && is_word(j + 1, "LOCKED")) {
        j += 2;
    }
    if (j < n && !(t[j].kind == TK_SEMI && j + 1 == n)) {
        fail(933);
        return true;
    }
    i = j - 1;
    return true;
}

bool Mapper::rw_minus()
{
    if (t[i].up != "MINUS")
        return false;
    emit("EXCEPT");
    return true;
}

/* USER, SYSDATE and SYSTIMESTAMP written bare are calls */
bool Mapper::rw_bare_call()
{
    const std::string &w = t[i].up;
    if ((w != "USER" && w != "SYSDATE" && w != "SYSTIMESTAMP") || is_op(i + 1, "(") || is_op(i + 1, "."))
        return false;
    emit(w + "()");
    mark();
    return true;
}

/* EXTRACT(field FROM x) -> EXTRACT('field', x) */
bool Mapper::rw_extract()
{
    if (t[i].up != "EXTRACT" || !is_op(i + 1, "(") || !at(i + 2) || t[i + 2].kind != TK_IDENT ||
        !is_word(i + 3, "FROM"))
        return false;
    emit("EXTRACT('" + t[i + 2].up + "',");
    push_depth();
    i += 3;
    return true;
}

/* RETURNING expr, ... INTO :a, ...: the expressions stay, the INTO targets become placeholders that take
 * no input */
bool Mapper::rw_returning()
{
    if (t[i].up != "RETURNING" || m->kind != SK_DML)
        return false;
    emit("RETURNING");
    size_t j = i + 1, n = t.size();
    int d = 0;
    for (; j < n; j++) {
        if (is_op(j, "("))
            d++;
        else if (is_op(j, ")"))
            d--;
        else if (d == 0 && is_word(j, "INTO"))
            break;
    }
    if (j >= n)
        return true;
    std::string exprs;
    for (size_t q = i + 1; q < j; q++) {
        if (t[q].kind == TK_PLACE) {
            fail(1036);
            return true;
        }
        std::string x = t[q].kind == TK_IDENT ? t[q].up : text(q);
        if (x == ",") {
            exprs += ",";
            continue;
        }
        if (!exprs.empty() && exprs.back() != ',' && exprs.back() != '(' && x != ")" && x != "(")
            exprs += ' ';
        exprs += x;
    }
    emit(exprs);
    returning_seen = true;
    for (size_t q = j + 1; q < n; q++) {
        if (t[q].kind == TK_PLACE) {
            std::string name(s + t[q].pos + 1, t[q].len - 1);
            for (char &ch : name)
                ch = (char)toupper((unsigned char)ch);
            m->places.push_back(SqlPlaceholder{name, 0});
        } else if (t[q].kind == TK_SEMI && q + 1 < n) {
            fail(911);
            return true;
        }
    }
    i = n;
    return true;
}

/* pkg.fn( of a package the library provides: its function goes by the name "PKG.FN" */
bool Mapper::rw_package()
{
    if (!is_op(i + 1, ".") || !at(i + 2) || t[i + 2].kind != TK_IDENT || !is_op(i + 3, "(") ||
        !package_known(t[i].up))
        return false;
    emit("\"" + t[i].up + "." + t[i + 2].up + "\"");
    i += 2;
    mark();
    return true;
}

/* seq.NEXTVAL and seq.CURRVAL (also own_schema.seq.NEXTVAL) */
bool Mapper::rw_sequence()
{
    size_t k = i;
    if (!own.empty() && t[i].up == own && is_op(i + 1, ".") && at(i + 2) && t[i + 2].kind == TK_IDENT)
        k = i + 2;
    if (!is_op(k + 1, ".") || !(is_word(k + 2, "NEXTVAL") || is_word(k + 2, "CURRVAL")) ||
        (t[k].kind != TK_IDENT && t[k].kind != TK_QIDENT))
        return false;
    emit(std::string("\"OSQ$") + t[k + 2].up + "\"(" + sql_literal(sqlmap_tok_value(s, t[k])) + ")");
    i = k + 2;
    item_rewritten = true;
    mark();
    return true;
}

bool Mapper::rw_own_schema()
{
    if (own.empty() || t[i].up != own || !is_op(i + 1, "."))
        return false;
    emit("main");
    return true;
}

const Rewrite kWordRewrites[] = {
    &Mapper::rw_select,   &Mapper::rw_from,      &Mapper::rw_order_by, &Mapper::rw_order_words,
    &Mapper::rw_for_update, &Mapper::rw_minus,   &Mapper::rw_bare_call, &Mapper::rw_extract,
    &Mapper::rw_returning, &Mapper::rw_package,  &Mapper::rw_sequence, &Mapper::rw_own_schema,
};

void Mapper::on_word()
{
    bool after_dot = i > 0 && is_op(i - 1, ".");
    if (!after_dot && !t[i].made)
        for (Rewrite r : kWordRewrites)
            if ((this->*r)())
                return;
    const std::string &w = t[i].up;
    if (w.find('$') != std::string::npos || w.find('#') != std::string::npos)
        emit("\"" + w + "\"");
    else
        emit(w);
    if (w != "NULLS" && w != "FIRST" && w != "LAST")
        mark();
}

bool Mapper::run()
{
    for (i = 0; i < t.size() && !m->err; i++) {
        switch (t[i].kind) {
        case TK_SEMI: on_semi(); break;
        case TK_PLACE: on_place(); break;
        case TK_STRING: on_string(); break;
        case TK_QIDENT: on_qident(); break;
        case TK_OP: on_op(); break;
        case TK_IDENT: on_word(); break;
        case TK_NUMBER:
            emit_tok(i);
            mark();
            break;
        default: break;
        }
    }
    if (m->err)
        return false;
    depth = 0;
    if (in_select_list) {
        i = t.size();
        end_item();
    }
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
    if (k.kind == TK_QIDENT)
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
    return i < t.size() && t[i].kind == TK_IDENT && t[i].up == w;
}

bool tok_op(const char *s, const std::vector<Tok> &t, size_t i, char c)
{
    return i < t.size() && t[i].kind == TK_OP && t[i].len == 1 && s[t[i].pos] == c;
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
    while (i < t.size() && (t[i].kind == TK_IDENT || t[i].kind == TK_QIDENT || tok_op(s, t, i, '.')))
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
                            if (t[r].kind == TK_IDENT || t[r].kind == TK_QIDENT)
                                table_pk.push_back(ident_name(s, t[r]));
                }
            }
            if (!constraint && (t[b].kind == TK_IDENT || t[b].kind == TK_QIDENT))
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
        Tok not_tok{TK_IDENT, pos, 0, "NOT"}, null_tok{TK_IDENT, pos, 0, "NULL"};
        t.insert(t.begin() + (long)at[k], {not_tok, null_tok});
    }
}


/* ---- the sizes of declared types ----
 * SQLite keeps any value in any column; Oracle refuses a text longer than VARCHAR2(n), CHAR(n) or RAW(n)
 * (ORA-12899) and a number beyond NUMBER(p, s) (ORA-01438). Each such column of CREATE TABLE gets a CHECK
 * calling OSQ$FIT (oci_ops.cpp), which raises the error with the column's name. */

struct SizedType {
    const char *name;
    char kind; /* 'B' bytes, 'N' number */
};

const SizedType kSized[] = {{"VARCHAR2", 'B'}, {"VARCHAR", 'B'},  {"NVARCHAR2", 'B'}, {"CHAR", 'B'},
                            {"NCHAR", 'B'},    {"RAW", 'B'},      {"NUMBER", 'N'},    {"NUMERIC", 'N'},
                            {"DECIMAL", 'N'}};

/* Values are kept as Oracle keeps them: CHAR(n) blank-padded to n bytes, NUMBER(p, s) rounded to s
 * places. Triggers after INSERT and UPDATE do it; a CHAR column compares with blank-padded semantics
 * (collation OSQ$CHAR, oci_ops.cpp). */
struct Kept {
    std::string col;
    long n;    /* CHAR: the length in bytes; NUMBER: the scale */
    bool pad;  /* CHAR, else NUMBER */
};

void kept_values(const std::string &table, const std::vector<Kept> &cols, std::vector<std::string> *after)
{
    if (cols.empty())
        return;
    auto q = [](const std::string &n) {
        std::string o = "\"";
        for (char c : n)
            o += c == '"' ? std::string("\"\"") : std::string(1, c);
        return o + "\"";
    };
    std::string set, when, names;
    for (const Kept &c : cols) {
        std::string col = q(c.col), n = std::to_string(c.n);
        if (c.pad) {
            /* n bytes: a character of several bytes takes as many places */
            std::string bytes = "LENGTH(CAST(" + col + " AS BLOB))";
            set += (set.empty() ? "" : ", ") + col + " = RPAD(" + col + ", " + n + " - " + bytes + " + LENGTH(" +
                   col + "))";
            when += (when.empty() ? "" : " OR ") + std::string("LENGTH(CAST(NEW.") + col + " AS BLOB)) < " + n;
        } else {
            set += (set.empty() ? "" : ", ") + col + " = ROUND(" + col + ", " + n + ")";
            when += (when.empty() ? "" : " OR ") + std::string("NEW.") + col + " <> ROUND(NEW." + col + ", " + n + ")";
        }
        names += (names.empty() ? "" : ", ") + col;
    }
    std::string body = " FOR EACH ROW WHEN " + when + " BEGIN UPDATE " + q(table) + " SET " + set +
                       " WHERE rowid = NEW.rowid; END";
    after->push_back("CREATE TRIGGER main." + q("OSQ$PAD$I$" + table) + " AFTER INSERT ON " + q(table) + body);
    after->push_back("CREATE TRIGGER main." + q("OSQ$PAD$U$" + table) + " AFTER UPDATE OF " + names + " ON " +
                     q(table) + body);
}

void column_size_checks(const char *s, std::vector<Tok> *toks, const std::string &owner,
                        std::vector<std::string> *after)
{
    std::vector<Tok> &t = *toks;
    size_t i = 1;
    if (tok_word(t, i, "GLOBAL") && tok_word(t, i + 1, "TEMPORARY"))
        i += 2;
    if (!tok_word(t, i, "TABLE"))
        return;
    i++;
    std::string table;
    while (i < t.size() && (t[i].kind == TK_IDENT || t[i].kind == TK_QIDENT || tok_op(s, t, i, '.'))) {
        if (!tok_op(s, t, i, '.'))
            table = ident_name(s, t[i]);
        i++;
    }
    if (!tok_op(s, t, i, '('))
        return;
    size_t close = tk_close(s, t, i);
    if (close >= t.size())
        return;
    struct Fit {
        size_t at; /* token index before which the CHECK goes */
        std::string col;
        char kind;
        long n, scale;
        bool fixed; /* CHAR: blank-padded */
    };
    std::vector<Fit> fits;
    std::vector<Kept> kept;
    size_t b = i + 1;
    int depth = 0;
    for (size_t j = b; j <= close; j++) {
        if (j < close && tok_op(s, t, j, '(')) {
            depth++;
            continue;
        }
        if (j < close && tok_op(s, t, j, ')')) {
            depth--;
            continue;
        }
        if (j < close && !(depth == 0 && tok_op(s, t, j, ',')))
            continue;
        /* one element: tokens b .. j-1; a column is name type [(n [, s] [BYTE|CHAR])] ... */
        if (b + 1 < j && (t[b].kind == TK_IDENT || t[b].kind == TK_QIDENT) && !tok_word(t, b, "CONSTRAINT") &&
            !tok_word(t, b, "PRIMARY") && !tok_word(t, b, "UNIQUE") && !tok_word(t, b, "FOREIGN") &&
            !tok_word(t, b, "CHECK") && t[b + 1].kind == TK_IDENT && tok_op(s, t, b + 2, '(') &&
            b + 3 < j && t[b + 3].kind == TK_NUMBER) {
            for (const SizedType &k : kSized) {
                if (t[b + 1].up != k.name)
                    continue;
                long n = atol(sqlmap_tok_text(s, t[b + 3]).c_str()), sc = 0;
                if (tok_op(s, t, b + 4, ',') && b + 5 < j) {
                    std::string x = sqlmap_tok_text(s, t[b + 5]);
                    if (tok_op(s, t, b + 5, '-') && b + 6 < j)
                        x = "-" + sqlmap_tok_text(s, t[b + 6]);
                    sc = atol(x.c_str());
                }
                char kind = k.kind;
                if (kind == 'B' && tok_word(t, b + 4, "CHAR"))
                    kind = 'C';
                bool fixed = t[b + 1].up == "CHAR" || t[b + 1].up == "NCHAR";
                if (fixed && n > 0)
                    kept.push_back(Kept{ident_name(s, t[b]), n, true});
                if (kind == 'N' && n > 0)
                    kept.push_back(Kept{ident_name(s, t[b]), sc, false});
                if (n > 0)
                    fits.push_back(Fit{j, ident_name(s, t[b]), kind, n, sc, fixed});
            }
        }
        b = j + 1;
    }
    for (size_t k = fits.size(); k-- > 0;) {
        const Fit &f = fits[k];
        std::string label = "\"" + owner + "\".\"" + table + "\".\"" + f.col + "\"", col = f.col, q;
        for (char c : col) {
            q += c;
            if (c == '"')
                q += '"';
        }
        std::vector<Tok> o;
        if (f.fixed) {
            put_word(&o, "COLLATE");
            o.push_back(made(TK_QIDENT, "\"OSQ$CHAR\""));
        }
        put_word(&o, "CHECK");
        put_op(&o, "(");
        o.push_back(made(TK_QIDENT, "\"OSQ$FIT\""));
        put_op(&o, "(");
        o.push_back(made(TK_QIDENT, "\"" + q + "\""));
        put_op(&o, ",");
        o.push_back(made(TK_STRING, sql_literal(std::string(1, f.kind))));
        put_op(&o, ",");
        o.push_back(made(TK_NUMBER, std::to_string(f.n)));
        put_op(&o, ",");
        o.push_back(made(TK_NUMBER, std::to_string(f.scale)));
        put_op(&o, ",");
        o.push_back(made(TK_STRING, sql_literal(label)));
        put_op(&o, ")");
        put_op(&o, ")");
        for (Tok &x : o)
            x.pos = t[f.at].pos;
        t.insert(t.begin() + (long)f.at, o.begin(), o.end());
    }
    kept_values(table, kept, after);
}


/* ---- grouping ----
 * SQLite lets a select list mix plain columns with aggregates and take any row's value; Oracle refuses
 * such a list: ORA-00937 without GROUP BY, ORA-00979 for a column that GROUP BY does not name. */


/* the end (exclusive) of an aggregate call starting at i (the name), or i when it is none or analytic */
size_t aggregate_end(const char *s, const std::vector<Tok> &t, size_t i, size_t e)
{
    if (t[i].kind != TK_IDENT || !tk_op(s, t, i + 1, "("))
        return i;
    bool agg = false;
    for (const char *a : kAggregates)
        agg |= t[i].up == a;
    size_t c = tk_close(s, t, i + 1);
    if (!agg || c >= e || tk_word(t, c + 1, "OVER") || tk_word(t, c + 1, "KEEP"))
        return i;
    return c + 1;
}

std::string range_text(const char *s, const std::vector<Tok> &t, size_t b, size_t e)
{
    std::string x;
    for (size_t q = b; q < e; q++)
        x += (t[q].kind == TK_IDENT ? t[q].up : sqlmap_tok_text(s, t[q])) + " ";
    return x;
}

/* Column names of [b, e) outside aggregate calls and subqueries; *agg when an aggregate is there. */
void plain_columns(const char *s, const std::vector<Tok> &t, size_t b, size_t e, std::vector<std::string> *cols,
                   bool *agg)
{
    for (size_t q = b; q < e; q++) {
        size_t ae = aggregate_end(s, t, q, e);
        if (ae > q) {
            *agg = true;
            q = ae - 1;
            continue;
        }
        if (tk_op(s, t, q, "(") && tk_word(t, q + 1, "SELECT")) {
            q = tk_close(s, t, q);
            continue;
        }
        bool name = (t[q].kind == TK_IDENT && !keyword(t[q].up)) || t[q].kind == TK_QIDENT;
        if (!name || t[q].made || tk_op(s, t, q + 1, "(") || (q > b && tk_op(s, t, q - 1, ".")))
            continue;
        if ((t[q].up == "DATE" || t[q].up == "TIMESTAMP") && q + 1 < e && t[q + 1].kind == TK_STRING)
            continue;
        bool pseudo = false;
        for (const char *p : kPseudo)
            pseudo |= t[q].kind == TK_IDENT && t[q].up == p;
        if (pseudo)
            continue;
        size_t last = q;
        while (tk_op(s, t, last + 1, ".") && last + 2 < e) {
            last += 2;
            if (tk_op(s, t, last, "*"))
                break;
        }
        if (!tk_op(s, t, last, "*"))
            cols->push_back(ident_name(s, t[last]));
        q = last;
    }
}

/* [b, e) without a trailing alias */
size_t item_end_without_alias(const char *s, const std::vector<Tok> &t, size_t b, size_t e)
{
    if (e - b < 2)
        return e;
    const Tok &last = t[e - 1], &prev = t[e - 2];
    if (!((last.kind == TK_IDENT && !keyword(last.up)) || last.kind == TK_QIDENT))
        return e;
    if (tk_word(t, e - 2, "AS"))
        return e - 2;
    bool ends = prev.kind == TK_STRING || prev.kind == TK_NUMBER || prev.kind == TK_QIDENT ||
                (prev.kind == TK_IDENT && !keyword(prev.up)) || tk_op(s, t, e - 2, ")");
    return ends && !tk_op(s, t, e - 2, ".") ? e - 1 : e;
}

/* The HAVING condition and the ORDER BY list of a query level (begin = end when absent). */
struct Clauses {
    size_t having_b, having_e, order_b, order_e;
};

Clauses having_and_order(const char *s, const std::vector<Tok> &t, const Level &L)
{
    Clauses c{0, 0, 0, 0};
    size_t *open_end = nullptr;
    int d = 0;
    for (size_t q = L.from; q < L.end; q++) {
        if (tk_op(s, t, q, "("))
            d++;
        else if (tk_op(s, t, q, ")"))
            d--;
        if (d != 0 || t[q].kind != TK_IDENT)
            continue;
        bool ends = t[q].up == "GROUP" || t[q].up == "ORDER" || t[q].up == "HAVING" ||
                    (t[q].up == "FOR" && tk_word(t, q + 1, "UPDATE"));
        if (!ends)
            continue;
        if (open_end)
            *open_end = q;
        open_end = nullptr;
        if (t[q].up == "HAVING") {
            c.having_b = q + 1;
            open_end = &c.having_e;
        } else if (t[q].up == "ORDER" && tk_word(t, q + 1, "BY")) {
            c.order_b = q + 2;
            open_end = &c.order_e;
        }
    }
    if (open_end)
        *open_end = L.end;
    return c;
}

int group_error(const char *s, const std::vector<Tok> &t)
{
    for (size_t sel = 0; sel < t.size(); sel++) {
        if (!tk_word(t, sel, "SELECT"))
            continue;
        Level L = level_of(s, t, sel);
        if (L.from >= L.end)
            continue;
        /* GROUP BY list */
        std::vector<std::string> groups, group_cols;
        bool grouped = false;
        int d = 0;
        for (size_t q = L.from; q < L.end; q++) {
            if (tk_op(s, t, q, "("))
                d++;
            else if (tk_op(s, t, q, ")"))
                d--;
            if (d != 0 || !tk_word(t, q, "GROUP") || !tk_word(t, q + 1, "BY"))
                continue;
            grouped = true;
            size_t b = q + 2, k = b;
            int dd = 0;
            for (; k <= L.end; k++) {
                bool stop = k == L.end || (dd == 0 && (tk_word(t, k, "HAVING") || tk_word(t, k, "ORDER") ||
                                                       tk_word(t, k, "FOR")));
                if (k < L.end && tk_op(s, t, k, "("))
                    dd++;
                else if (k < L.end && tk_op(s, t, k, ")"))
                    dd--;
                if (stop || (dd == 0 && tk_op(s, t, k, ","))) {
                    groups.push_back(range_text(s, t, b, k));
                    if (k == b + 1 || (k == b + 3 && tk_op(s, t, b + 1, ".")))
                        group_cols.push_back(ident_name(s, t[k - 1]));
                    b = k + 1;
                }
                if (stop)
                    break;
            }
            if (tk_word(t, b - 1, "ROLLUP") || tk_word(t, q + 2, "ROLLUP") || tk_word(t, q + 2, "CUBE") ||
                tk_word(t, q + 2, "GROUPING"))
                grouped = false; /* grouping sets: not checked */
            break;
        }
        /* the select-list items */
        struct Item {
            std::vector<std::string> cols;
            bool agg;
            std::string text;
        };
        std::vector<Item> items;
        std::vector<std::string> aliases;
        bool any_agg = false;
        size_t b = sel + 1;
        if (tk_word(t, b, "DISTINCT") || tk_word(t, b, "UNIQUE") || tk_word(t, b, "ALL"))
            b++;
        d = 0;
        for (size_t q = b; q <= L.from; q++) {
            if (q < L.from && tk_op(s, t, q, "("))
                d++;
            else if (q < L.from && tk_op(s, t, q, ")"))
                d--;
            if (q < L.from && !(d == 0 && tk_op(s, t, q, ",")))
                continue;
            size_t e = item_end_without_alias(s, t, b, q);
            if (e < q)
                aliases.push_back(ident_name(s, t[q - 1]));
            Item it{{}, false, range_text(s, t, b, e)};
            plain_columns(s, t, b, e, &it.cols, &it.agg);
            any_agg |= it.agg;
            items.push_back(it);
            b = q + 1;
        }
        Clauses cl = having_and_order(s, t, L);
        std::vector<std::string> having_cols;
        if (cl.having_b < cl.having_e)
            plain_columns(s, t, cl.having_b, cl.having_e, &having_cols, &any_agg);
        bool having = cl.having_b < cl.having_e;
        if (!grouped && !any_agg && !having)
            continue;
        /* without GROUP BY the query is one group: HAVING makes it one as aggregates do */
        int single = having ? 979 : 937;
        auto grouped_cols = [&](const std::vector<std::string> &cols) {
            for (const std::string &c : cols) {
                bool ok = false;
                for (const std::string &g : group_cols)
                    ok |= g == c;
                if (!ok)
                    return false;
            }
            return true;
        };
        auto whole = [&](const std::string &text) {
            for (const std::string &g : groups)
                if (g == text)
                    return true;
            return false;
        };
        for (const Item &it : items) {
            if (it.cols.empty())
                continue;
            if (!grouped)
                return single;
            if (!whole(it.text) && !grouped_cols(it.cols))
                return 979;
        }
        if (!having_cols.empty() && (!grouped || !grouped_cols(having_cols)))
            return 979;
        /* ORDER BY: positions, aliases and the select list's own items stand; other columns must be grouped.
         * The ORDER BY of a compound query sorts its result, not this level's groups. */
        bool compound = sel > 0 && (tk_word(t, sel - 1, "UNION") || tk_word(t, sel - 1, "ALL") ||
                                    tk_word(t, sel - 1, "INTERSECT") || tk_word(t, sel - 1, "MINUS") ||
                                    tk_word(t, sel - 1, "EXCEPT"));
        int dd = 0;
        for (size_t q = cl.order_b, ib = cl.order_b; !compound && q <= cl.order_e && ib < cl.order_e; q++) {
            if (q < cl.order_e && tk_op(s, t, q, "("))
                dd++;
            else if (q < cl.order_e && tk_op(s, t, q, ")"))
                dd--;
            if (q < cl.order_e && !(dd == 0 && tk_op(s, t, q, ",")))
                continue;
            size_t ie = q;
            while (ie > ib && (tk_word(t, ie - 1, "ASC") || tk_word(t, ie - 1, "DESC") ||
                               tk_word(t, ie - 1, "FIRST") || tk_word(t, ie - 1, "LAST") ||
                               tk_word(t, ie - 1, "NULLS")))
                ie--;
            size_t from = ib;
            ib = q + 1;
            if (ie == from + 1 && t[from].kind == TK_NUMBER)
                continue;
            if (ie == from + 1 && (t[from].kind == TK_IDENT || t[from].kind == TK_QIDENT) &&
                std::find(aliases.begin(), aliases.end(), ident_name(s, t[from])) != aliases.end())
                continue;
            std::string text = range_text(s, t, from, ie);
            bool selected = whole(text);
            for (const Item &it : items)
                selected |= it.text == text;
            if (selected)
                continue;
            std::vector<std::string> cols;
            bool agg = false;
            plain_columns(s, t, from, ie, &cols, &agg);
            if (cols.empty())
                continue;
            if (!grouped)
                return single;
            if (!grouped_cols(cols))
                return 979;
        }
    }
    return 0;
}

/* CREATE SEQUENCE name [START WITH n] [INCREMENT BY n] [MINVALUE n | NOMINVALUE] [MAXVALUE n |
 * NOMAXVALUE] [CYCLE | NOCYCLE] [CACHE n | NOCACHE] [ORDER | NOORDER], and DROP SEQUENCE name: the row
 * of the sequence in the schema's table (oci_seq.cpp). */
bool map_sequence(const char *s, const std::vector<Tok> &t, const std::string &own, SqlMap *m)
{
    size_t i = 2;
    std::string name;
    if (i < t.size() && (t[i].kind == TK_IDENT || t[i].kind == TK_QIDENT))
        name = ident_name(s, t[i++]);
    if (tk_op(s, t, i, ".") && i + 1 < t.size()) {
        if (name != own) {
            m->err = 1031; /* another schema's sequence: no DDL there */
            return false;
        }
        name = ident_name(s, t[i + 1]);
        i += 2;
    }
    if (name.empty()) {
        m->err = 2277;
        m->errdetail = "invalid sequence name";
        return false;
    }
    if (m->verb == "DROP") {
        if (i < t.size() && !(t[i].kind == TK_SEMI && i + 1 == t.size())) {
            m->err = 933;
            return false;
        }
        m->sequence = 2;
        m->sql = "DELETE FROM main.\"OSQ$SEQUENCES\" WHERE NAME = " + sql_literal(name);
        return true;
    }
    long long start = 0, incr = 1;
    bool has_start = false, cycle = false;
    std::string minv = "NULL", maxv = "NULL";
    auto number = [&](size_t k, long long *v) {
        bool neg = tk_op(s, t, k, "-");
        if (neg)
            k++;
        if (k >= t.size() || t[k].kind != TK_NUMBER)
            return (size_t)0;
        *v = strtoll(sqlmap_tok_text(s, t[k]).c_str(), nullptr, 10) * (neg ? -1 : 1);
        return k + 1;
    };
    while (i < t.size() && t[i].kind != TK_SEMI) {
        size_t next = 0;
        long long v = 0;
        if (tk_word(t, i, "START") && tk_word(t, i + 1, "WITH") && (next = number(i + 2, &v))) {
            start = v;
            has_start = true;
        } else if (tk_word(t, i, "INCREMENT") && tk_word(t, i + 1, "BY") && (next = number(i + 2, &v)) && v != 0) {
            incr = v;
        } else if (tk_word(t, i, "MINVALUE") && (next = number(i + 1, &v))) {
            minv = std::to_string(v);
        } else if (tk_word(t, i, "MAXVALUE") && (next = number(i + 1, &v))) {
            maxv = std::to_string(v);
        } else if (tk_word(t, i, "CACHE") && (next = number(i + 1, &v))) {
        } else if (tk_word(t, i, "CYCLE")) {
            cycle = true;
            next = i + 1;
        } else if (tk_word(t, i, "NOCYCLE") || tk_word(t, i, "NOCACHE") || tk_word(t, i, "ORDER") ||
                   tk_word(t, i, "NOORDER") || tk_word(t, i, "NOMINVALUE") || tk_word(t, i, "NOMAXVALUE")) {
            next = i + 1;
        }
        if (!next) {
            m->err = 933;
            return false;
        }
        i = next;
    }
    if (minv == "NULL" && incr > 0)
        minv = "1";
    if (maxv == "NULL" && incr < 0)
        maxv = "-1";
    if (!has_start)
        start = incr > 0 ? atoll(minv.c_str()) : atoll(maxv.c_str());
    m->sequence = 1;
    m->sql = "INSERT INTO main.\"OSQ$SEQUENCES\" (NAME, NEXT, INCR, MINV, MAXV, CYCLE) VALUES (" + sql_literal(name) +
             ", " + std::to_string(start) + ", " + std::to_string(incr) + ", " + minv + ", " + maxv + ", " +
             (cycle ? "1" : "0") + ")";
    return true;
}

/* A query or DML that ends where Oracle expects an expression (after WHERE, AND, an operator, ...), or
 * a select list that is empty: ORA-00936. */
bool missing_expression(const char *s, const std::vector<Tok> &t)
{
    static const char *const words[] = {"WHERE", "AND", "OR", "NOT", "BY", "HAVING", "ON", "SET", "SELECT",
                                        "IN", "LIKE", "BETWEEN", "THEN", "ELSE", "WHEN", "DISTINCT"};
    static const char *const ops[] = {"+", "-", "*", "/", "||", "=", "<", ">", "<=", ">=", "<>", "!=", "^=", "(", ","};
    size_t n = t.size();
    while (n > 0 && t[n - 1].kind == TK_SEMI)
        n--;
    if (n == 0)
        return false;
    const Tok &last = t[n - 1];
    if (last.kind == TK_IDENT)
        for (const char *w : words)
            if (last.up == w)
                return true;
    if (last.kind == TK_OP && !(n >= 2 && sqlmap_tok_text(s, last) == "*" && t[n - 2].kind == TK_OP))
        for (const char *o : ops)
            if (sqlmap_tok_text(s, last) == o && !(sqlmap_tok_text(s, last) == "*" && n >= 2 &&
                                                   t[n - 2].kind == TK_IDENT && t[n - 2].up == "SELECT"))
                return true;
    for (size_t i = 0; i + 1 < n; i++)
        if (t[i].kind == TK_IDENT && (t[i].up == "SELECT" || t[i].up == "WHERE") && t[i + 1].kind == TK_IDENT &&
            (t[i + 1].up == "FROM" || t[i + 1].up == "ORDER" || t[i + 1].up == "GROUP"))
            return true;
    return false;
}

/* Where the expressions of a statement start: everywhere in a query or DML, from the query of a CREATE
 * VIEW or CREATE TABLE ... AS SELECT; none in other DDL (its parentheses hold types, not expressions). */
size_t expression_start(const char *s, const std::vector<Tok> &t, SqlKind kind)
{
    if (kind == SK_QUERY || kind == SK_DML)
        return 0;
    if (kind != SK_DDL || t.empty() || t[0].up != "CREATE")
        return t.size();
    for (size_t i = 1; i + 1 < t.size(); i++)
        if (t[i].kind == TK_IDENT && t[i].up == "AS" &&
            ((t[i + 1].kind == TK_IDENT && (t[i + 1].up == "SELECT" || t[i + 1].up == "WITH")) ||
             (t[i + 1].kind == TK_OP && s[t[i + 1].pos] == '(')))
            return i + 1;
    return t.size();
}

} // namespace

bool sqlmap_map(const char *text, size_t len, const std::string &own_schema, SqlMap *m,
                const std::vector<char> *bind_kinds)
{
    *m = SqlMap{};
    std::vector<Tok> sig;
    if (!sqlmap_tokens(text, len, &sig, &m->err))
        return false;
    std::map<size_t, char> binds; /* by the placeholder's position in the text */
    if (bind_kinds) {
        size_t n = 0;
        for (const Tok &k : sig)
            if (k.kind == TK_PLACE && n < bind_kinds->size()) {
                if (char c = (*bind_kinds)[n]; c == 'N' || c == 'T')
                    binds[k.pos] = c;
                n++;
            }
    }
    if (sig.empty() || (sig.size() == 1 && sig[0].kind == TK_SEMI)) {
        m->err = 900;
        return false;
    }
    size_t first = 0;
    while (first < sig.size() && sig[first].kind == TK_OP && text[sig[first].pos] == '(')
        first++;
    if (first < sig.size() && sig[first].kind == TK_IDENT) {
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
        return i < sig.size() && sig[i].kind == TK_IDENT && sig[i].up == w;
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
        if (i < sig.size() && sig[i].kind != TK_SEMI) {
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
            if (i >= sig.size() || (sig[i].kind != TK_IDENT && sig[i].kind != TK_QIDENT)) {
                m->err = 933;
                return false;
            }
            m->savepoint = ident_name(text, sig[i]);
            m->kind = SK_ROLLBACK_TO;
            i++;
        }
        if (i < sig.size() && !(sig[i].kind == TK_SEMI && i + 1 == sig.size())) {
            m->err = 933;
            return false;
        }
        return true;
    }
    case SK_SAVEPOINT:
        if (sig.size() < 2 || (sig[1].kind != TK_IDENT && sig[1].kind != TK_QIDENT)) {
            m->err = 933;
            return false;
        }
        if (sig.size() > 2 && !(sig[2].kind == TK_SEMI && sig.size() == 3)) {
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
            if (sig[i].kind == TK_IDENT && sig[i].up == "SERIALIZABLE")
                m->serializable = true;
        return true;
    default: break;
    }
    if (m->kind == SK_DDL && (m->verb == "CREATE" || m->verb == "DROP") && word(1, "SEQUENCE"))
        return map_sequence(text, sig, own_schema, m);
    if (m->kind == SK_DDL && m->verb == "TRUNCATE") {
        /* TRUNCATE TABLE x -> DELETE FROM x */
        if (!word(1, "TABLE") || sig.size() < 3) {
            m->err = 903;
            return false;
        }
        std::vector<Tok> rest(sig.begin() + 2, sig.end());
        Mapper sub(text, rest, m, own_schema);
        if (!sub.run())
            return false;
        m->sql = "DELETE FROM " + sub.out;
        m->items.clear();
        return true;
    }
    if (m->kind == SK_QUERY || m->kind == SK_DML) {
        if (int e = rewrite_outer_joins(text, &sig)) {
            m->err = e;
            return false;
        }
    }
    if ((m->kind == SK_QUERY || m->kind == SK_DML) && missing_expression(text, sig)) {
        m->err = 936;
        return false;
    }
    if (m->kind == SK_QUERY || m->kind == SK_DML) {
        if (int g = group_error(text, sig)) {
            m->err = g;
            return false;
        }
    }
    Mapper mp(text, std::move(sig), m, own_schema);
    if (m->kind == SK_DDL && m->verb == "CREATE")
        pk_columns_not_null(text, &mp.t);
    if (m->kind == SK_DDL && m->verb == "CREATE" && !own_schema.empty())
        column_size_checks(text, &mp.t, own_schema, &m->after);
    if (size_t from = expression_start(text, mp.t, m->kind); from < mp.t.size())
        mp.t = rewrite_operators(text, std::move(mp.t), from, bind_kinds ? &binds : nullptr,
                                 &m->bind_compares);
    if (m->kind == SK_DDL && m->verb == "DROP") {
        /* DROP TABLE x CASCADE CONSTRAINTS / PURGE: SQLite has neither clause */
        while (mp.t.size() >= 2 && mp.t.back().kind == TK_SEMI)
            mp.t.pop_back();
        if (!mp.t.empty() && mp.t.back().kind == TK_IDENT && mp.t.back().up == "PURGE")
            mp.t.pop_back();
        if (mp.t.size() >= 2 && mp.t.back().kind == TK_IDENT && mp.t.back().up == "CONSTRAINTS" &&
            mp.t[mp.t.size() - 2].kind == TK_IDENT && mp.t[mp.t.size() - 2].up == "CASCADE") {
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

/* 1 when the statement at start is CREATE [OR REPLACE] PROCEDURE / FUNCTION / PACKAGE, whose body holds
 * semicolons of its own. */
static bool creates_plsql(const std::string &script, size_t start)
{
    std::vector<std::string> words;
    size_t i = start;
    while (words.size() < 4 && i < script.size()) {
        while (i < script.size() && isspace((unsigned char)script[i]))
            i++;
        size_t b = i;
        while (i < script.size() && isalpha((unsigned char)script[i]))
            i++;
        if (i == b)
            break;
        std::string w = script.substr(b, i - b);
        for (char &c : w)
            c = (char)toupper((unsigned char)c);
        words.push_back(w);
    }
    size_t k = words.size() >= 3 && words[1] == "OR" && words[2] == "REPLACE" ? 3 : 1;
    return !words.empty() && words[0] == "CREATE" && k < words.size() &&
           (words[k] == "PROCEDURE" || words[k] == "FUNCTION" || words[k] == "PACKAGE");
}

std::vector<std::string> sqlmap_split_script(const std::string &script)
{
    std::vector<std::string> out;
    std::vector<Tok> toks;
    int err = 0;
    if (!sqlmap_tokenize(script.data(), script.size(), &toks, &err)) {
        out.push_back(script);
        return out;
    }
    size_t start = 0;
    for (const Tok &k : toks) {
        bool slash_line =
            k.kind == TK_OP && script[k.pos] == '/' && (k.pos == 0 || script[k.pos - 1] == '\n') &&
            (k.pos + 1 >= script.size() || script[k.pos + 1] == '\n' || script[k.pos + 1] == '\r');
        if (k.kind == TK_SEMI && creates_plsql(script, start))
            continue; /* a procedure, function or package ends at a line holding only "/" */
        if (k.kind == TK_SEMI || slash_line) {
            std::string stmt = script.substr(start, k.pos - start);
            if (stmt.find_first_not_of(" \t\r\n") != std::string::npos)
                out.push_back(stmt);
            start = k.pos + k.len;
        }
    }
    std::string rest = script.substr(start);
    /* drop comment-only tails */
    std::vector<Tok> rt;
    if (sqlmap_tokenize(rest.data(), rest.size(), &rt, &err)) {
        bool any = false;
        for (auto &k : rt)
            any |= k.kind != TK_WS;
        if (any)
            out.push_back(rest);
    }
    return out;
}

/* A column compared with a text literal that is no number stands in "OSQ$TXTCHK(c) AND c = 'x'", whose
 * check raises ORA-01722 for a number column only when a row reaches it: a key or index on c finds no row
 * and the check never runs. The probe is "SELECT c1, c2 ... FROM <the statement's own FROM ...>" with
 * the checked columns of the statement's outermost query (none inside a subquery, none after a set
 * operator, whose names mean other columns), so that the library can read their declared types once, at
 * compile, whatever plan SQLite picks. An UPDATE's probe reads its table; "" when there is nothing to
 * check or no probe can be built (a WITH clause). */
std::string sqlmap_textchk_probe(const std::string &sql)
{
    if (sql.find("OSQ$TXTCHK") == std::string::npos)
        return "";
    std::vector<Tok> t;
    int err = 0;
    if (!sqlmap_tokens(sql.data(), sql.size(), &t, &err) || t.empty() || tk_word(t, 0, "WITH"))
        return "";
    const char *s = sql.c_str();
    std::vector<bool> open; /* the parentheses open at a token: true for a subquery's */
    size_t subqueries = 0, from = t.size(), set = t.size(), where = t.size(), cut = t.size();
    std::string cols;
    bool update = tk_word(t, 0, "UPDATE");
    for (size_t i = 0; i < t.size(); i++) {
        if (tk_op(s, t, i, "(")) {
            bool sub = tk_word(t, i + 1, "SELECT") || tk_word(t, i + 1, "WITH");
            open.push_back(sub);
            subqueries += sub;
            continue;
        }
        if (tk_op(s, t, i, ")")) {
            if (!open.empty()) {
                subqueries -= open.back();
                open.pop_back();
            }
            continue;
        }
        if (open.empty()) {
            if (tk_word(t, i, "UNION") || tk_word(t, i, "INTERSECT") || tk_word(t, i, "MINUS") ||
                tk_word(t, i, "EXCEPT") || tk_word(t, i, "RETURNING") ||
                (tk_word(t, i, "ORDER") && tk_word(t, i + 1, "BY"))) { /* ORDER BY may name select aliases */
                cut = i;
                break;
            }
            if (tk_word(t, i, "FROM") && from == t.size())
                from = i;
            if (update && tk_word(t, i, "SET") && set == t.size())
                set = i;
            if (tk_word(t, i, "WHERE") && where == t.size())
                where = i;
        }
        bool check = (t[i].kind == TK_IDENT || t[i].kind == TK_QIDENT) && sqlmap_tok_value(s, t[i]) == "OSQ$TXTCHK";
        if (subqueries == 0 && check && tk_op(s, t, i + 1, "(")) {
            size_t close = tk_close(s, t, i + 1);
            if (close >= t.size() || close == i + 2)
                return "";
            cols += (cols.empty() ? "" : ", ") + sql.substr(t[i + 2].pos, t[close].pos - t[i + 2].pos);
        }
    }
    if (cols.empty())
        return "";
    size_t end = cut < t.size() ? t[cut].pos : sql.size();
    if (update) {
        if (set == t.size() || set < 2)
            return "";
        std::string probe = "SELECT " + cols + " FROM " + sql.substr(t[1].pos, t[set].pos - t[1].pos);
        if (where < cut)
            probe += " " + sql.substr(t[where].pos, end - t[where].pos);
        return probe;
    }
    if (from >= cut)
        return "";
    return "SELECT " + cols + " " + sql.substr(t[from].pos, end - t[from].pos);
}
