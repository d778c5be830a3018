/* oci_funcs: the Oracle SQL functions registered on every session's SQLite connection.
 *
 * decode, nvl, nvl2, to_char, to_date, to_number, translate, lengthb, chr, concat, ceil, floor, ln, log,
 * exp, power, sqrt, mod, sign, trunc, nls_upper, nls_lower, initcap, rowidtochar, chartorowid, soundex,
 * extract, sysdate, systimestamp, user, empty_clob, empty_blob, greatest, least, lpad, rpad, instr,
 * substr, add_months, last_day, months_between, ascii, abs, acos, asin, atan, atan2, cos, sin, tan, round,
 * replace, ltrim, rtrim; and the package RIRUZU7 of the ODBC scalar
 * functions (COT, DEGREES, RADIANS, REPEAT, LEFT, RIGHT, LOCATE, INSERT_STRING, TIMESTAMPADD,
 * TIMESTAMPDIFF), registered under the names "RIRUZU7.NAME" that the SQL mapping writes for RIRUZU7.NAME(.
 *
 * Dates are texts "YYYY-MM-DD HH:MI:SS"; the format models of to_char and to_date are oci_fmt.cpp, the
 * calendar oci_datetime.cpp. Errors are raised as "ORA-nnnnn: ..." texts, which the error mapping takes as
 * they stand. */
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ocisqlite/oci_int.h"

namespace {

// Sets the error as the call's result but does not leave the caller, so a caller returns right
// after it. The code is padded to five digits (907 becomes "ORA-00907"). SQLite copies the
// message, so the local buffer may go out of scope.
void raise(sqlite3_context *c, int code, const char *text)
{
    char buf[256];
    snprintf(buf, sizeof buf, "ORA-%05d: %s", code, text);
    sqlite3_result_error(c, buf, -1);
}

// Tests for SQL NULL alone: a text of length zero, such as EMPTY_CLOB() gives, is not null here.
bool is_null(sqlite3_value *v)
{
    return sqlite3_value_type(v) == SQLITE_NULL;
}

// The text is fetched before its length because sqlite3_value_text may convert the value to UTF-8,
// and sqlite3_value_bytes then counts that form. Numbers come back as their decimal text. NULL
// comes back empty, so a function that treats NULL differently calls is_null first.
std::string text_of(sqlite3_value *v)
{
    const unsigned char *t = sqlite3_value_text(v);
    return t ? std::string((const char *)t, (size_t)sqlite3_value_bytes(v)) : std::string();
}

void result_text(sqlite3_context *c, const std::string &s)
{
    // A function that must return a text of length zero cannot end here and calls SQLite directly,
    // as f_empty_clob does. SQLITE_TRANSIENT makes SQLite copy the bytes, since s is usually a
    // local of the caller.
    if (s.empty())
        sqlite3_result_null(c); /* Oracle's empty text is NULL */
    else
        sqlite3_result_text(c, s.data(), (int)s.size(), SQLITE_TRANSIENT);
}

/* number of a value, or false (ORA-01722 raised) */
bool num_of(sqlite3_context *c, sqlite3_value *v, double *out)
{
    // On false the error is already the call's result, so callers just return. NULL would reach
    // the text branch as an empty string and raise, which is why callers test for NULL beforehand.
    int t = sqlite3_value_type(v);
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
        *out = sqlite3_value_double(v);
        return true;
    }
    // The copy must live until the end of the function, because end points into it.
    std::string s = text_of(v);
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) {
        raise(c, 1722, "invalid number");
        return false;
    }
    char *end = nullptr;
    double d = strtod(s.c_str() + a, &end);
    // Blanks around the number are accepted and anything else after it is not: " 12 " gives 12,
    // while "12x" stops at the x and raises.
    while (end && *end == ' ')
        end++;
    if (!end || *end || end == s.c_str() + a) {
        raise(c, 1722, "invalid number");
        return false;
    }
    *out = d;
    return true;
}

// Whole results go out as INTEGER, so that 3.0 prints as 3. The bound 9e15 lies just below 2^53
// (about 9.007e15), up to which a double holds whole numbers exactly, so the cast loses nothing.
// Larger and fractional values stay REAL.
void result_num(sqlite3_context *c, double d)
{
    if (d == std::floor(d) && std::fabs(d) < 9e15)
        sqlite3_result_int64(c, (sqlite3_int64)d);
    else
        sqlite3_result_double(c, d);
}

/* UTF-8 characters of a text */
std::vector<std::string> chars_of(const std::string &s)
{
    // The length of a character is taken from its lead byte alone: "é" (C3 A9) becomes one element
    // of two bytes, and a stray continuation byte stands as a character of its own. Joining the
    // elements gives the input back unchanged, which the character functions below rely on.
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        unsigned char b = (unsigned char)s[i];
        if (b >= 0xF0)
            n = 4;
        else if (b >= 0xE0)
            n = 3;
        else if (b >= 0xC0)
            n = 2;
        // A character cut off at the end of the text keeps the bytes that are there, so i ends
        // exactly at s.size().
        if (i + n > s.size())
            n = s.size() - i;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

/* ---- dates ---- */

bool date_of(sqlite3_value *v, DateParts *d)
{
    // Dates are stored as text, so a number is refused before any parsing. False leaves no error
    // set: f_to_char, f_trunc and f_round then go on to read the value as a number, while the date
    // functions raise their own error.
    if (sqlite3_value_type(v) != SQLITE_TEXT)
        return false;
    return date_parse((const char *)sqlite3_value_text(v), (size_t)sqlite3_value_bytes(v), d);
}

// The length comes from date_format, and SQLite copies the bytes because buf is local.
void result_date(sqlite3_context *c, const DateParts &d)
{
    char buf[48];
    int n = date_format(&d, buf, sizeof buf);
    sqlite3_result_text(c, buf, n, SQLITE_TRANSIENT);
}

/* ---- functions ---- */

void f_user(sqlite3_context *c, int, sqlite3_value **)
{
    // The session is the user data given at registration. The schema is read at call time, so a
    // later change of s->schema shows in the next call.
    OCISession *s = static_cast<OCISession *>(sqlite3_user_data(c));
    sqlite3_result_text(c, s->schema.c_str(), -1, SQLITE_TRANSIENT);
}

// The wall clock in the local time zone. struct tm counts years from 1900 and months from 0, hence
// the two corrections. With frac the nanoseconds are cut to whole microseconds: 123456789 becomes
// 123456000. Without it they are 0.
void now_parts(DateParts *d, bool frac)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv;
    localtime_r(&ts.tv_sec, &tmv);
    *d = DateParts{tmv.tm_year + 1900,
                   tmv.tm_mon + 1,
                   tmv.tm_mday,
                   tmv.tm_hour,
                   tmv.tm_min,
                   tmv.tm_sec,
                   frac ? (unsigned)(ts.tv_nsec / 1000) * 1000u : 0u};
}

// SYSDATE is a DATE and has whole seconds, so the fraction is left out.
void f_sysdate(sqlite3_context *c, int, sqlite3_value **)
{
    DateParts d;
    now_parts(&d, false);
    result_date(c, d);
}
// Same clock as f_sysdate, with the microseconds kept.
void f_systimestamp(sqlite3_context *c, int, sqlite3_value **)
{
    DateParts d;
    now_parts(&d, true);
    result_date(c, d);
}

// The chosen value is passed on as it is, so a number stays a number and a text stays a text.
void f_nvl(sqlite3_context *c, int, sqlite3_value **a)
{
    sqlite3_result_value(c, is_null(a[0]) ? a[1] : a[0]);
}
// The order is easy to mix up: the second argument answers for a value that is not null, the third
// for NULL.
void f_nvl2(sqlite3_context *c, int, sqlite3_value **a)
{
    sqlite3_result_value(c, is_null(a[0]) ? a[2] : a[1]);
}

