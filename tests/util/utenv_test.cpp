/* Tests of env_set and errno_text. */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/utenv.h"

extern char **environ;

namespace {

// Counts the entries for a name in the array itself, because getenv returns a single match and
// would hide a duplicate.
int occurrences(const char *name)
{
    size_t n = strlen(name);
    int count = 0;
    // The '=' test keeps a longer name with the same beginning from counting. Index n is readable
    // since the comparison before it has matched n characters.
    for (char **e = environ; *e != nullptr; e++)
        count += strncmp(*e, name, n) == 0 && (*e)[n] == '=';
    return count;
}

// Needs at least one entry, as it looks at the second slot before it tests anything else.
bool is_last(const char *entry)
{
    char **e = environ;
    while (e[1] != nullptr)
        e++;
    return strcmp(*e, entry) == 0;
}

} // namespace

TEST(Utenv, SetReplaceRemoveAndAddAgain)
{
    const char *name = "BRV_UTENV_SID";
    ASSERT_EQ(env_set(name, "ORCL"), 0);
    EXPECT_STREQ(getenv(name), "ORCL");
    ASSERT_EQ(env_set(name, "TEST"), 0);
    EXPECT_STREQ(getenv(name), "TEST");
    EXPECT_EQ(occurrences(name), 1);

    // An empty value removes the entry, just as a null one does, and does not store "NAME=".
    ASSERT_EQ(env_set(name, ""), 0);
    EXPECT_EQ(getenv(name), nullptr);
    EXPECT_EQ(occurrences(name), 0);
    ASSERT_EQ(env_set(name, nullptr), 0); /* removing a missing name is not an error */

    ASSERT_EQ(env_set(name, "AGAIN"), 0);
    EXPECT_STREQ(getenv(name), "AGAIN");
    // Removal left no slot behind, so the name comes back at the end of the array.
    EXPECT_TRUE(is_last("BRV_UTENV_SID=AGAIN"));
    env_set(name, nullptr);
}

TEST(Utenv, OtherEntriesSurvive)
{
    setenv("BRV_UTENV_KEEP", "kept", 1);
    env_set("BRV_UTENV_A", "1");
    env_set("BRV_UTENV_B", "2");
    // Removing the entry added before BRV_UTENV_B must not take its neighbours along.
    env_set("BRV_UTENV_A", nullptr);
    EXPECT_STREQ(getenv("BRV_UTENV_KEEP"), "kept");
    EXPECT_STREQ(getenv("BRV_UTENV_B"), "2");
    /* The runtime's own setter still works on the array env_set made, and env_set after it too. */
    setenv("BRV_UTENV_C", "3", 1);
    EXPECT_STREQ(getenv("BRV_UTENV_C"), "3");
    // Here env_set replaces an entry that the runtime's setter made.
    env_set("BRV_UTENV_C", "4");
    EXPECT_STREQ(getenv("BRV_UTENV_C"), "4");
    EXPECT_STREQ(getenv("BRV_UTENV_B"), "2");
    for (const char *n : {"BRV_UTENV_B", "BRV_UTENV_C"})
        env_set(n, nullptr);
    unsetenv("BRV_UTENV_KEEP");
}

TEST(Utenv, NamesAreExactAndChecked)
{
    // The two names differ only in case and must stay separate entries.
    env_set("BRV_UTENV_Case", "lower");
    env_set("BRV_UTENV_CASE", "upper");
    EXPECT_STREQ(getenv("BRV_UTENV_Case"), "lower");
    EXPECT_STREQ(getenv("BRV_UTENV_CASE"), "upper");
    env_set("BRV_UTENV_Case", nullptr);
    env_set("BRV_UTENV_CASE", nullptr);

    EXPECT_EQ(env_set("", "x"), -1);
    EXPECT_EQ(env_set(nullptr, "x"), -1);
    EXPECT_EQ(env_set("A=B", "x"), -1);
    // A name that is too long is refused and not cut, since a cut name would be another variable.
    EXPECT_EQ(env_set(std::string(1100, 'N').c_str(), "x"), -1);
}

TEST(Utenv, LongValueIsCut)
{
    std::string value(2000, 'v');
    ASSERT_EQ(env_set("BRV_UTENV_LONG", value.c_str()), 0);
    const char *got = getenv("BRV_UTENV_LONG");
    ASSERT_NE(got, nullptr);
    // The limit covers name, '=' and value but not the closing NUL. Only the value is shortened,
    // and the call still reports success.
    EXPECT_EQ(strlen("BRV_UTENV_LONG=") + strlen(got), static_cast<size_t>(ENV_ENTRY_MAX));
    env_set("BRV_UTENV_LONG", nullptr);
}

TEST(Utenv, ReadersOnOtherThreadsSeeWholeValues)
{
    const char *name = "BRV_UTENV_RACE";
    env_set(name, "value-0");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int k = 0; k < 4; k++) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Null is a valid answer while the writer has the name removed. The text is looked
                // at after getenv has returned, when the entry may already be replaced, so the old
                // text has to stay readable.
                const char *v = getenv(name);
                if (v != nullptr && strncmp(v, "value-", 6) != 0)
                    bad++;
                getenv("PATH");
            }
        });
    }
    for (int i = 0; i < 3000; i++) {
        std::string v = "value-" + std::to_string(i % 7);
        env_set(name, v.c_str());
        // Every hundredth round removes the name until the next round adds it again. The other
        // name is added at 0, 200 and so on and removed at 100, 300 and so on, so the array also
        // changes length under the readers.
        if (i % 100 == 0) {
            env_set(name, nullptr);
            env_set("BRV_UTENV_OTHER", i % 200 == 0 ? "x" : nullptr);
        }
    }
    // Must come before the joins, because the readers loop until they see it.
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    env_set(name, nullptr);
    env_set("BRV_UTENV_OTHER", nullptr);
}

TEST(Utenv, SetAfterTheEnvironmentWasCleared)
{
    char **saved = environ;
    environ = nullptr; /* what clearenv leaves, before env_set has ever run */
    EXPECT_EQ(env_set("BRV_UTENV_CLEARED", ""), 0); /* nothing to remove */
    ASSERT_EQ(env_set("BRV_UTENV_CLEARED", "yes"), 0);
    EXPECT_STREQ(getenv("BRV_UTENV_CLEARED"), "yes");
    ASSERT_NE(environ, nullptr);
    // The new array has to end with a null pointer right after its only entry.
    EXPECT_EQ(environ[1], nullptr); /* the one entry */
    // Gives the process its real environment back for whatever runs next.
    environ = saved;
}

TEST(Utenv, ErrnoText)
{
    // Unknown numbers are printed as unsigned 32-bit values: -22 becomes 4294967296 - 22 =
    // 4294967274.
    struct {
        int number;
        const char *expected;
    } cases[] = {
        {-1, "Unknown error 4294967295"},
        {-22, "Unknown error 4294967274"},
        {100000, "Unknown error 100000"},
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(errno_text(c.number), c.expected) << c.number;
    // Zero has a text as well; its wording is left to the C library, so only an empty one fails.
    EXPECT_STRNE(errno_text(0), "");
}
