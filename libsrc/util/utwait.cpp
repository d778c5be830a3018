/* utwait: waiting for one descriptor against a deadline; see utwait.h. */
#include "util/utwait.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <poll.h>

int64_t utwait_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t utwait_deadline(int32_t timeout_ms)
{
    return timeout_ms < 0 ? -1 : utwait_now_ms() + timeout_ms;
}

/* The time left until deadline as poll's limit: -1 without a deadline, 0 once it has passed. */
static int utwait_left(int64_t deadline)
{
    if (deadline < 0)
        return -1;
    int64_t left = deadline - utwait_now_ms();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int utwait_fd(int fd, short events, int64_t deadline, short *revents)
{
    for (;;) {
        struct pollfd p = {fd, events, 0};
        int got = poll(&p, 1, utwait_left(deadline));
        if (got > 0) {
            if (revents)
                *revents = p.revents;
            return 0;
        }
        if (got == 0) {
            /* A limit capped at INT_MAX may end before a far deadline: wait on for the rest. */
            if (deadline >= 0 && utwait_now_ms() < deadline)
                continue;
            errno = ETIMEDOUT;
            return -1;
        }
        if (errno != EINTR)
            return -1;
    }
}
