/* Tests of the option parser, the usage text and the argument expansion (response files). */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "util/expandav.h"
#include "util/opt.h"

namespace {

/* An option table shaped like the agent's. */
uint32_t f_noautocommit, f_jetfix, f_norowsetlimit, f_debug;
int32_t n_maxrows, n_loglevel;
// The parser stores pointers into the argument words here, so these stay valid only as long as the
// words do.
char *s_initsql, *s_logfile, *s_internal;
int callback_calls;

// Runs before each parse so that no value carries over. The log level starts at -1, which tells an
// untouched option from one set to 0.
void reset_values()
{
    f_noautocommit = f_jetfix = f_norowsetlimit = f_debug = 0;
    n_maxrows = 0;
    n_loglevel = -1;
    s_initsql = s_logfile = s_internal = nullptr;
    callback_calls = 0;
}

// Rows without help text are left out of the usage lines, and a zero letter means there is no
// short form. A string row with a null target still takes its argument and drops it. The unary
// plus turns the lambda into a function pointer that can be stored as void *. An empty name ends
// the table.
const OptionDef test_options[] = {
    {"noautocommit", 'C', OPT_FLAG, &f_noautocommit, "turn autocommit off by default"},
    {"maxrows", 'm', OPT_LONG, &n_maxrows, "maximum allowed rows to fetch"},
    {"initsql", 'i', OPT_STRING, &s_initsql, "execute SQL from this file for every connection made"},
    {"jetfix", 'j', OPT_FLAG, &f_jetfix, "Jet Engine Compatibility Features"},
    {"norowsetlimit", 'r', OPT_FLAG, &f_norowsetlimit, "turn off rowset size limit"},
    {"loglevel", 'l', OPT_INT, &n_loglevel, "log level"},
    {"logfile", 'L', OPT_STRING, &s_logfile, "log file"},
    {"debug", 'd', OPT_FLAG, &f_debug, "debug mode"},
    {"internal", 0, OPT_STRING, &s_internal, nullptr},
    {"ignored", 'x', OPT_STRING, nullptr, nullptr},
    {"cb", 'k', OPT_CALLBACK, reinterpret_cast<void *>(+[](const OptionDef *) { callback_calls++; }), nullptr},
    {"", 0, 0, nullptr, nullptr},
};

const char banner[] = "Brevanta Oracle 11g Database Agent (multi threaded)\n"
                      "Version 0.9 as of Mon Jul 09 2012 (Release 6.3 cvsid 00096)\n"
                      "Compiled for Win64 (AMD64)\n";

// Carries the response-file flag by default; tests that need other flags or options change a copy.
ProgramInfo test_program = {"quillmere", banner, nullptr, OPTF_RESPONSE, test_options};

/* Owns a mutable argument vector built from words. */
struct Argv {
    // The pointers in ptrs refer to the characters held by these strings, so store must not change
    // after construction, and a copy of the struct would still point into the original.
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> words) : store(std::move(words))
    {
        // Inserted before any pointer is taken, since inserting moves the other strings.
        store.insert(store.begin(), "quillmere");
        for (auto &s : store)
            ptrs.push_back(s.data());
        // The vector ends in a null pointer as in main, and argc does not count it.
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store.size()); }
    char **argv() { return ptrs.data(); }
};

// Runs one parse from a clean state and returns its result. On request it also gives the index of
// the first word that is not an option, and the words in the order the parser left them.
int parse(std::vector<std::string> words, uint32_t flags = OPTF_RESPONSE, int *first = nullptr,
          std::vector<std::string> *order = nullptr)
{
    reset_values();
    static Argv *keep; /* string targets point into the vector: keep the last one alive */
    delete keep;
    keep = new Argv(std::move(words));
    // The flags are changed in a copy, so the shared description keeps its own.
    ProgramInfo prog = test_program;
    prog.flags = flags;
    int f = 0;
    int rc = opt_parse_words(&prog, keep->argc(), keep->argv(), &f);
    if (first != nullptr)
        *first = f;
    if (order != nullptr) {
        order->clear();
        // Read after the parse because the parser reorders the vector in place; the program name
        // at index 0 is left out.
        for (int i = 1; i < keep->argc(); i++)
            order->push_back(keep->argv()[i]);
    }
    return rc;
}

