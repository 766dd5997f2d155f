/* report.cpp -- inspect's and verify's output, as text or JSON */
#include "report.h"

#include <string.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "filetime.h"
#include "rules.h"

// Turns a loaded PackageInfo into text or JSON. PrintReport and JsonReport walk the whole package
// in the same order (blocks, option record, version resource, payloads, signature, faults), while
// PrintVerdict and JsonVerdict reduce it to soundness and one signature verdict. The text side
// uses Escaped on the strings it prints from a package; the JSON side builds a tree, dumps it and
// sends the finished text through JsonSafe. Both escapers rest on EachControl, so a change in what
// counts as a control character reaches both outputs. The functions only read the package and keep
// no state between calls.
static std::string Hex(uint64_t v, int width = 0)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%0*llX", width, (unsigned long long)v);
    return buf;
}

// Works in UTC through gmtime_r, so the same package gives the same report in every time zone. A
// time that can not be broken down into a date shows as "?".
static std::string Date(const FileTime64& t)
{
    time_t sec = (time_t)FileTimeToUnixSeconds(t, nullptr);
    struct tm tm;
    char buf[40];
    // strftime returns 0 when the text does not fit and then leaves buf undefined, so buf is used
    // only after this test.
    if (gmtime_r(&sec, &tm) == NULL || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return "?";
    return buf;
}

// Names the set bits from the lowest up; a word of 0 gives an empty list. A bit at
// OPTION_BIT_COUNT or above has no name and shows by its number, such as "bit31".
static std::vector<std::string> OptionNames(uint32_t w)
{
    std::vector<std::string> n;
    // The mask is built from an unsigned 1, which keeps the shift by 31 defined.
    for (int b = 0; b < 32; b++)
        if (w & (1u << b)) n.push_back(b < OPTION_BIT_COUNT ? OptionBitName(b) : "bit" + std::to_string(b));
    return n;
}

// "verified" is true only for a signer that was checked and has no fault. One that was never
// checked gives verified false with fault null, so a reader needs both fields to tell the cases
// apart.
nlohmann::json SignerJson(const Signer& s)
{
    // The braces make a JSON object, not an array, because each inner list has two elements and
    // begins with a string. An entry that breaks this pattern would turn the whole value into an
    // array.
    nlohmann::json j = {{"subject", s.subject}, {"issuer", s.issuer}, {"digest", s.digest}, {"nesting", s.nesting}};
    j["signingTime"] = s.haveSigningTime ? nlohmann::json(SignatureTimeText(s.signingTime)) : nlohmann::json(nullptr);
    j["verified"] = s.checked && s.fault.empty();
    j["fault"] = s.fault.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.fault);
    j["trust"] = !s.trustChecked ? "not checked" : s.untrusted.empty() ? "trusted" : "untrusted";
    return j;
}

// Each nesting level moves the signer two spaces in: nesting 1 under an indent of two spaces
// starts at column 4, its details at 6. A check that was not made prints no line, where SignerJson
// says "not checked" for trust.
void PrintSigner(FILE* out, const Signer& s, const char* indent)
{
    std::string in = indent + std::string(2 * s.nesting, ' ');
    // The strings made by Escaped live until the end of the whole call, so their c_str() pointers
    // stay valid while fprintf reads them.
    fprintf(out, "%s%s %s\n", in.c_str(), s.nesting ? "nested signer" : "signer",
            s.subject.empty() ? "(no certificate of the signature matches it)" : Escaped(s.subject).c_str());
    fprintf(out, "%s  issuer %s\n%s  digest %s\n%s  signing time %s\n", in.c_str(),
            s.issuer.empty() ? "(not named: the signer is given by its key identifier)" : Escaped(s.issuer).c_str(),
            in.c_str(), s.digest.c_str(), in.c_str(),
            s.haveSigningTime ? SignatureTimeText(s.signingTime).c_str() : "(none given)");
    if (s.checked)
        fprintf(out, "%s  %s\n", in.c_str(),
                s.fault.empty() ? "digest and signature verified" : ("NOT VERIFIED: " + s.fault).c_str());
    if (s.trustChecked)
        fprintf(out, "%s  %s\n", in.c_str(),
                s.untrusted.empty() ? "chain to a trust anchor verified" : ("NOT TRUSTED: " + s.untrusted).c_str());
}

std::string JsonSchemaId(const char* command)
{
    return std::string("flashpack/") + command + "/1";
}

