/* Tests of the logger: the raw form before any sink, line styles, filtering, format expansion, sinks. */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/log.h"
#include "util/opt.h"

namespace {

/* Everything each callback sink received, one entry per emit. */
std::map<LogSink *, std::vector<std::string>> received;
// operator[] starts a missing entry at zero, so the first close of a sink counts as 1.
std::map<LogSink *, int> closed;

void record_emit(LogSink *sink, int32_t, const char *line)
{
    // Each line is copied into a string here, so tests can inspect it after the logger's own
    // buffer has been reused.
    received[sink].push_back(line);
}

void record_close(LogSink *sink)
{
    closed[sink]++;
}

// Gives a test callback sinks and closes them afterwards. Some tests close their sinks themselves,
// so log_close is called on those pointers a second time in TearDown and must accept a sink that
// is already closed.
struct LogFixture : ::testing::Test {
    std::vector<LogSink *> opened;
    // The default mask has all bits set, which leaves the level as the only filter unless a test
    // passes a mask of its own.
    LogSink *open(int32_t max_level, uint32_t style, uint32_t mask = 0xFFFFFFFFu)
    {
        LogSink *s = log_open_callback(record_emit, record_close, max_level, mask, style);
        EXPECT_NE(s, nullptr);
        received[s].clear();
        opened.push_back(s);
        return s;
    }
    void TearDown() override
    {
        // The sinks go before the maps are cleared: closing can call record_close, which would
        // otherwise leave counts behind for the next test.
        for (LogSink *s : opened)
            log_close(s);
        received.clear();
        closed.clear();
    }
};

/* Raw standard-error form: only observable in a process that never made a sink. */
TEST(LogRaw, BeforeAnySinkLinesGoUnformattedToStderr)
{
    // The threadsafe style starts the test program afresh for the child and runs just this test
    // there, so sinks opened by earlier tests do not exist in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both levels must come out with no prefix, and the second text stops at its newline: "second
    // %d\nnot this" with 2 gives "second 2\n". _exit does not flush stdio, hence the explicit
    // fflush before it.
    EXPECT_EXIT(
        {
            log_printf(LOGL_ERROR, "expandav", 10, "unable to open response file %s", "/no/such");
            log_printf(LOGL_DEBUG, "x", 1, "second %d\nnot this", 2);
            fflush(stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^unable to open response file /no/such\nsecond 2\n$");
}

TEST_F(LogFixture, LineStyles)
{
    // Static, so that the global pointer set below never refers to a dead stack object.
    static ProgramInfo quill = {"quillmere", "", nullptr, 0, nullptr};
    ProgramInfo *saved = program_info;
    program_info = &quill;
    // Levels outside 0 to 7 take the nearest name: 9 reads DEBUG and still passes a sink whose
    // maximum is 7, and -2 reads EMERG. The date stands in the line for LOGSTYLE_TIME alone but
    // moves to the header once LOGSTYLE_DAY is added. A null file drops the source prefix.
    struct Case {
        uint32_t style;
        int level;
        const char *file;
        const char *expect; /* regular expression of the one line after any day header */
    } cases[] = {
        {0, 6, "f.c", "msg 7\n"},
        {LOGSTYLE_TIME, 6, nullptr, "[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} msg 7\n"},
        {LOGSTYLE_DAY | LOGSTYLE_TIME, 6, nullptr, "[0-9]{2}:[0-9]{2}:[0-9]{2} msg 7\n"},
        {LOGSTYLE_LEVEL, 9, nullptr, "DEBUG: msg 7\n"},
        {LOGSTYLE_LEVEL, -2, nullptr, "EMERG: msg 7\n"},
        {LOGSTYLE_LEVEL, 4, nullptr, "WARNING: msg 7\n"},
        {LOGSTYLE_PROGRAM, 6, nullptr, "quillmere: msg 7\n"},
        {LOGSTYLE_SOURCE, 6, "f.c", "\\(f\\.c:12\\): msg 7\n"},
        {LOGSTYLE_SOURCE, 6, nullptr, "msg 7\n"},
        {LOGSTYLE_TIME | LOGSTYLE_LEVEL | LOGSTYLE_PROGRAM, 3, nullptr,
         "[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} ERROR quillmere: msg 7\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect);
        // A new sink for each row has no header date yet, so a LOGSTYLE_DAY row gets its header
        // every time.
        LogSink *s = open(7, c.style);
        log_printf_ex(c.level, c.file, 12, 1, "msg %d", 7);
        auto &lines = received[s];
        // With LOGSTYLE_DAY the header is an emit of its own ahead of the message, which makes two
        // entries and leaves the message at the back.
        ASSERT_EQ(lines.size(), (c.style & LOGSTYLE_DAY) ? 2u : 1u);
        // regex_match has to cover the whole string, so an extra prefix or a missing newline fails
        // as well.
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(c.expect))) << lines.back();
        log_close(s);
    }
    program_info = saved;
}

TEST_F(LogFixture, DayHeaderOnceADay)
{
    LogSink *s = open(7, LOGSTYLE_DAY | LOGSTYLE_TIME);
    log_printf(LOGL_INFO, "f", 1, "one");
    log_printf(LOGL_INFO, "f", 1, "two");
    auto &lines = received[s];
    // One header and two messages: the second message finds today's date already stored in the
    // sink.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("\n\t\t[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4}\n"))) << lines[0];
    EXPECT_NE(s->header_year, 0u);
    /* A sink whose header date is another day gets a fresh header. */
    s->header_day = 0;
    // Day 0 is in no calendar, so the stored date differs whenever this runs. Header and message
    // bring the count from 3 to 5; lines is a reference into the map and sees them.
    log_printf(LOGL_INFO, "f", 1, "three");
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], lines[0]);
}

TEST_F(LogFixture, TwoSinksFormatTheSameArguments)
{
    LogSink *a = open(7, 0);
    LogSink *b = open(7, LOGSTYLE_LEVEL);
    // A va_list can be walked only once, so each sink needs its own copy of the arguments. Mixing
    // strings and integers makes a list that was already consumed show up in the second sink's
    // line.
    log_printf(LOGL_INFO, "f", 1, "%s=%d %s=%d", "alpha", 42, "beta", -7);
    ASSERT_EQ(received[a].size(), 1u);
    ASSERT_EQ(received[b].size(), 1u);
    EXPECT_EQ(received[a][0], "alpha=42 beta=-7\n");
    EXPECT_EQ(received[b][0], "INFO: alpha=42 beta=-7\n");
}

TEST_F(LogFixture, LevelAndCategoryFiltering)
{
    LogSink *s = open(3, 0);
    LogSink *other = open(7, 0, 2); /* a category log_printf never gives */
    for (int level = 0; level <= 7; level++)
        log_printf(level, nullptr, 0, "L%d", level);
    // A sink with maximum 3 takes levels 0 to 3 inclusive.
    EXPECT_EQ(received[s], (std::vector<std::string>{"L0\n", "L1\n", "L2\n", "L3\n"}));
    EXPECT_TRUE(received[other].empty());
    // Category 0 bypasses both filters: a debug line reaches the sink limited to level 3 and the
    // one whose mask is 2.
    log_printf_ex(LOGL_DEBUG, nullptr, 0, 0, "any");
    EXPECT_EQ(received[s].back(), "any\n");
    EXPECT_EQ(received[other].back(), "any\n");

    /* Lowering the level clears the mask's bits above it; raising it sets them again. */
    log_set_mask(other, 7, 1);
    // The call before this one gave the sink category 1, which log_printf uses. With the level now
    // at 2, an error (3) is dropped and "any\n" stays last; log_set_level alone then lets debug
    // lines through without the mask being given again.
    log_set_mask(other, 2, 1);
    log_printf(LOGL_ERROR, nullptr, 0, "err");
    EXPECT_EQ(received[other].back(), "any\n");
    log_set_level(other, 7);
    log_printf(LOGL_DEBUG, nullptr, 0, "dbg");
    EXPECT_EQ(received[other].back(), "dbg\n");
}

TEST(LogExpand, Directives)
{
    // The expanded text is still a printf format. Text inserted for %F therefore has its percent
    // signs doubled, "a%sb%.c" becoming "a%%sb%%.c", while %s, %5d and %% are passed on for the
    // later formatting. Everything after the first newline is dropped, and a newline is supplied
    // where there was none.
    struct Case {
        const char *format;
        const char *file;
        int err;
        const char *expect;
    } cases[] = {
        {"plain", "f.c", 0, "plain\n"},
        {"at %F:%L", "f.c", 0, "at f.c:33\n"},
        {"pct %F", "a%sb%.c", 0, "pct a%%sb%%.c\n"},
        {"%m!", "f.c", ENOENT, "No such file or directory!\n"},
        {"keep %s %5d %%", "f.c", 0, "keep %s %5d %%\n"},
        {"before\nafter", "f.c", 0, "before\n"},
        {"trailing %", "f.c", 0, "trailing %\n"},
        {"50%\nsecond line", "f.c", 0, "50%\n"}, /* the newline still ends the format */
        {"", "f.c", 0, "\n"},
    };
    for (const Case &c : cases) {
        // log_expand_format is given no size, so its caller has to provide LOG_LINE_MAX bytes.
        char out[LOG_LINE_MAX];
        log_expand_format(c.format, out, c.err, c.file, 33);
        EXPECT_STREQ(out, c.expect) << c.format;
    }
}

TEST(LogExpand, LongFormatStaysInsideItsBuffer)
{
    std::string fmt(5000, 'a');
    char out[LOG_LINE_MAX + 16];
    // With no zero bytes left in the buffer, strlen can stop only at a terminator that the
    // expansion wrote.
    memset(out, 'Z', sizeof out);
    log_expand_format(fmt.c_str(), out, 0, "f", 1);
    size_t n = strlen(out);
    EXPECT_EQ(n, size_t(LOG_LINE_MAX - 1));
    EXPECT_EQ(out[n - 1], '\n');
    /* Half a directive is never left at the end. */
    std::string pct = std::string(LOG_LINE_MAX - 3, 'a') + "%d";
    // After LOG_LINE_MAX - 3 letters there is room for one more character besides the newline and
    // terminator. A lone '%' would fit, yet the whole "%d" has to go, or the later formatting
    // would read a broken directive.
    log_expand_format(pct.c_str(), out, 0, "f", 1);
    EXPECT_EQ(std::string(out), std::string(LOG_LINE_MAX - 3, 'a') + "\n");
}

TEST_F(LogFixture, ErrnoTextAndPercentInsertedTexts)
{
    LogSink *s = open(7, 0);
    /* Called through a pointer: the compiler's printf check does not know %F. */
    int (*logf)(int, const char *, int, const char *, ...) = log_printf;
    // Set directly before the call, since %m takes its text from errno as it is on entry. The
    // value must also survive the call, so that logging does not disturb a caller's error
    // handling.
    errno = EACCES;
    logf(LOGL_ERROR, "we%dird.c", 5, "open: %m (%F) %s", "x");
    EXPECT_EQ(errno, EACCES);
    // The "%d" in the file name stays literal; if it were taken as a directive it would consume
    // the argument meant for %s.
    EXPECT_EQ(received[s].back(), "open: Permission denied (we%dird.c) x\n");
}

TEST_F(LogFixture, LongMessageIsCutAndTerminated)
{
    LogSink *s = open(7, LOGSTYLE_LEVEL);
    std::string big(3000, 'q');
    log_printf(LOGL_INFO, nullptr, 0, "%s", big.c_str());
    const std::string &line = received[s].back();
    // Prefix and message share the one limit, with a byte kept for the terminator. The cut also
    // takes the newline, which is why the last character is 'q'.
    EXPECT_EQ(line.size(), size_t(LOG_LINE_MAX - 1));
    EXPECT_EQ(line.substr(0, 6), "INFO: ");
    EXPECT_EQ(line.back(), 'q');
}

TEST_F(LogFixture, ClosedSinksDropLines)
{
    LogSink *s = open(7, 0);
    EXPECT_EQ(log_close(s), 0);
    EXPECT_EQ(closed[s], 1);
    // A closed sink is linked to itself, so it is out of the list and its own links stay valid.
    EXPECT_EQ(s->next, s);
    EXPECT_EQ(s->prev, s);
    ::testing::internal::CaptureStderr();
    log_printf(LOGL_ERROR, nullptr, 0, "dropped");
    // Having no open sink is not the same as never having had one: the raw standard-error form
    // does not come back.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(received[s].empty());

    LogSink *a = open(7, 0);
    LogSink *b = open(7, 0);
    log_close_all();
    // The counts are not reset by open, so 1 here also means that a did not get the pointer of the
    // sink closed above.
    EXPECT_EQ(closed[a], 1);
    EXPECT_EQ(closed[b], 1);
    log_printf(LOGL_ERROR, nullptr, 0, "dropped");
    EXPECT_TRUE(received[a].empty());
}

TEST_F(LogFixture, NewestSinkFirst)
{
    // A lambda passed as a plain function pointer cannot capture, so the record has to be static,
    // and it is cleared in case the test is repeated in one process.
    static std::vector<int> order;
    order.clear();
    LogSink *a = log_open_callback([](LogSink *, int32_t, const char *) { order.push_back(1); }, nullptr, 7, ~0u, 0);
    LogSink *b = log_open_callback([](LogSink *, int32_t, const char *) { order.push_back(2); }, nullptr, 7, ~0u, 0);
    opened.push_back(a);
    opened.push_back(b);
    log_printf(LOGL_INFO, nullptr, 0, "x");
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST_F(LogFixture, LinesStayWholeAcrossThreads)
{
    // record_emit takes no lock, so the vector stays intact only because the logger calls the sink
    // for one line at a time.
    LogSink *s = open(7, LOGSTYLE_LEVEL);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; i++)
                log_printf(LOGL_INFO, "f", 1, "thread %d line %d %s", t, i, "end");
        });
    for (auto &th : threads)
        th.join();
    auto &lines = received[s];
    // 8 threads times 500 lines. The order between threads is left open; what counts is that no
    // line is lost or mixed with another.
    ASSERT_EQ(lines.size(), 4000u);
    std::regex whole("INFO: thread [0-7] line [0-9]+ end\n");
    for (const auto &l : lines)
        ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

