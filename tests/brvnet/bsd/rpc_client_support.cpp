// Raw ONC RPC clients for transport tests; see rpc_client.h.
#include "rpc_client.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace brv_test {

// Supplies both ends of a hand-made RPC exchange. A test builds bytes with call_msg, wraps them
// with scrambled_record for a scrambled stream or sends them bare over UDP, and passes the answer
// from read_record or udp_recv to parse. On the server side test_dispatch answers the calls and
// counts its echoes in g_echo_runs, an atomic that server threads and the test can share. The
// sockets opened here get the receive time-out of set_guard, so a silent server makes a read fail.
std::atomic<int> g_echo_runs{0};

namespace {

struct Opaque {
    char *data;
    u_int len;
};

bool_t xdr_opaque_reply(XDR *x, Opaque *o) { return xdr_bytes(x, &o->data, &o->len, kMaxReply); }

void set_guard(int fd)
{
    struct timeval guard = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
}

}  // namespace

void test_dispatch(brv::SvcRequest *r, brv::SVCXPRT *x)
{
    uint32_t v = 0;
    switch (r->rq_proc) {
    case 1:
        if (!x->xp_ops->xp_getargs(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v)) {
            brv::svcerr_decode(x);
            return;
        }
        // Counted before the reply goes out, so a client that holds its reply already finds the
        // run in the counter.
        g_echo_runs++;
        v++;
        brv::svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v);
        return;
    case 3: {
        if (!x->xp_ops->xp_getargs(x, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &v) || v > kMaxReply) {
            brv::svcerr_decode(x);
            return;
        }
        // The Opaque below only points into body, which therefore has to live through the
        // svc_sendreply call. On the wire a length of 5 gives 12 bytes: the count word, 5 bytes of
        // z and 3 of padding.
        std::string body(v, 'z');
        Opaque o = {body.data(), v};
        brv::svc_sendreply(x, reinterpret_cast<xdrproc_t>(xdr_opaque_reply), &o);
        return;
    }
    default:
        brv::svcerr_noproc(x);
    }
}

// XORs the bytes with a stream drawn from seed, so a second call with the same seed undoes the
// first. Only the low byte of the state is used, and the seed itself serves the first byte: seed
// 0x105 turns a first byte 0x41 into 0x44.
std::string keystream(std::string bytes, uint32_t seed)
{
    uint32_t s = seed;
    for (char &c : bytes) {
        c = static_cast<char>(static_cast<unsigned char>(c) ^ (s & 0xFF));
        s = static_cast<uint32_t>(s * 1664525u + 1013904223u) % 4294967291u;  // wrapping, then the remainder
    }
    return bytes;
}

std::string call_msg(uint32_t xid, uint32_t proc, const std::string &args, uint32_t prog, uint32_t vers)
{
    return call_message(xid, proc, args, prog, vers);
}

std::string scrambled_record(const std::string &body, uint32_t seed)
{
    // The two top bits mark a last, scrambled fragment, and the length counts the seed word too: a
    // 40-byte body gives the header 0xC000002C. The seed travels unscrambled, as the receiver
    // needs it first.
    return be(0xC0000000u | static_cast<uint32_t>(body.size() + 4)) + be(seed) + keystream(body, seed);
}

bool send_all(int fd, const std::string &bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

namespace {
bool recv_all(int fd, char *buf, size_t n)
{
    while (n > 0) {
        ssize_t got = recv(fd, buf, n, 0);
        if (got <= 0)
            return false;
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}
}  // namespace

bool read_record(int fd, std::string *body, std::vector<uint32_t> *headers)
{
    body->clear();
    for (;;) {
        char h[4];
        if (!recv_all(fd, h, 4))
            return false;
        uint32_t hdr = word_at(std::string(h, 4), 0);
        if (headers)
            headers->push_back(hdr);
        bool scrambled = (hdr & 0x40000000u) != 0;
        uint32_t len = scrambled ? hdr & 0x3FFFFFFFu : hdr & 0x7FFFFFFFu;
        if (len > 1000000)
            return false;
        std::string frag(len, '\0');
        if (len && !recv_all(fd, frag.data(), len))
            return false;
        if (scrambled) {
            if (len < 4)
                return false;
            // A scrambled fragment starts with its own seed, so the stream begins anew for each
            // one: header 0xC000000C means 4 seed bytes and 8 bytes of body.
            frag = keystream(frag.substr(4), word_at(frag, 0));
        }
        *body += frag;
        if (hdr & 0x80000000u)
            return true;
    }
}

bool peer_closed(int fd)
{
    char c;
    // Only an orderly end gives 0; a time-out gives -1, and a byte still waiting gives 1 and is
    // consumed.
    return recv(fd, &c, 1, 0) == 0;
}

Reply parse(const std::string &body)
{
    Reply r;
    r.size = body.size();
    r.xid = word_at(body, 0);
    if (word_at(body, 4) != 1 || word_at(body, 8) != 0)
        return r;  // not an accepted reply
    // Offset 20 follows the xid, the message type, the reply status and an empty verifier (flavour
    // and zero length); a verifier with a body would move it.
    r.accept = static_cast<int>(word_at(body, 20));
    if (r.accept == SUCCESS && body.size() >= 28)
        r.value = word_at(body, 24);
    return r;
}

int connect_unix(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    set_guard(fd);
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof sun);
    sun.sun_family = AF_UNIX;
    if (path.size() >= sizeof sun.sun_path) {
        close(fd);
        return -1;
    }
    memcpy(sun.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connect_tcp(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    set_guard(fd);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int udp_socket()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    set_guard(fd);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    return fd;
}

bool udp_send(int fd, uint16_t port, const std::string &datagram)
{
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    return sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) ==
           static_cast<ssize_t>(datagram.size());
}

bool udp_recv(int fd, std::string *datagram)
{
    char buf[65536];
    ssize_t got = recv(fd, buf, sizeof buf, 0);
    if (got < 0)
        return false;
    datagram->assign(buf, static_cast<size_t>(got));
    return true;
}

bool udp_pending(int fd)
{
    char c;
    // Peeking leaves the datagram for udp_recv, and accepting 0 lets an empty datagram count as
    // waiting.
    return recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
}

PrivateTmpdir::PrivateTmpdir()
{
    const char *old = getenv("TMPDIR");
    // Keeps an unset TMPDIR apart from one set to an empty string, so that the destructor can
    // restore either state.
    had = old != nullptr;
    if (old)
        saved = old;
    char tmpl[] = "/tmp/brvtestXXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
        dir = tmpl;
        setenv("TMPDIR", dir.c_str(), 1);
    }
}

PrivateTmpdir::~PrivateTmpdir()
{
    if (had)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    if (!dir.empty()) {
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
}

}  // namespace brv_test
