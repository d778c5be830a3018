/* oci_plsql: stored procedures, functions and packages, and the anonymous blocks that call them.
 *
 * CREATE [OR REPLACE] PROCEDURE | FUNCTION | PACKAGE | PACKAGE BODY keeps the text in the schema's
 * OSQ$PLSQL table (NAME, KIND, SOURCE) after checking that it parses; DROP PROCEDURE | FUNCTION | PACKAGE
 * removes it. A body is [declarations] BEGIN statements END, the statements being
 *   x := expr;   SELECT ... INTO a, b FROM ...;   INSERT / UPDATE / DELETE ...;   OPEN c FOR SELECT ...;
 *   RETURN [expr];   IF cond THEN ... [ELSIF cond THEN ...] [ELSE ...] END IF;
 *   RAISE_APPLICATION_ERROR(n, text);   NULL;
 * with expressions and conditions in Oracle SQL, where names of arguments and variables stand for their
 * values. Anything else is refused at CREATE (ORA-03001 naming the statement).
 *
 * Values: each statement is run as SQL through the SQL mapping, with every variable written into the text as
 * a literal of its value (texts quoted, so a value never changes what the SQL does). An anonymous block
 * BEGIN [:target :=] name[(args)]; END; calls one procedure or function; its arguments are placeholders
 * (bound by position, or by name) or literals. A SYS_REFCURSOR argument is bound as SQLT_RSET with a
 * statement handle; OPEN c FOR prepares and executes the query on that handle. */
#include <cctype>
#include <cstring>
#include <map>
#include <memory>

#include "ocisqlite/oci_int.h"

namespace {

/* ---- tokens ---- */

enum TokKind { PT_WORD, PT_NUM, PT_STR, PT_QID, PT_PLACE, PT_OP, PT_END };

// A token keeps two spellings: text is what render writes back into SQL, up is what keyword tests
// and variable lookups compare. Numbers, texts and the end mark leave up empty, so code that reads
// up must look at kind first.
struct Tk {
    TokKind kind;
    std::string text; /* as written */
    std::string up;   /* upper case for words; the name for quoted identifiers; the name for placeholders */
};

// Fails on just two inputs, an unclosed text and an unclosed quoted name, with the reason in *bad.
// On success the list ends with a PT_END token. The parser looks at t[i] without a bounds check
// and relies on that last token to stop its loops.
bool tokenize(const std::string &s, std::vector<Tk> *out, std::string *bad)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        char c = s[i];
        if (isspace((unsigned char)c)) {
            i++;
            continue;
        }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                i++;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            // An unclosed block comment swallows the rest of the text and is not an error.
            i = e == std::string::npos ? n : e + 2;
            continue;
        }
        size_t st = i;
        if (c == '\'') {
            i++;
            while (i < n) {
                // A doubled quote stays inside the text, so 'it''s' is one token. The outer quotes
                // and the doubling are kept as written, because render copies the token into SQL
                // unchanged.
                if (s[i] == '\'' && i + 1 < n && s[i + 1] == '\'')
                    i += 2;
                else if (s[i] == '\'')
                    break;
                else
                    i++;
            }
            if (i >= n) {
                *bad = "unterminated text";
                return false;
            }
            i++;
            out->push_back(Tk{PT_STR, s.substr(st, i - st), ""});
            continue;
        }
        // A quoted name keeps its case in up and loses its quotes there, while a plain word is
        // upper-cased. So "ABC" and abc name the same thing, and "Abc" names another.
        if (c == '"') {
            size_t e = s.find('"', i + 1);
            if (e == std::string::npos) {
                *bad = "unterminated name";
                return false;
            }
            out->push_back(Tk{PT_QID, s.substr(i, e + 1 - i), s.substr(i + 1, e - i - 1)});
            i = e + 1;
            continue;
        }
        if (isalpha((unsigned char)c) || c == '_') {
            // After the first character $ and # also belong to a word, which keeps a name like
            // OSQ$PLSQL in one token.
            while (i < n && (isalnum((unsigned char)s[i]) || s[i] == '_' || s[i] == '$' || s[i] == '#'))
                i++;
            std::string w = s.substr(st, i - st);
            std::string up = w;
            for (char &ch : up)
                ch = (char)toupper((unsigned char)ch);
            out->push_back(Tk{PT_WORD, w, up});
            continue;
        }
        // Letters are taken along with digits and points, so 1.5e3 is one token. A point starts a
        // number when a digit follows it, as in .5; otherwise it is left to the operators, where
        // it separates the parts of a name.
        if (isdigit((unsigned char)c) || (c == '.' && i + 1 < n && isdigit((unsigned char)s[i + 1]))) {
            while (i < n && (isalnum((unsigned char)s[i]) || s[i] == '.'))
                i++;
            out->push_back(Tk{PT_NUM, s.substr(st, i - st), ""});
            continue;
        }
        // The character after the colon decides: :v1 gives a placeholder whose name is V1, while
        // := falls through to the operators because = is neither a letter, a digit nor an
        // underscore.
        if (c == ':' && i + 1 < n && (isalnum((unsigned char)s[i + 1]) || s[i + 1] == '_')) {
            i++;
            while (i < n && (isalnum((unsigned char)s[i]) || s[i] == '_'))
                i++;
            std::string name = s.substr(st + 1, i - st - 1);
            for (char &ch : name)
                ch = (char)toupper((unsigned char)ch);
            out->push_back(Tk{PT_PLACE, s.substr(st, i - st), name});
            continue;
        }
        // The two-character operators are tried before the single-character fallback. Without that
        // order := would come out as : and =, and no assignment or initial value would be
        // recognised.
        static const char *two[] = {":=", "<=", ">=", "<>", "!=", "||", "=>", ".."};
        bool done = false;
        for (const char *t : two)
            if (s.compare(i, 2, t) == 0) {
                out->push_back(Tk{PT_OP, t, t});
                i += 2;
                done = true;
                break;
            }
        if (done)
            continue;
        out->push_back(Tk{PT_OP, std::string(1, c), std::string(1, c)});
        i++;
    }
    out->push_back(Tk{PT_END, "", ""});
    return true;
}

// The kind must be PT_WORD, so a quoted name never counts as a keyword: "END" in quotes does not
// close a block. An index past the end gives false, which lets callers look ahead freely.
bool is_w(const std::vector<Tk> &t, size_t i, const char *w)
{
    return i < t.size() && t[i].kind == PT_WORD && t[i].up == w;
}
bool is_op(const std::vector<Tk> &t, size_t i, const char *o)
{
    return i < t.size() && t[i].kind == PT_OP && t[i].text == o;
}

/* ---- the parsed objects ---- */

struct PArg {
    std::string name;
    ub4 mode; /* OCI_TYPEPARAM_IN / OUT / INOUT */
    // The text built by Parser::type, with words in upper case and no spaces around the size, e.g.
    // NUMBER(10,2). SYS_REFCURSOR is recognised by comparing this text.
    std::string type;
    TypeInfo t;
    bool refcursor;
};

enum StKind { S_ASSIGN, S_SELECT_INTO, S_DML, S_OPEN, S_RETURN, S_IF, S_RAISE, S_NULL };

// A parsed statement holds no SQL text, just half-open ranges of indexes into the toks of the
// object it was parsed from. It means nothing with another token list, and those tokens must not
// be changed after parsing.
struct PStmt {
    StKind kind;
    std::string target;                     /* assignment target, cursor of OPEN */
    size_t a = 0, b = 0;                    /* token range: expression, SQL or condition */
    // SELECT INTO uses these two as well: c is the index of INTO and d the index of FROM, so the
    // target list can be cut out when the query is rendered.
    size_t c = 0, d = 0;                    /* second range: RAISE's message */
    std::vector<std::string> into;          /* SELECT INTO targets */
    std::vector<PStmt> then_, else_;        /* IF */
    // Each entry pairs the token range of a condition with the statements it guards, in source
    // order, which is also the order in which run_stmts tests them.
    std::vector<std::pair<std::pair<size_t, size_t>, std::vector<PStmt>>> elsifs;
};

struct PSub {
    std::string name;
    bool function = false;
    std::vector<PArg> args;
    std::string ret_type;
    TypeInfo ret{};
    // The order of declaration is kept because an initial expression may use locals declared
    // before it. The range 0, 0 means that there is no initial value, and the variable starts as
    // NULL.
    std::vector<std::pair<std::string, std::pair<size_t, size_t>>> locals; /* name, initial expression */
    std::vector<PStmt> body;
    // Stays false for the headings in a package specification; plsql_exec refuses to call a
    // subprogram without a body.
    bool has_body = false;
};

