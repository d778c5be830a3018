/* oci_datetime: the calendar, date texts, date-time descriptors, the character-set calls, and the calls
 * of features not offered yet (LOBs, describe of schema objects), which answer ORA-03001.
 *
 * A date is held in SQLite as "YYYY-MM-DD HH:MI:SS", a timestamp with ".fffffffff" after the seconds
 * (trailing zeros of the fraction dropped). The database character set is UTF-8. */
#include <cstdio>
#include <cstring>
#include <string>

#include "ocisqlite/oci_int.h"

/* ---- the calendar (proleptic Gregorian) ---- */

bool date_leap_year(int y)
{
    // Century years are leap only when divisible by 400: 2000 passes, 1900 does not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table unchecked; date_valid tests the month
// before it calls this.
int date_days_in_month(int y, int m)
{
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && date_leap_year(y))
        return 29;
    return d[m - 1];
}

// Returns days relative to 1970-01-01, negative before it. The year is taken to start in March, so
// a leap day falls at its end and needs no special case. For 2000-03-01: era 5, yoe 0, doy 0,
// giving 5 * 146097 - 719468 = 11017.
long date_days_from_civil(int y, int m, int d)
{
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and yoe 399, keeping yoe within 0 to 399.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    // March counts as month 0 and February as 11. Five months from March hold 153 days, and the
    // integer formula reproduces their 31/30 pattern: January 1 gives (153 * 10 + 2) / 5 = 306.
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of date_days_from_civil, using the same March-based years and 400-year eras of
// 146097 days.
void date_civil_from_days(long z, int *y, int *m, int *d)
{
    z += 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    // The leap days are taken out before dividing by 365. On the last day of an era, doe 146096
    // becomes 146096 - 100 + 4 - 1 = 145999, which gives year 399 rather than 400.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp is the month counted from March; 10 and 11 are January and February, which belong to the
    // next calendar year, hence the year correction below.
    long mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yoe + era * 400 + (*m <= 2));
}

int date_weekday(const DateParts *d)
{
    long z = date_days_from_civil(d->year, d->month, d->day); /* day 0 (1970-01-01) was a Thursday */
    // Sunday is 0 and Saturday 6. The second modulo keeps days before 1970 in range: z = -5 gives
    // -1, then 6.
    return (int)(((z + 4) % 7 + 7) % 7);
}

int date_day_of_year(const DateParts *d)
{
    // January 1 is day 1; March 1 is 60, or 61 in a leap year.
    return (int)(date_days_from_civil(d->year, d->month, d->day) - date_days_from_civil(d->year, 1, 1)) + 1;
}

void date_add_months(DateParts *d, long months, bool keep_month_end)
{
    // Must be read before the year and month are overwritten.
    bool at_end = d->day == date_days_in_month(d->year, d->month);
    // Months are counted from zero so that division splits them again: November 2023 plus 3 is
    // 24289, which is year 2024, remainder 1, February.
    long total = (long)d->year * 12 + (d->month - 1) + months;
    d->year = (int)(total / 12);
    d->month = (int)(total % 12) + 1;
    // A day too large for the new month is always clipped, so January 31 plus one month is the
    // last of February. With keep_month_end, February 28, 2023 plus one month becomes March 31;
    // without it, March 28.
    if ((keep_month_end && at_end) || d->day > date_days_in_month(d->year, d->month))
        d->day = date_days_in_month(d->year, d->month);
}

/* ---- date texts ---- */

bool date_valid(const DateParts *d)
{
    // The month is checked before date_days_in_month uses it as an index. There is no year 0, and
    // second 60 is refused.
    return d->year >= -4712 && d->year <= 9999 && d->year != 0 && d->month >= 1 && d->month <= 12 &&
           d->day >= 1 && d->day <= date_days_in_month(d->year, d->month) && d->hour >= 0 && d->hour < 24 &&
           d->minute >= 0 && d->minute < 60 && d->second >= 0 && d->second < 60 && d->nsec < 1000000000u;
}

