/* oci_conv: binds and defines, and the conversions between SQLite values and the external types.
 *
 * Interface routines:
 *   OCIBindByPos / OCIBindByName / OCIBindDynamic   input values, by occurrence or by name
 *   OCIDefineByPos                                   output buffers of result columns
 *   conv_bind    one iteration of a bind as an SQLite parameter
 *   conv_define  one value into one row of a define (indicator, length and return code set)
 *
 * Text is UTF-8 in the database; a bind or define whose OCI_ATTR_CHARSET_ID is 1000 carries UTF-16 in the
 * host's byte order, and its counted forms (VCS, LVC) count 16-bit units. Oracle's empty text is NULL: an
 * empty text or binary value binds as NULL. Dates are held as "YYYY-MM-DD HH:MI:SS[.fffffffff]". */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "ocisqlite/oci_int.h"

/* ---- UTF-8 / UTF-16 ---- */

static void utf8_to_utf16(const unsigned char *s, size_t n, std::u16string *out)
{
    out->clear();
    size_t i = 0;
    while (i < n) {
        unsigned c = s[i];
        unsigned cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out->push_back(u'?');
            i++;
            continue;
        }
        if (i + extra >= n + (extra ? 0 : 1) && extra) {
            out->push_back(u'?');
            break;
        }
        bool bad = false;
        for (int k = 1; k <= extra; k++) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (bad) {
            out->push_back(u'?');
            i++;
            continue;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back((char16_t)(0xD800 + (cp >> 10)));
            out->push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back((char16_t)cp);
        }
    }
}

static void utf16_to_utf8(const char16_t *s, size_t n, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < n; i++) {
        unsigned cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = '?';
        }
        if (cp < 0x80)
            *out += (char)cp;
        else if (cp < 0x800) {
            *out += (char)(0xC0 | (cp >> 6));
            *out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += (char)(0xE0 | (cp >> 12));
            *out += (char)(0x80 | ((cp >> 6) & 0x3F));
            *out += (char)(0x80 | (cp & 0x3F));
        } else {
            *out += (char)(0xF0 | (cp >> 18));
            *out += (char)(0x80 | ((cp >> 12) & 0x3F));
            *out += (char)(0x80 | ((cp >> 6) & 0x3F));
            *out += (char)(0x80 | (cp & 0x3F));
        }
    }
}

/* exported for the character-set calls */
void conv_utf8_to_utf16(const unsigned char *s, size_t n, std::u16string *out)
{
    utf8_to_utf16(s, n, out);
}
void conv_utf16_to_utf8(const char16_t *s, size_t n, std::string *out)
{
    utf16_to_utf8(s, n, out);
}

/* ---- numbers as Oracle prints them ---- */

/* Two decimal digits at a time, "00" to "99". */
static const char k_digit_pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142434445464748495051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

/* Writes the decimal digits of u (at least one) backwards, ending just before end; the first of them. */
static inline char *put_digits(uint64_t u, char *end)
{
    char *q = end;
    while (u >= 100) {
        q -= 2;
        memcpy(q, k_digit_pairs + 2 * (u % 100), 2);
        u /= 100;
    }
    if (u >= 10) {
        q -= 2;
        memcpy(q, k_digit_pairs + 2 * u, 2);
    } else
        *--q = (char)('0' + u);
    return q;
}

static size_t fmt_int(sb8 v, char *buf)
{
    char tmp[24];
    char *end = tmp + sizeof tmp;
    char *q = put_digits(v < 0 ? (ub8)0 - (ub8)v : (ub8)v, end);
    size_t k = 0;
    if (v < 0)
        buf[k++] = '-';
    while (q < end)
        buf[k++] = *q++;
    buf[k] = 0;
    return k;
}

/* The text Oracle writes for d, without printf, when d is the double nearest to m / 10^k for an integer m of
 * at most 15 digits and k of 1 to 8 (the usual stored decimal: 123.45, 0.25): rounded to 15 significant
 * digits, such a d is exactly m / 10^k, so "%.15g" writes m's digits with the point k from the right and the
 * trailing zeros dropped, and Oracle drops the zero before the point (.25, -.5). first_k, a column's scale
 * when it is known, is tried before the others: the stored value of a NUMBER(p,s) is found at once. 0 when d
 * is not of that kind, or below 1e-4 where %g writes an exponent. */
