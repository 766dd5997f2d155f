/* inspect.cpp -- reading a package back: blocks, record, payloads, faults */
#include "inspect.h"

#include <string.h>

#include "build.h"
#include "rules.h"
#include "zlib.h"

// Takes the bytes of a package apart and gathers what it finds, with a text for each fault, in a
// PackageInfo. InspectPackage finds three blocks by their markers, looks up all four as resources,
// copies the option record and inflates the three payloads. CheckPayload splits an inflated
// payload into entries, and CheckRecord runs last because it looks up the record's file names
// among them. A fault does not end the inspection; the flags marked, inResources, decoded and
// haveRecord tell the later steps which parts they can use.
enum { INFLATE_LIMIT = 0x40000000 };   /* 1 GB: far beyond any real payload */

const char* BlockName(int id)
{
    switch (id) {
    case RES_DOS_TOOLS: return "DOS tools";
    case RES_WIN_TOOLS: return "Windows tools";
    case RES_IMAGE: return "image";
    case RES_OPTION: return "option record";
    }
    return "?";
}

// Succeeds only if the stream ends exactly where its n bytes do. On failure out keeps whatever was
// inflated up to then, so callers must go by the result and not by the size of out.
bool InflateStream(const uint8_t* p, size_t n, Bytes* out, std::string* why)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, PACKAGE_WINDOW_BITS) != Z_OK) {
        *why = "inflate can not start";
        return false;
    }
    out->clear();
    z.next_in = (Bytef*)p;
    z.avail_in = (uInt)n;
    uint8_t buf[65536];
    int rc;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), buf, buf + (sizeof buf - z.avail_out));
        // Checked after each piece of up to 64 KB, so a small stream that expands enormously is
        // stopped just past the limit. Z_MEM_ERROR then selects the matching message below.
        if (out->size() > INFLATE_LIMIT) {
            rc = Z_MEM_ERROR;
            break;
        }
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    size_t left = z.avail_in;
    inflateEnd(&z);
    if (rc == Z_STREAM_END && left == 0) return true;
    if (rc == Z_STREAM_END)
        *why = "the stream ends " + std::to_string(left) + " bytes before its block does";
    else if (rc == Z_OK || rc == Z_BUF_ERROR)
        *why = "the stream is cut short";
    else if (rc == Z_MEM_ERROR)
        *why = "the stream inflates to more than 1 GB";
    else
        *why = std::string("the stream does not inflate with a 1 KB window (") +
               (z.msg ? z.msg : zError(rc)) + ")";
    return false;
}

// These values index kFields as well as texts, widths and terminated in CheckRecord, so all of
// them must keep the same order.
enum { TEXT_FLASHER, TEXT_DOS_FLASHER, TEXT_BIN_FILE, TEXT_BIOS_INFO, TEXT_ME_VERSION };
static const char* const kFields[5] = {"szAutoExecFile", "szAutoExecFileDOS", "szBinFile",
                                       "szBiosInfo", "szMEVersion"};

static void CheckRecord(PackageInfo* pk)
{
    const SetInfo& r = pk->record;
    const char* texts[5] = {r.szAutoExecFile, r.szAutoExecFileDOS, r.szBinFile, r.szBiosInfo,
                            r.szMEVersion};
    const size_t widths[5] = {sizeof r.szAutoExecFile, sizeof r.szAutoExecFileDOS,
                              sizeof r.szBinFile, sizeof r.szBiosInfo, sizeof r.szMEVersion};
    bool terminated[5];
    for (int i = 0; i < 5; i++) {
        // The fields have fixed widths and come straight from the file, so a zero is searched for
        // within the width only. The string calls further down run only on fields that passed.
        terminated[i] = memchr(texts[i], 0, widths[i]) != NULL;
        if (!terminated[i]) pk->faults.push_back(std::string("option record: ") + kFields[i] + " is not terminated");
    }
    if (terminated[TEXT_BIOS_INFO]) {
        std::string why = CheckIdentity(r.szBiosInfo);
        if (!why.empty()) pk->faults.push_back("option record: " + why);
    }
    /* Each named file must be in the payload that carries it; the DOS
     * program looks the image up by its exact name, the flashers run under
     * systems that ignore case.  Only the image must be named. */
    struct { int text; int payload; bool exact; } const named[3] = {
        {TEXT_BIN_FILE, 2, true}, {TEXT_FLASHER, 1, false}, {TEXT_DOS_FLASHER, 0, false}};
    for (const auto& n : named) {
        const PayloadInfo& p = pk->payloads[n.payload];
        // A payload that was not decoded has its own fault already, and reporting its files as
        // missing would only repeat it.
        if (!terminated[n.text] || !p.decoded) continue;
        const char* want = texts[n.text];
        // An empty flasher name is allowed and skipped. An empty image name goes on to the lookup
        // and is reported unless an entry matches it.
        if (*want == 0 && n.text != TEXT_BIN_FILE) continue;
        bool found = false;
        std::vector<std::string> names;
        for (const EntryInfo& e : p.entries) {
            found |= n.exact ? strcmp(e.info.szFileName, want) == 0 : strcasecmp(e.info.szFileName, want) == 0;
            names.push_back(e.info.szFileName);
        }
        // For the DOS flasher HasDosFlasher decides from the whole list of names, and its answer
        // replaces the plain comparison above.
        if (n.text == TEXT_DOS_FLASHER) found = HasDosFlasher(names, want);
        if (!found)
            pk->faults.push_back(std::string("option record: ") + kFields[n.text] + " \"" + want +
                                 "\" is not in the " + BlockName(p.id) + " payload");
    }
    if (terminated[TEXT_BIN_FILE] && strlen(r.szBinFile) > BIN_FILE_MAX)
        pk->faults.push_back("option record: szBinFile is longer than " + std::to_string(BIN_FILE_MAX) + " characters");
}

