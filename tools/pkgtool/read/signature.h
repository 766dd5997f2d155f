/* signature.h -- the certificate table of a signed package
 *
 * A package is signed after it is built (osslsigncode, signtool): the
 * signer appends a certificate table to the file and points the security
 * directory at it; the directory holds a file offset, not an RVA.  This
 * reader checks the table's shape as the Windows verifier expects it and
 * reads, from the PKCS#7 SignedData, who signed, when and with which
 * digest, nested signatures included.  CheckSignatures then recomputes the
 * file's Authenticode digest and checks each signer's signature through
 * crypto.h; CheckTrust follows the signer's chain to given trust anchors.
 *
 * The DER reader is bounded: every length is checked against the bytes
 * that hold it, and it walks the few structures it needs in loops that
 * consume bytes at every step, with no recursion.
 */
#ifndef PKGTOOL_SIGNATURE_H
#define PKGTOOL_SIGNATURE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "pe.h"

enum {
    WIN_CERT_REVISION_2_0 = 0x0200,
    WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2
};

/* What a signature signs and holds, copied from the table for the checks. */
struct SignerEvidence {
    std::string fileDigestAlg;  /* SpcIndirectDataContent's digest algorithm, like digest */
    Bytes fileDigest;           /* the file's digest as signed */
    Bytes content;              /* SpcIndirectDataContent's contents, which messageDigest covers */
    bool haveMessageDigest = false;
    Bytes messageDigest;        /* of the signed attributes */
    Bytes signedAttributes;     /* DER, tagged SET OF as they are signed; empty when none */
    Bytes signature;            /* encryptedDigest */
    Bytes certificate;          /* the signer's; empty when the signature does not include it */
    std::vector<Bytes> certificates;   /* every certificate the signature includes */
    bool haveValidity = false;
    int64_t notBefore = 0, notAfter = 0;   /* of the signer's certificate, seconds since 1970 */
};

struct Signer {
    std::string subject;    /* of the signer's certificate, "C=.., O=.., CN=.."; "" when none included matches */
    std::string issuer;     /* as the SignerInfo names it; "" when it gives a key identifier instead */
    std::string digest;     /* "SHA-256", or the algorithm's OID */
    bool haveSigningTime = false;
    int64_t signingTime = 0;   /* the signingTime attribute, seconds since 1970 */
    int nesting = 0;        /* 0: the entry's signer; 1: nested in it, and so on */
    /* CheckSignatures' verdict: "" when the file's digest, the signer's
     * signature and its certificate's validity hold, else why not. */
    bool checked = false;
    std::string fault;
    /* CheckTrust's: "" when trusted (or not asked), else why not. */
    bool trustChecked = false;
    std::string untrusted;
    SignerEvidence evidence;
};

struct SignatureInfo {
    bool present = false;   /* the security directory is not empty */
    bool sound = false;     /* present, and the table has the expected shape */
    uint32_t tableAt = 0;   /* file offset */
    uint32_t tableSize = 0;
    std::vector<Signer> signers;   /* per WIN_CERTIFICATE, each followed by those nested in it */
};

/* Reads the certificate table of `pe`; false with the reason (the first
 * fault found) when the table is damaged: not 8-byte aligned, not inside
 * the file, over the sections' data, not ending the file, an entry whose
 * dwLength does not fit, not WIN_CERT revision 2.0 of type PKCS_SIGNED_DATA,
 * or content that is not a DER PKCS#7 SignedData with a SignerInfo. */
bool ReadSignature(const PeFile& pe, SignatureInfo* out, std::string* why);

/* Checks each signer of a sound table: the file's Authenticode digest
 * (the file without the CheckSum field, the security directory entry and
 * the certificate table) against the signed one, the signed attributes'
 * message digest, the signer's signature over them, and that its
 * certificate was valid at the signing time (now, when the signature
 * gives none).  Sets each signer's fault; returns the faults as lines. */
std::vector<std::string> CheckSignatures(const PeFile& pe, SignatureInfo* sig);

/* Checks each good signer's chain to the trust anchors in `anchors` (the
 * bytes of --ca FILE, named `name`); returns the faults as lines. */
std::vector<std::string> CheckTrust(const Bytes& anchors, const std::string& name, SignatureInfo* sig);

/* "2026-12-19 05:00:00 UTC" */
std::string SignatureTimeText(int64_t t);

#endif
