/* oci_funcs: the Oracle SQL functions registered on every session's SQLite connection.
 *
 * decode, nvl, nvl2, to_char, to_date, to_number, translate, lengthb, chr, concat, ceil, floor, ln, log,
 * exp, power, sqrt, mod, sign, trunc, nls_upper, nls_lower, initcap, rowidtochar, chartorowid, soundex,
 * extract, sysdate, systimestamp, user, empty_clob, empty_blob, greatest, least, lpad, rpad, instr,
 * substr, add_months, last_day, months_between, ascii; and the package RIRUZU7 of the ODBC scalar
 * functions (COT, DEGREES, RADIANS, REPEAT, LEFT, RIGHT, LOCATE, INSERT_STRING, TIMESTAMPADD,
 * TIMESTAMPDIFF), registered under the names "RIRUZU7.NAME" that the SQL mapping writes for RIRUZU7.NAME(.
 *
 * Dates are texts "YYYY-MM-DD HH:MI:SS". Format models of to_char and to_date: YYYY YY RR MM MON MONTH
 * DD D DDD DAY DY HH HH12 HH24 MI SS AM PM Q WW FM and quoted or punctuation literals. Errors are raised
 * as "ORA-nnnnn: ..." texts, which the error mapping takes as they stand. */
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ocisqlite/oci_int.h"

size_t conv_number_text(double d, char *buf, size_t cap); /* oci_conv.cpp */

namespace {

const char *kMon[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char *kMonth[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                        "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char *kDay[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};

void raise(sqlite3_context *c, int code, const char *text)
{
    char buf[256];
    snprintf(buf, sizeof buf, "ORA-%05d: %s", code, text);
    sqlite3_result_error(c, buf, -1);
}

bool is_null(sqlite3_value *v)
{
    return sqlite3_value_type(v) == SQLITE_NULL;
}

std::string text_of(sqlite3_value *v)
{
    const unsigned char *t = sqlite3_value_text(v);
    return t ? std::string((const char *)t, (size_t)sqlite3_value_bytes(v)) : std::string();
}

void result_text(sqlite3_context *c, const std::string &s)
{
    if (s.empty())
        sqlite3_result_null(c); /* Oracle's empty text is NULL */
    else
        sqlite3_result_text(c, s.data(), (int)s.size(), SQLITE_TRANSIENT);
}

/* number of a value, or false (ORA-01722 raised) */
bool num_of(sqlite3_context *c, sqlite3_value *v, double *out)
{
    int t = sqlite3_value_type(v);
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
        *out = sqlite3_value_double(v);
        return true;
    }
    std::string s = text_of(v);
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) {
        raise(c, 1722, "invalid number");
        return false;
    }
    char *end = nullptr;
    double d = strtod(s.c_str() + a, &end);
    while (end && *end == ' ')
        end++;
    if (!end || *end || end == s.c_str() + a) {
        raise(c, 1722, "invalid number");
        return false;
    }
    *out = d;
    return true;
}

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
    if (sqlite3_value_type(v) != SQLITE_TEXT)
        return false;
    return date_parse((const char *)sqlite3_value_text(v), (size_t)sqlite3_value_bytes(v), d);
}

void result_date(sqlite3_context *c, const DateParts &d)
{
    char buf[48];
    int n = date_format(&d, buf, sizeof buf);
    sqlite3_result_text(c, buf, n, SQLITE_TRANSIENT);
}

int weekday(int y, int m, int d)
{ /* 0 = Sunday */
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3)
        y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

int day_of_year(const DateParts &d)
{
    static const int cum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    return cum[d.month - 1] + d.day + (leap && d.month > 2 ? 1 : 0);
}

int mdays(int y, int m)
{
    static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return dm[m - 1];
}

std::string upper(const std::string &s)
{
    std::string r = s;
    for (char &ch : r)
        ch = (char)toupper((unsigned char)ch);
    return r;
}

