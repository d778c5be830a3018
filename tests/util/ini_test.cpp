/* Tests of the ini reader and writer: parse cases, search, reload, changes, merge and writing. */
#include "util/ini.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Gives each test its own temporary directory and one record, ini, which TearDown closes. A test
// that opens a second record has to close it itself.
class Ini : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/ini_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/test.ini";
    }
    void TearDown() override
    {
        if (ini)
            ini_close(ini);
        // Not every test creates both files, so the results of unlink are ignored. The files go
        // first because rmdir removes only an empty directory.
        unlink(path.c_str());
        unlink((dir + "/other.ini").c_str());
        rmdir(dir.c_str());
    }
    static void write(const std::string &file, const std::string &text)
    {
        // Binary mode passes CR, Ctrl-Z and NUL bytes through unchanged. The stream closes when
        // the function returns, so the text is in the file before a test opens it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Replaces the file and the record, so one test can call it many times. The pointer is cleared
    // after the close so that a failed open cannot leave TearDown with a closed record.
    IniFile *open_text(const std::string &text)
    {
        write(path, text);
        if (ini)
            ini_close(ini);
        ini = nullptr;
        EXPECT_EQ(ini_open(&ini, path.c_str()), 0u);
        return ini;
    }
    static std::string read(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    /* One line per entry: "[section]", "key=value", "+value" (continuation), with ";comment" after. */
    static std::string dump(const IniFile *f)
    {
        // The kind of an entry follows from which pointers are set: a section, a key, a value
        // without a key for a continuation, or only a comment. The bar after each entry makes an
        // extra or missing entry visible in the string.
        std::string out;
        for (uint32_t i = 0; i < f->count; i++) {
            const IniEntry &e = f->entries[i];
            if (e.section)
                out.append("[").append(e.section).append("]");
            else if (e.key)
                out.append(e.key).append("=").append(e.value ? e.value : "");
            else if (e.value)
                out.append("+").append(e.value);
            if (e.comment)
                out.append(";").append(e.comment);
            out.append("|");
        }
        return out;
    }
    std::string value(const char *section, const char *key)
    {
        if (ini_find(ini, section, key) != 0)
            return "<none>";
        return ini->cur_value ? ini->cur_value : "<empty>";
    }

    std::string dir, path;
    IniFile *ini = nullptr;
};

// A name shown on failure, the content of the file, and the entries expected in the form dump
// writes.
struct ParseCase {
    const char *name;
    const char *text;
    const char *entries;
};

TEST_F(Ini, ParseCases)
{
    // A line that starts with a blank continues the value before it, unless its first other
    // character is a bracket or a semicolon: "\t more" is a continuation, "  [S]" a section and "
    // ; indented" a comment.
    const ParseCase cases[] = {
        {"section and key", "[S]\nk=v\n", "[S]|k=v|"},
        {"blanks around name and equals", "[  S x \t]\nkey \t=  \tv v\n", "[S x]|key=v v|"},
        {"semicolon without blank stays", "k=a;b\n", "k=a;b|"},
        {"semicolon after blank is a comment", "k=a  ;c\n", "k=a;c|"},
        {"semicolon in double quotes", "k=\"a ;b\" ;c\n", "k=\"a ;b\";c|"},
        {"semicolon in single quotes", "k='x ;y'\n", "k='x ;y'|"},
        {"value only a comment", "k= ;c\n", "k=;c|"},
        {"empty value", "k=\n", "k=|"},
        {"first equals splits", "k=a=b\n", "k=a=b|"},
        {"section comment", "[S] ;note\n", "[S];note|"},
        {"text after bracket ignored", "[S] junk\n", "[S]|"},
        {"indented section", "  [S]\n", "[S]|"},
        {"no closing bracket ignored", "[S\nk=v\n", "k=v|"},
        {"empty name ignored", "[ ]\n", ""},
        {"comment line", ";top\n  ; indented\n", ";top|; indented|"},
        {"continuation", "k=v\n\t more ;c\n", "k=v|+more;c|"},
        {"line without equals ignored", "junk\nk=v\n", "k=v|"},
        {"empty lines make no entry", "\n\n[S]\n\n\nk=v\n\n", "[S]|k=v|"},
        {"trailing blanks removed", "k=v \t\f\n", "k=v|"},
        {"last line keeps trailing blanks", "k=v  ", "k=v  |"},
        {"CR LF line ends", "[S]\r\nk=v\r\n", "[S]|k=v|"},
        {"Ctrl-Z at the end", "[S]\nk=v\n\x1A", "[S]|k=v|"},
        {"key before any section", "k=v\n[S]\n", "k=v|[S]|"},
        {"duplicate sections kept", "[S]\na=1\n[s]\na=2\n", "[S]|a=1|[s]|a=2|"},
        {"unclosed quote runs to the end", "k=\"a ;b\n", "k=\"a ;b|"},
    };
    for (const ParseCase &c : cases) {
        ASSERT_NE(open_text(c.text), nullptr) << c.name;
        EXPECT_EQ(dump(ini), c.entries) << c.name;
    }
}

TEST_F(Ini, EmbeddedNulEndsText)
{
    // The length is given because the constructor would otherwise stop at the NUL: four bytes, the
    // NUL and four more make 9.
    open_text(std::string("a=1\n\0b=2\n", 9));
    EXPECT_EQ(dump(ini), "a=1|");
}

TEST_F(Ini, LongLinesAndBinaryJunk)
{
    std::string longvalue(100000, 'x');
    // The second long line has no closing bracket, so it is ignored, and the long value before it
    // must come back whole.
    open_text("[S]\nk=" + longvalue + "\n" + std::string(70000, '[') + "\n");
    EXPECT_EQ(value("S", "k"), longvalue);

    std::string junk;
    // A linear congruential generator in unsigned arithmetic, which wraps by definition, so the
    // junk is the same on each run. Bits 16 to 23 are taken because the low bits repeat after a
    // short period.
    unsigned seed = 12345;
    for (int i = 0; i < 200000; i++) {
        seed = seed * 1103515245 + 12345;
        junk += static_cast<char>((seed >> 16) & 0xFF);
    }
    // A NUL ends the text for the reader, so without this step most of the junk would never be
    // parsed.
    for (char &c : junk)
        if (c == '\0')
            c = '=';
    open_text(junk);
    ASSERT_NE(ini, nullptr);
    // Whatever the junk holds, an entry must have at least one part; a line that yields nothing
    // makes no entry.
    for (uint32_t i = 0; i < ini->count; i++) {
        const IniEntry &e = ini->entries[i];
        EXPECT_TRUE(e.section || e.key || e.value || e.comment);
    }
    // Writing it back must not overflow on pieces of any length.
    FILE *devnull = fopen("/dev/null", "w");
    ASSERT_NE(devnull, nullptr);
    EXPECT_EQ(ini_write(ini, devnull), 0u);
    fclose(devnull);
}

TEST_F(Ini, TooLargeFileIsRefused)
{
    write(path, "k=v\n");
    // Extends the file to one byte over the limit without writing that much data; the size alone
    // must cause the refusal.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(INI_MAX_FILE) + 1), 0);
    IniFile *f = nullptr;
    EXPECT_EQ(ini_open(&f, path.c_str()), INI_FAIL);
    EXPECT_EQ(f, nullptr);
}

TEST_F(Ini, SearchIsCaseInsensitiveAndFirstSectionOnly)
{
    open_text("[Comm]\nKey=Value Text\nempty=\n[Other]\nx=1\n[comm]\nlater=2\n");
    EXPECT_EQ(value("COMM", "key"), "Value Text");
    EXPECT_EQ(value("comm", "EMPTY"), "");
    EXPECT_EQ(value("comm", "later"), "<none>");     // only the first section of the name is searched
    EXPECT_EQ(value("Comm", "x"), "<none>");         // does not run into the next section
    EXPECT_EQ(value("Missing", "k"), "<none>");
    // Without a key the search stops at the section itself; without a section it fails, as the
    // next check shows.
    EXPECT_EQ(ini_find(ini, "other", nullptr), 0u);
    EXPECT_EQ(ini_find(ini, nullptr, "k"), INI_FAIL);
}

TEST_F(Ini, IterationKinds)
{
    open_text(";c\n[S]\nk=v\n  more\n;c2\n");
    // Puts the position before the first entry, so the first ini_next lands on an entry and does
    // not skip one.
    ASSERT_EQ(ini_rewind(ini), 0u);
    uint16_t kinds[4];
    int n = 0;
    // The file has five entries, but the two that are only comments are passed over, which leaves
    // three. The bound of 4 protects the array and still lets one entry too many be noticed.
    while (n < 4 && ini_next(ini) == 0)
        kinds[n++] = ini->state & INI_KIND_MASK;
    ASSERT_EQ(n, 3);
    EXPECT_EQ(kinds[0], INI_KIND_SECTION);
    EXPECT_EQ(kinds[1], INI_KIND_KEY);
    EXPECT_EQ(kinds[2], INI_KIND_CONTINUATION);
    EXPECT_EQ(std::string(ini->cur_value), "more");
    EXPECT_EQ(ini_next(ini), INI_FAIL);
    EXPECT_TRUE(ini->state & INI_AT_END);
}

TEST_F(Ini, MissingFileAndAbsentRecord)
{
    // A pointer that is not null and is never followed, so the check below proves that a failed
    // open clears it.
    IniFile *f = reinterpret_cast<IniFile *>(1);
    EXPECT_EQ(ini_open(&f, (dir + "/none.ini").c_str()), INI_FAIL);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(ini_open(&f, dir.c_str()), INI_FAIL);   // a directory is not a file
    EXPECT_EQ(ini_find(nullptr, "S", "k"), INI_FAIL);
    EXPECT_EQ(ini_put(nullptr, "S", "k", "v"), INI_FAIL);
    EXPECT_EQ(ini_commit(nullptr), INI_FAIL);
    // With creation the file is made empty and opens.
    EXPECT_EQ(ini_open_ex(&f, (dir + "/other.ini").c_str(), 1), 0u);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->count, 0u);
    // This record is not the fixture's, so TearDown would not close it.
    ini_close(f);
}

