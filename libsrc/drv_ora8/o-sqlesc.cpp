/* o-sqlesc: the ODBC escape translator and native SQL (slot 17).
 *
 * The scanner (o-sql) collects the body of each escape clause and calls SqlEscape when the clause closes.
 * The body is scanned again first (nested clauses, markers, control characters), then dispatched on its
 * keyword: {fn ...} scalar functions through ScalarFunctionTable (CONVERT through ConvertTypeTable),
 * {d}, {t} and {ts} literals, {oj} outer joins, {call} and {?=call} procedure calls, and the LIKE {escape}.
 * A clause no rule translates refuses the statement (a syntax error with the record "unknown escape
 * sequence ..."): dropping it could drop a clause the client meant, such as a WHERE. The body is scanned
 * with its markers left unnumbered (SQLSCAN_MARK) and numbered when the outermost clause's translation is
 * written, so a marker whose text a translation drops is not counted. Eleven scalar functions call the
 * database package RIRUZU7, which must exist in the database.
 *
 * Both tables are sorted by name in the order of a comparison that folds letters to lower case; lookups
 * are binary searches in that order. */
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "drv_ora8/o-sql.h"
#include "drv_ora8/o-sqlesc.h"
#include "util/rescode.h"
#include "util/utdate.h"
#include "util/uttext.h"

/* "%" marks where the argument text goes (parentheses included); without "%" the template replaces the
 * whole call. */
const SqlEscapeRow ScalarFunctionTable[] = {
    {"abs", "abs%"},
    {"acos", "acos%"},
    {"ascii", "ascii%"},
    {"asin", "asin%"},
    {"atan", "atan%"},
    {"atan2", "atan2%"},
    {"bit_length", "lengthb(%)*8"},
    {"ceiling", "ceil%"},
    {"char", "chr%"},
    {"char_length", "length%"},
    {"character_length", "length%"},
    {"concat", "concat%"},
    {"cos", "cos%"},
    {"cot", "RIRUZU7.COT%"},
    {"curdate", "to_date(to_char(sysdate,'YYYY-MM-DD'),'YYYY-MM-DD')"},
    {"current_date", "to_date(to_char(sysdate,'YYYY-MM-DD'),'YYYY-MM-DD')"},
    {"current_time", "to_char(sysdate,'HH24:MI:SS')"},
    {"current_timestamp", "to_date(to_char(sysdate,'YYYY-MM-DD HH24:MI:SS'),'YYYY-MM-DD HH24:MI:SS')"},
    {"curtime", "to_char(sysdate,'HH24:MI:SS')"},
    {"dayname", "rtrim(to_char(%,'Day'))"},
    {"dayofmonth", "to_number(to_char(%,'DD'))"},
    {"dayofweek", "to_number(to_char(%,'D'))"},
    {"dayofyear", "to_number(to_char(%,'DDD'))"},
    {"degrees", "RIRUZU7.DEGREES%"},
    {"exp", "exp%"},
    {"extract", "extract%"},
    {"floor", "floor%"},
    {"hour", "to_number(to_char(%,'HH24'))"},
    {"ifnull", "nvl%"},
    {"insert", "RIRUZU7.INSERT_STRING%"},
    {"lcase", "nls_lower%"},
    {"left", "RIRUZU7.LEFT%"},
    {"length", "length(rtrim(%))"},
    {"locate", "RIRUZU7.LOCATE%"},
    {"log", "ln%"},
    {"log10", "log(10,%)"},
    {"ltrim", "ltrim%"},
    {"minute", "to_number(to_char(%,'MI'))"},
    {"mod", "mod%"},
    {"month", "to_number(to_char(%,'MM'))"},
    {"monthname", "rtrim(to_char(%,'Month'))"},
    {"now", "sysdate"},
    {"octet_length", "lengthb%"},
    {"pi", "3.14159265358979"},
    {"power", "power%"},
    {"quarter", "to_number(to_char(%,'Q'))"},
    {"radians", "RIRUZU7.RADIANS%"},
    {"repeat", "RIRUZU7.REPEAT%"},
    {"replace", "replace%"},
    {"right", "RIRUZU7.RIGHT%"},
    {"round", "round%"},
    {"rtrim", "rtrim%"},
    {"second", "to_number(to_char(%,'SS'))"},
    {"sign", "sign%"},
    {"sin", "sin%"},
    {"soundex", "soundex%"},
    {"space", "RIRUZU7.REPEAT(' ',%)"},
    {"sqrt", "sqrt%"},
    {"substring", "substr%"},
    {"tan", "tan%"},
    {"timestampadd", "RIRUZU7.TIMESTAMPADD%"},
    {"timestampdiff", "RIRUZU7.TIMESTAMPDIFF%"},
    {"truncate", "trunc%"},
    {"ucase", "nls_upper%"},
    {"user", "user"},
    {"week", "to_number(to_char(%,'WW'))"},
    {"year", "to_number(to_char(%,'YYYY'))"},
};
const uint32_t ScalarFunctionCount = sizeof ScalarFunctionTable / sizeof ScalarFunctionTable[0];

