/* The test client's UDP calls against a scripted peer: a call whose datagram is lost is sent again with the same
 * transaction id, replies to other calls and datagrams over 8800 bytes are passed over, a call over 8800 bytes
 * is refused before sending, and a call left unanswered fails without spoiling the next one. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rpc/xdr_support.h"
#include "testclient/testclient.h"

namespace {

/* An accepted, successful reply with one result word. */
std::string reply(uint32_t xid, uint32_t result) { return words({xid, 1, 0, 0, 0, 0, result}); }

/* What the peer does with each call datagram it receives, in order. */
enum Act { DROP, ANSWER, STRAY_THEN_ANSWER, HUGE_THEN_ANSWER };

struct Peer {
    int fd = -1;
    uint16_t port = 0;
    std::vector<uint32_t> xids;  /* of the calls received */
    std::thread thread;

    explicit Peer(std::vector<Act> script)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sin;
        bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sin), &len);
        port = ntohs(sin.sin_port);
        thread = std::thread([this, script] { serve(script); });
    }
    void serve(const std::vector<Act> &script)
    {
        for (Act act : script) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 30000) != 1)
                return;
            char buf[9000];
            struct sockaddr_in from;
            socklen_t flen = sizeof from;
            ssize_t got = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &flen);
            if (got < 4)
                return;
            uint32_t xid = word_at(std::string(buf, static_cast<size_t>(got)), 0);
            xids.push_back(xid);
            auto put = [&](const std::string &d) {
                sendto(fd, d.data(), d.size(), 0, reinterpret_cast<struct sockaddr *>(&from), flen);
            };
            if (act == STRAY_THEN_ANSWER)
                put(reply(xid - 1, 1111));
            if (act == HUGE_THEN_ANSWER)
                put(reply(xid, 2222) + std::string(8800, '\0'));
            if (act != DROP)
                put(reply(xid, 7));
        }
    }
    /* Waits for the script's end. */
    void wait()
    {
        if (thread.joinable())
            thread.join();
    }
    ~Peer()
    {
        wait();
        close(fd);
    }
};

uint32_t call(TcConn *c, TcStatus *st)
{
    uint32_t got = 0;
    *st = tc_call(c, 9, nullptr, nullptr, reinterpret_cast<xdrproc_t>(xdr_uint32_t), &got);
    return got;
}

TEST(ClientUdp, LostCallsStrayAndOversizedReplies)
{
    std::vector<Act> script = {DROP, ANSWER, STRAY_THEN_ANSWER, HUGE_THEN_ANSWER, DROP, DROP, ANSWER};
    Peer peer(script);
    char err[256];
    TcConn *c = tc_open_kind(TC_KIND_UDP, "127.0.0.1", peer.port, 0, err, sizeof err);
    ASSERT_NE(c, nullptr) << err;
    tc_set_wait(c, 2000);
    TcStatus st;
    EXPECT_EQ(call(c, &st), 7u);  // the first datagram lost, the second answered
    EXPECT_EQ(st, TC_OK) << c->err;
    EXPECT_EQ(call(c, &st), 7u);  // the stray reply to an earlier xid passed over
    EXPECT_EQ(st, TC_OK) << c->err;
    EXPECT_EQ(call(c, &st), 7u);  // the datagram over 8800 bytes passed over
    EXPECT_EQ(st, TC_OK) << c->err;
    call(c, &st);                 // both datagrams lost: no reply
    EXPECT_EQ(st, TC_ERECV);
    EXPECT_EQ(c->closed, 0u);
    EXPECT_EQ(call(c, &st), 7u);  // and the next call is answered
    EXPECT_EQ(st, TC_OK) << c->err;
    tc_close(c);
    peer.wait();
    ASSERT_EQ(peer.xids.size(), script.size());
    EXPECT_EQ(peer.xids[0], peer.xids[1]);  // the retry keeps the transaction id
    EXPECT_NE(peer.xids[1], peer.xids[2]);
    EXPECT_EQ(peer.xids[4], peer.xids[5]);
    EXPECT_NE(peer.xids[5], peer.xids[6]);
}

bool_t put_bytes(XDR *x, void *p)
{
    std::string *s = static_cast<std::string *>(p);
    return xdr_opaque(x, s->data(), static_cast<u_int>(s->size()));
}

TEST(ClientUdp, CallsOverTheDatagramLimitAreNotSent)
{
    Peer peer({ANSWER});
    char err[256];
    TcConn *c = tc_open_kind(TC_KIND_UDP, "127.0.0.1", peer.port, 0, err, sizeof err);
    ASSERT_NE(c, nullptr) << err;
    // The call header of an AUTH_NONE call takes 40 bytes: 8760 bytes of arguments fill the datagram.
    std::string fits(TC_UDP_MAX - 40, 'a'), over(TC_UDP_MAX - 36, 'a');
    EXPECT_EQ(tc_call(c, 9, reinterpret_cast<xdrproc_t>(put_bytes), &over, nullptr, nullptr), TC_ESEND);
    uint32_t got = 0;
    EXPECT_EQ(tc_call(c, 9, reinterpret_cast<xdrproc_t>(put_bytes), &fits, reinterpret_cast<xdrproc_t>(xdr_uint32_t),
                      &got),
              TC_OK)
        << c->err;
    EXPECT_EQ(got, 7u);
    tc_close(c);
}

}  // namespace