/* Oracle's equality for decode: NULL matches NULL; numbers compare as numbers. */
bool same(sqlite3_value *x, sqlite3_value *y)
{
    int tx = sqlite3_value_type(x), ty = sqlite3_value_type(y);
    // When one side is NULL, the types are equal just when the other is NULL too.
    if (tx == SQLITE_NULL || ty == SQLITE_NULL)
        return tx == ty;
    bool nx = tx == SQLITE_INTEGER || tx == SQLITE_FLOAT, ny = ty == SQLITE_INTEGER || ty == SQLITE_FLOAT;
    if (nx && ny)
        return sqlite3_value_double(x) == sqlite3_value_double(y);
    // For a number against a text, the whole text must read as a number: '10' matches 10. A text
    // such as '10x' is simply no match and raises nothing, unlike num_of, so a DECODE over mixed
    // values goes on to its next pair.
    if (nx != ny) {
        sqlite3_value *t = nx ? y : x;
        char *end;
        std::string s = text_of(t);
        double d = strtod(s.c_str(), &end);
        return end != s.c_str() && *end == 0 && d == sqlite3_value_double(nx ? x : y);
    }
    // Two texts compare byte by byte even when both look like numbers, so '1.0' and '1' differ.
    return text_of(x) == text_of(y);
}

// The arguments are the value, then pairs of search and result, then perhaps a default. The first
// matching pair wins. The function is registered for any number of arguments, so the minimum is
// checked here.
void f_decode(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (n < 3) {
        raise(c, 938, "not enough arguments for function");
        return;
    }
    // The condition i + 1 < n leaves a lone last argument out of the pairs. With n = 4 only i = 1
    // is tried and a[3] is the default; with n = 5 the pairs start at 1 and 3 and there is no
    // default.
    for (int i = 1; i + 1 < n; i += 2)
        if (same(a[0], a[i])) {
            sqlite3_result_value(c, a[i + 1]);
            return;
        }
    if (n % 2 == 0)
        sqlite3_result_value(c, a[n - 1]);
    else
        sqlite3_result_null(c);
}

// The number form shared by TO_CHAR without a model and by the "argument ... is out of range"
// messages.
std::string number_text(double d)
{
    char buf[128];
    size_t n = conv_number_text(d, buf, sizeof buf);
    return std::string(buf, n);
}
void f_to_char(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    int t = sqlite3_value_type(a[0]);
    // Without a model a number takes number_text's form. Any other value is returned untouched,
    // which suits a date because it is already stored as text.
    if (n < 2 || is_null(a[1])) {
        if (t == SQLITE_INTEGER || t == SQLITE_FLOAT)
            result_text(c, number_text(sqlite3_value_double(a[0])));
        else
            sqlite3_result_value(c, a[0]);
        return;
    }
    std::string f = text_of(a[1]);
    DateParts d;
    // With a model the value decides the kind of formatting: a text that parses as a date uses the
    // date models. Other texts fall through to num_of, so '12.5' can be given a number model.
    if (t == SQLITE_TEXT && date_of(a[0], &d)) {
        std::string out;
        int err = 0;
        if (!fmt_date(d, f, &out, &err)) {
            raise(c, err, "date format not recognized");
            return;
        }
        result_text(c, out);
        return;
    }
    double v;
    if (!num_of(c, a[0], &v))
        return;
    std::string out;
    // The formatter reports the ORA number through err; only the wording is chosen here.
    int err = 0;
    if (!fmt_number(v, f, &out, &err)) {
        raise(c, err, "invalid number format model");
        return;
    }
    result_text(c, out);
}

void f_to_date(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    std::string s = text_of(a[0]);
    DateParts d;
    int err = 0;
    // Without a model the stored form is tried first, so a value that is already a date passes
    // through TO_DATE. Only then is the text read as DD-MON-RR.
    if (n < 2 || is_null(a[1])) {
        if (date_parse(s.data(), s.size(), &d)) {
            result_date(c, d);
            return;
        }
        if (!fmt_parse_date(s, "DD-MON-RR", &d, &err)) {
            raise(c, err, "literal does not match format string");
            return;
        }
        result_date(c, d);
        return;
    }
    if (!fmt_parse_date(s, text_of(a[1]), &d, &err)) {
        // The message has to agree with the code the parser returned: 1843 and 1830 have their own
        // wording, and the rest share the general one.
        raise(c, err,
              err == 1843   ? "not a valid month"
              : err == 1830 ? "date format picture ends before converting entire input string"
                            : "literal does not match format string");
        return;
    }
    // A DATE holds whole seconds, so a fraction read through the model is dropped.
    d.nsec = 0;
    result_date(c, d);
}

void f_to_number(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    double d;
    // Without a model the text follows the rules of num_of, blanks around it included, and the
    // error is raised there.
    if (n < 2 || is_null(a[1])) {
        if (num_of(c, a[0], &d))
            result_num(c, d);
        return;
    }
    int err = 0;
    if (!fmt_parse_number(text_of(a[0]), text_of(a[1]), &d, &err)) {
        raise(c, err, err == 1722 ? "invalid number" : "invalid number format model");
        return;
    }
    result_num(c, d);
}

/* REMAINDER(n2, n1): n2 - n1 * N, N the integer nearest n2 / n1 (the even one at a half) */
void f_remainder(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    double x, y;
    if (!num_of(c, a[0], &x) || !num_of(c, a[1], &y))
        return;
    // A zero divisor is an error here, while f_mod returns its first argument for it.
    if (y == 0) {
        raise(c, 1476, "divisor is equal to zero");
        return;
    }
    // REMAINDER(11, 4): 11 / 4 = 2.75, the nearest integer is 3, and 11 - 12 = -1, where MOD gives
    // 3. REMAINDER(10, 4) has the quotient 2.5, takes the even 2 and gives 2.
    result_num(c, std::remainder(x, y));
}

// Characters are mapped by their position in the second argument. One that is not listed stays,
// and one whose position lies past the end of the third argument is dropped: TRANSLATE('abc',
// 'abx', '1') gives '1c'.
void f_translate(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1]) || is_null(a[2])) {
        sqlite3_result_null(c);
        return;
    }
    auto s = chars_of(text_of(a[0])), from = chars_of(text_of(a[1])), to = chars_of(text_of(a[2]));
    std::string r;
    for (auto &ch : s) {
        size_t k = 0;
        // The search stops at the first hit, so when a character is listed twice its first
        // position decides.
        while (k < from.size() && from[k] != ch)
            k++;
        if (k == from.size())
            r += ch;
        else if (k < to.size())
            r += to[k];
    }
    result_text(c, r);
}

// Counts the bytes of the UTF-8 text, so 'é' is 2. A number is measured by its decimal text.
void f_lengthb(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    sqlite3_result_int(c, (int)text_of(a[0]).size());
}

// The number is taken as a code point, with a fraction cut off, and written as UTF-8 in one to
// three bytes. Negative codes and those from 0x10000 up raise ORA-01722.
void f_chr(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    double d;
    if (!num_of(c, a[0], &d))
        return;
    long n = (long)d;
    std::string r;
    if (n < 0) {
        raise(c, 1722, "invalid number");
        return;
    }
    if (n < 0x80)
        r += (char)n;
    else if (n < 0x800) {
        // Six bits go into each continuation byte. For 233: 233 >> 6 = 3 gives C3, and 233 & 0x3F
        // = 0x29 gives A9, the bytes of 'é'.
        r += (char)(0xC0 | (n >> 6));
        r += (char)(0x80 | (n & 0x3F));
    } else if (n < 0x10000) {
        r += (char)(0xE0 | (n >> 12));
        r += (char)(0x80 | ((n >> 6) & 0x3F));
        r += (char)(0x80 | (n & 0x3F));
    } else {
        raise(c, 1722, "invalid number");
        return;
    }
    // The explicit length matters for CHR(0), whose single byte would otherwise end the text.
    sqlite3_result_text(c, r.data(), (int)r.size(), SQLITE_TRANSIENT);
}

