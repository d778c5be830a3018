/* o-sql: the statement scanner: escape clauses located and handed to the translator (o-sqlesc), quoted
 * texts and SQL comments copied as they stand, control characters normalised, "?" markers numbered, the
 * ROWID rewrite of select lists, and the classification of the translated text (see o-sql.h).
 *
 * The scan keeps, besides its position: the quote that opened the current quoted text (outside escapes),
 * the escape depth, the kind of the innermost open escape (brace or comment form) and a stack of the kinds
 * of the enclosing ones, and an escape buffer that collects the body of the outermost open escape. The body
 * is translated when that escape closes; the translator scans it again, so a nested escape is translated
 * and its markers are numbered in the order of the text. Inside an escape body quoted texts and comments
 * are collected whole, so a brace or comment marker inside them neither opens nor closes a clause.
 *
 * The scan of an escape body leaves its markers as SQLSCAN_MARK; only the outermost clause's translation is
 * numbered, as it is written, so a marker is counted exactly when its text reaches the statement. */
#include "drv_ora8/o-sql.h"
#include "drv_ora8/o-sqlesc.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "util/log.h"
#include "util/rescode.h"
#include "util/utalloc.h"
#include "util/uttext.h"

namespace {

enum : uint8_t {
    ESC_NONE = 0,
    ESC_BRACE = 1,   /* { ... } */
    ESC_COMMENT = 2, /* --*( ... --*) */
};

std::atomic<int> g_esc_quote{-1}; /* -1 until the first scan reads HANDLE_ESC_QUOTE */

bool is_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

bool starts(const char *p, const char *s)
{
    return strncmp(p, s, strlen(s)) == 0;
}

/* The word at p (case-insensitive), followed by white space or the end. */
bool word_at(const char *p, const char *word)
{
    size_t n = strlen(word);
    return strncasecmp(p, word, n) == 0 && (p[n] == '\0' || is_space(p[n]));
}

bool is_name_char(char c)
{
    auto u = static_cast<unsigned char>(c);
    return isalnum(u) != 0 || c == '_' || c == '$' || c == '#' || u >= 128;
}

/* Oracle's alternative quoting at p, q'<d>...<d>' (also after N): the position after it, or none when p
 * starts none. The closing delimiter is the opening one, or its pair for [ { < (. start is the beginning
 * of the text, to see that the q does not end a longer name. */
const char *qquote_end(const char *start, const char *p)
{
    if ((p[0] != 'q' && p[0] != 'Q') || p[1] != '\'')
        return nullptr;
    const char *before = p;
    if (before > start && (before[-1] == 'n' || before[-1] == 'N'))
        before--;
    if (before > start && is_name_char(before[-1]))
        return nullptr;
    char open = p[2];
    if (open == '\0' || is_space(open))
        return nullptr;
    char close = open == '[' ? ']' : open == '{' ? '}' : open == '<' ? '>' : open == '(' ? ')' : open;
    for (const char *q = p + 3; *q != '\0'; q++) {
        if (q[0] == close && q[1] == '\'')
            return q + 2;
    }
    return p + strlen(p);
}

/* The scan of one text: its own escape buffer and kinds stack. */
struct Scan {
    MplPool *out;
    const char *start; /* the text scanned */
    Request *req;
    uint32_t *flags;
    uint16_t *count; /* marker count: the request's, or own_count without a request */
    uint16_t own_count;
    ErrorList *errors; /* where the record of an untranslatable escape goes, or none */
    uint32_t body;     /* 1: an escape body: markers stay SQLSCAN_MARK, own SQLSCAN_MARK bytes are doubled */
    int esc_quote;
    char quote; /* quote of the current quoted text at depth 0, else 0 */
    uint32_t depth;
    uint8_t kind;
    uint8_t stack[SQLSCAN_DEPTH_MAX];
    MplPool esc;
};

/* Where a character outside escapes goes: the output, with control characters made blanks and line ends
 * made LF. */
void put_plain(Scan *s, char c)
{
    if (static_cast<unsigned char>(c) < 32)
        c = (c == '\r' || c == '\n') ? '\n' : ' ';
    mpl_putc(s->out, c);
}

/* The sink of the current depth: the escape buffer inside an escape, else the output (normalised). */
void put_here(Scan *s, char c)
{
    if (s->depth > 0)
        mpl_putc(&s->esc, c);
    else
        put_plain(s, c);
}

void put_text(MplPool *pool, const char *t, size_t n)
{
    mpl_grow(pool, t, n);
}

/* Quoted text written to the output as it stands; in an escape body a SQLSCAN_MARK byte of it is carried
 * as SQLSCAN_MARK SQLSCAN_MARK_OWN, so that it is not taken for a marker. */
void put_own(Scan *s, const char *t, size_t n)
{
    if (!s->body) {
        put_text(s->out, t, n);
        return;
    }
    for (size_t i = 0; i < n; i++) {
        mpl_putc(s->out, t[i]);
        if (t[i] == SQLSCAN_MARK)
            mpl_putc(s->out, SQLSCAN_MARK_OWN);
    }
}

/* A quoted text inside an escape body, from its opening quote: collected whole into the escape buffer
 * (doubled quotes and, in escape-quote mode, backslash pairs stay inside). Returns the position after it. */
const char *collect_quoted(Scan *s, const char *p)
{
    char q = *p;
    mpl_putc(&s->esc, *p++);
    while (*p != '\0') {
        if (s->esc_quote && p[0] == '\\' && (p[1] == '\'' || p[1] == '"' || p[1] == '\\')) {
            put_text(&s->esc, p, 2);
            p += 2;
            continue;
        }
        char c = *p++;
        mpl_putc(&s->esc, c);
        if (c == q) {
            if (*p != q)
                break;
            mpl_putc(&s->esc, *p++);
        }
    }
    return p;
}

/* A comment from its "--" or "/ *": copied to the sink of the current depth. A line comment ends before
 * the line end, or inside a comment-form escape before the "--*)" that closes it; a block comment ends
 * after its star-slash. Returns the position after the comment. */
const char *copy_comment(Scan *s, const char *p)
{
    bool block = p[1] == '*';
    put_here(s, *p++);
    put_here(s, *p++);
    while (*p != '\0') {
        if (block) {
            if (p[0] == '*' && p[1] == '/') {
                put_here(s, *p++);
                put_here(s, *p++);
                break;
            }
        } else {
            if (*p == '\n' || *p == '\r')
                break;
            if (s->depth > 0 && s->kind == ESC_COMMENT && p[0] == '-' && starts(p, "--*)"))
                break;
        }
        put_here(s, *p++);
    }
    return p;
}

uint32_t open_escape(Scan *s, uint8_t kind, const char *opening, size_t n)
{
    if (s->depth >= SQLSCAN_DEPTH_MAX)
        return RC_SYNTAX_ERROR;
    if (s->depth == 0)
        mpl_free(&s->esc, nullptr);
    else
        put_text(&s->esc, opening, n);
    s->stack[s->depth++] = s->kind;
    s->kind = kind;
    return RC_OK;
}

uint32_t number_marker(MplPool *out, Request *req, uint16_t *count)
{
    if (*count >= SQLSCAN_PARAMS_MAX)
        return RC_SYNTAX_ERROR;
    ++*count;
    if (req != nullptr)
        req->flags |= REQ_F_PARAMS;
    char num[16];
    int n = snprintf(num, sizeof num, ":%u", static_cast<unsigned>(*count));
    put_text(out, num, static_cast<size_t>(n));
    return RC_OK;
}

uint32_t close_escape(Scan *s, const char *closing, size_t n)
{
    s->kind = s->stack[--s->depth];
    if (s->depth > 0) {
        put_text(&s->esc, closing, n);
        return RC_OK;
    }
    if (s->body) /* numbered with the clause that holds this one */
        return SqlEscape_Marked(s->out, &s->esc, 0, s->flags, s->req, s->errors);
    MplPool marked = {};
    uint32_t rc = SqlEscape_Marked(&marked, &s->esc, 0, s->flags, s->req, s->errors);
    if (rc == RC_OK) {
        size_t len = mpl_object_size(&marked);
        const char *text = static_cast<const char *>(mpl_finish(&marked));
        rc = SqlScan_Number(s->out, text, len, s->req, s->count);
    }
    mpl_destroy(&marked);
    return rc;
}

/* After a clause's translation at the top level: a translation that ends in a name character would run into
 * a q'...' literal right after the clause and make it a name and a plain literal, so a blank keeps them
 * apart. p is the text after the clause. */
void keep_apart(Scan *s, const char *p)
{
    if (s->depth > 0 || s->body || mpl_object_size(s->out) == 0 || !is_name_char(s->out->next[-1]))
        return;
    const char *q = (p[0] == 'n' || p[0] == 'N') ? p + 1 : p;
    if ((q[0] == 'q' || q[0] == 'Q') && q[1] == '\'')
        mpl_putc(s->out, ' ');
}

uint32_t put_marker(Scan *s)
{
    if (s->body) {
        mpl_putc(s->out, SQLSCAN_MARK);
        return RC_OK;
    }
    return number_marker(s->out, s->req, s->count);
}

/* Inside a quoted text at depth 0. Returns the position after the character(s) handled. */
const char *scan_quoted_char(Scan *s, const char *p)
{
    if (s->esc_quote && p[0] == '\\') {
        if (p[1] == s->quote) { /* \' inside '...': the quote written twice, so that it stays inside */
            mpl_putc(s->out, p[1]);
            mpl_putc(s->out, p[1]);
            return p + 2;
        }
        if (p[1] == '\'' || p[1] == '"') { /* the other quote needs no escape: written once */
            mpl_putc(s->out, p[1]);
            return p + 2;
        }
        if (p[1] == '\\') { /* an escaped backslash stays a pair, and escapes nothing after it */
            put_text(s->out, p, 2);
            return p + 2;
        }
    }
    char c = *p++;
    put_own(s, &c, 1);
    if (c == s->quote) {
        if (*p == s->quote)
            mpl_putc(s->out, *p++);
        else
            s->quote = 0;
    }
    return p;
}

uint32_t scan_text(Scan *s, const char *p)
{
    while (*p != '\0') {
        if (mpl_object_size(s->out) > SQLSCAN_TEXT_MAX || mpl_object_size(&s->esc) > SQLSCAN_TEXT_MAX)
            return RC_BAD_LENGTH;
        char c = *p;
        if (s->quote == 0) {
            if (const char *end = qquote_end(s->start, p)) { /* copied whole, at any depth */
                if (s->depth > 0)
                    put_text(&s->esc, p, static_cast<size_t>(end - p));
                else
                    put_own(s, p, static_cast<size_t>(end - p));
                p = end;
                continue;
            }
        }
        if (s->depth == 0) {
            if (s->quote != 0) {
                p = scan_quoted_char(s, p);
                continue;
            }
            if ((*s->flags & SQLSCAN_F_EMPTY_STRING) && p[0] == '\'' && p[1] == '\'' && p[2] != '\'') {
                put_text(s->out, "' '", 3);
                p += 2;
                continue;
            }
            if (c == '\'' || c == '"') {
                s->quote = c;
                mpl_putc(s->out, c);
                p++;
                continue;
            }
        } else if (c == '\'' || c == '"') {
            p = collect_quoted(s, p);
            continue;
        }
        uint32_t rc = RC_OK;
        bool dashes = c == '-' && p[1] == '-';
        if (dashes && p[2] == '*' && p[3] == '(') {
            rc = open_escape(s, ESC_COMMENT, p, 4);
            p += 4;
        } else if (dashes && p[2] == '*' && p[3] == ')' && s->depth > 0 && s->kind == ESC_COMMENT) {
            rc = close_escape(s, p, 4);
            p += 4;
            if (rc == RC_OK)
                keep_apart(s, p);
        } else if (c == '{') {
            rc = open_escape(s, ESC_BRACE, p, 1);
            p++;
        } else if (c == '}' && s->depth > 0 && s->kind == ESC_BRACE) {
            rc = close_escape(s, p, 1);
            p++;
            if (rc == RC_OK)
                keep_apart(s, p);
        } else if (dashes || (c == '/' && p[1] == '*')) {
            p = copy_comment(s, p);
        } else if (s->depth > 0) {
            mpl_putc(&s->esc, c);
            p++;
        } else if (c == '?') {
            rc = put_marker(s);
            p++;
        } else {
            put_plain(s, c);
            p++;
        }
        if (rc != RC_OK)
            return rc;
    }
    if (mpl_object_size(s->out) > SQLSCAN_TEXT_MAX)
        return RC_BAD_LENGTH;
    if (s->depth > 0) { /* an escape never closed: refused, as dropping it could drop a clause */
        mpl_putc(&s->esc, '\0');
        SqlScan_Unknown(s->errors, static_cast<const char *>(mpl_finish(&s->esc)));
        return RC_SYNTAX_ERROR;
    }
    return RC_OK;
}

/* A quoted text at p in a statement being classified or rewritten: the position after it, or p itself
 * when none starts there. Doubled quotes stay inside a quoted text. */
const char *skip_quoted(const char *start, const char *p)
{
    if (const char *end = qquote_end(start, p))
        return end;
    if (*p == '\'' || *p == '"') {
        char q = *p++;
        while (*p != '\0') {
            if (*p++ == q) {
                if (*p != q)
                    break;
                p++;
            }
        }
        return p;
    }
    return p;
}

/* A comment at p: the position after it, or p itself when none starts there. */
const char *skip_comment(const char *p)
{
    if (p[0] == '-' && p[1] == '-') {
        while (*p != '\0' && *p != '\n' && *p != '\r')
            p++;
        return p;
    }
    if (p[0] == '/' && p[1] == '*') {
        const char *end = strstr(p + 2, "*/");
        return end != nullptr ? end + 2 : p + strlen(p);
    }
    return p;
}

/* A quoted text or a comment at p: the position after it, or p itself when none starts there. */
const char *skip_literal(const char *start, const char *p)
{
    const char *after = skip_quoted(start, p);
    return after != p ? after : skip_comment(p);
}

bool rowid_at(const char *p)
{
    if (strncasecmp(p, "\"rowid\"", 7) == 0)
        return true;
    return strncasecmp(p, "rowid", 5) == 0 && (is_space(p[5]) || p[5] == ',');
}

/* A separator byte around FROM: white space, control characters and bytes of 128 and above. */
bool from_separator(char c)
{
    auto u = static_cast<unsigned char>(c);
    return u <= 32 || u >= 128;
}

char *finish_copy(MplPool *pool)
{
    mpl_putc(pool, '\0');
    char *text = s_strdup(static_cast<char *>(mpl_finish(pool)));
    return text;
}

} // namespace

