/* svc_ssl: SSL context set-up over OpenSSL 3.
 *
 * The key file is opened once, checked against the key directory on the opened file itself (its real path is
 * compared and the device and inode of that path must be the file's), read into memory with a size limit, and
 * every PEM block is taken from that copy, so the file checked is the file used.
 *
 * DH parameters of at least 2048 bits are used as they are; smaller ones give a warning and the library's
 * automatic DH parameters. Temporary RSA keys do not exist in TLS 1.2 and later, and no temporary-key callback
 * is installed. The random number generator seeds itself from the system; when it is not ready the set-up
 * fails. */
#include "rpc/svc_ssl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rpc/commcfg.h"
#include "util/log.h"
#include "util/utenv.h"

int (*ssl_rand_status)(void) = RAND_status;

static std::once_flag ssl_setup_once;
static std::atomic<uint32_t> ssl_rand_ready{0};

/* Session time-out (seconds) of every new context. */
static const long ssl_session_timeout = 200;

static void ssl_setup()
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

int ssl_log_error(const char *label)
{
    std::call_once(ssl_setup_once, ssl_setup);
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error (%s): %s", label, text);
    ERR_clear_error();
    return -1;
}

void ssl_ctx_free(SSL_CTX *ctx)
{
    if (ctx)
        SSL_CTX_free(ctx);
}

/* Passphrase callback: an encrypted key is refused at once. */
static int ssl_refuse_passphrase(char *buf, int size, int rwflag, void *user)
{
    return -1;
}

/* ---- the key file ---- */

/* The real path of the key directory into dir (PATH_MAX bytes); false when it cannot be resolved. */
static bool ssl_key_directory(char *dir)
{
    char *setting = nullptr;
    comm_config_get(COMM_SSL_KEY_DIRECTORY, &setting, COMM_DEST_STRDUP, 0);
    bool ok;
    if (setting && setting[0]) {
        ok = realpath(setting, dir) != nullptr;
    } else {
        char cwd[PATH_MAX];
        ok = getcwd(cwd, sizeof cwd) && realpath(cwd, dir);
    }
    free(setting);
    return ok;
}

static bool ssl_path_inside(const char *path, const char *dir)
{
    size_t n = strlen(dir);
    if (n == 1 && dir[0] == '/')
        return path[0] == '/' && path[1] != '\0';
    return strncmp(path, dir, n) == 0 && path[n] == '/' && path[n + 1] != '\0';
}

/* Reads the key file into a new buffer; false, logged, when it is not a readable regular file inside the key
 * directory or is too large. */
static bool ssl_read_key_file(const char *path, char **text, size_t *len)
{
    char dir[PATH_MAX], real[PATH_MAX];
    if (!ssl_key_directory(dir)) {
        log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error: the key directory cannot be resolved");
        return false;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        /* As when the library fails to load the chain from a file it cannot open. */
        log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error (%s): %s: %s", "SSL_CTX_use_certificate_chain_file",
                   path, errno_text(errno));
        return false;
    }
    struct stat opened, named;
    bool inside = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && realpath(path, real) &&
                  ssl_path_inside(real, dir) && stat(real, &named) == 0 && named.st_dev == opened.st_dev &&
                  named.st_ino == opened.st_ino;
    if (!inside) {
        log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error: key file %s is not a file in the key directory %s",
                   path, dir);
        close(fd);
        return false;
    }
    if (opened.st_size > SSL_KEY_FILE_MAX) {
        log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error: key file %s is too large", path);
        close(fd);
        return false;
    }
    size_t size = static_cast<size_t>(opened.st_size), got = 0;
    char *buf = static_cast<char *>(malloc(size + 1));
    while (buf && got < size) {
        ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (!buf || got != size) {
        log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error (%s): %s: cannot be read",
                   "SSL_CTX_use_certificate_chain_file", path);
        free(buf);
        return false;
    }
    buf[size] = '\0';
    *text = buf;
    *len = size;
    return true;
}

/* ---- PEM blocks of the key file ---- */

