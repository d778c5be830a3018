/* Tests of the text helpers: matching, trimming, list items, quoting and copy-out. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "util/uttext.h"

namespace {

// Runs the text helpers over tables of inputs and expected results. Helpers that answer a place
// inside their argument are compared by offset through at(), while those that return new text are
// held in Text, whose deleter calls free. The copy-out tests fill the buffer and the length with
// marks beforehand, so that an output left alone can be told from one written as empty or zero.
struct Freed {
    void operator()(char *p) const { free(p); }
};
using Text = std::unique_ptr<char, Freed>;

/* Offset of a result inside its text, -1 for an empty result. */
long at(const char *result, const char *text)
{
    return result == nullptr ? -1 : result - text;
}

} // namespace

TEST(Uttext, Stristr)
{
    // In "aab" the pattern "ab" fails on its second letter at offset 0, so the search has to
    // resume at offset 1 and not after the mismatch.
    struct {
        const char *text, *pattern;
        long expected;
    } cases[] = {
        {"select * FROM t", "from", 9},
        {"select * from t", "FROM", 9},
        {"abc", "", 3}, /* an empty pattern matches at the end */
        {"abc", "abcd", -1},
        {"", "a", -1},
        {"aab", "ab", 1},
        {"x\xe9y", "\xe9Y", 1}, /* bytes above 127 compare as themselves */
    };
    for (const auto &c : cases)
        EXPECT_EQ(at(stristr(c.text, c.pattern), c.text), c.expected) << c.text << " / " << c.pattern;
}

