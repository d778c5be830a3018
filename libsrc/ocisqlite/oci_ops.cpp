/* oci_ops: Oracle's operators + - * / and ||, as the functions the SQL mapping writes for them.
 *
 * OSQ$ADD, OSQ$SUB, OSQ$MUL, OSQ$DIV and OSQ$CAT take the two operands of one operator; OSQ$DATE and
 * OSQ$TIMESTAMP the text of an ANSI date or timestamp literal. A NULL operand gives NULL, except for ||,
 * which takes it as the empty text. Numbers are SQLite integers while they fit, doubles otherwise, so a
 * division is never cut to a whole number; a date (a text "YYYY-MM-DD HH:MI:SS") plus or minus a number of
 * days is a date, a date minus a date the days between them with their fraction; a text operand of
 * arithmetic is converted to a number, ORA-01722 when it is none; a zero divisor is ORA-01476. Errors are
 * raised as "ORA-nnnnn: ..." texts, which the error mapping takes as they stand. OSQ$NUMCHK and OSQ$TXTCHK
 * stand beside a column compared with a number or with a text that is no number, and raise the error of
 * Oracle's conversion of the column's value. */
#include <cmath>
#include <cstring>
#include <string>

#include "ocisqlite/oci_int.h"

namespace {

void raise(sqlite3_context *c, int code, const char *text)
{
    char buf[160];
    snprintf(buf, sizeof buf, "ORA-%05d: %s", code, text);
    sqlite3_result_error(c, buf, -1);
}

enum OperandKind { OK_NULL, OK_INT, OK_REAL, OK_DATE };

struct Operand {
    OperandKind kind;
    sqlite3_int64 i;
    double d;
    DateParts date;
};

/* Oracle's number text: blanks around, a sign, digits with at most one point, an exponent. */
bool text_number(const char *p, size_t n, double *out, bool *whole, sqlite3_int64 *iv)
{
    size_t a = 0;
    while (a < n && p[a] == ' ')
        a++;
    while (n > a && p[n - 1] == ' ')
        n--;
    size_t i = a;
    if (i < n && (p[i] == '+' || p[i] == '-'))
        i++;
    size_t digits = 0, point = 0;
    for (; i < n; i++) {
        if (p[i] >= '0' && p[i] <= '9')
            digits++;
        else if (p[i] == '.' && !point)
            point = 1;
        else
            break;
    }
    if (!digits)
        return false;
    bool expo = false;
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (p[j] == '+' || p[j] == '-'))
            j++;
        if (j >= n || p[j] < '0' || p[j] > '9')
            return false;
        while (j < n && p[j] >= '0' && p[j] <= '9')
            j++;
        i = j;
        expo = true;
    }
    if (i != n)
        return false;
    std::string t(p + a, n - a);
    *out = strtod(t.c_str(), nullptr);
    *whole = !point && !expo && digits < 19;
    if (*whole)
        *iv = strtoll(t.c_str(), nullptr, 10);
    return true;
}

/* The operand v: false (error raised) when it is a text that is neither a number nor a date. */
bool operand_of(sqlite3_context *c, sqlite3_value *v, Operand *o)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: o->kind = OK_NULL; return true;
    case SQLITE_INTEGER:
        o->kind = OK_INT;
        o->i = sqlite3_value_int64(v);
        o->d = (double)o->i;
        return true;
    case SQLITE_FLOAT:
        o->kind = OK_REAL;
        o->d = sqlite3_value_double(v);
        return true;
    case SQLITE_TEXT: {
        const char *p = (const char *)sqlite3_value_text(v);
        size_t n = (size_t)sqlite3_value_bytes(v);
        if (n >= 10 && p[4] == '-' && date_parse(p, n, &o->date)) {
            o->kind = OK_DATE;
            return true;
        }
        bool whole = false;
        if (!text_number(p, n, &o->d, &whole, &o->i)) {
            raise(c, 1722, "invalid number");
            return false;
        }
        o->kind = whole ? OK_INT : OK_REAL;
        return true;
    }
    default: raise(c, 932, "inconsistent datatypes: expected NUMBER got BINARY"); return false;
    }
}

void result_number(sqlite3_context *c, double d)
{
    if (std::isnan(d) || std::isinf(d) || std::fabs(d) >= 1e126) {
        raise(c, 1426, "numeric overflow");
        return;
    }
    if (d == std::floor(d) && std::fabs(d) < 9e15)
        sqlite3_result_int64(c, (sqlite3_int64)d);
    else
        sqlite3_result_double(c, d);
}