/* Case of a word element follows the format's case: MON, Mon, mon. */
std::string cased(const std::string &word, const char *fmt)
{
    std::string r = word;
    bool up0 = isupper((unsigned char)fmt[0]), up1 = isupper((unsigned char)fmt[1]);
    for (size_t i = 0; i < r.size(); i++) {
        bool up = i == 0 ? up0 : up1;
        r[i] = (char)(up ? toupper((unsigned char)r[i]) : tolower((unsigned char)r[i]));
    }
    return r;
}

bool fmt_is(const std::string &f, size_t i, const char *tok)
{
    size_t n = strlen(tok);
    return f.size() - i >= n && strncasecmp(f.c_str() + i, tok, n) == 0;
}

/* to_char of a date */
bool format_date(const DateParts &d, const std::string &f, std::string *out, int *err)
{
    bool fm = false;
    char b[32];
    for (size_t i = 0; i < f.size();) {
        auto num = [&](int v, int w) {
            if (fm)
                snprintf(b, sizeof b, "%d", v);
            else
                snprintf(b, sizeof b, "%0*d", w, v);
            *out += b;
        };
        const char *fp = f.c_str() + i;
        if (fmt_is(f, i, "FM")) {
            fm = !fm;
            i += 2;
        } else if (fmt_is(f, i, "YYYY")) {
            num(d.year, 4);
            i += 4;
        } else if (fmt_is(f, i, "YYY")) {
            num(d.year % 1000, 3);
            i += 3;
        } else if (fmt_is(f, i, "YY") || fmt_is(f, i, "RR")) {
            num(d.year % 100, 2);
            i += 2;
        } else if (fmt_is(f, i, "MONTH")) {
            std::string w = cased(kMonth[d.month - 1], fp);
            if (!fm)
                w.resize(9, ' ');
            *out += w;
            i += 5;
        } else if (fmt_is(f, i, "MON")) {
            *out += cased(kMon[d.month - 1], fp);
            i += 3;
        } else if (fmt_is(f, i, "MM")) {
            num(d.month, 2);
            i += 2;
        } else if (fmt_is(f, i, "MI")) {
            num(d.minute, 2);
            i += 2;
        } else if (fmt_is(f, i, "DDD")) {
            num(day_of_year(d), 3);
            i += 3;
        } else if (fmt_is(f, i, "DAY")) {
            std::string w = cased(kDay[weekday(d.year, d.month, d.day)], fp);
            if (!fm)
                w.resize(9, ' ');
            *out += w;
            i += 3;
        } else if (fmt_is(f, i, "DY")) {
            *out += cased(std::string(kDay[weekday(d.year, d.month, d.day)], 3), fp);
            i += 2;
        } else if (fmt_is(f, i, "DD")) {
            num(d.day, 2);
            i += 2;
        } else if (fmt_is(f, i, "D")) {
            num(weekday(d.year, d.month, d.day) + 1, 1);
            i += 1;
        } else if (fmt_is(f, i, "HH24")) {
            num(d.hour, 2);
            i += 4;
        } else if (fmt_is(f, i, "HH12")) {
            num(d.hour % 12 ? d.hour % 12 : 12, 2);
            i += 4;
        } else if (fmt_is(f, i, "HH")) {
            num(d.hour % 12 ? d.hour % 12 : 12, 2);
            i += 2;
        } else if (fmt_is(f, i, "SS")) {
            num(d.second, 2);
            i += 2;
        } else if (fmt_is(f, i, "AM") || fmt_is(f, i, "PM")) {
            *out += cased(d.hour < 12 ? "AM" : "PM", fp);
            i += 2;
        } else if (fmt_is(f, i, "Q")) {
            num((d.month - 1) / 3 + 1, 1);
            i += 1;
        } else if (fmt_is(f, i, "WW")) {
            num((day_of_year(d) - 1) / 7 + 1, 2);
            i += 2;
        } else if (f[i] == '"') {
            size_t e = f.find('"', i + 1);
            if (e == std::string::npos) {
                *err = 1821;
                return false;
            }
            *out += f.substr(i + 1, e - i - 1);
            i = e + 1;
        } else if (strchr(" -/,.;:", f[i])) {
            *out += f[i];
            i++;
        } else {
            *err = 1821;
            return false;
        }
    }
    return true;
}

