/* Tests of the path helpers: extensions and the temporary directory. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/utpath.h"

// Checks path_set_ext in its remove, replace and default modes, its refusals, and path_temp_dir
// under several TMPDIR values. Tables pair each input with the expected text, and a loop gives
// every case a new buffer. path_set_ext answers 0 or -1, while path_temp_dir answers the length
// written, with 0 for a refusal. The TMPDIR test changes the environment of the whole process, so
// it puts the old value back at its end.
TEST(Utpath, SetExt)
{
    struct {
        const char *path, *ext;
        int mode;
        const char *expected;
    } cases[] = {
        {"brvagent.exe", "", PATH_EXT_REMOVE, "brvagent"},
        {"brvagent", "", PATH_EXT_REMOVE, "brvagent"},
        {"dir.d/brvagent", "", PATH_EXT_REMOVE, "dir.d/brvagent"},
        {"dir.d\\brvagent", "", PATH_EXT_REMOVE, "dir.d\\brvagent"},
        {"dir/.profile", "", PATH_EXT_REMOVE, "dir/.profile"}, /* the only dot begins the component */
        {".profile", "", PATH_EXT_REMOVE, ".profile"},
        {"dir/.a.b", "", PATH_EXT_REMOVE, "dir/.a"},
        {"a.b.c", "", PATH_EXT_REMOVE, "a.b"},
        {"init.txt", "sql", PATH_EXT_REPLACE, "init.sql"},
        {"init", "sql", PATH_EXT_REPLACE, "init.sql"},
        {"c:\\x.y\\init", "sql", PATH_EXT_REPLACE, "c:\\x.y\\init.sql"},
        {"init.txt", "sql", PATH_EXT_DEFAULT, "init.txt"},
        {"init", "sql", PATH_EXT_DEFAULT, "init.sql"},
        {"/etc/x.d/init", "sql", PATH_EXT_DEFAULT, "/etc/x.d/init.sql"},
        {"init.", "sql", PATH_EXT_DEFAULT, "init."},
        {"init.", "sql", PATH_EXT_REPLACE, "init.sql"},
    };
    for (const auto &c : cases) {
        char out[PATH_EXT_ROOM];
        EXPECT_EQ(path_set_ext(out, sizeof out, c.path, c.ext, c.mode), 0) << c.path;
        EXPECT_STREQ(out, c.expected) << c.path << " mode " << c.mode;
    }
}

TEST(Utpath, SetExtIsBounded)
{
    char out[9];
    EXPECT_EQ(path_set_ext(out, sizeof out, "abcd", "sql", PATH_EXT_DEFAULT), 0);
    EXPECT_STREQ(out, "abcd.sql"); /* exactly 9 bytes with the NUL */
    // One character more needs 5 + 1 + 3 + 1 = 10 bytes; the refusal leaves an empty text, not a
    // cut one.
    EXPECT_EQ(path_set_ext(out, sizeof out, "abcde", "sql", PATH_EXT_DEFAULT), -1);
    EXPECT_STREQ(out, "");
    std::string longpath(300, 'p');
    char big[PATH_EXT_ROOM];
    // There is no dot to remove here, so the length alone causes the refusal.
    EXPECT_EQ(path_set_ext(big, sizeof big, longpath.c_str(), "sql", PATH_EXT_REMOVE), -1);
    EXPECT_STREQ(big, "");
    EXPECT_EQ(path_set_ext(big, sizeof big, "x", "sql", 7), -1);
    EXPECT_EQ(path_set_ext(big, sizeof big, nullptr, "sql", 0), -1);
    /* The result may be written over the path itself. */
    char inplace[PATH_EXT_ROOM] = "name.old";
    EXPECT_EQ(path_set_ext(inplace, sizeof inplace, inplace, "new", PATH_EXT_REPLACE), 0);
    EXPECT_STREQ(inplace, "name.new");
}

TEST(Utpath, TempDir)
{
    const char *saved = getenv("TMPDIR");
    // Copied because setenv and unsetenv may invalidate the text getenv returned; afterwards saved
    // only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    struct {
        const char *tmpdir; /* nullptr: unset */
        const char *expected;
    } cases[] = {
        {nullptr, "/tmp/"},
        {"", "/tmp/"},
        {"relative/dir", "/tmp/"},
        {"/var/tmp", "/var/tmp/"},
        {"/var/tmp/", "/var/tmp/"},
        {"/", "/"},
    };
    for (const auto &c : cases) {
        if (c.tmpdir == nullptr)
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", c.tmpdir, 1);
        char out[128];
        size_t n = path_temp_dir(out, sizeof out);
        EXPECT_STREQ(out, c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
        EXPECT_EQ(n, strlen(c.expected));
    }
    setenv("TMPDIR", "/var/tmp", 1);
    char small[9];
    // "/var/tmp/" has 9 characters and needs 10 bytes with its NUL, so 9 bytes are refused and 10
    // suffice.
    EXPECT_EQ(path_temp_dir(small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
    char exact[10];
    EXPECT_EQ(path_temp_dir(exact, sizeof exact), 9u);
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}
