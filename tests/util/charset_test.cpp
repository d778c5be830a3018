/* Tests of the UCS-2 / UTF-8 / Windows-1252 conversions and the case mapping. */
#include "util/charset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the conversions between 16-bit units, UTF-8 and Windows-1252, then the case tables and
// the in-place case mapping. Literal texts go to one function at a time, and the tests compare
// return value, reported count and buffer contents, sometimes prefilled so that an unwanted write
// shows. The helpers u16 and w cast between char16_t and uint16_t pointers so that u"" literals
// can be used on either side. Results of the _dup functions are heap memory that the calling test
// frees. The last test sends generated bytes through the decoders and checks bounds.
std::u16string u16(const uint16_t *p)
{
    return p ? std::u16string(reinterpret_cast<const char16_t *>(p)) : std::u16string();
}

const uint16_t *w(const char16_t *s)
{
    return reinterpret_cast<const uint16_t *>(s);
}

TEST(Charset, Utf8LengthOfMixedUnits)
{
    const uint16_t units[] = {0x41, 0xE9, 0x20AC, 0};
    // 1 + 2 + 3 bytes for the three units. The explicit count leaves out the terminator, and
    // SQL_NTS stops at it, so both give 6.
    EXPECT_EQ(ucs2_utf8_len(units, 3), 6u);
    EXPECT_EQ(ucs2_utf8_len(units, SQL_NTS), 6u);
    EXPECT_EQ(ucs2_utf8_len(nullptr, SQL_NTS), 0u);
    // The units on either side of each change in length: one byte up to 0x7F, two up to 0x7FF,
    // three from there on.
    const uint16_t boundaries[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0};
    EXPECT_EQ(ucs2_utf8_len(boundaries, SQL_NTS), 1u + 2 + 2 + 3 + 3);
}

TEST(Charset, RoundTripEveryUnit)
{
    // Every 16-bit unit but NUL survives UCS-2 -> UTF-8 -> UCS-2, surrogates included (encoded singly).
    std::vector<uint16_t> all;
    // Starts at 1 because a NUL would end the string for the functions that take no length.
    for (uint32_t u = 1; u <= 0xFFFF; u++)
        all.push_back(static_cast<uint16_t>(u));
    all.push_back(0);
    char *utf8 = ucs2_to_utf8_dup(all.data());
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(strlen(utf8), ucs2_utf8_len(all.data(), SQL_NTS));
    // One character per unit: a surrogate pair is not joined into one.
    EXPECT_EQ(utf8_char_count(utf8, SQL_NTS), 0xFFFFu);
    uint16_t *back = utf8_to_ucs2_dup(utf8);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ucs2_len(back), 0xFFFFu);
    // The size includes the terminator, so that is compared too.
    EXPECT_EQ(memcmp(back, all.data(), all.size() * 2), 0);
    free(utf8);
    free(back);
}

TEST(Charset, SurrogatesEncodeSingly)
{
    const uint16_t pair[] = {0xD83D, 0xDE00, 0};
    char *utf8 = ucs2_to_utf8_dup(pair);
    ASSERT_NE(utf8, nullptr);
    // 0xD83D gives ED A0 BD and 0xDE00 gives ED B8 80: six bytes, not one four-byte sequence.
    EXPECT_EQ(std::string(utf8), "\xED\xA0\xBD\xED\xB8\x80");
    free(utf8);
}

TEST(Charset, FourByteSequenceKeepsLow16Bits)
{
    uint16_t out[4] = {0};
    // The sequence is U+1F600, which is cut to the single unit 0xF600; with the A that makes 2.
    // The literal is split because a hex escape would otherwise take in the A as another digit.
    EXPECT_EQ(utf8_to_ucs2("\xF0\x9F\x98\x80" "A", out, 4), 2u);
    EXPECT_EQ(out[0], 0xF600);
    EXPECT_EQ(out[1], 'A');
}

struct InvalidCase {
    const char *name;
    const char *text;
    uint32_t decoded;            // characters before decoding stops
};