// Owns the tokens together with the statements that index them. As the ranges are indexes and not
// pointers, a copy of the whole object stays valid.
struct PObject {
    std::string name;
    std::string kind; /* PROCEDURE, FUNCTION, PACKAGE, PACKAGE BODY */
    std::vector<Tk> toks;
    std::vector<PSub> subs;
};

// A recursive descent parser over a token list that it refers to but does not own. word and op
// step over a match and otherwise leave the position alone, so they can be used to test for
// optional parts; the other methods record a reason when they return false.
struct Parser {
    std::vector<Tk> &t;
    size_t i = 0;
    std::string err;
    bool fail(const std::string &why)
    {
        // The first reason wins. The innermost method fails first, so an unsupported statement
        // inside an IF is reported as that statement, and the outer "IF ... THEN" does not replace
        // it.
        if (err.empty())
            err = why;
        return false;
    }
    bool word(const char *w)
    {
        if (!is_w(t, i, w))
            return false;
        i++;
        return true;
    }
    bool op(const char *o)
    {
        if (!is_op(t, i, o))
            return false;
        i++;
        return true;
    }
    // Gives the name as it is looked up later: a plain word in upper case, a quoted name as
    // written. Keywords are not refused here, so callers test for the words they care about first.
    bool ident(std::string *out)
    {
        if (t[i].kind == PT_WORD) {
            *out = t[i++].up;
            return true;
        }
        if (t[i].kind == PT_QID) {
            *out = t[i++].up;
            return true;
        }
        return fail("name expected");
    }
    /* a type: words and a parenthesised size */
    bool type(std::string *out)
    {
        out->clear();
        if (t[i].kind != PT_WORD)
            return fail("type expected");
        *out = t[i++].up;
        // These words continue a type name, as in DOUBLE PRECISION, LONG RAW or CHARACTER VARYING.
        // Any other word after the first is left for the caller.
        while (t[i].kind == PT_WORD && (t[i].up == "PRECISION" || t[i].up == "RAW" || t[i].up == "VARYING"))
            *out += " " + t[i++].up;
        if (is_op(t, i, "(")) {
            *out += "(";
            i++;
            // The tokens of the size are joined without spaces, so NUMBER ( 10 , 2 ) becomes
            // NUMBER(10,2). The PT_END test stops the loop when the parenthesis is never closed.
            while (t[i].kind != PT_END && !is_op(t, i, ")"))
                *out += t[i++].text;
            if (!op(")"))
                return fail("')' expected");
            *out += ")";
        }
        return true;
    }
    bool args(std::vector<PArg> *out)
    {
        // No parenthesis means no arguments and is a success. An empty pair () is refused, since a
        // name must follow the opening parenthesis.
        if (!op("("))
            return true;
        for (;;) {
            PArg a{};
            if (!ident(&a.name))
                return false;
            a.mode = OCI_TYPEPARAM_IN;
            // IN alone and no mode at all both leave the default set above; IN followed by OUT
            // makes the argument INOUT.
            if (word("IN")) {
                if (word("OUT"))
                    a.mode = OCI_TYPEPARAM_INOUT;
            } else if (word("OUT")) {
                a.mode = OCI_TYPEPARAM_OUT;
            }
            // NOCOPY is accepted and dropped: its result is ignored, and values are copied in and
            // out either way.
            word("NOCOPY");
            if (!type(&a.type))
                return false;
            // A ref cursor gets its SQLT_RSET type directly, and type_of_decl is asked for the
            // other declarations alone.
            a.refcursor = a.type == "SYS_REFCURSOR";
            a.t = a.refcursor ? TypeInfo{SQLT_RSET, 0, 0, 0, 0} : type_of_decl(a.type.c_str());
            if (word("DEFAULT") || op(":="))
                return fail("argument defaults");
            out->push_back(a);
            if (op(","))
                continue;
            if (op(")"))
                return true;
            return fail("',' or ')' expected");
        }
    }
    /* token range up to the first of the given words or ';' at depth 0 */
    bool range_to(const std::vector<const char *> &stops, size_t *a, size_t *b)
    {
        *a = i;
        // Parentheses are counted so that a stop word inside a subquery or a call does not end the
        // range. The position is left on the stopping token, which the caller must consume itself.
        // A semicolon also ends the range, so an IF without THEN fails at the caller's
        // word("THEN") rather than running into the next statement.
        int depth = 0;
        for (; t[i].kind != PT_END; i++) {
            if (is_op(t, i, "("))
                depth++;
            else if (is_op(t, i, ")"))
                depth--;
            else if (depth == 0) {
                if (is_op(t, i, ";"))
                    break;
                bool stop = false;
                for (const char *w : stops)
                    stop |= is_w(t, i, w);
                if (stop)
                    break;
            }
        }
        *b = i;
        return *b > *a || fail("expression expected");
    }
    bool stmts(std::vector<PStmt> *out)
    {
        // Stops at END, ELSE or ELSIF without consuming it. That lets the same loop serve a whole
        // body and each branch of an IF, with the caller deciding whether the word it finds is the
        // right one. An empty list is accepted.
        while (t[i].kind != PT_END && !is_w(t, i, "END") && !is_w(t, i, "ELSE") && !is_w(t, i, "ELSIF") &&
               !is_w(t, i, "EXCEPTION")) {
            PStmt s{};
            if (!stmt(&s))
                return false;
            out->push_back(std::move(s));
        }
        if (is_w(t, i, "EXCEPTION"))
            return fail("EXCEPTION handlers");
        return true;
    }
    bool stmt(PStmt *s)
    {
        if (word("NULL")) {
            s->kind = S_NULL;
        } else if (word("RETURN")) {
            s->kind = S_RETURN;
            // A bare RETURN leaves a and b at 0, and run_stmts takes the empty range to mean that
            // there is nothing to evaluate.
            if (!is_op(t, i, ";") && !range_to({}, &s->a, &s->b))
                return false;
        } else if (word("IF")) {
            s->kind = S_IF;
            if (!range_to({"THEN"}, &s->a, &s->b) || !word("THEN") || !stmts(&s->then_))
                return fail("IF ... THEN");
            // Every stmts call stops at the next ELSIF, ELSE or END, so this loop collects the
            // ELSIF parts one after another. An IF nested in a branch consumes its own END IF
            // before control comes back here.
            while (word("ELSIF")) {
                std::pair<std::pair<size_t, size_t>, std::vector<PStmt>> e;
                if (!range_to({"THEN"}, &e.first.first, &e.first.second) || !word("THEN") || !stmts(&e.second))
                    return fail("ELSIF ... THEN");
                s->elsifs.push_back(std::move(e));
            }
            if (word("ELSE") && !stmts(&s->else_))
                return false;
            if (!word("END") || !word("IF"))
                return fail("END IF expected");
        } else if (word("OPEN")) {
            s->kind = S_OPEN;
            // SELECT is tested but not consumed, so that the range taken next starts with it and
            // can be run as a complete query.
            if (!ident(&s->target) || !word("FOR") || !is_w(t, i, "SELECT"))
                return fail("OPEN cursor FOR SELECT");
            if (!range_to({}, &s->a, &s->b))
                return false;
        } else if (is_w(t, i, "RAISE_APPLICATION_ERROR")) {
            i++;
            s->kind = S_RAISE;
            size_t open = i;
            // The range is taken from the opening parenthesis on, so its commas lie at depth 1 for
            // range_to. The two arguments are separated in the loop below.
            if (!is_op(t, i, "(") || !range_to({}, &s->a, &s->b))
                return fail("RAISE_APPLICATION_ERROR(n, text)");
            /* ( n , text ): the top-level comma and the closing parenthesis */
            size_t depth = 0, comma = 0, close = 0;
            // For ( - 20001 , 'x' ) with open = 10 the comma is at 13, the closing parenthesis at
            // 15 and s->b is 16. The number then becomes the range [11, 13) and the message [14,
            // 15). Commas inside nested calls are skipped through depth.
            for (size_t k = open + 1; k < s->b && !close; k++) {
                if (is_op(t, k, "("))
                    depth++;
                else if (is_op(t, k, ")")) {
                    if (depth == 0)
                        close = k;
                    else
                        depth--;
                } else if (depth == 0 && is_op(t, k, ",") && !comma)
                    comma = k;
            }
            // Zero stands for "not found", which cannot clash with a real index because both lie
            // after open. The second test refuses anything between the closing parenthesis and the
            // semicolon.
            if (!comma || close + 1 != s->b)
                return fail("RAISE_APPLICATION_ERROR(n, text)");
            s->a = open + 1;
            s->b = comma;
            s->c = comma + 1;
            s->d = close;
        } else if (is_w(t, i, "SELECT")) {
            s->kind = S_SELECT_INTO;
            if (!range_to({}, &s->a, &s->b))
                return false;
            int depth = 0;
            // INTO and FROM count at depth 0 alone, and FROM just after INTO was seen, so a
            // subquery with its own FROM in the select list does not confuse the split. Zero can
            // mean "not found" because a statement in a body never starts at token 0.
            size_t into = 0, from = 0;
            for (size_t k = s->a; k < s->b; k++) {
                if (is_op(t, k, "("))
                    depth++;
                else if (is_op(t, k, ")"))
                    depth--;
                else if (depth == 0 && is_w(t, k, "INTO") && !into)
                    into = k;
                else if (depth == 0 && is_w(t, k, "FROM") && into && !from)
                    from = k;
            }
            if (!into || !from)
                return fail("SELECT ... INTO ... FROM");
            // Commas are passed over and the names are kept in order; run_stmts matches them with
            // the columns of the row by position.
            for (size_t k = into + 1; k < from; k++)
                if (t[k].kind == PT_WORD || t[k].kind == PT_QID)
                    s->into.push_back(t[k].up);
            s->c = into;
            s->d = from;
        } else if (is_w(t, i, "INSERT") || is_w(t, i, "UPDATE") || is_w(t, i, "DELETE")) {
            s->kind = S_DML;
            if (!range_to({}, &s->a, &s->b))
                return false;
        } else if ((t[i].kind == PT_WORD || t[i].kind == PT_QID) && is_op(t, i + 1, ":=")) {
            // Reached for a name directly followed by := when no statement keyword matched before.
            // Both tokens are skipped, so for x := y + 1 the range holds y + 1.
            s->kind = S_ASSIGN;
            s->target = t[i].up;
            i += 2;
            if (!range_to({}, &s->a, &s->b))
                return false;
        } else {
            // plsql_exec puts this reason into the ORA-03001 text, so the user sees which word was
            // not accepted, e.g. "statement LOOP".
            return fail("statement " + t[i].text);
        }
        // The semicolon is checked once here for all kinds of statement; the branches above stop
        // in front of it.
        if (!op(";"))
            return fail("';' expected after " + t[i].text);
        return true;
    }
    /* [declarations] BEGIN statements END [name] ; */
    bool body(PSub *sub)
    {
        // Whatever precedes BEGIN is read as a declaration. When BEGIN is missing the loop still
        // ends, because ident fails on the PT_END token.
        while (!is_w(t, i, "BEGIN")) {
            std::string name, ty;
            if (!ident(&name) || !type(&ty))
                return fail("declaration");
            std::pair<size_t, size_t> init{0, 0};
            if (op(":=") && !range_to({}, &init.first, &init.second))
                return false;
            if (!op(";"))
                return fail("';' after a declaration");
            sub->locals.push_back({name, init});
        }
        i++;
        if (!stmts(&sub->body) || !word("END"))
            return fail("END expected");
        // The name after END is optional and is not compared with the name of the subprogram.
        if (t[i].kind == PT_WORD || t[i].kind == PT_QID)
            i++;
        if (!op(";"))
            return fail("';' after END");
        sub->has_body = true;
        return true;
    }
    bool sub_head(PSub *sub, bool function)
    {
        sub->function = function;
        if (!ident(&sub->name) || !args(&sub->args))
            return false;
        if (function) {
            if (!word("RETURN") || !type(&sub->ret_type))
                return fail("RETURN type expected");
            sub->ret = type_of_decl(sub->ret_type.c_str());
        }
        return true;
    }
};

