/* Tests of the SSL context set-up: key files made at test time, handshakes over a socket pair, the key
 * directory, DH parameters, encrypted keys and the generator check. */
#include "rpc/svc_ssl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "rpc/commcfg.h"

namespace {

// Runs one PEM writer into a memory BIO and returns the text. The object is passed as void pointer
// so that certificates, keys and parameters share this function; each caller's lambda casts it
// back to the right type.
std::string pem_of(int (*write)(BIO *, void *), void *object)
{
    BIO *bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(write(bio, object), 1);
    // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text must be copied
    // before BIO_free.
    char *data;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

/* Test key material: an EC key with a self-signed certificate, and DH parameters of a named group. */
struct KeyMaterial {
    // Each member is PEM text. The tests join them in different combinations to make good and
    // faulty key files.
    std::string cert, key, encrypted_key, other_key, dh2048, dh1536;

    // The caller owns the new key and must free it.
    static EVP_PKEY *ec_key() { return EVP_EC_gen("P-256"); }

    // Makes parameters by group name, which is quick because no prime has to be searched for. The
    // group must be set between paramgen_init and paramgen.
    static std::string dh_params(const char *group)
    {
        EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
        EVP_PKEY *params = nullptr;
        EXPECT_EQ(EVP_PKEY_paramgen_init(pctx), 1);
        // A size of 0 makes OpenSSL take the string's length itself.
        OSSL_PARAM p[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>(group), 0),
                          OSSL_PARAM_construct_end()};
        EXPECT_EQ(EVP_PKEY_CTX_set_params(pctx, p), 1);
        EXPECT_EQ(EVP_PKEY_paramgen(pctx, &params), 1);
        EVP_PKEY_CTX_free(pctx);
        std::string out = pem_of([](BIO *b, void *o) { return PEM_write_bio_Parameters(b, static_cast<EVP_PKEY *>(o)); },
                                 params);
        EVP_PKEY_free(params);
        return out;
    }

    // Makes the certificate, writes everything out as PEM text and then frees the OpenSSL objects,
    // so only strings remain.
    KeyMaterial()
    {
        EVP_PKEY *pkey = ec_key();
        X509 *x = X509_new();
        // The stored number is one less than the version, so 2 means X.509 version 3.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        // Valid from an hour ago to an hour ahead, which allows for small clock differences.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, pkey);
        // This pointer belongs to the certificate and is not freed separately.
        X509_NAME *name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("test"), -1, -1,
                                   0);
        // Issuer and subject are the same name, as a self-signed certificate needs.
        X509_set_issuer_name(x, name);
        // Signing comes last because the signature covers the fields set above; a later change
        // would make it invalid.
        X509_sign(x, pkey, EVP_sha256());
        cert = pem_of([](BIO *b, void *o) { return PEM_write_bio_X509(b, static_cast<X509 *>(o)); }, x);
        key = pem_of([](BIO *b, void *o) {
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY *>(o), nullptr, nullptr, 0, nullptr, nullptr);
        }, pkey);
        // With no callback given, OpenSSL takes the last argument as the passphrase, so the key
        // can be encrypted without a prompt.
        encrypted_key = pem_of([](BIO *b, void *o) {
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY *>(o), EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                            const_cast<char *>("secret"));
        }, pkey);
        // A second, unrelated key, used to build a file whose private key does not belong to its
        // certificate.
        EVP_PKEY *other = ec_key();
        other_key = pem_of([](BIO *b, void *o) {
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY *>(o), nullptr, nullptr, 0, nullptr, nullptr);
        }, other);
        EVP_PKEY_free(other);
        X509_free(x);
        EVP_PKEY_free(pkey);
        dh2048 = dh_params("ffdhe2048");
        dh1536 = dh_params("modp_1536");
    }
};

// The material is generated on the first call and shared by the tests in the process, which saves
// making keys for each one.
const KeyMaterial &keys()
{
    static KeyMaterial k;
    return k;
}

std::string junk()
{
    // The length is passed explicitly because the data begins with a zero byte; built from the
    // pointer alone, the string would be empty. The -1 leaves out the literal's own terminator.
    static const char bytes[] = "\x00\xff-----BEGIN CERTIFICATE-----\n\x01\x02";
    return std::string(bytes, sizeof bytes - 1);
}