// Works from the outside in: count, directory, then each file. The first two must hold before the
// data can be walked, so a fault there returns with decoded still false; faults in single entries
// are noted and the walk goes on.
static void CheckPayload(PayloadInfo* p, std::vector<std::string>* faults)
{
    std::string where = std::string(BlockName(p->id)) + " payload: ";
    const Bytes& b = p->payload;
    if (b.empty()) {
        faults->push_back(where + kMsgNoData);
        return;
    }
    uint32_t count = 0;
    // With fewer than 4 bytes there is no count to read, and it stays 0.
    if (b.size() >= 4) memcpy(&count, b.data(), 4);
    uint32_t size = b.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)b.size();
    // The image payload falls under the DOS rules too: the size limit and the 8.3 names apply to
    // every payload but the Windows tools.
    bool dos = p->id != RES_WIN_TOOLS;
    int fault = CheckPayloadCount(count, size, dos ? DOS_PAYLOAD_MAX : 0);
    if (fault != PAYLOAD_OK) {
        faults->push_back(where + PayloadFaultText(fault) + " (" + std::to_string(count) + " entries)");
        return;
    }
    if (count == 0) {
        faults->push_back(where + kMsgNoFiles);
        return;
    }
    std::vector<FileInfo> dir(count);
    // The directory is copied out in one piece, so FileInfo must have exactly the stored layout of
    // FILEINFO_SIZE bytes.
    memcpy(dir.data(), &b[PAYLOAD_COUNT_SIZE], (size_t)FILEINFO_SIZE * count);
    uint32_t bad = 0;
    fault = CheckPayloadDirectory(count, dir.data(), size, dos ? DOS_PAYLOAD_MAX : 0, &bad);
    if (fault != PAYLOAD_OK) {
        faults->push_back(where + "entry " + std::to_string(bad) + ": " + PayloadFaultText(fault));
        return;
    }
    // File data follows the directory without gaps, in directory order. If the first file has 10
    // bytes, the second starts 10 bytes after it.
    uint32_t at = PAYLOAD_COUNT_SIZE + FILEINFO_SIZE * count;
    for (uint32_t i = 0; i < count; i++) {
        EntryInfo e;
        e.info = dir[i];
        e.dataAt = at;
        // Only the low 16 bits are kept, so a sum of 0x12AD4 becomes 0x2AD4. The recorded field is
        // compared whole, and a value above 0xFFFF there is always a fault.
        e.checkSum = ByteSum(&b[at], dir[i].dwFileSize, 0) & 0xFFFFu;
        at += dir[i].dwFileSize;
        std::string name = std::string("\"") + dir[i].szFileName + "\"";
        if (dir[i].dwFileSize == 0) faults->push_back(where + name + ": " + kMsgBadSize);
        if (e.checkSum != dir[i].dwCheckSum) {
            char buf[96];
            snprintf(buf, sizeof buf, ": checksum 0x%04X recorded, 0x%04X found", dir[i].dwCheckSum, e.checkSum);
            faults->push_back(where + name + buf);
        }
        if (dir[i].dwIndex != i) faults->push_back(where + name + ": index " + std::to_string(dir[i].dwIndex) + " at position " + std::to_string(i));
        if (dos && !IsShortName(dir[i].szFileName)) faults->push_back(where + name + " is not a DOS short name (8.3)");
        p->entries.push_back(e);
    }
    // Set even if single entries had faults, so that CheckRecord can still look names up among
    // them.
    p->decoded = true;
}