/* Parses a CREATE text (from its object kind word on) into o; false with the reason in *why. */
bool parse_object(const std::string &text, PObject *o, std::string *why)
{
    // The tokens go into the object itself before parsing, since the parser refers to that vector
    // and the ranges it stores are indexes into it.
    if (!tokenize(text, &o->toks, why))
        return false;
    Parser p{o->toks};
    auto &t = o->toks;
    // CREATE and OR REPLACE are optional here. The registry keeps the full statement text, so the
    // same function checks a new object and parses a stored one again.
    p.word("CREATE");
    if (p.word("OR") && !p.word("REPLACE"))
        return *why = "CREATE OR REPLACE", false;
    // PROCEDURE is consumed by this test but FUNCTION is just looked at. The word("FUNCTION") that
    // follows therefore consumes it and gives true for a function, and gives false for a
    // procedure.
    if (p.word("PROCEDURE") || is_w(t, p.i, "FUNCTION")) {
        bool fn = p.word("FUNCTION");
        o->kind = fn ? "FUNCTION" : "PROCEDURE";
        PSub sub;
        std::string schema;
        // A schema in front of the name is stepped over together with its point, so A.F is named
        // F.
        if (t[p.i + 1].kind == PT_OP && t[p.i + 1].text == ".") {
            p.ident(&schema);
            p.i++;
        }
        if (!p.sub_head(&sub, fn) || !(p.word("IS") || p.word("AS")) || !p.body(&sub)) {
            *why = p.err.empty() ? "IS or AS expected" : p.err;
            return false;
        }
        o->name = sub.name;
        o->subs.push_back(std::move(sub));
    } else if (p.word("PACKAGE")) {
        bool body = p.word("BODY");
        o->kind = body ? "PACKAGE BODY" : "PACKAGE";
        if (!p.ident(&o->name) || !(p.word("IS") || p.word("AS")))
            return *why = p.err.empty() ? "IS or AS expected" : p.err, false;
        // A package may hold procedures and functions and nothing else; a variable or a type at
        // package level ends in the refusal below. PT_END is tested so that a text without END
        // leaves the loop and is reported.
        while (!is_w(t, p.i, "END") && t[p.i].kind != PT_END) {
            // The kind has to be noted before the keyword is consumed, because the next test steps
            // over either word.
            bool fn = is_w(t, p.i, "FUNCTION");
            if (!p.word("PROCEDURE") && !p.word("FUNCTION"))
                return *why = "PROCEDURE or FUNCTION expected in a package", false;
            PSub sub;
            if (!p.sub_head(&sub, fn))
                return *why = p.err, false;
            // In a package body each heading must be followed by IS or AS and its statements. In a
            // specification a semicolon follows and has_body stays false.
            if (body) {
                if (!(p.word("IS") || p.word("AS")) || !p.body(&sub))
                    return *why = p.err.empty() ? "IS or AS expected" : p.err, false;
            } else if (!p.op(";")) {
                return *why = "';' after a subprogram", false;
            }
            o->subs.push_back(std::move(sub));
        }
        if (!p.word("END"))
            return *why = "END expected", false;
    } else {
        return *why = "PROCEDURE, FUNCTION or PACKAGE expected", false;
    }
    return true;
}

/* ---- the registry ---- */