// Replaces RAND_status through ssl_rand_status and answers 0, which means not seeded.
int rand_not_ready()
{
    return 0;
}

// Sets up two directories: keydir, named in the settings as the key directory, and outside, for
// files that must be refused. Both are new for each test.
class SvcSsl : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);             // as the agent runs: a peer that is gone is an error, not a signal
        // mkdtemp writes the final names into these arrays.
        char a[] = "/tmp/ssl_keys.XXXXXX", b[] = "/tmp/ssl_outside.XXXXXX";
        ASSERT_NE(mkdtemp(a), nullptr);
        ASSERT_NE(mkdtemp(b), nullptr);
        keydir = a;
        outside = b;
        // The settings file lies in outside, so keydir holds nothing but what a test puts there.
        settings = outside + "/brv.ini";
        use_key_directory(keydir);
    }
    void TearDown() override
    {
        // Clears the process-wide settings, so no later test sees a key directory that has been
        // removed.
        comm_config_free();
        std::string cmd = "rm -rf '" + keydir + "' '" + outside + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Rewrites the settings file and loads it again, so that contexts made afterwards are checked
    // against dir.
    void use_key_directory(const std::string &dir)
    {
        std::ofstream(settings, std::ios::trunc) << "[Communications]\nSSLKeyDirectory = " << dir << "\n";
        comm_config_load(settings.c_str());
    }
    // Returns the path so that a call can be nested in init. Binary mode keeps the bytes as given,
    // and the temporary stream has closed the file by the time the path is used.
    static std::string put(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
        return path;
    }
    std::string good_file(const std::string &dir)
    {
        return put(dir + "/key.pem", keys().cert + keys().key + keys().dh2048);
    }
    /* Runs ssl_ctx_init with standard error captured. */
    SSL_CTX *init(const std::string &path, std::string *log)
    {
        // Captures cannot be nested, so init must not be called while another capture is running.
        testing::internal::CaptureStderr();
        SSL_CTX *ctx = ssl_ctx_init(1, path.c_str());
        *log = testing::internal::GetCapturedStderr();
        // The caller owns the context, which is null when the set-up was refused.
        return ctx;
    }

    std::string keydir, outside, settings;
};

/* Handshakes a client limited to [min, max] with a server made from ctx; answers the protocol version agreed,
 * or 0 when the handshake failed on both sides. */
int handshake(SSL_CTX *server_ctx, int min, int max, const char *client_ciphers = nullptr)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return -1;
    int server_ok = 0;
    // Accept and connect wait for each other's messages, so the server side needs a thread of its
    // own.
    std::thread server([&] {
        SSL *s = SSL_new(server_ctx);
        SSL_set_fd(s, fds[0]);
        server_ok = SSL_accept(s) == 1;
        // Waits for the client's one byte, so the server does not shut its end down while the
        // client is still finishing. In TLS 1.3 the client completes its side before the server
        // does.
        if (server_ok) {
            char c;
            SSL_read(s, &c, 1);
        }
        SSL_free(s);
        // SSL_free does not close a descriptor given by SSL_set_fd. The shutdown lets a client
        // that is still reading see the end of the stream instead of waiting forever.
        shutdown(fds[0], SHUT_RDWR);
    });
    SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
    // The client is made as lenient as possible, so that a refusal comes from the server's
    // settings.
    SSL_CTX_set_security_level(cctx, 0);
    SSL_CTX_set_min_proto_version(cctx, min);
    SSL_CTX_set_max_proto_version(cctx, max);
    if (max < TLS1_2_VERSION)
        SSL_CTX_set_cipher_list(cctx, "DEFAULT:@SECLEVEL=0");
    // Set last so that it replaces the list above. It governs suites up to TLS 1.2; TLS 1.3 suites
    // are configured separately.
    if (client_ciphers)
        SSL_CTX_set_cipher_list(cctx, client_ciphers);
    SSL *c = SSL_new(cctx);
    SSL_set_fd(c, fds[1]);
    int version = 0;
    if (SSL_connect(c) == 1) {
        version = SSL_version(c);
        SSL_write(c, "x", 1);
    }
    SSL_free(c);
    // Wakes a server that is still waiting for the client, without which the join could hang.
    shutdown(fds[1], SHUT_RDWR);
    server.join();
    SSL_CTX_free(cctx);
    // The descriptors are closed only after the join, when the server thread no longer uses them.
    close(fds[0]);
    close(fds[1]);
    // A failed handshake leaves entries in this thread's error queue, which a later SSL call or
    // log line could mistake for its own.
    ERR_clear_error();
    // The client finished but the server did not. The distinct code -2 keeps this from passing as
    // either an agreed version or a refusal on both sides.
    if (version != 0 && !server_ok)
        return -2;
    return version;
}

