/* casemap: Unicode simple (one-to-one) case mapping of UCS-2 units and UTF-8 texts.
 *
 * The tables come from casemap_tab.inc, generated from the Unicode Character Database by libsrc/util/gen_casemap.pl:
 * entries sorted by code point, each with the signed difference to the mapped code point. Mappings above U+FFFF
 * are kept although 16-bit units never reach them. */
#include "util/charset.h"

#include <cstdlib>

#include "util/casemap_tab.inc"

const UcsCaseEntry *const ucs_upper_cases = ucs_upper_table;
const uint32_t ucs_upper_count = sizeof(ucs_upper_table) / sizeof(ucs_upper_table[0]);
const UcsCaseEntry *const ucs_lower_cases = ucs_lower_table;
const uint32_t ucs_lower_count = sizeof(ucs_lower_table) / sizeof(ucs_lower_table[0]);

int32_t ucs_case_delta(const UcsCaseEntry *table, uint32_t entries, uint32_t code_point)
{
    uint32_t lo = 0, hi = entries;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (table[mid].code_point == code_point)
            return table[mid].delta;
        if (table[mid].code_point < code_point)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

uint16_t ucs2_toupper(uint16_t unit)
{
    return static_cast<uint16_t>(unit + ucs_case_delta(ucs_upper_cases, ucs_upper_count, unit));
}

uint16_t ucs2_tolower(uint16_t unit)
{
    return static_cast<uint16_t>(unit + ucs_case_delta(ucs_lower_cases, ucs_lower_count, unit));
}

/* Decodes text, maps every unit and encodes the result back into text within room bytes. */
static char *utf8_map(char *text, uint32_t room, uint16_t (*map)(uint16_t))
{
    if (!text || room == 0)
        return text;
    uint16_t *wide = utf8_to_ucs2_dup(text);
    if (!wide)
        return text;
    for (uint16_t *p = wide; *p; p++)
        *p = map(*p);
    uint16_t len;
    ucs2_to_utf8_buf(wide, text, room, &len);
    free(wide);
    return text;
}

char *utf8_toupper(char *text, uint32_t room)
{
    return utf8_map(text, room, ucs2_toupper);
}

char *utf8_tolower(char *text, uint32_t room)
{
    return utf8_map(text, room, ucs2_tolower);
}