struct LogFileFixture : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char tmpl[] = "/tmp/logtestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A file that cannot be opened gives "<missing>", which a failed comparison shows as different
    // from an empty file.
    std::string slurp(const std::string &path)
    {
        FILE *f = fopen(path.c_str(), "r");
        if (f == nullptr)
            return "<missing>";
        std::string s;
        // An int, so that EOF stays distinct from a byte of value 0xFF.
        int c;
        while ((c = fgetc(f)) != EOF)
            s += static_cast<char>(c);
        fclose(f);
        return s;
    }
};

TEST_F(LogFileFixture, FileSinkAppendsWithOwnerOnlyMode)
{
    std::string path = dir + "/agent.log";
    { FILE *f = fopen(path.c_str(), "w"); fputs("old\n", f); fclose(f); chmod(path.c_str(), 0600); }
    LogSink *s = log_open_file(path.c_str(), 3, ~0u, 0);
    ASSERT_NE(s, nullptr);
    log_printf(LOGL_ERROR, nullptr, 0, "kept %d", 1);
    log_printf(LOGL_INFO, nullptr, 0, "filtered");
    // Closed before reading, so that lines still buffered have reached the file.
    log_close(s);
    EXPECT_EQ(slurp(path), "old\nkept 1\n");

    std::string fresh = dir + "/fresh.log";
    FILE *f = log_fopen_append(fresh.c_str());
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileFixture, RefusesWhatIsNotARegularFile)
{
    std::string target = dir + "/target";
    std::string link = dir + "/link.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string fifo = dir + "/fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The link's target does not exist, so following it with a creating open would make the file.
    // The fifo has no reader, so a plain blocking open for writing would hang the test instead of
    // returning null.
    for (const std::string &p : {link, fifo, dir}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(log_open_file(p.c_str(), 7, ~0u, 0), nullptr);
    }
    EXPECT_EQ(access(target.c_str(), F_OK), -1); /* the link was not followed */
}