TEST_F(SvcSsl, KeyFileContextSpeaksTls12AndLater)
{
    std::string log;
    SSL_CTX *ctx = init(good_file(keydir), &log);
    ASSERT_NE(ctx, nullptr) << log;
    // A complete key file must produce no warning either.
    EXPECT_EQ(log, "");
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_timeout(ctx), 200);
    EXPECT_EQ(handshake(ctx, TLS1_3_VERSION, TLS1_3_VERSION), TLS1_3_VERSION);
    EXPECT_EQ(handshake(ctx, TLS1_2_VERSION, TLS1_2_VERSION), TLS1_2_VERSION);
    EXPECT_EQ(handshake(ctx, TLS1_1_VERSION, TLS1_1_VERSION), 0);
    EXPECT_EQ(handshake(ctx, TLS1_VERSION, TLS1_VERSION), 0);
    // The refusal is the protocol floor, not the security level: lowered to 0 it still holds...
    SSL_CTX_set_security_level(ctx, 0);
    EXPECT_EQ(handshake(ctx, TLS1_1_VERSION, TLS1_1_VERSION), 0);
    // ...while a context without the floor lets this client in with TLS 1.1.
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    // The suites must be widened along with the floor, because AEAD suites exist only from TLS 1.2
    // on and TLS 1.1 could not use them.
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    EXPECT_EQ(handshake(ctx, TLS1_1_VERSION, TLS1_1_VERSION), TLS1_1_VERSION);
    ssl_ctx_free(ctx);
    // Freeing null is allowed, and several tests rely on it after a refused set-up.
    ssl_ctx_free(nullptr);
}

/* Over TLS 1.2 a client gets in only with a suite that has forward secrecy and authenticated encryption. */
TEST_F(SvcSsl, Tls12OffersOnlyForwardSecretAeadSuites)
{
    std::string log;
    SSL_CTX *ctx = init(good_file(keydir), &log);
    ASSERT_NE(ctx, nullptr) << log;
    struct Case {
        const char *client_offers;
        bool accepted;
    };
    // The test certificate holds an EC key, so over TLS 1.2 only ECDSA suites can be agreed. The
    // last row offers several suites at once, none of which may be picked.
    const Case cases[] = {
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"ECDHE-ECDSA-AES128-SHA", false},    // forward secrecy without AEAD
        {"ECDHE-ECDSA-AES256-SHA384", false},
        {"ECDHE-ECDSA-AES128-SHA:AES128-GCM-SHA256:AES256-SHA256:AES128-SHA", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.client_offers);
        EXPECT_EQ(handshake(ctx, TLS1_2_VERSION, TLS1_2_VERSION, c.client_offers), c.accepted ? TLS1_2_VERSION : 0);
    }
    // Whatever the key, the TLS 1.2 suites offered are ECDHE or DHE key exchange with an AEAD cipher only.
    STACK_OF(SSL_CIPHER) *offered = SSL_CTX_get_ciphers(ctx);
    int tls12 = 0;
    for (int i = 0; i < sk_SSL_CIPHER_num(offered); i++) {
        const SSL_CIPHER *suite = sk_SSL_CIPHER_value(offered, i);
        // TLS 1.3 suites do not name a key exchange, so the check below would not fit them.
        if (strcmp(SSL_CIPHER_get_version(suite), "TLSv1.3") == 0)
            continue;
        tls12++;
        SCOPED_TRACE(SSL_CIPHER_get_name(suite));
        int kx = SSL_CIPHER_get_kx_nid(suite);
        EXPECT_TRUE(kx == NID_kx_ecdhe || kx == NID_kx_dhe);
        EXPECT_TRUE(SSL_CIPHER_is_aead(suite));
    }
    // Without this, an empty list would pass the loop unnoticed.
    EXPECT_GT(tls12, 0);
    EXPECT_EQ(handshake(ctx, TLS1_3_VERSION, TLS1_3_VERSION), TLS1_3_VERSION); // TLS 1.3 as before
    ssl_ctx_free(ctx);
}