/* "%" marks where the value goes; none: the value passes unchanged. */
const SqlEscapeRow ConvertTypeTable[] = {
    {"SQL_BIGINT", "to_number(%)"},
    {"SQL_BINARY", nullptr},
    {"SQL_BIT", nullptr},
    {"SQL_CHAR", "to_char(%)"},
    {"SQL_DATE", "to_date(%,'YYYY-MM-DD')"},
    {"SQL_DECIMAL", "to_number(%)"},
    {"SQL_DOUBLE", "to_number(%)"},
    {"SQL_FLOAT", "to_number(%)"},
    {"SQL_INTEGER", "trunc(to_number(%))"},
    {"SQL_LONGVARBINARY", nullptr},
    {"SQL_LONGVARCHAR", "to_char(%)"},
    {"SQL_NUMERIC", "to_number(%)"},
    {"SQL_REAL", "to_number(%)"},
    {"SQL_SMALLINT", "trunc(to_number(%))"},
    {"SQL_TIME", "to_date(%,'HH24:MI:SS')"},
    {"SQL_TIMESTAMP", "to_date(%,'YYYY-MM-DD HH24:MI:SS')"},
    {"SQL_TINYINT", "trunc(to_number(%))"},
    {"SQL_VARBINARY", nullptr},
    {"SQL_VARCHAR", "to_char(%)"},
};
const uint32_t ConvertTypeCount = sizeof ConvertTypeTable / sizeof ConvertTypeTable[0];