TEST(Charset, InvalidUtf8StopsDecoding)
{
    // Only whole characters before the bad sequence count. In the cut three-byte case the
    // terminator stands where the third byte should be, so just the x is decoded. The overlong
    // pair C0 80 is accepted as a NUL unit, which gives 2 with the a after it.
    const InvalidCase cases[] = {
        {"two-byte lead then ASCII", "ab\xC3" "A", 2},
        {"lone continuation byte", "a\x80" "b", 1},
        {"five-byte lead", "a\xF8\x88\x80\x80\x80", 1},
        {"0xFF", "\xFF", 0},
        {"three-byte cut by NUL", "x\xE2\x82", 1},
        {"four-byte bad third", "\xF0\x9F\x41\x80", 0},
        {"overlong accepted", "\xC0\x80" "a", 2},
    };
    for (const InvalidCase &c : cases) {
        uint16_t out[16] = {0};
        EXPECT_EQ(utf8_to_ucs2(c.text, out, 16), c.decoded) << c.name;
        uint16_t *dup = utf8_to_ucs2_dup(c.text);
        // Even when nothing can be decoded, as with 0xFF, the result is an empty string and not
        // null.
        ASSERT_NE(dup, nullptr) << c.name;
        // Not an equality: the overlong case decodes to a NUL unit first, so its length reads 0
        // although 2 characters were decoded.
        EXPECT_EQ(ucs2_len(dup) <= c.decoded, true) << c.name;
        free(dup);
    }
}

TEST(Charset, CountedDecodeStopsAtByteCount)
{
    uint16_t out[8] = {0};
    uint16_t used = 99;
    // "é" needs two bytes; a count of 2 cuts it after "a".
    EXPECT_EQ(utf8_to_ucs2_n("a\xC3\xA9", out, 2, 8, &used), 1u);
    // Counts the bytes consumed. The cut character is left out, so a caller could continue from
    // its first byte.
    EXPECT_EQ(used, 1);
    // A NUL byte decodes to a NUL unit.
    EXPECT_EQ(utf8_to_ucs2_n("a\0b", out, 3, 8, &used), 3u);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 'b');
    EXPECT_EQ(used, 3);
    // Here the room of two units ends the decoding, not the byte count of 3.
    EXPECT_EQ(utf8_to_ucs2_n("abc", out, 3, 2, &used), 2u);
    EXPECT_EQ(used, 2);
}

TEST(Charset, EncodeBuffers)
{
    const uint16_t text[] = {0x41, 0x20AC, 0};
    char buf[8];
    uint16_t len = 99;
    memset(buf, 'x', sizeof buf);
    // The text takes 1 + 3 bytes and the terminator one more, so 5 is the smallest size that fits.
    // With 4 the euro sign is dropped whole and len tells what was stored.
    EXPECT_EQ(ucs2_to_utf8_buf(text, buf, 4, &len), static_cast<uint32_t>(CS_CUT));
    EXPECT_EQ(len, 1);
    EXPECT_EQ(std::string(buf), "A");
    EXPECT_EQ(ucs2_to_utf8_buf(text, buf, 5, &len), 0u);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(buf), "A\xE2\x82\xAC");
    // A size of zero and a null source are both reported as a cut, not as success.
    EXPECT_EQ(ucs2_to_utf8_buf(text, buf, 0, &len), static_cast<uint32_t>(CS_CUT));
    EXPECT_EQ(ucs2_to_utf8_buf(nullptr, buf, 8, &len), static_cast<uint32_t>(CS_CUT));

    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ucs2_to_utf8(text, buf, 3), 1u);          // the euro sign does not fit in 2 bytes
    EXPECT_EQ(buf[1], 'x');                             // no terminator
    uint16_t consumed = 0;
    const uint16_t with_nul[] = {'a', 0, 'b'};
    // With a count given, the NUL is an ordinary unit and encoding goes on to the b.
    EXPECT_EQ(ucs2_to_utf8_n(with_nul, buf, 3, 8, &consumed), 3u);
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(buf[1], '\0');
    EXPECT_EQ(buf[2], 'b');
}