TEST_F(SvcSsl, ChainCertificatesAfterTheFirstAreTheChain)
{
    std::string log;
    // The certificate appears twice: the first becomes the server's own, and the second is left as
    // the single chain entry.
    SSL_CTX *ctx = init(put(keydir + "/chain.pem", keys().cert + keys().key + keys().cert + keys().dh2048), &log);
    ASSERT_NE(ctx, nullptr) << log;
    STACK_OF(X509) *chain = nullptr;
    ASSERT_EQ(SSL_CTX_get0_chain_certs(ctx, &chain), 1);
    EXPECT_EQ(sk_X509_num(chain), 1);
    ssl_ctx_free(ctx);
}

TEST_F(SvcSsl, KeyFileMustLieInTheKeyDirectory)
{
    std::string log;
    // This file is complete and would load from the key directory, so its location alone causes
    // the refusal.
    std::string out = good_file(outside);
    EXPECT_EQ(init(out, &log), nullptr);
    EXPECT_NE(log.find("not a file in the key directory"), std::string::npos) << log;

    // A symbolic link inside the directory that leads outside.
    ASSERT_EQ(symlink(out.c_str(), (keydir + "/link.pem").c_str()), 0);
    EXPECT_EQ(init(keydir + "/link.pem", &log), nullptr);
    EXPECT_NE(log.find("not a file in the key directory"), std::string::npos) << log;

    // A path that climbs out with "..".
    EXPECT_EQ(init(keydir + "/../" + outside.substr(5) + "/key.pem", &log), nullptr);

    // A directory whose name only begins with the key directory's name.
    std::string twin = keydir + "x";
    // For a key directory ending in "abc" this makes one ending in "abcx". A plain comparison of
    // the leading characters would accept it.
    ASSERT_EQ(mkdir(twin.c_str(), 0700), 0);
    EXPECT_EQ(init(good_file(twin), &log), nullptr);
    // The twin lies beside the two directories that TearDown removes, so it is cleaned up here.
    unlink((twin + "/key.pem").c_str());
    rmdir(twin.c_str());

    // The key directory itself and a missing file are refused.
    EXPECT_EQ(init(keydir, &log), nullptr);
    EXPECT_EQ(init(keydir + "/none.pem", &log), nullptr);

    // No symbolic link is followed, not even one to a file inside the directory.
    good_file(keydir);
    ASSERT_EQ(symlink((keydir + "/key.pem").c_str(), (keydir + "/alias.pem").c_str()), 0);
    EXPECT_EQ(init(keydir + "/alias.pem", &log), nullptr);
    EXPECT_NE(log.find("not a file in the key directory"), std::string::npos) << log;
}

TEST_F(SvcSsl, WorkingDirectoryIsTheDefaultKeyDirectory)
{
    // Drops the setting made by SetUp, so no key directory is configured.
    comm_config_free();
    std::string file = good_file(keydir);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(keydir.c_str()), 0);
    std::string log;
    SSL_CTX *ctx = init("key.pem", &log);
    // Still run inside keydir, to show that the default limits paths too and does not simply admit
    // everything.
    SSL_CTX *refused = init(good_file(outside), &log);
    // The directory is restored before the results are checked, so that a failure does not leave
    // later tests elsewhere.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(refused, nullptr);
    ssl_ctx_free(ctx);
}