void InspectPackage(const Bytes& f, PackageInfo* pk)
{
    *pk = PackageInfo();
    // Zeroed so that a record cut short in the file leaves its remaining fields empty.
    memset(&pk->record, 0, sizeof pk->record);
    // The four resource ids are consecutive, so index 0 is the DOS tools, 1 the Windows tools, 2
    // the image and 3 the option record. The literal indexes in this file depend on that.
    for (int i = 0; i < 4; i++) pk->blocks[i].id = RES_DOS_TOOLS + i;
    for (int i = 0; i < 3; i++) pk->payloads[i].id = RES_DOS_TOOLS + i;

    /* Marked blocks, found the way the DOS program finds them. */
    static const int kMarked[3][2] = {{MARKER_DOS_EXE, 0}, {MARKER_BIN_FILE, 2}, {MARKER_OPTION, 3}};
    for (const auto& m : kMarked) {
        BlockInfo& b = pk->blocks[m[1]];
        uint64_t at = 0;
        pk->markerCount[m[0]] = CountMarker(f, m[0], &at);
        char marker[MARKER_LEN + 1] = {0};
        MakeMarker(m[0], marker);
        if (pk->markerCount[m[0]] != 1)
            pk->faults.push_back(std::string("marker ") + marker + " occurs " +
                                 std::to_string(pk->markerCount[m[0]]) + " times (must be once)");
        // No marker means no block to read. With several, the fault is noted and the position
        // CountMarker gave is still used.
        if (pk->markerCount[m[0]] == 0) continue;
        b.marked = true;
        b.markerAt = at;
        if (at + BLOCK_HEADER_SIZE > f.size()) {
            pk->faults.push_back(std::string("block ") + std::to_string(b.id) + ": the header is cut short");
            b.marked = false;
            continue;
        }
        memcpy(&b.length, &f[at + MARKER_LEN], 4);
        // Subtracting from the file size avoids a sum that could wrap, and the header check above
        // keeps the difference from going below zero. With 90 bytes left after the header, a
        // length of 90 passes and 91 is a fault.
        if (b.length > f.size() - at - BLOCK_HEADER_SIZE) {
            pk->faults.push_back("block " + std::to_string(b.id) + ": its length " + std::to_string(b.length) +
                                 " runs past the end of the file");
            // Clearing marked keeps the later steps from reading the block's data.
            b.marked = false;
        }
    }

    /* The same blocks as the Windows program sees them. */
    PeFile pe;
    ResNode root;
    std::string why;
    // Offset 0x3C of a DOS header holds the position of the PE header, which is where the stub
    // ends. It is read even if the parsing below fails.
    if (f.size() >= 64) memcpy(&pk->stubSize, &f[0x3C], 4);
    if (!ParsePe(f, &pe, &why) || !ReadResources(pe, &root, &why)) {
        pk->faults.push_back("not a readable Windows program: " + why);
    } else {
        pk->arch = PeArchName(pe);
        const ResNode* type = FindChild(root, true, 0, u"SETUP");
        for (int i = 0; i < 4; i++) {
            BlockInfo& b = pk->blocks[i];
            const ResNode* n = type ? FindChild(*type, false, (uint32_t)b.id, u"") : nullptr;
            while (n && !n->leaf && !n->children.empty()) n = &n->children[0];
            if (n == nullptr || !n->leaf) {
                pk->faults.push_back("resource SETUP " + std::to_string(b.id) + " is missing");
                continue;
            }
            b.inResources = true;
            b.resourceAt = pe.RvaToOffset(n->dataRva);
            b.resourceSize = (uint32_t)n->data.size();
            // The Windows tools block has no marker to compare with.
            if (b.id == RES_WIN_TOOLS) continue;
            // Both views must agree on the start and on the size, where the resource includes the
            // header and the length field does not. A block without a usable marker fails this as
            // well.
            bool same = b.marked && b.resourceAt == b.markerAt &&
                        b.resourceSize == (uint64_t)b.length + BLOCK_HEADER_SIZE;
            if (!same)
                pk->faults.push_back("resource SETUP " + std::to_string(b.id) +
                                     " is not the block its marker starts");
        }
    }

    /* Option record. */
    BlockInfo& ob = pk->blocks[3];
    if (ob.marked) {
        if (ob.length != SETINFO_SIZE)
            pk->faults.push_back("option record: length field " + std::to_string(ob.length) + ", must be 1452");
        // Copies no more than the record holds. A length of 1460 is a fault but still fills the
        // record, and it is checked later; 1400 fills only the first 1400 bytes and leaves
        // haveRecord false.
        memcpy(&pk->record, &f[ob.markerAt + BLOCK_HEADER_SIZE], std::min<uint32_t>(ob.length, SETINFO_SIZE));
        pk->haveRecord = ob.length >= SETINFO_SIZE;
    }

    /* Payloads. */
    for (int i = 0; i < 3; i++) {
        PayloadInfo& p = pk->payloads[i];
        const BlockInfo& b = pk->blocks[i];
        const uint8_t* s;
        size_t n;
        if (b.id == RES_WIN_TOOLS) {
            // The Windows tools are reached only through the resources, so their range is held
            // against the file size here; marked blocks had that check above.
            if (!b.inResources || b.resourceAt == 0 || b.resourceAt + b.resourceSize > f.size()) continue;
            s = &f[b.resourceAt];
            n = b.resourceSize;
        } else {
            if (!b.marked) continue;
            s = &f[b.markerAt + BLOCK_HEADER_SIZE];
            n = b.length;
        }
        p.streamSize = (uint32_t)n;
        if (!InflateStream(s, n, &p.payload, &why)) {
            pk->faults.push_back(std::string(BlockName(b.id)) + " block: " + why);
            continue;
        }
        CheckPayload(&p, &pk->faults);
    }
    // Must follow the payload loop, because it needs the entries and decoded flags set there.
    if (pk->haveRecord) CheckRecord(pk);
}
