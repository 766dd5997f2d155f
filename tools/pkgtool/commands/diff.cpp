/* diff.cpp -- what differs between two packages, for release review */
#include "diff.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "filetime.h"
#include "load.h"
#include "report.h"
#include "rules.h"
#include "zlib.h"

// Compares two loaded packages part by part and reports the outcome as text or JSON. RunDiff loads
// both, names their front ends and has DiffPackages fill one PackageDiff, which PrintDiff and
// JsonDiff then only read. Nearly every value is turned into text first and the texts are
// compared, so a change carries what the reader will see. Empty lists and set flags mean equality,
// and Same() folds them into the one verdict behind the exit code. Added and removed entries are
// pointers into the two PackageInfo objects, so both views must outlive the diff and stay
// unmodified.
bool PackageDiff::Same() const
{
    for (const PayloadDiff& p : payloads)
        if (!p.Empty()) return false;
    return record.empty() && version.empty() && templ.same && dosProgram.same && signature.same && faults.same;
}

// `width` is the least number of digits after the 0x, padded with zeros: Hex(0x1A, 4) gives
// "0x001A". A larger value takes more digits instead of being cut.
static std::string Hex(uint64_t v, int width)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%0*llX", width, (unsigned long long)v);
    return buf;
}

// The quotes keep an empty text visible and set a real text apart from bare words such as absent.
static std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Adds a change only when the two texts differ, so callers can pass every field unconditionally
// and an empty list means equal.
static void Compare(std::vector<FieldChange>* out, const std::string& field, const std::string& a,
                    const std::string& b)
{
    if (a != b) out->push_back({field, a, b});
}

/* --- the template ------------------------------------------------------------ */

