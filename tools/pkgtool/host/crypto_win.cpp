/* crypto_win.cpp -- verify's cryptography from the Windows cryptography API
 *
 * bcrypt.dll digests and checks signatures; crypt32.dll reads certificates
 * and their keys and follows chains.  Both are loaded from the system
 * folder only, at first use, so that pkgtool.exe imports nothing a
 * program's folder could replace.
 */
#include "crypto.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

namespace {

// Digests data, checks signatures and follows certificate chains through functions looked up at
// run time in two system DLLs. Load fills one shared Api table at first use, and its pointers may
// be called only when its ok is true; CryptoVerify gets that test by calling CryptoDigest first.
// EcdsaRaw and Anchors bring signatures and anchor files into the form the Windows functions take.
// These typedefs must match the exported functions, calling convention included, because the cast
// in Get checks nothing.
typedef NTSTATUS(WINAPI* OpenAlgorithm)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
typedef NTSTATUS(WINAPI* CloseAlgorithm)(BCRYPT_ALG_HANDLE, ULONG);
typedef NTSTATUS(WINAPI* CreateHash)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI* HashData)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI* FinishHash)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI* DestroyHash)(BCRYPT_HASH_HANDLE);
typedef NTSTATUS(WINAPI* GetProperty)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
typedef NTSTATUS(WINAPI* VerifySignature)(BCRYPT_KEY_HANDLE, VOID*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI* DestroyKey)(BCRYPT_KEY_HANDLE);
// From here on the types are for crypt32.dll, whose functions report failure by FALSE or a null
// result; the bcrypt ones above return an NTSTATUS, 0 on success.
typedef PCCERT_CONTEXT(WINAPI* CreateCertificate)(DWORD, const BYTE*, DWORD);
typedef BOOL(WINAPI* FreeCertificate)(PCCERT_CONTEXT);
typedef BOOL(WINAPI* ImportKey)(DWORD, PCERT_PUBLIC_KEY_INFO, DWORD, void*, BCRYPT_KEY_HANDLE*);
typedef HCERTSTORE(WINAPI* OpenStore)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*);
typedef BOOL(WINAPI* CloseStore)(HCERTSTORE, DWORD);
typedef BOOL(WINAPI* AddCertificate)(HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT_CONTEXT*);
typedef BOOL(WINAPI* GetChain)(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE, PCERT_CHAIN_PARA, DWORD,
                               LPVOID, PCCERT_CHAIN_CONTEXT*);
typedef VOID(WINAPI* FreeChain)(PCCERT_CHAIN_CONTEXT);
typedef BOOL(WINAPI* StringToBinary)(LPCSTR, DWORD, DWORD, BYTE*, DWORD*, DWORD*, DWORD*);

// Filled once by Load. `loaded` says only that the lookup was tried, `ok` that every function was
// found.
struct Api {
    bool loaded = false, ok = false;
    OpenAlgorithm open;
    CloseAlgorithm close;
    CreateHash createHash;
    HashData hashData;
    FinishHash finishHash;
    DestroyHash destroyHash;
    GetProperty getProperty;
    VerifySignature verify;
    DestroyKey destroyKey;
    CreateCertificate createCert;
    FreeCertificate freeCert;
    ImportKey importKey;
    OpenStore openStore;
    CloseStore closeStore;
    AddCertificate addCert;
    GetChain getChain;
    FreeChain freeChain;
    StringToBinary fromBase64;
};

// A null module gives a null pointer and false, so a DLL that did not load is handled like an
// export that was not found.
template <typename F>
bool Get(HMODULE m, const char* name, F* f)
{
    *f = m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
    return *f != nullptr;
}

const Api& Load()
{
    static Api a;
    if (a.loaded) return a;
    // Set before the attempt, so a failed load is remembered and not repeated on later calls.
    a.loaded = true;
    // The modules are never freed, because the pointers kept in the table must stay valid until
    // the program ends.
    HMODULE b = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE c = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The && chain stops at the first name not found and leaves the pointers after it null, which
    // is why no single pointer may be used when ok is false.
    a.ok = Get(b, "BCryptOpenAlgorithmProvider", &a.open) && Get(b, "BCryptCloseAlgorithmProvider", &a.close) &&
           Get(b, "BCryptCreateHash", &a.createHash) && Get(b, "BCryptHashData", &a.hashData) &&
           Get(b, "BCryptFinishHash", &a.finishHash) && Get(b, "BCryptDestroyHash", &a.destroyHash) &&
           Get(b, "BCryptGetProperty", &a.getProperty) && Get(b, "BCryptVerifySignature", &a.verify) &&
           Get(b, "BCryptDestroyKey", &a.destroyKey) && Get(c, "CertCreateCertificateContext", &a.createCert) &&
           Get(c, "CertFreeCertificateContext", &a.freeCert) && Get(c, "CryptImportPublicKeyInfoEx2", &a.importKey) &&
           Get(c, "CertOpenStore", &a.openStore) && Get(c, "CertCloseStore", &a.closeStore) &&
           Get(c, "CertAddEncodedCertificateToStore", &a.addCert) && Get(c, "CertGetCertificateChain", &a.getChain) &&
           Get(c, "CertFreeCertificateChain", &a.freeChain) && Get(c, "CryptStringToBinaryA", &a.fromBase64);
    return a;
}