/* to_date of a text with a format model */
bool parse_date(const std::string &s, const std::string &f, DateParts *d, int *err)
{
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    *d = DateParts{tmv.tm_year + 1900, tmv.tm_mon + 1, 1, 0, 0, 0, 0};
    size_t p = 0;
    bool pm = false, have_ampm = false;
    auto skip_sep = [&]() {};
    (void)skip_sep;
    auto rd = [&](int maxw, int *v) {
        while (p < s.size() && s[p] == ' ')
            p++;
        int n = 0, k = 0;
        bool neg = false;
        if (p < s.size() && s[p] == '-' && maxw == 4) {
            neg = true;
            p++;
        }
        while (p < s.size() && k < maxw && isdigit((unsigned char)s[p])) {
            n = n * 10 + (s[p] - '0');
            p++;
            k++;
        }
        if (k == 0)
            return false;
        *v = neg ? -n : n;
        return true;
    };
    for (size_t i = 0; i < f.size();) {
        int v;
        if (fmt_is(f, i, "FM")) {
            i += 2;
            continue;
        }
        if (fmt_is(f, i, "YYYY")) {
            if (!rd(4, &v)) {
                *err = 1841;
                return false;
            }
            d->year = v;
            i += 4;
        } else if (fmt_is(f, i, "RR") || fmt_is(f, i, "YY")) {
            bool rr = toupper((unsigned char)f[i]) == 'R';
            size_t st = p;
            if (!rd(4, &v)) {
                *err = 1841;
                return false;
            }
            if (p - st <= 2) {
                int cy = (tmv.tm_year + 1900) / 100 * 100;
                if (rr)
                    v = (v < 50) ? ((tmv.tm_year + 1900) % 100 < 50 ? cy + v : cy + 100 + v)
                                 : ((tmv.tm_year + 1900) % 100 < 50 ? cy - 100 + v : cy + v);
                else
                    v = cy + v;
            }
            d->year = v;
            i += 2;
        } else if (fmt_is(f, i, "MONTH") || fmt_is(f, i, "MON")) {
            while (p < s.size() && s[p] == ' ')
                p++;
            int found = -1;
            for (int m = 0; m < 12 && found < 0; m++) {
                size_t n = strlen(kMonth[m]);
                if (s.size() - p >= n && strncasecmp(s.c_str() + p, kMonth[m], n) == 0) {
                    found = m;
                    p += n;
                }
            }
            for (int m = 0; m < 12 && found < 0; m++)
                if (s.size() - p >= 3 && strncasecmp(s.c_str() + p, kMon[m], 3) == 0) {
                    found = m;
                    p += 3;
                }
            if (found < 0) {
                *err = 1843;
                return false;
            }
            d->month = found + 1;
            i += fmt_is(f, i, "MONTH") ? 5 : 3;
        } else if (fmt_is(f, i, "MM")) {
            if (!rd(2, &v)) {
                *err = 1843;
                return false;
            }
            d->month = v;
            i += 2;
        } else if (fmt_is(f, i, "MI")) {
            if (!rd(2, &v)) {
                *err = 1858;
                return false;
            }
            d->minute = v;
            i += 2;
        } else if (fmt_is(f, i, "DDD")) {
            if (!rd(3, &v)) {
                *err = 1858;
                return false;
            }
            d->month = 1;
            d->day = 1;
            i += 3;
            for (int m = 1; m <= 12 && v > mdays(d->year, m); m++) {
                v -= mdays(d->year, m);
                d->month = m + 1;
            }
            d->day = v;
        } else if (fmt_is(f, i, "DD")) {
            if (!rd(2, &v)) {
                *err = 1858;
                return false;
            }
            d->day = v;
            i += 2;
        } else if (fmt_is(f, i, "HH24")) {
            if (!rd(2, &v)) {
                *err = 1858;
                return false;
            }
            d->hour = v;
            i += 4;
        } else if (fmt_is(f, i, "HH12") || fmt_is(f, i, "HH")) {
            if (!rd(2, &v)) {
                *err = 1858;
                return false;
            }
            d->hour = v % 12;
            i += fmt_is(f, i, "HH12") ? 4 : 2;
            have_ampm = true;
        } else if (fmt_is(f, i, "SS")) {
            if (!rd(2, &v)) {
                *err = 1858;
                return false;
            }
            d->second = v;
            i += 2;
        } else if (fmt_is(f, i, "AM") || fmt_is(f, i, "PM")) {
            while (p < s.size() && s[p] == ' ')
                p++;
            if (s.size() - p >= 2 && strncasecmp(s.c_str() + p, "PM", 2) == 0)
                pm = true;
            else if (!(s.size() - p >= 2 && strncasecmp(s.c_str() + p, "AM", 2) == 0)) {
                *err = 1855;
                return false;
            }
            p += 2;
            have_ampm = true;
            i += 2;
        } else if (f[i] == '"') {
            size_t e = f.find('"', i + 1);
            if (e == std::string::npos) {
                *err = 1821;
                return false;
            }
            p += e - i - 1;
            i = e + 1;
        } else if (strchr(" -/,.;:", f[i])) {
            if (p < s.size() && strchr(" -/,.;:", s[p]))
                p++;
            i++;
        } else {
            *err = 1821;
            return false;
        }
    }
    while (p < s.size() && s[p] == ' ')
        p++;
    if (p < s.size()) {
        *err = 1830;
        return false;
    }
    if (have_ampm && pm)
        d->hour += 12;
    if (d->month < 1 || d->month > 12) {
        *err = 1843;
        return false;
    }
    if (d->day < 1 || d->day > mdays(d->year, d->month)) {
        *err = 1839;
        return false;
    }
    if (!date_valid(d)) {
        *err = 1858;
        return false;
    }
    return true;
}

