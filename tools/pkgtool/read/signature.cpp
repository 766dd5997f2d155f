/* signature.cpp -- the certificate table of a signed package */
#include "signature.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "crypto.h"
#include "le.h"

/* --- DER -------------------------------------------------------------------- */

enum {
    // Whole identifier bytes, class and constructed bits included, because TakeTag compares the
    // full byte: SEQUENCE is number 0x10 with the constructed bit 0x20, so 0x30.
    DER_INTEGER = 0x02,
    DER_OCTET_STRING = 0x04,
    DER_OID = 0x06,
    DER_UTC_TIME = 0x17,
    DER_GENERALIZED_TIME = 0x18,
    DER_BMP_STRING = 0x1E,
    DER_SEQUENCE = 0x30,
    DER_SET = 0x31,
    DER_CONTEXT_0 = 0xA0,   /* [0], constructed */
    DER_CONTEXT_1 = 0xA1
};

/* DER bytes still to be read. */
struct Der {
    // A view, not a copy: `p` points into the PE file's bytes or a constant table, so a Der must
    // not outlive them. {nullptr, 0} reads as nothing left.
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
    if (s->n < 2 || (s->p[0] & 0x1F) == 0x1F) return false;
    size_t head = 2, len = s->p[1];
    // Long form: the low seven bits count the length bytes that follow. With 30 82 01 0A, k is 2,
    // len becomes 0x010A = 266 and head 4, so `whole` has 270 bytes. k = 0 is the indefinite
    // length, which DER forbids.
    if (len & 0x80) {
        size_t k = len & 0x7F;
        if (k == 0 || k > 4 || s->n < 2 + k) return false;
        len = 0;
        for (size_t i = 0; i < k; i++) len = len << 8 | s->p[2 + i];
        head += k;
    }
    // Compared with what is left after the header instead of adding head and len, so a huge length
    // cannot wrap; s->n is at least head by the tests above.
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
    // Works on a copy so that a caller can try an optional field and go on with the next one when
    // it is absent. `e` may be overwritten even on a mismatch.
    Der rest = *s;
    if (!Take(&rest, e) || e->tag != tag) return false;
    *s = rest;
    return true;
}

// DER gives a value a single encoding, so equal bytes stand for equal values and nothing needs to
// be decoded first.
static bool Same(const Der& a, const Der& b) { return a.n == b.n && memcmp(a.p, b.p, a.n) == 0; }

/* An OBJECT IDENTIFIER's contents as dotted text; "?" when malformed. */
static std::string OidText(const Der& oid)
{
    if (oid.n == 0 || (oid.p[oid.n - 1] & 0x80)) return "?";
    std::string s;
    uint64_t v = 0;
    for (size_t i = 0; i < oid.n; i++) {
        // Seven more bits must still fit in 64: with any of the top seven set, the shift would
        // lose them.
        if (v >> 57) return "?";
        v = v << 7 | (oid.p[i] & 0x7F);
        if (oid.p[i] & 0x80) continue;
        // The first number packs two arcs as 40 * first + second, with first at most 2. 0x55 is
        // 85, so arc 2 and 85 - 80 = 5; bytes 55 04 03 give 2.5.4.3. Later numbers stand alone: 81
        // 00 is 1 * 128 + 0 = 128.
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

// Falls back to the dotted text, so an unlisted identifier still shows up in messages, and a
// malformed one as "?".
static std::string Lookup(const Der& oid, const char* const table[][2], size_t n)
{
    std::string dotted = OidText(oid);
    for (size_t i = 0; i < n; i++)
        if (dotted == table[i][0]) return table[i][1];
    return dotted;
}

// These names are also what SignerFault hands to CryptoDigest and CryptoVerify, so a spelling
// changed here has to match what those accept.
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
        // Half of a surrogate pair is no character of its own, so it becomes U+FFFD; a BMPString
        // holding a pair gives two of them. Three bytes suffice since ValueText passes at most
        // 0xFFFF.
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
        // Big-endian pairs; the i + 1 bound drops an odd last byte instead of reading past the
        // end.
        for (size_t i = 0; i + 1 < v.body.n; i += 2) AppendChar(&s, (uint32_t)v.body.p[i] << 8 | v.body.p[i + 1]);
        return s;
    }
    for (size_t i = 0; i < v.body.n; i++) {
        uint8_t c = v.body.p[i];
        // Bytes from 0x80 up bypass AppendChar, which would take each for a code point and encode
        // UTF-8 sequences a second time.
        if (c < 0x80) AppendChar(&s, c);
        else s += (char)c;
    }
    return s;
}

