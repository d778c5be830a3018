/* oci_fmt: the format models of to_char and to_date, for dates and for numbers.
 *
 * Date models: YYYY YYY YY RR MM MON MONTH DD D DDD DAY DY HH HH12 HH24 MI SS AM PM Q WW FM, and quoted or
 * punctuation literals; the case of a word element (MON, Mon, mon) follows the model's case. Number models:
 * 9 and 0 digits, . or D for the decimal point, FM to drop the padding. Failures answer the Oracle error
 * number the caller raises (1821 for a model not recognised). The calendar arithmetic is oci_datetime.cpp. */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "ocisqlite/oci_int.h"

namespace {

// Stored in upper case and indexed by month minus 1. Output goes through cased(), while parsing
// compares without regard to case. The order must stay as it is, since the index is the month
// number.
const char *kMon[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char *kMonth[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                        "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
// Indexed by date_weekday(), with Sunday as 0. DY is cut from the first three letters of these
// names, so there is no separate table of short day names.
const char *kDay[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};

/* Case of a word element follows the format's case: MON, Mon, mon. */
std::string cased(const std::string &word, const char *fmt)
{
    // The first model letter sets the case of the first output letter and the second sets all the
    // rest: "Mon" gives "Jan" and "MON" gives "JAN". fmt must therefore point at an element of at
    // least two letters.
    std::string r = word;
    bool up0 = isupper((unsigned char)fmt[0]), up1 = isupper((unsigned char)fmt[1]);
    for (size_t i = 0; i < r.size(); i++) {
        bool up = i == 0 ? up0 : up1;
        r[i] = (char)(up ? toupper((unsigned char)r[i]) : tolower((unsigned char)r[i]));
    }
    return r;
}

// Compares without regard to case at position i. i must not be past the end of f, or the unsigned
// subtraction wraps. A model with too few characters left is simply no match.
bool fmt_is(const std::string &f, size_t i, const char *tok)
{
    size_t n = strlen(tok);
    return f.size() - i >= n && strncasecmp(f.c_str() + i, tok, n) == 0;
}

} // namespace

// Works byte by byte, so the length and the positions stay the same. The cast to unsigned char is
// needed because toupper() is undefined for negative values other than EOF.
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
    // Toggled by FM and read by num() and the name elements, so it affects only the elements after
    // it in the model. Output is appended to *out, and what was written before an error stays
    // there.
    bool fm = false;
    char b[32];
    for (size_t i = 0; i < f.size();) {
        // The width is a minimum and never cuts a value: 5 with width 2 gives "05", or "5" under
        // FM.
        auto num = [&](int v, int w) {
            if (fm)
                snprintf(b, sizeof b, "%d", v);
            else
                snprintf(b, sizeof b, "%0*d", w, v);
            *out += b;
        };
        const char *fp = f.c_str() + i;
        // The order of this chain matters: a longer element must be tested before its own prefix.
        // YYYY comes before YY, MONTH before MON, DDD, DAY, DY and DD before D, and HH24 before
        // HH. Otherwise the short one would match and leave the remaining letters to be read as
        // another element. A second FM turns padding on again.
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
            // Nine is the length of the longest name, SEPTEMBER, so the padded column has a fixed
            // width. DAY pads to nine too, for WEDNESDAY.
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
            // Counts from Sunday as 1 to Saturday as 7, while date_weekday() starts at 0.
            num(date_weekday(&d) + 1, 1);
            i += 1;
        } else if (fmt_is(f, i, "HH24")) {
            num(d.hour, 2);
            i += 4;
        } else if (fmt_is(f, i, "HH12")) {
            // Hours 0 and 12 both have remainder 0 and are shown as 12; 13 becomes 1.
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
            // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
            num((d.month - 1) / 3 + 1, 1);
            i += 1;
        } else if (fmt_is(f, i, "WW")) {
            // Weeks are counted from January 1, whatever weekday that is: day 7 is in week 1 and
            // day 8 in week 2.
            num((date_day_of_year(&d) - 1) / 7 + 1, 2);
            i += 2;
        } else if (f[i] == '"') {
            // Text between the quotes is copied as it stands, with no escape for a quote inside
            // it. A missing closing quote makes the model invalid.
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
    // Fields the model doesn't name keep these defaults: the current local year and month, day 1,
    // midnight. A model of HH24:MI alone thus gives a time on the first of this month.
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    *d = DateParts{tmv.tm_year + 1900, tmv.tm_mon + 1, 1, 0, 0, 0, 0};
    size_t p = 0;
    bool pm = false, have_ampm = false;
    // Reads one number at p: skips blanks, then takes up to maxw digits, and fewer are enough. A
    // minus is taken only for the year elements, which pass 4, so in the others a '-' stays a
    // separator. Without a digit it returns false and leaves *v alone, and the caller picks the
    // error for its element, also when the text has run out.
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
            // Up to four digits are read even for a two-digit element, so a full year such as 1999
            // is accepted and kept as written.
            if (!rd(4, &v)) {
                *err = 1841;
                return false;
            }
            if (p - st <= 2) {
                // cy is the start of the current century. If this year is 2024, RR reads 24 as
                // 2024 and 85 as 1985, while YY reads 85 as 2085. In the second half of a century,
                // say 2060, RR reads 24 as 2124 and 85 as 2085.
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
            // Full names are tried first, for MON as well as MONTH. If "JUN" were matched first in
            // "JUNE", the E would be left over and upset the next element.
            for (int m = 0; m < 12 && found < 0; m++) {
                size_t n = strlen(kMonth[m]);
                if (s.size() - p >= n && strncasecmp(s.c_str() + p, kMonth[m], n) == 0) {
                    found = m;
                    p += n;
                }
            }
            // Runs only if no full name matched, so MONTH accepts an abbreviation too.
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
            // The day of the year is turned into month and day by taking off whole months. Day 60
            // of a leap year leaves 60 - 31 = 29, February 29; in a common year it leaves 60 - 31
            // - 28 = 1, March 1. Month lengths come from d->year as it stands now, so the year
            // element has to precede DDD in the model. A number beyond the end of the year ends as
            // month 13, which the range check below refuses.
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
            // 12 is stored as 0, so 12 AM is midnight. The afternoon's 12 hours are added only
            // once the whole text is read, because the marker may come before or after the hour.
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
            // Either marker is accepted whichever one the model names; the text alone decides.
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
            // A separator in the model matches a different one in the text, or none: YYYY-MM-DD
            // reads both 2024/01/05 and 20240105.
            if (p < s.size() && strchr(" -/,.;:", s[p]))
                p++;
            i++;
        } else {
            *err = 1821;
            return false;
        }
    }
    // Trailing blanks are ignored, but text left over after the model has ended is an error.
    while (p < s.size() && s[p] == ' ')
        p++;
    if (p < s.size()) {
        *err = 1830;
        return false;
    }
    // 12 PM was stored as 0 and becomes 12; 1 PM becomes 13.
    if (have_ampm && pm)
        d->hour += 12;
    // The month is checked before the day because the day's limit is looked up by month. February
    // 30 passes here and fails the next test with 1839.
    if (d->month < 1 || d->month > 12) {
        *err = 1843;
        return false;
    }
    if (d->day < 1 || d->day > date_days_in_month(d->year, d->month)) {
        *err = 1839;
        return false;
    }
    // Last check, on the date as a whole, after PM has been applied to the hour.
    if (!date_valid(d)) {
        *err = 1858;
        return false;
    }
    return true;
}

/* ---- number format models ----
 * Elements: 9 0 (digits), , G (group), . D (decimal), $ L (currency, written "$"), S (sign, leading or
 * trailing), MI (trailing minus), PR (negative in <>), B (zero as blanks), EEEE (scientific), X (hex),
 * and the FM prefix (no padding). A value too wide for the model is written as #s. */

namespace {

// A number model in parsed form, filled by parse_model() and used both for writing and for
// reading. ipart holds 9, 0 and commas, or X and 0 for hex; fpart holds digit elements only, so
// its size is the number of decimals.
struct NumModel {
    bool fm = false, blank_zero = false, dollar = false, sci = false, hex = false;
    char sign = 0; /* 'L' leading S, 'T' trailing S, 'M' MI, 'P' PR, 0 a leading blank or minus */
    std::string ipart, fpart; /* digit and group elements before and after the decimal element */
    bool point = false;
    size_t width = 0; /* characters of the model's elements */
};

// Takes the model in three stages: prefixes in free order, digit elements, then EEEE and one sign
// element. *m must be freshly constructed, since only the fields the model names are set. False
// means the model isn't valid, and both callers turn that into 1481.
bool parse_model(const std::string &f, NumModel *m)
{
    std::string u = fmt_upper(f);
    size_t i = 0, n = u.size();
    auto at = [&](const char *t) { return u.compare(i, strlen(t), t) == 0; };
    while (i < n) {
        if (at("FM")) {
            m->fm = true;
            i += 2;
        } else if (at("B") && !m->point) {
            m->blank_zero = true;
            i++;
        } else if (at("$") || at("L")) {
            m->dollar = true;
            // S counts as leading only while no digit element has been read, and only once. A
            // second one ends the loop and leaves the model unparsed, so it is refused.
            i++;
        } else if (at("S") && m->ipart.empty() && !m->point && !m->sign) {
            m->sign = 'L';
            i++;
        } else {
            break;
        }
    }
    for (; i < n; i++) {
        char c = u[i];
        // G is stored as a comma, so later code knows a single group mark. Group marks after the
        // decimal element are refused.
        if (c == '9' || c == '0' || c == ',' || c == 'G') {
            (m->point ? m->fpart : m->ipart) += c == 'G' ? ',' : c;
            if (m->point && (c == ',' || c == 'G'))
                return false;
        } else if ((c == '.' || c == 'D') && !m->point) {
            m->point = true;
        } else if (c == 'X') {
            m->hex = true;
            m->ipart += c;
        } else if (c == '$' || c == 'L') {
            m->dollar = true;
        } else {
            break;
        }
    }
    // EEEE must come before a trailing sign element, as in 9.99EEEEMI. At the end of the model the
    // comparison sees an empty rest and fails.
    if (u.compare(i, 4, "EEEE") == 0) {
        m->sci = true;
        i += 4;
    }
    // Each trailing form needs sign to be unset, so S999S keeps an unread S and is refused below.
    if (i < n && u.compare(i, 2, "MI") == 0 && !m->sign) {
        m->sign = 'M';
        i += 2;
    } else if (i < n && u.compare(i, 2, "PR") == 0 && !m->sign) {
        m->sign = 'P';
        i += 2;
    } else if (i < n && u[i] == 'S' && !m->sign) {
        m->sign = 'T';
        i++;
    }
    // Leftover characters or a model without digit elements make it invalid.
    if (i != n || (m->ipart.empty() && m->fpart.empty()))
        return false;
    if (m->hex && (m->point || m->sci || m->ipart.find_first_not_of("X0") != std::string::npos))
        return false;
    return true;
}

// Commas take room in the output but hold no digit: "9,999" has four slots.
size_t digit_slots(const std::string &p)
{
    size_t k = 0;
    for (char c : p)
        k += c != ',';
    return k;
}

// As wide as a fitting value would be, with one place for the sign: 999.99 gives 3 + 3 + 1 = 7
// signs.
std::string hashes(const NumModel &m)
{
    size_t w = m.ipart.size() + (m.point ? m.fpart.size() + 1 : 0) + (m.sci ? 4 : 0) + (m.hex ? 0 : 1) +
               (m.dollar ? 1 : 0);
    return std::string(w, '#');
}

} // namespace

// *out is replaced, not appended to. A value that doesn't fit isn't a failure: it gives #s and
// true, and false is kept for a bad model. Decimal values are rounded to text first, then laid
// into the model's slots from the right, and sign and currency are added last.
bool fmt_number(double d, const std::string &f, std::string *out, int *err)
{
    NumModel m;
    if (!parse_model(f, &m)) {
        *err = 1481;
        return false;
    }
    if (m.hex) {
        // Hex shows whole numbers only, rounded with halves away from zero. The limit lies just
        // under 2^64, so the conversion to unsigned long long stays in range.
        double r = std::round(d);
        if (r < 0 || r >= 1.8e19) {
            *out = hashes(m);
            return true;
        }
        char buf[32];
        snprintf(buf, sizeof buf, "%llX", (unsigned long long)r);
        std::string h = buf;
        size_t w = m.ipart.size();
        if (h.size() > w) {
            *out = std::string(w + 1, '#');
            return true;
        }
        // A leading 0 in the model pads with zeros: 255 is "00FF" for 0XXX and "  FF" for XXXX. FM
        // then removes the blanks but not the zeros.
        char pad = m.ipart[0] == '0' ? '0' : ' ';
        h = std::string(w - h.size(), pad) + h;
        if (m.fm)
            h.erase(0, h.find_first_not_of(' '));
        *out = h;
        return true;
    }
    bool neg = d < 0;
    double v = std::fabs(d);
    size_t ni = digit_slots(m.ipart), nf = m.fpart.size();
    std::string exp;
    if (m.sci) {
        // Zero is given exponent 0, since its logarithm is minus infinity. 12345 has exponent 4
        // and mantissa 1.2345, which 9.99EEEE shows as 1.23E+04.
        int e = v == 0 ? 0 : (int)std::floor(std::log10(v));
        double mant = v / std::pow(10.0, e);
        char b[64];
        snprintf(b, sizeof b, "%.*f", (int)nf, mant);
        // Rounding can carry the mantissa to 10: 9.996 with two decimals prints as 10.00. The
        // exponent then goes up by one and the mantissa becomes 0.9996, shown as 1.00E+01.
        if (strtod(b, nullptr) >= 10) {
            e++;
            mant = v / std::pow(10.0, e);
        }
        v = mant;
        snprintf(b, sizeof b, "E%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
        exp = b;
    }
    char buf[512];
    // Keeps the integer part to at most 300 digits, which the buffer has room for. In the
    // scientific form v is already the mantissa here.
    if (v >= 1e300) {
        *out = hashes(m);
        return true;
    }
    // Rounding comes before the width check so that a carry counts: 99.96 in 99.9 becomes 100.0,
    // needs three integer slots and gives #####.
    snprintf(buf, sizeof buf, "%.*f", (int)nf, v);
    std::string s = buf;
    size_t sp = s.find('.');
    std::string ip = s.substr(0, sp == std::string::npos ? s.size() : sp);
    std::string fp = sp == std::string::npos ? "" : s.substr(sp + 1);
    // Judged on the rounded text, so -0.004 in 9.99 counts as zero and loses its minus.
    bool zero = s.find_first_not_of("0.") == std::string::npos;
    if (zero)
        neg = false;
    // A lone 0 before the decimals isn't shown unless the model has a 0 there: 0.5 is ".5" in 9.9
    // but "0.5" in 0.9. Dropping it also lets a model with no integer slots, such as .99, pass the
    // width check.
    if (ip == "0" && (nf > 0 || ni == 0))
        ip.clear();
    size_t first0 = m.ipart.find('0');
    size_t min_digits = 0; /* slots from the first 0 of the model on always show a digit */
    // For 9099 the part from the first 0 has three slots, so 7 is written as 007 with a blank in
    // the first slot.
    if (first0 != std::string::npos)
        min_digits = digit_slots(m.ipart.substr(first0));
    if (ip.size() > ni) {
        *out = hashes(m);
        return true;
    }
    if (ip.empty() && nf == 0 && min_digits == 0)
        ip = "0";
    /* the integer part, right to left */
    std::string body;
    size_t k = 0; /* digit slots written */
    size_t shown = std::max(ip.size(), min_digits);
    for (size_t q = m.ipart.size(); q-- > 0;) {
        char e = m.ipart[q];
        if (e == ',') {
            // The comma appears only if a digit is still to come on its left. In 9,999 the number
            // 1234 has k = 3 and shown = 4, giving "1,234"; for 123 shown is 3 and a blank takes
            // its place.
            body.insert(body.begin(), k < shown ? ',' : ' ');
            continue;
        }
        // k counts digits from the right: first the number's own, then zeros up to min_digits,
        // then blanks.
        char digit = k < ip.size() ? ip[ip.size() - 1 - k] : (k < min_digits ? '0' : ' ');
        body.insert(body.begin(), digit);
        k++;
    }
    if (m.point)
        body += "." + fp;
    body += exp;
    // The extra blank stands for the sign place, so a blanked zero keeps the column width.
    if (m.blank_zero && zero) {
        *out = m.fm ? std::string() : std::string(body.size() + 1, ' ');
        return true;
    }
    // The leading blanks are split off so that sign and currency sit right before the first digit:
    // 12 in $999 gives "  $12", not a $ followed by a gap.
    size_t lead = body.find_first_not_of(' ');
    if (lead == std::string::npos)
        lead = body.size();
    std::string digits = body.substr(lead), pre(lead, ' ');
    std::string cur = m.dollar ? "$" : "";
    std::string r;
    // Where a positive value has no mark, a blank holds its place, so both signs are equally wide:
    // 99PR writes "<12>" and " 12 ".
    switch (m.sign) {
    case 'L': r = pre + (neg ? "-" : "+") + cur + digits; break;
    case 'T': r = pre + cur + digits + (neg ? "-" : "+"); break;
    case 'M': r = pre + cur + digits + (neg ? "-" : " "); break;
    case 'P': r = neg ? pre + "<" + cur + digits + ">" : pre + " " + cur + digits + " "; break;
    default: r = pre + (neg ? "-" : " ") + cur + digits; break;
    }
    if (m.sci && !m.fm)
        r = " " + r; /* room for a three-digit exponent */
    if (m.fm) {
        size_t a = r.find_first_not_of(' '), b = r.find_last_not_of(' ');
        r = a == std::string::npos ? std::string() : r.substr(a, b - a + 1);
    }
    *out = r;
    return true;
}

// Reverses fmt_number() for the same model: trims blanks, takes off sign and currency, then checks
// the digits against the model's slots. Callers must go by the return value, because *err is set
// to 1722 before the text is examined and keeps that value on success.
bool fmt_parse_number(const std::string &text, const std::string &f, double *out, int *err)
{
    NumModel m;
    if (!parse_model(f, &m)) {
        *err = 1481;
        return false;
    }
    *err = 1722;
    std::string t = text;
    size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
    if (a == std::string::npos)
        return false;
    t = t.substr(a, b - a + 1);
    if (m.hex) {
        // Up to as many hex digits as the model has elements, in either case and without a sign.
        // As the result is a double, values above 2^53 may be rounded.
        if (t.size() > m.ipart.size() || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        *out = (double)strtoull(t.c_str(), nullptr, 16);
        return true;
    }
    bool neg = false;
    // The brackets are optional: under PR, plain 12 is read as positive and <12> as negative.
    if (m.sign == 'P' && t.size() >= 2 && t.front() == '<' && t.back() == '>') {
        neg = true;
        t = t.substr(1, t.size() - 2);
    } else if ((m.sign == 'M' || m.sign == 'T') && !t.empty() && (t.back() == '-' || t.back() == '+')) {
        neg = t.back() == '-';
        t.pop_back();
    }
    // A leading sign is accepted for models with a leading S or no sign element. Under MI, PR or
    // trailing S it stays in the text and fails below. It goes before the currency test because
    // "-$12" is the order fmt_number() writes.
    if (!t.empty() && (t[0] == '-' || t[0] == '+') && m.sign != 'M' && m.sign != 'P' && m.sign != 'T') {
        neg = t[0] == '-';
        t.erase(0, 1);
    }
    // Once the model has a currency element, the $ is required in the text.
    if (m.dollar) {
        if (t.empty() || t[0] != '$')
            return false;
        t.erase(0, 1);
    }
    std::string num;
    size_t ints = 0, fracs = 0;
    bool point = false;
    // Commas before the decimal point are dropped if the model has group marks; their positions
    // aren't compared with the model. Digits are counted on each side of the point for the check
    // after the loop.
    for (size_t q = 0; q < t.size(); q++) {
        char c = t[q];
        if (c >= '0' && c <= '9') {
            num += c;
            (point ? fracs : ints)++;
        } else if (c == ',' && !point && m.ipart.find(',') != std::string::npos) {
            continue;
        } else if (c == '.' && !point && m.point) {
            point = true;
            num += c;
        } else if ((c == 'E' || c == 'e') && m.sci) {
            // The exponent goes to strtod() together with the digits and isn't counted against the
            // slots.
            num += t.substr(q);
            break;
        } else {
            return false;
        }
    }
    // Fewer digits than slots are fine, more are refused: 1234 doesn't read with 999.
    if (num.empty() || ints > digit_slots(m.ipart) || fracs > m.fpart.size())
        return false;
    *out = strtod(num.c_str(), nullptr) * (neg ? -1 : 1);
    return true;
}