/* ---- functions ---- */

void f_user(sqlite3_context *c, int, sqlite3_value **)
{
    OCISession *s = static_cast<OCISession *>(sqlite3_user_data(c));
    sqlite3_result_text(c, s->schema.c_str(), -1, SQLITE_TRANSIENT);
}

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

void f_sysdate(sqlite3_context *c, int, sqlite3_value **)
{
    DateParts d;
    now_parts(&d, false);
    result_date(c, d);
}
void f_systimestamp(sqlite3_context *c, int, sqlite3_value **)
{
    DateParts d;
    now_parts(&d, true);
    result_date(c, d);
}

void f_nvl(sqlite3_context *c, int, sqlite3_value **a)
{
    sqlite3_result_value(c, is_null(a[0]) ? a[1] : a[0]);
}
void f_nvl2(sqlite3_context *c, int, sqlite3_value **a)
{
    sqlite3_result_value(c, is_null(a[0]) ? a[2] : a[1]);
}

/* Oracle's equality for decode: NULL matches NULL; numbers compare as numbers. */
bool same(sqlite3_value *x, sqlite3_value *y)
{
    int tx = sqlite3_value_type(x), ty = sqlite3_value_type(y);
    if (tx == SQLITE_NULL || ty == SQLITE_NULL)
        return tx == ty;
    bool nx = tx == SQLITE_INTEGER || tx == SQLITE_FLOAT, ny = ty == SQLITE_INTEGER || ty == SQLITE_FLOAT;
    if (nx && ny)
        return sqlite3_value_double(x) == sqlite3_value_double(y);
    if (nx != ny) {
        sqlite3_value *t = nx ? y : x;
        char *end;
        std::string s = text_of(t);
        double d = strtod(s.c_str(), &end);
        return end != s.c_str() && *end == 0 && d == sqlite3_value_double(nx ? x : y);
    }
    return text_of(x) == text_of(y);
}

