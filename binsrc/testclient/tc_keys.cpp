/* tc_keys: fresh key material for tests: a P-256 key, a self-signed certificate for it and 2048-bit DH
 * parameters (the named group ffdhe2048, so nothing slow is generated), written as one PEM key file. */
#include "testclient/testclient.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

namespace {

// The caller owns the returned certificate and must free it; null means some step failed and
// nothing is left allocated.
X509 *tc_self_signed(EVP_PKEY *key)
{
    X509 *x = X509_new();
    if (!x)
        return nullptr;
    // Version 2 encodes X.509 v3. Validity runs from an hour ago, which tolerates a clock slightly
    // behind, to 86400 seconds (one day) ahead.
    bool ok = X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), 1) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x), -3600) && X509_gmtime_adj(X509_getm_notAfter(x), 86400) &&
              X509_set_pubkey(x, key) == 1;
    // This points into x, so entries added to it change the subject directly and it must not be
    // freed separately.
    X509_NAME *name = X509_get_subject_name(x);
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("brvtest"),
                                          -1, -1, 0) == 1;
    // The issuer is copied from the subject, so the CN must already be in place; signing comes
    // last because the signature covers all the fields.
    ok = ok && X509_set_issuer_name(x, name) == 1 && X509_sign(x, key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

EVP_PKEY *tc_dh_params()
{
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY *params = nullptr;
    char group[] = "ffdhe2048";
    // Size 0 makes OpenSSL take the string's length; the parameter only points at group, which
    // must outlive the set_params call.
    OSSL_PARAM p[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                      OSSL_PARAM_construct_end()};
    if (!pctx || EVP_PKEY_paramgen_init(pctx) != 1 || EVP_PKEY_CTX_set_params(pctx, p) != 1 ||
        EVP_PKEY_paramgen(pctx, &params) != 1)
        params = nullptr;
    EVP_PKEY_CTX_free(pctx);
    return params;
}

}  // namespace

bool tc_write_key_file(const char *path, uint32_t with_dh)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = key ? tc_self_signed(key) : nullptr;
    EVP_PKEY *dh = with_dh ? tc_dh_params() : nullptr;
    bool ok = cert && (!with_dh || dh);
    // Opened only once all the material exists, so a failed generation leaves an existing file
    // untouched.
    int fd = ok ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fd >= 0 && !f)
        close(fd);
    ok = f && PEM_write_X509(f, cert) == 1 &&
         PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (ok && dh) {
        // BIO_NOCLOSE leaves f open for the fclose below.
        BIO *bio = BIO_new_fp(f, BIO_NOCLOSE);
        ok = bio && PEM_write_bio_Parameters(bio, dh) == 1;
        BIO_free(bio);
    }
    // Buffered output may reach the disk only here, so a failed close also fails the write.
    if (f && fclose(f) != 0)
        ok = false;
    EVP_PKEY_free(dh);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}