TEST_F(SvcSsl, KeyFileFailures)
{
    // Each case takes the good contents and spoils one thing, and names the beginning of the log
    // line expected for it. The beginning tells which step refused the file.
    const struct {
        const char *name;
        std::string text;
        const char *log;
    } cases[] = {
        {"no DH parameters", keys().cert + keys().key, "SSL error: could not use DH parameters in "},
        {"no certificate", keys().key + keys().dh2048, "SSL error (SSL_CTX_use_certificate_chain_file): "},
        {"no private key", keys().cert + keys().dh2048, "SSL error (SSL_CTX_use_PrivateKey_file): "},
        {"encrypted private key", keys().cert + keys().encrypted_key + keys().dh2048,
         "SSL error (SSL_CTX_use_PrivateKey_file): "},
        {"key of another certificate", keys().cert + keys().other_key + keys().dh2048,
         "SSL error (SSL_CTX_use_PrivateKey_file): "},
        {"binary junk", junk(),
         "SSL error (SSL_CTX_use_certificate_chain_file): "},
    };
    for (const auto &c : cases) {
        std::string path = put(keydir + "/bad.pem", c.text);
        std::string log;
        EXPECT_EQ(init(path, &log), nullptr) << c.name;
        // rfind with position 0 matches at the start only, so 0 means that the log begins with the
        // text.
        EXPECT_EQ(log.rfind(c.log, 0), 0u) << c.name << ": " << log;
        if (std::string(c.name) == "no DH parameters") {
            // This message must end with the path and a newline directly after the fixed text.
            EXPECT_EQ(log.rfind(std::string(c.log) + path + "\n", 0), 0u) << log;
        }
    }
    // A key file that is not there fails as loading the chain from it does.
    std::string log;
    EXPECT_EQ(init(keydir + "/none.pem", &log), nullptr);
    EXPECT_EQ(log.rfind("SSL error (SSL_CTX_use_certificate_chain_file): ", 0), 0u) << log;
}

TEST_F(SvcSsl, SmallDhParametersGiveWarningAndAutomaticDh)
{
    std::string log;
    // Parameters of 1536 bits are too small to use but do not make the file unusable: the context
    // is made, with a warning that gives the size.
    std::string path = put(keydir + "/small.pem", keys().cert + keys().key + keys().dh1536);
    SSL_CTX *ctx = init(path, &log);
    ASSERT_NE(ctx, nullptr) << log;
    EXPECT_NE(log.find("1536 bits"), std::string::npos) << log;
    EXPECT_EQ(handshake(ctx, TLS1_2_VERSION, TLS1_2_VERSION), TLS1_2_VERSION);
    ssl_ctx_free(ctx);
    // A context without a key file lets ssl_load_dh_params be tested alone. It answers 0 for small
    // parameters and -1 when there are none or the file lies outside the key directory.
    SSL_CTX *other = ssl_ctx_init(1, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ssl_load_dh_params(other, path.c_str()), 0);
    EXPECT_EQ(ssl_load_dh_params(other, put(keydir + "/nodh.pem", keys().cert).c_str()), -1);
    EXPECT_EQ(ssl_load_dh_params(other, good_file(outside).c_str()), -1);
    ssl_ctx_free(other);
}

TEST_F(SvcSsl, TooLargeKeyFileIsNotRead)
{
    std::string log;
    // The contents before the padding are good and blank lines do no harm in PEM, so only the size
    // can cause the refusal. The padding alone has SSL_KEY_FILE_MAX bytes, so the total exceeds
    // that.
    std::string path = put(keydir + "/big.pem", keys().cert + keys().key + keys().dh2048 +
                                                    std::string(SSL_KEY_FILE_MAX, '\n'));
    EXPECT_EQ(init(path, &log), nullptr);
    EXPECT_NE(log.find("too large"), std::string::npos) << log;
}

TEST_F(SvcSsl, WithoutPathNoCertificate)
{
    SSL_CTX *ctx = ssl_ctx_init(1, nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SSL_CTX_get0_certificate(ctx), nullptr);
    ssl_ctx_free(ctx);
    // The first argument is 0 for a client and 1 for a server; both get the TLS 1.2 floor.
    SSL_CTX *client = ssl_ctx_init(0, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(client), TLS1_2_VERSION);
    ssl_ctx_free(client);
}

