/* brvbroker: a small broker that starts the agent and plays the broker's side of the link.
 *
 *   brvbroker [-i] [-t transports] [-w ms] agent-path [agent options...]
 *   brvbroker --help      the usage on standard output, status 0
 *
 * It starts the agent with "+internal", sends the transport list (default "tcp"), prints the agent's reply on
 * the first line of standard output and then one line "<transport> <port>" per transport. From then on it waits:
 * SIGINT (Ctrl+C) or SIGTERM to the broker is passed to the agent as SIGTERM, and the broker ends with the
 * agent's exit status (128 + the signal when a signal ended the agent). When the exchange fails, the broker
 * stops the agent and ends with the agent's own status when it had already ended, else 1.
 *
 * -i asks for the inherited-descriptor form of the link, which the agent takes only in a test build told so by
 * its platform seam; -w limits the exchange (default 20000 ms). */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "broker/broker.h"

namespace {

const char usage_text[] =
    "usage: brvbroker [-i] [-t transports] [-w ms] agent-path [agent options...]\n"
    "  -t transports  comma-separated list of tcp, udp, spx (default tcp)\n"
    "  -w ms          limit of the exchange with the agent (default 20000)\n"
    "  -i             the inherited-descriptor form of the link (test builds only)\n"
    "Starts the agent, prints its reply and one line \"<transport> <port>\" per transport, then passes\n"
    "Ctrl+C and SIGTERM on to the agent. The agent's stand-in database instance is named by OCISQLITE_HOME.\n";

[[noreturn]] void usage()
{
    fputs(usage_text, stderr);
    exit(2);
}

/* The list's items, blanks around them removed, as the agent reads them. */
std::vector<std::string> list_items(const char *list)
{
    std::vector<std::string> items;
    if (*list == '\0')
        return items;
    std::string s(list);
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t b = item.find_first_not_of(" \t\r\n\f\v");
        size_t e = item.find_last_not_of(" \t\r\n\f\v");
        items.push_back(b == std::string::npos ? "" : item.substr(b, e - b + 1));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return items;
}

/* Stops the agent after a failed exchange and gives the broker's status. */
int give_up(BrokerChild *child)
{
    if (!broker_poll_exit(child)) {
        kill(child->pid, SIGTERM);
        broker_wait(child);
        return 1;
    }
    return child->status;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t form = BROKER_FORM_SOCKET;
    const char *transports = "tcp";
    int32_t timeout_ms = 20000;
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(usage_text, stdout);
        return 0;
    }
    int opt;
    while ((opt = getopt(argc, argv, "+it:w:")) != -1) {
        switch (opt) {
        case 'i':
            form = BROKER_FORM_INHERITED;
            break;
        case 't':
            transports = optarg;
            break;
        case 'w':
            timeout_ms = atoi(optarg);
            break;
        default:
            usage();
        }
    }
    if (optind >= argc)
        usage();

    /* Taken by sigwaitinfo below; blocked before the agent exists so that none is lost. */
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    BrokerChild child;
    char err[256];
    if (broker_start(&child, form, argv + optind, err, sizeof err) != 0) {
        fprintf(stderr, "brvbroker: %s\n", err);
        return 1;
    }
    char reply[BROKER_ANSWER_MAX];
    if (broker_exchange(&child, transports, timeout_ms, reply, sizeof reply, err, sizeof err) != 0) {
        fprintf(stderr, "brvbroker: %s\n", err);
        int status = give_up(&child);
        broker_release(&child);
        return status;
    }
    uint32_t ports[BROKER_ANSWER_MAX];
    size_t count = 0;
    std::vector<std::string> names = list_items(transports);
    printf("%s\n", reply);
    if (broker_parse_reply(reply, ports, BROKER_ANSWER_MAX, &count) == 0 && count == names.size())
        for (size_t i = 0; i < count; i++)
            printf("%s %u\n", names[i].c_str(), ports[i]);
    fflush(stdout);

    for (;;) {
        siginfo_t info;
        int sig = sigwaitinfo(&set, &info);
        if (sig < 0)
            continue; /* EINTR */
        if (sig == SIGINT || sig == SIGTERM)
            kill(child.pid, SIGTERM);
        if (broker_poll_exit(&child))
            break;
    }
    broker_release(&child);
    return child.status;
}