TEST_F(Ini, ReloadAnswersChangedOrNot)
{
    open_text("k=1\n");
    EXPECT_EQ(ini_load(ini), 0u);                     // unchanged size and time
    // The first element leaves the access time alone, the second sets the modification time to
    // 1000000 seconds after the epoch, so it differs from the time of writing while the content
    // stays the same.
    struct timespec later[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_EQ(ini_refresh(ini), 0u);                  // time changed, content not
    EXPECT_EQ(ini_refresh(ini), 0u);
    // The new text is as long as the old one, so the change cannot be seen from the size.
    write(path, "k=2\n");
    EXPECT_EQ(ini_refresh(ini), 1u);
    // A key before any section cannot be reached with an empty section name, so its value is read
    // from the entry itself.
    EXPECT_EQ(value("", "k"), "<none>");
    EXPECT_EQ(std::string(ini->entries[0].value), "2");
    unlink(path.c_str());
    EXPECT_EQ(ini_refresh(ini), INI_FAIL);
}

TEST_F(Ini, PutAddsReplacesAndDeletes)
{
    open_text("[A]\nx=1\n; about y\ny=2\n[B]\nz=3\n");
    // The section is matched without regard to case and keeps its spelling: the dump still shows
    // [A].
    EXPECT_EQ(ini_put(ini, "a", "x", "10"), 0u);
    EXPECT_EQ(ini_put(ini, "A", "new", "n"), 0u);          // inserted before [B]
    EXPECT_EQ(ini_put(ini, "C", "c", "1"), 0u);            // new section at the end
    EXPECT_EQ(ini_put(ini, "D", nullptr, nullptr), 0u);    // nothing to delete
    EXPECT_EQ(ini_put(ini, nullptr, "k", "v"), INI_FAIL);
    EXPECT_EQ(dump(ini), "[A]|x=10|; about y|y=2|new=n|[B]|z=3|[C]|c=1|");
    EXPECT_EQ(ini->dirty, 1u);
    EXPECT_EQ(ini_put(ini, "A", "y", nullptr), 0u);        // the key and its comment above
    // Deleting a key that does not exist counts as success and leaves the entries as they were.
    EXPECT_EQ(ini_put(ini, "A", "gone", nullptr), 0u);
    EXPECT_EQ(dump(ini), "[A]|x=10|new=n|[B]|z=3|[C]|c=1|");
    EXPECT_EQ(ini_put(ini, "b", nullptr, nullptr), 0u);    // the whole section
    EXPECT_EQ(dump(ini), "[A]|x=10|new=n|[C]|c=1|");
}

TEST_F(Ini, DeleteSectionTakesCommentsAbove)
{
    // Going up from [B], ";;more" and "; about B" are removed with the section, while ";trailing"
    // stays in [A].
    open_text("[A]\na=1\n;trailing\n; about B\n;;more\n[B]\nb=1\n[C]\n");
    EXPECT_EQ(ini_put(ini, "B", nullptr, nullptr), 0u);
    EXPECT_EQ(dump(ini), "[A]|a=1|;trailing|[C]|");
}

TEST_F(Ini, FailedCommitKeepsTheChanges)
{
    open_text("[S]\na=1\n");
    EXPECT_EQ(ini_put(ini, "S", "b", "2"), 0u);
    // The record's own pointer is kept so that the second commit writes the real file and the
    // literal does not stay in the record when it is closed.
    char *saved = ini->path;
    ini->path = const_cast<char *>("/dev/full"); /* every write fails: no space left */
    EXPECT_EQ(ini_commit(ini), INI_FAIL);
    // The changes still count as unsaved, which is what lets the second commit write them.
    EXPECT_EQ(ini->dirty, 1u);
    ini->path = saved;
    EXPECT_EQ(ini_commit(ini), 0u);
    EXPECT_EQ(ini->dirty, 0u);
}

TEST_F(Ini, WriteAlignsKeysAndCommits)
{
    open_text("[S] ;head\na=1\nlong=2 ;c\n  cont\n[T]\n; about u\nu=3\n");
    EXPECT_EQ(ini_put(ini, "T", "v", "4"), 0u);
    EXPECT_EQ(ini_commit(ini), 0u);
    EXPECT_EQ(ini->dirty, 0u);
    // Keys are padded to the longest in their own section: "long" makes "a" four wide in [S],
    // while u and v in [T] need no padding. A comment on the same line follows a tab, and a blank
    // line comes before the next section.
    EXPECT_EQ(read(path), "[S]\t;head\n"
                          "a    = 1\n"
                          "long = 2\t;c\n"
                          "  cont\n"
                          "\n[T]\n"
                          "; about u\n"
                          "u = 3\n"
                          "v = 4\n");
    EXPECT_EQ(ini_refresh(ini), 0u);                        // the written digest matches
}

TEST_F(Ini, WriteCommentBeforeNextSection)
{
    // The blank line between sections has to go above the comment that leads [T], not between that
    // comment and its header.
    open_text("[S]\na=1\n; about T\n[T]\nb=2\n");
    FILE *out = tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ini_write(ini, out), 0u);
    // The same stream is written and then read, and C requires a reposition between the two.
    rewind(out);
    // Filled with zeros and read one byte short, so the text ends in a NUL for the comparison.
    char buf[256] = {0};
    fread(buf, 1, sizeof buf - 1, out);
    fclose(out);
    EXPECT_STREQ(buf, "[S]\na = 1\n\n; about T\n[T]\nb = 2\n");
}