static std::string Time(const FileTime64& t)
{
    // The fraction keeps seven digits, the 100 ns unit of a FILETIME, so no tick is lost:
    // 123456700 ns prints as ".1234567". UTC keeps the output independent of the machine's time
    // zone.
    uint32_t ns = 0;
    time_t sec = (time_t)FileTimeToUnixSeconds(t, &ns);
    struct tm tm;
    char buf[48];
    if (gmtime_r(&sec, &tm) == NULL || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return "?";
    char frac[16];
    snprintf(frac, sizeof frac, ".%07u UTC", ns / 100);
    return buf + std::string(frac);
}

static void DiffRecord(const PackageInfo& a, const PackageInfo& b, std::vector<FieldChange>* out)
{
    // A record on one side only gives a single present/absent change instead of one per field; on
    // neither side, it gives none.
    if (!a.haveRecord || !b.haveRecord) {
        if (a.haveRecord != b.haveRecord)
            out->push_back({"record", a.haveRecord ? "present" : "absent", b.haveRecord ? "present" : "absent"});
        return;
    }
    const SetInfo &x = a.record, &y = b.record;
    // The raw number stands beside its decoded form, so a changed bit shows even if the decoded
    // words read alike.
    Compare(out, "dwOption", Hex(x.dwOption, 8) + " " + FormatOptionWord(x.dwOption),
            Hex(y.dwOption, 8) + " " + FormatOptionWord(y.dwOption));
    for (int i = 0; i < RECORD_TEXT_COUNT; i++)
        Compare(out, kRecordTexts[i].name, Quoted(RecordFieldText(x, i)), Quoted(RecordFieldText(y, i)));
}

/* The CRC-32 of each entry's data, in order (empty when the payload is
 * not decoded). */
static std::vector<uint32_t> EntryCrcs(ByteView f, const PayloadInfo& p)
{
    std::vector<uint32_t> crc;
    if (!p.decoded) return crc;
    std::string why;
    // The first callback opens a new CRC for an entry and the second extends the last one piece by
    // piece, which gives the same CRC as the whole data at once. The start must therefore come
    // before that entry's data, or crc.back() would have no element or the wrong one.
    WalkPayloadData(f, p, [&](uint32_t) { crc.push_back((uint32_t)crc32(0, Z_NULL, 0)); return true; },
                    [&](const uint8_t* d, size_t n) {
                        crc.back() = (uint32_t)crc32(crc.back(), d, (uInt)n);
                        return true;
                    }, &why);
    // Pads the list to one value per entry should the walk end early, so the caller can index it
    // by entry number.
    crc.resize(p.entries.size(), 0);
    return crc;
}

static void DiffPayload(const PackageView& a, const PackageView& b, int i, PayloadDiff* out)
{
    const PayloadInfo &pa = a.info.payloads[i], &pb = b.info.payloads[i];
    out->id = pa.id;
    /* Entries are compared only where both directories could be read. */
    if (pa.decoded != pb.decoded) {
        // Names the side that does not decode: when A's payload decodes, that is B. Empty() is
        // then false, so the packages count as different.
        out->unreadable = pa.decoded ? "B" : "A";
        return;
    }
    std::vector<uint32_t> ca = EntryCrcs(a.file, pa), cb = EntryCrcs(b.file, pb);
    std::map<std::string, size_t> inB;
    // Entries are matched by name, not position: a renamed file shows as one removed and one
    // added, and a mere change of order shows nothing here.
    for (size_t k = 0; k < pb.entries.size(); k++) inB[FixedText(pb.entries[k].info.szFileName, PAYLOAD_NAME_MAX)] = k;
    std::map<std::string, bool> seen;
    for (size_t k = 0; k < pa.entries.size(); k++) {
        const FileInfo& x = pa.entries[k].info;
        std::string name = FixedText(x.szFileName, PAYLOAD_NAME_MAX);
        seen[name] = true;
        auto it = inB.find(name);
        if (it == inB.end()) {
            out->removed.push_back(&pa.entries[k]);
            continue;
        }
        const FileInfo& y = pb.entries[it->second].info;
        EntryChange c{name, {}};
        Compare(&c.fields, "size", std::to_string(x.dwFileSize), std::to_string(y.dwFileSize));
        Compare(&c.fields, "checksum", Hex(x.dwCheckSum, 4), Hex(y.dwCheckSum, 4));
        // The CRC of the inflated data reveals changed contents even where size and recorded
        // checksum agree.
        Compare(&c.fields, "data", "crc32 " + Hex(ca[k], 8), "crc32 " + Hex(cb[it->second], 8));
        Compare(&c.fields, "created", Time(x.ftCreationTime), Time(y.ftCreationTime));
        Compare(&c.fields, "accessed", Time(x.ftLastAccessTime), Time(y.ftLastAccessTime));
        Compare(&c.fields, "written", Time(x.ftLastWriteTime), Time(y.ftLastWriteTime));
        if (!c.fields.empty()) out->changed.push_back(c);
    }
    for (const EntryInfo& e : pb.entries)
        if (!seen.count(FixedText(e.info.szFileName, PAYLOAD_NAME_MAX))) out->added.push_back(&e);
}

static void DiffVersion(const PackageInfo& a, const PackageInfo& b, std::vector<FieldChange>* out)
{
    // As with the option record, a resource on one side only is one change, and its single fields
    // are not listed.
    if (!a.haveVersion || !b.haveVersion) {
        if (a.haveVersion != b.haveVersion)
            out->push_back({"version resource", a.haveVersion ? "present" : "absent", b.haveVersion ? "present" : "absent"});
        return;
    }
    const VersionInfo &x = a.version, &y = b.version;
    Compare(out, "file version", VersionNumberText(x.fileVersion), VersionNumberText(y.fileVersion));
    Compare(out, "product version", VersionNumberText(x.productVersion), VersionNumberText(y.productVersion));
    Compare(out, "string table", x.table, y.table);
    auto translations = [](const VersionInfo& v) {
        std::string s;
        // The low word is the language in hex, the high word the code page in decimal: 0x04B00409
        // gives "0x0409 1200".
        for (uint32_t t : v.translations) s += (s.empty() ? "" : " ") + Hex(t & 0xFFFF, 4) + " " + std::to_string(t >> 16);
        return s;
    };
    Compare(out, "translation", translations(x), translations(y));
    auto text = [](const VersionInfo& v, const std::string& key) {
        for (const auto& s : v.strings)
            if (s.first == key) return Quoted(s.second);
        // Unquoted, so a missing key differs from a key whose value is the word "absent", which
        // comes back in quotes.
        return std::string("absent");
    };
    // The union of both sides' keys, A's first and then those only B has. Each key is kept once,
    // so it is reported at most once.
    std::vector<std::string> keys;
    for (const VersionInfo* v : {&x, &y})
        for (const auto& s : v->strings)
            if (std::find(keys.begin(), keys.end(), s.first) == keys.end()) keys.push_back(s.first);
    for (const std::string& k : keys) Compare(out, k, text(x, k), text(y, k));
}

PackageDiff DiffPackages(const PackageView& a, const PackageView& b)
{
    PackageDiff d;
    DiffRecord(a.info, b.info, &d.record);
    for (int i = 0; i < 3; i++) DiffPayload(a, b, i, &d.payloads[i]);
    DiffVersion(a.info, b.info, &d.version);
    d.templ.what = TemplateDifferences(a.file, b.file);
    d.templ.same = d.templ.what.empty();

    Bytes dosA = DosProgramBytes(a.file, a.info), dosB = DosProgramBytes(b.file, b.info);
    d.dosProgram.same = dosA == dosB;
    // Only the sizes are told, so two programs of equal length with different bytes read like "512
    // -> 512 bytes".
    if (!d.dosProgram.same)
        d.dosProgram.what.push_back(std::to_string(dosA.size()) + " -> " + std::to_string(dosB.size()) + " bytes");

    uint64_t atA, atB;
    uint32_t nA, nB;
    bool okA = CertificateTable(a.file, &atA, &nA), okB = CertificateTable(b.file, &atB, &nB);
    auto state = [](bool ok, uint32_t n) {
        return !ok ? std::string("a security directory outside the file")
                   : n ? "signed (" + std::to_string(n) + " bytes)" : std::string("unsigned");
    };
    // The sizes are compared before the bytes, so memcmp reads nA bytes from two tables of that
    // length. With a size of 0 it is skipped and the offsets are not used.
    d.signature.same = okA == okB && nA == nB &&
                       (nA == 0 || memcmp(&a.file[atA], &b.file[atB], nA) == 0);
    if (!d.signature.same) {
        std::string sa = state(okA, nA), sb = state(okB, nB);
        // Two tables of the same size describe themselves alike, so a plain sentence replaces an
        // arrow between equal texts.
        d.signature.what.push_back(sa == sb ? "the certificate tables differ" : sa + " -> " + sb);
    }
    /* Signer by signer, nested ones included, in the order they stand. */
    const std::vector<Signer>&sA = a.info.signature.signers, &sB = b.info.signature.signers;
    // Runs to the longer list and pairs signers by index: with one signer in A and two in B,
    // signer 0 is compared and signer 1 is "only in B".
    for (size_t i = 0; i < sA.size() || i < sB.size(); i++) {
        std::string who = "signer " + std::to_string(i);
        if (i >= sA.size() || i >= sB.size()) {
            const Signer& s = i < sA.size() ? sA[i] : sB[i];
            d.signature.what.push_back((s.nesting ? "nested " : "") + who + (i < sA.size() ? " only in A: " : " only in B: ") +
                                       s.subject + " (" + s.digest + ")");
            continue;
        }
        const Signer &x = sA[i], &y = sB[i];
        auto time = [](const Signer& s) { return s.haveSigningTime ? SignatureTimeText(s.signingTime) : std::string("none"); };
        auto verdict = [](const Signer& s) { return s.fault.empty() ? std::string("verified") : "not verified"; };
        const std::pair<const char*, std::pair<std::string, std::string>> fields[] = {
            {"subject", {x.subject, y.subject}},          {"issuer", {x.issuer, y.issuer}},
            {"digest", {x.digest, y.digest}},             {"signing time", {time(x), time(y)}},
            {"nesting", {std::to_string(x.nesting), std::to_string(y.nesting)}},
            {"verdict", {verdict(x), verdict(y)}}};
        for (const auto& f : fields)
            if (f.second.first != f.second.second)
                d.signature.what.push_back(who + " " + f.first + ": " + f.second.first + " -> " + f.second.second);
    }
    /* What verify finds in one and not in the other: a wrong PE checksum,
     * say, lies in no part compared above. */
    auto only = [&](const PackageView& x, const PackageView& y, const char* side) {
        // Faults match by their whole text, so one that differs in a single number is listed once
        // for each side.
        for (const std::string& f : x.info.faults)
            if (std::find(y.info.faults.begin(), y.info.faults.end(), f) == y.info.faults.end())
                d.faults.what.push_back(side + f);
    };
    only(a, b, "A only: ");
    only(b, a, "B only: ");
    d.faults.same = d.faults.what.empty();
    return d;
}

/* --- output ---------------------------------------------------------------------- */

void PrintDiff(FILE* out, const PackageView& a, const PackageView& b, const PackageDiff& d)
{
    fprintf(out, "A %s\nB %s\n", a.path.c_str(), b.path.c_str());
    auto fields = [&](const char* title, const std::vector<FieldChange>& f) {
        if (f.empty()) return;
        fprintf(out, "\n%s\n", title);
        for (const FieldChange& c : f) fprintf(out, "  %-18s %s -> %s\n", Escaped(c.field).c_str(), Escaped(c.a).c_str(), Escaped(c.b).c_str());
    };
    fields("option record", d.record);
    for (const PayloadDiff& p : d.payloads) {
        // Equal payloads are left out of the text, while JsonDiff lists all three.
        if (p.Empty()) continue;
        fprintf(out, "\npayload %d (%s)\n", p.id, BlockName(p.id));
        if (!p.unreadable.empty()) fprintf(out, "  does not decode in %s\n", p.unreadable.c_str());
        for (const EntryInfo* e : p.added) fprintf(out, "  added    %s (%u bytes)\n", Escaped(FixedText(e->info.szFileName, PAYLOAD_NAME_MAX)).c_str(), e->info.dwFileSize);
        for (const EntryInfo* e : p.removed) fprintf(out, "  removed  %s (%u bytes)\n", Escaped(FixedText(e->info.szFileName, PAYLOAD_NAME_MAX)).c_str(), e->info.dwFileSize);
        for (const EntryChange& c : p.changed) {
            fprintf(out, "  changed  %s\n", Escaped(c.name).c_str());
            for (const FieldChange& f : c.fields)
                fprintf(out, "           %-9s %s -> %s\n", f.field.c_str(), Escaped(f.a).c_str(), Escaped(f.b).c_str());
        }
    }
    fields("version resource", d.version);
    fprintf(out, "\n");
    const std::pair<const char*, const PartDiff*> parts[] = {
        {"template", &d.templ}, {"DOS program", &d.dosProgram}, {"signature", &d.signature}, {"faults", &d.faults}};
    for (const auto& p : parts) {
        fprintf(out, "%-12s %s\n", p.first, p.second->same ? "same" : "differs");
        for (const std::string& w : p.second->what) fprintf(out, "  %s\n", Escaped(w).c_str());
    }
    // The front ends are shown for information; Same() does not look at them.
    fprintf(out, "front ends   A %s\n             B %s\n", Escaped(FrontEndsText(a.info.frontEnds)).c_str(),
            Escaped(FrontEndsText(b.info.frontEnds)).c_str());
    for (const PackageView* v : {&a, &b}) {
        if (v->info.signature.signers.empty()) continue;
        fprintf(out, "\nsigners of %s\n", v == &a ? "A" : "B");
        for (const Signer& s : v->info.signature.signers) PrintSigner(out, s, "  ");
    }
    fprintf(out, "\n%s\n", d.Same() ? "the packages are the same" : "the packages differ");
}

static nlohmann::json FieldsJson(const std::vector<FieldChange>& f)
{
    nlohmann::json j = nlohmann::json::array();
    // A braced list of pairs that each begin with a string becomes a JSON object, so every change
    // is an object with three keys.
    for (const FieldChange& c : f) j.push_back({{"field", c.field}, {"a", c.a}, {"b", c.b}});
    return j;
}

std::string JsonDiff(const PackageView& a, const PackageView& b, const PackageDiff& d)
{
    nlohmann::json j;
    j["schema"] = JsonSchemaId("diff");
    j["a"] = a.path;
    j["b"] = b.path;
    j["same"] = d.Same();
    j["record"] = FieldsJson(d.record);
    j["payloads"] = nlohmann::json::array();
    for (const PayloadDiff& p : d.payloads) {
        nlohmann::json jp = {{"id", p.id}, {"name", BlockName(p.id)},
                             {"unreadable", p.unreadable.empty() ? nlohmann::json(nullptr) : nlohmann::json(p.unreadable)},
                             {"added", nlohmann::json::array()},
                             {"removed", nlohmann::json::array()}, {"changed", nlohmann::json::array()}};
        for (const EntryInfo* e : p.added) jp["added"].push_back({{"name", e->info.szFileName}, {"size", e->info.dwFileSize}});
        for (const EntryInfo* e : p.removed) jp["removed"].push_back({{"name", e->info.szFileName}, {"size", e->info.dwFileSize}});
        for (const EntryChange& c : p.changed) jp["changed"].push_back({{"name", c.name}, {"fields", FieldsJson(c.fields)}});
        j["payloads"].push_back(jp);
    }
    j["version"] = FieldsJson(d.version);
    const std::pair<const char*, const PartDiff*> parts[] = {
        {"template", &d.templ}, {"dosProgram", &d.dosProgram}, {"signature", &d.signature}, {"faults", &d.faults}};
    // Must come before the signers are added below: this assigns the whole "signature" object and
    // would wipe out signersA and signersB.
    for (const auto& p : parts) j[p.first] = {{"same", p.second->same}, {"differences", p.second->what}};
    j["frontEnds"] = {{"a", FrontEndsJson(a.info.frontEnds)}, {"b", FrontEndsJson(b.info.frontEnds)}};
    for (const PackageView* v : {&a, &b}) {
        nlohmann::json& list = j["signature"][v == &a ? "signersA" : "signersB"] = nlohmann::json::array();
        for (const Signer& s : v->info.signature.signers) list.push_back(SignerJson(s));
    }
    // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them.
    return JsonSafe(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

int RunDiff(const std::string& pathA, const std::string& pathB, const std::vector<std::string>& given, bool json)
{
    PackageView a, b;
    a.path = pathA;
    b.path = pathB;
    std::vector<FrontEndBuild> known;
    if (!GivenFrontEnds(given, &known)) return EXIT_USAGE;
    /* 1 means "they differ": a file that is no package is trouble, 2. */
    HostFileView fa, fb;
    if (!LoadPackage(pathA, &fa, &a.info) || !LoadPackage(pathB, &fb, &b.info)) return EXIT_USAGE;
    // The views borrow the bytes of fa and fb, which must live until the diff is done.
    a.file = fa.View();
    b.file = fb.View();
    NameFrontEndsOf(a.file, &a.info, known);
    NameFrontEndsOf(b.file, &b.info, known);
    PackageDiff d = DiffPackages(a, b);
    // Checked after DiffPackages, which reads the file bytes again, and before anything is
    // printed, so no result from a shortened file gets out.
    if (!StillWhole(pathA, fa) || !StillWhole(pathB, fb)) return EXIT_USAGE;
    if (json) printf("%s\n", JsonDiff(a, b, d).c_str());
    else PrintDiff(stdout, a, b, d);
    return d.Same() ? EXIT_DONE : EXIT_REFUSED;
}