TEST(Charset, DecodeBuffers)
{
    uint16_t buf[4];
    uint16_t len = 0;
    // The room is in units and includes the terminator, so four units hold exactly "abc".
    EXPECT_EQ(utf8_to_ucs2_buf("abc", buf, 4, &len), 0u);
    EXPECT_EQ(u16(buf), u"abc");
    EXPECT_EQ(utf8_to_ucs2_buf("abcd", buf, 4, &len), static_cast<uint32_t>(CS_CUT));
    EXPECT_EQ(u16(buf), u"abc");
    EXPECT_EQ(len, 3);
    // This variant takes the room in bytes: 8 bytes are four units, three characters and the
    // terminator. Its len differs from the one above, which gave the stored count.
    EXPECT_EQ(utf8_to_ucs2_bufb("abcdef", buf, 8, &len), static_cast<uint32_t>(CS_CUT));
    EXPECT_EQ(len, 6);                                  // the full character count
    // Without a destination the call returns 0, although the same text was just reported as cut.
    EXPECT_EQ(utf8_to_ucs2_bufb("abcdef", nullptr, 8, &len), 0u);
    // Cuts without reporting it: of "héllo", three characters and the terminator fit in four
    // units.
    utf8_to_ucs2_copy(buf, "h\xC3\xA9llo", 4);
    EXPECT_EQ(u16(buf), u"h\u00e9l");
    uint16_t big[16];
    // Takes no room, so the destination must be large enough. It returns a pointer to the text,
    // which lets the call be nested.
    EXPECT_EQ(u16(utf8_to_ucs2_strcpy(big, "\xE2\x82\xAC" "1")), u"\u20ac1");
    uint16_t *z = utf8_to_ucs2_dup_n("ab", 2);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z[0], 'a');
    EXPECT_EQ(z[2], 0);
    free(z);
}

TEST(Charset, Windows1252HighRow)
{
    // 0x80 to 0x9F; the five bytes the code page leaves undefined stand for the C1 controls of their value.
    const char16_t expect[32] = {
        u'\u20ac', u'\u0081', u'\u201a', u'\u0192', u'\u201e', u'\u2026', u'\u2020', u'\u2021',
        u'\u02c6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008d', u'\u017d', u'\u008f',
        u'\u0090', u'\u2018', u'\u2019', u'\u201c', u'\u201d', u'\u2022', u'\u2013', u'\u2014',
        u'\u02dc', u'\u2122', u'\u0161', u'\u203a', u'\u0153', u'\u009d', u'\u017e', u'\u0178'};
    // Has no terminator, so both conversions must be given the length 32.
    char row[32];
    for (int i = 0; i < 32; i++)
        row[i] = static_cast<char>(0x80 + i);
    uint16_t *wide = ansi_to_wcs_dup(row, 32);
    ASSERT_NE(wide, nullptr);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(wide[i], expect[i]) << "byte 0x" << std::hex << 0x80 + i;
    // The copy gets a terminator although the source had none.
    EXPECT_EQ(wide[32], 0);
    char *narrow = wcs_to_ansi_dup(wide, 32);
    ASSERT_NE(narrow, nullptr);
    for (int i = 0; i < 32; i++)  // every byte comes back
        EXPECT_EQ(static_cast<unsigned char>(narrow[i]), 0x80 + i) << i;
    free(wide);
    free(narrow);
}

TEST(Charset, Windows1252LatinAndUnmappable)
{
    char latin[] = "\xA0\xE9\xFF" "A";
    uint16_t *wide = ansi_to_wcs_dup(latin, SQL_NTS);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(u16(wide), u"\u00a0\u00e9\u00ffA");
    free(wide);
    // Characters outside the code page, and the C1 controls that no byte stands for, become '?'.
    char *narrow = wcs_to_ansi_dup2(w(u"\u0100\u0080\u4e2d\u00e9\u0081"));
    ASSERT_NE(narrow, nullptr);
    // U+0080 becomes '?' because byte 0x80 already stands for the euro sign, while U+0081 keeps
    // its own byte.
    EXPECT_EQ(std::string(narrow), "???\xE9\x81");
    free(narrow);
}

TEST(Charset, AnsiToUtf8Buffer)
{
    char buf[8];
    EXPECT_EQ(std::string(ansi_to_utf8_buf(buf, "\x80" "ab", sizeof buf)), "\xE2\x82\xAC" "ab");
    // After the a, three bytes are left, and one of them is for the terminator.
    EXPECT_EQ(std::string(ansi_to_utf8_buf(buf, "a\x80", 4)), "a");   // the euro's 3 bytes do not fit
    // With a size of zero not even a terminator is written, so the x must survive.
    buf[0] = 'x';
    ansi_to_utf8_buf(buf, "abc", 0);
    EXPECT_EQ(buf[0], 'x');
}

