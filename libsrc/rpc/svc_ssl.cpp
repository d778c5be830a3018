/* svc_ssl: SSL context set-up over OpenSSL 3.
 *
 * The key file is opened below the key directory in one step that follows no symbolic link and cannot leave
 * the directory (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, or a walk that opens each component
 * with O_NOFOLLOW from the directory before it), checked on the opened descriptor (a regular file, not too
 * large), read into memory, and every PEM block is taken from that copy, so the file checked is the file used.
 *
 * DH parameters of at least 2048 bits are used as they are; smaller ones give a warning and the library's
 * automatic DH parameters. Temporary RSA keys do not exist in TLS 1.2 and later, and no temporary-key callback
 * is installed. TLS 1.2 is limited to ECDHE and DHE suites with AEAD ciphers. The random number generator seeds itself from the system; when it is not ready the set-up
 * fails. */
#include "rpc/svc_ssl.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

/* The real path of the key directory into dir, and the setting as written into named when it is an absolute
 * path (without trailing slashes; else empty), each PATH_MAX bytes; false when the directory cannot be
 * resolved. A key file may be named under either spelling. */
static bool ssl_key_directory(char *dir, char *named)
{
    char *setting = nullptr;
    comm_config_get(COMM_SSL_KEY_DIRECTORY, &setting, COMM_DEST_STRDUP, 0);
    bool ok;
    named[0] = '\0';
    if (setting && setting[0]) {
        ok = realpath(setting, dir) != nullptr;
        size_t n = strlen(setting);
        while (n > 1 && setting[n - 1] == '/')
            n--;
        if (setting[0] == '/' && n < PATH_MAX) {
            memcpy(named, setting, n);
            named[n] = '\0';
        }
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

uint32_t ssl_try_openat2 = 1;

enum SslKeyOpen { SSL_KEY_OPENED, SSL_KEY_OUTSIDE, SSL_KEY_FAILED };

/* The key file's path below the key directory dir into rel: path made absolute (a relative one against the
 * real working directory), dir's part taken off, empty and "." components dropped. SSL_KEY_OUTSIDE when path
 * does not lie below dir, names dir itself or has a ".." component; SSL_KEY_FAILED with errno when the
 * working directory cannot be resolved or the path is too long. */
static SslKeyOpen ssl_key_relative(const char *path, const char *dir, char *rel, size_t room)
{
    char abs[PATH_MAX];
    if (path[0] == '/') {
        if (strlen(path) >= sizeof abs) {
            errno = ENAMETOOLONG;
            return SSL_KEY_FAILED;
        }
        strcpy(abs, path);
    } else {
        char cwd[PATH_MAX], real[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd) || !realpath(cwd, real))
            return SSL_KEY_FAILED;
        int n = snprintf(abs, sizeof abs, "%s/%s", strcmp(real, "/") == 0 ? "" : real, path);
        if (n < 0 || static_cast<size_t>(n) >= sizeof abs) {
            errno = ENAMETOOLONG;
            return SSL_KEY_FAILED;
        }
    }
    if (!ssl_path_inside(abs, dir))
        return SSL_KEY_OUTSIDE;
    const char *rest = abs + (strcmp(dir, "/") == 0 ? 1 : strlen(dir) + 1);
    size_t used = 0;
    while (*rest) {
        size_t len = strcspn(rest, "/");
        bool skip = len == 0 || (len == 1 && rest[0] == '.');
        if (len == 2 && rest[0] == '.' && rest[1] == '.')
            return SSL_KEY_OUTSIDE;
        if (!skip) {
            if (used + (used ? 1 : 0) + len >= room) {
                errno = ENAMETOOLONG;
                return SSL_KEY_FAILED;
            }
            if (used)
                rel[used++] = '/';
            memcpy(rel + used, rest, len);
            used += len;
        }
        rest += len;
        if (*rest == '/')
            rest++;
    }
    rel[used] = '\0';
    return used ? SSL_KEY_OPENED : SSL_KEY_OUTSIDE;
}

/* rel below the directory dirfd, one component at a time: every directory opened with O_NOFOLLOW from the one
 * before, the file last, so that no symbolic link is followed anywhere. The descriptor, or -1 with errno
 * (ELOOP for a symbolic link). */
static int ssl_open_components(int dirfd, const char *rel, int flags)
{
    int at = dirfd;
    int fd = -1;
    const char *p = rel;
    for (;;) {
        size_t len = strcspn(p, "/");
        char name[NAME_MAX + 1];
        if (len > NAME_MAX) {
            errno = ENAMETOOLONG;
            break;
        }
        memcpy(name, p, len);
        name[len] = '\0';
        bool last = p[len] == '\0';
        fd = openat(at, name, last ? flags | O_NOFOLLOW : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOTDIR) {
            /* A directory opened with O_NOFOLLOW reports a link as "not a directory": say what it is. */
            struct stat st;
            if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                errno = ELOOP;
        }
        if (at != dirfd) {
            int err = errno;
            close(at);
            errno = err;
        }
        if (fd < 0 || last)
            return fd;
        at = fd;
        p += len + 1;
    }
    if (at != dirfd)
        close(at);
    return -1;
}

/* Opens rel below the directory dirfd without following any symbolic link and without leaving the directory:
 * openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where the kernel has it, else the walk component by
 * component. The descriptor, or -1 with errno (ELOOP for a link, EXDEV for an escape). */
static int ssl_open_beneath(int dirfd, const char *rel, int flags)
{
#ifdef SYS_openat2
    if (ssl_try_openat2) {
        struct open_how how;
        memset(&how, 0, sizeof how);
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, dirfd, rel, &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS)
            return static_cast<int>(fd);
    }
#endif
    return ssl_open_components(dirfd, rel, flags);
}

