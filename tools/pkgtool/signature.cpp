/* signature.cpp -- the certificate table of a signed package */
#include "signature.h"

#include <stdio.h>
#include <string.h>

// Finds the certificate table through the security directory, checks its place in the file, then
// walks its entries and reads the signer out of each one's DER content. ReadSignature drives this:
// it passes an entry's content to ReadSignedData, which fills a Signer and, when certificates are
// included, has SubjectOf look up the matching one. Underneath, Take and TakeTag move a Der cursor
// over the file's bytes without copying them, so the PeFile's bytes must stay in place during the
// call. The first fault stops the reading and leaves its reason in *why.
static uint32_t Get16(const uint8_t* p) { return (uint32_t)(p[0] | p[1] << 8); }
static uint32_t Get32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static std::string Hex(uint64_t v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "0x%llX", (unsigned long long)v);
    return buf;
}

/* --- DER -------------------------------------------------------------------- */

enum {
    DER_INTEGER = 0x02,
    DER_OID = 0x06,
    DER_BMP_STRING = 0x1E,
    DER_SEQUENCE = 0x30,
    DER_SET = 0x31,
    DER_CONTEXT_0 = 0xA0,   /* [0], constructed */
    DER_CONTEXT_1 = 0xA1
};

/* DER bytes still to be read. */
struct Der {
    // Points into the bytes being read and owns nothing; Take advances p and lowers n by the same
    // amount.
    const uint8_t* p;
    size_t n;
};

struct Element {
    uint8_t tag = 0;
    Der body = {nullptr, 0};    /* the contents */
    Der whole = {nullptr, 0};   /* tag, length and contents */
};

/* Takes the next element off `s`: a tag of one byte (numbers below 31, all
 * that these structures use) and a definite length of at most 4 bytes that
 * the bytes left hold. */
static bool Take(Der* s, Element* e)
{
    // A failed Take changes neither `s` nor `e`, as both are written only after the last check.
    if (s->n < 2 || (s->p[0] & 0x1F) == 0x1F) return false;
    size_t head = 2, len = s->p[1];
    // Long form: the low seven bits count the length bytes that follow. 30 82 01 0A has k = 2, so
    // len = 0x010A = 266 and head = 4. k = 0 would be the indefinite length, which DER does not
    // allow.
    if (len & 0x80) {
        size_t k = len & 0x7F;
        if (k == 0 || k > 4 || s->n < 2 + k) return false;
        len = 0;
        for (size_t i = 0; i < k; i++) len = len << 8 | s->p[2 + i];
        head += k;
    }
    // The checks above keep head within s->n, so the subtraction can not wrap, while head + len
    // could where size_t has 32 bits.
    if (len > s->n - head) return false;
    e->tag = s->p[0];
    e->body = {s->p + head, len};
    e->whole = {s->p, head + len};
    s->p += head + len;
    s->n -= head + len;
    return true;
}

/* Takes the next element when it has this tag; else leaves `s` as it was. */
static bool TakeTag(Der* s, uint8_t tag, Element* e)
{
    // Works on a copy, so an optional field that is absent costs nothing and the next call sees
    // the same element. `e` may still have been overwritten by the element with the other tag: use
    // it only after true.
    Der rest = *s;
    if (!Take(&rest, e) || e->tag != tag) return false;
    *s = rest;
    return true;
}

static bool Same(const Der& a, const Der& b) { return a.n == b.n && memcmp(a.p, b.p, a.n) == 0; }

/* An OBJECT IDENTIFIER's contents as dotted text; "?" when malformed. */
static std::string OidText(const Der& oid)
{
    // A last byte with its high bit set announces another byte that is not there.
    if (oid.n == 0 || (oid.p[oid.n - 1] & 0x80)) return "?";
    std::string s;
    uint64_t v = 0;
    for (size_t i = 0; i < oid.n; i++) {
        // Seven more bits would push the top ones out of the 64.
        if (v >> 57) return "?";
        v = v << 7 | (oid.p[i] & 0x7F);
        // Each number comes in groups of seven bits, high bit set on all but the last: 86 48 is 6
        // * 128 + 72 = 840.
        if (oid.p[i] & 0x80) continue;
        if (s.empty()) {
            uint64_t arc = v < 40 ? 0 : v < 80 ? 1 : 2;
            s = std::to_string(arc) + "." + std::to_string(v - 40 * arc);
        } else {
            s += "." + std::to_string(v);
        }
        v = 0;
    }
    return s;
}