// A program's name is null both when there is no such program and when it has no known name. The
// digest tells these apart: it is null only when the program is absent.
nlohmann::json FrontEndsJson(const FrontEnds& fe)
{
    auto name = [](bool have, const std::string& n) { return have && !n.empty() ? nlohmann::json(n) : nlohmann::json(nullptr); };
    return {{"text", FrontEndsText(fe)}, {"known", fe.Known()}, {"dosProgram", name(fe.haveDos, fe.dos)},
            {"windowsProgram", name(fe.haveWin, fe.win)},
            {"dosDigest", fe.haveDos ? nlohmann::json(fe.dosDigest) : nlohmann::json(nullptr)},
            {"windowsDigest", fe.haveWin ? nlohmann::json(fe.winDigest) : nlohmann::json(nullptr)},
            {"architecture", fe.arch.empty() ? nlohmann::json(nullptr) : nlohmann::json(fe.arch)}};
}

// Absent parts show in two ways. "marker", "resource" and "record" are left out, while "version"
// and "signature" always appear and are null when there is none.
static nlohmann::json ToJson(const std::string& path, ByteView f, const PackageInfo& pk)
{
    nlohmann::json j;
    j["schema"] = JsonSchemaId("inspect");
    j["file"] = path;
    j["size"] = f.size();
    j["architecture"] = pk.arch.empty() ? nlohmann::json(nullptr) : nlohmann::json(pk.arch);
    j["dosProgramSize"] = pk.stubSize;
    j["frontEnds"] = FrontEndsJson(pk.frontEnds);
    j["peHeaderOffset"] = pk.peHeaderAt;
    j["peHeadersInDosHeader"] = pk.peHeadersInDosHeader;
    j["blocks"] = nlohmann::json::array();
    for (const BlockInfo& b : pk.blocks) {
        nlohmann::json jb = {{"id", b.id}, {"name", BlockName(b.id)}};
        if (b.marked) jb["marker"] = {{"offset", b.markerAt}, {"length", b.length}};
        if (b.inResources) jb["resource"] = {{"offset", b.resourceAt}, {"size", b.resourceSize}};
        j["blocks"].push_back(jb);
    }
    if (pk.haveRecord) {
        const SetInfo& r = pk.record;
        j["record"] = {{"dwOption", (uint32_t)r.dwOption}, {"options", OptionNames(r.dwOption)}};
        // One index picks both the key in kRecordTexts and the value from RecordFieldText, so the
        // two must keep the same order.
        for (int i = 0; i < RECORD_TEXT_COUNT; i++) j["record"][kRecordTexts[i].name] = RecordFieldText(r, i);
    }
    j["version"] = nullptr;
    if (pk.haveVersion) {
        const VersionInfo& v = pk.version;
        nlohmann::json strings = nlohmann::json::object(), tr = nlohmann::json::array();
        // A name that occurs twice keeps its last value here, and the JSON object sorts its keys;
        // the text report prints each pair in the order found.
        for (const auto& s : v.strings) strings[s.first] = s.second;
        // The low half is the language, the high half the code page: 0x04B00409 gives language
        // 1033 (0x0409) and code page 1200 (0x04B0).
        for (uint32_t t : v.translations) tr.push_back({{"language", t & 0xFFFF}, {"codePage", t >> 16}});
        j["version"] = {{"fileVersion", VersionNumberText(v.fileVersion)},
                        {"productVersion", VersionNumberText(v.productVersion)},
                        {"stringTable", v.table},
                        {"strings", strings},
                        {"translations", tr}};
    }
    j["payloads"] = nlohmann::json::array();
    for (const PayloadInfo& p : pk.payloads) {
        nlohmann::json jp = {{"id", p.id}, {"name", BlockName(p.id)}, {"streamSize", p.streamSize},
                             {"payloadSize", p.payloadSize}, {"entries", nlohmann::json::array()}};
        // The stored checksum and the one found in the data are both given, so a mismatch can be
        // looked into without unpacking the entry.
        for (const EntryInfo& e : p.entries)
            jp["entries"].push_back({{"name", FixedText(e.info.szFileName, PAYLOAD_NAME_MAX)},
                                     {"size", (uint32_t)e.info.dwFileSize},
                                     {"created", Date(e.info.ftCreationTime)},
                                     {"accessed", Date(e.info.ftLastAccessTime)},
                                     {"written", Date(e.info.ftLastWriteTime)},
                                     {"checksum", (uint32_t)e.info.dwCheckSum},
                                     {"checksumFound", e.checkSum},
                                     {"checksumMatches", e.checkSum == e.info.dwCheckSum}});
        j["payloads"].push_back(jp);
    }
    const SignatureInfo& sig = pk.signature;
    // Needs a sound signature, not just a present one: a damaged one gives false here and still
    // gets its "signature" object below, with sound false.
    j["signed"] = sig.sound;
    j["signature"] = nullptr;
    if (sig.present) {
        j["signature"] = {{"offset", sig.tableAt}, {"size", sig.tableSize}, {"sound", sig.sound},
                          {"signers", nlohmann::json::array()}};
        for (const Signer& s : sig.signers) j["signature"]["signers"].push_back(SignerJson(s));
    }
    j["faults"] = pk.faults;
    j["sound"] = pk.faults.empty();
    return j;
}