// Null means an unknown name; CryptoDigest turns that into its "not supported" message.
const wchar_t* AlgorithmId(const std::string& alg)
{
    if (alg == "MD5") return BCRYPT_MD5_ALGORITHM;
    if (alg == "SHA-1") return BCRYPT_SHA1_ALGORITHM;
    if (alg == "SHA-256") return BCRYPT_SHA256_ALGORITHM;
    if (alg == "SHA-384") return BCRYPT_SHA384_ALGORITHM;
    if (alg == "SHA-512") return BCRYPT_SHA512_ALGORITHM;
    return nullptr;
}

// The status is shown as eight hex digits, for example "the check failed (NTSTATUS 0xC000000D)".
std::string Status(const char* what, NTSTATUS s)
{
    char buf[96];
    snprintf(buf, sizeof buf, "%s failed (NTSTATUS 0x%08lX)", what, (unsigned long)s);
    return buf;
}

/* An ECDSA signature, DER SEQUENCE { INTEGER r, INTEGER s }, as the r||s
 * of `half` bytes each that bcrypt takes. */
bool EcdsaRaw(const Bytes& der, size_t half, Bytes* raw)
{
    size_t at = 0;
    // Reads a DER length at `at` and moves past it. A byte below 0x80 is the length itself;
    // otherwise its low seven bits say how many length bytes follow, so 81 90 gives 0x90 = 144.
    auto length = [&](size_t* n) {
        if (at >= der.size()) return false;
        size_t b = der[at++];
        if (b < 0x80) {
            *n = b;
        } else {
            size_t k = b & 0x7F;
            // A count of 0 is the indefinite form, which DER does not allow. Two length bytes
            // already reach 65535.
            if (k == 0 || k > 2 || at + k > der.size()) return false;
            *n = 0;
            for (size_t i = 0; i < k; i++) *n = *n << 8 | der[at++];
        }
        // `at` never passes der.size() here, so the subtraction cannot wrap, and on success the n
        // bytes of content are all present.
        return *n <= der.size() - at;
    };
    size_t n;
    // 0x30 is the SEQUENCE tag, and its content must end exactly where the input ends.
    if (der.empty() || der[at++] != 0x30 || !length(&n) || at + n != der.size()) return false;
    // The zero fill supplies the leading zeros of a number shorter than `half`.
    raw->assign(2 * half, 0);
    for (int k = 0; k < 2; k++) {
        // 0x02 is the INTEGER tag; the first round reads r, the second s.
        if (at >= der.size() || der[at++] != 0x02 || !length(&n)) return false;
        // DER puts a 00 before a number whose top bit is set, so a 32-byte r can take 33 bytes.
        // Leading zeros are dropped before the length is compared with `half`.
        size_t start = at, len = n;
        while (len > 0 && der[start] == 0) start++, len--;
        if (len > half) return false;
        // Each number is aligned to the right of its half. With half = 32 and a 31-byte s, the
        // copy starts at 32 + 32 - 31 = 33 and byte 32 stays 0.
        memcpy(&(*raw)[k * half + half - len], &der[start], len);
        at += n;
    }
    // Bytes left in the SEQUENCE after s make the signature invalid.
    return at == der.size();
}

}  // namespace

