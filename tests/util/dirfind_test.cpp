/* Tests of the path splitter and of the directory searches, over a scratch directory made per test. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "util/console.h"
#include "util/dirfind.h"

namespace {

// Checks helpers that split a path into drive, directory, name and extension, search a directory
// by pattern and attribute mask, and pause before a console program exits. The split tests compare
// a table of fixed paths, then random ones whose parts must join up to the input again. The search
// tests use a fixture that fills a new directory before a test and removes it afterwards; a search
// keeps its state in a FindBlock between dir_findfirst and dir_findnext. The console tests share
// the global console_own, so both set it before calling.
struct Split {
    const char *path;
    const char *drive, *dir, *name, *ext;
    uint32_t flags;
};

// The flags add up 16 for a drive, 8 for a directory, 4 for a name, 2 for an extension and 1 for a
// wildcard in the name or extension. So "C:file.txt" gives 16 + 4 + 2 = 22 and "*.c" gives 4 + 2 +
// 1 = 7. A final "." or ".." counts as directory, and "1:" is no drive because a digit is not a
// drive letter.
const Split kSplits[] = {
    {"C:\\dir\\sub\\file.txt", "C:", "\\dir\\sub\\", "file", ".txt", 30},
    {"*.c", "", "", "*", ".c", 7},
    {"..", "", "..", "", "", 8},
    {".", "", ".", "", "", 8},
    {"dir/..", "", "dir/..", "", "", 8},
    {"C:..", "C:", "..", "", "", 24},
    {"src\\.", "", "src\\.", "", "", 8},
    {"dir/sub/", "", "dir/sub/", "", "", 8},
    {"   file", "", "", "file", "", 4},
    {"a.b/c", "", "a.b/", "c", "", 12},
    {"a.b/c.tar.gz", "", "a.b/", "c.tar", ".gz", 14},
    {"C:file.txt", "C:", "", "file", ".txt", 22},
    {"x?y", "", "", "x?y", "", 5},
    {"d*r/x", "", "d*r/", "x", "", 12}, /* a wildcard in the directory is not the name's */
    {".profile", "", "", "", ".profile", 2},
    {"file.", "", "", "file", ".", 6},
    {"/", "", "/", "", "", 8},
    {"", "", "", "", "", 0},
    {"1:abc", "", "1:", "abc", "", 12},
};

} // namespace

TEST(PathSplit, TableOfPaths)
{
    for (const Split &c : kSplits) {
        // No row expects a lone "?", so an output that the splitter leaves unwritten fails its
        // comparison.
        char drive[3] = "?", dir[256] = "?", name[256] = "?", ext[256] = "?";
        uint32_t flags = path_split_ex(c.path, drive, dir, name, ext);
        EXPECT_EQ(flags, c.flags) << c.path;
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
    EXPECT_EQ(path_split("C:\\a\\b.c", nullptr, nullptr, nullptr, nullptr), 30u); /* outputs are optional */
}

TEST(PathSplit, LongPathsAreCutToTheirLimits)
{
    // The whole path has 200 + 1 + 300 characters. The directory with its slash takes 201 of the
    // 260 that count, which leaves 260 - 201 = 59 for the name.
    std::string dir(200, 'd');
    std::string name(300, 'n');
    std::string path = dir + "/" + name; /* only the first 260 characters count */
    char d[256], n[256], e[256];
    EXPECT_EQ(path_split_ex(path.c_str(), nullptr, d, n, e), 12u);
    EXPECT_EQ(std::string(d), dir + "/");
    EXPECT_EQ(std::string(n), std::string(59, 'n'));

    // Without a directory two limits apply in turn: the path is cut to 260 characters, then the
    // name to 255, which with its terminator fills the 256-byte buffer.
    std::string flat(400, 'x');
    EXPECT_EQ(path_split_ex(flat.c_str(), nullptr, d, n, e), 4u);
    EXPECT_EQ(strlen(n), 255u);
}

/* Random paths: the four parts put back together give the path again, and the flags say which are there. */
TEST(PathSplit, PartsRebuildThePath)
{
    const char alphabet[] = "ab.:/\\*?C ";
    // The fixed seed repeats the same paths on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; round++) {
        std::string path;
        // At most 39 characters, well below the length limits, so no part is cut and the rebuilt
        // path can be compared in full.
        size_t len = rng() % 40;
        for (size_t i = 0; i < len; i++)
            path += alphabet[rng() % (sizeof alphabet - 1)];
        char drive[3], dir[256], name[256], ext[256];
        uint32_t flags = path_split_ex(path.c_str(), drive, dir, name, ext);
        // The splitter skips leading blanks, so they are taken off the expected text too; a path
        // of blanks alone must give four empty parts.
        size_t start = path.find_first_not_of(" \t");
        std::string used = start == std::string::npos ? "" : path.substr(start);
        ASSERT_EQ(std::string(drive) + dir + name + ext, used) << '"' << path << '"';
        ASSERT_EQ((flags & 16) != 0, drive[0] != 0) << path;
        ASSERT_EQ((flags & 8) != 0, dir[0] != 0) << path;
        ASSERT_EQ((flags & 4) != 0, name[0] != 0) << path;
        ASSERT_EQ((flags & 2) != 0, ext[0] != 0) << path;
        ASSERT_EQ((flags & 1) != 0, strpbrk(name, "*?") != nullptr || strpbrk(ext, "*?") != nullptr) << path;
    }
}