const char *SqlScan_SkipLiteral(const char *start, const char *p)
{
    return skip_literal(start, p);
}

const char *SqlScan_SkipComment(const char *p)
{
    return skip_comment(p);
}

int SqlScan_EscapeQuoteMode()
{
    int mode = g_esc_quote.load(std::memory_order_relaxed);
    if (mode < 0) {
        const char *v = getenv("HANDLE_ESC_QUOTE");
        mode = (v != nullptr && (v[0] == 'Y' || v[0] == 'y')) ? 1 : 0;
        int expected = -1;
        if (!g_esc_quote.compare_exchange_strong(expected, mode))
            mode = expected;
    }
    return mode;
}

void SqlScan_SetEscapeQuoteMode(int mode)
{
    g_esc_quote.store(mode != 0 ? 1 : 0);
}

namespace {
thread_local uint32_t t_own_text = 0; /* SqlScanOwnText records alive on this thread */
}

SqlScanOwnText::SqlScanOwnText()
{
    t_own_text++;
}

SqlScanOwnText::~SqlScanOwnText()
{
    t_own_text--;
}

uint32_t SqlScan_Ctx(MplPool *out, const char *text, Request *req, uint32_t *flags, const SqlScanCtx *ctx)
{
    Scan s = {};
    s.out = out;
    s.start = text;
    s.req = req;
    s.flags = flags;
    s.count = ctx->count != nullptr ? ctx->count : &s.own_count;
    s.errors = ctx->errors;
    s.body = ctx->body;
    if (t_own_text > 0)
        s.esc_quote = 0;
    else if (flags != nullptr && (*flags & SQLSCAN_F_MODE_GIVEN))
        s.esc_quote = (*flags & SQLSCAN_F_ESC_QUOTE) != 0 ? 1 : 0;
    else
        s.esc_quote = SqlScan_EscapeQuoteMode();
    uint32_t rc = scan_text(&s, text);
    mpl_destroy(&s.esc);
    return rc;
}

