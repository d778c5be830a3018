/* Helpers of the end-to-end tests: a temporary directory, processes with captured output, the agent started
 * through the broker's code, and a small hand-made ONC RPC client over TCP (call messages built word by word,
 * so that a test can send exactly the bytes it means, malformed ones included). */
#ifndef BRV_TESTS_E2E_SUPPORT_H
#define BRV_TESTS_E2E_SUPPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "broker/broker.h"
#include "rpc/xdr_support.h"

namespace e2e {

using Env = std::vector<std::pair<std::string, std::string>>;

/* A fresh directory under /tmp, removed with everything in it. */
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string &name) const { return path + "/" + name; }
    void write(const std::string &name, const std::string &text) const;
};

std::string slurp(const std::string &path);

/* A child process with standard output and error on pipes. */
struct Process {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string out, err;
    int status = -1; /* exit status, or 128 + signal */

    /* Starts argv with the environment changes env (TMPDIR, BRVCONFIG and the seams cleared first). */
    bool start(const std::vector<std::string> &argv, const Env &env);
    /* Reads standard output until it holds n lines; false when the process closed it first. */
    bool read_lines(size_t n, double limit_s = 60);
    std::vector<std::string> lines() const;
    /* Collects the rest of the output and the exit status. */
    int finish();
    ~Process();
};

/* The agent started through the broker's code: a test build when seams are needed, its log in dir. */
struct Agent {
    BrokerChild child;
    std::string reply;
    std::vector<uint32_t> ports;
    std::string error; /* of a failed exchange */
    bool started = false;

    /* Sets the environment for the child, starts it and exchanges transports; false when the exchange
     * failed (error says why; the agent may still be running or have ended). */
    bool start(const std::string &exe, const std::vector<std::string> &options, const std::string &tmpdir,
               const Env &env, const std::string &transports = "tcp", uint32_t form = BROKER_FORM_SOCKET);
    int stop(int sig = 15);
    int wait();
    ~Agent();
};

/* Threads and open descriptors of a process, from /proc. */
int thread_count(pid_t pid);
int fd_count(pid_t pid);
/* Waits until f() returns want, up to limit_s seconds; the last value seen. */
int wait_value(int want, double limit_s, int (*f)(pid_t), pid_t pid);

/* ---- the RPC client ---- */

struct Cred {
    uint32_t flavour;
    std::string body;
};

/* An AUTH_UNIX credential body: stamp, machine name, uid, gid, group ids. */
std::string auth_unix_body(const std::string &machine, uint32_t uid, uint32_t gid, const std::vector<uint32_t> &gids);

/* One call message: xid, CALL, the RPC version, program, version, procedure, credential, verifier. */
std::string call_message(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, const Cred &cred = {0, ""},
                         const Cred &verf = {0, ""}, uint32_t rpcvers = 2, uint32_t direction = 0);
/* The message as one record (one last fragment). */
using ::record;

struct Reply {
    uint32_t xid = 0;
    uint32_t reply_stat = 99;  /* 0 accepted, 1 denied */
    uint32_t stat = 99;        /* accept_stat or reject_stat */
    uint32_t auth_stat = 99;   /* denied with AUTH_ERROR */
    uint32_t low = 0, high = 0; /* mismatch */
    uint32_t first_header = 0; /* the first fragment header as received */
};

int tcp_connect(uint16_t port);
bool send_all(int fd, const std::string &bytes);
/* Reads one reply record within limit_s seconds; false on time-out, end of file or a malformed reply. A
 * scrambled fragment is not read: its header is kept in first_header and false returned. */
bool read_reply(int fd, Reply *reply, double limit_s = 20);
/* True once the peer closed the connection (end of file) within limit_s seconds. */
bool wait_closed(int fd, double limit_s);

}  // namespace e2e

#endif
