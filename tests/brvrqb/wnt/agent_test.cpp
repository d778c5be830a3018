/* Process-level tests of the agent executable: usage text, log sinks, response files, console signals and
 * the exit statuses of every start-up road. */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ntagent.h"

namespace {

/* The banner names the platform and processor the program was really compiled for. */
TEST(AgentBanner, NamesTheBuildsPlatformAndProcessor)
{
#if defined(__linux__) && defined(__x86_64__)
    // The comparison is exact, so a change in the wording or the processor name fails here.
    EXPECT_STREQ(NTAGENT_COMPILED_FOR, "Compiled for Linux (x86_64)");
#elif defined(__linux__) && defined(__aarch64__)
    EXPECT_STREQ(NTAGENT_COMPILED_FOR, "Compiled for Linux (aarch64)");
#endif
#if !defined(_WIN64)
    // Covers processors for which there is no exact text above.
    EXPECT_EQ(std::string(NTAGENT_COMPILED_FOR).find("Win64"), std::string::npos);
#endif
    EXPECT_EQ(std::string(NTAGENT_COMPILED_FOR).find("unknown"), std::string::npos);
}

// Compared byte for byte with standard error. The platform line is joined in by literal
// concatenation, so NTAGENT_COMPILED_FOR must stay a string literal macro.
const char usage_golden[] =
    "Brevanta Oracle 11g Database Agent (multi threaded)\n"
    "Version 0.9 as of Mon Jul 09 2012 (Release 6.3 cvsid 00096)\n"
    NTAGENT_COMPILED_FOR "\n"
    "\n"
    "Usage:\n"
    "  brvagent [-CmijrlLd] [+noautocommit] [+maxrows num] [+initsql arg] [+jetfix]\n"
    "           [+norowsetlimit] [+loglevel num] [+logfile arg] [+debug]\n"
    "  +noautocommit    turn autocommit off by default\n"
    "  +maxrows         maximum allowed rows to fetch\n"
    "  +initsql         execute SQL from this file for every connection made\n"
    "  +jetfix          Jet Engine Compatibility Features\n"
    "  +norowsetlimit   turn off rowset size limit\n"
    "  +loglevel        log level\n"
    "  +logfile         log file\n"
    "  +debug           debug mode\n";

/* A running agent with its standard output and error on pipes. */
struct Agent {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    // Both wait_for and drain append to err, so after finish it holds everything the agent wrote,
    // including what was read while waiting.
    std::string out, err;
    int status = 0;

    // Forks and runs exe in tmpdir, with its output on pipes, an empty standard input and a
    // controlled environment. It returns without waiting, so the caller must call finish to reap
    // the child and close the pipes.
    void start(const char *exe, const std::vector<std::string> &args, const std::string &tmpdir,
               const std::vector<std::pair<std::string, std::string>> &env)
    {
        int o[2], e[2];
        ASSERT_EQ(pipe(o), 0);
        ASSERT_EQ(pipe(e), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(o[1], 1);
            dup2(e[1], 2);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            // With only descriptors 0 to 2 open in the test process, the pipes get 3, 4 and 5, 6.
            // This close is then what leaves descriptor 3 free in the agent, which the
            // inherited-descriptor case relies on.
            close(o[0]);
            close(e[0]);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            // Settings inherited from whoever runs the tests must not change the result;
            // POSIXLY_CORRECT, for one, alters how getopt orders words. The test's own variables
            // are set afterwards, so a test can still supply BRVCONFIG.
            unsetenv("BRVCONFIG");
            unsetenv("POSIXLY_CORRECT");
            for (const auto &kv : env)
                setenv(kv.first.c_str(), kv.second.c_str(), 1);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(exe));
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            chdir(tmpdir.c_str());
            execv(exe, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and 127 then shows up as the agent's status.
            _exit(127);
        }
        // While the parent held a write end, reads would never see end of file and drain would
        // hang.
        close(o[1]);
        close(e[1]);
        out_fd = o[0];
        err_fd = e[0];
    }