uint32_t SqlScan(MplPool *out, const char *text, Request *req, uint32_t *flags)
{
    SqlScanCtx ctx = {nullptr, req != nullptr ? &req->params : nullptr, 0};
    return SqlScan_Ctx(out, text, req, flags, &ctx);
}

uint32_t SqlScan_Number(MplPool *out, const char *text, size_t n, Request *req, uint16_t *count)
{
    for (size_t i = 0; i < n; i++) {
        if (text[i] != SQLSCAN_MARK) {
            mpl_putc(out, text[i]);
        } else if (i + 1 < n && text[i + 1] == SQLSCAN_MARK_OWN) {
            mpl_putc(out, SQLSCAN_MARK);
            i++;
        } else if (uint32_t rc = number_marker(out, req, count); rc != RC_OK) {
            return rc;
        }
    }
    return RC_OK;
}

void SqlScan_Unknown(ErrorList *errors, const char *body)
{
    std::string shown; /* the body as the client wrote it: markers as "?" */
    for (const char *p = str_skip_space(body); *p != '\0'; p++) {
        if (*p == SQLSCAN_MARK) {
            shown += '?';
            p += p[1] == SQLSCAN_MARK_OWN ? 1 : 0;
        } else {
            shown += *p;
        }
    }
    log_printf(LOGL_WARNING, __FILE__, __LINE__, "unknown escape sequence %s", shown.c_str());
    if (errors == nullptr)
        return;
    ErrorRecord *record = ErrRec_FromIndex(RC_SYNTAX_ERROR);
    if (record == nullptr)
        return;
    snprintf(record->message, sizeof record->message, "unknown escape sequence %s", shown.c_str());
    if (errors->keep == 0)
        ErrList_Free(errors);
    ErrList_Append(errors, record);
}