TEST(PathHelpers, CopyMaxBackslashAndDotParts)
{
    // The filler shows whether a terminator is written: without one after "abc" the text would run
    // on into the z's. The limit of 3 does not count the terminator, so the buffer needs 4 bytes.
    char buf[8] = "zzzzzzz";
    str_copy_max(buf, "abcdef", 3);
    EXPECT_STREQ(buf, "abc");
    str_copy_max(buf, "ab", 3);
    EXPECT_STREQ(buf, "ab");
    str_copy_max(nullptr, "ab", 3); /* nothing happens */

    char path[] = "a/b\\c/";
    EXPECT_EQ(path_to_backslash(path), path);
    EXPECT_STREQ(path, "a\\b\\c\\");

    struct {
        const char *path;
        int dot_part;
    } cases[] = {{".", 1}, {"..", 1}, {"a/.", 1}, {"a\\..", 1}, {"a.", 0}, {"a/b.", 0}, {"...", 0}, {"a..", 0}};
    // The second argument points at the last character, not past it. A dot part must be the whole
    // last component, so "a/." counts, but "a/b." and "..." do not.
    for (const auto &c : cases)
        EXPECT_EQ(path_is_dot_part(c.path, c.path + strlen(c.path) - 1), c.dot_part) << c.path;
}

namespace {

class DirFind : public ::testing::Test {
protected:
    std::string root;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/dirfind-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        make_file("b.c", "12345");
        make_file("A.C", "");
        make_file("notes.txt", "x");
        make_file("plain", "");
        make_file(".hidden.c", "");
        // A directory whose name matches "*.c", so that only the attribute mask can keep it out of
        // a search.
        ASSERT_EQ(mkdir((root + "/sub.c").c_str(), 0700), 0);
    }

