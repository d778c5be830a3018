/* uttext: text matching, trimming, list items, quoting and copy-out (see uttext.h). */
#include "util/uttext.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Matches, trims, splits, quotes and copies C strings. The duplicating functions turn a length or
// SQL_NTS into a byte count first and then build a malloc'd result that the caller frees, while
// the matching functions return pointers into the caller's own text. The two copy-out functions
// share one truncating copy and differ in the length they report.
static bool is_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

static int upper(char c)
{
    // The cast matters: toupper is undefined for negative values other than EOF, which a signed
    // char above 127 would give.
    return toupper(static_cast<unsigned char>(c));
}

/* Length of a text given with a length or SQL_NTS; an empty text or a bad length counts as 0. */
static size_t text_length(const char *text, int32_t length)
{
    if (text == nullptr)
        return 0;
    if (length == SQL_NTS)
        return strlen(text);
    // SQL_NTS is itself negative, so it has to be tested before this line. An explicit length is
    // taken as given, without looking for an earlier NUL.
    return length < 0 ? 0 : static_cast<size_t>(length);
}

static char *copy_of(const char *text, size_t n)
{
    auto *p = static_cast<char *>(malloc(n + 1));
    if (p == nullptr)
        return nullptr;
    // A null text arrives with n 0 and becomes an allocated empty string; memcpy must not see the
    // null pointer.
    if (n > 0)
        memcpy(p, text, n);
    p[n] = '\0';
    return p;
}

const char *stristr(const char *text, const char *pattern)
{
    size_t n = strlen(pattern);
    // An empty pattern matches at the terminating NUL, unlike strstr, which returns the start of
    // the text.
    if (n == 0)
        return text + strlen(text);
    int first = upper(pattern[0]);
    for (const char *p = text; *p != '\0'; p++) {
        if (upper(*p) == first && strncasecmp(p, pattern, n) == 0)
            return p;
    }
    return nullptr;
}

const char *str_skip_space(const char *text)
{
    while (is_space(*text))
        text++;
    return text;
}

// Returns where the next word starts, or null. "SET" against " set x" yields "x", but "setup"
// fails because the word must be followed by white space or the end. A text shorter than the word
// stops at its NUL, which differs from the word's character.
const char *str_match_word_ex(const char *word, const char *text, int exact)
{
    const char *p = str_skip_space(text);
    for (; *word != '\0'; word++, p++) {
        if (exact ? *p != *word : upper(*p) != upper(*word))
            return nullptr;
    }
    if (*p != '\0' && !is_space(*p))
        return nullptr;
    return str_skip_space(p);
}

const char *str_match_word(const char *word, const char *text)
{
    return str_match_word_ex(word, text, 0);
}

const char *str_match_word_case(const char *word, const char *text)
{
    return str_match_word_ex(word, text, 1);
}

// Cuts in place and returns the last character kept, or null when nothing but white space was
// there.
char *str_rtrim(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && is_space(text[n - 1]))
        n--;
    text[n] = '\0';
    return n == 0 ? nullptr : text + n - 1;
}

// Returns the address of the NUL written, so a following append can start there without
// rescanning.
char *str_copy_end(char *destination, const char *source)
{
    return stpcpy(destination, source);
}

// Items count from 1 and are trimmed: item 2 of "a, b ,c" is "b". An empty item gives an empty
// string, whereas a number past the last item gives null.
char *str_list_item(const char *list, uint32_t n)
{
    if (list == nullptr || *list == '\0' || n == 0)
        return nullptr;
    const char *start = list;
    for (uint32_t i = 1; i < n; i++) {
        start = strchr(start, ',');
        if (start == nullptr)
            return nullptr;
        start++;
    }
    const char *end = strchr(start, ',');
    if (end == nullptr)
        end = start + strlen(start);
    while (start < end && is_space(*start))
        start++;
    while (end > start && is_space(end[-1]))
        end--;
    return copy_of(start, static_cast<size_t>(end - start));
}

