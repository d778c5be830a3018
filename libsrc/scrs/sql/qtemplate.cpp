/* qtemplate: expansion of query templates (escape format in qtemplate.h).
 *
 * The expansion is one pass over the template. A section whose test fails is skipped by scanning forward
 * from escape to escape, each escape stepped over by its own length, so the bytes of an argument number or an
 * id are never mistaken for the start of an escape. */
#include "scrs/sql/qtemplate.h"

#include <cstring>

namespace {

enum : unsigned char { ESC = 0xFF, C_ARG = 1, C_IF = 2, C_ELIF = 3, C_ELSE = 4, C_END = 5 };

/* The length of the escape at p (p[0] is 0xFF), or 0 when the template's NUL cuts it short. */
size_t qt_p_EscapeLength(const unsigned char *p)
{
    size_t len;
    switch (p[1]) {
    case 0:
        return 0;
    case C_ARG:
    case C_ELSE:
    case C_END:
        len = 3;
        break;
    case C_IF:
    case C_ELIF:
        len = 5;
        break;
    default:
        return 2;
    }
    for (size_t i = 2; i < len; i++)
        if (p[i] == 0)
            return 0;
    return len;
}

/* Evaluates test on argument n; an argument number of 0 or above the count stands for the empty text. */
bool qt_p_Test(unsigned test, unsigned n, char *const *args, uint32_t count)
{
    char empty[1] = {0};
    char *arg = (n >= 1 && n <= count) ? args[n - 1] : empty;
    switch (test) {
    case QT_TEST_ABSENT:
        return db_IsMatchAll(arg) != 0;
    case QT_TEST_PRESENT:
        return db_IsMatchAll(arg) == 0;
    case QT_TEST_PATTERN:
        return db_LikePatternUnescape(arg) != 0;
    case QT_TEST_NOT_PATTERN:
        return db_LikePatternUnescape(arg) == 0;
    default:
        return false;
    }
}

/* Skips a section part that is not taken: returns where copying resumes (after an ELSE or END of the id, or
 * after an ELIF of the id whose test holds), or the terminating NUL. */
const unsigned char *qt_p_SkipUntaken(const unsigned char *p, unsigned id, char *const *args, uint32_t count)
{
    while (*p != 0) {
        if (*p != ESC) {
            p++;
            continue;
        }
        size_t len = qt_p_EscapeLength(p);
        if (len == 0)
            return p + strlen(reinterpret_cast<const char *>(p));
        if (p[2] == id) {
            if (p[1] == C_ELSE || p[1] == C_END)
                return p + len;
            if (p[1] == C_ELIF && qt_p_Test(p[3], p[4], args, count))
                return p + len;
        }
        p += len;
    }
    return p;
}

/* Skips to after the END of the id, or to the terminating NUL. */
const unsigned char *qt_p_SkipToEnd(const unsigned char *p, unsigned id)
{
    while (*p != 0) {
        if (*p != ESC) {
            p++;
            continue;
        }
        size_t len = qt_p_EscapeLength(p);
        if (len == 0)
            return p + strlen(reinterpret_cast<const char *>(p));
        if (p[1] == C_END && p[2] == id)
            return p + len;
        p += len;
    }
    return p;
}

} // namespace

void db_ExpandQueryTemplate(std::string *out, const char *tmpl, char *const *args, uint32_t count)
{
    const auto *p = reinterpret_cast<const unsigned char *>(tmpl);
    while (*p != 0) {
        if (*p != ESC) {
            const unsigned char *run = p;
            while (*p != 0 && *p != ESC)
                p++;
            out->append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
            continue;
        }
        size_t len = qt_p_EscapeLength(p);
        if (len == 0) {
            /* an argument escape whose number is the terminating NUL names argument 0 */
            if (p[1] == C_ARG)
                out->append("NULL");
            return;
        }
        switch (p[1]) {
        case C_ARG: {
            unsigned n = p[2];
            if (n >= 1 && n <= count) {
                if (args[n - 1] != nullptr)
                    out->append(args[n - 1]);
            } else {
                out->append("NULL");
            }
            p += len;
            break;
        }
        case C_IF:
            if (qt_p_Test(p[3], p[4], args, count))
                p += len;
            else
                p = qt_p_SkipUntaken(p + len, p[2], args, count);
            break;
        case C_ELIF:
        case C_ELSE:
            p = qt_p_SkipToEnd(p + len, p[2]);
            break;
        default: /* END while copying, and unknown codes */
            p += len;
            break;
        }
    }
}

uint32_t db_LikePatternUnescape(char *text)
{
    if (text == nullptr)
        return 0;
    bool escaped = false;
    for (size_t i = 0; text[i] != 0; i++) {
        if (text[i] != '_' && text[i] != '%')
            continue;
        if (i == 0 || text[i - 1] != '\\')
            return 1;
        escaped = true;
    }
    if (escaped) {
        char *w = text;
        for (const char *r = text; *r != 0; r++) {
            if (*r == '\\' && (r[1] == '_' || r[1] == '%'))
                continue;
            *w++ = *r;
        }
        *w = 0;
    }
    return 0;
}

uint32_t db_IsMatchAll(const char *text)
{
    if (text == nullptr || strcmp(text, "%") == 0)
        return 1;
    while (*text == ' ')
        text++;
    return *text == 0;
}

uint32_t DB_ExpandQueryTemplate(MplPool *pool, const char *tmpl, char *const *args, uint32_t count)
{
    std::string text;
    db_ExpandQueryTemplate(&text, tmpl, args, count);
    mpl_grow(pool, text.c_str(), text.size() + 1);
    return 0;
}
