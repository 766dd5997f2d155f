// Any bytes as a package: inspect and verify (one reading, then the text,
// JSON and verdict forms) end with a report and read nothing outside the
// file; every payload they decode streams by, entry by entry, with exactly
// the sizes its directory gives, as extract reads it, also when the one
// reading hands the data on as it inflates them.  diff finds the file
// the same as itself.  A certificate table called sound ends the file at an
// 8-byte aligned offset, one signer per entry.  The front ends are named
// against a table holding the file's own parts: both are then known.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "diff.h"
#include "frontends.h"
#include "package.h"
#include "read_pieces.h"
#include "report.h"

namespace {

/* What extract is handed as the one reading inflates: for each payload that
 * ends decoded, its entries in order with their directory records, each
 * with exactly its size of data. */
struct CheckingSink : PayloadSink {
    std::vector<FileInfo> seen;
    std::vector<uint64_t> bytes;
    bool started = false;

    bool Start(const PackageInfo&) override { return started = true; }
    bool Entry(int, uint32_t k, const FileInfo& info) override
    {
        if (k != seen.size()) abort();
        seen.push_back(info);
        bytes.push_back(0);
        return true;
    }
    bool Data(int, const uint8_t*, size_t n) override
    {
        if (bytes.empty()) abort();
        bytes.back() += n;
        return true;
    }
    void End(int, const PayloadInfo& p) override
    {
        if (p.decoded) {
            if (seen.size() != p.entries.size()) abort();
            for (size_t k = 0; k < seen.size(); k++)
                if (memcmp(&seen[k], &p.entries[k].info, sizeof seen[k]) != 0 || bytes[k] != seen[k].dwFileSize)
                    abort();
        }
        seen.clear();
        bytes.clear();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static FILE* sink = fopen("/dev/null", "w");
    Bytes f(data, data + size);
    PackageInfo pk;
    InspectPackage(f, &pk);
    {
        /* The same reading with the payloads' data handed on finds the same. */
        CheckingSink check;
        PackageInfo again;
        InspectPackage(f, &again, &check);
        if (again.faults != pk.faults || !check.started) abort();
    }
    {
        /* Each stream read as build reads what it writes, in pieces of
         * changing sizes, and taken as read: the same faults again. */
        ReadStreams read = ReadInPieces(f, pk, size % 4099 + 1);
        PackageInfo again;
        InspectPackage(f, &again, nullptr, &read);
        if (again.faults != pk.faults) abort();
        for (int i = 0; i < 3; i++)
            if (again.payloads[i].decoded != pk.payloads[i].decoded ||
                again.payloads[i].entries.size() != pk.payloads[i].entries.size())
                abort();
    }
    std::vector<FrontEndBuild> known = ReleasedFrontEnds();
    FrontEnds none = NameFrontEnds(f, {});
    if (none.dos.size() || none.win.size()) abort();
    {
        /* The package's own parts, as a build of them would be known. */
        PeFile pe;
        std::string why;
        FrontEndBuild b{"self", "", ""};
        bool parsed = ParsePe(f, &pe, &why);
        if (parsed && FrontEndOfFile(f, &b, &why)) known.push_back(b);
        Bytes dos = parsed ? DosProgramOf(pe) : Bytes();
        b = {"self", "", ""};
        if (!dos.empty() && FrontEndOfFile(dos, &b, &why) && b.part == "DOS") known.push_back(b);
    }
    pk.frontEnds = NameFrontEnds(f, known);
    if ((pk.frontEnds.haveWin && pk.frontEnds.win.empty()) || (pk.frontEnds.haveDos && pk.frontEnds.dos.empty()))
        abort();
    FrontEndFaults(pk.frontEnds, known);
    PrintReport(sink, "fuzz.exe", f, pk);
    PrintVerdict(sink, "fuzz.exe", pk, "");
    if (JsonReport("fuzz.exe", f, pk).empty()) abort();
    for (const PayloadInfo& p : pk.payloads) {
        if (!p.decoded) continue;
        uint32_t next = 0;
        uint64_t bytes = 0, want = 0;
        for (const EntryInfo& e : p.entries) want += e.info.dwFileSize;
        std::string why;
        bool ok = WalkPayloadData(
            f, p, [&](uint32_t k) { return k == next++; },
            [&](const unsigned char*, size_t n) { bytes += n; return true; }, &why);
        if (!ok || next != p.entries.size() || bytes != want) abort();
    }
    const SignatureInfo& sig = pk.signature;
    if (sig.sound && (sig.tableAt % 8 != 0 || (uint64_t)sig.tableAt + sig.tableSize != size || sig.signers.empty()))
        abort();
    PackageView view{"fuzz.exe", f, pk};
    PackageDiff d = DiffPackages(view, view);
    PrintDiff(sink, view, view, d);
    if (!d.Same() || JsonDiff(view, view, d).empty()) abort();
    if (pk.faults.empty())
        for (const BlockInfo& b : pk.blocks)
            if (!b.inResources || (b.id != RES_WIN_TOOLS && (!b.marked || b.markerAt != b.resourceAt))) abort();
    return 0;
}