/* A Name (RDNSequence) as "C=DE, O=..., CN=...", in the order it is stored. */
static bool NameText(const Der& name, std::string* out)
{
    // Flattens a sequence of sets of type and value pairs: several pairs in one set are joined
    // with the same comma as separate sets. `out` is written only when the whole name parses; an
    // empty name succeeds with an empty text.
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

/* Seconds since 1970 of a UTCTime (YYMMDDHHMMSSZ, years 1950..2049) or a
 * GeneralizedTime (YYYYMMDDHHMMSSZ). */
static bool TimeOf(const Element& e, int64_t* t)
{
    // Only the two forms with seconds and Z pass; an offset or a fraction changes the length or
    // the last byte, and any other tag gives 0 digits.
    size_t digits = e.tag == DER_UTC_TIME ? 12 : e.tag == DER_GENERALIZED_TIME ? 14 : 0;
    if (digits == 0 || e.body.n != digits + 1 || e.body.p[digits] != 'Z') return false;
    int v[7] = {0};
    const uint8_t* p = e.body.p;
    for (size_t i = 0; i < digits; i++)
        if (p[i] < '0' || p[i] > '9') return false;
    auto two = [&](size_t i) { return (p[i] - '0') * 10 + (p[i + 1] - '0'); };
    size_t k = 0;
    if (digits == 12) {
        v[0] = two(0);
        // The two-digit year turns at 50: 49 becomes 2049 and 50 becomes 1950.
        v[0] += v[0] < 50 ? 2000 : 1900;
        k = 2;
    } else {
        v[0] = two(0) * 100 + two(2);
        k = 4;
    }
    for (int f = 1; f < 6; f++, k += 2) v[f] = two(k);
    int y = v[0], m = v[1], d = v[2];
    // A second of 60 is let through for leap seconds and counts as the start of the next minute.
    if (m < 1 || m > 12 || d < 1 || d > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60) return false;
    /* Days from 1970-01-01 of a civil date (the proleptic Gregorian calendar). */
    y -= m <= 2;
    // January and February count to the year before, so the leap day ends the year. January of
    // year 0 gives y = -1, and the - 399 makes the division round down to era -1.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Day within a year that starts on 1 March: 1 March gives 0, 1 January (153 * 10 + 2) / 5 =
    // 306. For 1970-01-01, yoe is 369 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    *t = days * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
    return true;
}

std::string SignatureTimeText(int64_t t)
{
    // Rounds down for times before 1970 so that secs stays within 0..86399: t = -1 gives days -1
    // and secs 86399, 1969-12-31 23:59:59.
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400), secs = t - days * 86400;
    /* The civil date of a day count from 1970-01-01. */
    int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, doe = 146096,
    // that is (146096 - 100 + 4 - 1) / 365 = 399, where a plain division would give 400, a year
    // past the era.
    int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
    char buf[128];
    snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", (long long)y, (long long)m,
             (long long)d, (long long)(secs / 3600), (long long)(secs / 60 % 60), (long long)(secs % 60));
    return buf;
}

/* Of the certificates among `certs` (a SignedData's certificates): all of
 * them into ev->certificates, and the subject, the DER and the validity of
 * the one with this issuer and serial number (none of it when none has). */
static bool FindCertificate(const Der& certs, const Element* issuer, const Element* serial, std::string* subject,
                            SignerEvidence* ev, std::string* why)
{
    // The walk goes on after the match, since CheckTrust hands all certificates to CryptoChain.
    // `issuer` and `serial` are null together when the signer is not named that way; then nothing
    // matches.
    Der cs = certs;
    while (cs.n > 0) {
        Element cert, tbs, version, ser, alg, iss, validity, subj, from, until;
        if (!Take(&cs, &cert)) {
            *why = "its certificates are damaged";
            return false;
        }
        if (cert.tag != DER_SEQUENCE) continue;   /* another kind of certificate */
        ev->certificates.push_back(Bytes(cert.whole.p, cert.whole.p + cert.whole.n));
        Der c = cert.body;
        if (!TakeTag(&c, DER_SEQUENCE, &tbs)) {
            *why = "a certificate of it is damaged";
            return false;
        }
        Der t = tbs.body;
        TakeTag(&t, DER_CONTEXT_0, &version);
        if (!TakeTag(&t, DER_INTEGER, &ser) || !TakeTag(&t, DER_SEQUENCE, &alg) || !TakeTag(&t, DER_SEQUENCE, &iss) ||
            !TakeTag(&t, DER_SEQUENCE, &validity) || !TakeTag(&t, DER_SEQUENCE, &subj)) {
            *why = "a certificate of it is damaged";
            return false;
        }
        // Issuer and serial number together identify a certificate. The empty() test keeps the
        // first match if the same certificate is stored twice.
        if (issuer && Same(iss.whole, issuer->whole) && Same(ser.whole, serial->whole) && ev->certificate.empty()) {
            if (!NameText(subj.body, subject)) {
                *why = "the signer's certificate has a damaged subject";
                return false;
            }
            ev->certificate = ev->certificates.back();
            Der v = validity.body;
            // An unreadable validity does not fail the parse; haveValidity stays false and
            // SignerFault reports it.
            ev->haveValidity = Take(&v, &from) && Take(&v, &until) && TimeOf(from, &ev->notBefore) &&
                               TimeOf(until, &ev->notAfter);
        }
    }
    return true;
}