// NULL reads as an empty text, so joining with NULL leaves the other side unchanged. If both are
// empty, result_text makes the result NULL.
void f_concat(sqlite3_context *c, int, sqlite3_value **a)
{
    result_text(c, text_of(a[0]) + text_of(a[1]));
}

/* A NUMBER holds no infinity and no NaN: a result outside the function's domain is ORA-01428 (as
 * SQRT(-1) or ACOS(2)), one too large is ORA-01426. */
void result_math(sqlite3_context *c, double r, double arg)
{
    // The check runs on the result, so the functions passed to the templates below need no domain
    // tests of their own. arg is just the value quoted in the message.
    if (std::isnan(r)) {
        std::string t = "argument '" + number_text(arg) + "' is out of range";
        raise(c, 1428, t.c_str());
    } else if (std::isinf(r)) {
        raise(c, 1426, "numeric overflow");
    } else {
        result_num(c, r);
    }
}

// The C function is a template argument, so every instance has the plain signature that SQLite
// calls and needs no user data to find F. SQRT(-1) reaches result_math as NaN and becomes
// ORA-01428.
template <double (*F)(double)> void f_math1(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    double d;
    if (num_of(c, a[0], &d))
        result_math(c, F(d), d);
}

// Two-argument form of f_math1. The arguments reach F in SQL order, so ATAN2(y, x) is
// std::atan2(y, x), and an error message quotes the first one.
template <double (*F)(double, double)> void f_math2(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    double x, y;
    if (num_of(c, a[0], &x) && num_of(c, a[1], &y))
        result_math(c, F(x, y), x);
}
double sign_of(double d)
{
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

// The domain is checked before the call, because log(0) is minus infinity and result_math would
// report that as an overflow instead of an argument out of range.
void f_ln(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    double d;
    if (!num_of(c, a[0], &d))
        return;
    if (d <= 0) {
        raise(c, 1428, "argument is out of range");
        return;
    }
    // The result is stored as REAL even when it is whole: LN(1) is 0.0.
    sqlite3_result_double(c, std::log(d));
}

// The base comes first: LOG(2, 8) divides ln 8 by ln 2, which is about 3.
void f_log(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    double b, x;
    if (!num_of(c, a[0], &b) || !num_of(c, a[1], &x))
        return;
    // A base of 1 is refused because its logarithm is 0 and would be the divisor below.
    if (b <= 0 || b == 1 || x <= 0) {
        raise(c, 1428, "argument is out of range");
        return;
    }
    sqlite3_result_double(c, std::log(x) / std::log(b));
}

void f_power(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    double x, y;
    if (num_of(c, a[0], &x) && num_of(c, a[1], &y))
        result_num(c, std::pow(x, y));
}

void f_mod(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    double x, y;
    if (!num_of(c, a[0], &x) || !num_of(c, a[1], &y))
        return;
    // The quotient is cut toward zero, so the result has the sign of the first argument: MOD(-11,
    // 4) is -11 - 4 * -2 = -3. A zero divisor returns the first argument.
    result_num(c, y == 0 ? x : x - y * std::trunc(x / y));
}

/* ---- ROUND and TRUNC of a date ---- */

long day_number(const DateParts &d)
{
    // A serial day number, so that days can be subtracted and shifted without regard to months.
    // The time of day is ignored.
    return date_days_from_civil(d.year, d.month, d.day);
}

// The inverse of day_number. The time fields come back as zero, so a caller that wants to keep the
// time copies it over afterwards.
DateParts midnight_of(long days)
{
    DateParts d{0, 0, 0, 0, 0, 0, 0};
    date_civil_from_days(days, &d.year, &d.month, &d.day);
    return d;
}

/* The unit of a date that a ROUND or TRUNC format names: its first day (first second) in *out, the
 * unit's length in days in *len (0 for months and years, which round by their own rule). */
bool date_unit_start(const DateParts &d, const std::string &f, DateParts *out, double *len)
{
    // The names are compared exactly, so f must already be in upper case, as date_round_trunc
    // makes it.
    auto is = [&](std::initializer_list<const char *> names) {
        for (const char *n : names)
            if (f == n)
                return true;
        return false;
    };
    // The week units differ in where a week starts: WW on the weekday of January 1, W on that of
    // the 1st of the month, IW on Monday, and DAY, DY and D on Sunday. date_weekday counts Sunday
    // as 0, so (weekday + 6) % 7 is the number of days since Monday: 0 for Monday, 6 for Sunday.
    long day = day_number(d);
    *len = 0;
    // Integer division finds the start of a unit. Centuries start in year 1, so 2000 gives 1999 /
    // 100 * 100 + 1 = 1901 and 2024 gives 2001. For quarters, August gives 7 / 3 * 3 + 1 = 7,
    // July.
    if (is({"CC", "SCC"})) {
        *out = DateParts{(d.year - 1) / 100 * 100 + 1, 1, 1, 0, 0, 0, 0};
    } else if (is({"SYYYY", "YYYY", "YEAR", "SYEAR", "YYY", "YY", "Y"})) {
        *out = DateParts{d.year, 1, 1, 0, 0, 0, 0};
    } else if (is({"Q"})) {
        *out = DateParts{d.year, (d.month - 1) / 3 * 3 + 1, 1, 0, 0, 0, 0};
    } else if (is({"MONTH", "MON", "MM", "RM"})) {
        *out = DateParts{d.year, d.month, 1, 0, 0, 0, 0};
    } else if (is({"WW"})) {
        // For January 10 the distance is 9 days, 9 / 7 * 7 = 7, and the week starts on January 8.
        long jan1 = date_days_from_civil(d.year, 1, 1);
        *out = midnight_of(jan1 + (day - jan1) / 7 * 7);
        *len = 7;
    } else if (is({"W"})) {
        // The same count from the 1st: the 17th is 16 days in, 16 / 7 * 7 = 14, so its week starts
        // on the 15th.
        long first = date_days_from_civil(d.year, d.month, 1);
        *out = midnight_of(first + (day - first) / 7 * 7);
        *len = 7;
    } else if (is({"IW"})) {
        *out = midnight_of(day - (date_weekday(&d) + 6) % 7);
        *len = 7;
    } else if (is({"DAY", "DY", "D"})) {
        *out = midnight_of(day - date_weekday(&d));
        *len = 7;
    } else if (is({"DDD", "DD", "J"})) {
        *out = midnight_of(day);
        *len = 1;
    } else if (is({"HH", "HH12", "HH24"})) {
        *out = DateParts{d.year, d.month, d.day, d.hour, 0, 0, 0};
        *len = 1.0 / 24;
    } else if (is({"MI"})) {
        *out = DateParts{d.year, d.month, d.day, d.hour, d.minute, 0, 0};
        *len = 1.0 / 1440;
    } else {
        // *out is not set for an unknown format; the caller turns the false into an error.
        return false;
    }
    return true;
}

/* ROUND (up = true) or TRUNC of a date to a format's unit */
bool date_to_unit(const DateParts &d, const std::string &f, bool up, DateParts *out)
{
    double len;
    if (!date_unit_start(d, f, out, &len))
        return false;
    // The start of the unit is already the truncated date.
    if (!up)
        return true;
    // Days from the start of the unit to d, with the time of day as a fraction.
    double into = (double)(day_number(d) - day_number(*out)) +
                  ((d.hour - out->hour) * 3600 + (d.minute - out->minute) * 60 + (d.second - out->second)) /
                      86400.0;
    if (len > 0) {
        // Exactly half a unit rounds up: with DD, 12:00 gives into = 0.5 and the next day. With
        // HH, 14:40 is 40 minutes in, past the half hour, and gives 15:00.
        if (into >= len / 2) {
            // The next unit's start is computed in seconds, so that 23:40 rounded to the hour
            // carries into the next day. lround removes the tiny error that 1/24 and 1/1440 bring
            // in as doubles.
            long secs = std::lround((double)day_number(*out) * 86400 + out->hour * 3600 + out->minute * 60 +
                                    len * 86400);
            // The division rounds down for negative values as well: -1 second gives day -1 with
            // rest 86399. Plain division would give day 0 and a negative time.
            long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
            long rest = secs - days * 86400;
            *out = midnight_of(days);
            out->hour = (int)(rest / 3600);
            out->minute = (int)(rest / 60 % 60);
        }
        return true;
    }
    /* months and years round up from the middle: the 16th of a month, the 16th of a quarter's second
     * month, July 1, the 51st year of a century */
    bool later;
    // The century compares years: 1951 gives 1950 % 100 = 50 and goes up, 1950 gives 49 and stays.
    // The year branch recognises its unit by a start on January 1, and it must exclude the month
    // names because January starts on that day too.
    if (f == "CC" || f == "SCC")
        later = (d.year - 1) % 100 >= 50;
    else if (f == "Q")
        later = d.month - out->month >= 2 || (d.month - out->month == 1 && d.day >= 16);
    else if (out->month == 1 && out->day == 1 && f != "MONTH" && f != "MON" && f != "MM" && f != "RM")
        later = d.month >= 7;
    else
        later = d.day >= 16;
    // *out lies on the first day of its unit, so adding months cannot run into a shorter month.
    if (later) {
        if (f == "CC" || f == "SCC")
            out->year += 100;
        else if (f == "Q")
            date_add_months(out, 3, false);
        else if (f == "MONTH" || f == "MON" || f == "MM" || f == "RM")
            date_add_months(out, 1, false);
        else
            out->year++;
    }
    return true;
}

/* ROUND(date [, fmt]) and TRUNC(date [, fmt]); false when the first argument is no date */
bool date_round_trunc(sqlite3_context *c, int n, sqlite3_value **a, bool up)
{
    // True means that the call has been answered, be it with a date, NULL or an error, and that
    // the caller must stop. After false nothing has been set and the caller reads the value as a
    // number.
    DateParts d;
    if (sqlite3_value_type(a[0]) != SQLITE_TEXT || !date_of(a[0], &d))
        return false;
    if (n > 1 && is_null(a[1])) {
        sqlite3_result_null(c);
        return true;
    }
    // The default unit is the day. The upper case is needed for the exact comparison in
    // date_unit_start.
    std::string f = n > 1 ? fmt_upper(text_of(a[1])) : "DD";
    DateParts r;
    if (!date_to_unit(d, f, up, &r)) {
        raise(c, 1899, "bad precision specifier");
        return true;
    }
    result_date(c, r);
    return true;
}

/* NEXT_DAY(date, day): the first such weekday after date, at the same time of day */
void f_next_day(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    DateParts d;
    if (!date_of(a[0], &d)) {
        raise(c, 1722, "invalid number");
        return;
    }
    static const char *const days[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
    std::string w = fmt_upper(text_of(a[1]));
    // Blanks at the end are removed so that a padded day name still matches.
    while (!w.empty() && w.back() == ' ')
        w.pop_back();
    int want = -1;
    // Three or more leading letters of a name are enough, such as WED or WEDNES. The first three
    // letters differ for the seven days, so at most one name matches.
    for (int i = 0; i < 7 && w.size() >= 3; i++)
        if (strncmp(days[i], w.c_str(), w.size()) == 0)
            want = i;
    if (want < 0) {
        raise(c, 1846, "not a valid day of the week");
        return;
    }
    // From Wednesday (3) to Monday (1) it is (1 - 3 + 7) % 7 = 5 days. The same weekday gives 0
    // and is turned into 7, because the result must lie after the date.
    int ahead = (want - date_weekday(&d) + 7) % 7;
    long day = day_number(d) + (ahead ? ahead : 7);
    DateParts r = midnight_of(day);
    // midnight_of cleared the time, so it is copied back from the argument.
    r.hour = d.hour;
    r.minute = d.minute;
    r.second = d.second;
    result_date(c, r);
}

/* TRIM([LEADING | TRAILING | BOTH] [set FROM] s), as the mapping writes it: OSQ$TRIM(s, set, side) with
 * side 'L', 'T' or 'B'; the set is one character */
void f_trim_set(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    std::string s = text_of(a[0]), set = text_of(a[1]), side = text_of(a[2]);
    // Characters are counted, not bytes, so a single 'é' is a valid set although it has two bytes.
    if (chars_of(set).size() != 1) {
        raise(c, 30001, "trim set should have only one character");
        return;
    }
    // b and e are byte offsets that move by the size of the set character. The tests against e and
    // b keep them from crossing when the whole text is trimmed away; the result is then empty and
    // becomes NULL. With side 'B', 'xxaxx' and 'x' give b = 2, e = 3 and 'a'.
    size_t b = 0, e = s.size();
    if (side != "T")
        while (b + set.size() <= e && s.compare(b, set.size(), set) == 0)
            b += set.size();
    if (side != "L")
        while (e >= b + set.size() && s.compare(e - set.size(), set.size(), set) == 0)
            e -= set.size();
    result_text(c, s.substr(b, e - b));
}

void f_trunc(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    // The date reading is tried first, and a value that is no date falls through to the number
    // part.
    if (date_round_trunc(c, n, a, false))
        return;
    double x;
    if (!num_of(c, a[0], &x))
        return;
    double places = 0;
    if (n > 1 && !is_null(a[1]) && !num_of(c, a[1], &places))
        return;
    // Scaling moves the wanted digits left of the point: TRUNC(12.987, 1) cuts 129.87 to 129 and
    // gives 12.9. Negative places scale down: TRUNC(1234.5, -2) cuts 12.345 to 12 and gives 1200.
    double m = std::pow(10.0, std::trunc(places));
    result_num(c, std::trunc(x * m) / m);
}

void f_upper(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    result_text(c, fmt_upper(text_of(a[0])));
}

void f_lower(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    std::string s = text_of(a[0]);
    // Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
    // negative values, which bytes above 0x7F would be where char is signed.
    for (char &ch : s)
        ch = (char)tolower((unsigned char)ch);
    result_text(c, s);
}

// A letter is raised at the start and after a character that is neither letter nor digit, and
// lowered elsewhere: "o'NEIL" gives "O'Neil", and the letter after a digit stays small.
void f_initcap(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    std::string s = text_of(a[0]);
    bool start = true;
    for (char &ch : s) {
        unsigned char u = (unsigned char)ch;
        ch = (char)(start ? toupper(u) : tolower(u));
        start = !isalnum(u);
    }
    result_text(c, s);
}

void f_rowidtochar(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    result_text(c, text_of(a[0]));
}

// Reads a row id from its decimal text and returns it as an INTEGER, the reverse of f_rowidtochar.
void f_chartorowid(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    double d;
    if (!num_of(c, a[0], &d))
        return;
    sqlite3_result_int64(c, (sqlite3_int64)d);
}

// Keeps the first letter and adds the digits of the following ones until there are four
// characters. Bytes that are no letters are skipped, and a text without a letter gives NULL.
void f_soundex(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    static const char code[] = "01230120022455012623010202"; /* A..Z */
    std::string s = text_of(a[0]), r;
    char last = 0;
    for (char ch : s) {
        unsigned char u = (unsigned char)toupper((unsigned char)ch);
        if (u < 'A' || u > 'Z')
            continue;
        char k = code[u - 'A'];
        // The first letter is written as itself, but its digit is remembered, so a following
        // letter with the same digit adds nothing.
        if (r.empty()) {
            r += (char)u;
            last = k;
            continue;
        }
        if (k != '0' && k != last)
            r += k;
        // last is updated even for a letter with digit '0', which writes nothing, so two equal
        // digits with such a letter between them are both written. H and W leave last alone, and
        // equal digits around them count once.
        if (u != 'H' && u != 'W')
            last = k;
        if (r.size() == 4)
            break;
    }
    if (r.empty()) {
        sqlite3_result_null(c);
        return;
    }
    // Short codes are filled with zeros to four characters.
    r.resize(4, '0');
    result_text(c, r);
}

// The first argument is the field name and the second the date, so the null test looks at a[1].
// SECOND includes the fraction and is returned as REAL, the other fields as INTEGER.
void f_extract(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    std::string f = fmt_upper(text_of(a[0]));
    DateParts d;
    if (!date_of(a[1], &d)) {
        raise(c, 1858, "a non-numeric character was found where a numeric was expected");
        return;
    }
    if (f == "YEAR")
        sqlite3_result_int(c, d.year);
    else if (f == "MONTH")
        sqlite3_result_int(c, d.month);
    else if (f == "DAY")
        sqlite3_result_int(c, d.day);
    else if (f == "HOUR")
        sqlite3_result_int(c, d.hour);
    else if (f == "MINUTE")
        sqlite3_result_int(c, d.minute);
    else if (f == "SECOND")
        sqlite3_result_double(c, d.second + d.nsec / 1e9);
    else
        raise(c, 907, "missing right parenthesis");
}

// Set directly, because result_text would turn the empty text into NULL. SQLITE_STATIC is right
// for a literal, which outlives the call.
void f_empty_clob(sqlite3_context *c, int, sqlite3_value **)
{
    sqlite3_result_text(c, "", 0, SQLITE_STATIC);
}
// A blob of length zero, which unlike NULL is a value.
void f_empty_blob(sqlite3_context *c, int, sqlite3_value **)
{
    sqlite3_result_zeroblob(c, 0);
}

// Two numbers compare by value. As soon as one side is not a number both compare as text, so 10
// sorts before '9'. Only the sign of the result has a meaning.
int cmp(sqlite3_value *x, sqlite3_value *y)
{
    int tx = sqlite3_value_type(x), ty = sqlite3_value_type(y);
    bool nx = tx == SQLITE_INTEGER || tx == SQLITE_FLOAT, ny = ty == SQLITE_INTEGER || ty == SQLITE_FLOAT;
    if (nx && ny) {
        double a = sqlite3_value_double(x), b = sqlite3_value_double(y);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    std::string a = text_of(x), b = text_of(y);
    return a.compare(b);
}

// Sign is 1 for GREATEST and -1 for LEAST, which reverses the comparison. One NULL among the
// arguments makes the result NULL, and among equal values the earliest is kept.
template <int Sign> void f_extreme(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (n < 1) {
        sqlite3_result_null(c);
        return;
    }
    // The loop starts at 0 although a[0] is already the best so far, so that the first argument
    // gets its null test too.
    sqlite3_value *best = a[0];
    for (int i = 0; i < n; i++) {
        if (is_null(a[i])) {
            sqlite3_result_null(c);
            return;
        }
        if (cmp(a[i], best) * Sign > 0)
            best = a[i];
    }
    sqlite3_result_value(c, best);
}

template <bool Left> void f_pad(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    double w;
    if (!num_of(c, a[1], &w))
        return;
    long width = (long)w;
    if (width <= 0 || width > 32767) {
        sqlite3_result_null(c);
        return;
    }
    auto s = chars_of(text_of(a[0]));
    auto pad = chars_of(n > 2 ? text_of(a[2]) : std::string(" "));
    if (n > 2 && is_null(a[2])) {
        sqlite3_result_null(c);
        return;
    }
    // A text longer than the width is cut at its right end, for LPAD as well as for RPAD.
    if ((long)s.size() >= width)
        s.resize((size_t)width);
    else {
        // The filling is built apart from the text so that the pattern starts at its own left
        // edge: LPAD('7', 4, 'ab') needs three characters, takes 'aba' and gives 'aba7'.
        std::vector<std::string> fill;
        for (long i = 0; (long)s.size() + (long)fill.size() < width; i++)
            fill.push_back(pad[(size_t)i % pad.size()]);
        if (Left)
            s.insert(s.begin(), fill.begin(), fill.end());
        else
            s.insert(s.end(), fill.begin(), fill.end());
    }
    std::string r;
    for (auto &x : s)
        r += x;
    result_text(c, r);
}

// Positions are in characters, counted from 1, and 0 means not found. f_locate uses this function
// too, with its arguments swapped.
void f_instr(sqlite3_context *c, int n, sqlite3_value **a)
{
    for (int i = 0; i < n; i++)
        if (is_null(a[i])) {
            sqlite3_result_null(c);
            return;
        }
    auto s = chars_of(text_of(a[0])), sub = chars_of(text_of(a[1]));
    double pos = 1, occ = 1;
    if (n > 2 && !num_of(c, a[2], &pos))
        return;
    if (n > 3 && !num_of(c, a[3], &occ))
        return;
    if (pos == 0 || occ < 1 || sub.empty()) {
        sqlite3_result_int(c, 0);
        return;
    }
    long ls = (long)s.size(), lb = (long)sub.size();
    int found = 0;
    // The bounds are checked here, so the backward search may start where the search text would
    // run past the end.
    auto at = [&](long i) {
        if (i < 0 || i + lb > ls)
            return false;
        for (long k = 0; k < lb; k++)
            if (s[(size_t)(i + k)] != sub[(size_t)k])
                return false;
        return true;
    };
    // The start moves on by one character after a hit, so overlapping hits count: INSTR('aaa',
    // 'aa', 1, 2) is 2.
    if (pos > 0) {
        for (long i = (long)pos - 1; i + lb <= ls; i++)
            if (at(i) && ++found == (int)occ) {
                sqlite3_result_int64(c, i + 1);
                return;
            }
    } else {
        // A negative position counts from the end and the search goes left: INSTR('abcabc', 'c',
        // -2) starts at index 4, finds the c at index 2 and returns 3, still counted from the
        // left.
        for (long i = ls + (long)pos; i >= 0; i--)
            if (at(i) && ++found == (int)occ) {
                sqlite3_result_int64(c, i + 1);
                return;
            }
    }
    sqlite3_result_int(c, 0);
}

void f_substr(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1]) || (n > 2 && is_null(a[2]))) {
        sqlite3_result_null(c);
        return;
    }
    auto s = chars_of(text_of(a[0]));
    // The starting value of l stands for a missing length. It exceeds the 1e17 tested below, which
    // turns it into the length of the whole text.
    double p, l = 1e18;
    if (!num_of(c, a[1], &p))
        return;
    if (n > 2 && !num_of(c, a[2], &l))
        return;
    long ls = (long)s.size(), pos = (long)p, len = l > 1e17 ? ls : (long)l;
    if (len < 1) {
        sqlite3_result_null(c);
        return;
    }
    // Position 0 means the same as 1, and a negative one counts from the end: SUBSTR('abcdef', -3,
    // 2) starts at 6 - 3 = 3 and gives 'de'. A start outside the text on either side gives NULL.
    long start = pos > 0 ? pos - 1 : pos == 0 ? 0 : ls + pos;
    if (start < 0 || start >= ls) {
        sqlite3_result_null(c);
        return;
    }
    std::string r;
    for (long i = start; i < ls && i < start + len; i++)
        r += s[(size_t)i];
    result_text(c, r);
}

