// Listeners of every kind, in any order and mix, served from one loop: a thread that waits on the listeners'
// sockets and hands the ready ones to svc_getreqset, as the main loop does. Each listener must answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "brvnet/bsd/net_ipx.h"
#include "brvnet/bsd/svc.h"
#include "brvnet/bsd/svc_spx.h"
#include "brvnet/bsd/svc_tcp.h"
#include "rpc_client.h"

namespace brv {
namespace {

using namespace brv_test;

// Runs five mixes of UDP, TCP and SPX listeners through one poll loop on a second thread, while
// the test thread calls each listener in turn as its client. The names in a request string become
// transport kinds here, with TADDR_NONE for an unknown name, and the kind later picks how
// call_listener connects. The loop thread holds plain pointers to the listeners, so it has to be
// stopped and joined before they are destroyed.
uint32_t kind_of(const std::string &name)
{
    if (name == "udp")
        return TADDR_UDP;
    if (name == "tcp")
        return TADDR_TCP;
    if (name == "spx")
        return TADDR_SPX;
    return TADDR_NONE;
}

// The serving loop: until a byte arrives on the stop pipe.
void serve(std::vector<SVCXPRT *> listeners, int stop)
{
    for (;;) {
        std::vector<struct pollfd> fds;
        for (SVCXPRT *x : listeners)
            fds.push_back({x->xp_sock, POLLIN, 0});
        // The stop pipe goes last, so fds.back() finds it and the scan below stops one entry
        // short: with three listeners there are four entries and i runs from 0 to 2.
        fds.push_back({stop, POLLIN, 0});
        // With no timeout, poll returns early only on an error such as an interrupting signal, and
        // then the wait starts over.
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds.back().revents)
            return;
        SvcSocketSet ready;
        ready.fd_count = 0;
        for (size_t i = 0; i + 1 < fds.size(); i++)
            if (fds[i].revents)
                ready.fd_array[ready.fd_count++] = fds[i].fd;
        svc_getreqset(&ready);
    }
}

// Connection threads finish some time after their client closes, so the counts are polled for up
// to 2000 passes of 10 ms, about 20 seconds. Both counts must match in the same pass.
bool connections_reach(int tcp, int spx)
{
    for (int i = 0; i < 2000; i++) {
        if (svctcp_connection_count() == tcp && svcspx_connection_count() == spx)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One call to the listener over its own kind of transport; the reply's value, or 0 when none came.
uint32_t call_listener(SVCXPRT *x, uint32_t kind, uint32_t xid, uint32_t arg)
{
    std::string call = call_msg(xid, 1, be(arg));
    std::string reply;
    if (kind == TADDR_UDP) {
        int fd = udp_socket();
        bool ok = udp_send(fd, x->xp_port, call) && udp_recv(fd, &reply);
        close(fd);
        // A reply with another xid counts as no reply. The 0 cannot pass for an answer, because
        // the test expects arg + 1, which is at least 1.
        return ok && parse(reply).xid == xid ? parse(reply).value : 0;
    }
    int fd = -1;
    if (kind == TADDR_TCP) {
        fd = connect_tcp(x->xp_port);
    } else {
        char path[NET_IPX_PATH_ROOM];
        if (net_ipx_path(path, sizeof path, x->xp_port) == 0)
            fd = connect_unix(path);
    }
    if (fd < 0)
        return 0;
    // TCP and SPX are byte streams, so the call needs record marking to show where it ends; the
    // UDP branch sends the bare message as one datagram.
    bool ok = send_all(fd, record(call)) && read_record(fd, &reply);
    close(fd);
    return ok && parse(reply).xid == xid ? parse(reply).value : 0;
}

TEST(TransportMix, EveryListenerAnswersInAnyOrder)
{
    const char *requests[] = {"udp,tcp", "spx", "tcp,udp,spx", "spx,udp,tcp", "udp,spx,spx,tcp,udp"};
    PrivateTmpdir tmp;
    ASSERT_FALSE(tmp.dir.empty());
    // The counts cover the whole process, so the test compares with their starting values and not
    // with zero.
    int base_tcp = svctcp_connection_count(), base_spx = svcspx_connection_count();
    svc_set_buffer_sizes(0, 0);
    for (const char *request : requests) {
        SCOPED_TRACE(request);
        std::vector<SVCXPRT *> listeners;
        std::vector<uint32_t> kinds;
        std::stringstream items(request);
        std::string item;
        while (std::getline(items, item, ',')) {
            TransportAddress a;
            taddr_init(&a, kind_of(item));
            int32_t sock = -1;
            SVCXPRT *x = svc_listener_create(&a, &sock, kTestProg, kTestVers, test_dispatch);
            ASSERT_NE(x, nullptr) << item;
            // A UDP listener accepts no connections that could be given a thread, so only the
            // stream kinds are switched to threaded mode.
            if (a.kind != TADDR_UDP) {
                EXPECT_TRUE(x->xp_ops->xp_control(x, SVC_CTL_THREADED, nullptr));
            }
            // The port the broker is told: the UDP or TCP port, or the IPX socket number.
            TransportAddress local;
            ASSERT_EQ(svc_local_address(&local, x), 0);
            uint16_t port = a.kind == TADDR_SPX ? ntohs(local.u.ipx.socket) : ntohs(local.u.ip.port);
            EXPECT_EQ(port, x->xp_port);
            EXPECT_NE(port, 0);
            listeners.push_back(x);
            kinds.push_back(a.kind);
        }
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        std::thread loop(serve, listeners, stop[0]);
        for (uint32_t round = 0; round < 2; round++)
            for (size_t i = 0; i < listeners.size(); i++) {
                // Listener 2 in round 1 gets 120 and must answer 121. The xid repeats in both
                // rounds, but the argument differs for each call, so an answer to another call
                // would show.
                uint32_t arg = static_cast<uint32_t>(100 * round + 10 * i);
                EXPECT_EQ(call_listener(listeners[i], kinds[i], static_cast<uint32_t>(i + 1), arg), arg + 1)
                    << "listener " << i;
            }
        ASSERT_EQ(write(stop[1], "x", 1), 1);
        loop.join();
        close(stop[0]);
        close(stop[1]);
        // The connection threads must be gone before the listeners are destroyed and the next mix
        // starts from the same counts.
        EXPECT_TRUE(connections_reach(base_tcp, base_spx));
        for (SVCXPRT *x : listeners)
            x->xp_ops->xp_destroy(x);
    }
}

}  // namespace
}  // namespace brv