/* The attributes of a SignerInfo (the contents of its [0] or [1]): what
 * Authenticode's checks need of them; nested signatures' ContentInfos go
 * to *nested. */
static bool ReadAttributes(const Der& attrs, Signer* signer, std::vector<Der>* nested, std::string* why)
{
    static const uint8_t kMessageDigest[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
    static const uint8_t kSigningTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
    static const uint8_t kNested[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x04, 0x01};
    // `nested` also tells the two kinds of attributes apart: null for the signed ones, where
    // messageDigest and signingTime count, non-null for the unsigned ones, where only nested
    // signatures do. The signature does not cover unsigned attributes, so a time or digest found
    // there is ignored.
    Der a = attrs;
    while (a.n > 0) {
        Element attr, type, values, value;
        if (!TakeTag(&a, DER_SEQUENCE, &attr)) {
            *why = "its SignerInfo's attributes are damaged";
            return false;
        }
        Der in = attr.body;
        if (!TakeTag(&in, DER_OID, &type) || !TakeTag(&in, DER_SET, &values)) {
            *why = "its SignerInfo's attributes are damaged";
            return false;
        }
        Der v = values.body;
        if (Same(type.body, Der{kMessageDigest, sizeof kMessageDigest}) && nested == nullptr) {
            if (!TakeTag(&v, DER_OCTET_STRING, &value)) {
                *why = "its messageDigest attribute is damaged";
                return false;
            }
            signer->evidence.haveMessageDigest = true;
            signer->evidence.messageDigest.assign(value.body.p, value.body.p + value.body.n);
        } else if (Same(type.body, Der{kSigningTime, sizeof kSigningTime}) && nested == nullptr) {
            if (!Take(&v, &value) || !TimeOf(value, &signer->signingTime)) {
                *why = "its signingTime attribute is damaged";
                return false;
            }
            signer->haveSigningTime = true;
        } else if (Same(type.body, Der{kNested, sizeof kNested}) && nested != nullptr) {
            while (v.n > 0) {
                // One attribute may hold several signatures. `one` keeps the start of each, header
                // included, because ReadSignedData expects a whole ContentInfo.
                Der one = v;
                if (!TakeTag(&v, DER_SEQUENCE, &value)) {
                    *why = "its nested signature is damaged";
                    return false;
                }
                one.n = value.whole.n;
                nested->push_back(one);
            }
        }
    }
    return true;
}

/* ContentInfo { contentType 1.2.840.113549.1.7.2, [0] SignedData }: what
 * its first SignerInfo says and signs.  *rest: the bytes after the
 * ContentInfo; *nested: the ContentInfos of signatures nested in it. */
static bool ReadSignedData(const Der& content, Signer* signer, Der* rest, std::vector<Der>* nested,
                           std::string* why)
{
    static const uint8_t kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    static const uint8_t kIndirectData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
    // Serves both the table's entries and nested signatures. A damaged frame returns false;
    // evidence such as the file's digest or the signature value is left empty when missing, so
    // that SignerFault can name it later.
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
    /* SpcIndirectDataContent { data, DigestInfo { algorithm, digest } }:
     * the file's digest as signed.  A content of another type is left for
     * CheckSignatures to refuse. */
    SignerEvidence& ev = signer->evidence;
    Der e = encapsulated.body;
    Element etype, econtent, indirect, data, digestInfo, dalg, dalgOid, dvalue;
    if (TakeTag(&e, DER_OID, &etype) && Same(etype.body, Der{kIndirectData, sizeof kIndirectData}) &&
        TakeTag(&e, DER_CONTEXT_0, &econtent)) {
        Der x = econtent.body;
        if (TakeTag(&x, DER_SEQUENCE, &indirect)) {
            // Without tag and length: PKCS#7 takes the content's digest over these contents alone,
            // and SignerFault computes it from here.
            ev.content.assign(indirect.body.p, indirect.body.p + indirect.body.n);
            Der y = indirect.body;
            if (TakeTag(&y, DER_SEQUENCE, &data) && TakeTag(&y, DER_SEQUENCE, &digestInfo)) {
                Der z = digestInfo.body;
                if (TakeTag(&z, DER_SEQUENCE, &dalg) && TakeTag(&z, DER_OCTET_STRING, &dvalue)) {
                    Der w = dalg.body;
                    if (TakeTag(&w, DER_OID, &dalgOid)) {
                        ev.fileDigestAlg = DigestName(dalgOid.body);
                        ev.fileDigest.assign(dvalue.body.p, dvalue.body.p + dvalue.body.n);
                    }
                }
            }
        }
    }
    bool haveCerts = TakeTag(&f, DER_CONTEXT_0, &certs);
    TakeTag(&f, DER_CONTEXT_1, &crls);
    Der sis = {nullptr, 0};
    // The signer set has to be the last field; anything behind it leaves `sis` empty and is
    // refused as having no SignerInfo.
    if (TakeTag(&f, DER_SET, &signerInfos) && f.n == 0) sis = signerInfos.body;
    if (!TakeTag(&sis, DER_SEQUENCE, &si)) {
        *why = "its SignedData has no SignerInfo";
        return false;
    }
    Der g = si.body;
    Element siVersion, sid, digest, algorithm, signed0, sigAlg, sigValue, unsigned1;
    Der a = {nullptr, 0};
    // `a` stays empty when any of the three fields is missing, so the test below catches each
    // case.
    if (TakeTag(&g, DER_INTEGER, &siVersion) && Take(&g, &sid) && TakeTag(&g, DER_SEQUENCE, &digest)) a = digest.body;
    if (!TakeTag(&a, DER_OID, &algorithm)) {
        *why = "its SignerInfo is damaged";
        return false;
    }
    signer->digest = DigestName(algorithm.body);
    if (TakeTag(&g, DER_CONTEXT_0, &signed0)) {
        /* Signed as a SET OF, the tag its IMPLICIT [0] stands for. */
        ev.signedAttributes.assign(signed0.whole.p, signed0.whole.p + signed0.whole.n);
        ev.signedAttributes[0] = DER_SET;
        if (!ReadAttributes(signed0.body, signer, nullptr, why)) return false;
    }
    if (TakeTag(&g, DER_SEQUENCE, &sigAlg) && TakeTag(&g, DER_OCTET_STRING, &sigValue))
        ev.signature.assign(sigValue.body.p, sigValue.body.p + sigValue.body.n);
    if (TakeTag(&g, DER_CONTEXT_1, &unsigned1) && !ReadAttributes(unsigned1.body, signer, nested, why)) return false;
    /* issuerAndSerialNumber; a signer named by its key identifier ([0])
     * stays without a subject. */
    Element issuer, serial;
    // Without such a name no certificate is picked, and SignerFault then says that the signer's
    // certificate is missing.
    bool named = sid.tag == DER_SEQUENCE;
    if (named) {
        Der h = sid.body;
        if (!TakeTag(&h, DER_SEQUENCE, &issuer) || !TakeTag(&h, DER_INTEGER, &serial) ||
            !NameText(issuer.body, &signer->issuer)) {
            *why = "its SignerInfo names its signer in a damaged form";
            return false;
        }
    }
    return !haveCerts ||
           FindCertificate(certs.body, named ? &issuer : nullptr, named ? &serial : nullptr, &signer->subject, &ev, why);
}

/* --- the table ---------------------------------------------------------------- */

bool ReadSignature(const PeFile& pe, SignatureInfo* out, std::string* why)
{
    *out = SignatureInfo();
    // For the security directory this field is a file offset, not an RVA, which is why it is
    // compared with file positions below.
    uint32_t at = pe.DirRva(DIR_SECURITY), size = pe.DirSize(DIR_SECURITY);
    // An unsigned file is no error: it succeeds with `present` and `sound` as the reset left them.
    // `present` is set before the checks, so a refused table still counts as present.
    if (at == 0 && size == 0) return true;
    out->present = true;
    out->tableAt = at;
    out->tableSize = size;
    uint64_t end = (uint64_t)at + size;
    std::string table = "the certificate table at " + Hex(at) + " of " + std::to_string(size) + " bytes";
    if (at == 0 || size == 0) {
        *why = "the security directory gives offset " + Hex(at) + " and size " + std::to_string(size) +
               ": a certificate table needs both";
        return false;
    }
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
    // SignerFault hashes the file only up to the table, so bytes behind it would be covered by no
    // digest.
    if (end < pe.fileSize) {
        *why = std::to_string(pe.fileSize - end) + " bytes follow " + table + "; it must end the file";
        return false;
    }
    uint64_t pos = at;
    for (int k = 0; pos < end; k++) {
        std::string entry = "certificate table entry " + std::to_string(k) + " at " + Hex(pos);
        const uint8_t* h = pe.file + pos;
        uint64_t left = end - pos;
        // Reads the length only when the 8-byte header fits; a shorter rest gives 0 and is refused
        // just below. A len of at least 8 also keeps len - 8 from wrapping.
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
        std::vector<Der> nested;
        if (!ReadSignedData(Der{h + 8, len - 8u}, &signer, &rest, &nested, why)) {
            *why = entry + ": " + *why;
            return false;
        }
        /* Only the zeros that round the entry up to 8 bytes may follow. */
        bool zeros = rest.n < 8;
        for (size_t i = 0; zeros && i < rest.n; i++) zeros = rest.p[i] == 0;
        if (!zeros) {
            *why = entry + ": " + std::to_string(rest.n) + " bytes follow its SignedData inside dwLength";
            return false;
        }
        out->signers.push_back(signer);
        /* Nested signatures, each inside the one before, so the walk ends:
         * depth first, in the order they stand. */
        std::vector<std::pair<Der, int>> todo;
        // Pushed backwards because the stack gives the last one first. With A and B nested, A is
        // read first; a signature C inside A goes on top of B, so the order is A, C, B.
        for (size_t i = nested.size(); i-- > 0;) todo.push_back({nested[i], 1});
        while (!todo.empty()) {
            std::pair<Der, int> n = todo.back();
            todo.pop_back();
            Signer inner;
            Der after;
            std::vector<Der> deeper;
            if (!ReadSignedData(n.first, &inner, &after, &deeper, why)) {
                *why = entry + ", nested signature: " + *why;
                return false;
            }
            inner.nesting = n.second;
            out->signers.push_back(inner);
            for (size_t i = deeper.size(); i-- > 0;) todo.push_back({deeper[i], n.second + 1});
        }
        // Entries start on 8-byte bounds: len 13 moves on by 16. The ull keeps the sum from
        // wrapping near 4 GiB. The last entry may carry pos beyond end, which ends the loop as
        // well.
        pos += (len + 7ull) / 8 * 8;
    }
    // Reached only when each entry and nested signature parsed. An early return may leave some
    // signers listed, but CheckSignatures passes over them without this flag.
    out->sound = true;
    return true;
}

/* --- the checks ---------------------------------------------------------------- */

static std::string HexBytes(const Bytes& b)
{
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += kHex[c >> 4];
        s += kHex[c & 15];
    }
    return s;
}