static int fmt_short_decimal(double d, char *buf, size_t cap, int first_k)
{
    static const double p10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    double a = std::fabs(d);
    if (!(a >= 1e-4 && a < 1e15) || cap < 32)
        return 0;
    /* the column's scale first, then the scales from 1 up: once one is too large for 15 digits, so are the
     * ones after it */
    int order[9], count = 0;
    if (first_k >= 1 && first_k <= 8)
        order[count++] = first_k;
    for (int j = 1; j <= 8; j++)
        if (j != first_k)
            order[count++] = j;
    int k = 0;
    uint64_t u = 0;
    for (int i = 0;; i++) {
        if (i == count)
            return 0;
        k = order[i];
        double t = a * p10[k];
        if (t >= 1e15) {
            if (k == first_k)
                continue;
            return 0;
        }
        /* t is below 2^53: rounded by adding a half, without the floating-point environment's calls */
        uint64_t m = (uint64_t)(t + 0.5);
        if ((double)m / p10[k] == a) {
            u = m;
            break;
        }
    }
    while (k > 0 && u % 10 == 0) {
        u /= 10;
        k--;
    }
    char digits[24];
    char *end = digits + sizeof digits;
    char *q = put_digits(u, end);
    int nd = (int)(end - q);
    int n = 0;
    if (d < 0)
        buf[n++] = '-';
    if (nd <= k) {
        buf[n++] = '.';
        for (int z = nd; z < k; z++)
            buf[n++] = '0';
        memcpy(buf + n, q, (size_t)nd);
        n += nd;
    } else {
        memcpy(buf + n, q, (size_t)(nd - k));
        n += nd - k;
        if (k > 0) {
            buf[n++] = '.';
            memcpy(buf + n, q + nd - k, (size_t)k);
            n += k;
        }
    }
    buf[n] = 0;
    return n;
}

/* Oracle's text of d; scale, when known (the column's), is tried first for the short decimal form. */
static size_t fmt_double(double d, char *buf, size_t cap, int scale = 0)
{
    if (std::isnan(d))
        return (size_t)snprintf(buf, cap, "Nan");
    if (std::isinf(d))
        return (size_t)snprintf(buf, cap, d < 0 ? "-Inf" : "Inf");
    if (std::fabs(d) < 1e15 && (double)(sb8)d == d)
        return fmt_int((sb8)d, buf);
    /* the short form is already Oracle's: no exponent, no zero before the point */
    int n = fmt_short_decimal(d, buf, cap, scale);
    if (n > 0)
        return (size_t)n;
    n = snprintf(buf, cap, "%.15g", d);
    if (n < 0)
        return 0;
    if (strchr(buf, 'e') && std::fabs(d) < 1e38 && std::fabs(d) >= 1e-38) {
        /* Oracle writes numbers without an exponent: 15 significant digits in positional form */
        int exp10 = (int)std::floor(std::log10(std::fabs(d)));
        int decimals = exp10 >= 14 ? 0 : 14 - exp10;
        n = snprintf(buf, cap, "%.*f", decimals, d);
        if (n < 0 || (size_t)n >= cap)
            return 0;
        if (strchr(buf, '.')) {
            while (n > 0 && buf[n - 1] == '0')
                buf[--n] = 0;
            if (n > 0 && buf[n - 1] == '.')
                buf[--n] = 0;
        }
    }
    /* Oracle drops the zero before the decimal point: .5 and -.5 */
    if (buf[0] == '0' && buf[1] == '.') {
        memmove(buf, buf + 1, (size_t)n);
        n--;
    } else if (buf[0] == '-' && buf[1] == '0' && buf[2] == '.') {
        memmove(buf + 1, buf + 2, (size_t)n - 1);
        n--;
    }
    return (size_t)n;
}

size_t conv_number_text(double d, char *buf, size_t cap)
{
    return fmt_double(d, buf, cap);
}

/* Text of a number ("  12.5 ") as a double; false when it is not a number. */
static bool parse_number(const char *s, size_t n, double *out, bool *is_int, sb8 *iv)
{
    std::string t(s, n);
    size_t a = t.find_first_not_of(" \t\r\n");
    size_t b = t.find_last_not_of(" \t\r\n");
    if (a == std::string::npos)
        return false;
    t = t.substr(a, b - a + 1);
    char *end = nullptr;
    errno = 0;
    long long l = strtoll(t.c_str(), &end, 10);
    if (*end == 0 && errno == 0) {
        *is_int = true;
        *iv = l;
        *out = (double)l;
        return true;
    }
    double d = strtod(t.c_str(), &end);
    if (*end != 0 || end == t.c_str())
        return false;
    *is_int = false;
    *out = d;
    return true;
}

/* ---- input: one bind iteration ---- */

static int bind_text_in(sqlite3_stmt *vm, int idx, const char *p, size_t n, bool utf16)
{
    if (utf16) {
        std::string u8;
        utf16_to_utf8(reinterpret_cast<const char16_t *>(p), n / 2, &u8);
        if (u8.empty())
            return sqlite3_bind_null(vm, idx);
        return sqlite3_bind_text(vm, idx, u8.data(), (int)u8.size(), SQLITE_TRANSIENT);
    }
    if (n == 0)
        return sqlite3_bind_null(vm, idx);
    return sqlite3_bind_text(vm, idx, p, (int)n, SQLITE_TRANSIENT);
}