/* Seconds since 1970-01-01 of a date (fractions of a second dropped: a DATE holds none). */
long long seconds_of(const DateParts &d)
{
    return (long long)date_days_from_civil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 +
           d.second;
}

void result_date_at(sqlite3_context *c, long long secs)
{
    long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    long long rest = secs - days * 86400;
    DateParts d{0, 0, 0, (int)(rest / 3600), (int)(rest / 60 % 60), (int)(rest % 60), 0};
    date_civil_from_days((long)days, &d.year, &d.month, &d.day);
    if (d.year < -4712 || d.year > 9999) {
        raise(c, 1841, "(full) year must be between -4713 and +9999, and not be 0");
        return;
    }
    char buf[48];
    int n = date_format(&d, buf, sizeof buf);
    sqlite3_result_text(c, buf, n, SQLITE_TRANSIENT);
}

/* A date moved by a number of days, to the nearest second. */
void date_plus(sqlite3_context *c, const DateParts &d, double days)
{
    if (std::fabs(days) > 1e7) {
        raise(c, 1841, "(full) year must be between -4713 and +9999, and not be 0");
        return;
    }
    result_date_at(c, seconds_of(d) + (long long)std::llround(days * 86400.0));
}

bool operands(sqlite3_context *c, sqlite3_value **a, Operand *x, Operand *y)
{
    if (!operand_of(c, a[0], x) || !operand_of(c, a[1], y))
        return false;
    if (x->kind == OK_NULL || y->kind == OK_NULL) {
        sqlite3_result_null(c);
        return false;
    }
    return true;
}

void f_add(sqlite3_context *c, int, sqlite3_value **a)
{
    Operand x, y;
    if (!operands(c, a, &x, &y))
        return;
    if (x.kind == OK_DATE && y.kind == OK_DATE) {
        raise(c, 975, "date + date not allowed");
        return;
    }
    if (x.kind == OK_DATE || y.kind == OK_DATE) {
        date_plus(c, x.kind == OK_DATE ? x.date : y.date, x.kind == OK_DATE ? y.d : x.d);
        return;
    }
    sqlite3_int64 r;
    if (x.kind == OK_INT && y.kind == OK_INT && !__builtin_add_overflow(x.i, y.i, &r)) {
        sqlite3_result_int64(c, r);
        return;
    }
    result_number(c, x.d + y.d);
}

void f_sub(sqlite3_context *c, int, sqlite3_value **a)
{
    Operand x, y;
    if (!operands(c, a, &x, &y))
        return;
    if (x.kind == OK_DATE && y.kind == OK_DATE) {
        result_number(c, (double)(seconds_of(x.date) - seconds_of(y.date)) / 86400.0);
        return;
    }
    if (x.kind == OK_DATE) {
        date_plus(c, x.date, -y.d);
        return;
    }
    if (y.kind == OK_DATE) {
        raise(c, 932, "inconsistent datatypes: expected NUMBER got DATE");
        return;
    }
    sqlite3_int64 r;
    if (x.kind == OK_INT && y.kind == OK_INT && !__builtin_sub_overflow(x.i, y.i, &r)) {
        sqlite3_result_int64(c, r);
        return;
    }
    result_number(c, x.d - y.d);
}

bool numbers_only(sqlite3_context *c, const Operand &x, const Operand &y)
{
    if (x.kind == OK_DATE || y.kind == OK_DATE) {
        raise(c, 932, "inconsistent datatypes: expected NUMBER got DATE");
        return false;
    }
    return true;
}

void f_mul(sqlite3_context *c, int, sqlite3_value **a)
{
    Operand x, y;
    if (!operands(c, a, &x, &y) || !numbers_only(c, x, y))
        return;
    sqlite3_int64 r;
    if (x.kind == OK_INT && y.kind == OK_INT && !__builtin_mul_overflow(x.i, y.i, &r)) {
        sqlite3_result_int64(c, r);
        return;
    }
    result_number(c, x.d * y.d);
}

void f_div(sqlite3_context *c, int, sqlite3_value **a)
{
    Operand x, y;
    if (!operands(c, a, &x, &y) || !numbers_only(c, x, y))
        return;
    if (y.d == 0) {
        raise(c, 1476, "divisor is equal to zero");
        return;
    }
    if (x.kind == OK_INT && y.kind == OK_INT && y.i != 0 && x.i % y.i == 0) {
        sqlite3_result_int64(c, x.i / y.i);
        return;
    }
    result_number(c, x.d / y.d);
}