/* The certificate chain: the first certificate is the context's, the others its chain. */
static bool ssl_use_certificate_chain(SSL_CTX *ctx, const char *text, size_t len)
{
    BIO *bio = BIO_new_mem_buf(text, static_cast<int>(len));
    if (!bio)
        return false;
    bool ok = false;
    X509 *cert = PEM_read_bio_X509_AUX(bio, nullptr, ssl_refuse_passphrase, nullptr);
    if (cert && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_clear_chain_certs(ctx) == 1) {
        ok = true;
        X509 *ca;
        while (ok && (ca = PEM_read_bio_X509(bio, nullptr, ssl_refuse_passphrase, nullptr)) != nullptr) {
            if (SSL_CTX_add0_chain_cert(ctx, ca) != 1) {
                X509_free(ca);
                ok = false;
            }
        }
        unsigned long e = ERR_peek_last_error();
        if (ok && ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE)
            ERR_clear_error();
        else if (ok && e != 0)
            ok = false;
    }
    X509_free(cert);
    BIO_free(bio);
    return ok;
}

static bool ssl_use_private_key(SSL_CTX *ctx, const char *text, size_t len)
{
    BIO *bio = BIO_new_mem_buf(text, static_cast<int>(len));
    if (!bio)
        return false;
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, ssl_refuse_passphrase, nullptr);
    bool ok = key && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    EVP_PKEY_free(key);
    BIO_free(bio);
    return ok;
}

/* The first DH parameters block of the text; empty when there is none. */
static EVP_PKEY *ssl_read_dh(const char *text, size_t len)
{
    BIO *bio = BIO_new_mem_buf(text, static_cast<int>(len));
    if (!bio)
        return nullptr;
    EVP_PKEY *params;
    while ((params = PEM_read_bio_Parameters(bio, nullptr)) != nullptr) {
        if (EVP_PKEY_is_a(params, "DH") || EVP_PKEY_is_a(params, "DHX"))
            break;
        EVP_PKEY_free(params);
    }
    BIO_free(bio);
    ERR_clear_error();
    return params;
}

static int ssl_use_dh(SSL_CTX *ctx, const char *text, size_t len, const char *path)
{
    EVP_PKEY *params = ssl_read_dh(text, len);
    if (!params)
        return -1;
    int bits = EVP_PKEY_get_bits(params);
    if (bits >= 2048) {
        if (SSL_CTX_set0_tmp_dh_pkey(ctx, params) == 1)
            return 0;
        EVP_PKEY_free(params);
        ERR_clear_error();
        return -1;
    }
    EVP_PKEY_free(params);
    log_printf(LOGL_WARNING, "svc_ssl", __LINE__,
               "SSL warning: the DH parameters in %s have %d bits, fewer than 2048; automatic DH parameters are used",
               path, bits);
    return SSL_CTX_set_dh_auto(ctx, 1) == 1 ? 0 : -1;
}

int ssl_load_dh_params(SSL_CTX *ctx, const char *path)
{
    char *text;
    size_t len;
    if (!ctx || !path || !ssl_read_key_file(path, &text, &len))
        return -1;
    int rc = ssl_use_dh(ctx, text, len, path);
    OPENSSL_cleanse(text, len);
    free(text);
    return rc;
}

/* ---- contexts ---- */

/* The certificate chain, private key and DH parameters of the key file; false when one fails (logged). */
static bool ssl_use_key_file(SSL_CTX *ctx, const char *path)
{
    char *text;
    size_t len;
    if (!ssl_read_key_file(path, &text, &len))
        return false;
    bool ok = false;
    if (!ssl_use_certificate_chain(ctx, text, len))
        ssl_log_error("SSL_CTX_use_certificate_chain_file");
    else if (!ssl_use_private_key(ctx, text, len))
        ssl_log_error("SSL_CTX_use_PrivateKey_file");
    else if (ssl_use_dh(ctx, text, len, path) != 0)
        log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error: could not use DH parameters in %s", path);
    else
        ok = true;
    OPENSSL_cleanse(text, len);
    free(text);
    return ok;
}

SSL_CTX *ssl_ctx_init(uint32_t is_server, const char *path)
{
    std::call_once(ssl_setup_once, ssl_setup);
    if (!ssl_rand_ready.load()) {
        if (ssl_rand_status() != 1) {
            log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error: unable to seed the random number generator");
            return nullptr;
        }
        ssl_rand_ready.store(1);
    }
    SSL_CTX *ctx = SSL_CTX_new(is_server ? TLS_server_method() : TLS_client_method());
    if (!ctx) {
        ssl_log_error("SSL_CTX_new");
        return nullptr;
    }
    SSL_CTX_set_default_passwd_cb(ctx, ssl_refuse_passphrase);
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        ssl_log_error("SSL_CTX_set_min_proto_version");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    if (path && !ssl_use_key_file(ctx, path)) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_timeout(ctx, ssl_session_timeout);
    return ctx;
}