// The return value is 0 even when allocation fails; only a null *out shows it.
int str_dup_n(char **out, const char *source, int32_t length)
{
    *out = copy_of(source, text_length(source, length));
    return 0;
}

int str_dup_unquote(char **out, const char *source, int32_t length)
{
    size_t n = text_length(source, length);
    // Requiring two characters keeps a lone quote from serving as both ends. Doubled quotes inside
    // stay doubled here, unlike in str_unquote_dup.
    if (n >= 2 && (source[0] == '\'' || source[0] == '"') && source[n - 1] == source[0]) {
        source++;
        n -= 2;
    }
    *out = copy_of(source, n);
    return 0;
}

/* Enclosed in the quote character, with every quote character inside written twice, so that the result reads
 * back as one quoted item whatever the text holds. */
char *str_quote(const char *text, int32_t length, char quote)
{
    size_t n = text_length(text, length);
    if (quote == ' ')
        return copy_of(text, n);
    size_t extra = 0;
    for (size_t i = 0; i < n; i++)
        extra += text[i] == quote;
    // The 3 covers both enclosing quotes and the NUL: it's quoted with ' has n 4 and extra 1, so 8
    // bytes.
    auto *p = static_cast<char *>(malloc(n + extra + 3));
    if (p == nullptr)
        return nullptr;
    char *q = p;
    *q++ = quote;
    for (size_t i = 0; i < n; i++) {
        if (text[i] == quote)
            *q++ = quote;
        *q++ = text[i];
    }
    *q++ = quote;
    *q = '\0';
    return p;
}

/* The inverse of str_quote: one surrounding pair removed and doubled quote characters inside made single. */
char *str_unquote_dup(const char *text, int32_t length, char quote)
{
    size_t n = text_length(text, length);
    if (quote == ' ' || n < 2 || text[0] != quote || text[n - 1] != quote)
        return copy_of(text, n);
    auto *p = static_cast<char *>(malloc(n - 1));
    if (p == nullptr)
        return nullptr;
    char *q = p;
    for (size_t i = 1; i + 1 < n; i++) {
        *q++ = text[i];
        // The i + 2 < n test keeps the closing quote from being taken as the second half of a
        // pair.
        if (text[i] == quote && i + 2 < n && text[i + 1] == quote)
            i++;
    }
    *q = '\0';
    return p;
}

static uint16_t as_u16(size_t n)
{
    return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

/* Copies as much of the text as fits with its NUL; the length copied goes to *copied. */
static uint32_t copy_cut(const char *text, size_t n, char *buffer, uint16_t room, uint16_t *copied)
{
    // Nothing is written for a zero room, which also keeps room - 1 below from going negative.
    if (room == 0)
        return STR_TRUNCATED;
    if (n < room) {
        memcpy(buffer, text, n + 1);
        *copied = static_cast<uint16_t>(n);
        return 0;
    }
    memcpy(buffer, text, room - 1u);
    buffer[room - 1] = '\0';
    *copied = static_cast<uint16_t>(room - 1);
    return STR_TRUNCATED;
}

uint32_t StrCopyOut(const char *text, char *buffer, uint16_t room, uint16_t *out_length)
{
    if (text == nullptr || buffer == nullptr)
        return STR_TRUNCATED;
    uint16_t copied = 0;
    uint32_t rc = copy_cut(text, strlen(text), buffer, room, &copied);
    if (out_length != nullptr && room != 0)
        *out_length = copied;
    return rc;
}

uint32_t StrCopyOutFull(const char *text, char *buffer, uint16_t room, uint16_t *out_length)
{
    if (text == nullptr)
        return STR_TRUNCATED;
    size_t n = strlen(text);
    // Set before copying, so the caller learns the full length even without a buffer. "hello" into
    // room 4 stores "hel" and reports 5, where StrCopyOut reports 3.
    if (out_length != nullptr)
        *out_length = as_u16(n);
    if (buffer == nullptr)
        return 0;
    uint16_t copied = 0;
    return copy_cut(text, n, buffer, room, &copied);
}
