// The certificate table's SignedData as the DER reader takes it: forms
// that osslsigncode does not write (a BMPString subject, a signer without
// its certificate or named by its key identifier, two entries) and DER it
// refuses (indefinite or over-long lengths, high tag numbers).
#include <gtest/gtest.h>

#include <string.h>

#include "report.h"
#include "signature.h"

namespace {

typedef std::string S;

S Tlv(uint8_t tag, const S& body)
{
    S out(1, (char)tag);
    size_t n = body.size();
    if (n < 0x80) {
        out += (char)n;
    } else {
        out += (char)0x82;
        out += (char)(n >> 8);
        out += (char)n;
    }
    return out + body;
}
S Seq(const S& b) { return Tlv(0x30, b); }
S Set(const S& b) { return Tlv(0x31, b); }
S Oid(const S& hex)
{
    S b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return Tlv(0x06, b);
}
S Int(int v) { return Tlv(0x02, S(1, (char)v)); }

const S kCn = Oid("550403"), kO = Oid("55040a"), kSha1 = Oid("2b0e03021a"), kData = Oid("2a864886f70d010701");
const S kSignedData = Oid("2a864886f70d010702");

S Name(const S& attribute, uint8_t stringTag, const S& value) { return Seq(Set(Seq(attribute + Tlv(stringTag, value)))); }

S Certificate(const S& issuer, int serial, const S& subject)
{
    S tbs = Tlv(0xA0, Int(2)) + Int(serial) + Seq(kSha1) + issuer + Seq("") + subject;
    return Seq(Seq(tbs) + Seq(kSha1) + Tlv(0x03, S("\0", 1)));
}

// ContentInfo { signedData, [0] SignedData } with one SignerInfo.
S SignedData(const S& certs, const S& sid)
{
    S signerInfo = Seq(Int(1) + sid + Seq(kSha1) + Seq(kSha1) + Tlv(0x04, "sig"));
    S sd = Int(1) + Set(Seq(kSha1)) + Seq(kData) + certs + Set(signerInfo);
    return Seq(kSignedData + Tlv(0xA0, Seq(sd)));
}

void Put32(S& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + i] = (char)(v >> (8 * i));
}

// A WIN_CERTIFICATE of revision 2.0 and type 2, padded to 8 bytes.
S Entry(const S& der)
{
    S e(8, '\0');
    Put32(e, 0, (uint32_t)(8 + der.size()));
    e[5] = 2;
    e[6] = 2;
    e += der;
    return e + S((8 - e.size() % 8) % 8, '\0');
}

struct Read {
    bool ok;
    SignatureInfo sig;
    std::string why;
};

// What ReadSignature makes of 64 bytes of headers followed by `table`.
Read ReadTable(const S& table)
{
    static Bytes file;
    file.assign(64, 0);
    file.insert(file.end(), table.begin(), table.end());
    PeFile pe;
    pe.file = file.data();
    pe.fileSize = file.size();
    pe.tailOffset = 64;
    S opt(96 + 16 * 8, '\0');
    Put32(opt, 92, 16);                      // NumberOfRvaAndSizes
    Put32(opt, 96 + 8 * DIR_SECURITY, 64);   // a file offset
    Put32(opt, 96 + 8 * DIR_SECURITY + 4, (uint32_t)table.size());
    pe.optional.assign(opt.begin(), opt.end());
    Read r;
    r.ok = ReadSignature(pe, &r.sig, &r.why);
    return r;
}

const S kIssuer = Name(kCn, 0x0C, "Test Root");
const S kSid = Seq(kIssuer + Int(5));
// CN "Zoë\n" as a BMPString (UTF-16, big-endian).
const S kBmpSubject = Name(kCn, 0x1E, S("\0Z\0o\0\xEB\0\n", 8));
const S kCerts = Tlv(0xA0, Certificate(kIssuer, 4, Name(kO, 0x13, "Other")) + Certificate(kIssuer, 5, kBmpSubject));

// A signer's certificate whose CN is `value` in the string type `tag`.
S SignerCerts(uint8_t tag, const S& value) { return Tlv(0xA0, Certificate(kIssuer, 5, Name(kCn, tag, value))); }

// UTF-16 big-endian, as a BMPString holds it.
S Bmp(std::initializer_list<uint16_t> units)
{
    S b;
    for (uint16_t u : units) b += S{(char)(u >> 8), (char)u};
    return b;
}

// C1 controls (U+0080-U+009F) and the private-use characters U+E000-U+EFFF,
// whose UTF-8 forms have a second byte of 0x80-0x9F too; a lone surrogate.
const S kC1AndPrivate = "CN=\xC2\x80\xC2\x9F\xEE\x80\x80\xEE\xBF\xBF\xED\x9F\xBF\xEF\xBF\xBD";

