/* Helpers of the end-to-end database sessions: a demo instance made by ocisqlite-admin, the broker program
 * with the agent serving it over the transports asked for, and a client speaking the calls of a session over
 * any transport (TCP in clear, scrambled or through TLS; UDP; SPX). */
#ifndef BRV_TESTS_E2E_SESSION_SUPPORT_H
#define BRV_TESTS_E2E_SESSION_SUPPORT_H

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "testclient/testclient.h"
#include "util/dataset.h"

namespace e2e {

enum : uint32_t {
    P_GETINFO = 1,
    P_GETERRORS = 3,
    P_ENVOPEN = 4,
    P_ENVCLOSE = 5,
    P_CONNECT = 6,
    P_DISCONNECT = 7,
    P_ALLOC = 8,
    P_FREE = 9,
    P_PREPARE = 12,
    P_SETPARAMS = 13,
    P_EXECUTE = 14,
    P_FETCH = 20,
    P_CLOSE = 21,
    P_COMMIT = 22,
    P_ROLLBACK = 23,
};

constexpr uint32_t ATTR_AGENT_TYPE = 0x11010000u;
constexpr uint32_t ATTR_AUTOCOMMIT = 0x22030000u;

/* Runs an administration command of the instance (input, when given, as the first line of standard input);
 * its standard output. A failing command fails the running test. */
std::string admin(const std::string &args, const std::string &input = "");
/* The rest of the first line of text that starts with key; empty when none does. */
std::string line_value(const std::string &text, const std::string &key);

/* A parameter dataset of n rows: an integer column and, with texts, a string column (freed by set_params). */
Dataset *params(const std::vector<int32_t> &ns, const std::vector<std::string> &texts = {});
/* A cell of a fetched dataset as text: integers in decimal, texts as they stand, "<null>" for null. */
std::string cell_text(const Dataset &ds, uint32_t col, uint32_t row);

/* How a client reaches the agent. */
struct Transport {
    const char *name;
    const char *listener; /* the broker's transport item */
    uint32_t kind;        /* TC_KIND_* */
    uint32_t scramble;    /* the client scrambles what it sends; the agent scrambles by its settings */
    bool tls;             /* switched to TLS before the first call of the session */
    const char *settings; /* of the BRVCONFIG file; "%KEYDIR%" stands for the agent's directory */
};
/* Test parameters show by name. */
void PrintTo(const Transport &t, std::ostream *os);

/* One client: a connection to the agent and the calls of a session. */
struct Client {
    TcConn *c = nullptr;
    uint32_t env = 0, conn = 0;
    std::string connect_message; /* of the last connect */

    Client(uint32_t kind, uint16_t port, uint32_t scramble = 0);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    /* The key-file set-up (22, a context made before, is fine), the start request and the handshake. */
    bool start_tls(const std::string &keyfile);
    /* Closes the socket at once, whatever the agent is doing for this client. */
    void drop();

    uint32_t handle_call(uint32_t proc, uint32_t handle);
    uint32_t handle_result(uint32_t proc, uint32_t handle, uint32_t *out);
    uint32_t open_env();
    std::string agent_type();
    uint32_t connect(const std::string &user, const std::string &pw);
    uint32_t autocommit(int32_t on);
    uint32_t prepare(uint32_t cursor, const char *sql);
    /* the dataset is freed here after it was sent */
    uint32_t set_params(uint32_t cursor, Dataset *ds);
    /* rows as "a,b;a,b"; the result code in *rc_out, or expected to be RC_OK without it */
    std::string fetch(uint32_t cursor, uint16_t n, uint32_t *rc_out = nullptr);
    /* records of the handle's list as "native:text|..." */
    std::string errors(uint32_t handle);
    /* a cursor with sql prepared and executed; the cursor handle */
    uint32_t run(const char *sql, Dataset *ds = nullptr);
    /* run, fetch up to 100 rows, free */
    std::string query(const char *sql, Dataset *ds = nullptr);

    /* environment, agent-type item, connect, each checked */
    void open(const std::string &user, const std::string &pw);
    /* disconnect and environment close, checked */
    void close();
};

/* The broker program with the agent on a fresh demo instance, in a temporary directory of its own. While it
 * runs, TMPDIR of the test process points at that directory, where the client finds the SPX sockets. */
struct DemoAgent {
    TempDir dir;
    std::string home, demo_pw, keyfile;
    Process broker;
    std::map<std::string, uint16_t> ports;
    bool had_tmpdir = false;
    std::string old_tmpdir;
    Env extra_env; /* more environment of the broker and the agent (driver settings), set before start */
    std::string agent_exe; /* the agent the broker starts; empty: the agent built for use */

    /* Makes the instance, writes settings (with "%KEYDIR%" replaced by the directory) as the BRVCONFIG file
     * when given, writes a key file when with_key, and starts the broker with listeners (a list such as
     * "tcp,udp"); false when any step failed. */
    bool start(const std::string &listeners, const std::string &settings = "", bool with_key = false);
    /* Stops the broker and with it the agent; the broker's exit status. */
    int stop();
    ~DemoAgent();

    /* A client of the transport: connected, and switched to TLS when the transport asks for it. */
    std::unique_ptr<Client> client(const Transport &t);
    /* A new user of the demo database; its password. */
    std::string create_user(const std::string &user);
    /* Runs an SQL script as user, through the administration program. */
    void run_script(const std::string &user, const std::string &sql);
    std::string log() const { return slurp(dir.file("agent.log")); }
};

}  // namespace e2e

#endif