/* Writes t through `put` for each control character (its bytes: one, or
 * two for a C1 control in UTF-8) and as it is otherwise. */
static std::string EachControl(const std::string& t, std::string (*put)(const std::string& bytes))
{
    std::string out;
    for (size_t i = 0; i < t.size(); i++) {
        unsigned char c = (unsigned char)t[i];
        // UTF-8 writes U+0080 to U+009F as C2 80 to C2 9F, so C2 9B is a control character, while
        // C2 A9 is an ordinary sign and passes. The length test comes first so that a C2 at the
        // very end is not read past.
        bool c1 = c == 0xC2 && i + 1 < t.size() && (unsigned char)t[i + 1] >= 0x80 && (unsigned char)t[i + 1] <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            out += put(t.substr(i, c1 ? 2 : 1));
            // Adds 1 for a two-byte control, so that with the loop's own step both bytes are
            // passed over.
            i += c1;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Escapes byte by byte: an ESC becomes \x1b and the C1 pair C2 9B becomes \xc2\x9b. Backslashes
// stay as they are, so the result is for reading and can not be turned back without doubt.
std::string Escaped(const std::string& t)
{
    return EachControl(t, [](const std::string& bytes) {
        std::string s;
        char buf[8];
        for (unsigned char c : bytes) {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
        return s;
    });
}

std::string JsonSafe(const std::string& j)
{
    /* The writer has escaped those below 0x20 inside strings; outside
     * them are its own line ends. */
    return EachControl(j, [](const std::string& bytes) {
        if ((unsigned char)bytes[0] < 0x20) return bytes;
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", bytes.size() == 2 ? (unsigned char)bytes[1] : (unsigned char)bytes[0]);
        return std::string(buf);
    });
}

std::string JsonReport(const std::string& path, ByteView f, const PackageInfo& pk)
{
    // UTF-8 text is kept as it is (the false), and the replace handler matters because the default
    // one throws on a string that is not valid UTF-8.
    return JsonSafe(ToJson(path, f, pk).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

void PrintReport(FILE* out, const std::string& path, ByteView f, const PackageInfo& pk)
{
    fprintf(out, "%s: %zu bytes, Windows program ", path.c_str(), f.size());
    if (pk.arch.empty())
        fprintf(out, "unreadable");
    else
        fprintf(out, "%s, DOS program %u bytes, PE headers at %s (%s)", pk.arch.c_str(), pk.stubSize,
                Hex(pk.peHeaderAt).c_str(), pk.peHeadersInDosHeader ? "in the DOS program's header" : "behind the DOS program");
    fprintf(out, "\nfront ends: %s\n\nblocks\n", Escaped(FrontEndsText(pk.frontEnds)).c_str());
    for (const BlockInfo& b : pk.blocks) {
        fprintf(out, "  %d %-14s", b.id, BlockName(b.id));
        if (b.marked) fprintf(out, " marker at %s, length %u", Hex(b.markerAt).c_str(), b.length);
        // The semicolon only parts the two places of a block found both by marker and in the
        // resources.
        if (b.inResources) fprintf(out, "%s resource at %s, %u bytes", b.marked ? ";" : "", Hex(b.resourceAt).c_str(), b.resourceSize);
        if (!b.marked && !b.inResources) fprintf(out, " not found");
        fprintf(out, "\n");
    }
    if (pk.haveRecord) {
        const SetInfo& r = pk.record;
        std::string names;
        for (const std::string& n : OptionNames(r.dwOption)) names += " " + n;
        // The option word is padded to eight digits, so 0xFF shows as 0x000000FF. Each name brings
        // its own leading space, so a word without set bits leaves nothing behind the number.
        fprintf(out, "\noption record\n  dwOption           %s%s\n", Hex(r.dwOption, 8).c_str(), names.c_str());
        for (int i = 0; i < RECORD_TEXT_COUNT; i++)
            fprintf(out, "  %-18s \"%s\"\n", kRecordTexts[i].name, Escaped(RecordFieldText(r, i)).c_str());
    }
    if (pk.haveVersion) {
        const VersionInfo& v = pk.version;
        fprintf(out, "\nversion resource\n  file version       %s\n  product version    %s\n",
                VersionNumberText(v.fileVersion).c_str(), VersionNumberText(v.productVersion).c_str());
        fprintf(out, "  string table       %s, translation", Escaped(v.table).c_str());
        for (uint32_t t : v.translations) fprintf(out, " 0x%04X %u", t & 0xFFFF, t >> 16);
        fprintf(out, "\n");
        for (const auto& s : v.strings) fprintf(out, "  %-18s \"%s\"\n", Escaped(s.first).c_str(), Escaped(s.second).c_str());
    }
    for (const PayloadInfo& p : pk.payloads) {
        fprintf(out, "\npayload %d (%s): stream %u bytes, payload %llu bytes, %zu entries\n", p.id, BlockName(p.id),
               p.streamSize, (unsigned long long)p.payloadSize, p.entries.size());
        for (const EntryInfo& e : p.entries)
            fprintf(out, "  %-20s %10u  created %s  accessed %s  written %s  checksum 0x%04X %s\n",
                   Escaped(FixedText(e.info.szFileName, PAYLOAD_NAME_MAX)).c_str(), e.info.dwFileSize,
                   Date(e.info.ftCreationTime).c_str(), Date(e.info.ftLastAccessTime).c_str(),
                   Date(e.info.ftLastWriteTime).c_str(), e.info.dwCheckSum,
                   e.checkSum == e.info.dwCheckSum ? "matches" : ("MISMATCH (data " + Hex(e.checkSum, 4) + ")").c_str());
    }
    const SignatureInfo& sig = pk.signature;
    fprintf(out, "\nsignature\n");
    if (!sig.present) fprintf(out, "  unsigned\n");
    else fprintf(out, "  certificate table at %s, %u bytes, %s\n", Hex(sig.tableAt).c_str(), sig.tableSize,
                 sig.sound ? "signed" : "damaged");
    for (const Signer& s : sig.signers) PrintSigner(out, s, "  ");
    if (sig.sound) fprintf(out, "  (signer not checked against a trust anchor: verify --ca FILE does that)\n");
    fprintf(out, "\nfaults\n");
    if (pk.faults.empty()) fprintf(out, "  none\n");
    for (const std::string& s : pk.faults) fprintf(out, "  %s\n", Escaped(s).c_str());
}

// The worst finding wins, in this order: unsigned, damaged, bad, untrusted, signed. `anchors` only
// words the last case; the trust check itself must have filled in the signers before.
std::string SignatureVerdict(const SignatureInfo& sig, const std::string& anchors)
{
    if (!sig.present) return "unsigned";
    if (!sig.sound) return "damaged signature";
    bool bad = false, untrusted = false;
    for (const Signer& s : sig.signers) {
        // One bad signer is enough for the whole signature, and one that was never checked counts
        // as bad, so the signers must be checked before this is called.
        bad = bad || !s.checked || !s.fault.empty();
        untrusted = untrusted || !s.untrusted.empty();
    }
    if (bad) return "bad signature";
    if (untrusted) return "untrusted signature";
    return anchors.empty() ? "signed (signer not checked against a trust anchor)"
                           : "signed (signer's chain verified to a trust anchor of " + anchors + ")";
}

std::string JsonVerdict(const std::string& path, const PackageInfo& pk, const std::string& anchors)
{
    nlohmann::json j = {{"schema", JsonSchemaId("verify")}, {"file", path}, {"sound", pk.faults.empty()},
                        {"faults", pk.faults}};
    const SignatureInfo& sig = pk.signature;
    j["signature"] = SignatureVerdict(sig, anchors);
    j["frontEnds"] = FrontEndsJson(pk.frontEnds);
    // Says only that a signature is there, whatever its state; the verdict text in "signature"
    // tells whether it holds.
    j["signed"] = sig.present;
    j["trustAnchors"] = anchors.empty() ? nlohmann::json(nullptr) : nlohmann::json(anchors);
    j["signers"] = nlohmann::json::array();
    for (const Signer& s : sig.signers) j["signers"].push_back(SignerJson(s));
    return JsonSafe(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

void PrintVerdict(FILE* out, const std::string& path, const PackageInfo& pk, const std::string& anchors)
{
    // The first word comes from pk.faults alone, the second part from the signature's own fields.
    fprintf(out, "%s: %s, %s\n", path.c_str(), pk.faults.empty() ? "sound" : "unsound",
            SignatureVerdict(pk.signature, anchors).c_str());
    fprintf(out, "front ends: %s\n", Escaped(FrontEndsText(pk.frontEnds)).c_str());
    for (const std::string& s : pk.faults) fprintf(out, "  %s\n", Escaped(s).c_str());
}