    /* Reads standard error until it holds text (the test's own time limit guards against a hang). */
    void wait_for(const std::string &text)
    {
        char buf[4096];
        // The search covers all text so far, so a line split across two reads is still found.
        while (err.find(text) == std::string::npos) {
            ssize_t n = read(err_fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            ASSERT_GT(n, 0) << "agent ended before \"" << text << "\"; stderr so far:\n" << err;
            err.append(buf, static_cast<size_t>(n));
        }
    }

    // Reads to end of file or error and then closes fd, so a descriptor can be drained only once.
    static void drain(int fd, std::string &into)
    {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            into.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    }

    /* Collects all output and the exit code; -1000 - signal when killed by a signal. */
    int finish()
    {
        // Output is drained before the wait because an agent blocked on a full pipe would never
        // exit.
        drain(err_fd, err);
        drain(out_fd, out);
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        // Death by SIGTERM (15) gives -1015, which cannot be mistaken for an exit status of 0 to
        // 255.
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - WTERMSIG(st);
        return status;
    }
};

/* A broker link that gives up at once, since no broker is there: the real link's failure road. */
const std::vector<std::pair<std::string, std::string>> no_broker = {{"BRV_SEAM_BROKER_TIMEOUT_MS", "0"}};
const std::string broker_failed = "Broker communication failed (110)\n";

// Gives each test a new directory that serves as the agent's working directory and its TMPDIR, so
// files() shows what a run left there. TearDown removes it with its contents.
struct AgentFixture : ::testing::Test {
    std::string dir;
    Agent agent;

    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/agenttestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    int run(const char *exe, const std::vector<std::string> &args,
            const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        // Starts from an empty Agent so that output of an earlier run does not mix in. The
        // finished one stays in place for checks on err, out and pid.
        agent = Agent();
        agent.start(exe, args, dir, env);
        return agent.finish();
    }
    // The order is whatever readdir gives, so compare the result only with an empty or one-name
    // list, or sort it first.
    std::vector<std::string> files()
    {
        std::vector<std::string> names;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
        return names;
    }
    std::string slurp(const std::string &path)
    {
        FILE *f = fopen(path.c_str(), "r");
        // A file that cannot be opened yields a marker text, which then appears in the failure
        // message of the comparison.
        if (f == nullptr)
            return "<missing>";
        std::string s;
        // An int keeps EOF apart from a byte of value 255.
        int c;
        while ((c = fgetc(f)) != EOF)
            s += static_cast<char>(c);
        fclose(f);
        return s;
    }
    void write_file(const std::string &name, const std::string &text)
    {
        FILE *f = fopen((dir + "/" + name).c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
    }
};

TEST_F(AgentFixture, UsageTextBeforeAnythingIsTouched)
{
    const std::vector<std::vector<std::string>> lines = {
        {},                                     /* no internal */
        {"-l", "7", "-d"},                      /* no internal, even with sinks asked for */
        {"+internal", "x", "+log", "3"},        /* ambiguous */
        {"+internal", "x", "--debug=1"},        /* flag with a value */
        {"+internal", "x", "-l"},               /* missing value */
        {"-l", "7", "+internal", "x", "--bogus"},
    };
    for (const auto &args : lines) {
        SCOPED_TRACE(args.empty() ? "(none)" : args.back());
        // BRVCONFIG names a file that does not exist. Since standard error must equal the usage
        // text alone, any complaint about that file would fail the test.
        EXPECT_EQ(run(BRV_AGENT_EXE, args, {{"BRVCONFIG", dir + "/no-such.ini"}}), 1);
        EXPECT_EQ(agent.err, usage_golden);
        EXPECT_EQ(agent.out, "");
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(AgentFixture, WithoutSinksLinesGoRawToStderr)
{
    EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"+internal", "x"}, no_broker), 1);
    EXPECT_EQ(agent.err, "server starting\n" + broker_failed + "server shutting down\n");
    EXPECT_TRUE(files().empty());
}

TEST_F(AgentFixture, LogFileInTheTemporaryDirectory)
{
    EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"-l6", "+internal", "x"}, no_broker), 1);
    EXPECT_EQ(agent.err, "");
    // The log name contains the agent's process id, which start saved and finish leaves in place.
    std::string name = "brvagent." + std::to_string(agent.pid) + ".log";
    ASSERT_EQ(files(), std::vector<std::string>{name});
    std::string text = slurp(dir + "/" + name);
    // regex_match must cover the whole text, so an extra or missing line fails too. The file opens
    // with an empty line and a date heading, then each line carries its time.
    EXPECT_TRUE(std::regex_match(text, std::regex("\n\t\t[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4}\n"
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} server starting\n"
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} Broker communication failed \\(110\\)\n"
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} server shutting down\n")))
        << text;
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentFixture, LinesAboveTheLevelAreNotWritten)
{
    // At level 3 the starting and shutting-down lines are missing while the engine error stays.
    // Status 2 belongs to the engine failure; a broker failure gives 1.
    EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"+internal", "x", "+loglevel=3", "+logfile", dir + "/a.log"},
                  {{"BRV_SEAM_ENGINE", "1"}}),
              2);
    std::string text = slurp(dir + "/a.log");
    EXPECT_TRUE(std::regex_match(text, std::regex("\n\t\t[^\n]+\n[0-9:]{8} unable to initialize database engine\n")))
        << text;
}

