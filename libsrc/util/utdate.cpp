/* utdate: date, time and timestamp literal readers (see utdate.h). Fields are cut with strtok_r, so the
 * readers may run on several threads at once. */
#include "util/utdate.h"

#include <cctype>
#include <cstring>

int32_t str_to_i32(const char *text)
{
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    int64_t v = 0;
    const int64_t cap = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > cap)
            v = cap; /* keeps the accumulator bounded; the result saturates */
    }
    return static_cast<int32_t>(negative ? -v : v);
}

/* The next field ending at one of the separators, read as a number; 0 when there is none. */
static int32_t next_field(char **text, char **save, const char *separators)
{
    char *field = strtok_r(*text, separators, save);
    *text = nullptr;
    return field == nullptr ? 0 : str_to_i32(field);
}

static char *skip_quote(char *text)
{
    return *text == '\'' ? text + 1 : text;
}

void str2date(CtDate *out, char *text)
{
    char *save = nullptr;
    char *p = skip_quote(text);
    *out = CtDate{};
    out->year = static_cast<int16_t>(next_field(&p, &save, "-/"));
    out->month = static_cast<uint16_t>(next_field(&p, &save, "-/"));
    out->day = static_cast<uint16_t>(next_field(&p, &save, "-/"));
}

void str2time(CtTime *out, char *text)
{
    char *save = nullptr;
    char *p = skip_quote(text);
    *out = CtTime{};
    out->hour = static_cast<uint16_t>(next_field(&p, &save, ":"));
    out->minute = static_cast<uint16_t>(next_field(&p, &save, ":"));
    out->second = static_cast<uint16_t>(next_field(&p, &save, ":"));
}

void str2timestamp(CtTimestamp *out, char *text)
{
    char *save = nullptr;
    char *p = skip_quote(text);
    *out = CtTimestamp{};
    out->year = static_cast<int16_t>(next_field(&p, &save, "-/"));
    out->month = static_cast<uint16_t>(next_field(&p, &save, "-/"));
    out->day = static_cast<uint16_t>(next_field(&p, &save, "-/ "));
    out->hour = static_cast<uint16_t>(next_field(&p, &save, ":"));
    out->minute = static_cast<uint16_t>(next_field(&p, &save, ":"));
    out->second = static_cast<uint16_t>(next_field(&p, &save, ":."));
    out->fraction = static_cast<uint32_t>(next_field(&p, &save, ""));
}