void f_decode(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (n < 3) {
        raise(c, 938, "not enough arguments for function");
        return;
    }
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

std::string number_text(double d)
{
    char buf[128];
    size_t n = conv_number_text(d, buf, sizeof buf);
    return std::string(buf, n);
}

/* to_char of a number with a model such as 999.99, FM9990.00, 0000 */
std::string format_number(double d, const std::string &f)
{
    std::string m = upper(f);
    bool fm = m.compare(0, 2, "FM") == 0;
    if (fm)
        m.erase(0, 2);
    size_t dot = m.find_first_of(".D");
    int decimals = dot == std::string::npos ? 0 : (int)(m.size() - dot - 1);
    int width_int = (int)(dot == std::string::npos ? m.size() : dot);
    size_t zero = m.find('0');
    int min_int = zero != std::string::npos && (dot == std::string::npos || zero < dot)
                      ? (int)((dot == std::string::npos ? m.size() : dot) - zero)
                      : 0;
    char buf[128];
    snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(d));
    std::string s = buf;
    size_t sp = s.find('.');
    std::string ip = s.substr(0, sp == std::string::npos ? s.size() : sp);
    std::string fp = sp == std::string::npos ? "" : s.substr(sp);
    if (ip == "0" && min_int == 0 && decimals > 0)
        ip = "";
    while ((int)ip.size() < min_int)
        ip = "0" + ip;
    if ((int)ip.size() > width_int)
        return std::string((size_t)(width_int + decimals + (decimals ? 2 : 1)), '#');
    std::string r = (d < 0 ? "-" : "") + ip + fp;
    if (!fm) {
        size_t w = (size_t)width_int + (decimals ? (size_t)decimals + 1 : 0) + 1;
        if (r.size() < w)
            r = std::string(w - r.size(), ' ') + r;
    }
    return r;
}

void f_to_char(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    int t = sqlite3_value_type(a[0]);
    if (n < 2 || is_null(a[1])) {
        if (t == SQLITE_INTEGER || t == SQLITE_FLOAT)
            result_text(c, number_text(sqlite3_value_double(a[0])));
        else
            sqlite3_result_value(c, a[0]);
        return;
    }
    std::string f = text_of(a[1]);
    DateParts d;
    if (t == SQLITE_TEXT && date_of(a[0], &d)) {
        std::string out;
        int err = 0;
        if (!format_date(d, f, &out, &err)) {
            raise(c, err, "date format not recognized");
            return;
        }
        result_text(c, out);
        return;
    }
    double v;
    if (!num_of(c, a[0], &v))
        return;
    result_text(c, format_number(v, f));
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
    if (n < 2 || is_null(a[1])) {
        if (date_parse(s.data(), s.size(), &d)) {
            result_date(c, d);
            return;
        }
        if (!parse_date(s, "DD-MON-RR", &d, &err)) {
            raise(c, err, "literal does not match format string");
            return;
        }
        result_date(c, d);
        return;
    }
    if (!parse_date(s, text_of(a[1]), &d, &err)) {
        raise(c, err,
              err == 1843   ? "not a valid month"
              : err == 1830 ? "date format picture ends before converting entire input string"
                            : "literal does not match format string");
        return;
    }
    d.nsec = 0;
    result_date(c, d);
}

void f_to_number(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    double d;
    if (num_of(c, a[0], &d))
        result_num(c, d);
}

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
        while (k < from.size() && from[k] != ch)
            k++;
        if (k == from.size())
            r += ch;
        else if (k < to.size())
            r += to[k];
    }
    result_text(c, r);
}

void f_lengthb(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    sqlite3_result_int(c, (int)text_of(a[0]).size());
}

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
    sqlite3_result_text(c, r.data(), (int)r.size(), SQLITE_TRANSIENT);
}

void f_concat(sqlite3_context *c, int, sqlite3_value **a)
{
    result_text(c, text_of(a[0]) + text_of(a[1]));
}

template <double (*F)(double)> void f_math1(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    double d;
    if (num_of(c, a[0], &d))
        result_num(c, F(d));
}
double sign_of(double d)
{
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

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
    sqlite3_result_double(c, std::log(d));
}

void f_log(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    double b, x;
    if (!num_of(c, a[0], &b) || !num_of(c, a[1], &x))
        return;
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
    result_num(c, y == 0 ? x : x - y * std::trunc(x / y));
}

