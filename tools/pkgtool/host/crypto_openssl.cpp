/* crypto_openssl.cpp -- verify's cryptography from OpenSSL's libcrypto */
#include "crypto.h"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

// Computes digests, checks signatures and follows certificate chains with libcrypto. Md and
// ParseCert turn the callers' algorithm names and DER bytes into OpenSSL's objects, and Reason
// turns a failure into text. libcrypto keeps its errors in a queue per thread, so the functions
// empty it after failures; an old entry would otherwise be reported as the cause of a later one.
static const EVP_MD* Md(const std::string& alg)
{
    if (alg == "MD5") return EVP_md5();
    if (alg == "SHA-1") return EVP_sha1();
    if (alg == "SHA-256") return EVP_sha256();
    if (alg == "SHA-384") return EVP_sha384();
    if (alg == "SHA-512") return EVP_sha512();
    return nullptr;
}

/* OpenSSL's reason for the last failure, or `fallback`. */
static std::string Reason(const char* fallback)
{
    // This takes the oldest entry, the first thing that went wrong; the entries after it are
    // dropped.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return fallback;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return std::string(fallback) + " (" + buf + ")";
}

// The caller frees the result. d2i_X509 moves p past what it read, so a p short of the end means
// that bytes follow the certificate, and such input gives null.
static X509* ParseCert(const Bytes& der)
{
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, (long)der.size());
    if (x && p != der.data() + der.size()) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

bool CryptoDigest(const std::string& alg, const std::vector<ByteRange>& parts, Bytes* out, std::string* why)
{
    const EVP_MD* md = Md(alg);
    if (!md) {
        *why = "the digest algorithm " + alg + " is not supported";
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // ok carries the state through all the steps: after the first failure no further step runs,
    // but the context is still freed.
    bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    /* In steps, each one's pages given back when it is hashed (a mapped
     * package is hashed nearly whole). */
    for (size_t i = 0; ok && i < parts.size(); i++)
        for (size_t at = 0; ok && at < parts[i].n; at += PAGES_STEP) {
            size_t k = std::min<size_t>(PAGES_STEP, parts[i].n - at);
            ok = EVP_DigestUpdate(ctx, parts[i].p + at, k) == 1;
            PagesDone(parts[i].p + at, k);
        }
    ok = ok && EVP_DigestFinal_ex(ctx, buf, &n) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        *why = Reason("the digest could not be computed");
        return false;
    }
    // *out is changed only on success; n is the digest's own length, 32 for SHA-256.
    out->assign(buf, buf + n);
    return true;
}

bool CryptoVerify(const Bytes& cert, const std::string& alg, const Bytes& data, const Bytes& sig, std::string* why)
{
    const EVP_MD* md = Md(alg);
    if (!md) {
        *why = "the digest algorithm " + alg + " is not supported";
        return false;
    }
    X509* x = ParseCert(cert);
    if (!x) {
        *why = Reason("the signer's certificate is not readable");
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A get0 function lends its result: the key belongs to x, so it is not freed here and x must
    // outlive the check.
    EVP_PKEY* key = X509_get0_pubkey(x);
    // rc is 1 for a match and 0 for a signature that does not match; other values mean that the
    // check itself failed. Only 1 is accepted.
    int rc = ctx && key && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1
                 ? EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size())
                 : -1;
    EVP_MD_CTX_free(ctx);
    X509_free(x);
    if (rc != 1) {
        *why = rc == 0 ? "it does not match the signer's key" : Reason("it could not be checked");
        ERR_clear_error();
        return false;
    }
    return true;
}

bool CryptoChain(const Bytes& anchors, const Bytes& cert, const std::vector<Bytes>& others, int64_t when,
                 std::string* why)
{
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* chain = sk_X509_new_null();
    X509* leaf = ParseCert(cert);
    int count = 0;
    BIO* bio = BIO_new_mem_buf(anchors.data(), (int)anchors.size());
    // The store takes its own reference, so each certificate is freed in the loop's step whether
    // or not it was added.
    for (X509* a; bio && (a = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) != nullptr; X509_free(a))
        if (X509_STORE_add_cert(store, a) == 1) count++;
    BIO_free(bio);
    // The PEM loop ends by failing to find another block, which leaves an error in the queue even
    // for a good file.
    ERR_clear_error();
    // Only when no PEM certificate was added is the whole file tried as DER.
    if (count == 0) {
        X509* a = ParseCert(anchors);
        if (a && X509_STORE_add_cert(store, a) == 1) count++;
        X509_free(a);
    }
    for (const Bytes& o : others) {
        // These serve only as links between the signer and an anchor and give no trust themselves.
        // One that cannot be parsed is skipped; a chain that needs it then fails.
        X509* c = ParseCert(o);
        if (c && !sk_X509_push(chain, c)) X509_free(c);
    }
    bool ok = false;
    if (count == 0) {
        *why = "it holds no certificate";
    } else if (!store || !chain || !leaf) {
        *why = Reason("the signer's certificate is not readable");
    } else {
        /* Every certificate of the file is a trust anchor, a CA below a root
         * too, as the Windows chain check takes them. */
        X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        if (ctx && X509_STORE_CTX_init(ctx, store, leaf, chain) == 1) {
            // Without this the validity periods would be compared with the present time instead of
            // `when`.
            X509_STORE_CTX_set_time(ctx, 0, (time_t)when);
            ok = X509_verify_cert(ctx) == 1;
            if (!ok) *why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
        } else {
            *why = Reason("the chain could not be checked");
        }
        X509_STORE_CTX_free(ctx);
    }
    ERR_clear_error();
    X509_free(leaf);
    // The stack owns the certificates pushed onto it, so they are freed together with it.
    sk_X509_pop_free(chain, X509_free);
    X509_STORE_free(store);
    return ok;
}