bool CryptoDigest(const std::string& alg, const std::vector<ByteRange>& parts, Bytes* out, std::string* why)
{
    const Api& api = Load();
    const wchar_t* id = AlgorithmId(alg);
    if (!api.ok) {
        *why = "bcrypt.dll and crypt32.dll could not be loaded from the system folder";
        return false;
    }
    if (!id) {
        *why = "the digest algorithm " + alg + " is not supported";
        return false;
    }
    BCRYPT_ALG_HANDLE h = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    DWORD size = 0;
    ULONG got = 0;
    // s holds the first status that is not 0; the steps after it are skipped, down to the
    // clean-up, which looks at the handles instead.
    NTSTATUS s = api.open(&h, id, nullptr, 0);
    // The provider gives the digest's length in bytes, 32 for SHA-256; it sizes *out below.
    if (s == 0) s = api.getProperty(h, BCRYPT_HASH_LENGTH, (PUCHAR)&size, sizeof size, &got, 0);
    if (s == 0) s = api.createHash(h, &hash, nullptr, 0, nullptr, 0, 0);
    for (size_t i = 0; s == 0 && i < parts.size(); i++) {
        const uint8_t* p = parts[i].p;
        for (size_t left = parts[i].n; s == 0 && left > 0;) {
            // bcrypt takes a ULONG length, which a size_t can exceed in a 64-bit build, so a part
            // goes in by steps of at most 256 MiB: 600 MiB become 256, 256 and 88.
            ULONG n = left > 0x10000000 ? 0x10000000 : (ULONG)left;
            s = api.hashData(hash, (PUCHAR)p, n, 0);
            p += n;
            left -= n;
        }
    }
    if (s == 0) {
        out->assign(size, 0);
        s = api.finishHash(hash, out->data(), size, 0);
    }
    // The hash object was made from the provider, so it is destroyed before the provider is
    // closed.
    if (hash) api.destroyHash(hash);
    if (h) api.close(h, 0);
    if (s != 0) *why = Status("the digest", s);
    return s == 0;
}

bool CryptoVerify(const Bytes& cert, const std::string& alg, const Bytes& data, const Bytes& sig, std::string* why)
{
    const Api& api = Load();
    Bytes digest;
    // This must stay the first step: it also refuses when the DLLs' functions were not found or
    // `alg` is unknown, so the calls below can use the table, and AlgorithmId(alg) is not null for
    // the padding.
    if (!CryptoDigest(alg, {{data.data(), data.size()}}, &digest, why)) return false;
    PCCERT_CONTEXT c = api.createCert(X509_ASN_ENCODING, cert.data(), (DWORD)cert.size());
    if (!c) {
        *why = "the signer's certificate is not readable";
        return false;
    }
    BCRYPT_KEY_HANDLE key = nullptr;
    bool ok = false;
    if (!api.importKey(X509_ASN_ENCODING, &c->pCertInfo->SubjectPublicKeyInfo, 0, nullptr, &key)) {
        *why = "the signer's key could not be imported";
    } else {
        // The certificate's key type, not the signature, picks the check: RSA by its OID, and
        // every other key is treated as ECDSA.
        std::string keyAlg = c->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
        NTSTATUS s;
        if (keyAlg == szOID_RSA_RSA) {
            BCRYPT_PKCS1_PADDING_INFO pad = {AlgorithmId(alg)};
            s = api.verify(key, &pad, digest.data(), (ULONG)digest.size(), (PUCHAR)sig.data(), (ULONG)sig.size(),
                           BCRYPT_PAD_PKCS1);
        } else {
            /* The point is stored uncompressed, 04 X Y: r and s are as long as
             * X (bcrypt's key length property is not everywhere). */
            DWORD point = c->pCertInfo->SubjectPublicKeyInfo.PublicKey.cbData;
            Bytes raw;
            // A P-256 point has 65 bytes, so half is (65 - 1) / 2 = 32 and raw is 64 bytes. A
            // signature that EcdsaRaw cannot read gets the status of a mismatch, and so the same
            // message.
            s = point >= 3 && EcdsaRaw(sig, (point - 1) / 2, &raw) ? 0 : (NTSTATUS)0xC000A000L;   /* STATUS_INVALID_SIGNATURE */
            if (s == 0)
                s = api.verify(key, nullptr, digest.data(), (ULONG)digest.size(), raw.data(), (ULONG)raw.size(), 0);
        }
        ok = s == 0;
        if (!ok)
            *why = s == (NTSTATUS)0xC000A000L ? "it does not match the signer's key" : Status("the check", s);
        api.destroyKey(key);
    }
    // Freed last, since the key information read above lies inside the certificate context.
    api.freeCert(c);
    return ok;
}

/* The certificates of a PEM file (each BEGIN CERTIFICATE block), or the
 * file itself as one DER certificate. */