TEST_F(SvcSsl, GeneratorNotReadyFailsUntilReady)
{
    // The generator check runs until it has once succeeded, so the case needs a process in which no context
    // has been made yet: it runs in a child that starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, since a failed expectation inside it would not
    // reach the parent. It exits with 0 only if the first set-up was refused with the right
    // message and the second, with RAND_status restored, gave a context.
    EXPECT_EXIT(
        {
            ssl_rand_status = rand_not_ready;
            testing::internal::CaptureStderr();
            SSL_CTX *ctx = ssl_ctx_init(1, nullptr);
            std::string log = testing::internal::GetCapturedStderr();
            ssl_rand_status = RAND_status;
            bool refused = ctx == nullptr && log.rfind("SSL error: unable to seed the random number generator\n", 0) == 0;
            ctx = ssl_ctx_init(1, nullptr);
            bool made = ctx != nullptr;
            ssl_ctx_free(ctx);
            TearDown();  // the child ran its own SetUp and ends here, before any TearDown would run
            _exit(refused && made ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SvcSsl, LogErrorTakesThePendingError)
{
    // Puts a known error on the queue, so the log text does not depend on a real failure.
    ERR_put_error(ERR_LIB_SSL, 0, SSL_R_NO_CERTIFICATE_ASSIGNED, __FILE__, __LINE__);
    testing::internal::CaptureStderr();
    // The label appears in brackets in the log line, and the result is -1 even though the logging
    // itself worked.
    EXPECT_EQ(ssl_log_error("label"), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("SSL error (label): error:", 0), 0u) << log;
    EXPECT_NE(log.find("no certificate assigned"), std::string::npos) << log;
}

/* The key-file path checks, once with openat2 and once with the walk that opens one component at a time. */
class SvcSslKeyPath : public SvcSsl, public testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        SvcSsl::SetUp();
        // A parameter of 1 selects openat2 and 0 the component walk. Both must give the same
        // answers, so each test of this suite runs once with each.
        ssl_try_openat2 = GetParam();
    }
    void TearDown() override
    {
        // The switch is global, so it is set back for the tests that do not choose a way
        // themselves.
        ssl_try_openat2 = 1;
        SvcSsl::TearDown();
    }
};

TEST_P(SvcSslKeyPath, OnlyFilesReachedWithoutLinksAreLoaded)
{
    // Good key files are placed inside, in a subdirectory and outside, so the links to them fail
    // because they are links and not because of what they lead to.
    std::string out = good_file(outside);
    good_file(keydir);
    ASSERT_EQ(mkdir((keydir + "/sub").c_str(), 0700), 0);
    good_file(keydir + "/sub");
    ASSERT_EQ(symlink(out.c_str(), (keydir + "/out.pem").c_str()), 0);
    ASSERT_EQ(symlink("key.pem", (keydir + "/rel.pem").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (keydir + "/outdir").c_str()), 0);
    ASSERT_EQ(symlink("sub", (keydir + "/subdir").c_str()), 0);
    // A pipe without a writer makes an ordinary blocking open for reading wait, so the set-up must
    // refuse it without hanging.
    ASSERT_EQ(mkfifo((keydir + "/fifo.pem").c_str(), 0600), 0);
    // The last part of the outside path, needed to name that directory relative to keydir's
    // parent.
    const std::string outside_name = outside.substr(outside.rfind('/') + 1);
    // Doubled slashes and "." are harmless and load, while ".." is refused even when the path ends
    // inside, as in "/sub/../key.pem". The two log beginnings separate a forbidden path from one
    // that does not exist, which fails as loading the chain does.
    const struct {
        std::string path;
        bool loads;
        const char *log;  /* beginning of the log line when refused */
    } cases[] = {
        {keydir + "/key.pem", true, ""},
        {keydir + "//./sub/key.pem", true, ""},
        {keydir + "/out.pem", false, "SSL error: key file "},
        {keydir + "/rel.pem", false, "SSL error: key file "},
        {keydir + "/outdir/key.pem", false, "SSL error: key file "},
        {keydir + "/subdir/key.pem", false, "SSL error: key file "},
        {keydir + "/../" + outside_name + "/key.pem", false, "SSL error: key file "},
        {keydir + "/sub/../key.pem", false, "SSL error: key file "},
        {keydir + "/fifo.pem", false, "SSL error: key file "},
        {keydir + "/sub", false, "SSL error: key file "},
        {keydir + "/", false, "SSL error: key file "},
        {keydir + "/key.pem/x", false, "SSL error (SSL_CTX_use_certificate_chain_file): "},
        {keydir + "/none/key.pem", false, "SSL error (SSL_CTX_use_certificate_chain_file): "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string log;
        SSL_CTX *ctx = init(c.path, &log);
        EXPECT_EQ(ctx != nullptr, c.loads) << log;
        if (!c.loads) {
            EXPECT_EQ(log.rfind(c.log, 0), 0u) << log;
        }
        ssl_ctx_free(ctx);
    }
}

TEST_P(SvcSslKeyPath, RelativePathsAreTakenFromTheWorkingDirectory)
{
    good_file(keydir);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Starting from outside, the relative path climbs to the common parent and comes back down
    // into keydir.
    ASSERT_EQ(chdir(outside.c_str()), 0);
    std::string log;
    const std::string keydir_name = keydir.substr(keydir.rfind('/') + 1);
    SSL_CTX *inside = init("../" + keydir_name + "/key.pem", &log);
    ASSERT_EQ(chdir(cwd), 0);
    // ".." is refused even where it would lead into the directory.
    EXPECT_EQ(inside, nullptr);
    ASSERT_EQ(chdir(keydir.c_str()), 0);
    // A leading "." stays in the working directory, which is now the key directory, so this one
    // loads.
    SSL_CTX *here = init("./key.pem", &log);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_NE(here, nullptr) << log;
    ssl_ctx_free(here);
}

TEST_P(SvcSslKeyPath, KeyDirectoryReachedThroughALinkTakesBothSpellings)
{
    // The setting itself may lead through a link: files are named under it or under the real directory.
    good_file(keydir);
    std::string named = outside + "/keys";
    ASSERT_EQ(symlink(keydir.c_str(), named.c_str()), 0);
    // The trailing slash checks that the setting's spelling does not matter when paths are
    // compared with it.
    use_key_directory(named + "/");
    std::string log;
    // The first path goes through the link named in the setting and the second through the real
    // directory; both mean the same file.
    for (const std::string &path : {named + "/key.pem", keydir + "/key.pem"}) {
        SCOPED_TRACE(path);
        SSL_CTX *ctx = init(path, &log);
        EXPECT_NE(ctx, nullptr) << log;
        ssl_ctx_free(ctx);
    }
    // This path leads to the good file too, but ".." is refused under the linked spelling as well.
    EXPECT_EQ(init(named + "/../keys/key.pem", &log), nullptr);
    EXPECT_EQ(init(good_file(outside), &log), nullptr);
}

TEST_P(SvcSslKeyPath, FlippedLinksNeverLoadTheOutsideKey)
{
    // The outside key is good; every file inside is junk, so any context made came from outside. A thread
    // swaps a directory with a link to the outside directory, and a file with a link to the outside key, while
    // set-ups run on both names.
    std::string out = good_file(outside);
    ASSERT_EQ(mkdir((keydir + "/sub").c_str(), 0700), 0);
    put(keydir + "/sub/key.pem", junk());
    // RENAME_EXCHANGE swaps two existing names in one step, so each name always refers to
    // something: at one moment the junk, at the next the link. That puts the change between a
    // check and an open, if the code has such a gap.
    ASSERT_EQ(symlink(outside.c_str(), (keydir + "/sub.alt").c_str()), 0);
    put(keydir + "/flip.pem", junk());
    ASSERT_EQ(symlink(out.c_str(), (keydir + "/flip.alt").c_str()), 0);
    // Both are atomic because the test thread and the flipper use them at the same time.
    std::atomic<bool> done{false};
    std::atomic<int> flips{0};
    std::thread flipper([&] {
        while (!done.load()) {
            renameat2(AT_FDCWD, (keydir + "/sub").c_str(), AT_FDCWD, (keydir + "/sub.alt").c_str(),
                      RENAME_EXCHANGE);
            renameat2(AT_FDCWD, (keydir + "/flip.pem").c_str(), AT_FDCWD, (keydir + "/flip.alt").c_str(),
                      RENAME_EXCHANGE);
            flips.fetch_add(1);
        }
    });
    int loaded = 0;
    // Even rounds open the swapped file and odd rounds go through the swapped directory, 150 of
    // each.
    for (int i = 0; i < 300; i++) {
        std::string log;
        SSL_CTX *ctx = init(keydir + (i % 2 ? "/sub/key.pem" : "/flip.pem"), &log);
        if (ctx != nullptr)
            loaded++;
        ssl_ctx_free(ctx);
    }
    // No assertion returns between starting the thread and joining it; leaving the scope with the
    // thread still joinable would end the process.
    done.store(true);
    flipper.join();
    // Shows that the flipper ran at all.
    EXPECT_GT(flips.load(), 0);
    EXPECT_EQ(loaded, 0);
}

// Names the two runs after the way of opening, so a failure report shows which one broke.
INSTANTIATE_TEST_SUITE_P(Opens, SvcSslKeyPath, testing::Values(1u, 0u),
                         [](const testing::TestParamInfo<uint32_t> &p) {
                             return p.param ? "Openat2" : "ComponentWalk";
                         });

} // namespace