static size_t units_until_nul(const char *p, size_t bytes)
{
    const char16_t *u = reinterpret_cast<const char16_t *>(p);
    size_t n = bytes / 2, i = 0;
    while (i < n && u[i])
        i++;
    return i * 2;
}

namespace {

/* One integer of type T from an unaligned buffer, and one stored into it. */
template <typename T> T load(const char *p)
{
    T x;
    memcpy(&x, p, sizeof x);
    return x;
}

template <typename T> void store(char *p, T x)
{
    memcpy(p, &x, sizeof x);
}

/* An integer of 1, 2, 4 or 8 bytes (the types I1 to I8 of one signedness) widened into *v; false for any
 * other length. */
template <typename I1, typename I2, typename I4, typename I8, typename W>
bool load_int(const char *p, size_t len, W *v)
{
    switch (len) {
    case 1: *v = load<I1>(p); return true;
    case 2: *v = load<I2>(p); return true;
    case 4: *v = load<I4>(p); return true;
    case 8: *v = load<I8>(p); return true;
    default: return false;
    }
}

} // namespace

int conv_bind(OCIStmt *st, OCIBind *b, ub4 iter, int idx, std::string *detail)
{
    sqlite3_stmt *vm = st->vm;
    const char *p;
    size_t len;
    bool is_null = false;
    if (b->icb) {
        void *buf = nullptr, *indp = nullptr;
        ub4 alen = 0;
        ub1 piece = OCI_ONE_PIECE;
        sb4 r = b->icb(b->ictx, b, iter, 0, &buf, &alen, &piece, &indp);
        if (r != OCI_CONTINUE)
            return 1008;
        if (!buf || (indp && *static_cast<sb2 *>(indp) == -1))
            is_null = true;
        p = static_cast<const char *>(buf);
        len = alen;
    } else {
        if (b->ind && static_cast<sb2 *>(b->ind)[iter] == -1)
            is_null = true;
        p = static_cast<const char *>(b->value) + (size_t)iter * (size_t)(b->value_sz > 0 ? b->value_sz : 0);
        len = b->alen ? b->alen[iter] : (size_t)(b->value_sz > 0 ? b->value_sz : 0);
        if (!b->value)
            is_null = true;
    }
    if (is_null)
        return sqlite3_bind_null(vm, idx) == SQLITE_OK ? 0 : 600;
    bool u16 = b->csid == OCI_UTF16ID;
    int rc = SQLITE_OK;
    switch (b->dty) {
    case SQLT_CHR:
    case SQLT_AFC:
    case SQLT_LNG: {
        size_t n = u16 ? units_until_nul(p, len) : strnlen(p, len);
        rc = bind_text_in(vm, idx, p, n, u16);
        break;
    }
    case SQLT_STR:
    case SQLT_AVC: {
        size_t n = u16 ? units_until_nul(p, len) : strnlen(p, len);
        rc = bind_text_in(vm, idx, p, n, u16);
        break;
    }
    case SQLT_VCS: {
        if (len < 2)
            return 1480;
        ub2 n;
        memcpy(&n, p, 2);
        size_t bytes = u16 ? (size_t)n * 2 : n;
        if (bytes > len - 2)
            bytes = len - 2;
        rc = bind_text_in(vm, idx, p + 2, bytes, u16);
        break;
    }
    case SQLT_LVC: {
        if (len < 4)
            return 1480;
        sb4 n;
        memcpy(&n, p, 4);
        size_t bytes = n < 0 ? 0 : (u16 ? (size_t)n * 2 : (size_t)n);
        if (bytes > len - 4)
            bytes = len - 4;
        rc = bind_text_in(vm, idx, p + 4, bytes, u16);
        break;
    }
    case SQLT_VBI: {
        if (len < 2)
            return 1480;
        ub2 n;
        memcpy(&n, p, 2);
        size_t bytes = n > len - 2 ? len - 2 : n;
        rc = bytes ? sqlite3_bind_blob(vm, idx, p + 2, (int)bytes, SQLITE_TRANSIENT)
                   : sqlite3_bind_null(vm, idx);
        break;
    }
    case SQLT_LVB: {
        if (len < 4)
            return 1480;
        sb4 n;
        memcpy(&n, p, 4);
        size_t bytes = n < 0 ? 0 : ((size_t)n > len - 4 ? len - 4 : (size_t)n);
        rc = bytes ? sqlite3_bind_blob(vm, idx, p + 4, (int)bytes, SQLITE_TRANSIENT)
                   : sqlite3_bind_null(vm, idx);
        break;
    }
    case SQLT_BIN:
    case SQLT_LBI:
        rc = len ? sqlite3_bind_blob(vm, idx, p, (int)len, SQLITE_TRANSIENT) : sqlite3_bind_null(vm, idx);
        break;
    case SQLT_INT: {
        sb8 v;
        if (!load_int<sb1, sb2, sb4, sb8>(p, len, &v))
            return 932;
        rc = sqlite3_bind_int64(vm, idx, v);
        break;
    }
    case SQLT_UIN: {
        ub8 v;
        if (!load_int<ub1, ub2, ub4, ub8>(p, len, &v))
            return 932;
        rc = v > (ub8)INT64_MAX ? sqlite3_bind_double(vm, idx, (double)v)
                                : sqlite3_bind_int64(vm, idx, (sb8)v);
        break;
    }
    case SQLT_BFLOAT:
    case SQLT_IBFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBDOUBLE: {
        double d;
        if (len == 4) {
            float f;
            memcpy(&f, p, 4);
            d = f;
        } else if (len == 8)
            memcpy(&d, p, 8);
        else
            return 932;
        rc = sqlite3_bind_double(vm, idx, d);
        break;
    }
    case SQLT_DAT: {
        if (len < 7)
            return 1858;
        const ub1 *u = reinterpret_cast<const ub1 *>(p);
        DateParts dp{(u[0] - 100) * 100 + (u[1] - 100), u[2], u[3], u[4] - 1, u[5] - 1, u[6] - 1, 0};
        if (!date_valid(&dp))
            return 1858;
        char buf[48];
        int n = date_format(&dp, buf, sizeof buf);
        rc = sqlite3_bind_text(vm, idx, buf, n, SQLITE_TRANSIENT);
        break;
    }
    case SQLT_TIMESTAMP: {
        if (len < sizeof(void *))
            return 932;
        OCIDateTime *dt;
        memcpy(&dt, p, sizeof dt);
        if (!hnd_is(dt, OCI_DTYPE_TIMESTAMP))
            return 932;
        DateParts dp{dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second, dt->fsec};
        if (!date_valid(&dp))
            return 1858;
        char buf[48];
        int n = date_format(&dp, buf, sizeof buf);
        rc = sqlite3_bind_text(vm, idx, buf, n, SQLITE_TRANSIENT);
        break;
    }
    default:
        if (detail)
            *detail = "external type " + std::to_string(b->dty);
        return 3001;
    }
    return rc == SQLITE_OK ? 0 : (rc == SQLITE_RANGE ? 1036 : 600);
}