TEST_F(AgentFixture, DebugSinkPrefixesTheProgramName)
{
    EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"-d", "+internal", "x"}, no_broker), 1);
    EXPECT_EQ(agent.err, "brvagent: server starting\nbrvagent: " + broker_failed + "brvagent: server shutting down\n");
}

TEST_F(AgentFixture, UnsafeLogFileGivesNoFileSink)
{
    std::string target = dir + "/target";
    ASSERT_EQ(symlink(target.c_str(), (dir + "/link.log").c_str()), 0);
    // Opening a FIFO for plain writing blocks until a reader comes, and there is none, so an agent
    // that did so would hang here.
    ASSERT_EQ(mkfifo((dir + "/fifo.log").c_str(), 0600), 0);
    for (const char *name : {"link.log", "fifo.log"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"+internal", "x", "-l", "7", "-L", dir + "/" + name}, no_broker), 1);
        EXPECT_EQ(agent.err, "server starting\n" + broker_failed + "server shutting down\n"); /* no sink: raw form */
    }
    // The link's target never existed, so finding it now would mean the agent had created it
    // through the link.
    EXPECT_EQ(access(target.c_str(), F_OK), -1);
}

TEST_F(AgentFixture, ResponseFile)
{
    // The quoted value holds a space and the options stand on two lines. The program-name prefix
    // in the output shows that -d on the second line took effect.
    write_file("args", "+internal 'from file'\n-d\n");
    EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"@" + dir + "/args"}, no_broker), 1);
    EXPECT_EQ(agent.err, "brvagent: server starting\nbrvagent: " + broker_failed + "brvagent: server shutting down\n");

    EXPECT_EQ(run(BRV_AGENT_EXE, {"@" + dir + "/args", "-l", "1"}), 1); /* not last: an ordinary word */
    EXPECT_EQ(agent.err, usage_golden);

    // The missing file is reported before the agent says it is starting, so only the shutdown line
    // follows.
    EXPECT_EQ(run(BRV_AGENT_EXE, {"+internal", "x", "@" + dir + "/missing"}), 1);
    EXPECT_EQ(agent.err, "unable to open response file " + dir + "/missing\nserver shutting down\n");
}

