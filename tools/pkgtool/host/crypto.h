/* crypto.h -- the cryptography verify asks for, from a well-kept library
 *
 * OpenSSL's libcrypto on Linux (crypto_openssl.cpp), the Windows
 * cryptography API in pkgtool.exe (crypto_win.cpp); the build picks one.
 * Certificates and signatures are DER; digest algorithms are named as
 * the signature reader names them: "MD5", "SHA-1", "SHA-256", "SHA-384",
 * "SHA-512".  Every function returns false with the reason.
 */
#ifndef PKGTOOL_CRYPTO_H
#define PKGTOOL_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "bytes.h"

struct ByteRange {
    const uint8_t* p;
    size_t n;
};

/* The digest of the parts, one after another. */
bool CryptoDigest(const std::string& alg, const std::vector<ByteRange>& parts, Bytes* out, std::string* why);

/* Whether `sig` is the signature of `data` with `alg` by the key of the
 * certificate `cert` (RSA PKCS#1 v1.5 or ECDSA, as the key is). */
bool CryptoVerify(const Bytes& cert, const std::string& alg, const Bytes& data, const Bytes& sig,
                  std::string* why);

/* Whether `cert` chains, through `others` (the signature's certificates),
 * to one of the trust anchors in `anchors` (PEM, or one DER certificate),
 * every certificate valid at `when` (seconds since 1970). */
bool CryptoChain(const Bytes& anchors, const Bytes& cert, const std::vector<Bytes>& others, int64_t when,
                 std::string* why);

#endif
