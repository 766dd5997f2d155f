/* signature.h -- the certificate table of a signed package
 *
 * A package is signed after it is built (osslsigncode, signtool): the
 * signer appends a certificate table to the file and points the security
 * directory at it; the directory holds a file offset, not an RVA.  This
 * reader checks the table's shape as the Windows verifier expects it and
 * reads, from the PKCS#7 SignedData, who signed and with which digest.
 * It judges no trust: no digest is recomputed and no chain is followed.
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

struct Signer {
    std::string subject;    /* of the signer's certificate, "C=.., O=.., CN=.."; "" when none included matches */
    std::string issuer;     /* as the SignerInfo names it; "" when it gives a key identifier instead */
    std::string digest;     /* "SHA-256", or the algorithm's OID */
};

struct SignatureInfo {
    bool present = false;   /* the security directory is not empty */
    bool sound = false;     /* present, and the table has the expected shape */
    uint32_t tableAt = 0;   /* file offset */
    uint32_t tableSize = 0;
    std::vector<Signer> signers;   /* one per WIN_CERTIFICATE */
};

/* Reads the certificate table of `pe`; false with the reason (the first
 * fault found) when the table is damaged: not 8-byte aligned, not inside
 * the file, over the sections' data, not ending the file, an entry whose
 * dwLength does not fit, not WIN_CERT revision 2.0 of type PKCS_SIGNED_DATA,
 * or content that is not a DER PKCS#7 SignedData with a SignerInfo. */
bool ReadSignature(const PeFile& pe, SignatureInfo* out, std::string* why);

#endif