    void TearDown() override
    {
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    void make_file(const std::string &name, const std::string &text)
    {
        std::string path = root + "/" + name;
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }

    /* Every name a search returns, in order. */
    std::vector<std::string> find_all(const std::string &pattern, uint32_t attributes)
    {
        std::vector<std::string> names;
        FindBlock block{};
        for (int rc = dir_findfirst(pattern.c_str(), &block, attributes); rc == 0; rc = dir_findnext(&block))
            names.emplace_back(block.name);
        // A search that has run out, or that found nothing at all, must keep answering -1.
        EXPECT_EQ(dir_findnext(&block), -1);
        return names;
    }
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(DirFind, AttributesChooseFilesHiddenAndDirectories)
{
    // The lists are compared in order, so the names must come back sorted, whatever order the file
    // system holds them in. The mask adds to the plain files and does not replace them: FA_DIREC
    // brings in "sub.c" beside "A.C" and "b.c".
    EXPECT_EQ(find_all(root + "/*.c", 0), (Names{"A.C", "b.c"}));
    EXPECT_EQ(find_all(root + "/*.c", FA_DIREC), (Names{"A.C", "b.c", "sub.c"}));
    EXPECT_EQ(find_all(root + "/*.c", FA_HIDDEN), (Names{".hidden.c", "A.C", "b.c"}));
    // "." and ".." come with the directories and do not need FA_HIDDEN, although ".hidden.c" does.
    EXPECT_EQ(find_all(root + "/*", FA_DIREC), (Names{".", "..", "A.C", "b.c", "notes.txt", "plain", "sub.c"}));
    EXPECT_EQ(find_all(root + "/*", 0), (Names{"A.C", "b.c", "notes.txt", "plain"}));
}

TEST_F(DirFind, PatternsMatchWithoutCaseAndEitherSeparator)
{
    std::string back = root;
    back += "\\";
    EXPECT_EQ(find_all(back + "*.C", 0), (Names{"A.C", "b.c"}));
    EXPECT_EQ(find_all(root + "/?.c", 0), (Names{"A.C", "b.c"}));
    EXPECT_EQ(find_all(root + "/*.*", 0), (Names{"A.C", "b.c", "notes.txt", "plain"})); /* no dot needed */
    EXPECT_EQ(find_all(root + "/plain.*", 0), (Names{"plain"}));
    EXPECT_EQ(find_all(root + "/NOTES.TXT", 0), (Names{"notes.txt"}));
    EXPECT_EQ(find_all(root + "/n*s*t", 0), (Names{"notes.txt"}));
    EXPECT_EQ(find_all(root + "/*.h", 0), Names{});
    // An empty pattern and a missing directory both end as a search without results, because
    // find_all stops at the first nonzero return.
    EXPECT_EQ(find_all(root + "/", 0), Names{});
    EXPECT_EQ(find_all(root + "/missing/*", 0), Names{});
}

TEST_F(DirFind, BlockCarriesSizeAttributesAndDosTime)
{
    struct timespec times[2] = {};
    struct tm when {};
    when.tm_year = 2004 - 1900;
    when.tm_mon = 6; /* July */
    when.tm_mday = 9;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 31;
    // -1 lets mktime work out daylight saving for that date. The time is local, so the block's
    // date and time must be local as well.
    when.tm_isdst = -1;
    times[0].tv_sec = times[1].tv_sec = mktime(&when);
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/b.c").c_str(), times, 0), 0);
    ASSERT_EQ(chmod((root + "/b.c").c_str(), 0400), 0);

    FindBlock block{};
    ASSERT_EQ(dir_findfirst((root + "/b.c").c_str(), &block, 0), 0);
    EXPECT_STREQ(block.name, "b.c");
    EXPECT_EQ(block.size, 5u);
    EXPECT_EQ(block.attrib, static_cast<uint32_t>(FA_RDONLY));
    // The date packs years since 1980 from bit 9, the month from bit 5 and the day below: 24, 7
    // and 9.
    EXPECT_EQ(block.wr_date, ((2004 - 1980) << 9) | (7 << 5) | 9);
    // Seconds are kept in units of two, so 31 is stored as 15 and the odd second is lost.
    EXPECT_EQ(block.wr_time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(dir_findnext(&block), -1);

    ASSERT_EQ(dir_findfirst((root + "/notes.txt").c_str(), &block, 0), 0);
    EXPECT_EQ(block.attrib, static_cast<uint32_t>(FA_NORMAL));
    ASSERT_EQ(dir_findfirst((root + "/sub.c").c_str(), &block, FA_DIREC), 0);
    EXPECT_EQ(block.attrib, static_cast<uint32_t>(FA_DIREC));
}

TEST_F(DirFind, SameBlockRestartsItsSearchAndBlocksAreIndependent)
{
    FindBlock a{}, b{};
    std::string p1 = root + "/*.c";
    std::string p2 = root + "/*.txt";
    ASSERT_EQ(dir_findfirst(p1.c_str(), &a, 0), 0);
    EXPECT_STREQ(a.name, "A.C");
    ASSERT_EQ(dir_findfirst(p2.c_str(), &b, 0), 0);
    EXPECT_STREQ(b.name, "notes.txt");
    // Search b has started since a's first result; a must still go on from its own place.
    ASSERT_EQ(dir_findnext(&a), 0);
    EXPECT_STREQ(a.name, "b.c");
    EXPECT_EQ(dir_findnext(&b), -1);
    FindContext *ctx = a.context;
    ASSERT_EQ(dir_findfirst(p2.c_str(), &a, 0), 0); /* a new search on the same block reuses its context */
    EXPECT_EQ(a.context, ctx);
    EXPECT_STREQ(a.name, "notes.txt");
    // dir_find_context hands back the block's context and closes a search still open in it, here
    // the one that stopped at "notes.txt".
    EXPECT_EQ(dir_find_context(&a), ctx);
    EXPECT_EQ(ctx->search, nullptr); /* the open search was closed */
    FindBlock fresh{};
    EXPECT_EQ(dir_findnext(&fresh), -1); /* never started */
}

TEST(Console, NoOwnConsoleAndNoPauseWithoutOne)
{
    // Starts from the opposite value, so the 0 below can only come from the detection.
    console_own = 1;
    console_detect();
    EXPECT_EQ(console_own, 0u);
    console_pause_exit("brvagent"); /* returns at once: nothing read from standard input */
}

TEST(Console, PauseWithOwnConsolePromptsAndReadsOneCharacter)
{
    char path[] = "/tmp/console-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "xy", 2), 2);
    close(fd);
    // The pause reads standard input, so a file of two characters stands in for the keyboard.
    ASSERT_NE(freopen(path, "r", stdin), nullptr);
    console_own = 1;
    testing::internal::CaptureStderr();
    console_pause_exit("brvagent");
    std::string prompt = testing::internal::GetCapturedStderr();
    // Put back before the checks, so that later tests do not find the global still set.
    console_own = 0;
    EXPECT_EQ(prompt, "\nPress RETURN to exit brvagent");
    EXPECT_EQ(getchar(), 'y'); /* exactly one character was taken */
    unlink(path);
}