namespace {

bool is_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

bool is_name_char(char c)
{
    return isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

int lower(char c)
{
    return tolower(static_cast<unsigned char>(c));
}

/* Row name against name[0..len), letters folded to lower case: <0, 0, >0. */
int fold_compare(const char *row, const char *name, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        if (row[i] == '\0')
            return -1;
        int d = lower(row[i]) - lower(name[i]);
        if (d != 0)
            return d;
    }
    return row[len] == '\0' ? 0 : 1;
}

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b]))
        b++;
    while (e > b && is_space(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

/* First position of word in s at or after from, case-insensitive; npos when absent. */
size_t find_nocase(const std::string &s, const char *word, size_t from = 0)
{
    size_t n = strlen(word);
    for (size_t i = from; i + n <= s.size(); i++) {
        if (strncasecmp(s.c_str() + i, word, n) == 0)
            return i;
    }
    return std::string::npos;
}

void date_text(std::string *o, const char *literal)
{
    std::string copy(literal);
    CtDate d = {};
    str2date(&d, copy.data());
    char buf[96];
    snprintf(buf, sizeof buf, "TO_DATE('%02u%02u%04d','MMDDYYYY')", unsigned{d.month}, unsigned{d.day},
             int{d.year});
    *o += buf;
}

void time_text(std::string *o, const char *literal)
{
    std::string copy(literal);
    CtTime t = {};
    str2time(&t, copy.data());
    char buf[96];
    snprintf(buf, sizeof buf, "TO_DATE('%02u%02u%02u','HH24MISS')", unsigned{t.hour}, unsigned{t.minute},
             unsigned{t.second});
    *o += buf;
}

void timestamp_text(std::string *o, const char *literal)
{
    std::string copy(literal);
    CtTimestamp ts = {};
    str2timestamp(&ts, copy.data());
    char buf[128];
    snprintf(buf, sizeof buf, "TO_DATE('%02u%02u%04d%02u%02u%02u','MMDDYYYYHH24MISS')", unsigned{ts.month},
             unsigned{ts.day}, int{ts.year}, unsigned{ts.hour}, unsigned{ts.minute}, unsigned{ts.second});
    *o += buf;
}

void convert_text(std::string *o, const std::string &value, const std::string &type)
{
    const char *templ = SqlEscape_Lookup(ConvertTypeTable, ConvertTypeCount, type.data(), type.size());
    const char *pct = templ != nullptr ? strchr(templ, '%') : nullptr;
    if (pct == nullptr) {
        *o += value;
        return;
    }
    o->append(templ, static_cast<size_t>(pct - templ));
    *o += value;
    *o += pct + 1;
}

/* TIMESTAMPADD and TIMESTAMPDIFF take their interval as a text: "(SQL_TSI_DAY, ..." is written
 * "('SQL_TSI_DAY', ...". Returns where the argument text goes on, or args when it holds no interval name. */
const char *interval_argument(std::string *o, const char *args)
{
    const char *tsi = stristr(args, "SQL_TSI_");
    const char *comma = tsi != nullptr ? strchr(tsi, ',') : nullptr;
    if (comma == nullptr)
        return args;
    const char *end = comma;
    while (end > tsi && is_space(end[-1]))
        end--;
    for (const char *q = tsi; q < end; q++) {
        if (!is_name_char(*q))
            return args; /* not a plain interval name: left as written */
    }
    *o += "('";
    o->append(tsi, static_cast<size_t>(end - tsi));
    *o += "',";
    return comma + 1;
}

/* {fn name args}: false when nothing can be written (a CONVERT that is not "(value, type)"). */
bool scalar_function(std::string *o, const char *arg)
{
    const char *name = arg;
    const char *args = arg;
    while (is_name_char(*args))
        args++;
    size_t len = static_cast<size_t>(args - name);
    const char *templ = SqlEscape_Lookup(ScalarFunctionTable, ScalarFunctionCount, name, len);
    if (templ != nullptr) {
        *o += ' ';
        const char *pct = strchr(templ, '%');
        if (pct == nullptr) {
            *o += templ;
            return true;
        }
        o->append(templ, static_cast<size_t>(pct - templ));
        if (fold_compare("timestampadd", name, len) == 0 || fold_compare("timestampdiff", name, len) == 0)
            args = interval_argument(o, args);
        *o += args;
        *o += pct + 1;
        return true;
    }
    if (fold_compare("convert", name, len) != 0) {
        *o += ' ';
        *o += arg; /* the name and its argument text as written: Oracle may know the function */
        return true;
    }
    std::string t = trim(args);
    if (t.size() < 2 || t.front() != '(' || t.back() != ')')
        return false;
    std::string inner = t.substr(1, t.size() - 2);
    size_t comma = inner.rfind(',');
    if (comma == std::string::npos)
        return false;
    convert_text(o, trim(inner.substr(0, comma)), trim(inner.substr(comma + 1)));
    return true;
}

/* {oj left JOIN right ON condition}: false without a join word or without " ON ". */
bool outer_join(std::string *o, const char *arg)
{
    std::string a; /* the argument with every "OUTER JOIN " made "JOIN ", in one pass */
    a.reserve(strlen(arg));
    for (const char *p = arg; *p != '\0';) {
        if (strncasecmp(p, "OUTER JOIN ", 11) == 0) {
            a.append(p + 6, 5);
            p += 11;
        } else {
            a += *p++;
        }
    }
    static const char *const joins[] = {"LEFT JOIN ", "RIGHT JOIN ", "FULL JOIN ", "INNER JOIN "};
    size_t at = std::string::npos;
    const char *join = nullptr;
    for (const char *j : joins) {
        at = find_nocase(a, j);
        if (at != std::string::npos) {
            join = j;
            break;
        }
    }
    if (join == nullptr)
        return false;
    size_t after = at + strlen(join);
    while (after < a.size() && is_space(a[after]))
        after++;
    size_t on = find_nocase(a, " ON ", after);
    if (on == std::string::npos)
        return false;
    o->append(a, 0, at > 0 ? at - 1 : 0);
    *o += ' ';
    *o += join;
    o->append(a, after, on - after);
    *o += " ON ";
    o->append(a, on + 4, std::string::npos);
    return true;
}

/* {?=call name(args)}, scanned as "?=call name(args)" with the marker unnumbered: "?:=name(args)". Without
 * CALL after the "=" only the output marker and ":" are written ("?:"), which Oracle refuses as it stands;
 * no "=" at all leaves the clause untranslated. */
bool call_with_result(std::string *o, const char *body, Request *req)
{
    const char *eq = strchr(body, '=');
    if (eq == nullptr)
        return false;
    o->append(body, static_cast<size_t>(eq - body));
    *o += ':';
    const char *call = stristr(eq, "CALL ");
    if (call == nullptr)
        return true;
    if (req != nullptr)
        req->flags |= REQ_F_PROCCALL;
    o->append(eq, static_cast<size_t>(call - eq));
    *o += call + 5;
    return true;
}

/* The translation of a scanned body into o; false, logged and posted to errors, when no rule applies. */
bool translate(std::string *o, const char *body, uint32_t vendor, Request *req, ErrorList *errors)
{
    const char *b = str_skip_space(body);
    if (vendor != 0 && strncasecmp(b, "Vendor", 6) == 0) {
        const char *c = strchr(b, ',');
        c = c != nullptr ? strchr(c + 1, ',') : nullptr;
        if (c != nullptr)
            b = str_skip_space(c + 1);
    }
    const char *arg = b;
    while (*arg != '\0' && !is_space(*arg))
        arg++;
    arg = str_skip_space(arg);
    char second = static_cast<char>(toupper(static_cast<unsigned char>(b[0] != '\0' ? b[1] : '\0')));
    bool ok = false;
    switch (toupper(static_cast<unsigned char>(b[0]))) {
    case SQLSCAN_MARK:
    case ':': ok = call_with_result(o, b, req); break;
    case 'C':
        if (const char *rest = str_match_word("call", b)) {
            if (req != nullptr)
                req->flags |= REQ_F_PROCCALL;
            *o += rest;
            ok = true;
        }
        break;
    case 'D':
        if (second == 'T') {
            timestamp_text(o, arg);
            ok = true;
        } else if (is_space(b[1])) {
            date_text(o, arg);
            ok = true;
        }
        break;
    case 'T':
        if (second == 'S') {
            timestamp_text(o, arg);
            ok = true;
        } else if (is_space(b[1])) {
            time_text(o, arg);
            ok = true;
        }
        break;
    case 'E':
        if (const char *rest = str_match_word("escape", b)) {
            *o += "ESCAPE ";
            *o += rest;
            ok = true;
        }
        break;
    case 'F':
        if (second == 'N' && is_space(b[2]))
            ok = scalar_function(o, arg);
        break;
    case 'O':
        if (second == 'J' && is_space(b[2]))
            ok = outer_join(o, arg);
        break;
    default: break;
    }
    if (!ok)
        SqlScan_Unknown(errors, b);
    return ok;
}

void put_string(MplPool *out, const std::string &s)
{
    mpl_grow(out, s.data(), s.size());
}

} // namespace

const char *SqlEscape_Lookup(const SqlEscapeRow *table, uint32_t rows, const char *name, size_t len)
{
    uint32_t lo = 0, hi = rows;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int d = fold_compare(table[mid].name, name, len);
        if (d == 0)
            return table[mid].templ;
        if (d > 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

void SqlEscape_DateLiteral(MplPool *out, const char *literal)
{
    std::string o;
    date_text(&o, literal);
    put_string(out, o);
}

void SqlEscape_TimeLiteral(MplPool *out, const char *literal)
{
    std::string o;
    time_text(&o, literal);
    put_string(out, o);
}

void SqlEscape_TimestampLiteral(MplPool *out, const char *literal)
{
    std::string o;
    timestamp_text(&o, literal);
    put_string(out, o);
}

int SqlEscape_Convert(MplPool *out, const char *value, const char *type)
{
    std::string o;
    convert_text(&o, value, type);
    put_string(out, o);
    return 1;
}

const char *SqlEscape_JoinWhere(MplPool *out, const char *text, uint32_t *flags)
{
    const char *p = str_skip_space(text);
    const char *rest = str_match_word("where", p);
    if (rest == nullptr)
        return p;
    mpl_grow(out, " AND ( ", 7);
    *flags |= SQLSCAN_F_JOIN_MERGE;
    return rest;
}

uint32_t SqlEscape_Marked(MplPool *out, MplPool *esc, uint32_t vendor, uint32_t *flags, Request *req,
                          ErrorList *errors)
{
    mpl_putc(esc, '\0');
    char *raw = static_cast<char *>(mpl_finish(esc));
    SqlScanCtx body_ctx = {errors, nullptr, 1};
    uint32_t rc = SqlScan_Ctx(esc, raw, req, flags, &body_ctx);
    if (rc == RC_OK) {
        mpl_putc(esc, '\0');
        const char *body = static_cast<const char *>(mpl_finish(esc));
        std::string o;
        if (translate(&o, body, vendor, req, errors))
            put_string(out, o);
        else
            rc = RC_SYNTAX_ERROR;
    }
    mpl_free(esc, raw);
    return rc;
}

uint32_t SqlEscape(MplPool *out, MplPool *esc, uint32_t vendor, uint32_t *flags, Request *req)
{
    MplPool marked = {};
    uint32_t rc = SqlEscape_Marked(&marked, esc, vendor, flags, req, nullptr);
    if (rc == RC_OK) {
        uint16_t own = 0;
        size_t len = mpl_object_size(&marked);
        const char *text = static_cast<const char *>(mpl_finish(&marked));
        rc = SqlScan_Number(out, text, len, req, req != nullptr ? &req->params : &own);
    }
    mpl_destroy(&marked);
    return rc;
}

uint32_t ORA_NativeSql(uint32_t conn, const char *sql, char *text, uint16_t size, uint16_t *length)
{
    if (length != nullptr)
        *length = 0;
    auto *c = static_cast<ConnRecord *>(HT_Lookup(&ConnMap, conn));
    if (c == nullptr)
        return RC_BAD_ARGUMENT;
    Request req = {};
    uint32_t rc = RequestScan(&req, sql != nullptr ? sql : "", c, &c->errors);
    if (rc == RC_OK)
        rc = StrCopyOutFull(req.translated, text, size, length) == STR_TRUNCATED ? RC_TRUNCATED : RC_OK;
    Request_FreeTexts(&req);
    return rc;
}