void Request_RowidRewrite(MplPool *out, const char *text)
{
    const char *rest = str_match_word("select", text);
    if (rest == nullptr) {
        put_text(out, text, strlen(text));
        return;
    }
    size_t head = strnlen(text, 7);
    put_text(out, text, head);
    const char *p = text + head;
    if (stristr(p, "rowid") == nullptr) {
        put_text(out, p, strlen(p));
        return;
    }
    bool alias = false; /* the current item has had "as" */
    while (*p != '\0') {
        if (is_space(*p) || *p == ',') {
            if (*p == ',')
                alias = false;
            mpl_putc(out, *p++);
            continue;
        }
        const char *after = skip_literal(text, p);
        if (after != p && skip_quoted(text, p) == p) { /* a comment separates too */
            put_text(out, p, static_cast<size_t>(after - p));
            p = after;
            continue;
        }
        if (word_at(p, "from"))
            break;
        /* A token: up to white space or a comma, quoted parts whole. ROWID counts at the token's start or
         * after a qualifier's dot only, so that a longer name or a quoted text holding it is left alone. */
        const char *start = p;
        bool marked = false;
        while (*p != '\0' && !is_space(*p) && *p != ',') {
            if (!alias && (p == start || p[-1] == '.') && rowid_at(p))
                marked = true;
            const char *end = skip_quoted(text, p);
            p = end != p ? end : p + 1;
        }
        bool as_follows = word_at(str_skip_space(p), "as");
        size_t n = static_cast<size_t>(p - start);
        if (marked) {
            put_text(out, "rowidtochar(ROWID)", 18);
            if (!as_follows) {
                put_text(out, " as ", 4);
                if (*start != '"')
                    mpl_putc(out, '"');
                put_text(out, start, n);
                if (*start != '"')
                    mpl_putc(out, '"');
            }
        } else {
            put_text(out, start, n);
        }
        if (as_follows)
            alias = true;
    }
    put_text(out, p, strlen(p));
}