TEST(LogFlags, StrToFlags)
{
    // The count passed in limits the search: "hidden" is the fourth entry and is unknown when the
    // count is 3.
    static const LogFlagName table[] = {{"net", 1}, {"sql", 2}, {"rpc", 4}, {"hidden", 8}};
    struct Case {
        const char *text;
        int count;
        int rc;
        uint32_t bits;
    } cases[] = {
        {"net", 4, 0, 1},     {"net,rpc", 4, 0, 5}, {"rpc,sql,net", 4, 0, 7}, {"Net", 4, -1, 0},
        {"net,,sql", 4, -1, 1}, {"", 4, -1, 0},     {"hidden", 3, -1, 0},     {"ne", 4, -1, 0},
    };
    for (const Case &c : cases) {
        // Starts from a value no row expects, which proves that the result is written on failure
        // too. Bits found before the bad name remain: "net,,sql" fails with bit 1 set.
        uint32_t bits = 99;
        EXPECT_EQ(str_to_flags(c.text, table, c.count, &bits), c.rc) << c.text;
        EXPECT_EQ(bits, c.bits) << c.text;
    }
    std::string huge(3000, 'n');
    uint32_t bits;
    EXPECT_EQ(str_to_flags(huge.c_str(), table, 4, &bits), -1);
}

} // namespace
