// Raw ONC RPC clients for tests of the transports: call messages built by hand, record marking (plain and
// scrambled) for stream sockets, single datagrams for UDP, and a small test program to call.
#ifndef BRV_TESTS_BRVNET_BSD_RPC_CLIENT_H
#define BRV_TESTS_BRVNET_BSD_RPC_CLIENT_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "rpc/svc.h"
#include "rpc/xdr_support.h"

namespace brv_test {

// The test program: procedure 1 answers its u32 argument + 1 (and counts its executions), procedure 3 answers
// an opaque of the u32 length it is given (at most kMaxReply), every other procedure PROC_UNAVAIL.
const uint32_t kTestProg = 400700, kTestVers = 1;
const uint32_t kMaxReply = 20000;
extern std::atomic<int> g_echo_runs;
void test_dispatch(brv::SvcRequest *r, brv::SVCXPRT *x);

using ::be;
using ::record;
using ::word_at;
std::string keystream(std::string bytes, uint32_t seed);

// A call message with AUTH_NONE credential and verifier, then the argument bytes.
std::string call_msg(uint32_t xid, uint32_t proc, const std::string &args = "", uint32_t prog = kTestProg,
                      uint32_t vers = kTestVers);
std::string scrambled_record(const std::string &body, uint32_t seed);

bool send_all(int fd, const std::string &bytes);
// One reply record from a stream socket, unscrambled; its fragment headers in *headers.
bool read_record(int fd, std::string *body, std::vector<uint32_t> *headers = nullptr);
// True when the peer has closed the stream (waits for it, bounded by the socket's receive time-out).
bool peer_closed(int fd);

struct Reply {
    uint32_t xid = 0;
    int accept = -1;    // accept status of an accepted reply
    uint32_t value = 0; // the first result word
    size_t size = 0;    // bytes of the whole reply
};
Reply parse(const std::string &body);

// A stream client: a Unix-domain (SPX stand-in) or loopback TCP socket with a receive guard, so that a broken
// server fails a test instead of hanging it. -1 when it cannot connect.
int connect_unix(const std::string &path);
int connect_tcp(uint16_t port);
// A UDP socket on loopback with a receive guard.
int udp_socket();
bool udp_send(int fd, uint16_t port, const std::string &datagram);
// The next datagram, waiting at most the guard; false when none came.
bool udp_recv(int fd, std::string *datagram);
// True when a datagram is waiting now.
bool udp_pending(int fd);

// A temporary directory of the test's own as TMPDIR while it lives (removed with its contents), so that SPX
// socket files of tests running side by side never meet.
struct PrivateTmpdir {
    PrivateTmpdir();
    ~PrivateTmpdir();
    std::string dir;
    std::string saved;
    bool had = false;
};

}  // namespace brv_test

#endif