// The index counts through the whole list, nested ones included, so numbers in messages match
// positions in sig.signers.
static std::string SignerName(const SignatureInfo& sig, size_t i)
{
    const Signer& s = sig.signers[i];
    std::string who = s.subject.empty() ? std::string("") : " (" + s.subject + ")";
    return std::string(s.nesting ? "nested signature " : "signature ") + std::to_string(i) + who;
}

/* Why signer `s` does not hold for the file, or "". */
static std::string SignerFault(const PeFile& pe, const SignatureInfo& sig, const Signer& s)
{
    // The checks form a chain: the file's digest matches the signed content, that content's digest
    // matches messageDigest, and the certificate's key verifies the attributes that hold
    // messageDigest. The first link that breaks gives the text.
    const SignerEvidence& ev = s.evidence;
    if (ev.fileDigestAlg.empty() || ev.fileDigest.empty())
        return "it signs no Authenticode content (SpcIndirectDataContent with a digest)";
    /* The file as Authenticode covers it: all but the CheckSum field, the
     * security directory entry and the certificate table. */
    size_t check = pe.ChecksumOffset(), dir = (size_t)pe.lfanew + 24 + (pe.plus ? 112 : 96) + 8 * DIR_SECURITY;
    // The gaps are the 4 bytes of CheckSum and the 8 of the directory entry, which signing itself
    // changes. `dir` skips 24 bytes of PE signature and file header, then the optional header up
    // to its directories: with lfanew 0x80 in PE32+ these start at 128 + 24 + 112 = 264. The last
    // length needs a table behind the headers, which ReadSignature has checked.
    std::vector<ByteRange> parts = {{pe.file, check},
                                    {pe.file + check + 4, dir - (check + 4)},
                                    {pe.file + dir + 8, sig.tableAt - (dir + 8)}};
    Bytes digest;
    std::string why;
    if (!CryptoDigest(ev.fileDigestAlg, parts, &digest, &why)) return "the file's digest: " + why;
    if (digest != ev.fileDigest)
        return "the file's " + ev.fileDigestAlg + " digest " + HexBytes(digest) + " is not the signed one " +
               HexBytes(ev.fileDigest) + ": the file was changed after it was signed";
    if (ev.signedAttributes.empty() || !ev.haveMessageDigest)
        return "its SignerInfo has no signed attributes with a messageDigest";
    Bytes content;
    // Uses the signer's algorithm, which may differ from the one of the file's digest.
    if (!CryptoDigest(s.digest, {{ev.content.data(), ev.content.size()}}, &content, &why))
        return "the signed content's digest: " + why;
    if (content != ev.messageDigest)
        return "the messageDigest of its signed attributes is not the " + s.digest + " digest of the signed content";
    if (ev.certificate.empty()) return "the signer's certificate is not in the signature";
    if (ev.signature.empty()) return "its SignerInfo holds no signature";
    // The attributes go in with the SET tag put there by ReadSignedData; with the stored [0] tag
    // the signature would not match.
    if (!CryptoVerify(ev.certificate, s.digest, ev.signedAttributes, ev.signature, &why))
        return "the signer's signature over its attributes does not verify: " + why;
    if (!ev.haveValidity) return "the signer's certificate gives no readable validity";
    // A signing time lets a signature outlive its certificate; without one the certificate must be
    // valid now. Both ends of the validity count as valid.
    int64_t at = s.haveSigningTime ? s.signingTime : (int64_t)time(nullptr);
    if (at < ev.notBefore || at > ev.notAfter)
        return std::string("the signer's certificate was not valid ") +
               (s.haveSigningTime ? "at the signing time " : "now, ") + SignatureTimeText(at) + " (valid from " +
               SignatureTimeText(ev.notBefore) + " to " + SignatureTimeText(ev.notAfter) + ")";
    return "";
}

