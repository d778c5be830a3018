/* charset: UCS-2, UTF-8 and Windows-1252 conversions (the case mapping is in casemap.cpp).
 *
 * UTF-8 encoding of one unit u: below 0x80 one byte; below 0x800 two bytes (0xC0 | top 5 bits, 0x80 | low 6);
 * otherwise three (0xE0 | top 4 bits, then two of 0x80 | 6 bits). Decoding takes the length from the lead byte
 * (0xxxxxxx, 110xxxxx, 1110xxxx, 11110xxx), needs 10xxxxxx for every following byte and keeps the low 16 bits
 * of the value; any other lead byte, or a bad following byte, ends decoding before that character. */
#include "util/charset.h"

#include <cstdlib>
#include <cstring>

/* ---- one character ---- */

static uint32_t utf8_unit_size(uint16_t u)
{
    return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

static uint32_t utf8_put(uint16_t u, char *dest)
{
    unsigned char *d = reinterpret_cast<unsigned char *>(dest);
    if (u < 0x80) {
        d[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (u < 0x800) {
        d[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        d[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        return 2;
    }
    d[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    d[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    d[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 3;
}

/* Length of the sequence that starts with lead, or 0 for a byte that cannot start one. */
static uint32_t utf8_lead_size(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

/* Decodes one character from at most avail bytes; answers its size, or 0 when the sequence is invalid or
 * runs past avail. A NUL byte never continues a sequence, so NUL-terminated text is not read past its end. */
static uint32_t utf8_get(const char *text, uint32_t avail, uint16_t *unit)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    uint32_t size = utf8_lead_size(s[0]);
    if (size == 0 || size > avail)
        return 0;
    static const unsigned char payload[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t value = s[0] & payload[size];
    for (uint32_t i = 1; i < size; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (s[i] & 0x3F);
    }
    *unit = static_cast<uint16_t>(value & 0xFFFF);
    return size;
}

static uint32_t ucs2_count(const uint16_t *text, int32_t count)
{
    return count == SQL_NTS ? ucs2_len(text) : count < 0 ? 0 : static_cast<uint32_t>(count);
}

/* ---- UCS-2 to UTF-8 ---- */

uint32_t ucs2_len(const uint16_t *text)
{
    uint32_t n = 0;
    if (text)
        while (text[n])
            n++;
    return n;
}

uint32_t ucs2_utf8_len(const uint16_t *text, int32_t count)
{
    if (!text)
        return 0;
    uint32_t n = ucs2_count(text, count), bytes = 0;
    for (uint32_t i = 0; i < n; i++)
        bytes += utf8_unit_size(text[i]);
    return bytes;
}

/* Encodes up to n units while the next one fits; stores the units taken and answers the bytes written. */
static uint32_t utf8_encode(const uint16_t *text, uint32_t n, char *dest, uint32_t room, uint32_t *taken)
{
    uint32_t used = 0, i = 0;
    for (; i < n && utf8_unit_size(text[i]) <= room - used; i++)
        used += utf8_put(text[i], dest + used);
    *taken = i;
    return used;
}

uint32_t ucs2_to_utf8(const uint16_t *text, char *dest, uint32_t room)
{
    uint32_t taken;
    if (!text || !dest)
        return 0;
    return utf8_encode(text, ucs2_len(text), dest, room, &taken);
}

uint32_t ucs2_to_utf8_n(const uint16_t *text, char *dest, uint32_t chars, uint32_t room, uint16_t *consumed)
{
    uint32_t taken = 0, used = 0;
    if (text && dest)
        used = utf8_encode(text, chars, dest, room, &taken);
    if (consumed)
        *consumed = static_cast<uint16_t>(taken);
    return used;
}

char *ucs2_to_utf8_dup_n(const uint16_t *text, int32_t count)
{
    if (!text)
        return nullptr;
    uint32_t n = ucs2_count(text, count), taken;
    uint32_t bytes = ucs2_utf8_len(text, static_cast<int32_t>(n));
    char *out = static_cast<char *>(malloc(bytes + 1));
    if (!out)
        return nullptr;
    out[utf8_encode(text, n, out, bytes, &taken)] = '\0';
    return out;
}

char *ucs2_to_utf8_dup(const uint16_t *text)
{
    return ucs2_to_utf8_dup_n(text, SQL_NTS);
}

uint32_t ucs2_to_utf8_buf(const uint16_t *text, char *dest, uint32_t room, uint16_t *out_len)
{
    if (out_len)
        *out_len = 0;
    if (!text || !dest || room == 0)
        return static_cast<uint32_t>(CS_CUT);
    uint32_t n = ucs2_len(text), taken;
    uint32_t used = utf8_encode(text, n, dest, room - 1, &taken);
    dest[used] = '\0';
    if (out_len)
        *out_len = static_cast<uint16_t>(used);
    return taken == n ? 0 : static_cast<uint32_t>(CS_CUT);
}

/* ---- UTF-8 to UCS-2 ---- */

uint32_t utf8_char_count(const char *text, int32_t count)
{
    if (!text || text[0] == '\0')
        return 0;
    uint32_t n = 0;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    if (count == SQL_NTS) {
        for (; *s; s++)
            n += (*s & 0xC0) != 0x80;
    } else {
        for (int32_t i = 0; i < count; i++)
            n += (s[i] & 0xC0) != 0x80;
    }
    return n;
}

/* Decodes counted text (NUL bytes decode to NUL units) into at most max units; stores the bytes used. */
static uint32_t utf8_decode(const char *text, uint32_t bytes, uint16_t *dest, uint32_t max, uint32_t *used)
{
    uint32_t pos = 0, n = 0;
    while (n < max && pos < bytes) {
        uint16_t unit;
        uint32_t size = utf8_get(text + pos, bytes - pos, &unit);
        if (size == 0)
            break;
        dest[n++] = unit;
        pos += size;
    }
    *used = pos;
    return n;
}

/* The same for NUL-terminated text: stops at the NUL. */
static uint32_t utf8_decode_nts(const char *text, uint16_t *dest, uint32_t max, uint32_t *used)
{
    uint32_t pos = 0, n = 0;
    while (n < max && text[pos] != '\0') {
        uint16_t unit;
        uint32_t size = utf8_get(text + pos, 4, &unit);
        if (size == 0)
            break;
        dest[n++] = unit;
        pos += size;
    }
    *used = pos;
    return n;
}

/* True when decoding stopped at a character that would have decoded: the output was cut. */
static bool utf8_more(const char *text, uint32_t pos)
{
    uint16_t unit;
    return text[pos] != '\0' && utf8_get(text + pos, 4, &unit) != 0;
}

uint32_t utf8_to_ucs2(const char *text, uint16_t *dest, uint32_t max_chars)
{
    uint32_t used;
    if (!text || !dest)
        return 0;
    return utf8_decode_nts(text, dest, max_chars, &used);
}

uint32_t utf8_to_ucs2_n(const char *text, uint16_t *dest, uint32_t bytes, uint32_t max_chars, uint16_t *consumed)
{
    uint32_t used = 0, n = 0;
    if (text && dest)
        n = utf8_decode(text, bytes, dest, max_chars, &used);
    if (consumed)
        *consumed = static_cast<uint16_t>(used);
    return n;
}

uint16_t *utf8_to_ucs2_dup(const char *text)
{
    if (!text)
        return nullptr;
    uint32_t n = utf8_char_count(text, SQL_NTS), used;
    uint16_t *out = static_cast<uint16_t *>(calloc(n + 1, sizeof(uint16_t)));
    if (out)
        utf8_decode_nts(text, out, n, &used);
    return out;
}

uint16_t *utf8_to_ucs2_dup_n(const char *text, int32_t count)
{
    if (!text)
        return nullptr;
    uint32_t bytes = count == SQL_NTS ? strlen(text) : count < 0 ? 0 : static_cast<uint32_t>(count), used;
    uint16_t *out = static_cast<uint16_t *>(calloc(bytes + 1, sizeof(uint16_t)));
    if (out)
        utf8_decode(text, bytes, out, bytes, &used);
    return out;
}

uint32_t utf8_to_ucs2_buf(const char *text, uint16_t *dest, uint32_t room, uint16_t *out_len)
{
    if (out_len)
        *out_len = 0;
    if (!text || !dest || room == 0)
        return static_cast<uint32_t>(CS_CUT);
    uint32_t used, n = utf8_decode_nts(text, dest, room - 1, &used);
    dest[n] = 0;
    if (out_len)
        *out_len = static_cast<uint16_t>(n);
    return utf8_more(text, used) ? static_cast<uint32_t>(CS_CUT) : 0;
}

uint32_t utf8_to_ucs2_bufb(const char *text, uint16_t *dest, uint32_t room_bytes, uint16_t *out_len)
{
    if (out_len)
        *out_len = static_cast<uint16_t>(utf8_char_count(text, SQL_NTS));
    if (!dest)
        return 0;
    return utf8_to_ucs2_buf(text, dest, room_bytes / 2, nullptr);
}

uint16_t *utf8_to_ucs2_copy(uint16_t *dest, const char *text, uint32_t room)
{
    uint16_t len;
    if (dest && text && room > 0)
        utf8_to_ucs2_buf(text, dest, room, &len);
    return dest;
}

uint16_t *utf8_to_ucs2_strcpy(uint16_t *dest, const char *text)
{
    uint32_t used;
    if (dest && text)
        dest[utf8_decode_nts(text, dest, UINT32_MAX, &used)] = 0;
    return dest;
}

/* ---- Windows-1252 ---- */

/* 0x80 to 0x9F; the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the
 * C1 controls of the same value, as the system's own conversions have them, so every byte survives a round
 * trip. */
static const uint16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

static uint16_t cp1252_to_ucs2(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0x9F ? cp1252_high[byte - 0x80] : byte;
}

static char ucs2_to_cp1252(uint16_t unit)
{
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return static_cast<char>(unit);
    for (int i = 0; i < 32; i++)
        if (cp1252_high[i] == unit)
            return static_cast<char>(0x80 + i);
    return '?';
}

static uint32_t ansi_count(const char *text, int32_t count)
{
    return count == SQL_NTS ? strlen(text) : count < 0 ? 0 : static_cast<uint32_t>(count);
}

static void ansi_widen(const char *text, uint32_t n, uint16_t *dest)
{
    for (uint32_t i = 0; i < n; i++)
        dest[i] = cp1252_to_ucs2(static_cast<unsigned char>(text[i]));
}

static void wcs_narrow(const uint16_t *text, uint32_t n, char *dest)
{
    for (uint32_t i = 0; i < n; i++)
        dest[i] = ucs2_to_cp1252(text[i]);
}

uint16_t *ansi_to_wcs_dup(const char *text, int32_t count)
{
    if (!text)
        return nullptr;
    uint32_t n = ansi_count(text, count);
    uint16_t *out = static_cast<uint16_t *>(calloc(n + 1, sizeof(uint16_t)));
    if (out)
        ansi_widen(text, n, out);
    return out;
}

char *wcs_to_ansi_dup(const uint16_t *text, int32_t count)
{
    if (!text)
        return nullptr;
    uint32_t n = ucs2_count(text, count);
    char *out = static_cast<char *>(calloc(n + 1, 1));
    if (out)
        wcs_narrow(text, n, out);
    return out;
}

char *wcs_to_ansi_dup2(const uint16_t *text)
{
    return wcs_to_ansi_dup(text, SQL_NTS);
}

char *ansi_to_utf8_buf(char *dest, const char *text, uint32_t room)
{
    if (!dest || room == 0)
        return dest;
    dest[0] = '\0';
    uint16_t *wide = text ? ansi_to_wcs_dup(text, SQL_NTS) : nullptr;
    if (wide) {
        uint16_t len;
        ucs2_to_utf8_buf(wide, dest, room, &len);
        free(wide);
    }
    return dest;
}

uint16_t *ansi_to_wcs_buf(uint16_t *dest, const char *text, uint32_t room)
{
    if (!dest || !text)
        return dest;
    uint32_t n = strlen(text);
    if (n < room) {
        ansi_widen(text, n, dest);
        dest[n] = 0;
    } else {
        ansi_widen(text, room, dest);
    }
    return dest;
}

char *wcs_to_ansi_buf(char *dest, const uint16_t *text, uint32_t room)
{
    if (!dest || !text)
        return dest;
    uint32_t n = ucs2_len(text);
    if (n < room) {
        wcs_narrow(text, n, dest);
        dest[n] = '\0';
    } else {
        wcs_narrow(text, room, dest);
    }
    return dest;
}

uint16_t *ansi_to_wcs(uint16_t *dest, const char *text)
{
    if (!dest || !text)
        return dest;
    uint32_t n = strlen(text);
    ansi_widen(text, n, dest);
    dest[n] = 0;
    return dest;
}

uint32_t ansi_to_wcs_bufb(uint16_t *dest, const char *text, uint32_t room_bytes, uint32_t *out_bytes)
{
    if (out_bytes)
        *out_bytes = 0;
    uint32_t room = room_bytes / 2;
    if (!dest || !text || room == 0)
        return static_cast<uint32_t>(CS_CUT);
    uint32_t n = strlen(text), take = n < room ? n : room - 1;
    ansi_widen(text, take, dest);
    dest[take] = 0;
    if (out_bytes)
        *out_bytes = take * 2;
    return take == n ? 0 : static_cast<uint32_t>(CS_CUT);
}

/* Copies text with a terminator into room units; when cut, room - 1 units and CS_CUT. */
static uint32_t wcs_copy(const uint16_t *text, uint16_t *dest, uint32_t room, uint32_t *copied)
{
    uint32_t n = ucs2_len(text), take = n < room ? n : room - 1;
    memcpy(dest, text, take * sizeof(uint16_t));
    dest[take] = 0;
    *copied = take;
    return take == n ? 0 : static_cast<uint32_t>(CS_CUT);
}

uint32_t wcs_copy_buf(const uint16_t *text, uint16_t *dest, uint32_t room, uint32_t *out_len)
{
    uint32_t copied = 0, rc = static_cast<uint32_t>(CS_CUT);
    if (text && dest && room > 0)
        rc = wcs_copy(text, dest, room, &copied);
    if (out_len)
        *out_len = copied;
    return rc;
}

uint32_t wcs_copy_buf_len(const uint16_t *text, uint16_t *dest, uint32_t room, uint32_t *out_len)
{
    uint32_t copied, rc = static_cast<uint32_t>(CS_CUT);
    if (out_len)
        *out_len = ucs2_len(text);
    if (text && dest && room > 0)
        rc = wcs_copy(text, dest, room, &copied);
    return rc;
}
