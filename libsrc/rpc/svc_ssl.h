/* svc_ssl: the SSL contexts of the agent, made from one PEM key file.
 *
 * The key file holds, in PEM form, the certificate chain (the server certificate first), the private key
 * (never encrypted: a passphrase is refused, nobody is prompted) and Diffie-Hellman parameters. Clients name
 * the file; it is read only when it lies inside the key directory, the setting SSLKeyDirectory of the
 * communications settings (the working directory when that is not set), and is reached from there without a
 * symbolic link or a ".." component. Contexts speak TLS 1.2 or later.
 * Failures are logged at level 3 with the texts "SSL error (%s): %s" (library error under a label),
 * "SSL error: could not use DH parameters in %s" and "SSL error: unable to seed the random number generator". */
#ifndef BRV_RPC_SVC_SSL_H
#define BRV_RPC_SVC_SSL_H

#include <openssl/ssl.h>

#include <cstdint>

/* The TLS 1.2 cipher suites offered (OpenSSL cipher-list syntax): forward secrecy and AEAD only. */
constexpr const char *SSL_TLS12_CIPHERS =
    "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!eNULL:!PSK:!SRP:!DSS";

/* Largest key file that is read. */
constexpr long SSL_KEY_FILE_MAX = 1L << 20;

/* A new context for the server (is_server 1) or client side, with the certificate chain, private key and DH
 * parameters of the key file at path when path is given; empty on failure, which has been logged. */
SSL_CTX *ssl_ctx_init(uint32_t is_server, const char *path);
void ssl_ctx_free(SSL_CTX *ctx);
/* Logs the library's oldest pending error under label; always -1. */
int ssl_log_error(const char *label);
/* Sets the DH parameters of the key file at path on ctx: 0 when the file has DH parameters, else -1. */
int ssl_load_dh_params(SSL_CTX *ctx, const char *path);

/* The generator check, replaceable by tests; answers 1 when the random number generator is ready. */
extern int (*ssl_rand_status)(void);
/* 1: key files are opened with openat2 where the kernel has it; tests set 0 to take the walk that opens one
 * component at a time, which kernels without openat2 use. */
extern uint32_t ssl_try_openat2;

#endif
