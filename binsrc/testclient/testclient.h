/* testclient: a client of the agent's RPC program for tests and for trying the agent by hand.
 *
 * A connection is one of the agent's three transports: a TCP socket carrying the record stream of the server
 * (optionally scrambled) and, once switched, TLS under it; a UDP socket, one datagram per call and its reply
 * (at most 8800 bytes each, never scrambled); or an SPX socket (the local stream socket of an IPX socket
 * number) carrying the record stream as TCP does, without TLS. Calls are ONC RPC call messages with an
 * AUTH_NONE credential; the reply is read back on the same socket and its results decoded by the caller's coder.
 *
 *   tc_open / tc_close        a TCP connection to host:port
 *   tc_open_kind              a connection over TCP or UDP (host:port) or SPX (the IPX socket number in port)
 *   tc_set_wait               the limit of a wait for the server
 *   tc_call                   one call: encode, send, read the reply with the same transaction id, decode
 *   tc_free_result            release what a result coder allocated
 *   tc_set_option             procedure 2 with an option value (none, a text or a number)
 *   tc_start_tls              key-file set-up, start request, then the TLS handshake on the same socket
 *   tc_tls_handshake          only the handshake (after the start request's reply)
 *   tc_write_key_file         a PEM key file of fresh test material (certificate, key, DH parameters)
 *
 * Errors: every call answers a TcStatus; the text of the last failure is in the connection's err. */
#ifndef BRV_TESTCLIENT_TESTCLIENT_H
#define BRV_TESTCLIENT_TESTCLIENT_H

#include <cstddef>
#include <cstdint>

#include <rpc/types.h>
#include <rpc/xdr.h>

#include <openssl/ssl.h>

enum TcStatus : int32_t {
    TC_OK = 0,
    TC_ECONNECT = 1,   /* the connection could not be made */
    TC_ESEND = 2,      /* the call could not be encoded or sent */
    TC_ERECV = 3,      /* no reply: the connection failed, closed or timed out */
    TC_EREJECTED = 4,  /* the call was rejected (RPC version or authentication) */
    TC_EACCEPT = 5,    /* accepted, but not SUCCESS: see the call's accept status */
    TC_EDECODE = 6,    /* the results did not decode */
    TC_ETLS = 7,       /* the TLS handshake failed */
    TC_EANSWER = 8,    /* a request of tc_start_tls was answered with a result code other than 0 */
};

/* Transports. */
enum : uint32_t { TC_KIND_TCP = 0, TC_KIND_UDP = 1, TC_KIND_SPX = 2 };

enum : uint32_t {
    TC_UDP_MAX = 8800,  /* the largest call or reply datagram */
    TC_PROG = 300272,
    TC_VERS = 2,
    TC_PROC_SETOPTION = 2,
    TC_ATTR_SSL_KEY_FILE = 0x11030001u,
    TC_ATTR_SSL_START = 0x10030002u,
};

struct TcConn {
    int32_t sock;
    uint32_t kind;         /* TC_KIND_* */
    XDR xdrs;              /* the record stream over tc_read / tc_write; over UDP, a memory stream on a datagram */
    char *dgram_out;       /* UDP: the last call sent (kept for the retry) and its length */
    uint32_t out_len;
    char *dgram_in;        /* UDP: the datagram received */
    SSL_CTX *ctx;          /* the client context in use once TLS is on */
    uint32_t own_ctx;      /* ctx was made here and is freed with the connection */
    SSL *ssl;              /* empty until the handshake */
    uint32_t xid;          /* of the last call */
    uint32_t prog;
    uint32_t vers;
    int32_t timeout_ms;    /* limit of a wait for a reply or a handshake */
    int32_t accept_stat;   /* of the last reply, -1 when none was accepted */
    uint32_t closed;       /* the connection failed; later calls fail at once */
    char err[256];
};

/* Connects to host (dotted IPv4 or a name) and port; scramble 1 scrambles what this client sends. Empty on
 * failure, with the reason in err (errlen bytes). The record stream takes the process-wide scrambling switch at
 * creation, so the switch is set for that moment and then put back. */
TcConn *tc_open(const char *host, uint16_t port, uint32_t scramble, char *err, size_t errlen);
/* The same over the transport kind: TCP and UDP to host and port; SPX to the socket at "brvspx.%04x" (port the
 * IPX socket number) in the temporary directory, host unused. scramble has no effect over UDP. */
TcConn *tc_open_kind(uint32_t kind, const char *host, uint16_t port, uint32_t scramble, char *err, size_t errlen);
void tc_close(TcConn *c);
/* Sets the limit of every later wait for the server (replies, handshake), in milliseconds. */
void tc_set_wait(TcConn *c, int32_t ms);

/* Calls procedure proc with args (coded by xargs; empty coder: no arguments) and decodes the results into res
 * (zero it before; empty coder: the results are skipped). Over UDP the call is sent again once, with the same
 * transaction id, when half the wait passed without its reply. */
TcStatus tc_call(TcConn *c, uint32_t proc, xdrproc_t xargs, void *args, xdrproc_t xres, void *res);
void tc_free_result(xdrproc_t xres, void *res);

/* Option value kinds of procedure 2. */
enum : int16_t { TC_VALUE_NONE = 0, TC_VALUE_TEXT = 1, TC_VALUE_NUMBER = 2 };

/* Procedure 2: handle, attribute and one value; the result code in *rc. */
TcStatus tc_set_option(TcConn *c, uint32_t handle, uint32_t attr, int16_t kind, const char *text, int32_t number,
                       uint32_t *rc);

/* Switches the connection to TLS: the key-file set-up (skipped when keyfile is empty; a 22 answer, a context
 * made earlier, is taken as success), the start request, and the handshake with ctx (empty: a client context
 * of TLS 1.2 or later that does not verify the test certificate). *rc gets the failing request's result code.
 * Only a TCP connection can be switched: over UDP and SPX both fail at once with TC_ETLS, nothing sent. */
TcStatus tc_start_tls(TcConn *c, const char *keyfile, SSL_CTX *ctx, uint32_t *rc);
TcStatus tc_tls_handshake(TcConn *c, SSL_CTX *ctx);

/* Writes a PEM key file at path (mode 0600): a fresh P-256 key, a self-signed certificate for it and, when
 * with_dh is 1, 2048-bit DH parameters. False on failure. */
bool tc_write_key_file(const char *path, uint32_t with_dh);

#endif