/* Opens the key file at path, which must lie below the key directory dir (or its spelling named) and be
 * reached from there without a symbolic link, as one step: what was checked is what is opened, whatever
 * changes in the directory meanwhile. */
static SslKeyOpen ssl_open_key_file(const char *path, const char *dir, const char *named, int *fd)
{
    char rel[PATH_MAX];
    SslKeyOpen got = ssl_key_relative(path, dir, rel, sizeof rel);
    if (got == SSL_KEY_OUTSIDE && named[0] && strcmp(named, dir) != 0)
        got = ssl_key_relative(path, named, rel, sizeof rel);
    if (got != SSL_KEY_OPENED)
        return got;
    int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return SSL_KEY_FAILED;
    *fd = ssl_open_beneath(dirfd, rel, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int err = errno;
    close(dirfd);
    errno = err;
    if (*fd >= 0)
        return SSL_KEY_OPENED;
    return err == ELOOP || err == EXDEV ? SSL_KEY_OUTSIDE : SSL_KEY_FAILED;
}

/* Reads the key file into a new buffer; false, logged, when it is not a readable regular file inside the key
 * directory or is too large. */
static bool ssl_read_key_file(const char *path, char **text, size_t *len)
{
    char dir[PATH_MAX], named[PATH_MAX];
    if (!ssl_key_directory(dir, named)) {
        log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error: the key directory cannot be resolved");
        return false;
    }
    int fd = -1;
    SslKeyOpen opening = ssl_open_key_file(path, dir, named, &fd);
    if (opening == SSL_KEY_FAILED) {
        /* As when the library fails to load the chain from a file it cannot open. */
        log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error (%s): %s: %s", "SSL_CTX_use_certificate_chain_file",
                   path, errno_text(errno));
        return false;
    }
    struct stat opened;
    if (opening == SSL_KEY_OUTSIDE || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        log_printf(LOGL_ERROR, "svc_ssl", __LINE__, "SSL error: key file %s is not a file in the key directory %s",
                   path, dir);
        if (fd >= 0)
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
    /* TLS 1.2 offers only suites with forward secrecy and authenticated encryption: ECDHE, and DHE where DH
     * parameters are set, with AES-GCM or ChaCha20-Poly1305. The TLS 1.3 suites are the library's. */
    if (SSL_CTX_set_cipher_list(ctx, SSL_TLS12_CIPHERS) != 1) {
        ssl_log_error("SSL_CTX_set_cipher_list");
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