TEST(OptParse, LogLevelForms)
{
    // A value may follow '=', stand in the next word or, for a letter, come straight after it. In
    // "-dl3" the flag d takes nothing, so l is read next and takes the rest of the word, while
    // "+logl" is long enough to exclude logfile.
    const std::vector<std::vector<std::string>> forms = {
        {"+loglevel", "3"}, {"--loglevel=3"}, {"-l3"}, {"-l", "3"}, {"+logl", "3"}, {"--loglevel", "3"},
        {"+loglevel=3"},    {"-dl3"},         {"-dl", "3"},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form[0]);
        EXPECT_EQ(parse(form), 0);
        EXPECT_EQ(n_loglevel, 3);
    }
}

TEST(OptParse, BadForms)
{
    const std::vector<std::vector<std::string>> forms = {
        {"+log", "3"},      /* ambiguous: loglevel, logfile */
        {"--debug=1"},      /* a flag takes no argument */
        {"+loglevel"},      /* missing argument */
        {"-l"},             /* missing argument */
        {"--nosuch"},       /* unknown name */
        {"-Z"},             /* unknown letter */
        {"-dZ"},            /* unknown letter inside a group */
        {"+no", "x"},       /* ambiguous: noautocommit, norowsetlimit */
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form[0]);
        // opt_parse_words reports a bad option through its result and returns, so all forms can be
        // tried in one process; opt_parse prints the usage and exits.
        EXPECT_EQ(parse(form), -1);
    }
}

TEST(OptParse, ValuesByKind)
{
    ASSERT_EQ(parse({"-Cjr", "+maxrows", "250", "--initsql=/etc/init.sql", "-L", "f.log", "+internal", "h",
                     "-x", "skip", "-k", "v", "+cb=w", "+de"}),
              0);
    EXPECT_EQ(f_noautocommit, 1u);
    EXPECT_EQ(f_jetfix, 1u);
    EXPECT_EQ(f_norowsetlimit, 1u);
    EXPECT_EQ(f_debug, 1u); /* unique prefix */
    EXPECT_EQ(n_maxrows, 250);
    EXPECT_STREQ(s_initsql, "/etc/init.sql");
    EXPECT_STREQ(s_logfile, "f.log");
    EXPECT_STREQ(s_internal, "h");
    // Once by letter and once by long name. Both forms take an argument, so "v" is not left over
    // as a word.
    EXPECT_EQ(callback_calls, 2);
    ASSERT_EQ(parse({"+maxrows", "many", "-l", "-5"}), 0);
    EXPECT_EQ(n_maxrows, 0);    /* not a number */
    EXPECT_EQ(n_loglevel, -5);  /* the next word is the value even when it starts with a dash */
    /* numbers beyond the 32-bit range saturate rather than wrap to their low 32 bits */
    ASSERT_EQ(parse({"+maxrows", "99999999999", "-l", "-99999999999"}), 0);
    // Keeping the low 32 bits of 99999999999 would have given 1215752191, a plausible but wrong
    // limit.
    EXPECT_EQ(n_maxrows, INT32_MAX);
    EXPECT_EQ(n_loglevel, INT32_MIN);
    ASSERT_EQ(parse({"-m", " 12abc", "--loglevel=+7"}), 0);
    // Leading blanks and a plus sign are accepted, and the number ends at the first character that
    // is not a digit.
    EXPECT_EQ(n_maxrows, 12);
    EXPECT_EQ(n_loglevel, 7);
}

TEST(OptParse, ExactNameWinsOverLongerNames)
{
    // "log" is a whole name and also the start of "logfile"; without a preference for exact
    // matches it would be ambiguous and could not be given at all. The table ends in a null name
    // here, which works like the empty one.
    static int32_t a, b;
    static const OptionDef rows[] = {{"log", 0, OPT_INT, &a, nullptr}, {"logfile", 0, OPT_INT, &b, nullptr},
                                     {nullptr, 0, 0, nullptr, nullptr}};
    ProgramInfo prog = {"p", "", nullptr, 0, rows};
    Argv v({"+log", "4", "+logf", "5"});
    // The index of the first word is optional, so null is allowed.
    ASSERT_EQ(opt_parse_words(&prog, v.argc(), v.argv(), nullptr), 0);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 5);
}