void f_add_months(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    DateParts d;
    double m;
    if (!date_of(a[0], &d)) {
        raise(c, 1858, "a non-numeric character was found where a numeric was expected");
        return;
    }
    if (!num_of(c, a[1], &m))
        return;
    // A fraction of a month is cut toward zero. The range is tested after the move, because a
    // valid date can be carried out of the calendar.
    date_add_months(&d, (long)m, true);
    if (!date_valid(&d)) {
        raise(c, 1841, "(full) year must be between -4713 and +9999, and not be 0");
        return;
    }
    result_date(c, d);
}

void f_last_day(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    DateParts d;
    if (!date_of(a[0], &d)) {
        raise(c, 1858, "a non-numeric character was found where a numeric was expected");
        return;
    }
    // Only the day changes; the time of day is kept.
    d.day = date_days_in_month(d.year, d.month);
    result_date(c, d);
}

/* MONTHS_BETWEEN(x, y): whole months when the days are equal or both are month ends, else the rest of a
 * month in 31sts. */
double months_between(const DateParts &x, const DateParts &y)
{
    // March 15 12:00 against February 10 00:00 is 1 + (5 + 0.5) / 31, about 1.177. March 31
    // against February 28 of a common year is exactly 1, both being month ends. The result is
    // negative when x is the earlier date.
    double months = (x.year - y.year) * 12.0 + (x.month - y.month);
    bool both_last =
        x.day == date_days_in_month(x.year, x.month) && y.day == date_days_in_month(y.year, y.month);
    // With equal days the time of day is ignored as well.
    if (x.day != y.day && !both_last)
        months += ((x.day - y.day) + (x.hour - y.hour) / 24.0 + (x.minute - y.minute) / 1440.0 +
                   (x.second - y.second) / 86400.0) /
                  31.0;
    return months;
}