namespace {

/* The SELECT of a query that begins with a WITH clause: the first word select outside the parentheses of
 * its subquery definitions, quoted texts and comments; none when there is none. */
const char *with_main_select(const char *text, const char *p)
{
    int depth = 0;
    for (const char *q = p; *q != '\0';) {
        const char *after = skip_literal(text, q);
        if (after != q) {
            q = after;
            continue;
        }
        if (*q == '(')
            depth++;
        else if (*q == ')')
            depth--;
        else if (depth == 0 && q > p && !is_name_char(q[-1]) && str_match_word("select", q) != nullptr)
            return q;
        q++;
    }
    return nullptr;
}

} // namespace

uint32_t Request_Classify(Request *req, const char *text)
{
    const char *p = text;
    while (*p == '(' || is_space(*p))
        p++;
    req->select_items = 0;
    if (str_match_word("with", p) != nullptr) { /* a query: its select list is the main SELECT's */
        if (const char *main = with_main_select(text, p))
            p = main;
    }
    if (str_match_word("select", p) != nullptr) {
        /* The select list: up to FROM at parenthesis depth 0, outside quoted texts and comments. */
        uint32_t items = 1;
        int depth = 0;
        const char *from = nullptr;
        for (const char *q = p; *q != '\0';) {
            const char *after = skip_literal(text, q);
            if (after != q) {
                q = after;
                continue;
            }
            char c = *q;
            if (c == '(')
                depth++;
            else if (c == ')')
                depth--;
            else if (c == ',' && depth == 0)
                items++;
            else if (c == '*')
                req->flags |= REQ_F_STAR;
            else if (depth == 0 && q > p && strncasecmp(q, "FROM", 4) == 0 && from_separator(q[-1]) &&
                     from_separator(q[4])) {
                from = q;
                break;
            }
            q++;
        }
        if (from == nullptr)
            return RC_SYNTAX_ERROR;
        req->select_items = items > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(items);
        req->kind = REQ_KIND_SELECT;
        return RC_OK;
    }
    if (str_match_word("insert", text) != nullptr || str_match_word("delete", text) != nullptr ||
        str_match_word("update", text) != nullptr)
        req->kind = REQ_KIND_DML;
    else
        req->kind = REQ_KIND_OTHER;
    return RC_OK;
}