TEST(OptParse, WordsAndTheEndOfOptions)
{
    // This variable changes how words are treated, so a value inherited from the environment would
    // alter the first result.
    unsetenv("POSIXLY_CORRECT");
    int first;
    std::vector<std::string> order;
    ASSERT_EQ(parse({"a", "+debug", "-", "+", "b", "-l", "2", "--", "+jetfix", "c"}, OPTF_RESPONSE, &first, &order), 0);
    EXPECT_EQ(f_debug, 1u);
    EXPECT_EQ(n_loglevel, 2);
    EXPECT_EQ(f_jetfix, 0u); /* after "--" */
    // Options and their values move to the front with "--" behind them, and the other words keep
    // their order. A lone "-" or "+" counts as a word, and so does "+jetfix" once "--" has been
    // passed.
    EXPECT_EQ(order, (std::vector<std::string>{"+debug", "-l", "2", "--", "a", "-", "+", "b", "+jetfix", "c"}));
    // Index 0 is the program name, 1 to 4 hold "+debug", "-l", "2" and "--", so "a" is at 5.
    EXPECT_EQ(first, 5);

    // Parsing stops at "a", so the option after it is not applied.
    ASSERT_EQ(parse({"a", "+debug"}, OPTF_STOP_AT_WORD), 0);
    EXPECT_EQ(f_debug, 0u);
    // With this flag a plain word is handled as an option, and the parse fails on it.
    EXPECT_EQ(parse({"+debug", "a"}, OPTF_WORDS_AS_OPT), -1);

    setenv("POSIXLY_CORRECT", "1", 1);
    // The variable has the effect of OPTF_STOP_AT_WORD although that flag is not given.
    ASSERT_EQ(parse({"a", "+debug"}), 0);
    EXPECT_EQ(f_debug, 0u);
    unsetenv("POSIXLY_CORRECT");
}

// Exact text, so wrapping and columns count. Numeric options show "num", strings "arg" and flags
// nothing. Continuation lines start under the first bracket, and the help column begins three
// spaces after the longest name, "+norowsetlimit".
const char usage_golden[] =
    "Brevanta Oracle 11g Database Agent (multi threaded)\n"
    "Version 0.9 as of Mon Jul 09 2012 (Release 6.3 cvsid 00096)\n"
    "Compiled for Win64 (AMD64)\n"
    "\n"
    "Usage:\n"
    "  quillmere [-CmijrlLd] [+noautocommit] [+maxrows num] [+initsql arg] [+jetfix]\n"
    "            [+norowsetlimit] [+loglevel num] [+logfile arg] [+debug]\n"
    "  +noautocommit    turn autocommit off by default\n"
    "  +maxrows         maximum allowed rows to fetch\n"
    "  +initsql         execute SQL from this file for every connection made\n"
    "  +jetfix          Jet Engine Compatibility Features\n"
    "  +norowsetlimit   turn off rowset size limit\n"
    "  +loglevel        log level\n"
    "  +logfile         log file\n"
    "  +debug           debug mode\n";

TEST(OptUsage, GoldenText)
{
    /* The agent's table without the two test-only letters x and k. */
    std::vector<OptionDef> rows(test_options, test_options + 9);
    // The nine copied rows end before the table's terminator, so one has to be added. They include
    // "internal", which has neither letter nor help and must not show up in the text.
    rows.push_back({"", 0, 0, nullptr, nullptr});
    ProgramInfo prog = test_program;
    prog.options = rows.data();
    ProgramInfo *saved = program_info;
    program_info = &prog;
    ::testing::internal::CaptureStderr();
    usage_print();
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, usage_golden);
    EXPECT_EQ(text.find("internal"), std::string::npos);

    // Extra usage text follows the last option on the same line.
    prog.extra_usage = "file ...";
    ::testing::internal::CaptureStderr();
    usage_print();
    text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("[+logfile arg] [+debug] file ...\n"), std::string::npos) << text;
    program_info = saved;
}