void f_months_between(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    DateParts x, y;
    if (!date_of(a[0], &x) || !date_of(a[1], &y)) {
        raise(c, 1858, "a non-numeric character was found where a numeric was expected");
        return;
    }
    result_num(c, months_between(x, y));
}

/* ROUND(n [, digits]) of a number, halves away from zero, digits below 0 rounding to the left of the point.
 * The scaled value is first read back at 15 significant digits, so that 2.675 rounds as the decimal it was
 * written as. */
void f_round(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0]) || (n > 1 && is_null(a[1]))) {
        sqlite3_result_null(c);
        return;
    }
    // A date is rounded to its unit and is finished here; what follows deals with numbers.
    if (date_round_trunc(c, n, a, true))
        return;
    double v, d = 0;
    if (!num_of(c, a[0], &v) || (n > 1 && !num_of(c, a[1], &d)))
        return;
    d = std::trunc(d);
    // Past 300 digits the power of ten nears the limit of a double. To the right of the point
    // nothing is left to round and v is returned; to the left the result is 0.
    if (d > 300 || d < -300 || !std::isfinite(v)) {
        result_num(c, d < -300 ? 0.0 : v);
        return;
    }
    // The scale is a positive power of ten in both directions, since 100 is exact in a double and
    // 0.01 is not. ROUND(1250, -2) gives 1250 / 100 = 12.5, then 13, then 1300.
    double scale = std::pow(10.0, std::fabs(d));
    double scaled = d >= 0 ? v * scale : v / scale;
    char buf[64];
    // ROUND(1.005, 2) scales to 100.49999999999999, which would round down. At 15 digits it reads
    // 100.5, rounds to 101 and gives 1.01.
    snprintf(buf, sizeof buf, "%.15g", scaled);
    double r = std::round(strtod(buf, nullptr));
    result_num(c, d >= 0 ? r / scale : r * scale);
}