/* ---- output: one value into one define row ---- */

namespace {

/* The text form of one value; the conversion buffers are the thread's own, so that the common case (UTF-8
 * text handed out as it is) builds nothing. */
struct OutText {
    const char *p;
    size_t n;
    char num[128];
};

thread_local std::u16string t_u16;
thread_local std::string t_hex;

/* The value as text in the define's character set; scale: the column's, when known (a number's text). */
void value_text(sqlite3_value *v, int type, bool u16, OutText *t, int text_bytes, int scale)
{
    if (type == SQLITE_INTEGER) {
        t->n = fmt_int(sqlite3_value_int64(v), t->num);
        t->p = t->num;
    } else if (type == SQLITE_FLOAT) {
        t->n = fmt_double(sqlite3_value_double(v), t->num, sizeof t->num, scale);
        t->p = t->num;
    } else if (type == SQLITE_BLOB) {
        /* raw bytes show as hexadecimal text, as Oracle converts RAW to text */
        const unsigned char *b = static_cast<const unsigned char *>(sqlite3_value_blob(v));
        size_t n = (size_t)sqlite3_value_bytes(v);
        static const char hx[] = "0123456789ABCDEF";
        t_hex.resize(n * 2);
        for (size_t i = 0; i < n; i++) {
            t_hex[2 * i] = hx[b[i] >> 4];
            t_hex[2 * i + 1] = hx[b[i] & 15];
        }
        t->p = t_hex.data();
        t->n = t_hex.size();
    } else {
        t->p = reinterpret_cast<const char *>(sqlite3_value_text(v));
        t->n = (size_t)(text_bytes >= 0 ? text_bytes : sqlite3_value_bytes(v));
    }
    if (u16) {
        utf8_to_utf16((const unsigned char *)t->p, t->n, &t_u16);
        t->p = reinterpret_cast<const char *>(t_u16.data());
        t->n = t_u16.size() * 2;
    }
}

void copy_text(OutText *t, char *dst, size_t n)
{
    if (n)
        memcpy(dst, t->p, n);
}

bool value_number(sqlite3_value *v, int type, double *d, bool *is_int, sb8 *iv)
{
    if (type == SQLITE_INTEGER) {
        *iv = sqlite3_value_int64(v);
        *d = (double)*iv;
        *is_int = true;
        return true;
    }
    if (type == SQLITE_FLOAT) {
        *d = sqlite3_value_double(v);
        *is_int = false;
        return true;
    }
    const char *s = reinterpret_cast<const char *>(sqlite3_value_text(v));
    return s && parse_number(s, (size_t)sqlite3_value_bytes(v), d, is_int, iv);
}

/* One value on its way into one define row: where it goes, and after the conversion the value's full length
 * and the bytes delivered (fewer when it was cut). */
struct DefineCell {
    char *p;          /* the row's buffer */
    size_t cap;       /* the buffer's size */
    bool u16;         /* the define carries UTF-16 */
    ub2 *rlen;        /* the row's returned length, or none */
    size_t full, got;
};

void set_rlen(DefineCell *c, size_t n)
{
    if (c->rlen)
        *c->rlen = (ub2)(n > 0xFFFF ? 0xFFFF : n);
}

/* CHR, LNG, AFC, STR, AVC, RDD, VCS, LVC: the value as text in the define's character set, counted (VCS,
 * LVC), terminated (STR, AVC, RDD), blank-padded (AFC) or as it is (CHR, LNG). */
int define_text(OCIDefine *d, DefineCell *c, sqlite3_value *v, int type, int text_bytes)
{
    OutText t;
    value_text(v, type, c->u16, &t, text_bytes, d->num_scale);
    c->full = t.n;
    size_t unit = c->u16 ? 2 : 1;
    bool terminated = d->dty == SQLT_STR || d->dty == SQLT_AVC || d->dty == SQLT_RDD;
    size_t off = d->dty == SQLT_VCS ? 2 : d->dty == SQLT_LVC ? 4 : 0;
    size_t reserve = off + (terminated ? unit : 0);
    if (c->cap < reserve)
        return 1406;
    size_t room = c->cap - reserve;
    c->got = c->full < room ? c->full : room;
    if (c->u16)
        c->got &= ~(size_t)1;
    copy_text(&t, c->p + off, c->got);
    char *p = c->p;
    size_t got = c->got;
    if (d->dty == SQLT_VCS) {
        store<ub2>(p, (ub2)(got / unit));
        if (c->rlen)
            *c->rlen = (ub2)(got + 2);
    } else if (d->dty == SQLT_LVC) {
        store<sb4>(p, (sb4)(got / unit));
        set_rlen(c, got + 4);
    } else if (d->dty == SQLT_AFC) {
        /* blank-padded to the buffer */
        if (c->u16) {
            for (size_t i = got; i + 1 < c->cap; i += 2)
                store<char16_t>(p + i, u' ');
        } else
            memset(p + got, ' ', c->cap - got);
        set_rlen(c, c->cap);
    } else if (terminated) {
        p[got] = 0;
        if (unit == 2)
            p[got + 1] = 0;
        if (c->rlen)
            *c->rlen = (ub2)got;
    } else
        set_rlen(c, got);
    return 0;
}

/* VBI, BIN, LBI, LVB: the value's bytes (a number as its text), counted (VBI, LVB) or as they are. */
int define_raw(OCIDefine *d, DefineCell *c, sqlite3_value *v, int type)
{
    const char *src;
    char num[64];
    if (type == SQLITE_BLOB) {
        src = static_cast<const char *>(sqlite3_value_blob(v));
        c->full = (size_t)sqlite3_value_bytes(v);
    } else if (type == SQLITE_TEXT) {
        src = reinterpret_cast<const char *>(sqlite3_value_text(v));
        c->full = (size_t)sqlite3_value_bytes(v);
    } else if (type == SQLITE_INTEGER) {
        c->full = fmt_int(sqlite3_value_int64(v), num);
        src = num;
    } else {
        c->full = fmt_double(sqlite3_value_double(v), num, sizeof num);
        src = num;
    }
    size_t off = d->dty == SQLT_VBI ? 2 : d->dty == SQLT_LVB ? 4 : 0;
    if (c->cap < off)
        return 1406;
    c->got = c->full < c->cap - off ? c->full : c->cap - off;
    if (c->got)
        memcpy(c->p + off, src, c->got);
    if (off == 2)
        store<ub2>(c->p, (ub2)c->got);
    if (off == 4)
        store<sb4>(c->p, (sb4)c->got);
    set_rlen(c, c->got + off);
    return 0;
}

/* Stores iv as a T when it fits T's range. */
template <typename T> bool store_in_range(char *p, sb8 iv)
{
    bool fits = std::is_signed_v<T> ? iv >= (sb8)std::numeric_limits<T>::min() &&
                                          iv <= (sb8)std::numeric_limits<T>::max()
                                    : iv >= 0 && (ub8)iv <= (ub8)std::numeric_limits<T>::max();
    if (!fits)
        return false;
    store<T>(p, (T)iv);
    return true;
}

/* INT, UIN: the value's whole part in the buffer's size (1, 2, 4 or 8 bytes); 1455 out of range. */
int define_int(OCIDefine *d, DefineCell *c, sqlite3_value *v, int type)
{
    double dv;
    bool is_int;
    sb8 iv = 0;
    if (!value_number(v, type, &dv, &is_int, &iv))
        return 1722;
    if (!is_int) {
        if (!(dv > -9.3e18 && dv < 9.3e18))
            return 1455;
        iv = (sb8)std::trunc(dv);
    }
    bool sign = d->dty == SQLT_INT;
    bool ok;
    switch (c->cap) {
    case 1: ok = sign ? store_in_range<sb1>(c->p, iv) : store_in_range<ub1>(c->p, iv); break;
    case 2: ok = sign ? store_in_range<sb2>(c->p, iv) : store_in_range<ub2>(c->p, iv); break;
    case 4: ok = sign ? store_in_range<sb4>(c->p, iv) : store_in_range<ub4>(c->p, iv); break;
    case 8: ok = sign ? store_in_range<sb8>(c->p, iv) : store_in_range<ub8>(c->p, iv); break;
    default: return 932;
    }
    if (!ok)
        return 1455;
    if (c->rlen)
        *c->rlen = (ub2)c->cap;
    return 0;
}

/* BFLOAT, IBFLOAT, BDOUBLE, IBDOUBLE: a float or a double by the buffer's size. */
int define_float(DefineCell *c, sqlite3_value *v, int type)
{
    double dv;
    bool is_int;
    sb8 iv;
    if (!value_number(v, type, &dv, &is_int, &iv))
        return 1722;
    if (c->cap == 4)
        store<float>(c->p, (float)dv);
    else if (c->cap == 8)
        store<double>(c->p, dv);
    else
        return 932;
    if (c->rlen)
        *c->rlen = (ub2)c->cap;
    return 0;
}

/* A date in the form every stored date has, "YYYY-MM-DD HH:MI:SS" (19 bytes), read at its fixed places;
 * false for any other text and for a date that does not exist, which the general parser then judges. */
bool date_canonical(const char *s, size_t n, DateParts *dp)
{
    if (n != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return false;
    auto two = [s](int at, int *out) {
        unsigned a = (unsigned)(s[at] - '0'), b = (unsigned)(s[at + 1] - '0');
        *out = (int)(a * 10 + b);
        return a <= 9 && b <= 9;
    };
    int hi, lo;
    if (!two(0, &hi) || !two(2, &lo) || !two(5, &dp->month) || !two(8, &dp->day) || !two(11, &dp->hour) ||
        !two(14, &dp->minute) || !two(17, &dp->second))
        return false;
    dp->year = hi * 100 + lo;
    dp->nsec = 0;
    return dp->year != 0 && dp->month >= 1 && dp->month <= 12 && dp->day >= 1 &&
           dp->day <= date_days_in_month(dp->year, dp->month) && dp->hour < 24 && dp->minute < 60 &&
           dp->second < 60;
}

/* DAT: Oracle's seven-byte date; TIMESTAMP: the fields of the timestamp descriptor the row points at. */
int define_date(OCIDefine *d, DefineCell *c, sqlite3_value *v, int type, int text_bytes)
{
    if (type != SQLITE_TEXT)
        return 932;
    DateParts dp;
    const char *text = reinterpret_cast<const char *>(sqlite3_value_text(v));
    if (!date_canonical(text, (size_t)text_bytes, &dp) && !date_parse(text, (size_t)text_bytes, &dp))
        return 1858;
    if (d->dty == SQLT_DAT) {
        if (c->cap < 7)
            return 1406;
        ub1 *u = reinterpret_cast<ub1 *>(c->p);
        u[0] = (ub1)(dp.year / 100 + 100);
        u[1] = (ub1)(dp.year % 100 + 100);
        u[2] = (ub1)dp.month;
        u[3] = (ub1)dp.day;
        u[4] = (ub1)(dp.hour + 1);
        u[5] = (ub1)(dp.minute + 1);
        u[6] = (ub1)(dp.second + 1);
        if (c->rlen)
            *c->rlen = 7;
        return 0;
    }
    OCIDateTime *dt;
    memcpy(&dt, c->p, sizeof dt);
    if (!hnd_is(dt, OCI_DTYPE_TIMESTAMP))
        return 932;
    dt->year = (sb2)dp.year;
    dt->month = (ub1)dp.month;
    dt->day = (ub1)dp.day;
    dt->hour = (ub1)dp.hour;
    dt->minute = (ub1)dp.minute;
    dt->second = (ub1)dp.second;
    dt->fsec = dp.nsec;
    if (c->rlen)
        *c->rlen = (ub2)sizeof(void *);
    return 0;
}

} // namespace

int conv_define(OCIDefine *d, ub4 row, sqlite3_value *v)
{
    if (d->dty == SQLT_CLOB || d->dty == SQLT_BLOB)
        return lob_define(d, row, v);
    size_t skip = d->dty == SQLT_TIMESTAMP ? sizeof(void *) : (size_t)(d->value_sz > 0 ? d->value_sz : 0);
    char *p = static_cast<char *>(d->value) + (size_t)row * skip;
    sb2 *ind = d->ind ? d->ind + row : nullptr;
    ub2 *rlen = d->rlen ? d->rlen + row : nullptr;
    ub2 *rcode = d->rcode ? d->rcode + row : nullptr;
    int type = sqlite3_value_type(v);
    /* Oracle has no empty text or binary value: an empty one is NULL. A UTF-8 text's length, once taken,
     * serves its conversion too. */
    int text_bytes = -1;
    if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
        int n = sqlite3_value_bytes(v);
        if (n == 0)
            type = SQLITE_NULL;
        else if (type == SQLITE_TEXT)
            text_bytes = n;
    }
    if (type == SQLITE_NULL) {
        if (!ind)
            return 1405;
        *ind = -1;
        if (rlen)
            *rlen = 0;
        if (rcode)
            *rcode = 1405;
        return 0;
    }
    if (!d->value)
        return 1009;
    DefineCell c{p, (size_t)(d->value_sz > 0 ? d->value_sz : 0), d->csid == OCI_UTF16ID, rlen, 0, 0};
    int rc;
    switch (d->dty) {
    case SQLT_CHR:
    case SQLT_LNG:
    case SQLT_AFC:
    case SQLT_STR:
    case SQLT_AVC:
    case SQLT_RDD:
    case SQLT_VCS:
    case SQLT_LVC: rc = define_text(d, &c, v, type, text_bytes); break;
    case SQLT_VBI:
    case SQLT_BIN:
    case SQLT_LBI:
    case SQLT_LVB: rc = define_raw(d, &c, v, type); break;
    case SQLT_INT:
    case SQLT_UIN: rc = define_int(d, &c, v, type); break;
    case SQLT_BFLOAT:
    case SQLT_IBFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBDOUBLE: rc = define_float(&c, v, type); break;
    case SQLT_DAT:
    case SQLT_TIMESTAMP: rc = define_date(d, &c, v, type, text_bytes); break;
    default: return 3001;
    }
    if (rc != 0)
        return rc;
    bool cut = c.got < c.full;
    if (ind)
        *ind = cut ? (c.full > 32767 ? (sb2)-2 : (sb2)c.full) : 0;
    if (rcode)
        *rcode = cut ? 1406 : 0;
    return cut ? 1406 : 0;
}