TEST_F(AgentFixture, PlatformTestFollowsTheParse)
{
    EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"+internal", "x"}, {{"BRV_SEAM_PLATFORM", "3"}}), 1);
    EXPECT_EQ(agent.err, "this version of windows is not supported\n");
    // The platform is still the unsupported one, but the bad option is found first and the usage
    // text wins.
    EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"+bogus"}, {{"BRV_SEAM_PLATFORM", "3"}}), 1);
    EXPECT_EQ(agent.err, usage_golden);
    /* The inherited-descriptor form: descriptor 3 is not open in the agent. */
    EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"+internal", "3,4,5"}, {{"BRV_SEAM_PLATFORM", "1"}}), 1);
    // no_broker is not passed in this run, so the failure comes from the descriptor and not from a
    // zero timeout.
    EXPECT_EQ(agent.err, "server starting\nBroker communication failed (9)\nserver shutting down\n");
}

TEST_F(AgentFixture, StartUpFailureRoads)
{
    EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"+internal", "x"}, {{"BRV_SEAM_ENGINE", "1"}}), 2);
    EXPECT_EQ(agent.err, "server starting\nunable to initialize database engine\nserver shutting down\n");
    // The broker setting takes the agent past the link, and the second one makes svc_run return.
    // That return counts as a failure, hence status 1.
    EXPECT_EQ(run(BRV_AGENT_SEAMS_EXE, {"+internal", "x"}, {{"BRV_SEAM_BROKER", "1"}, {"BRV_SEAM_SVC_RUN", "return"}}),
              1);
    EXPECT_EQ(agent.err, "server starting\nsvc_run() returned\nserver shutting down\n");
}

TEST_F(AgentFixture, ConsoleSignalsStopTheAgent)
{
    struct Case {
        int sig;
        const char *line; /* the console line, empty for none */
        // An exit status keeps only the low eight bits, so 999 arrives as 999 - 3 * 256 = 231.
        int status;
    } cases[] = {
        {SIGINT, "<ctrl-C>\n", 0},
        {SIGQUIT, "<ctrl-Break>\n", 0},
        {SIGHUP, "foreground window closed\n", 0},
        {SIGPWR, "received system shutdown request\n", 999 & 0xFF},
        {SIGTERM, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sig);
        agent.start(BRV_AGENT_SEAMS_EXE, {"+internal", "x"}, dir, {{"BRV_SEAM_BROKER", "1"}});
        // A signal that came too early could meet its default action; SIGINT would then end the
        // agent with -1002 instead of 0.
        agent.wait_for("server starting\n");
        kill(agent.pid, c.sig);
        EXPECT_EQ(agent.finish(), c.status);
        EXPECT_EQ(agent.err, std::string("server starting\n") + c.line + "server shutting down\n");
        // Without a new Agent, wait_for would find the last round's starting line in err and
        // return at once.
        agent = Agent();
    }
}

TEST_F(AgentFixture, ExitHookReturningOneKeepsTheAgentRunning)
{
    /* The test hook keeps the agent running for its first call only. */
    agent.start(BRV_AGENT_SEAMS_EXE, {"+internal", "x", "-d"}, dir,
                {{"BRV_SEAM_BROKER", "1"}, {"BRV_SEAM_EXIT_HOOK", "1"}});
    agent.wait_for("server starting\n");
    kill(agent.pid, SIGINT);
    // Waiting for the hook's line proves that SIGINT has been handled and survived before SIGTERM
    // is sent.
    agent.wait_for("exit hook 2 -> 1\n");
    kill(agent.pid, SIGTERM);
    EXPECT_EQ(agent.finish(), 0);
    // The hook's first number is the signal, 2 for SIGINT and 15 for SIGTERM, and the second is
    // its answer: 1 keeps the agent running, 0 lets it stop. SIGTERM has no console line of its
    // own.
    EXPECT_EQ(agent.err, "brvagent: server starting\nbrvagent: <ctrl-C>\nbrvagent: exit hook 2 -> 1\n"
                         "brvagent: exit hook 15 -> 0\nbrvagent: server shutting down\n");
}

} // namespace