void Request_FreeTexts(Request *req)
{
    free(req->text);
    free(req->translated);
    req->text = nullptr;
    req->translated = nullptr;
}

namespace {

/* The scan of a request with the scan flags the caller chose. */
uint32_t request_scan(Request *req, const char *text, uint32_t flags, ErrorList *errors)
{
    text = str_skip_space(text);
    req->flags = 0;
    req->params = 0;
    req->select_items = 0;
    req->kind = 0;
    if (strnlen(text, SQLSCAN_TEXT_MAX + 1) > SQLSCAN_TEXT_MAX)
        return RC_BAD_LENGTH;
    req->text = s_strdup(text);

    MplPool pool = {};
    SqlScanCtx ctx = {errors, &req->params, 0};
    uint32_t rc = SqlScan_Ctx(&pool, req->text, req, &flags, &ctx);
    if (rc == RC_OK) {
        mpl_putc(&pool, '\0');
        const char *scanned = static_cast<const char *>(mpl_finish(&pool));
        Request_RowidRewrite(&pool, scanned);
        if (mpl_object_size(&pool) > SQLSCAN_TEXT_MAX)
            rc = RC_BAD_LENGTH;
        else
            req->translated = finish_copy(&pool);
    }
    mpl_destroy(&pool);
    if (rc != RC_OK)
        return rc;
    return Request_Classify(req, req->translated);
}

} // namespace

uint32_t RequestScan(Request *req, const char *text, const ConnRecord *conn, ErrorList *errors)
{
    return request_scan(req, text,
                        (conn != nullptr && conn->empty_string != 0) ? uint32_t{SQLSCAN_F_EMPTY_STRING} : 0u,
                        errors);
}

uint32_t RequestScanWith(Request *req, const char *text, const SqlScanSettings *settings)
{
    uint32_t flags = SQLSCAN_F_MODE_GIVEN;
    if (settings->empty_string)
        flags |= SQLSCAN_F_EMPTY_STRING;
    if (settings->esc_quote)
        flags |= SQLSCAN_F_ESC_QUOTE;
    return request_scan(req, text, flags, nullptr);
}

uint32_t RequestNoScan(Request *req, const char *text)
{
    text = str_skip_space(text);
    req->flags = 0;
    req->params = 0;
    req->select_items = 0;
    req->kind = 0;
    req->text = s_strdup(text);
    req->translated = s_strdup(text);
    return Request_Classify(req, req->translated);
}