// Sets `checked` and `fault` on each signer and returns the faults with the signer's name in
// front. CheckTrust relies on both fields, so this call comes first.
std::vector<std::string> CheckSignatures(const PeFile& pe, SignatureInfo* sig)
{
    std::vector<std::string> faults;
    if (!sig->sound) return faults;
    for (size_t i = 0; i < sig->signers.size(); i++) {
        Signer& s = sig->signers[i];
        s.checked = true;
        s.fault = SignerFault(pe, *sig, s);
        if (!s.fault.empty()) faults.push_back(SignerName(*sig, i) + ": " + s.fault);
    }
    return faults;
}

std::vector<std::string> CheckTrust(const Bytes& anchors, const std::string& name, SignatureInfo* sig)
{
    std::vector<std::string> faults;
    for (size_t i = 0; i < sig->signers.size(); i++) {
        Signer& s = sig->signers[i];
        // Only signers that passed CheckSignatures are looked at; a broken signature tells nothing
        // about who signed, and its fault is already reported.
        if (!s.checked || !s.fault.empty()) continue;
        s.trustChecked = true;
        // The same choice as in SignerFault, so the chain is judged at the signing time when there
        // is one.
        int64_t at = s.haveSigningTime ? s.signingTime : (int64_t)time(nullptr);
        std::string why;
        if (!CryptoChain(anchors, s.evidence.certificate, s.evidence.certificates, at, &why)) {
            // Kept apart from `fault`: the signature holds for the file, but no chain to a given
            // anchor was found.
            s.untrusted = "its signer does not chain to a trust anchor of " + name + ": " + why;
            faults.push_back(SignerName(*sig, i) + ": " + s.untrusted);
        }
    }
    return faults;
}