TEST(Charset, AnsiAndWideBuffers)
{
    uint16_t wbuf[4];
    // A marker in each unit shows whether the next call writes past its three characters.
    for (uint16_t &u : wbuf)
        u = 0xAAAA;
    ansi_to_wcs_buf(wbuf, "abcdef", 3);                   // cut: three characters, no terminator
    EXPECT_EQ(wbuf[2], 'c');
    EXPECT_EQ(wbuf[3], 0xAAAA);
    // A text shorter than the room does get its terminator, unlike the cut one above.
    ansi_to_wcs_buf(wbuf, "ab", 3);
    EXPECT_EQ(u16(wbuf), u"ab");
    uint32_t bytes = 0;
    // The room is in bytes again: 8 hold three units and the terminator.
    EXPECT_EQ(ansi_to_wcs_bufb(wbuf, "abcdef", 8, &bytes), static_cast<uint32_t>(CS_CUT));
    EXPECT_EQ(u16(wbuf), u"abc");
    EXPECT_EQ(bytes, 6u);
    char nbuf[4];
    wcs_to_ansi_buf(nbuf, w(u"xy"), 4);
    EXPECT_EQ(std::string(nbuf), "xy");
    uint32_t len = 0;
    // Four units hold "hel" and the terminator, and len is the stored length.
    EXPECT_EQ(wcs_copy_buf(w(u"hello"), wbuf, 4, &len), static_cast<uint32_t>(CS_CUT));
    EXPECT_EQ(u16(wbuf), u"hel");
    EXPECT_EQ(len, 3u);
    // The _len variant reports the full length of 5 instead, even with no destination, so it can
    // be used to measure first.
    EXPECT_EQ(wcs_copy_buf_len(w(u"hello"), nullptr, 0, &len), static_cast<uint32_t>(CS_CUT));
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(wcs_copy_buf(w(u"hi"), wbuf, 4, &len), 0u);
    EXPECT_EQ(len, 2u);
}

// A unit with its expected mappings; one that has no mapping is expected back unchanged.
struct CaseRow {
    uint16_t unit, upper, lower;
};

TEST(CaseMap, SimpleMappings)
{
    // Some mappings go one way only: dotless i rises to I, whose lower case is the plain i, and
    // the final sigma rises to 0x03A3 but is already lower case itself. Mapping up and then down
    // therefore need not restore the text.
    const CaseRow rows[] = {
        {'a', 'A', 'a'},          {'Z', 'Z', 'z'},          {'1', '1', '1'},
        {0x00E9, 0x00C9, 0x00E9}, {0x00C9, 0x00C9, 0x00E9}, // e acute
        {0x00DF, 0x00DF, 0x00DF}, // sharp s has no simple upper-case mapping
        {0x00FF, 0x0178, 0x00FF}, {0x0131, 0x0049, 0x0131}, // dotless i
        {0x0130, 0x0130, 0x0069}, // capital I with dot
        {0x01C5, 0x01C4, 0x01C6}, // title-case DZ with caron
        {0x03C2, 0x03A3, 0x03C2}, // final sigma
        {0x0430, 0x0410, 0x0430}, // Cyrillic a
        {0x1F80, 0x1F88, 0x1F80}, // Greek with ypogegrammeni
        {0x212A, 0x212A, 0x006B}, // Kelvin sign
        {0x2C65, 0x023A, 0x2C65}, {0xA78D, 0xA78D, 0x0265},
        {0xAB70, 0x13A0, 0xAB70}, // Cherokee
        {0xFF41, 0xFF21, 0xFF41}, // fullwidth a
        {0x4E2D, 0x4E2D, 0x4E2D}, {0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const CaseRow &r : rows) {
        EXPECT_EQ(ucs2_toupper(r.unit), r.upper) << std::hex << r.unit;
        EXPECT_EQ(ucs2_tolower(r.unit), r.lower) << std::hex << r.unit;
    }
}

TEST(CaseMap, TablesAreSortedAndSearchable)
{
    const struct {
        const UcsCaseEntry *table;
        uint32_t count;
    } tables[] = {{ucs_upper_cases, ucs_upper_count}, {ucs_lower_cases, ucs_lower_count}};
    for (const auto &t : tables) {
        ASSERT_GT(t.count, 1000u);
        for (uint32_t i = 0; i < t.count; i++) {
            if (i > 0) {
                // Strictly rising code points rule out duplicates as well as disorder.
                ASSERT_LT(t.table[i - 1].code_point, t.table[i].code_point);
            }
            // Zero is the lookup's answer for a code point without a mapping, so an entry with
            // delta 0 could not be told from a missing one.
            ASSERT_NE(t.table[i].delta, 0);
            EXPECT_EQ(ucs_case_delta(t.table, t.count, t.table[i].code_point), t.table[i].delta);
        }
        // One past the last Unicode code point, then an empty table: both simply find nothing.
        EXPECT_EQ(ucs_case_delta(t.table, t.count, 0x110000), 0);
        EXPECT_EQ(ucs_case_delta(t.table, 0, 'a'), 0);
    }
    // Mappings above U+FFFF are carried too.
    EXPECT_EQ(ucs_case_delta(ucs_upper_cases, ucs_upper_count, 0x10428), -40);
}

TEST(CaseMap, Utf8InPlace)
{
    char text[16] = "caf\xC3\xA9 \xC3\x9F";
    // The é changes only its second byte, A9 to 89, and the sharp s stays because it has no simple
    // upper case.
    EXPECT_EQ(std::string(utf8_toupper(text, sizeof text)), "CAF\xC3\x89 \xC3\x9F");
    EXPECT_EQ(std::string(utf8_tolower(text, sizeof text)), "caf\xC3\xA9 \xC3\x9F");
    // Upper-casing U+0250 (2 bytes) gives U+2C6F (3 bytes): a room of 6 keeps "a" and one whole character.
    char grow[8] = "a\xC9\x90\xC9\x90";
    // The A and one three-byte character take 4 bytes; a second would make 7, more than the 5 that
    // the terminator leaves.
    utf8_toupper(grow, 6);
    EXPECT_EQ(std::string(grow), "A\xE2\xB1\xAF");
    char keep[4] = "ab";
    EXPECT_EQ(std::string(utf8_toupper(keep, 0)), "ab");
}

} // namespace