/* ---- bind and define calls ---- */

static bool check_stmt_err(OCIStmt *st, OCIError *err)
{
    return hnd_is(st, OCI_HTYPE_STMT) && hnd_is(err, OCI_HTYPE_ERROR);
}

static OCIBind *bind_slot(OCIStmt *st, OCIBind **bindp, ub4 pos, const std::string &name)
{
    OCIBind *b = nullptr;
    /* binding positions 1..n again in order finds each one at its own place: no search, so that a statement
     * of many markers costs linear, not quadratic, time per execute (a position has only one bind) */
    if (pos != 0 && pos <= st->binds.size() && st->binds[pos - 1]->position == pos &&
        (!bindp || !*bindp || *bindp == st->binds[pos - 1]))
        b = st->binds[pos - 1];
    if (b != nullptr) {
        b->csid = 0;
        b->csform = 0;
        b->icb = nullptr;
        b->ocb = nullptr;
        b->ictx = b->octx = nullptr;
        return b;
    }
    if (bindp && *bindp && hnd_is(*bindp, OCI_HTYPE_BIND) && (*bindp)->stmt == st)
        b = *bindp;
    for (OCIBind *x : st->binds)
        if (x != b && ((pos && x->position == pos) || (!pos && !name.empty() && x->name == name))) {
            if (!b)
                b = x;
        }
    if (!b) {
        b = new OCIBind{};
        hnd_init(&b->h, OCI_HTYPE_BIND, st->h.env);
        hnd_register(b);
        st->binds.push_back(b);
    }
    /* one bind per position or name: drop another one that held it */
    for (size_t i = 0; i < st->binds.size(); i++) {
        OCIBind *x = st->binds[i];
        if (x != b && ((pos && x->position == pos) || (!pos && !name.empty() && x->name == name))) {
            hnd_unregister(x);
            delete x;
            st->binds.erase(st->binds.begin() + (long)i);
            i--;
        }
    }
    b->stmt = st;
    b->position = pos;
    b->name = name;
    b->csid = 0;
    b->csform = 0;
    b->icb = nullptr;
    b->ocb = nullptr;
    b->ictx = b->octx = nullptr;
    return b;
}

