/* utwait: waiting for one descriptor against a deadline on the monotonic clock.
 *
 *   utwait_now_ms      the monotonic clock in milliseconds
 *   utwait_deadline    the deadline timeout_ms from now (negative: none, wait for ever)
 *   utwait_fd          wait for events on one descriptor until a deadline
 *
 * A wait interrupted by a signal goes on with the time that is left until the same deadline, so signals that
 * keep arriving never stretch a wait beyond its limit. */
#ifndef BRV_UTIL_UTWAIT_H
#define BRV_UTIL_UTWAIT_H

#include <cstdint>

int64_t utwait_now_ms();

/* The deadline timeout_ms milliseconds from now; -1 (no deadline) when timeout_ms is negative. */
int64_t utwait_deadline(int32_t timeout_ms);

/* Waits until fd reports one of events (poll's POLLIN, POLLOUT, ...), or an error, hang-up or invalid
 * descriptor, or until deadline (utwait_now_ms time; negative: no deadline) has passed. 0 when the descriptor
 * is ready, with what it reported in *revents when revents is given; -1 with errno set otherwise: ETIMEDOUT
 * when the deadline passed, else the error of poll. A deadline already passed still takes what is ready now. */
int utwait_fd(int fd, short events, int64_t deadline, short *revents = nullptr);

#endif
