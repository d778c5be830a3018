// IPX addresses over Unix-domain sockets: which socket files may be taken over, path limits, the file mode.
// Each test works in a temporary directory of its own (TMPDIR), so socket numbers do not meet other tests'.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "brvnet/bsd/net_ipx.h"
#include "brvnet/bsd/svc.h"
#include "rpc_client.h"

namespace brv {
namespace {

class IpxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.dir.empty());
        dir = tmp.dir;
    }
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
    }
    std::string path(uint16_t num)
    {
        char p[NET_IPX_PATH_ROOM];
        EXPECT_EQ(net_ipx_path(p, sizeof p, num), 0);
        return p;
    }
    // A Unix-domain stream socket bound to the file of num; listening when asked.
    int bound_socket(uint16_t num, bool listening)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sun;
        memset(&sun, 0, sizeof sun);
        sun.sun_family = AF_UNIX;
        std::string p = path(num);
        memcpy(sun.sun_path, p.c_str(), p.size() + 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&sun), sizeof sun), 0);
        if (listening) {
            EXPECT_EQ(listen(fd, 1), 0);
        }
        return fd;
    }
    int bind_to(uint16_t num)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        fds.push_back(fd);
        SockaddrIpx sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_family = NET_AF_IPX;
        sa.sa_socket = htons(num);
        return net_ipx_bind(fd, &sa);
    }
    brv_test::PrivateTmpdir tmp;
    std::string dir;
    std::vector<int> fds;
};

TEST_F(IpxTest, PathOfASocketNumber)
{
    EXPECT_EQ(path(0x4abc), dir + "/brvspx.4abc");
    EXPECT_EQ(path(7), dir + "/brvspx.0007");
}

TEST_F(IpxTest, OnlyAStaleSocketOfOursIsTakenOver)
{
    const uint16_t n = 0x4100;
    // Left behind by an agent that ended: nobody listens on it.
    close(bound_socket(n, false));
    ASSERT_EQ(bind_to(n), 0);
    ASSERT_EQ(listen(fds.back(), 1), 0);

    // In use: somebody listens on it.
    EXPECT_EQ(bind_to(n), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    int client = brv_test::connect_unix(path(n));
    EXPECT_GE(client, 0);  // still the first socket's file
    close(client);

    // Not a socket: left alone.
    const uint16_t m = 0x4101;
    int f = open(path(m).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(f, 0);
    close(f);
    EXPECT_EQ(bind_to(m), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    struct stat st;
    ASSERT_EQ(lstat(path(m).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // A symbolic link in the way (even to a stale socket) is not followed or removed.
    const uint16_t k = 0x4102;
    close(bound_socket(0x4103, false));
    ASSERT_EQ(symlink(path(0x4103).c_str(), path(k).c_str()), 0);
    EXPECT_EQ(bind_to(k), -1);
    ASSERT_EQ(lstat(path(k).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(IpxTest, AnyNumberSkipsTakenOnes)
{
    auto after = [](uint16_t n) {
        return static_cast<uint16_t>(NET_IPX_SOCKET_FIRST +
                                     (n - NET_IPX_SOCKET_FIRST + 1) % (NET_IPX_SOCKET_LAST - NET_IPX_SOCKET_FIRST + 1));
    };
    TransportAddress a, b;
    taddr_init(&a, TADDR_SPX);
    taddr_init(&b, TADDR_SPX);
    int32_t sa = -1, sb = -1;
    ASSERT_EQ(net_socket_bind_listen(&sa, &a, 32), 0);
    uint16_t na = ntohs(a.u.ipx.socket);
    EXPECT_EQ(a.kind, static_cast<uint32_t>(TADDR_SPX));
    EXPECT_EQ(memcmp(a.u.ipx.node, NET_IPX_HOST_NODE, 6), 0);

    // The next two numbers are taken: one by a live socket, one by a file that is not a socket.
    int live = bound_socket(after(na), true);
    int f = open(path(after(after(na))).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(f, 0);
    close(f);
    ASSERT_EQ(net_socket_bind_listen(&sb, &b, 32), 0);
    uint16_t nb = ntohs(b.u.ipx.socket);
    EXPECT_EQ(nb, after(after(after(na))));
    for (uint16_t n : {na, nb}) {
        EXPECT_GE(n, NET_IPX_SOCKET_FIRST);
        EXPECT_LE(n, NET_IPX_SOCKET_LAST);
        struct stat st;
        ASSERT_EQ(lstat(path(n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    close(live);
    net_socket_close(sa);
    net_socket_close(sb);
}

TEST_F(IpxTest, PathTooLongFailsTheListener)
{
    std::string deep = dir + "/" + std::string(85, 'd');  // fits as a directory, not with the file name
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    setenv("TMPDIR", deep.c_str(), 1);
    char p[NET_IPX_PATH_ROOM];
    EXPECT_EQ(net_ipx_path(p, sizeof p, 0x4000), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    TransportAddress a;
    taddr_init(&a, TADDR_SPX);
    int32_t sock = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(svc_listener_create(&a, &sock, 400800, 1, brv_test::test_dispatch), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unable to create listener (File name too long)"), std::string::npos) << log;
    EXPECT_EQ(sock, -1);
}

}  // namespace
}  // namespace brv