TEST(Uttext, MatchWord)
{
    // The result points past the word and the white space after it: "  FROM t" gives 2 + 4 + 1 =
    // 7. The word must end there, so "fromage" does not match, while the end of the text is a
    // valid end and gives 4. A nonzero exact makes the comparison case-sensitive.
    struct {
        const char *word, *text;
        int exact;
        long expected;
    } cases[] = {
        {"from", "  FROM t", 0, 7},
        {"from", "fromage", 0, -1},
        {"from", "from", 0, 4},
        {"from", "\tfrom\n\n x", 0, 8},
        {"from", "fro", 0, -1},
        {"from", "FROM t", 1, -1},
        {"FROM", " FROM t", 1, 6},
        {"from", "", 0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(at(str_match_word_ex(c.word, c.text, c.exact), c.text), c.expected) << c.word << " / " << c.text;
    const char *t = "  from x";
    EXPECT_EQ(str_match_word("FROM", t), t + 7);
    EXPECT_EQ(str_match_word_case("FROM", t), nullptr);
}

TEST(Uttext, SkipSpaceAndRtrim)
{
    const char *s = " \t\r\n x ";
    EXPECT_EQ(str_skip_space(s), s + 5);
    struct {
        const char *text, *trimmed;
        long last; /* offset of the last remaining character, -1 for none */
    } cases[] = {
        {"abc  \t\n", "abc", 2},
        {"abc", "abc", 2},
        {"   ", "", -1},
        {"", "", -1},
        {" a b ", " a b", 3},
    };
    for (const auto &c : cases) {
        // The trim writes into its argument, so each case works on a copy of the literal.
        std::string buf = c.text;
        char *r = str_rtrim(buf.data());
        EXPECT_STREQ(buf.c_str(), c.trimmed);
        EXPECT_EQ(at(r, buf.data()), c.last) << c.text;
    }
}

TEST(Uttext, CopyEnd)
{
    char buf[16];
    char *end = str_copy_end(buf, "abc");
    EXPECT_EQ(end, buf + 3);
    EXPECT_EQ(*end, '\0');
    // The returned end is the address of the NUL, so passing it on appends without searching for
    // the end again.
    end = str_copy_end(end, "de");
    EXPECT_STREQ(buf, "abcde");
}

TEST(Uttext, ListItem)
{
    // Items count from 1 and lose the blanks and tabs around them. An empty item and a missing one
    // differ: "a," has an empty second item but no third, which gives nullptr.
    struct {
        const char *list;
        uint32_t n;
        const char *expected; /* nullptr: empty result */
    } cases[] = {
        {"udp , tcp , spx", 2, "tcp"},
        {"udp , tcp , spx", 1, "udp"},
        {"udp , tcp , spx", 3, "spx"},
        {"udp , tcp , spx", 4, nullptr},
        {"udp , tcp , spx", 0, nullptr},
        {"", 1, nullptr},
        {nullptr, 1, nullptr},
        {"a,", 2, ""}, /* an item after a final comma is an empty text */
        {"a,", 3, nullptr},
        {" , b", 1, ""},
        {"\ttcp\t", 1, "tcp"},
    };
    for (const auto &c : cases) {
        Text r(str_list_item(c.list, c.n));
        if (c.expected == nullptr)
            EXPECT_EQ(r.get(), nullptr) << (c.list ? c.list : "(none)") << " " << c.n;
        else
            EXPECT_STREQ(r.get(), c.expected) << c.list << " " << c.n;
    }
}

TEST(Uttext, DupForms)
{
    // SQL_NTS takes the length up to the NUL. Any other length is applied before the quotes are
    // looked at: 5 characters of "'abc'xyz" are "'abc'", which then gives "abc". Quotes go only as
    // a matching pair, so a single quote character stays.
    struct {
        const char *source;
        int32_t length;
        bool unquote;
        const char *expected;
    } cases[] = {
        {"abcdef", SQL_NTS, false, "abcdef"},
        {"abcdef", 3, false, "abc"},
        {"abcdef", 0, false, ""},
        {nullptr, SQL_NTS, false, ""},
        {"abc", -7, false, ""}, /* a bad length reads nothing */
        {"'abc'", SQL_NTS, true, "abc"},
        {"\"abc\"", SQL_NTS, true, "abc"},
        {"'abc\"", SQL_NTS, true, "'abc\""},
        {"''", SQL_NTS, true, ""},
        {"'", SQL_NTS, true, "'"},
        {"'abc'xyz", 5, true, "abc"},
    };
    for (const auto &c : cases) {
        // Starts as a non-null address that is no text, so a helper that failed to set it could
        // not pass by leaving a null behind.
        char *out = reinterpret_cast<char *>(1);
        int rc = c.unquote ? str_dup_unquote(&out, c.source, c.length) : str_dup_n(&out, c.source, c.length);
        Text r(out);
        EXPECT_EQ(rc, 0);
        EXPECT_STREQ(r.get(), c.expected) << (c.source ? c.source : "(none)");
    }
}

TEST(Uttext, QuoteAndUnquote)
{
    // A blank as the quote character means no quoting at all. Otherwise the text grows by two
    // quotes plus one for each embedded quote, so a text of one quote becomes four. A null text is
    // quoted like an empty one.
    struct {
        const char *text;
        int32_t length;
        char quote;
        const char *quoted;
    } cases[] = {
        {"EMP", SQL_NTS, '"', "\"EMP\""},
        {"EMP", SQL_NTS, ' ', "EMP"},
        {"", SQL_NTS, '"', "\"\""},
        {nullptr, SQL_NTS, '"', "\"\""},
        {"a\"b", SQL_NTS, '"', "\"a\"\"b\""}, /* an embedded quote is doubled */
        {"\"", SQL_NTS, '"', "\"\"\"\""},
        {"O'Hara", SQL_NTS, '\'', "'O''Hara'"},
        {"EMPLOYEE", 3, '"', "\"EMP\""},
    };
    for (const auto &c : cases) {
        Text q(str_quote(c.text, c.length, c.quote));
        EXPECT_STREQ(q.get(), c.quoted);
        /* Unquoting gives the text back. */
        Text u(str_unquote_dup(q.get(), SQL_NTS, c.quote));
        // Rebuilds the part of the text that was quoted, "EMP" for the first 3 characters of
        // "EMPLOYEE". The null case is handled apart because std::string cannot be built from a
        // null pointer.
        std::string original = c.text == nullptr ? "" : std::string(c.text, c.length == SQL_NTS ? strlen(c.text) : c.length);
        EXPECT_EQ(std::string(u.get()), original) << c.quoted;
    }
}

TEST(Uttext, UnquoteDup)
{
    // Quotes are removed only when the given character stands at both ends of the counted text. A
    // different quote, a missing closing one or a lone one leaves the text as it is, and a blank
    // quote character removes nothing.
    struct {
        const char *text;
        int32_t length;
        char quote;
        const char *expected;
    } cases[] = {
        {"\"EMP\"", SQL_NTS, '"', "EMP"},
        {"\"EMP\"", SQL_NTS, ' ', "\"EMP\""},
        {"'EMP'", SQL_NTS, '"', "'EMP'"},
        {"\"EMP", SQL_NTS, '"', "\"EMP"},
        {"\"", SQL_NTS, '"', "\""},
        {"\"\"", SQL_NTS, '"', ""},
        {"\"EMP\"xx", 5, '"', "EMP"},
        {"EMP", SQL_NTS, '"', "EMP"},
    };
    for (const auto &c : cases) {
        Text r(str_unquote_dup(c.text, c.length, c.quote));
        EXPECT_STREQ(r.get(), c.expected) << c.text;
    }
}

TEST(Uttext, UnquoteLongText)
{
    /* Long texts are unquoted like short ones (no 16-bit length). */
    std::string body(70000, 'n');
    // With its quotes the text has 70002 characters, which a 16-bit length would wrap to 4466.
    std::string quoted = "\"" + body + "\"";
    Text r(str_unquote_dup(quoted.c_str(), SQL_NTS, '"'));
    EXPECT_EQ(strlen(r.get()), body.size());
}

TEST(Uttext, StrCopyOut)
{
    // The room includes the NUL and the length reports what was copied: 10 characters into 10
    // bytes give 9 and STR_TRUNCATED, while 11 bytes hold them all. With no room, no text or no
    // buffer the call reports STR_TRUNCATED and writes neither the buffer nor the length.
    struct {
        const char *text;
        bool buffer;
        uint16_t room;
        uint32_t rc;
        uint16_t length; /* 0xBEEF: left alone */
        const char *copied;
    } cases[] = {
        {"0123456789", true, 5, STR_TRUNCATED, 4, "0123"},
        {"0123456789", true, 11, 0, 10, "0123456789"},
        {"0123456789", true, 10, STR_TRUNCATED, 9, "012345678"},
        {"0123456789", true, 1, STR_TRUNCATED, 0, ""},
        {"0123456789", true, 0, STR_TRUNCATED, 0xBEEF, "untouched"},
        {"", true, 1, 0, 0, ""},
        {nullptr, true, 10, STR_TRUNCATED, 0xBEEF, "untouched"},
        {"abc", false, 10, STR_TRUNCATED, 0xBEEF, nullptr},
    };
    for (const auto &c : cases) {
        char buf[32] = "untouched";
        uint16_t len = 0xBEEF;
        EXPECT_EQ(StrCopyOut(c.text, c.buffer ? buf : nullptr, c.room, &len), c.rc) << c.room;
        EXPECT_EQ(len, c.length) << c.room;
        if (c.copied != nullptr) {
            EXPECT_STREQ(buf, c.copied);
        }
    }
    char buf[4];
    // The length pointer may be null when the caller does not need it.
    EXPECT_EQ(StrCopyOut("ab", buf, 4, nullptr), 0u);
    EXPECT_STREQ(buf, "ab");
}

TEST(Uttext, StrCopyOutFull)
{
    // Here the length is that of the whole text even if less was copied: room 5 copies 4
    // characters and reports 10. No buffer is a plain question for the length and succeeds,
    // whereas room 0 with a buffer counts as truncated. A null text leaves the length alone.
    struct {
        const char *text;
        bool buffer;
        uint16_t room;
        uint32_t rc;
        uint16_t length;
        const char *copied;
    } cases[] = {
        {"0123456789", true, 5, STR_TRUNCATED, 10, "0123"},
        {"0123456789", true, 11, 0, 10, "0123456789"},
        {"0123456789", true, 0, STR_TRUNCATED, 10, "untouched"},
        {"0123456789", false, 5, 0, 10, nullptr},
        {nullptr, true, 5, STR_TRUNCATED, 0xBEEF, "untouched"},
    };
    for (const auto &c : cases) {
        char buf[32] = "untouched";
        uint16_t len = 0xBEEF;
        EXPECT_EQ(StrCopyOutFull(c.text, c.buffer ? buf : nullptr, c.room, &len), c.rc) << c.room;
        EXPECT_EQ(len, c.length) << c.room;
        if (c.copied != nullptr) {
            EXPECT_STREQ(buf, c.copied);
        }
    }
    std::string huge(70000, 'h');
    uint16_t len = 0;
    char small[8];
    // 8 bytes hold 7 characters and the NUL, so the text is cut; the length must stop at 65535 and
    // not wrap to 4464.
    EXPECT_EQ(StrCopyOutFull(huge.c_str(), small, sizeof small, &len), STR_TRUNCATED);
    EXPECT_EQ(len, 0xFFFF); /* a length beyond the 16-bit field reads as its largest value */
}