void f_trunc(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    DateParts d;
    if (sqlite3_value_type(a[0]) == SQLITE_TEXT && date_of(a[0], &d)) {
        std::string f = n > 1 && !is_null(a[1]) ? upper(text_of(a[1])) : "DD";
        d.hour = d.minute = d.second = 0;
        d.nsec = 0;
        if (f == "MM" || f == "MON" || f == "MONTH")
            d.day = 1;
        else if (f == "YYYY" || f == "YEAR" || f == "YY") {
            d.day = 1;
            d.month = 1;
        } else if (f == "HH" || f == "HH24") {
            DateParts o;
            date_of(a[0], &o);
            d.hour = o.hour;
        } else if (f == "MI") {
            DateParts o;
            date_of(a[0], &o);
            d.hour = o.hour;
            d.minute = o.minute;
        }
        result_date(c, d);
        return;
    }
    double x;
    if (!num_of(c, a[0], &x))
        return;
    double places = 0;
    if (n > 1 && !is_null(a[1]) && !num_of(c, a[1], &places))
        return;
    double m = std::pow(10.0, std::trunc(places));
    result_num(c, std::trunc(x * m) / m);
}

void f_upper(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    result_text(c, upper(text_of(a[0])));
}

void f_lower(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0])) {
        sqlite3_result_null(c);
        return;
    }
    std::string s = text_of(a[0]);
    for (char &ch : s)
        ch = (char)tolower((unsigned char)ch);
    result_text(c, s);
}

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
        if (r.empty()) {
            r += (char)u;
            last = k;
            continue;
        }
        if (k != '0' && k != last)
            r += k;
        if (u != 'H' && u != 'W')
            last = k;
        if (r.size() == 4)
            break;
    }
    if (r.empty()) {
        sqlite3_result_null(c);
        return;
    }
    r.resize(4, '0');
    result_text(c, r);
}

void f_extract(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    std::string f = upper(text_of(a[0]));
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

void f_empty_clob(sqlite3_context *c, int, sqlite3_value **)
{
    sqlite3_result_text(c, "", 0, SQLITE_STATIC);
}
void f_empty_blob(sqlite3_context *c, int, sqlite3_value **)
{
    sqlite3_result_zeroblob(c, 0);
}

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

template <int Sign> void f_extreme(sqlite3_context *c, int n, sqlite3_value **a)
{
    if (n < 1) {
        sqlite3_result_null(c);
        return;
    }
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
    if ((long)s.size() >= width)
        s.resize((size_t)width);
    else {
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
    auto at = [&](long i) {
        if (i < 0 || i + lb > ls)
            return false;
        for (long k = 0; k < lb; k++)
            if (s[(size_t)(i + k)] != sub[(size_t)k])
                return false;
        return true;
    };
    if (pos > 0) {
        for (long i = (long)pos - 1; i + lb <= ls; i++)
            if (at(i) && ++found == (int)occ) {
                sqlite3_result_int64(c, i + 1);
                return;
            }
    } else {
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
    bool last = d.day == mdays(d.year, d.month);
    long total = (long)d.year * 12 + (d.month - 1) + (long)m;
    d.year = (int)(total / 12);
    d.month = (int)(total % 12) + 1;
    if (last || d.day > mdays(d.year, d.month))
        d.day = mdays(d.year, d.month);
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
    d.day = mdays(d.year, d.month);
    result_date(c, d);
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
    double months = (x.year - y.year) * 12.0 + (x.month - y.month);
    bool both_last = x.day == mdays(x.year, x.month) && y.day == mdays(y.year, y.month);
    if (x.day != y.day && !both_last)
        months += ((x.day - y.day) + (x.hour - y.hour) / 24.0 + (x.minute - y.minute) / 1440.0 +
                   (x.second - y.second) / 86400.0) /
                  31.0;
    result_num(c, months);
}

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

long days_from_civil(int y, int m, int d)
{
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(long z, int *y, int *m, int *d)
{
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yoe + era * 400 + (*m <= 2));
}

double radians_of(double x)
{
    return x * M_PI / 180.0;
}
double degrees_of(double x)
{
    return x * 180.0 / M_PI;
}
double cot_of(double x)
{
    return 1.0 / std::tan(x);
}

void f_repeat(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[0]) || is_null(a[1])) {
        sqlite3_result_null(c);
        return;
    }
    double n;
    if (!num_of(c, a[1], &n))
        return;
    std::string s = text_of(a[0]), r;
    if (n < 0 || (double)s.size() * n > 1e6) {
        raise(c, 1428, "argument is out of range");
        return;
    }
    for (long i = 0; i < (long)n; i++)
        r += s;
    result_text(c, r);
}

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
    size_t k = n < 0 ? 0 : (size_t)n > ch.size() ? ch.size() : (size_t)n;
    std::string r;
    for (size_t i = Left ? 0 : ch.size() - k; i < (Left ? k : ch.size()); i++)
        r += ch[i];
    result_text(c, r);
}