std::string qid(const std::string &n)
{
    // Quotes a name for SQLite and doubles quotes inside it, so a"b becomes "a""b". Schema names
    // cannot be bound as parameters, which is why they are written into the text this way.
    std::string q = "\"";
    for (char c : n) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

std::string db_of(OCISession *s, const std::string &schema)
{
    // The session's own schema is the database that SQLite calls main; another schema is addressed
    // by the name it was attached under.
    return schema == s->schema ? std::string("main") : schema;
}

/* The source of schema's object of kind, or false. */
bool registry_get(OCISession *s, const std::string &schema, const std::string &name, const char *kind,
                  std::string *source)
{
    // A schema that is neither the session's own nor attached counts as "no such object", and no
    // SQL is prepared for it.
    bool known = schema == s->schema;
    for (const std::string &a : s->attached)
        known |= a == schema;
    if (!known)
        return false;
    std::string sql = "SELECT SOURCE FROM " + qid(db_of(s, schema)) + ".OSQ$PLSQL WHERE NAME = ?1 AND KIND = ?2";
    // The old value is put back afterwards instead of false, so a caller that had already set the
    // flag keeps it.
    bool was = s->internal;
    s->internal = true;
    sqlite3_stmt *vm = nullptr;
    bool found = false;
    // A failed prepare gives "not found" and no error. That is the normal case in a schema where
    // nothing was created yet and the OSQ$PLSQL table does not exist.
    if (sqlite3_prepare_v2(s->db, sql.c_str(), -1, &vm, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(vm, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(vm, 2, kind, -1, SQLITE_STATIC);
        if (sqlite3_step(vm) == SQLITE_ROW) {
            source->assign((const char *)sqlite3_column_text(vm, 0));
            found = true;
        }
    }
    sqlite3_finalize(vm);
    s->internal = was;
    return found;
}

/* The objects this thread parsed last, by their source text (which alone decides the parse): a call does not
 * parse its procedure again. Bounded; emptied when full. */
constexpr size_t kParsedKept = 64;
// The key is the whole source, so a replaced procedure simply misses and is parsed under its new
// text, and no entry has to be invalidated. Being local to the thread, the map needs no lock.
thread_local std::map<std::string, std::shared_ptr<const PObject>> t_parsed;

bool load_shared(OCISession *s, const std::string &schema, const std::string &name, const char *kind,
                 std::shared_ptr<const PObject> *out)
{
    std::string src, why;
    // The registry is read on each call even when the parse is kept, so a dropped object is not
    // found although its entry is still in the map.
    if (!registry_get(s, schema, name, kind, &src))
        return false;
    auto hit = t_parsed.find(src);
    if (hit != t_parsed.end()) {
        *out = hit->second;
        return true;
    }
    auto o = std::make_shared<PObject>();
    // A stored text that does not parse is reported like a missing object; the reason in why goes
    // no further.
    if (!parse_object(src, o.get(), &why))
        return false;
    // Emptying the map does not harm a call in progress, because callers hold their own shared_ptr
    // to the object they run.
    if (t_parsed.size() >= kParsedKept)
        t_parsed.clear();
    t_parsed.emplace(std::move(src), o);
    *out = std::move(o);
    return true;
}

// Gives the caller a private copy. plsql_describe uses it, while calls take the shared object and
// avoid copying all the tokens.
bool load(OCISession *s, const std::string &schema, const std::string &name, const char *kind, PObject *o)
{
    std::shared_ptr<const PObject> p;
    if (!load_shared(s, schema, name, kind, &p))
        return false;
    *o = *p;
    return true;
}

/* ---- values ---- */

struct ValFree {
    // The values held here come from sqlite3_value_dup, and sqlite3_value_free is the call that
    // must release those.
    void operator()(sqlite3_value *v) const { sqlite3_value_free(v); }
};
using Val = std::unique_ptr<sqlite3_value, ValFree>;

// An empty v is a NULL, which is how OUT arguments and locals without an initial value start. For
// a cursor v is unused, and the statement handle belongs to the caller.
struct Var {
    Val v;
    OCIStmt *cursor = nullptr; /* a SYS_REFCURSOR */
    bool is_cursor = false;
};

using Frame = std::map<std::string, Var>;

// Writes a value so that it can stand in SQL text as a single literal; render depends on this for
// putting variables into statements.
std::string literal(sqlite3_value *v)
{
    if (!v)
        return "NULL";
    char buf[64];
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: snprintf(buf, sizeof buf, "%lld", (long long)sqlite3_value_int64(v)); return buf;
    // Seventeen significant digits are enough to read the same double back. A whole number loses
    // its point on the way: 5.0 is written as 5.
    case SQLITE_FLOAT: snprintf(buf, sizeof buf, "%.17g", sqlite3_value_double(v)); return buf;
    case SQLITE_TEXT: {
        // The length comes from the byte count and not from a terminator, and quotes are doubled:
        // it's becomes 'it''s'. A value thus cannot end its own literal and be read as SQL.
        std::string q = "'";
        const char *p = (const char *)sqlite3_value_text(v);
        for (int k = 0, n = sqlite3_value_bytes(v); k < n; k++) {
            if (p[k] == '\'')
                q += '\'';
            q += p[k];
        }
        return q + "'";
    }
    case SQLITE_BLOB: {
        // Each byte becomes two hex digits, the high half first, so the bytes 0A FF give
        // HEXTORAW('0AFF').
        static const char hex[] = "0123456789ABCDEF";
        std::string q = "HEXTORAW('";
        const unsigned char *p = (const unsigned char *)sqlite3_value_blob(v);
        for (int k = 0, n = sqlite3_value_bytes(v); k < n; k++) {
            q += hex[p[k] >> 4];
            q += hex[p[k] & 15];
        }
        return q + "')";
    }
    default: return "NULL";
    }
}

/* The SQL text of tokens [a, b) with every variable of the frame written as a literal of its value. */
std::string render(const std::vector<Tk> &t, size_t a, size_t b, Frame &f)
{
    std::string out;
    for (size_t k = a; k < b; k++) {
        const Tk &x = t[k];
        // Tokens are joined by one space, so line breaks and comments of the source do not reach
        // the SQL.
        if (!out.empty())
            out += ' ';
        // A name followed by ( is a function and a name after a point is a column of something, so
        // neither is replaced. With X = 5 the tokens of x + t.x + x(1) give 5 + t . x + x ( 1 ). A
        // bare name found in the frame is replaced even where a column has the same name.
        bool var = (x.kind == PT_WORD || x.kind == PT_QID) && !is_op(t, k + 1, "(") && !(k > a && is_op(t, k - 1, "."));
        auto it = var ? f.find(x.up) : f.end();
        if (it != f.end() && !it->second.is_cursor)
            out += literal(it->second.v.get());
        else
            out += x.text;
    }
    return out;
}

// What the statements of one call share. o must be the object whose toks the ranges being run
// refer to, which is why a literal argument gets a context of its own in plsql_exec.
struct Ctx {
    OCISession *s;
    OCIError *err;
    const PObject *o;
};

/* Runs Oracle SQL text; with want, the first row's first columns are copied into *row (none for no row).
 * *rows := rows read (at most 2). */
sword run_sql(Ctx &c, const std::string &oracle, bool write, std::vector<Val> *row, int *rows)
{
    // The text is Oracle SQL and must go through the mapping before SQLite can prepare it; a
    // mapping error carries its own ORA number and detail.
    SqlMap m;
    if (!sqlmap_map(oracle.data(), oracle.size(), c.s->schema, &m))
        return err_set(c.err, m.err, m.errdetail.empty() ? nullptr : m.errdetail.c_str());
    // A statement that changes data opens the write transaction before it is prepared. Queries
    // skip this, so a body that just reads does not start one.
    if (write) {
        sword rc = trans_begin_write(c.s, c.err, false);
        if (rc != OCI_SUCCESS)
            return rc;
    }
    sqlite3_stmt *vm = nullptr;
    int r = sqlite3_prepare_v2(c.s->db, m.sql.c_str(), -1, &vm, nullptr);
    if (r != SQLITE_OK) {
        sqlite3_finalize(vm);
        return err_sqlite(c.err, c.s, r);
    }
    int n = 0;
    while ((r = sqlite3_step(vm)) == SQLITE_ROW) {
        // Column values die with the next step or the finalize, so the first row is duplicated
        // while it is current.
        if (row && n == 0)
            for (int k = 0; k < sqlite3_column_count(vm); k++)
                row->emplace_back(sqlite3_value_dup(sqlite3_column_value(vm, k)));
        // A caller that wants a row needs to know whether there is none, one or more, and the
        // second row settles that. Without row the loop runs to the end, because DML has to finish
        // all its changes.
        if (++n >= 2 && row)
            break;
    }
    // Ending on SQLITE_ROW is a success too: it is the early stop at the second row.
    sword rc = (r == SQLITE_DONE || r == SQLITE_ROW) ? OCI_SUCCESS : err_sqlite(c.err, c.s, r);
    sqlite3_finalize(vm);
    if (rows)
        *rows = n;
    return rc;
}

// Evaluates an expression by selecting it from DUAL, so Oracle's functions and operators work as
// in any query. If it fails, *out keeps its former value.
sword eval(Ctx &c, size_t a, size_t b, Frame &f, Val *out)
{
    std::vector<Val> row;
    int n = 0;
    sword rc = run_sql(c, "SELECT " + render(c.o->toks, a, b, f) + " FROM DUAL", false, &row, &n);
    if (rc == OCI_SUCCESS && !row.empty())
        *out = std::move(row[0]);
    return rc;
}

// An unknown result counts as false: with x NULL, x = 1 falls to ELSE 0. An error also sets *yes
// to false, but callers must test the return code first.
sword truth(Ctx &c, size_t a, size_t b, Frame &f, bool *yes)
{
    std::vector<Val> row;
    int n = 0;
    sword rc = run_sql(c, "SELECT CASE WHEN " + render(c.o->toks, a, b, f) + " THEN 1 ELSE 0 END FROM DUAL", false,
                       &row, &n);
    *yes = rc == OCI_SUCCESS && !row.empty() && sqlite3_value_int(row[0].get()) == 1;
    return rc;
}

/* OCI_SUCCESS to go on, OCI_NO_DATA after RETURN, OCI_ERROR. */
sword run_stmts(Ctx &c, const std::vector<PStmt> &list, Frame &f, Val *ret)
{
    const std::vector<Tk> &t = c.o->toks;
    for (const PStmt &s : list) {
        // The break flag is polled before each statement, so a call can be cancelled between
        // statements with ORA-01013.
        if (c.s->brk.load())
            return err_set(c.err, 1013);
        sword rc = OCI_SUCCESS;
        switch (s.kind) {
        case S_NULL: break;
        case S_ASSIGN: {
            auto it = f.find(s.target);
            if (it == f.end() || it->second.is_cursor)
                return err_setf(c.err, 6550, "PLS-00201: identifier '%s' must be declared", s.target.c_str());
            // The result goes into a separate value first. In x := x + 1 the old x is still in the
            // frame while the text is rendered, and a failing expression leaves it unchanged.
            Val v;
            if ((rc = eval(c, s.a, s.b, f, &v)) != OCI_SUCCESS)
                return rc;
            it->second.v = std::move(v);
            break;
        }
        case S_RETURN:
            // A bare RETURN skips the evaluation and leaves *ret empty, which a caller would store
            // as NULL.
            if (s.b > s.a && (rc = eval(c, s.a, s.b, f, ret)) != OCI_SUCCESS)
                return rc;
            return OCI_NO_DATA;
        case S_IF: {
            bool yes = false;
            if ((rc = truth(c, s.a, s.b, f, &yes)) != OCI_SUCCESS)
                return rc;
            const std::vector<PStmt> *branch = yes ? &s.then_ : nullptr;
            // Conditions are evaluated one by one until the first true one, so later ones are not
            // run and cannot raise errors. If none holds, else_ is taken, and it is empty when
            // there was no ELSE.
            for (size_t k = 0; !branch && k < s.elsifs.size(); k++) {
                if ((rc = truth(c, s.elsifs[k].first.first, s.elsifs[k].first.second, f, &yes)) != OCI_SUCCESS)
                    return rc;
                if (yes)
                    branch = &s.elsifs[k].second;
            }
            if (!branch)
                branch = &s.else_;
            // Anything but success is passed up at once. This is how a RETURN inside nested IFs,
            // coming back as OCI_NO_DATA, ends the whole body and not just its branch.
            if ((rc = run_stmts(c, *branch, f, ret)) != OCI_SUCCESS)
                return rc;
            break;
        }
        case S_RAISE: {
            Val num, msg;
            if ((rc = eval(c, s.a, s.b, f, &num)) != OCI_SUCCESS || (rc = eval(c, s.c, s.d, f, &msg)) != OCI_SUCCESS)
                return rc;
            // The number is given as negative and error codes are kept positive, so -20001 becomes
            // 20001. A missing value gives 0, which fails the range check just like any number
            // outside -20999 to -20000.
            long long n = num ? -sqlite3_value_int64(num.get()) : 0;
            if (n < 20000 || n > 20999)
                return err_setf(c.err, 21000, "error number argument to raise_application_error of %lld is out of range",
                                -n);
            const char *text = msg ? (const char *)sqlite3_value_text(msg.get()) : "";
            // The message is passed as an argument and not as the format, so a percent sign in it
            // is printed as it is. A NULL message becomes an empty one.
            return err_setf(c.err, (int)n, "%s", text ? text : "");
        }
        case S_DML:
            // No row is asked for, so run_sql steps the statement to its end and every affected
            // row is changed.
            if ((rc = run_sql(c, render(t, s.a, s.b, f), true, nullptr, nullptr)) != OCI_SUCCESS)
                return rc;
            break;
        case S_SELECT_INTO: {
            // The two pieces leave out everything from INTO up to FROM: SELECT x INTO a FROM t
            // runs as SELECT x FROM t. The space between them is needed because render puts none
            // at its ends.
            std::string sql = render(t, s.a, s.c, f) + " " + render(t, s.d, s.b, f);
            std::vector<Val> row;
            int n = 0;
            if ((rc = run_sql(c, sql, false, &row, &n)) != OCI_SUCCESS)
                return rc;
            // The row count and then the column count are checked before any target is assigned,
            // so ORA-01403 or ORA-01422 leaves the variables as they were. More targets than
            // columns gives 947, fewer gives 913.
            if (n == 0)
                return err_set(c.err, 1403);
            if (n > 1)
                return err_set(c.err, 1422);
            if (row.size() != s.into.size())
                return err_set(c.err, s.into.size() > row.size() ? 947 : 913);
            for (size_t k = 0; k < row.size(); k++) {
                auto it = f.find(s.into[k]);
                if (it == f.end() || it->second.is_cursor)
                    return err_setf(c.err, 6550, "PLS-00201: identifier '%s' must be declared", s.into[k].c_str());
                it->second.v = std::move(row[k]);
            }
            break;
        }
        case S_OPEN: {
            auto it = f.find(s.target);
            // The handle comes from the caller's buffer, so it is checked to be a statement handle
            // before it is used.
            if (it == f.end() || !it->second.is_cursor || !hnd_is(it->second.cursor, OCI_HTYPE_STMT))
                return err_setf(c.err, 6550, "PLS-00201: identifier '%s' must be declared", s.target.c_str());
            OCIStmt *cur = it->second.cursor;
            std::string sql = render(t, s.a, s.b, f);
            // A handle may be opened again while it still has a result, so the old cursor is
            // closed before its text and mapping are replaced.
            stmt_close_cursor(cur);
            cur->text = sql;
            sqlmap_map(cur->text.data(), cur->text.size(), std::string(), &cur->map);
            cur->prepared = true;
            // The query is started with zero iterations, so no rows are asked for here; the caller
            // fetches from its own handle afterwards.
            if ((rc = stmt_execute_locked(c.s, cur, c.err, 0, OCI_DEFAULT)) != OCI_SUCCESS)
                return rc;
            break;
        }
        }
    }
    return OCI_SUCCESS;
}

// Returns the first subprogram with the name, so argument lists play no part in the choice. The
// pointer is into o and lives as long as o does.
const PSub *find_sub(const PObject &o, const std::string &name)
{
    for (const PSub &s : o.subs)
        if (s.name == name)
            return &s;
    return nullptr;
}

/* ---- the anonymous block ---- */

struct CallArg {
    bool place;       /* a placeholder */
    std::string name; /* its name (digits for :1) */
    // The assignment target is counted too: in BEGIN :r := f(:a); END; r has index 0 and a has
    // index 1.
    size_t index;     /* its occurrence, from 0 */
    size_t tok;       /* a literal's token */
};

// A bind made by position is tried first and matches index + 1, so the first placeholder is
// position 1. Binds without a position are then compared by name. Null means that the placeholder
// was not bound, which callers report as ORA-01008.
OCIBind *bind_of(OCIStmt *st, const CallArg &a)
{
    for (OCIBind *b : st->binds)
        if (b->position == a.index + 1)
            return b;
    for (OCIBind *b : st->binds)
        if (!b->position && b->name == a.name)
            return b;
    return nullptr;
}

/* The caller's value of a bound placeholder. */
sword bind_value(OCISession *s, OCIStmt *st, OCIBind *b, ub4 iter, OCIError *err, Val *out)
{
    sqlite3_stmt *vm = nullptr;
    int r = sqlite3_prepare_v2(s->db, "SELECT ?1", -1, &vm, nullptr);
    if (r != SQLITE_OK) {
        sqlite3_finalize(vm);
        return err_sqlite(err, s, r);
    }
    // conv_bind puts the value on the statement's own vm, so the small query is swapped in for
    // that one call. The original is put back before the result is examined, so no return path
    // leaves the handle with the wrong vm.
    sqlite3_stmt *saved = st->vm;
    st->vm = vm;
    std::string detail;
    int code = conv_bind(st, b, iter, 1, &detail);
    st->vm = saved;
    if (code) {
        sqlite3_finalize(vm);
        return err_set(err, code, detail.empty() ? nullptr : detail.c_str());
    }
    // Selecting the parameter back turns the converted bind into a value. It is duplicated because
    // the finalize below would free the original.
    if (sqlite3_step(vm) == SQLITE_ROW)
        out->reset(sqlite3_value_dup(sqlite3_column_value(vm, 0)));
    sqlite3_finalize(vm);
    return OCI_SUCCESS;
}

/* Writes v into the caller's buffer of a bound placeholder, at its entry for iteration iter. */
sword bind_store(OCIBind *b, ub4 iter, sqlite3_value *v, OCIError *err)
{
    // The bind's buffers are presented as a define, so output values go through the same
    // conversion as fetched columns. The pointers are borrowed and nothing is allocated.
    OCIDefine d{};
    d.value = b->value;
    d.value_sz = b->value_sz;
    d.dty = b->dty;
    d.ind = static_cast<sb2 *>(b->ind);
    d.rlen = b->alen;
    d.rcode = b->rcode;
    d.csid = b->csid;
    d.csform = b->csform;
    int code = 0;
    // A variable that was never given a value is written as NULL: the indicator of this iteration
    // becomes -1 and its length 0. Without an indicator the NULL cannot be reported, and the
    // result is ORA-01405.
    if (v) {
        code = conv_define(&d, iter, v);
    } else {
        if (d.ind)
            d.ind[iter] = -1;
        else
            code = 1405;
        if (d.rlen)
            d.rlen[iter] = 0;
    }
    /* a value longer than the caller's buffer is PL/SQL's own error, never a value cut short */
    if (code == 1406)
        return err_set(err, 6502, "PL/SQL: numeric or value error: character string buffer too small");
    if (code)
        return err_set(err, code);
    return OCI_SUCCESS;
}

} // namespace

/* ---- entry points ---- */

sword plsql_describe(OCISession *s, const std::string &schema, const std::string &name, ub1 objtyp,
                     OCIDescribe *d, OCIError *err)
{
    (void)err;
    PObject o;
    const char *kinds[] = {"PROCEDURE", "FUNCTION", "PACKAGE"};
    const char *kind = nullptr;
    for (const char *k : kinds) {
        // The first two letters tell PROCEDURE from PACKAGE. With OCI_PTYPE_UNK the kinds are
        // tried in the order of the array, so a procedure is found before a function or package of
        // the same name.
        ub1 pt = k[0] == 'P' && k[1] == 'R' ? OCI_PTYPE_PROC : (k[0] == 'F' ? OCI_PTYPE_FUNC : OCI_PTYPE_PKG);
        if ((objtyp == OCI_PTYPE_UNK || objtyp == pt) && load(s, schema, name, k, &o)) {
            kind = k;
            break;
        }
    }
    if (!kind)
        return OCI_NO_DATA;
    // Every parameter is added to the describe handle's owned list when it is made, so the nodes
    // linked below through plain pointers have one owner.
    auto param = [&]() {
        OCIParam *p = new OCIParam{};
        hnd_init(&p->h, OCI_DTYPE_PARAM, d->h.env);
        hnd_register(p);
        d->owned.push_back(p);
        return p;
    };
    auto describe_sub = [&](const PSub &sub) {
        OCIParam *p = param();
        p->name = sub.name;
        p->ptype = sub.function ? OCI_PTYPE_FUNC : OCI_PTYPE_PROC;
        OCIParam *list = param();
        list->ptype = OCI_PTYPE_LIST;
        // A function's list starts at 0 because its return value takes that place, and a
        // procedure's starts at 1. In both cases the first real argument is number 1.
        list->list_base = sub.function ? 0 : 1;
        p->arguments = list;
        if (sub.function) {
            OCIParam *r = param();
            r->ptype = OCI_PTYPE_ARG;
            r->is_arg = true;
            r->position = 0;
            r->iomode = OCI_TYPEPARAM_OUT;
            r->dtype = sub.ret.dtype;
            r->size = sub.ret.size;
            r->precision = sub.ret.prec;
            r->scale = sub.ret.scale;
            r->nullable = 1;
            list->kids.push_back(r);
        }
        for (size_t k = 0; k < sub.args.size(); k++) {
            const PArg &a = sub.args[k];
            OCIParam *r = param();
            r->ptype = OCI_PTYPE_ARG;
            r->is_arg = true;
            r->name = a.name;
            r->position = (ub2)(k + 1);
            r->iomode = a.mode;
            r->dtype = a.t.dtype;
            r->size = a.t.size;
            r->precision = a.t.prec;
            r->scale = a.t.scale;
            r->csform = a.t.csform;
            r->nullable = 1;
            list->kids.push_back(r);
        }
        return p;
    };
    if (o.kind == "PACKAGE") {
        OCIParam *p = param();
        p->name = o.name;
        p->ptype = OCI_PTYPE_PKG;
        OCIParam *list = param();
        list->ptype = OCI_PTYPE_LIST;
        list->list_base = 0;
        p->subprograms = list;
        for (const PSub &sub : o.subs)
            list->kids.push_back(describe_sub(sub));
        d->root = p;
    } else {
        // An object that is not a package always has exactly one subprogram after a successful
        // parse, so index 0 exists.
        d->root = describe_sub(o.subs[0]);
    }
    return OCI_SUCCESS;
}

namespace {

/* One iteration of a call is atomic, as a statement is: when the call fails, what its body changed is undone
 * and the work before the call stays. Inside a transaction the iteration runs under a savepoint; outside one,
 * a transaction the body began is rolled back. The failing call's error record is left as it is. */
class CallAtomic {
  public:
    // SQLite reports autocommit as off inside a transaction, so the negation tells whether the
    // caller already has work pending. The savepoint is set in that case alone, and saved_ records
    // whether it really exists.
    explicit CallAtomic(OCISession *s) : s_(s), in_txn_(!sqlite3_get_autocommit(s->db))
    {
        saved_ = in_txn_ && sess_exec(s_, "SAVEPOINT \"OSQ$CALL\"") == SQLITE_OK;
    }
    CallAtomic(const CallAtomic &) = delete;
    CallAtomic &operator=(const CallAtomic &) = delete;
    ~CallAtomic()
    {
        // On success the savepoint is released and its changes join the caller's transaction. A
        // transaction that the body itself began is left open, for the caller to commit or roll
        // back.
        if (kept_) {
            if (saved_)
                sess_exec(s_, "RELEASE \"OSQ$CALL\"");
            return;
        }
        // Nothing is undone when no transaction is open. If the savepoint could not be set, a full
        // rollback would also lose the caller's earlier work, so that is left alone as well.
        if (sqlite3_get_autocommit(s_->db) || (in_txn_ && !saved_))
            return;
        stmt_materialise_all(s_, nullptr);
        if (saved_) {
            // ROLLBACK TO undoes the changes but leaves the savepoint in place, so it must be
            // released too.
            sess_exec(s_, "ROLLBACK TO \"OSQ$CALL\"");
            sess_exec(s_, "RELEASE \"OSQ$CALL\"");
        } else {
            sess_exec(s_, "ROLLBACK");
        }
    }
    // Called as the last step of an iteration. Any return before it runs the destructor with kept_
    // false and so undoes the iteration.
    void keep() { kept_ = true; }

  private:
    OCISession *s_;
    bool in_txn_;
    bool saved_ = false;
    bool kept_ = false;
};

} // namespace

// False means that the statement is not one for this code, with *rc untouched; true means that it
// was handled and *rc holds the result, errors included. After the quick test on the verb it deals
// in turn with CREATE, DROP and a BEGIN block that makes one call.
bool plsql_exec(OCISession *s, OCIStmt *st, OCIError *err, sword *rc, ub4 iters, ub4 mode)
{
    /* the statement's first word, known since prepare, rules out every other statement before the text is
     * read again: a query or DML runs here at every execute */
    const std::string &verb = st->map.verb;
    if (!verb.empty() && verb != "CREATE" && verb != "DROP" && verb != "BEGIN")
        return false;
    std::vector<Tk> t;
    std::string why;
    if (!tokenize(st->text, &t, &why))
        return false;
    size_t i = 0;
    bool create = is_w(t, 0, "CREATE");
    if (create) {
        i = 1;
        // i ends on the object kind, at 1 for CREATE and at 3 for CREATE OR REPLACE; the value 3
        // later serves as the replace flag. Other CREATE statements are handed back.
        if (is_w(t, 1, "OR") && is_w(t, 2, "REPLACE"))
            i = 3;
        if (!is_w(t, i, "PROCEDURE") && !is_w(t, i, "FUNCTION") && !is_w(t, i, "PACKAGE"))
            return false;
        PObject o;
        // The whole text is parsed before anything is committed or stored, so a refused object
        // leaves the open transaction and the registry as they were.
        if (!parse_object(st->text, &o, &why)) {
            *rc = err_setf(err, 3001, "unimplemented feature: PL/SQL %s", why.c_str());
            return true;
        }
        if (mode & OCI_DESCRIBE_ONLY) {
            *rc = OCI_SUCCESS;
            return true;
        }
        // An open transaction is committed before the definition is stored, as Oracle does for
        // DDL. If the commit fails, nothing is stored.
        if (!sqlite3_get_autocommit(s->db) && (*rc = trans_commit(s, err)) != OCI_SUCCESS)
            return true;
        bool replace = i == 3;
        bool was = s->internal;
        s->internal = true;
        // The table is made on first use. Its key is name and kind together, so a package and its
        // body are two rows, and a plain INSERT of an existing object hits the constraint that is
        // reported as ORA-00955.
        int r = sess_exec(s, "CREATE TABLE IF NOT EXISTS main.OSQ$PLSQL (NAME TEXT, KIND TEXT, SOURCE TEXT, "
                             "PRIMARY KEY (NAME, KIND))");
        sqlite3_stmt *vm = nullptr;
        if (r == SQLITE_OK)
            r = sqlite3_prepare_v2(s->db,
                                   replace ? "INSERT OR REPLACE INTO main.OSQ$PLSQL VALUES (?1, ?2, ?3)"
                                           : "INSERT INTO main.OSQ$PLSQL VALUES (?1, ?2, ?3)",
                                   -1, &vm, nullptr);
        if (r == SQLITE_OK) {
            sqlite3_bind_text(vm, 1, o.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(vm, 2, o.kind.c_str(), -1, SQLITE_TRANSIENT);
            // The complete statement is stored, CREATE included, and parse_object reads it again
            // in that form when the object is called or described.
            sqlite3_bind_text(vm, 3, st->text.c_str(), -1, SQLITE_TRANSIENT);
            r = sqlite3_step(vm);
        }
        sqlite3_finalize(vm);
        s->internal = was;
        if (r == SQLITE_CONSTRAINT)
            *rc = err_set(err, 955);
        else if (r != SQLITE_DONE && r != SQLITE_OK)
            *rc = err_sqlite(err, s, r);
        else {
            *rc = OCI_SUCCESS;
            st->executed = true;
        }
        return true;
    }
    if (is_w(t, 0, "DROP") && (is_w(t, 1, "PROCEDURE") || is_w(t, 1, "FUNCTION") || is_w(t, 1, "PACKAGE"))) {
        std::string kind = t[1].up;
        size_t k = 2;
        if (kind == "PACKAGE" && is_w(t, 2, "BODY")) {
            kind = "PACKAGE BODY";
            k = 3;
        }
        if (t[k].kind != PT_WORD && t[k].kind != PT_QID)
            return false;
        std::string name = t[k].up, src;
        // The lookup supplies ORA-04043 for an unknown object, which a DELETE matching no row
        // would not. It also shows that the table exists before the DELETE is prepared.
        if (!registry_get(s, s->schema, name, kind.c_str(), &src)) {
            *rc = err_setf(err, 4043, "object %s does not exist", name.c_str());
            return true;
        }
        bool was = s->internal;
        s->internal = true;
        sqlite3_stmt *vm = nullptr;
        int r = sqlite3_prepare_v2(s->db,
                                   kind == "PACKAGE" ? "DELETE FROM main.OSQ$PLSQL WHERE NAME = ?1 AND KIND LIKE 'PACKAGE%'"
                                                     : "DELETE FROM main.OSQ$PLSQL WHERE NAME = ?1 AND KIND = ?2",
                                   -1, &vm, nullptr);
        if (r == SQLITE_OK) {
            sqlite3_bind_text(vm, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            // The statement for a package has no second parameter, since its LIKE pattern covers
            // both PACKAGE and PACKAGE BODY. Dropping a package thus takes its body along, while
            // dropping the body alone leaves the specification.
            if (kind != "PACKAGE")
                sqlite3_bind_text(vm, 2, kind.c_str(), -1, SQLITE_TRANSIENT);
            r = sqlite3_step(vm);
        }
        sqlite3_finalize(vm);
        s->internal = was;
        *rc = r == SQLITE_DONE ? OCI_SUCCESS : err_sqlite(err, s, r);
        st->executed = *rc == OCI_SUCCESS;
        return true;
    }
    if (!is_w(t, 0, "BEGIN"))
        return false;
    /* BEGIN [:target :=] name[(args)]; END; */
    *rc = OCI_SUCCESS;
    // Counts placeholders in the order they appear, the target first, which is the numbering that
    // binds by position use.
    size_t places = 0;
    i = 1;
    CallArg target{};
    bool has_target = false;
    if (t[i].kind == PT_PLACE && (is_op(t, i + 1, ":=") || is_op(t, i + 1, "="))) {
        target = CallArg{true, t[i].up, places++, i};
        has_target = true;
        i += 2;
    }
    std::vector<std::string> parts;
    // Collects up to the last name that has no point after it: a.b.c gives three parts. The limit
    // of three is checked after the arguments have been read.
    while (t[i].kind == PT_WORD || t[i].kind == PT_QID) {
        parts.push_back(t[i++].up);
        if (!is_op(t, i, "."))
            break;
        i++;
    }
    std::vector<CallArg> args;
    if (is_op(t, i, "(")) {
        i++;
        // A text that ends inside the list cannot run past the tokens, because PT_END matches none
        // of the accepted forms and is refused.
        while (!is_op(t, i, ")")) {
            if (t[i].kind == PT_PLACE)
                args.push_back(CallArg{true, t[i].up, places++, i});
            else if (t[i].kind == PT_NUM || t[i].kind == PT_STR || is_w(t, i, "NULL"))
                args.push_back(CallArg{false, "", 0, i});
            else if (is_op(t, i, "-") && t[i + 1].kind == PT_NUM) {
                // The literal is recorded at its minus sign and the number is skipped here, so one
                // argument covers two tokens. The sign is looked for again when the value is
                // evaluated.
                args.push_back(CallArg{false, "", 0, i});
                i++;
            } else {
                *rc = err_setf(err, 3001, "unimplemented feature: PL/SQL call argument %s", t[i].text.c_str());
                return true;
            }
            i++;
            if (is_op(t, i, ","))
                i++;
            else if (!is_op(t, i, ")")) {
                *rc = err_set(err, 6550, "PLS-00103: ',' or ')' expected");
                return true;
            }
        }
        i++;
    }
    if (parts.empty() || parts.size() > 3 || !is_op(t, i, ";") || !is_w(t, i + 1, "END")) {
        *rc = err_setf(err, 3001, "unimplemented feature: PL/SQL block other than a call");
        return true;
    }
    // The shape of the block has been checked by now, but the name is not looked up, so describing
    // a call to an unknown procedure succeeds.
    if (mode & OCI_DESCRIBE_ONLY)
        return true;
    /* name, package.name, schema.name, schema.package.name */
    std::shared_ptr<const PObject> op;
    // Points into the object held by op, so op must stay alive and unchanged for as long as sub is
    // used.
    const PSub *sub = nullptr;
    std::string schema = s->schema;
    auto try_standalone = [&](const std::string &sc, const std::string &n) {
        return (load_shared(s, sc, n, "PROCEDURE", &op) || load_shared(s, sc, n, "FUNCTION", &op)) &&
               (sub = &op->subs[0]);
    };
    auto try_package = [&](const std::string &sc, const std::string &pkg, const std::string &n) {
        return load_shared(s, sc, pkg, "PACKAGE BODY", &op) && (sub = find_sub(*op, n)) != nullptr;
    };
    // Two parts can be read in two ways. For a.b a package a in the session's own schema is tried
    // first, and then a standalone b in schema a.
    bool ok = false;
    if (parts.size() == 1)
        ok = try_standalone(schema, parts[0]);
    else if (parts.size() == 2)
        ok = try_package(schema, parts[0], parts[1]) || try_standalone(parts[0], parts[1]);
    else
        ok = try_package(parts[0], parts[1], parts[2]);
    if (!ok || !sub || !sub->has_body) {
        std::string full;
        for (const std::string &p : parts)
            full += (full.empty() ? "" : ".") + p;
        *rc = err_setf(err, 6550, "PLS-00201: identifier '%s' must be declared", full.c_str());
        return true;
    }
    // Arguments are matched by position and must all be given, since defaults are refused at
    // CREATE.
    if (args.size() != sub->args.size()) {
        *rc = err_setf(err, 6550, "PLS-00306: wrong number or types of arguments in call to '%s'", sub->name.c_str());
        return true;
    }
    // A function must have a target for its result and a procedure must not have one; either
    // mismatch gives the same error.
    if (has_target != sub->function) {
        *rc = err_setf(err, 6550, "PLS-00221: '%s' is not a procedure or is undefined", sub->name.c_str());
        return true;
    }
    /* an array execute runs the call once per iteration, each with its own row of every bind */
    if (iters == 0)
        iters = 1;
    const PObject &o = *op;
    for (ub4 it = 0; it < iters; it++) {
        // Made anew in each iteration, so a failure undoes just the current one and leaves the
        // earlier iterations in place.
        CallAtomic atomic(s);
        Ctx c{s, err, &o};
        Frame f;
        for (size_t k = 0; k < args.size(); k++) {
            const PArg &pa = sub->args[k];
            Var v;
            // A cursor argument must be a bound placeholder of type SQLT_RSET. Its buffer holds a
            // pointer to the statement handle, which OPEN then works on directly.
            if (pa.refcursor) {
                OCIBind *b = args[k].place ? bind_of(st, args[k]) : nullptr;
                if (!b || b->dty != SQLT_RSET || !b->value) {
                    *rc = err_set(err, b ? 6550 : 1008, b ? "PLS-00306: a SYS_REFCURSOR takes a statement handle" : nullptr);
                    return true;
                }
                v.is_cursor = true;
                v.cursor = *static_cast<OCIStmt **>(b->value);
            } else if (pa.mode != OCI_TYPEPARAM_OUT) {
                if (args[k].place) {
                    OCIBind *b = bind_of(st, args[k]);
                    if (!b) {
                        *rc = err_set(err, 1008);
                        return true;
                    }
                    if ((*rc = bind_value(s, st, b, it, err, &v.v)) != OCI_SUCCESS)
                        return true;
                } else {
                    // A signed number takes two tokens and any other literal one, so -5 at token 4
                    // gives the range [4, 6). The range refers to the block's tokens and not to
                    // the procedure's, hence the temporary object; the empty frame keeps variables
                    // out.
                    size_t a = args[k].tok, e = a + (is_op(t, a, "-") ? 2 : 1);
                    Frame none;
                    PObject lit;
                    lit.toks = t;
                    Ctx lc{s, err, &lit};
                    if ((*rc = eval(lc, a, e, none, &v.v)) != OCI_SUCCESS)
                        return true;
                }
            } else if (!args[k].place) {
                *rc = err_setf(err, 6550, "PLS-00363: expression cannot be used as an assignment target");
                return true;
            }
            f[pa.name] = std::move(v);
        }
        // Locals are set up in order, after the arguments, so an initial expression can use the
        // arguments and any local before it.
        for (const auto &l : sub->locals) {
            Var v;
            if (l.second.second > l.second.first && (*rc = eval(c, l.second.first, l.second.second, f, &v.v)) != OCI_SUCCESS)
                return true;
            f[l.first] = std::move(v);
        }
        Val ret;
        sword r = run_stmts(c, sub->body, f, &ret);
        if (r == OCI_ERROR) {
            *rc = r;
            stmt_after_break(s);
            return true;
        }
        // OCI_NO_DATA from the body is the sign that a RETURN was run. A function that reaches its
        // END without one is an error, while a procedure may end either way.
        if (sub->function && r != OCI_NO_DATA) {
            *rc = err_set(err, 6503, "PL/SQL: Function returned without value");
            return true;
        }
        /* the outputs */
        if (has_target) {
            // Outputs are written after the body has succeeded, so a failing body leaves the
            // caller's buffers alone. A value that cannot be stored still undoes the iteration,
            // because keep has not been called yet.
            OCIBind *b = bind_of(st, target);
            if (!b) {
                *rc = err_set(err, 1008);
                return true;
            }
            if ((*rc = bind_store(b, it, ret.get(), err)) != OCI_SUCCESS)
                return true;
        }
        for (size_t k = 0; k < args.size(); k++) {
            const PArg &pa = sub->args[k];
            // Cursors were already delivered through their handles, IN arguments have nothing to
            // return, and for a literal passed to an IN OUT argument there is no buffer to write
            // to.
            if (pa.refcursor || pa.mode == OCI_TYPEPARAM_IN || !args[k].place)
                continue;
            OCIBind *b = bind_of(st, args[k]);
            if (b && (*rc = bind_store(b, it, f[pa.name].v.get(), err)) != OCI_SUCCESS)
                return true;
        }
        atomic.keep();
    }
    st->executed = true;
    // A successful call reports the number of iterations as its row count, whatever number of rows
    // the body changed.
    st->row_count = iters;
    return true;
}

namespace {

std::string type_name_of(const std::string &decl, bool refcursor)
{
    if (refcursor)
        return "REF CURSOR";
    // Without a parenthesis find gives npos and substr takes the whole text. VARCHAR(20) is cut to
    // VARCHAR and then reported as VARCHAR2; names not listed here are returned as declared.
    std::string base = decl.substr(0, decl.find('('));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    if (base == "INTEGER" || base == "INT" || base == "SMALLINT" || base == "DECIMAL" || base == "NUMERIC")
        return "NUMBER";
    if (base == "VARCHAR" || base == "STRING")
        return "VARCHAR2";
    return base;
}

} // namespace

void plsql_objects(OCISession *s, const std::string &db, std::vector<PlsqlObjInfo> *out)
{
    // Package bodies are left out because the specification already lists the subprograms, and a
    // package would otherwise appear twice.
    std::string sql = "SELECT SOURCE FROM " + qid(db) + ".OSQ$PLSQL WHERE KIND <> 'PACKAGE BODY' ORDER BY NAME";
    bool was = s->internal;
    s->internal = true;
    sqlite3_stmt *vm = nullptr;
    // The sources are copied out first, so the query is finished and the internal flag restored
    // before any parsing starts. If the table does not exist the list stays empty and nothing is
    // reported.
    std::vector<std::string> sources;
    if (sqlite3_prepare_v2(s->db, sql.c_str(), -1, &vm, nullptr) == SQLITE_OK)
        while (sqlite3_step(vm) == SQLITE_ROW)
            sources.emplace_back((const char *)sqlite3_column_text(vm, 0));
    sqlite3_finalize(vm);
    s->internal = was;
    for (const std::string &src : sources) {
        PObject o;
        std::string why;
        // A stored text that does not parse is skipped, so one such row does not hide the other
        // objects.
        if (!parse_object(src, &o, &why))
            continue;
        PlsqlObjInfo info{o.name, o.kind, {}};
        for (const PSub &sub : o.subs) {
            // The result of a function comes before its arguments, at position 0 and without a
            // name; the arguments follow from 1. The name of the subprogram in each entry tells
            // the members of a package apart.
            if (sub.function)
                info.args.push_back(PlsqlArgInfo{sub.name, 0, "", OCI_TYPEPARAM_OUT, sub.ret,
                                                 type_name_of(sub.ret_type, false)});
            for (size_t k = 0; k < sub.args.size(); k++)
                info.args.push_back(PlsqlArgInfo{sub.name, (int)k + 1, sub.args[k].name, sub.args[k].mode,
                                                 sub.args[k].t,
                                                 type_name_of(sub.args[k].type, sub.args[k].refcursor)});
        }
        out->push_back(std::move(info));
    }
}
