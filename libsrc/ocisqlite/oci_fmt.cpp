/* oci_fmt: the format models of to_char and to_date, for dates and for numbers.
 *
 * Date models: YYYY YYY YY RR MM MON MONTH DD D DDD DAY DY HH HH12 HH24 MI SS AM PM Q WW FM, and quoted or
 * punctuation literals; the case of a word element (MON, Mon, mon) follows the model's case. Number models:
 * 9 and 0 digits, . or D for the decimal point, FM to drop the padding. Failures answer the Oracle error
 * number the caller raises (1821 for a model not recognised). The calendar arithmetic is oci_datetime.cpp. */
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "ocisqlite/oci_int.h"

namespace {

const char *kMon[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char *kMonth[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                        "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char *kDay[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};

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

} // namespace

std::string fmt_upper(const std::string &s)
{
    std::string r = s;
    for (char &ch : r)
        ch = (char)toupper((unsigned char)ch);
    return r;
}

/* to_char of a date */
bool fmt_date(const DateParts &d, const std::string &f, std::string *out, int *err)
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
            num(date_day_of_year(&d), 3);
            i += 3;
        } else if (fmt_is(f, i, "DAY")) {
            std::string w = cased(kDay[date_weekday(&d)], fp);
            if (!fm)
                w.resize(9, ' ');
            *out += w;
            i += 3;
        } else if (fmt_is(f, i, "DY")) {
            *out += cased(std::string(kDay[date_weekday(&d)], 3), fp);
            i += 2;
        } else if (fmt_is(f, i, "DD")) {
            num(d.day, 2);
            i += 2;
        } else if (fmt_is(f, i, "D")) {
            num(date_weekday(&d) + 1, 1);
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
            num((date_day_of_year(&d) - 1) / 7 + 1, 2);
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
bool fmt_parse_date(const std::string &s, const std::string &f, DateParts *d, int *err)
{
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    *d = DateParts{tmv.tm_year + 1900, tmv.tm_mon + 1, 1, 0, 0, 0, 0};
    size_t p = 0;
    bool pm = false, have_ampm = false;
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
            for (int m = 1; m <= 12 && v > date_days_in_month(d->year, m); m++) {
                v -= date_days_in_month(d->year, m);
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
    if (d->day < 1 || d->day > date_days_in_month(d->year, d->month)) {
        *err = 1839;
        return false;
    }
    if (!date_valid(d)) {
        *err = 1858;
        return false;
    }
    return true;
}

/* to_char of a number with a model such as 999.99, FM9990.00, 0000 */
std::string fmt_number(double d, const std::string &f)
{
    std::string m = fmt_upper(f);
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