TEST_F(Ini, MergeSections)
{
    open_text("[A]\nx=1\n  xc\ny=2\n[B]\nb=1\n");
    write(dir + "/other.ini", "[a]\nx=10\n  new cont\nz=3\n;zc\n[C]\nc=1\n");
    IniFile *other = nullptr;
    ASSERT_EQ(ini_open(&other, (dir + "/other.ini").c_str()), 0u);
    EXPECT_EQ(ini_merge(ini, other), 0u);
    // The other record is closed before the dump, so the merged entries must not depend on its
    // memory.
    ini_close(other);
    // x takes the new value and its old continuation "xc" gives way to "new cont". z and the
    // comment after it join the end of [A] before [B], y stays, and the unknown section [C] is
    // appended.
    EXPECT_EQ(dump(ini), "[A]|x=10|+new cont|y=2|z=3|;zc|[B]|b=1|[C]|c=1|");
    EXPECT_EQ(ini->dirty, 1u);
}

TEST_F(Ini, DirtyRecordReloadsDroppingChanges)
{
    open_text("[S]\nk=1\n");
    EXPECT_EQ(ini_put(ini, "S", "k", "2"), 0u);
    // The file has not changed since it was opened; the unsaved change alone makes the record
    // reload and answer 1.
    EXPECT_EQ(ini_refresh(ini), 1u);
    EXPECT_EQ(value("S", "k"), "1");
}

TEST_F(Ini, SharedRecordAcrossThreads)
{
    open_text("[S]\nk=0\n");
    // Both threads put keys into one record, and the id in the key name keeps them from replacing
    // each other's entries.
    auto writer = [this](int id) {
        for (int i = 0; i < 300; i++) {
            char key[32];
            snprintf(key, sizeof key, "k%d_%d", id, i);
            EXPECT_EQ(ini_put(ini, "S", key, "v"), 0u);
            // The position found is kept in the shared record, where the other thread's calls can
            // move it, so only the answer is checked and not cur_value.
            EXPECT_EQ(ini_find(ini, "S", "k"), 0u);
        }
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    // The section and k from the file, then 300 new keys from each of the two threads; a lost
    // insertion would make the count smaller.
    EXPECT_EQ(ini->count, 2u + 600u);
}

} // namespace
