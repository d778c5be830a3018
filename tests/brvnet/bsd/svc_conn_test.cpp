// svc_conn_accept when descriptors run out: it fails with EMFILE after its pause, logs that at level 3 once
// for a spell of such failures, and once more only after an accept has succeeded in between.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "brvnet/bsd/svc_conn.h"

namespace brv {
namespace {

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class AcceptOutOfDescriptors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        char name[] = "/tmp/svc_conn_log.XXXXXX";
        log_fd = mkstemp(name);
        ASSERT_GE(log_fd, 0);
        unlink(name);
        stderr_fd = dup(2);
        ASSERT_GE(stderr_fd, 0);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin), 0);
        socklen_t len = sizeof sin;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<struct sockaddr *>(&sin), &len), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        for (int &c : clients) {
            c = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_EQ(connect(c, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin), 0);
        }
    }
    void TearDown() override
    {
        setrlimit(RLIMIT_NOFILE, &saved);
        for (int c : clients)
            close(c);
        close(listener);
        close(log_fd);
        close(stderr_fd);
    }
    /* The soft limit just above the highest descriptor open now: the next one cannot be had. */
    void exhaust()
    {
        int next = fcntl(0, F_DUPFD, 0);
        ASSERT_GE(next, 0);
        close(next);
        struct rlimit lim = saved;
        lim.rlim_cur = static_cast<rlim_t>(next);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    void restore() { ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0); }
    /* One accept with standard error sent to a file opened beforehand (no descriptor is left to open one
     * then), its text added to *log; the descriptor, or -1 with *err. */
    int accept_one(std::string *log, int *err)
    {
        struct sockaddr_storage peer;
        socklen_t len = sizeof peer;
        fflush(stderr);
        EXPECT_EQ(ftruncate(log_fd, 0), 0);
        dup2(log_fd, 2);
        int fd = svc_conn_accept(listener, &peer, &len);
        *err = errno;
        fflush(stderr);
        dup2(stderr_fd, 2);
        char buf[4096];
        ssize_t n = pread(log_fd, buf, sizeof buf, 0);
        if (n > 0)
            log->append(buf, static_cast<size_t>(n));
        return fd;
    }

    struct rlimit saved;
    int listener = -1;
    int log_fd = -1, stderr_fd = -1;
    int clients[3] = {-1, -1, -1};
};

TEST_F(AcceptOutOfDescriptors, LoggedOncePerSpell)
{
    std::string log;
    int err = 0;
    exhaust();
    EXPECT_EQ(accept_one(&log, &err), -1);
    EXPECT_EQ(err, EMFILE);
    EXPECT_EQ(accept_one(&log, &err), -1);
    EXPECT_EQ(err, EMFILE);
    EXPECT_EQ(count(log, "accept failed: "), 1u) << log;

    restore();
    int fd = accept_one(&log, &err);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(count(log, "accept failed: "), 1u) << log;

    exhaust();
    EXPECT_EQ(accept_one(&log, &err), -1);
    EXPECT_EQ(count(log, "accept failed: "), 2u) << log;
    restore();
}

}  // namespace
}  // namespace brv