static sword bind_common(OCIBind *b, void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep,
                         ub4 mode)
{
    b->value = valuep;
    b->value_sz = value_sz;
    b->dty = dty;
    b->ind = indp;
    b->alen = alenp;
    b->rcode = rcodep;
    b->mode = mode;
    return OCI_SUCCESS;
}

static std::mutex *stmt_lock_of(OCIStmt *st); /* a statement's calls run under its session's lock */

sword OCIBindByPos(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp, ub4 position, void *valuep, sb4 value_sz,
                   ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep, ub4 maxarr_len, ub4 *curelep, ub4 mode)
{
    OSQ_CALL();
    if (!check_stmt_err(stmtp, errhp) || !bindp)
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (position == 0)
        return err_set(errhp, 1036);
    if (value_sz < 0)
        return err_set(errhp, 1009);
    std::unique_lock<std::mutex> lk;
    if (std::mutex *m = stmt_lock_of(stmtp))
        lk = std::unique_lock<std::mutex>(*m);
    OCIBind *b = bind_slot(stmtp, bindp, position, {});
    *bindp = b;
    return bind_common(b, valuep, value_sz, dty, indp, alenp, rcodep, mode);
}

sword OCIBindByName(OCIStmt *stmtp, OCIBind **bindp, OCIError *errhp, const OraText *placeholder,
                    sb4 placeh_len, void *valuep, sb4 value_sz, ub2 dty, void *indp, ub2 *alenp, ub2 *rcodep,
                    ub4 maxarr_len, ub4 *curelep, ub4 mode)
{
    OSQ_CALL();
    if (!check_stmt_err(stmtp, errhp) || !bindp)
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (!placeholder)
        return err_set(errhp, 1036);
    std::string name((const char *)placeholder, txt_len(placeholder, placeh_len));
    if (!name.empty() && name[0] == ':')
        name.erase(0, 1);
    if (name.size() >= 2 && name[0] == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    else
        for (char &c : name)
            c = (char)toupper((unsigned char)c);
    if (name.empty())
        return err_set(errhp, 1036);
    if (value_sz < 0)
        return err_set(errhp, 1009);
    std::unique_lock<std::mutex> lk;
    if (std::mutex *m = stmt_lock_of(stmtp))
        lk = std::unique_lock<std::mutex>(*m);
    OCIBind *b = bind_slot(stmtp, bindp, 0, name);
    *bindp = b;
    return bind_common(b, valuep, value_sz, dty, indp, alenp, rcodep, mode);
}

sword OCIBindDynamic(OCIBind *bindp, OCIError *errhp, void *ictxp, OCICallbackInBind icbfp, void *octxp,
                     OCICallbackOutBind ocbfp)
{
    OSQ_CALL();
    if (!hnd_is(bindp, OCI_HTYPE_BIND) || !hnd_is(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    bindp->ictx = ictxp;
    bindp->icb = icbfp;
    bindp->octx = octxp;
    bindp->ocb = ocbfp;
    return OCI_SUCCESS;
}

sword OCIDefineByPos(OCIStmt *stmtp, OCIDefine **defnp, OCIError *errhp, ub4 position, void *valuep,
                     sb4 value_sz, ub2 dty, void *indp, ub2 *rlenp, ub2 *rcodep, ub4 mode)
{
    OSQ_CALL();
    if (!check_stmt_err(stmtp, errhp) || !defnp)
        return OCI_INVALID_HANDLE;
    err_clear(errhp);
    if (position == 0 || position > 1000)
        return err_set(errhp, 1007);
    if (value_sz < 0)
        return err_set(errhp, 1009);
    std::unique_lock<std::mutex> lk;
    if (std::mutex *m = stmt_lock_of(stmtp))
        lk = std::unique_lock<std::mutex>(*m);
    if (stmtp->defines.size() < position)
        stmtp->defines.resize(position, nullptr);
    OCIDefine *d = stmtp->defines[position - 1];
    if (!d) {
        d = new OCIDefine{};
        hnd_init(&d->h, OCI_HTYPE_DEFINE, stmtp->h.env);
        hnd_register(d);
        stmtp->defines[position - 1] = d;
    }
    d->stmt = stmtp;
    d->position = position;
    d->value = valuep;
    d->value_sz = value_sz;
    d->dty = dty;
    d->ind = static_cast<sb2 *>(indp);
    d->rlen = rlenp;
    d->rcode = rcodep;
    d->mode = mode;
    d->csid = 0;
    d->csform = 0;
    *defnp = d;
    return OCI_SUCCESS;
}

static std::mutex *stmt_lock_of(OCIStmt *st)
{
    /* binds and defines change only the statement's own records; a statement whose SQLite statement lives
     * on a session is changed under that session's lock, so that a running call never sees half a change */
    if (st->sess && hnd_is(st->sess, OCI_HTYPE_SESSION) && st->sess->active)
        return &st->sess->mu;
    return nullptr;
}
