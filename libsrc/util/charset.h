/* charset: conversions between UCS-2, UTF-8 and the ANSI code page, and Unicode simple case mapping.
 *
 * Wide text is UCS-2: 16-bit units in host order, UTF-16 without surrogate pairing (a surrogate unit is encoded
 * on its own as three UTF-8 bytes; a four-byte UTF-8 sequence decodes to its value modulo 0x10000). The ANSI
 * code page is Windows-1252, from a table of our own; a character it cannot hold becomes '?', and a byte the
 * code page leaves undefined stands for the C1 control of its value.
 *
 * A count argument may be SQL_NTS (a NUL-terminated text). Buffer functions answer 0 when everything fitted and
 * CS_CUT (0xFFFFFFFF) when the output was cut or not produced. Results marked "new" are allocated with malloc
 * (release with free) and are empty when memory runs out. All functions are pure and keep no state.
 *
 *   ucs2_utf8_len / ucs2_to_utf8* / utf8_char_count / utf8_to_ucs2* / ucs2_len   UCS-2 and UTF-8
 *   ansi_to_wcs* / wcs_to_ansi* / ansi_to_utf8_buf / wcs_copy_buf*               ANSI code page and UCS-2
 *   ucs_case_delta / ucs2_toupper / ucs2_tolower / utf8_toupper / utf8_tolower    case mapping
 */
#ifndef BRV_UTIL_CHARSET_H
#define BRV_UTIL_CHARSET_H

#include <cstdint>

#include "util/uttext.h" /* SQL_NTS, STR_TRUNCATED */

constexpr uint32_t CS_CUT = STR_TRUNCATED; /* the foundation library's one "cut" result */

/* UCS-2 to UTF-8 */
uint32_t ucs2_utf8_len(const uint16_t *text, int32_t count);
uint32_t ucs2_to_utf8(const uint16_t *text, char *dest, uint32_t room);
uint32_t ucs2_to_utf8_n(const uint16_t *text, char *dest, uint32_t chars, uint32_t room, uint16_t *consumed);
char *ucs2_to_utf8_dup(const uint16_t *text);                         /* new */
char *ucs2_to_utf8_dup_n(const uint16_t *text, int32_t count);        /* new */
uint32_t ucs2_to_utf8_buf(const uint16_t *text, char *dest, uint32_t room, uint16_t *out_len);

/* UTF-8 to UCS-2 */
uint32_t utf8_char_count(const char *text, int32_t count);
uint32_t utf8_to_ucs2(const char *text, uint16_t *dest, uint32_t max_chars);
uint32_t utf8_to_ucs2_n(const char *text, uint16_t *dest, uint32_t bytes, uint32_t max_chars, uint16_t *consumed);
uint16_t *utf8_to_ucs2_dup(const char *text);                         /* new */
uint16_t *utf8_to_ucs2_dup_n(const char *text, int32_t count);        /* new, count + 1 units */
uint32_t utf8_to_ucs2_buf(const char *text, uint16_t *dest, uint32_t room, uint16_t *out_len);
uint32_t utf8_to_ucs2_bufb(const char *text, uint16_t *dest, uint32_t room_bytes, uint16_t *out_len);
uint16_t *utf8_to_ucs2_copy(uint16_t *dest, const char *text, uint32_t room);
uint16_t *utf8_to_ucs2_strcpy(uint16_t *dest, const char *text);     /* unbounded: dest must hold the text */
uint32_t ucs2_len(const uint16_t *text);

/* ANSI code page (Windows-1252) and UCS-2; one byte per character both ways */
uint16_t *ansi_to_wcs_dup(const char *text, int32_t count);           /* new, count + 1 units */
char *wcs_to_ansi_dup(const uint16_t *text, int32_t count);           /* new, count + 1 bytes */
char *wcs_to_ansi_dup2(const uint16_t *text);                         /* new */
char *ansi_to_utf8_buf(char *dest, const char *text, uint32_t room);
/* The whole text and a terminator when it fits, else the first room characters without a terminator. */
uint16_t *ansi_to_wcs_buf(uint16_t *dest, const char *text, uint32_t room);
char *wcs_to_ansi_buf(char *dest, const uint16_t *text, uint32_t room);
uint16_t *ansi_to_wcs(uint16_t *dest, const char *text);              /* unbounded: dest must hold the text */
uint32_t ansi_to_wcs_bufb(uint16_t *dest, const char *text, uint32_t room_bytes, uint32_t *out_bytes);
uint32_t wcs_copy_buf(const uint16_t *text, uint16_t *dest, uint32_t room, uint32_t *out_len);
uint32_t wcs_copy_buf_len(const uint16_t *text, uint16_t *dest, uint32_t room, uint32_t *out_len);

/* Case mapping: sorted tables of simple (one-to-one) mappings; a code point without an entry maps to itself. */
struct UcsCaseEntry {
    uint32_t code_point;
    int32_t delta;                     /* mapped code point minus code_point */
};

extern const UcsCaseEntry *const ucs_upper_cases;
extern const uint32_t ucs_upper_count;
extern const UcsCaseEntry *const ucs_lower_cases;
extern const uint32_t ucs_lower_count;

int32_t ucs_case_delta(const UcsCaseEntry *table, uint32_t entries, uint32_t code_point);
uint16_t ucs2_toupper(uint16_t unit);
uint16_t ucs2_tolower(uint16_t unit);
/* Map a NUL-terminated UTF-8 text in place, writing at most room - 1 bytes and a NUL; returns text. */
char *utf8_toupper(char *text, uint32_t room);
char *utf8_tolower(char *text, uint32_t room);

#endif