/* LTRIM and RTRIM(text [, set]): the characters of set (a blank by default) removed from the left or the
 * right; null for a null argument, and for a text that nothing is left of. */
template <bool Left> void f_trim(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0]) || (n > 1 && is_null(a[1]))) {
        sqlite3_result_null(c);
        return;
    }
    auto ch = chars_of(text_of(a[0]));
    auto set = chars_of(n > 1 ? text_of(a[1]) : std::string(" "));
    // Whole characters are compared, so one byte of a longer character cannot match. The set has
    // no order: LTRIM('xyxab', 'xy') gives 'ab'.
    auto in_set = [&set](const std::string &x) {
        for (const std::string &y : set)
            if (x == y)
                return true;
        return false;
    };
    size_t b = 0, e = ch.size();
    if (Left)
        while (b < e && in_set(ch[b]))
            b++;
    else
        while (e > b && in_set(ch[e - 1]))
            e--;
    std::string r;
    for (size_t i = b; i < e; i++)
        r += ch[i];
    result_text(c, r);
}

/* REPLACE(text, search [, replacement]): every search text replaced; a missing or null replacement removes
 * it, a null search leaves the text as it is. */
void f_replace(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    std::string s = text_of(a[0]);
    std::string from = is_null(a[1]) ? std::string() : text_of(a[1]);
    std::string to = n > 2 && !is_null(a[2]) ? text_of(a[2]) : std::string();
    // This test is needed for the loop below: an empty search text is found at every position, and
    // at would not advance.
    if (from.empty()) {
        result_text(c, s);
        return;
    }
    std::string r;
    size_t at = 0;
    // The search goes on behind the hit in the source text, so inserted text is not searched
    // again: REPLACE('aaa', 'aa', 'a') gives 'aa'.
    for (size_t hit = s.find(from); hit != std::string::npos; hit = s.find(from, at)) {
        r.append(s, at, hit - at);
        r += to;
        at = hit + from.size();
    }
    r.append(s, at, std::string::npos);
    result_text(c, r);
}

// Returns the first byte of the text; the unsigned cast keeps it within 0 to 255.
void f_ascii(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    std::string s = text_of(a[0]);
    sqlite3_result_int(c, s.empty() ? 0 : (unsigned char)s[0]);
}

/* ---- the package of the ODBC scalar functions (called as RIRUZU7.NAME) ---- */

double radians_of(double x)
{
    return x * M_PI / 180.0;
}
double degrees_of(double x)
{
    return x * 180.0 / M_PI;
}
/* COT(x) is 1 / TAN(x): ORA-01476 where the tangent is 0. */
void f_cot(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    double d;
    if (!num_of(c, a[0], &d))
        return;
    double t = std::tan(d);
    // Only an exact zero counts, as for COT(0). Near a multiple of pi the tangent is tiny but not
    // zero, and the result is just large.
    if (t == 0) {
        raise(c, 1476, "divisor is equal to zero");
        return;
    }
    result_math(c, 1.0 / t, d);
}

/* The package's functions return a VARCHAR2 to SQL: a longer result is ORA-06502, as in the database. */
constexpr size_t kPackageTextMax = 4000;

void raise_too_long(sqlite3_context *c)
{
    raise(c, 6502, "PL/SQL: numeric or value error: character string buffer too small");
}

// The same message as in result_math, for arguments that are rejected before anything is computed.
// The caller returns afterwards.
void raise_out_of_range(sqlite3_context *c, double v)
{
    std::string t = "argument '" + number_text(v) + "' is out of range";
    raise(c, 1428, t.c_str());
}