TEST(Signature, SignersAsStored)
{
    struct {
        const char* name;
        S table;
        std::vector<std::vector<std::string>> signers;   // subject, issuer, digest
    } const cases[] = {
        {"the certificate with the SignerInfo's issuer and serial", Entry(SignedData(kCerts, kSid)),
         {{"CN=Zo\xC3\xAB\\x0A", "CN=Test Root", "SHA-1"}}},
        {"no certificates included", Entry(SignedData("", kSid)), {{"", "CN=Test Root", "SHA-1"}}},
        {"no certificate of that serial", Entry(SignedData(Tlv(0xA0, Certificate(kIssuer, 4, kIssuer)), kSid)),
         {{"", "CN=Test Root", "SHA-1"}}},
        {"named by its key identifier", Entry(SignedData(kCerts, Tlv(0x80, "key id"))), {{"", "", "SHA-1"}}},
        {"two entries", Entry(SignedData(kCerts, kSid)) + Entry(SignedData("", kSid)),
         {{"CN=Zo\xC3\xAB\\x0A", "CN=Test Root", "SHA-1"}, {"", "CN=Test Root", "SHA-1"}}},
        {"C1 and private-use characters as a BMPString",
         Entry(SignedData(SignerCerts(0x1E, Bmp({0x80, 0x9F, 0xE000, 0xEFFF, 0xD7FF, 0xDFFF})), kSid)),
         {{kC1AndPrivate, "CN=Test Root", "SHA-1"}}},
        {"C1 and private-use characters as a UTF8String",
         Entry(SignedData(SignerCerts(0x0C, kC1AndPrivate.substr(3)), kSid)), {{kC1AndPrivate, "CN=Test Root", "SHA-1"}}},
    };
    for (const auto& c : cases) {
        Read r = ReadTable(c.table);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.why;
        EXPECT_TRUE(r.sig.present && r.sig.sound) << c.name;
        ASSERT_EQ(r.sig.signers.size(), c.signers.size()) << c.name;
        for (size_t i = 0; i < c.signers.size(); i++) {
            EXPECT_EQ(r.sig.signers[i].subject, c.signers[i][0]) << c.name;
            EXPECT_EQ(r.sig.signers[i].issuer, c.signers[i][1]) << c.name;
            EXPECT_EQ(r.sig.signers[i].digest, c.signers[i][2]) << c.name;
        }
    }
}

// Shown as text, the C1 controls are escaped and the private-use characters
// kept; in JSON the controls are \u escapes.
TEST(Signature, SubjectsShownWithTheirControlsEscaped)
{
    EXPECT_EQ(Escaped(kC1AndPrivate),
              "CN=\\xc2\\x80\\xc2\\x9f\xEE\x80\x80\xEE\xBF\xBF\xED\x9F\xBF\xEF\xBF\xBD");
    EXPECT_EQ(JsonSafe("\"" + kC1AndPrivate + "\""),
              "\"CN=\\u0080\\u009f\xEE\x80\x80\xEE\xBF\xBF\xED\x9F\xBF\xEF\xBF\xBD\"");
}

TEST(Signature, RefusesWhatIsNotDer)
{
    S good = SignedData(kCerts, kSid);
    S indefinite = good;
    indefinite[1] = (char)0x80;     // BER's indefinite length
    ASSERT_EQ(good.substr(0, 2), "\x30\x82");
    size_t n = good.size() - 4;     // the right length, in five bytes
    S fiveBytes = S("\x30\x85\x00\x00\x00", 5) + (char)(n >> 8) + (char)n + good.substr(4);
    S highTag = SignedData(kCerts, S("\x3F\x01\x00", 3));
    struct {
        const char* name;
        S table;
        const char* why;
    } const cases[] = {
        {"indefinite length", Entry(indefinite), "not a DER SEQUENCE"},
        {"length of five bytes", Entry(fiveBytes), "not a DER SEQUENCE"},
        {"a high tag number", Entry(highTag), "its SignerInfo is damaged"},
        {"no SignerInfo", Entry(Seq(kSignedData + Tlv(0xA0, Seq(Int(1) + Set("") + Seq(kData) + Set(""))))),
         "has no SignerInfo"},
        {"nothing after the contentType", Entry(Seq(kSignedData)), "holds no SignedData"},
        {"a damaged certificate", Entry(SignedData(Tlv(0xA0, Seq(Seq(Int(1)))), kSid)), "a certificate of it is damaged"},
        {"a short entry after a sound one", Entry(good) + S(4, '\0'), "entry 1 at 0x"},
    };
    for (const auto& c : cases) {
        Read r = ReadTable(c.table);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.sig.sound) << c.name;
        EXPECT_NE(r.why.find(c.why), std::string::npos) << c.name << ": " << r.why;
    }
}

}  // namespace