// An OID that is not in the table comes back dotted, so an unknown algorithm or attribute is still
// shown and is no fault.
static std::string Lookup(const Der& oid, const char* const table[][2], size_t n)
{
    std::string dotted = OidText(oid);
    for (size_t i = 0; i < n; i++)
        if (dotted == table[i][0]) return table[i][1];
    return dotted;
}

static std::string DigestName(const Der& oid)
{
    static const char* const kDigests[][2] = {
        {"1.2.840.113549.2.5", "MD5"},          {"1.3.14.3.2.26", "SHA-1"},
        {"2.16.840.1.101.3.4.2.1", "SHA-256"},  {"2.16.840.1.101.3.4.2.2", "SHA-384"},
        {"2.16.840.1.101.3.4.2.3", "SHA-512"}};
    return Lookup(oid, kDigests, sizeof kDigests / sizeof kDigests[0]);
}

static std::string AttributeName(const Der& oid)
{
    static const char* const kNames[][2] = {
        {"2.5.4.3", "CN"}, {"2.5.4.5", "serialNumber"}, {"2.5.4.6", "C"},   {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"}, {"2.5.4.10", "O"},           {"2.5.4.11", "OU"}, {"1.2.840.113549.1.9.1", "emailAddress"}};
    return Lookup(oid, kNames, sizeof kNames / sizeof kNames[0]);
}

/* A character of a name as text: control characters as \xNN, the rest in
 * UTF-8. */
static void AppendChar(std::string* s, uint32_t c)
{
    if (c < 0x20 || c == 0x7F) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\x%02X", c);
        *s += buf;
    } else if (c < 0x80) {
        *s += (char)c;
    } else if (c < 0x800) {
        *s += (char)(0xC0 | c >> 6);
        *s += (char)(0x80 | (c & 0x3F));
    } else {
        // The callers pass single bytes or UTF-16 units, so three bytes are enough. Surrogates are
        // not paired: each half becomes its own U+FFFD.
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        *s += (char)(0xE0 | c >> 12);
        *s += (char)(0x80 | (c >> 6 & 0x3F));
        *s += (char)(0x80 | (c & 0x3F));
    }
}

/* An attribute's value: BMPString as UTF-16, every other string type byte
 * by byte (UTF8String stays as it is; the JSON output replaces what is not
 * UTF-8). */
static std::string ValueText(const Element& v)
{
    std::string s;
    if (v.tag == DER_BMP_STRING) {
        // A lone last byte of an odd length is ignored.
        for (size_t i = 0; i + 1 < v.body.n; i += 2) AppendChar(&s, (uint32_t)v.body.p[i] << 8 | v.body.p[i + 1]);
        return s;
    }
    for (size_t i = 0; i < v.body.n; i++) {
        uint8_t c = v.body.p[i];
        // Bytes from 0x80 up bypass AppendChar, which would take each for a character of its own
        // and encode UTF-8 a second time.
        if (c < 0x80) AppendChar(&s, c);
        else s += (char)c;
    }
    return s;
}

/* A Name (RDNSequence) as "C=DE, O=..., CN=...", in the order it is stored. */
static bool NameText(const Der& name, std::string* out)
{
    // *out is set only when the whole name was read. Several attributes in one SET are joined with
    // ", " just like those of separate SETs.
    Der rdns = name;
    std::string s;
    while (rdns.n > 0) {
        Element set;
        if (!TakeTag(&rdns, DER_SET, &set)) return false;
        Der atvs = set.body;
        while (atvs.n > 0) {
            Element atv, type, value;
            if (!TakeTag(&atvs, DER_SEQUENCE, &atv)) return false;
            Der in = atv.body;
            if (!TakeTag(&in, DER_OID, &type) || !Take(&in, &value)) return false;
            s += (s.empty() ? "" : ", ") + AttributeName(type.body) + "=" + ValueText(value);
        }
    }
    *out = s;
    return true;
}

/* The subject of the certificate among `certs` (a SignedData's
 * certificates) with this issuer and serial number; "" when none has. */
static bool SubjectOf(const Der& certs, const Element& issuer, const Element& serial, std::string* subject,
                      std::string* why)
{
    // True with *subject untouched means that no certificate matched, which is not a fault. The
    // search ends at the match, so damage in a later certificate goes unreported.
    Der cs = certs;
    while (cs.n > 0) {
        Element cert, tbs, version, ser, alg, iss, validity, subj;
        if (!Take(&cs, &cert)) {
            *why = "its certificates are damaged";
            return false;
        }
        if (cert.tag != DER_SEQUENCE) continue;   /* another kind of certificate */
        Der c = cert.body;
        if (!TakeTag(&c, DER_SEQUENCE, &tbs)) {
            *why = "a certificate of it is damaged";
            return false;
        }
        Der t = tbs.body;
        // The version is optional and left out by v1 certificates; the result is ignored because
        // TakeTag then leaves `t` at the serial number.
        TakeTag(&t, DER_CONTEXT_0, &version);
        if (!TakeTag(&t, DER_INTEGER, &ser) || !TakeTag(&t, DER_SEQUENCE, &alg) || !TakeTag(&t, DER_SEQUENCE, &iss) ||
            !TakeTag(&t, DER_SEQUENCE, &validity) || !TakeTag(&t, DER_SEQUENCE, &subj)) {
            *why = "a certificate of it is damaged";
            return false;
        }
        // Compares the encoded bytes, tags and lengths included. The same name in another string
        // type does not match.
        if (Same(iss.whole, issuer.whole) && Same(ser.whole, serial.whole)) {
            if (!NameText(subj.body, subject)) {
                *why = "the signer's certificate has a damaged subject";
                return false;
            }
            return true;
        }
    }
    return true;
}

/* ContentInfo { contentType 1.2.840.113549.1.7.2, [0] SignedData }: what
 * its first SignerInfo says.  *rest: the bytes after the ContentInfo. */
static bool ReadSignedData(const Der& content, Signer* signer, Der* rest, std::string* why)
{
    static const uint8_t kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    Der s = content;
    Element info, type, explicit0, sd;
    if (!TakeTag(&s, DER_SEQUENCE, &info)) {
        *why = "its content is not a DER SEQUENCE that fits its entry";
        return false;
    }
    *rest = s;
    Der in = info.body;
    if (!TakeTag(&in, DER_OID, &type) || !Same(type.body, Der{kSignedData, sizeof kSignedData})) {
        *why = "its contentType is not PKCS#7 SignedData (1.2.840.113549.1.7.2)";
        return false;
    }
    // Starts empty so that a missing [0] fails in the next TakeTag, which reads nothing from fewer
    // than 2 bytes. `sis` and `a` below work the same way, giving one message for an absent and a
    // damaged part.
    Der inner = {nullptr, 0};
    if (TakeTag(&in, DER_CONTEXT_0, &explicit0)) inner = explicit0.body;
    if (!TakeTag(&inner, DER_SEQUENCE, &sd)) {
        *why = "it holds no SignedData";
        return false;
    }
    Der f = sd.body;
    Element version, algorithms, encapsulated, certs, crls, signerInfos, si;
    if (!TakeTag(&f, DER_INTEGER, &version) || !TakeTag(&f, DER_SET, &algorithms) ||
        !TakeTag(&f, DER_SEQUENCE, &encapsulated)) {
        *why = "its SignedData is damaged (version, digest algorithms, content)";
        return false;
    }
    // Certificates and revocation lists are both optional, but must come in this order, since the
    // cursor only moves forward.
    bool haveCerts = TakeTag(&f, DER_CONTEXT_0, &certs);
    TakeTag(&f, DER_CONTEXT_1, &crls);
    Der sis = {nullptr, 0};
    // The signerInfos must be the last field: anything left behind them counts as having no
    // SignerInfo.
    if (TakeTag(&f, DER_SET, &signerInfos) && f.n == 0) sis = signerInfos.body;
    if (!TakeTag(&sis, DER_SEQUENCE, &si)) {
        *why = "its SignedData has no SignerInfo";
        return false;
    }
    Der g = si.body;
    Element siVersion, sid, digest, algorithm;
    Der a = {nullptr, 0};
    if (TakeTag(&g, DER_INTEGER, &siVersion) && Take(&g, &sid) && TakeTag(&g, DER_SEQUENCE, &digest)) a = digest.body;
    if (!TakeTag(&a, DER_OID, &algorithm)) {
        *why = "its SignerInfo is damaged";
        return false;
    }
    signer->digest = DigestName(algorithm.body);
    /* issuerAndSerialNumber; a signer named by its key identifier ([0])
     * stays without a subject. */
    if (sid.tag != DER_SEQUENCE) return true;
    Der h = sid.body;
    Element issuer, serial;
    if (!TakeTag(&h, DER_SEQUENCE, &issuer) || !TakeTag(&h, DER_INTEGER, &serial) ||
        !NameText(issuer.body, &signer->issuer)) {
        *why = "its SignerInfo names its signer in a damaged form";
        return false;
    }
    // Without certificates, or when none matches, the subject stays "" and the signature still
    // reads as well formed.
    return !haveCerts || SubjectOf(certs.body, issuer, serial, &signer->subject, why);
}

/* --- the table ---------------------------------------------------------------- */

bool ReadSignature(const PeFile& pe, SignatureInfo* out, std::string* why)
{
    *out = SignatureInfo();
    uint32_t at = pe.DirRva(DIR_SECURITY), size = pe.DirSize(DIR_SECURITY);
    // An unsigned package is a success with `present` and `sound` both false, so the return value
    // alone does not say that there is a signature.
    if (at == 0 && size == 0) return true;
    out->present = true;
    out->tableAt = at;
    out->tableSize = size;
    // Summed in 64 bits: offset 0xFFFFFFF8 with size 0x10 would wrap to 8 in 32 bits and pass the
    // range check.
    uint64_t end = (uint64_t)at + size;
    std::string table = "the certificate table at " + Hex(at) + " of " + std::to_string(size) + " bytes";
    if (at == 0 || size == 0) {
        *why = "the security directory gives offset " + Hex(at) + " and size " + std::to_string(size) +
               ": a certificate table needs both";
        return false;
    }
    // Must come before the entry loop, which reads through pe.file + pos and relies on `end` lying
    // within the file.
    if (end > pe.fileSize) {
        *why = "the security directory points outside the file: " + table + " passes its end at " +
               Hex(pe.fileSize);
        return false;
    }
    if (at % 8 != 0) {
        *why = table + " is not 8-byte aligned";
        return false;
    }
    if (at < pe.tailOffset) {
        *why = table + " lies over the headers or the sections' data (they end at " + Hex(pe.tailOffset) + ")";
        return false;
    }
    if (end < pe.fileSize) {
        *why = std::to_string(pe.fileSize - end) + " bytes follow " + table + "; it must end the file";
        return false;
    }
    uint64_t pos = at;
    for (int k = 0; pos < end; k++) {
        std::string entry = "certificate table entry " + std::to_string(k) + " at " + Hex(pos);
        const uint8_t* h = pe.file + pos;
        uint64_t left = end - pos;
        // With fewer than 8 bytes left, the length is taken as 0 instead of being read past the
        // table; the test below then refuses the entry.
        uint32_t len = left >= 8 ? Get32(h) : 0;
        if (left < 8 || len < 8 || len > left) {
            *why = entry + ": dwLength " + std::to_string(len) + " does not cover a WIN_CERTIFICATE inside the " +
                   std::to_string(left) + " bytes left of the table";
            return false;
        }
        if (Get16(h + 4) != WIN_CERT_REVISION_2_0) {
            *why = entry + ": wRevision " + Hex(Get16(h + 4)) + ", not 0x200 (WIN_CERT revision 2.0)";
            return false;
        }
        if (Get16(h + 6) != WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
            *why = entry + ": wCertificateType " + std::to_string(Get16(h + 6)) + ", not 2 (PKCS_SIGNED_DATA)";
            return false;
        }
        Signer signer;
        Der rest = {nullptr, 0};
        // The content starts behind the 8-byte header: dwLength at 0, wRevision at 4,
        // wCertificateType at 6. ReadSignedData leaves only the bare reason in *why, and the
        // entry's number and place are put in front of it here.
        if (!ReadSignedData(Der{h + 8, len - 8u}, &signer, &rest, why)) {
            *why = entry + ": " + *why;
            return false;
        }
        /* Only the zeros that round the entry up to 8 bytes may follow. */
        bool zeros = rest.n < 8;
        // At most 7 bytes can be padding, so 8 or more are refused even when all are zero.
        for (size_t i = 0; zeros && i < rest.n; i++) zeros = rest.p[i] == 0;
        if (!zeros) {
            *why = entry + ": " + std::to_string(rest.n) + " bytes follow its SignedData inside dwLength";
            return false;
        }
        out->signers.push_back(signer);
        // The next entry starts at a multiple of 8: a len of 1234 moves on by 1240. The sum is
        // 64-bit, so a len near 4 GB does not wrap, and len >= 8 makes every pass advance.
        // Rounding may carry pos past `end` after the last entry, which ends the loop as well.
        pos += (len + 7ull) / 8 * 8;
    }
    // Reached only when every entry passed. After a fault, `signers` may already hold the earlier
    // entries' signers while `sound` is false.
    out->sound = true;
    return true;
}