/* A count or position argument as SUBSTR takes it: truncated toward zero and held within +-1e9. */
long count_of(double n)
{
    // The limits are applied before the cast because converting a double that does not fit into a
    // long is undefined. They also leave room to add two such counts, as f_insert_string does.
    if (std::isnan(n))
        return 0;
    n = std::trunc(n);
    return n > 1e9 ? 1000000000L : n < -1e9 ? -1000000000L : (long)n;
}

/* REPEAT(text, count): null for a null argument or a count below 1. */
void f_repeat(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    double n;
    if (!num_of(c, a[1], &n))
        return;
    long k = count_of(n);
    std::string s = text_of(a[0]), r;
    if (k <= 0 || s.empty()) {
        sqlite3_result_null(c);
        return;
    }
    // The size is tested before anything is built, and in doubles so that the product cannot
    // overflow. It counts bytes: 3 bytes repeated 1333 times make 3999 and pass, 1334 times make
    // 4002 and raise.
    if ((double)s.size() * (double)k > (double)kPackageTextMax) {
        raise_too_long(c);
        return;
    }
    for (long i = 0; i < k; i++)
        r += s;
    result_text(c, r);
}

/* LEFT and RIGHT(text, count): the first or last count characters, the whole text when it is shorter;
 * null for a null argument or a count below 1. */
template <bool Left> void f_side(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    double n;
    if (!num_of(c, a[1], &n))
        return;
    auto ch = chars_of(text_of(a[0]));
    long want = count_of(n);
    if (want <= 0) {
        sqlite3_result_null(c);
        return;
    }
    // k is held to the length of the text, so ch.size() - k below cannot wrap around.
    // RIGHT('abcde', 2) starts at index 3 and gives 'de'.
    size_t k = (size_t)want > ch.size() ? ch.size() : (size_t)want;
    std::string r;
    for (size_t i = Left ? 0 : ch.size() - k; i < (Left ? k : ch.size()); i++)
        r += ch[i];
    result_text(c, r);
}

void f_locate(sqlite3_context *c, int n, sqlite3_value **a)
{
    /* LOCATE(needle, haystack [, start]) is INSTR(haystack, needle, start) */
    sqlite3_value *args[3] = {a[1], a[0], n > 2 ? a[2] : nullptr};
    // n is passed on unchanged, and f_instr looks at a third argument only when n is above 2, so
    // the null pointer is not read.
    f_instr(c, n, args);
}

// Replaces a number of characters from a position on: INSERT_STRING('abcdef', 2, 3, 'XY') keeps
// 'a', adds 'XY', goes on at index 1 + 3 = 4 and gives 'aXYef'. A NULL among the arguments, the
// inserted text included, gives NULL.
void f_insert_string(sqlite3_context *c, int, sqlite3_value **a)
{
    for (int i = 0; i < 4; i++)
        if (is_null(a[i])) {
            sqlite3_result_null(c);
            return;
        }
    double st, len;
    if (!num_of(c, a[1], &st) || !num_of(c, a[2], &len))
        return;
    auto ch = chars_of(text_of(a[0]));
    long from = count_of(st) - 1, cnt = count_of(len);
    // Positions start at 1, so 0 and below raise. A count of 0 is allowed and inserts without
    // removing.
    if (from < 0) {
        raise_out_of_range(c, st);
        return;
    }
    if (cnt < 0) {
        raise_out_of_range(c, len);
        return;
    }
    std::string r;
    // A position past the end copies the whole text here, and the new text is appended to it.
    for (long i = 0; i < (long)ch.size() && i < from; i++)
        r += ch[(size_t)i];
    r += text_of(a[3]);
    for (long i = from + cnt; i < (long)ch.size(); i++)
        r += ch[(size_t)i];
    // The limit is in bytes, while position and count are in characters.
    if (r.size() > kPackageTextMax) {
        raise_too_long(c);
        return;
    }
    result_text(c, r);
}

/* Seconds of a unit, or 0 for months, quarters and years; -1 for an unknown interval. FRAC_SECOND counts
 * billionths of a second: it answers 1 with *frac set. */
long interval_seconds(const std::string &iv, int *months, bool *frac)
{
    // The prefix is optional, so SQL_TSI_DAY and DAY mean the same. With a result of 0 the unit is
    // in *months, and a caller must look there before it divides by the result.
    std::string k = fmt_upper(iv);
    if (k.compare(0, 8, "SQL_TSI_") == 0)
        k.erase(0, 8);
    *months = 0;
    *frac = k == "FRAC_SECOND";
    if (k == "SECOND" || k == "FRAC_SECOND")
        return 1;
    if (k == "MINUTE")
        return 60;
    if (k == "HOUR")
        return 3600;
    if (k == "DAY")
        return 86400;
    if (k == "WEEK")
        return 7 * 86400;
    if (k == "MONTH") {
        *months = 1;
        return 0;
    }
    if (k == "QUARTER") {
        *months = 3;
        return 0;
    }
    if (k == "YEAR") {
        *months = 12;
        return 0;
    }
    return -1;
}

/* Seconds and months that move a date out of the years -4712 to 9999 whatever it was. */
constexpr double kMaxShiftSeconds = 15000.0 * 366 * 86400;
constexpr double kMaxShiftMonths = 15000.0 * 12;

void f_timestampadd(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1]) || is_null(a[2])) {
        sqlite3_result_null(c);
        return;
    }
    int months;
    bool frac;
    long unit = interval_seconds(text_of(a[0]), &months, &frac);
    double n;
    DateParts d;
    // The interval is checked before the other arguments are converted, so an unknown one is the
    // error reported.
    if (unit < 0) {
        raise(c, 1821, "date format not recognized");
        return;
    }
    if (!num_of(c, a[1], &n))
        return;
    if (!date_of(a[2], &d)) {
        raise(c, 1858, "a non-numeric character was found where a numeric was expected");
        return;
    }
    // FRAC_SECOND amounts below a whole second therefore move nothing, and 2500000000 moves the
    // date by 2 seconds.
    n = std::trunc(frac ? n / 1e9 : n); /* a DATE holds whole seconds */
    double shift = n * (months ? months : unit);
    // Written as a negated <= so that NaN fails it too. It has to come before the casts to long
    // below, which need a value that fits.
    if (!(std::fabs(shift) <= (months ? kMaxShiftMonths : kMaxShiftSeconds))) {
        raise(c, 1841, "(full) year must be between -4713 and +9999, and not be 0");
        return;
    }
    if (months) {
        date_add_months(&d, (long)shift, false);
    } else {
        // The date becomes one count of seconds, so carries into minutes, hours and days need no
        // code of their own: 23:59:30 plus 45 seconds comes out as 00:00:15 of the next day.
        long secs = date_days_from_civil(d.year, d.month, d.day) * 86400L + d.hour * 3600L + d.minute * 60L +
                    d.second;
        secs += (long)shift;
        // Rounds down for negative counts: -1 gives (-1 - 86399) / 86400 = -1 with rest 86399,
        // which is 23:59:59 of the day before.
        long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
        long rest = secs - days * 86400;
        date_civil_from_days(days, &d.year, &d.month, &d.day);
        d.hour = (int)(rest / 3600);
        d.minute = (int)(rest / 60 % 60);
        d.second = (int)(rest % 60);
    }
    // The shift limit only rules out absurd amounts; the calendar range is tested here on the
    // moved date.
    if (!date_valid(&d)) {
        raise(c, 1841, "(full) year must be between -4713 and +9999, and not be 0");
        return;
    }
    result_date(c, d);
}

/* TIMESTAMPDIFF(interval, x, y): the whole intervals from x to y, toward zero; months, quarters and years
 * as whole months of MONTHS_BETWEEN(y, x). */
