/* svc_conn: the socket helpers of the stream transports (TCP and SPX), below their one connection transport
 * (svc_stream.h).
 *
 *   svc_conn_set_read_timeout / svc_conn_read_timeout   the limit of a wait for data inside a request
 *   svc_conn_wait_readable    wait until a socket is readable, with or without a limit
 *   svc_conn_recv / svc_conn_send   the plain read and write routines behind a record stream
 *   svc_conn_accept           accept a connection, retrying interrupted calls
 *   svc_conn_start_thread     run a connection's request loop on a detached thread of its own
 *   svc_conn_loop             the request loop of a connection thread: until the connection dies
 *   svc_conn_read_call / svc_conn_write_reply   a call header in, a reply record out, over a record stream
 *
 * A wait for the next request is not limited; a wait for data in the middle of a request is limited to 35
 * seconds, after which the connection is given up. The limit is process-wide and shared by both kinds. */
#ifndef BRV_BRVNET_BSD_SVC_CONN_H
#define BRV_BRVNET_BSD_SVC_CONN_H

#include <cstdint>
#include <sys/socket.h>

#include "rpc/svc.h"

namespace brv {

enum : uint32_t { SVC_CONN_READ_TIMEOUT_MS = 35000, SVC_CONN_WRITE_TIMEOUT_MS = 60000 };

/* The time a call may take to arrive whole, from its first byte to its last argument, in milliseconds (120
 * seconds unless changed; 0 or less: no limit). */
enum : uint32_t { SVC_CONN_RECORD_TIMEOUT_MS = 120000 };
void svc_conn_set_record_timeout(int32_t ms);
int32_t svc_conn_record_timeout();

/* The limit of a wait for a peer to take a byte of a reply, in milliseconds (60 seconds unless changed; 0 or
 * less: no limit). A peer that takes none for that long is given up as dead. */
void svc_conn_set_write_timeout(int32_t ms);
int32_t svc_conn_write_timeout();

/* The limit of a wait for data inside a request, in milliseconds (35 seconds unless changed). */
void svc_conn_set_read_timeout(int32_t ms);
int32_t svc_conn_read_timeout();

/* True when the socket became readable (or reports an error or hang-up, which the next read then meets);
 * false on a failure or when timeout_ms (-1: no limit) passed. Interrupted waits go on with the time left. */
bool svc_conn_wait_readable(int32_t sock, int32_t timeout_ms);

/* Up to len bytes, waiting at most the read limit: the count (above 0), or -1 when the wait timed out or
 * failed, the peer closed or the receive failed. */
int32_t svc_conn_recv(int32_t sock, char *buf, uint32_t len);
/* The same with the given limit of a wait (milliseconds; -1 none, 0 no wait). */
int32_t svc_conn_recv_within(int32_t sock, char *buf, uint32_t len, int32_t timeout_ms);
/* All len bytes: len, or -1 on a failure or when the peer took no byte for the write limit. Never raises
 * SIGPIPE. more 1 tells the kernel that more bytes
 * follow at once (MSG_MORE), so that it may hold them back to join the next send's. */
int32_t svc_conn_send(int32_t sock, const char *buf, uint32_t len, uint32_t more);

/* The accepted socket with the peer's address in peer (*len its room in, its length out), or -1. When
 * descriptors or memory ran out it pauses a moment first (100 ms), so that the server loop does not spin on a
 * listener that stays readable; running out of descriptors is logged at level 3 once, and again only after an
 * accept has succeeded since. */
int32_t svc_conn_accept(int32_t sock, void *peer, socklen_t *len);

/* Starts body(xprt) on a detached thread of the default stack size; false when no thread could be started. */
bool svc_conn_start_thread(void (*body)(SVCXPRT *), SVCXPRT *xprt);

/* Calls svc_getreq_xprt while the transport lives; the transport is destroyed inside the last call. */
void svc_conn_loop(SVCXPRT *xprt);

/* Skips to the next input record and decodes a call header from it. True with *xid set when a call was read;
 * a record stream that cannot be followed (a failed read, broken framing) sets *status to XPRT_DIED. */
bool svc_conn_read_call(XDR *xdrs, struct rpc_msg *msg, uint32_t *status, uint32_t *xid);
/* Encodes the reply with the given xid as one record and sends it at once; false when it could not be
 * encoded or sent. A reply that failed before any of it went out sends nothing; one that failed after part of
 * it was sent leaves the peer with a reply cut short, whose rest no later record could be told apart from:
 * *status becomes XPRT_DIED and the connection is given up. */
bool svc_conn_write_reply(XDR *xdrs, struct rpc_msg *msg, uint32_t xid, uint32_t *status);

}  // namespace brv

#endif