namespace {

// Random bytes through every decoder: no read or write outside the buffers (the sanitizers watch), and the
// counts stay within their bounds.
TEST(Charset, RandomBytesDecodeWithinBounds)
{
    // A fixed seed makes each run use the same bytes, so a failing round can be repeated.
    unsigned seed = 7;
    for (int round = 0; round < 2000; round++) {
        char text[40];
        // Lengths run from 1 to 39, which leaves the last of the 40 bytes for the terminator.
        int len = 1 + round % 39;
        for (int i = 0; i < len; i++) {
            seed = seed * 1103515245 + 12345;
            // Setting the high bit makes lead and continuation bytes common. About one byte in
            // five is then replaced by a 7-bit one, which may be NUL, so the string can end before
            // len while the counted call is still given all len bytes.
            text[i] = static_cast<char>(0x80 | ((seed >> 16) & 0x7F));
            if ((seed >> 8) % 5 == 0)
                text[i] = static_cast<char>((seed >> 12) & 0x7F);
        }
        text[len] = '\0';
        uint16_t out[8];
        uint16_t used = 0;
        EXPECT_LE(utf8_to_ucs2(text, out, 8), 8u);
        EXPECT_LE(utf8_to_ucs2_n(text, out, static_cast<uint32_t>(len), 8, &used), 8u);
        EXPECT_LE(used, len);
        uint16_t len16;
        utf8_to_ucs2_buf(text, out, 8, &len16);
        // One of the eight units belongs to the terminator.
        EXPECT_LE(len16, 7);
        uint16_t *dup = utf8_to_ucs2_dup(text);
        ASSERT_NE(dup, nullptr);
        // An upper bound only, since an overlong pair can put a NUL unit inside the copy and end
        // it early.
        EXPECT_LE(ucs2_len(dup), utf8_char_count(text, SQL_NTS));
        char back[8];
        ucs2_to_utf8_buf(dup, back, sizeof back, &len16);
        EXPECT_LT(len16, sizeof back);
        free(dup);
        char upper[40];
        memcpy(upper, text, static_cast<size_t>(len) + 1);
        // The room is often smaller than the text, and upper-casing may lengthen it, so this
        // covers cutting and growth together. A strlen below 10 shows that the terminator lies
        // within the room.
        utf8_toupper(upper, 10);
        EXPECT_LT(strlen(upper), 10u);
    }
}

} // namespace
