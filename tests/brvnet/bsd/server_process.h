// The test server as a child process (rpc_test_server.cpp): started with options, its port read from its
// first line of output, stopped at the end. Plain C++: no RPC headers, so that tests built on libtirpc's
// client side can use it.
#ifndef BRV_TESTS_BRVNET_BSD_SERVER_PROCESS_H
#define BRV_TESTS_BRVNET_BSD_SERVER_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

struct ServerProcess {
    pid_t pid = -1;
    unsigned port = 0;
    // Starts the server; false (with a message in *why) when it does not come up.
    bool start(const std::vector<std::string> &options, std::string *why);
    void stop();
    bool alive();
    ~ServerProcess() { stop(); }
};

// Runs a command line through the shell; its standard output and error together, and its exit status.
std::string run_command(const std::string &command, int *status);

#endif
