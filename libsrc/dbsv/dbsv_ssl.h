/* dbsv_ssl: switching a client's TCP connection to SSL, the two option requests behind procedure 2.
 *
 * The process-wide context SslContext is made by the first successful set-up of any client, from the key file
 * that client names, and is then shared by every connection that starts SSL; it is never freed. Later set-ups
 * answer 22 whatever file they name. The test for the context and its creation are done under one lock, so two
 * first-time set-ups at once make one context.
 *
 *   dbsv_SslInit    attribute 0x11030001: make the context from the named key file
 *   dbsv_SslStart   attribute 0x10030002: the connection starts SSL right after this call's reply
 *
 * Both answer a row of the error table: 0, 1 "Driver does not support this function", 15 "General error",
 * 21 "Invalid argument value", 22 "Function sequence error", 54 "Communication link failure". */
#ifndef BRV_DBSV_DBSV_SSL_H
#define BRV_DBSV_DBSV_SSL_H

#include <cstdint>

#include "rpc/svc.h"

struct ssl_ctx_st;

enum : uint32_t {
    DBSV_ATTR_SSL_INIT = 0x11030001u,  /* SetOption: text, the key file path */
    DBSV_ATTR_SSL_START = 0x10030002u,     /* SetOption: start SSL on this connection */
};

uint32_t dbsv_SslInit(brv::SVCXPRT *xprt, const char *path);
uint32_t dbsv_SslStart(brv::SVCXPRT *xprt);

/* The process-wide context, empty until a set-up succeeded. */
struct ssl_ctx_st *dbsv_ssl_context();
/* For tests: frees the context and forgets it, so that the next set-up makes a new one. */
void dbsv_ssl_forget_context();

#endif