TEST(OptUsage, BadOptionExitsWithUsage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // "+log" is ambiguous, so opt_parse must not return; if it did, _exit(0) would give the wrong
    // status. The full table is used here, and its letters x and k are listed even though those
    // rows have no help text.
    EXPECT_EXIT(
        {
            ProgramInfo prog = test_program;
            program_info = &prog;
            Argv v({"+log", "3"});
            int argc = v.argc();
            char **argv = v.argv();
            opt_parse(&argc, &argv);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "Usage:\n  quillmere \\[-CmijrlLdxk\\]");
}

TEST(OptParse, ProgramNameFromFirstWord)
{
    // The name is what follows the last slash or backslash, in lower case and without its last
    // extension: "brv.agent.bin" loses ".bin" and keeps the first dot.
    struct Case {
        const char *path;
        const char *name;
    } cases[] = {{"/usr/local/bin/QuillMere", "quillmere"}, {"C:\\agents\\QUILL.EXE", "quill"},
                 {"./brv.agent.bin", "brv.agent"}, {"plain", "plain"}};
    for (const Case &c : cases) {
        ProgramInfo prog = test_program;
        // With no name given, opt_parse derives one from the first word.
        prog.name = nullptr;
        prog.flags = 0;
        ProgramInfo *saved = program_info;
        program_info = &prog;
        std::string p = c.path;
        char *words[] = {p.data(), nullptr};
        int argc = 1;
        char **argv = words;
        opt_parse(&argc, &argv);
        EXPECT_STREQ(program_name(), c.name);
        // The derived name is allocated on the heap and stored in prog, so it is released here,
        // after the comparison.
        free(const_cast<char *>(prog.name));
        program_info = saved;
    }
}

/* Releases a vector that expand_argv built. */
void free_expanded(int argc, char **argv)
{
    // Each word is an allocation of its own, separate from the array and from the words originally
    // passed in.
    for (int i = 0; i < argc; i++)
        free(argv[i]);
    free(argv);
}

/* ---- response files ---- */

std::vector<std::string> words_of(const std::string &text)
{
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    std::vector<std::string> out;
    const char *w;
    // Each word is copied before the next call, so nothing here depends on the returned pointer
    // staying valid.
    while ((w = response_file_word(f)) != nullptr)
        out.push_back(w);
    fclose(f);
    return out;
}

TEST(ResponseFile, Words)
{
    using W = std::vector<std::string>;
    // A quote has meaning only at the start of a word and is closed by the same character, so the
    // other kind can appear inside. A carriage return separates words like a blank.
    struct Case {
        std::string text;
        W words;
    } cases[] = {
        {"+internal x\n+loglevel 3\n", {"+internal", "x", "+loglevel", "3"}},
        {"  \t\n a \t b", {"a", "b"}},                               /* last word without a newline */
        {"'two words' \"and three more\"", {"two words", "and three more"}},
        {"'' x", {"", "x"}},                                        /* empty quotes: an empty word */
        {"'open quote\nnext", {"open quote", "next"}},              /* ends at its line */
        {"'open at end", {"open at end"}},
        {"it's a\"b", {"it's", "a\"b"}},                            /* quotes inside a word are ordinary */
        {"'say \"hi\"' x", {"say \"hi\"", "x"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(words_of(c.text), c.words) << c.text;

    std::string longword(700, 'w');
    W got = words_of(longword + " next");
    // The part of a word beyond the limit is discarded; returned as a word of its own it would
    // make the count 3.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::string(RESPONSE_WORD_MAX - 1, 'w'));
    EXPECT_EQ(got[1], "next");
}

// Provides a response file of four words: +internal, h 1, -l and 3. The last has no newline after
// it.
struct RespFixture : ::testing::Test {
    char path[64] = "/tmp/optrespXXXXXX";
    void SetUp() override
    {
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        const char text[] = "+internal 'h 1'\n-l 3";
        // The terminating zero is left out, as it would otherwise become part of the last word.
        ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
        close(fd);
    }
    void TearDown() override { unlink(path); }
};

TEST_F(RespFixture, OnlyALastWordIsExpanded)
{
    std::string at = std::string("@") + path;
    {
        Argv v({"-d", at});
        int argc = v.argc();
        char **argv = v.argv();
        expand_argv(&argc, &argv, OPTF_RESPONSE);
        // The program name and "-d" stay, and the four words from the file take the place of the
        // "@" word.
        ASSERT_EQ(argc, 6);
        EXPECT_STREQ(argv[0], "quillmere");
        EXPECT_STREQ(argv[1], "-d");
        EXPECT_STREQ(argv[3], "h 1");
        EXPECT_STREQ(argv[5], "3");
        EXPECT_EQ(argv[6], nullptr);
        // expand_argv always hands back a newly allocated vector, even where nothing was expanded,
        // so each block releases its own.
        free_expanded(argc, argv);
    }
    {
        Argv v({at, "-d"});
        int argc = v.argc();
        char **argv = v.argv();
        expand_argv(&argc, &argv, OPTF_RESPONSE);
        ASSERT_EQ(argc, 3);
        // An "@" word followed by another is passed on unchanged.
        EXPECT_EQ(argv[1], at);
        free_expanded(argc, argv);
    }
    {
        Argv v({at});
        int argc = v.argc();
        char **argv = v.argv();
        expand_argv(&argc, &argv, 0); /* not asked for */
        ASSERT_EQ(argc, 2);
        EXPECT_EQ(argv[1], at);
        free_expanded(argc, argv);
    }
}

TEST(ResponseFile, GrowsPastTwentyWords)
{
    std::string text;
    for (int i = 0; i < 75; i++)
        text += "w" + std::to_string(i) + "\n";
    char path[] = "/tmp/optmanyXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    Argv v({std::string("@") + path});
    int argc = v.argc();
    char **argv = v.argv();
    expand_argv(&argc, &argv, OPTF_RESPONSE);
    // Removed as soon as the words have been read, so a failing assertion below leaves no file
    // behind.
    unlink(path);
    // The program name and 75 words, which puts "w74" at index 75. The closing null must also have
    // survived the growth of the vector.
    ASSERT_EQ(argc, 76);
    EXPECT_STREQ(argv[75], "w74");
    EXPECT_EQ(argv[76], nullptr);
    free_expanded(argc, argv);
}

TEST(ResponseFile, MissingFileEndsThroughShutdown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child has no log sink, so both messages appear in raw form. The anchored pattern allows
    // no other output and fixes their order, with the reason ahead of the shutdown line.
    EXPECT_EXIT(
        {
            Argv v({"@/no/such/file"});
            int argc = v.argc();
            char **argv = v.argv();
            expand_argv(&argc, &argv, OPTF_RESPONSE);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "^unable to open response file /no/such/file\nserver shutting down\n$");
}

TEST(ExpandArgv, Wildcards)
{
    char dir[] = "/tmp/optglobXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const char *n : {"/a.c", "/b.c", "/c.h", "/.hidden.c"}) {
        FILE *f = fopen((std::string(dir) + n).c_str(), "w");
        fclose(f);
    }
    ASSERT_EQ(mkdir((std::string(dir) + "/sub.c").c_str(), 0700), 0); /* a directory is not a file name */
    Argv v({std::string(dir) + "/*.c", std::string(dir) + "/*.none", "plain"});
    int argc = v.argc();
    char **argv = v.argv();
    expand_argv(&argc, &argv, OPTF_WILDCARDS);
    // The program name, two matches in sorted order, the pattern that matched nothing and the
    // plain word. "/.hidden.c" is missing because '*' does not match a leading dot.
    ASSERT_EQ(argc, 5);
    EXPECT_EQ(argv[1], std::string(dir) + "/a.c");
    EXPECT_EQ(argv[2], std::string(dir) + "/b.c");
    EXPECT_EQ(argv[3], std::string(dir) + "/*.none"); /* no match: the word itself */
    EXPECT_STREQ(argv[4], "plain");
    free_expanded(argc, argv);

    /* "?" and case: the names come back as they are on disk, with the directory as written */
    Argv w({std::string(dir) + "/?.C", std::string(dir) + "/C.*", std::string(dir) + "\\*.h"});
    argc = w.argc();
    argv = w.argv();
    expand_argv(&argc, &argv, OPTF_WILDCARDS);
    // "?.C" gives two names and the other patterns one each, plus the program name. Matching
    // ignores case, and a backslash also separates the directory from the pattern.
    ASSERT_EQ(argc, 5);
    EXPECT_EQ(argv[1], std::string(dir) + "/a.c");
    EXPECT_EQ(argv[2], std::string(dir) + "/b.c");
    EXPECT_EQ(argv[3], std::string(dir) + "/c.h");
    EXPECT_EQ(argv[4], std::string(dir) + "\\c.h"); /* the directory part as the word wrote it */
    free_expanded(argc, argv);
    std::string cmd = std::string("rm -rf ") + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

} // namespace