static std::vector<Bytes> Anchors(const Api& api, const Bytes& file)
{
    std::vector<Bytes> out;
    std::string text(file.begin(), file.end());
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----", kEnd[] = "-----END CERTIFICATE-----";
    // The search goes on one character after the last marker found, so a block that does not
    // decode is passed over and the next one is still read.
    for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at + 1)) {
        size_t end = text.find(kEnd, at);
        if (end == std::string::npos) break;
        // sizeof counts the NUL of kEnd, hence the - 1; the block runs through the whole end
        // marker.
        std::string block = text.substr(at, end + sizeof kEnd - 1 - at);
        DWORD n = 0;
        // The first call, with no buffer, only asks for the decoded size; the second one decodes
        // into a buffer of that size.
        if (!api.fromBase64(block.c_str(), (DWORD)block.size(), CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr,
                            nullptr))
            continue;
        Bytes der(n);
        if (api.fromBase64(block.c_str(), (DWORD)block.size(), CRYPT_STRING_BASE64HEADER, der.data(), &n, nullptr,
                           nullptr))
            out.push_back(Bytes(der.begin(), der.begin() + n));
    }
    // Reached only when no PEM block was decoded. 0x30 is the tag a DER certificate starts with;
    // nothing more of the file is checked here.
    if (out.empty() && !file.empty() && file[0] == 0x30) out.push_back(file);
    return out;
}

bool CryptoChain(const Bytes& anchors, const Bytes& cert, const std::vector<Bytes>& others, int64_t when,
                 std::string* why)
{
    const Api& api = Load();
    if (!api.ok) {
        *why = "bcrypt.dll and crypt32.dll could not be loaded from the system folder";
        return false;
    }
    std::vector<Bytes> roots = Anchors(api, anchors);
    if (roots.empty()) {
        *why = "it holds no certificate";
        return false;
    }
    /* The system's chain builder, given the anchors and the signature's
     * certificates as extra ones; its root is trusted here only when it is
     * one of the anchors, and the system's own roots count for nothing. */
    HCERTSTORE extra = api.openStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    PCCERT_CONTEXT leaf = api.createCert(X509_ASN_ENCODING, cert.data(), (DWORD)cert.size());
    if (!extra || !leaf) {
        if (leaf) api.freeCert(leaf);
        if (extra) api.closeStore(extra, 0);
        *why = "the signer's certificate is not readable";
        return false;
    }
    // A certificate that cannot be added is passed over, and one already in the store is kept
    // once. Anchors and the signature's certificates are mixed in the store, so being in it proves
    // no trust; the comparison with `roots` below does that.
    for (const std::vector<Bytes>* list : {(const std::vector<Bytes>*)&roots, &others})
        for (const Bytes& c : *list)
            api.addCert(extra, X509_ASN_ENCODING, c.data(), (DWORD)c.size(), CERT_STORE_ADD_USE_EXISTING, nullptr);
    // FILETIME counts 100 ns steps from 1601, and 11644473600 is the number of seconds from then
    // to 1970. A `when` of 0 gives 116444736000000000 ticks.
    ULONGLONG ticks = (ULONGLONG)(when + 11644473600ll) * 10000000ull;
    FILETIME at = {(DWORD)ticks, (DWORD)(ticks >> 32)};
    CERT_CHAIN_PARA para;
    memset(&para, 0, sizeof para);
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool ok = false;
    // Success here means only that a chain was built; whether it holds is read from its trust
    // status. The null engine is the current user's default one.
    if (!api.getChain(nullptr, leaf, &at, extra, &para, 0, nullptr, &chain) || !chain || chain->cChain == 0) {
        *why = "no chain could be built";
    } else {
        // Element 0 is the signer's certificate and the last one the top of the chain, which may
        // be the signer's own when no issuer was found.
        PCERT_SIMPLE_CHAIN simple = chain->rgpChain[0];
        PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
        bool anchored = false;
        // The whole encoding is compared, so a certificate that merely bears an anchor's name does
        // not count.
        for (const Bytes& r : roots)
            anchored = anchored || (top->cbCertEncoded == r.size() && memcmp(top->pbCertEncoded, r.data(), r.size()) == 0);
        // An untrusted root or a partial chain is expected when the anchor is not in the system's
        // root store; `anchored` judges that instead. Revocation is not asked for in the call
        // above, so its unknown states are masked too. All other errors still refuse the chain.
        DWORD errors = chain->TrustStatus.dwErrorStatus &
                       ~(DWORD)(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
        ok = anchored && errors == 0;
        // Several errors can be set at once; the first that matches here is the one reported, and
        // a chain with no anchor at its top comes before the rest.
        if (!anchored) {
            *why = "unable to get local issuer certificate";
        } else if (errors & CERT_TRUST_IS_NOT_TIME_VALID) {
            *why = "certificate has expired or is not yet valid";
        } else if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) {
            *why = "certificate signature failure";
        } else if (errors) {
            char buf[64];
            snprintf(buf, sizeof buf, "the chain's trust status is 0x%08lX", (unsigned long)errors);
            *why = buf;
        }
    }
    // The chain can be set even when the result is false, so it is freed by its pointer and not by
    // ok.
    if (chain) api.freeChain(chain);
    api.freeCert(leaf);
    api.closeStore(extra, 0);
    return ok;
}