/* One operand of || as text: NULL is empty, a number in Oracle's form (.5, not 0.5), raw bytes in hex. */
void append_text(sqlite3_value *v, std::string *out)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: return;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
        char buf[64];
        size_t n = conv_number_text(sqlite3_value_double(v), buf, sizeof buf);
        if (sqlite3_value_type(v) == SQLITE_INTEGER)
            n = (size_t)snprintf(buf, sizeof buf, "%lld", (long long)sqlite3_value_int64(v));
        out->append(buf, n);
        return;
    }
    case SQLITE_BLOB: {
        const unsigned char *p = (const unsigned char *)sqlite3_value_blob(v);
        int n = sqlite3_value_bytes(v);
        static const char hex[] = "0123456789ABCDEF";
        for (int i = 0; i < n; i++) {
            out->push_back(hex[p[i] >> 4]);
            out->push_back(hex[p[i] & 15]);
        }
        return;
    }
    default: out->append((const char *)sqlite3_value_text(v), (size_t)sqlite3_value_bytes(v));
    }
}

void f_cat(sqlite3_context *c, int, sqlite3_value **a)
{
    std::string r;
    append_text(a[0], &r);
    append_text(a[1], &r);
    if (r.empty())
        sqlite3_result_null(c); /* Oracle's empty text is NULL */
    else if (r.size() > 4000)
        raise(c, 1489, "result of string concatenation is too long");
    else
        sqlite3_result_text(c, r.data(), (int)r.size(), SQLITE_TRANSIENT);
}

/* DATE 'YYYY-MM-DD' and TIMESTAMP 'YYYY-MM-DD HH24:MI:SS[.f]' */
template <bool Stamp> void f_literal(sqlite3_context *c, int, sqlite3_value **a)
{
    const char *p = (const char *)sqlite3_value_text(a[0]);
    size_t n = (size_t)sqlite3_value_bytes(a[0]);
    DateParts d;
    bool ok = p && (Stamp ? n >= 19 : n == 10) && date_parse(p, n, &d);
    if (!ok) {
        raise(c, 1861, "literal does not match format string");
        return;
    }
    char buf[48];
    int len = date_format(&d, buf, sizeof buf);
    sqlite3_result_text(c, buf, len, SQLITE_TRANSIENT);
}

/* OSQ$FIT(value, kind, n, s, column): the CHECK of a sized column. Kind 'B': at most n bytes, 'C': n
 * characters (ORA-12899); 'N': a number that NUMBER(n, s) holds once rounded to s places (ORA-01438), and
 * a number at all (ORA-01722). True, or the error. */
void f_fit(sqlite3_context *c, int, sqlite3_value **a)
{
    int type = sqlite3_value_type(a[0]);
    const char *kind = (const char *)sqlite3_value_text(a[1]);
    sqlite3_int64 n = sqlite3_value_int64(a[2]), sc = sqlite3_value_int64(a[3]);
    const char *col = (const char *)sqlite3_value_text(a[4]);
    if (type == SQLITE_NULL || !kind || !col) {
        sqlite3_result_int(c, 1);
        return;
    }
    char buf[400];
    if (*kind == 'B' || *kind == 'C') {
        const unsigned char *p = sqlite3_value_text(a[0]);
        sqlite3_int64 len = sqlite3_value_bytes(a[0]);
        if (*kind == 'C') {
            sqlite3_int64 chars = 0;
            for (sqlite3_int64 i = 0; i < len; i++)
                chars += (p[i] & 0xC0) != 0x80;
            len = chars;
        }
        if (type == SQLITE_BLOB)
            len = sqlite3_value_bytes(a[0]);
        if (len > n) {
            snprintf(buf, sizeof buf, "ORA-12899: value too large for column %s (actual: %lld, maximum: %lld)", col,
                     (long long)len, (long long)n);
            sqlite3_result_error(c, buf, -1);
            return;
        }
        sqlite3_result_int(c, 1);
        return;
    }
    Operand x;
    if (type == SQLITE_BLOB || !operand_of(c, a[0], &x))
        return;
    if (x.kind == OK_DATE) {
        raise(c, 932, "inconsistent datatypes: expected NUMBER got DATE");
        return;
    }
    double v = std::fabs(x.d), m = std::pow(10.0, (double)sc);
    double r = std::round(v * m) / m;
    if (r >= std::pow(10.0, (double)(n - sc))) {
        raise(c, 1438, "value larger than specified precision allowed for this column");
        return;
    }
    sqlite3_result_int(c, 1);
}

