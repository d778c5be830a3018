// The test server as a child process; see server_process.h.
#include "server_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks the test server with its standard output on a pipe and reads the first line to learn the
// port; no usable number there counts as a failed start. The pid links the methods: it is positive
// once a child was forked, alive() polls it, and stop() kills and reaps the child and sets it back
// to -1. run_command stands apart and runs a shell command to its end.
bool ServerProcess::start(const std::vector<std::string> &options, std::string *why)
{
    int out[2];
    if (pipe(out) != 0) {
        *why = "pipe failed";
        return false;
    }
    pid = fork();
    if (pid < 0) {
        *why = "fork failed";
        return false;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(BRV_RPC_TEST_SERVER));
        for (const auto &o : options)
            argv.push_back(const_cast<char *>(o.c_str()));
        argv.push_back(nullptr);
        execv(BRV_RPC_TEST_SERVER, argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // With this copy left open, the read below would never see the end of file when the child dies
    // early.
    close(out[1]);
    std::string line;
    char c;
    for (;;) {
        struct pollfd p = {out[0], POLLIN, 0};
        // The 20 seconds apply to each byte anew, not to the whole line.
        if (poll(&p, 1, 20000) <= 0)
            break;
        ssize_t n = read(out[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    close(out[0]);
    port = static_cast<unsigned>(atoi(line.c_str()));
    if (port == 0) {
        *why = "the test server printed no port: '" + line + "'";
        stop();
        return false;
    }
    return true;
}

bool ServerProcess::alive()
{
    if (pid <= 0)
        return false;
    int st;
    return waitpid(pid, &st, WNOHANG) == 0;
}

void ServerProcess::stop()
{
    // kill with -1 would signal every process the user may reach, so an unset pid must not get
    // that far.
    if (pid > 0) {
        kill(pid, SIGKILL);
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
}

std::string run_command(const std::string &command, int *status)
{
    std::string out;
    FILE *f = popen((command + " 2>&1").c_str(), "r");
    if (!f) {
        *status = -1;
        return out;
    }
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // A command that did not exit by itself, such as one killed by a signal, is reported as -1.
    int st = pclose(f);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}