void f_timestampdiff(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1]) || is_null(a[2])) {
        sqlite3_result_null(c);
        return;
    }
    int months;
    bool frac;
    long unit = interval_seconds(text_of(a[0]), &months, &frac);
    DateParts x, y;
    if (unit < 0) {
        raise(c, 1821, "date format not recognized");
        return;
    }
    if (!date_of(a[1], &x) || !date_of(a[2], &y)) {
        raise(c, 1858, "a non-numeric character was found where a numeric was expected");
        return;
    }
    // Months are handled first because unit is 0 for them and would be the divisor at the end.
    // Seven months in quarters are 7 / 3 = 2.33, cut to 2. y is passed first so that a later y
    // gives a positive result.
    if (months) {
        sqlite3_result_int64(c, (sqlite3_int64)std::trunc(months_between(y, x) / months));
        return;
    }
    auto secs = [](const DateParts &d) {
        return date_days_from_civil(d.year, d.month, d.day) * 86400L + d.hour * 3600L + d.minute * 60L +
               d.second;
    };
    // Fractions are counted from whole seconds, as billionths. The other units use integer
    // division, which cuts toward zero: 90 seconds are 1 minute and -90 are -1.
    if (frac)
        result_num(c, (double)(secs(y) - secs(x)) * 1e9);
    else
        sqlite3_result_int64(c, (secs(y) - secs(x)) / unit);
}

// One SQL name with one argument count. nargs of -1 accepts any number of arguments, and the
// function then checks the count itself.
struct Fn {
    const char *name;
    int nargs;
    void (*fn)(sqlite3_context *, int, sqlite3_value **);
    bool deterministic;
};

// SQLite chooses by name and argument count, so a function with an optional argument has one row
// for each count. A count without a row is refused before the function runs, which lets the
// functions index a[] up to their registered count. Rows marked false may give a new answer on
// every call, as the clock does, so SQLite must not treat them as constant.
const Fn kFns[] = {
    {"USER", 0, f_user, false},
    {"SYSDATE", 0, f_sysdate, false},
    {"SYSTIMESTAMP", 0, f_systimestamp, false},
    {"NVL", 2, f_nvl, true},
    {"NVL2", 3, f_nvl2, true},
    {"DECODE", -1, f_decode, true},
    {"TO_CHAR", 1, f_to_char, true},
    {"TO_CHAR", 2, f_to_char, true},
    {"TO_DATE", 1, f_to_date, false},
    {"TO_DATE", 2, f_to_date, false},
    {"TO_NUMBER", 1, f_to_number, true},
    {"TO_NUMBER", 2, f_to_number, true},
    {"REMAINDER", 2, f_remainder, true},
    {"NEXT_DAY", 2, f_next_day, true},
    {"OSQ$TRIM", 3, f_trim_set, true},
    {"TRANSLATE", 3, f_translate, true},
    {"LENGTHB", 1, f_lengthb, true},
    {"CHR", 1, f_chr, true},
    {"CONCAT", 2, f_concat, true},
    {"CEIL", 1, f_math1<std::ceil>, true},
    {"FLOOR", 1, f_math1<std::floor>, true},
    {"EXP", 1, f_math1<std::exp>, true},
    {"SQRT", 1, f_math1<std::sqrt>, true},
    {"SIGN", 1, f_math1<sign_of>, true},
    {"LN", 1, f_ln, true},
    {"LOG", 2, f_log, true},
    {"POWER", 2, f_power, true},
    {"MOD", 2, f_mod, true},
    {"TRUNC", 1, f_trunc, true},
    {"TRUNC", 2, f_trunc, true},
    {"NLS_UPPER", 1, f_upper, true},
    {"NLS_LOWER", 1, f_lower, true},
    {"INITCAP", 1, f_initcap, true},
    {"ROWIDTOCHAR", 1, f_rowidtochar, true},
    {"CHARTOROWID", 1, f_chartorowid, true},
    {"SOUNDEX", 1, f_soundex, true},
    {"EXTRACT", 2, f_extract, true},
    {"EMPTY_CLOB", 0, f_empty_clob, true},
    {"EMPTY_BLOB", 0, f_empty_blob, true},
    {"GREATEST", -1, f_extreme<1>, true},
    {"LEAST", -1, f_extreme<-1>, true},
    {"LPAD", 2, f_pad<true>, true},
    {"LPAD", 3, f_pad<true>, true},
    {"RPAD", 2, f_pad<false>, true},
    {"RPAD", 3, f_pad<false>, true},
    {"INSTR", 2, f_instr, true},
    {"INSTR", 3, f_instr, true},
    {"INSTR", 4, f_instr, true},
    {"SUBSTR", 2, f_substr, true},
    {"SUBSTR", 3, f_substr, true},
    {"ADD_MONTHS", 2, f_add_months, true},
    {"LAST_DAY", 1, f_last_day, true},
    {"MONTHS_BETWEEN", 2, f_months_between, true},
    {"ASCII", 1, f_ascii, true},
    {"ABS", 1, f_math1<std::fabs>, true},
    {"ACOS", 1, f_math1<std::acos>, true},
    {"ASIN", 1, f_math1<std::asin>, true},
    {"ATAN", 1, f_math1<std::atan>, true},
    {"ATAN2", 2, f_math2<std::atan2>, true},
    {"COS", 1, f_math1<std::cos>, true},
    {"SIN", 1, f_math1<std::sin>, true},
    {"TAN", 1, f_math1<std::tan>, true},
    {"ROUND", 1, f_round, true},
    {"ROUND", 2, f_round, true},
    {"LTRIM", 1, f_trim<true>, true},
    {"LTRIM", 2, f_trim<true>, true},
    {"RTRIM", 1, f_trim<false>, true},
    {"RTRIM", 2, f_trim<false>, true},
    {"REPLACE", 2, f_replace, true},
    {"REPLACE", 3, f_replace, true},
    {"RIRUZU7.COT", 1, f_cot, true},
    {"RIRUZU7.DEGREES", 1, f_math1<degrees_of>, true},
    {"RIRUZU7.RADIANS", 1, f_math1<radians_of>, true},
    {"RIRUZU7.REPEAT", 2, f_repeat, true},
    {"RIRUZU7.LEFT", 2, f_side<true>, true},
    {"RIRUZU7.RIGHT", 2, f_side<false>, true},
    {"RIRUZU7.LOCATE", 2, f_locate, true},
    {"RIRUZU7.LOCATE", 3, f_locate, true},
    {"RIRUZU7.INSERT_STRING", 4, f_insert_string, true},
    {"RIRUZU7.TIMESTAMPADD", 3, f_timestampadd, true},
    {"RIRUZU7.TIMESTAMPDIFF", 3, f_timestampdiff, true},
};

} // namespace

// A row with the name and argument count of a built-in function, such as ROUND or REPLACE, takes
// its place on this connection. s is stored as a plain pointer without a destructor, so the
// session must outlive the use of these functions.
int funcs_register(sqlite3 *db, OCISession *s)
{
    for (const Fn &f : kFns) {
        int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
        int rc = sqlite3_create_function_v2(db, f.name, f.nargs, flags, s, f.fn, nullptr, nullptr, nullptr);
        // The first failure ends the registration and its SQLite code is returned; functions
        // registered before it stay on the connection.
        if (rc != SQLITE_OK)
            return rc;
    }
    // The operators, sequences and LOB functions follow in this order, and a step runs only if the
    // one before it succeeded.
    int rc = ops_register(db);
    if (rc == SQLITE_OK)
        rc = seq_register(db, s);
    return rc == SQLITE_OK ? lob_register(db) : rc;
}