/* OSQ$NUMCHK(column): a column compared with a number literal or bind value. Oracle converts a character column to a
 * number for the comparison, so a row whose text is no number is ORA-01722 (a date ORA-00932) instead of
 * comparing unequal. True for numbers and NULL, so that "OSQ$NUMCHK(c) AND c = n" is "c = n". */
void f_numchk(sqlite3_context *c, int, sqlite3_value **a)
{
    int type = sqlite3_value_type(a[0]);
    if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
        Operand x;
        if (!operand_of(c, a[0], &x))
            return;
        if (x.kind == OK_DATE) {
            raise(c, 932, "inconsistent datatypes: expected DATE got NUMBER");
            return;
        }
    }
    sqlite3_result_int(c, 1);
}

/* OSQ$TXTCHK(column): a column compared with a text literal or bind value that is no number. A number column converts
 * the text to a number, which is ORA-01722; true for any other value. */
void f_txtchk(sqlite3_context *c, int, sqlite3_value **a)
{
    int type = sqlite3_value_type(a[0]);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        raise(c, 1722, "invalid number");
        return;
    }
    sqlite3_result_int(c, 1);
}

/* OSQ$ONE(x): the value of the one row of a scalar subquery; a second row is ORA-01427 */
struct OneRow {
    sqlite3_int64 rows;
    sqlite3_value *value;
};

void one_step(sqlite3_context *c, int, sqlite3_value **a)
{
    OneRow *r = (OneRow *)sqlite3_aggregate_context(c, sizeof(OneRow));
    if (!r) {
        sqlite3_result_error_nomem(c);
        return;
    }
    if (++r->rows > 1) {
        raise(c, 1427, "single-row subquery returns more than one row");
        return;
    }
    r->value = sqlite3_value_dup(a[0]);
}

void one_final(sqlite3_context *c)
{
    OneRow *r = (OneRow *)sqlite3_aggregate_context(c, 0);
    if (!r || !r->value) {
        sqlite3_result_null(c);
        return;
    }
    if (r->rows == 1)
        sqlite3_result_value(c, r->value);
    sqlite3_value_free(r->value);
    r->value = nullptr;
}

/* Collation OSQ$CHAR of CHAR columns: Oracle's blank-padded comparison, trailing blanks do not count */
int char_compare(void *, int n1, const void *p1, int n2, const void *p2)
{
    const char *a = (const char *)p1, *b = (const char *)p2;
    while (n1 > 0 && a[n1 - 1] == ' ')
        n1--;
    while (n2 > 0 && b[n2 - 1] == ' ')
        n2--;
    int r = memcmp(a, b, (size_t)(n1 < n2 ? n1 : n2));
    return r ? r : n1 - n2;
}

struct OpFn {
    const char *name;
    int nargs;
    void (*fn)(sqlite3_context *, int, sqlite3_value **);
};

const OpFn kOps[] = {
    {"OSQ$ADD", 2, f_add},
    {"OSQ$SUB", 2, f_sub},
    {"OSQ$MUL", 2, f_mul},
    {"OSQ$DIV", 2, f_div},
    {"OSQ$CAT", 2, f_cat},
    {"OSQ$DATE", 1, f_literal<false>},
    {"OSQ$TIMESTAMP", 1, f_literal<true>},
    {"OSQ$FIT", 5, f_fit},
    {"OSQ$NUMCHK", 1, f_numchk},
    {"OSQ$TXTCHK", 1, f_txtchk},
};

} // namespace

bool ops_number_text(const char *p, size_t n)
{
    double d;
    bool whole;
    sqlite3_int64 iv;
    return text_number(p, n, &d, &whole, &iv);
}

int ops_register(sqlite3 *db)
{
    int rc = SQLITE_OK;
    for (const OpFn &f : kOps) {
        rc = sqlite3_create_function_v2(db, f.name, f.nargs, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, f.fn,
                                            nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return rc;
    }
    rc = sqlite3_create_collation_v2(db, "OSQ$CHAR", SQLITE_UTF8, nullptr, char_compare, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    return sqlite3_create_function_v2(db, "OSQ$ONE", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                      nullptr, one_step, one_final, nullptr);
}