static bool digits(const char *s, size_t n, size_t at, size_t cnt, int *out)
{
    // The bounds test comes before any read, and out is written only when every character is a
    // digit.
    if (at + cnt > n)
        return false;
    int v = 0;
    for (size_t i = 0; i < cnt; i++) {
        char c = s[at + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// Accepts a date alone, or with hours and minutes, then optional seconds and fraction. On failure
// d may be partly filled, so callers must rely on the result.
bool date_parse(const char *s, size_t n, DateParts *d)
{
    *d = DateParts{0, 0, 0, 0, 0, 0, 0};
    if (!s)
        return false;
    while (n && s[n - 1] == ' ')
        n--;
    // The length test precedes the reads of s[4] and s[7], so short text is refused without
    // reading past its end.
    if (!digits(s, n, 0, 4, &d->year) || n < 10 || s[4] != '-' || !digits(s, n, 5, 2, &d->month) ||
        s[7] != '-' || !digits(s, n, 8, 2, &d->day))
        return false;
    size_t i = 10;
    if (i < n) {
        if (s[i] != ' ' && s[i] != 'T')
            return false;
        if (!digits(s, n, i + 1, 2, &d->hour) || i + 3 >= n || s[i + 3] != ':' ||
            !digits(s, n, i + 4, 2, &d->minute))
            return false;
        i += 6;
        if (i < n) {
            if (s[i] != ':' || !digits(s, n, i + 1, 2, &d->second))
                return false;
            i += 3;
            if (i < n) {
                if (s[i] != '.')
                    return false;
                i++;
                unsigned ns = 0;
                size_t k = 0;
                for (; i < n && k < 9; i++, k++) {
                    if (s[i] < '0' || s[i] > '9')
                        return false;
                    ns = ns * 10 + (unsigned)(s[i] - '0');
                }
                if (i < n)
                    return false;
                // Scales a short fraction to nanoseconds: ".5" reads as 5 and becomes 500000000.
                // More than nine digits were refused above.
                for (; k < 9; k++)
                    ns *= 10;
                d->nsec = ns;
            }
        }
    }
    return date_valid(d);
}

int date_format(const DateParts *d, char *buf, size_t len)
{
    int n = snprintf(buf, len, "%04d-%02d-%02d %02d:%02d:%02d", d->year, d->month, d->day, d->hour, d->minute,
                     d->second);
    // The fraction needs ten characters and a terminator; in a smaller buffer it is left out and
    // the text ends at the seconds.
    if (d->nsec && n > 0 && (size_t)n + 11 < len) {
        char frac[16];
        snprintf(frac, sizeof frac, ".%09u", d->nsec);
        size_t k = strlen(frac);
        // Nanoseconds 120000000 are written as ".12".
        while (k > 2 && frac[k - 1] == '0')
            frac[--k] = 0;
        memcpy(buf + n, frac, k + 1);
        n += (int)k;
    }
    return n;
}

/* ---- date-time descriptors ---- */

static bool dt_args(void *hndl, OCIError *err, const void *dt)
{
    // The error handle is verified here, before callers clear it or record an error in it.
    uint32_t t = hnd_type(hndl);
    return (t == OCI_HTYPE_ENV || t == OCI_HTYPE_SESSION) && hnd_is(err, OCI_HTYPE_ERROR) &&
           hnd_is(dt, OCI_DTYPE_TIMESTAMP);
}

sword OCIDateTimeConstruct(void *hndl, OCIError *err, OCIDateTime *datetime, sb2 year, ub1 month, ub1 day,
                           ub1 hour, ub1 min, ub1 sec, ub4 fsec, OraText *timezone, size_t timezone_length)
{
    OSQ_CALL();
    if (!dt_args(hndl, err, datetime))
        return OCI_INVALID_HANDLE;
    err_clear(err);
    // A null or zero-length time zone is accepted and ignored.
    if (timezone && timezone_length)
        return err_set(err, 3001, "time zones");
    // Validation runs on a local copy, so a refused value leaves the descriptor as it was.
    DateParts d{year, month, day, hour, min, sec, fsec};
    if (!date_valid(&d))
        return err_setf(err, 1858, "invalid date or time");
    datetime->year = year;
    datetime->month = month;
    datetime->day = day;
    datetime->hour = hour;
    datetime->minute = min;
    datetime->second = sec;
    datetime->fsec = fsec;
    return OCI_SUCCESS;
}

sword OCIDateTimeGetDate(void *hndl, OCIError *err, const OCIDateTime *datetime, sb2 *year, ub1 *month,
                         ub1 *day)
{
    OSQ_CALL();
    if (!dt_args(hndl, err, datetime))
        return OCI_INVALID_HANDLE;
    err_clear(err);
    // All output pointers are checked first, so nothing is written on error.
    if (!year || !month || !day)
        return err_set(err, 1009);
    *year = datetime->year;
    *month = datetime->month;
    *day = datetime->day;
    return OCI_SUCCESS;
}

sword OCIDateTimeGetTime(void *hndl, OCIError *err, OCIDateTime *datetime, ub1 *hour, ub1 *min, ub1 *sec,
                         ub4 *fsec)
{
    OSQ_CALL();
    if (!dt_args(hndl, err, datetime))
        return OCI_INVALID_HANDLE;
    err_clear(err);
    if (!hour || !min || !sec || !fsec)
        return err_set(err, 1009);
    *hour = datetime->hour;
    *min = datetime->minute;
    *sec = datetime->second;
    *fsec = datetime->fsec;
    return OCI_SUCCESS;
}

/* ---- character sets ---- */

static bool any_handle(const void *h)
{
    return hnd_type(h) != 0;
}

size_t OCIMultiByteStrlen(void *hndl, const OraText *str)
{
    OSQ_CALL();
    if (!any_handle(hndl) || !str)
        return 0;
    /* counted in UTF-16 units (a character beyond the first plane counts twice), so that a buffer sized
     * from this count holds the text converted by OCICharSetToUnicode */
    size_t n = 0;
    // Continuation bytes (10xxxxxx) are skipped and four-byte lead bytes add one more: C3 A9
    // counts 1, F0 9F 98 80 counts 2. The terminator is not counted.
    for (const OraText *p = str; *p; p++) {
        if ((*p & 0xC0) != 0x80)
            n++;
        if ((*p & 0xF8) == 0xF0)
            n++;
    }
    return n;
}

sword OCICharSetToUnicode(void *envhp, ub2 *dst, size_t dstlen, const OraText *src, size_t srclen,
                          size_t *rsize)
{
    OSQ_CALL();
    if (!any_handle(envhp))
        return OCI_INVALID_HANDLE;
    if (!dst || !src)
        return OCI_ERROR;
    std::u16string u;
    conv_utf8_to_utf16(src, srclen, &u);
    // dstlen and rsize are in 16-bit units, srclen in bytes. Text that does not fit is cut and
    // still reports success; a terminator is added only if room remains, and rsize never includes
    // it.
    size_t n = u.size() < dstlen ? u.size() : dstlen;
    memcpy(dst, u.data(), n * 2);
    if (n < dstlen)
        dst[n] = 0;
    if (rsize)
        *rsize = n;
    return OCI_SUCCESS;
}

sword OCIUnicodeToCharSet(void *envhp, OraText *dst, size_t dstlen, const ub2 *src, size_t srclen,
                          size_t *rsize)
{
    OSQ_CALL();
    if (!any_handle(envhp))
        return OCI_INVALID_HANDLE;
    if (!dst || !src)
        return OCI_ERROR;
    std::string s;
    conv_utf16_to_utf8(reinterpret_cast<const char16_t *>(src), srclen, &s);
    // Here dstlen is in bytes. With room for 4, "abc" followed by C3 A9 starts at n = 4, finds the
    // continuation byte A9 there and steps back to 3, which also leaves room for the terminator.
    size_t n = s.size() < dstlen ? s.size() : dstlen;
    /* never cut a character in two */
    while (n > 0 && n < s.size() && ((unsigned char)s[n] & 0xC0) == 0x80)
        n--;
    memcpy(dst, s.data(), n);
    if (n < dstlen)
        dst[n] = 0;
    if (rsize)
        *rsize = n;
    return OCI_SUCCESS;
}