void f_locate(sqlite3_context *c, int n, sqlite3_value **a)
{
    /* LOCATE(needle, haystack [, start]) is INSTR(haystack, needle, start) */
    sqlite3_value *args[3] = {a[1], a[0], n > 2 ? a[2] : nullptr};
    f_instr(c, n, args);
}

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
    long from = (long)st - 1, cnt = (long)len;
    if (from < 0 || cnt < 0) {
        raise(c, 1428, "argument is out of range");
        return;
    }
    std::string r;
    for (long i = 0; i < (long)ch.size() && i < from; i++)
        r += ch[(size_t)i];
    r += text_of(a[3]);
    for (long i = from + cnt; i < (long)ch.size(); i++)
        r += ch[(size_t)i];
    result_text(c, r);
}

/* seconds of a unit, or 0 for months, quarters and years; -1 for an unknown interval */
long interval_seconds(const std::string &iv, int *months)
{
    std::string k = upper(iv);
    if (k.compare(0, 8, "SQL_TSI_") == 0)
        k.erase(0, 8);
    *months = 0;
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

void f_timestampadd(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[1]) || is_null(a[2])) {
        sqlite3_result_null(c);
        return;
    }
    int months;
    long unit = interval_seconds(text_of(a[0]), &months);
    double n;
    DateParts d;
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
    if (months) {
        long total = (long)d.year * 12 + (d.month - 1) + (long)n * months;
        d.year = (int)(total / 12);
        d.month = (int)(total % 12) + 1;
        if (d.day > mdays(d.year, d.month))
            d.day = mdays(d.year, d.month);
    } else {
        long secs =
            days_from_civil(d.year, d.month, d.day) * 86400L + d.hour * 3600L + d.minute * 60L + d.second;
        secs += (long)n * unit;
        long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
        long rest = secs - days * 86400;
        civil_from_days(days, &d.year, &d.month, &d.day);
        d.hour = (int)(rest / 3600);
        d.minute = (int)(rest / 60 % 60);
        d.second = (int)(rest % 60);
    }
    if (!date_valid(&d)) {
        raise(c, 1841, "(full) year must be between -4713 and +9999, and not be 0");
        return;
    }
    result_date(c, d);
}

void f_timestampdiff(sqlite3_context *c, int, sqlite3_value **a)
{
    if (is_null(a[1]) || is_null(a[2])) {
        sqlite3_result_null(c);
        return;
    }
    int months;
    long unit = interval_seconds(text_of(a[0]), &months);
    DateParts x, y;
    if (unit < 0) {
        raise(c, 1821, "date format not recognized");
        return;
    }
    if (!date_of(a[1], &x) || !date_of(a[2], &y)) {
        raise(c, 1858, "a non-numeric character was found where a numeric was expected");
        return;
    }
    if (months) {
        long m = ((long)y.year * 12 + y.month) - ((long)x.year * 12 + x.month);
        sqlite3_result_int64(c, m / months);
        return;
    }
    auto secs = [](const DateParts &d) {
        return days_from_civil(d.year, d.month, d.day) * 86400L + d.hour * 3600L + d.minute * 60L + d.second;
    };
    sqlite3_result_int64(c, (secs(y) - secs(x)) / unit);
}

struct Fn {
    const char *name;
    int nargs;
    void (*fn)(sqlite3_context *, int, sqlite3_value **);
    bool deterministic;
};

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
    {"RIRUZU7.COT", 1, f_math1<cot_of>, true},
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

int funcs_register(sqlite3 *db, OCISession *s)
{
    for (const Fn &f : kFns) {
        int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
        int rc = sqlite3_create_function_v2(db, f.name, f.nargs, flags, s, f.fn, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}
