/* Stopping the serving agent: the console signals and the broker's SIGTERM end it with the right status and
 * "server shutting down" in its log, with a client connected; the broker program passes its signals on and
 * ends with the agent's status. */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace e2e;

struct StopCase {
    int sig;
    const char *line; /* the console line in the log, empty for none */
    int status;
};

const StopCase kStops[] = {
    {SIGINT, "<ctrl-C>", 0},
    {SIGTERM, "", 0},
    {SIGQUIT, "<ctrl-Break>", 0},
    {SIGHUP, "foreground window closed", 0},
    {SIGPWR, "received system shutdown request", 999 & 0xFF},
};

TEST(Signals, EndTheServingAgent)
{
    for (const StopCase &c : kStops) {
        SCOPED_TRACE(c.sig);
        TempDir dir;
        Agent agent;
        ASSERT_TRUE(agent.start(BRV_AGENT_EXE, {"+loglevel", "7", "+logfile", dir.file("agent.log")}, dir.path, {}))
            << agent.error;
        int fd = tcp_connect(static_cast<uint16_t>(agent.ports[0]));
        ASSERT_TRUE(send_all(fd, record(call_message(1, 300272, 2, 0))));
        Reply r;
        ASSERT_TRUE(read_reply(fd, &r)); /* serving, with a connection thread alive */
        EXPECT_EQ(agent.stop(c.sig), c.status);
        std::string log = slurp(dir.file("agent.log"));
        EXPECT_NE(log.find(std::string(c.line) + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("server shutting down\n"), std::string::npos) << log;
        EXPECT_TRUE(wait_closed(fd, 10));
        close(fd);
    }
}

TEST(Signals, BrokerProgramPassesItsSignalsOn)
{
    struct Case {
        int to_broker; /* 0: the signal goes to the agent itself */
        int to_agent;
        int status;
    } cases[] = {
        {SIGINT, 0, 0},
        {SIGTERM, 0, 0},
        {0, SIGPWR, 999 & 0xFF}, /* the broker ends with the agent's status */
        {0, SIGKILL, 128 + SIGKILL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.to_broker) + "/" + std::to_string(c.to_agent));
        TempDir dir;
        Process broker;
        ASSERT_TRUE(broker.start({BRV_BROKER_EXE, BRV_AGENT_EXE, "-l", "7", "-L", dir.file("agent.log")},
                                 {{"TMPDIR", dir.path}}));
        ASSERT_TRUE(broker.read_lines(2)) << broker.out;
        if (c.to_broker != 0) {
            kill(broker.pid, c.to_broker);
        } else {
            std::string children = slurp("/proc/" + std::to_string(broker.pid) + "/task/" +
                                         std::to_string(broker.pid) + "/children");
            pid_t agent = static_cast<pid_t>(atoi(children.c_str()));
            ASSERT_GT(agent, 0);
            kill(agent, c.to_agent);
        }
        EXPECT_EQ(broker.finish(), c.status) << broker.err;
        if (c.to_agent != SIGKILL) {
            EXPECT_NE(slurp(dir.file("agent.log")).find("server shutting down\n"), std::string::npos);
        }
    }
}

}  // namespace
