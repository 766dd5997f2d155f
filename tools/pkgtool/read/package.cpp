/* package.cpp -- reading a package back: blocks, record, payloads, faults */
#include "package.h"

#include <string.h>

#include <algorithm>
#include <unordered_set>

#include "config.h"
#include "filetime.h"
#include "dosname.h"
#include "pkglimits.h"
#include "rules.h"
#include "scan.h"
#include "text.h"
#include "zlib.h"
#include "zlibengn.h"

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

Bytes DosProgramBytes(ByteView f, const PackageInfo& pk)
{
    PeFile pe;
    std::string why;
    if (pk.arch.empty() || !ParsePe(f, &pe, &why)) return Bytes();
    return DosProgramOf(pe);
}

namespace {

/* The front ends' engine handing its output to a sink: the same loop, the
 * same 4 KB input and output pieces, so that a match reaching past the 1 KB
 * window fails here exactly where it fails in the programs.  It stops past
 * `cap` bytes (full) or when the sink gives false (stopped). */
struct SinkEngine : ZlibEngine {
    uint64_t cap, total = 0;
    const ByteSink* sink;
    bool stopped = false, full = false;

    unsigned write_output(const unsigned char* buf, unsigned n) override
    {
        total += n;
        if (total > cap) {
            full = true;
            return 0;
        }
        if (!(*sink)(buf, n)) {
            stopped = true;
            return 0;
        }
        return n;
    }
};

/* Over memory. */
struct MemoryEngine : SinkEngine {
    const uint8_t* p;
    size_t left;
    const uint8_t* done;    /* what is read up to here has been given back */

    unsigned read_input(unsigned char* buf, unsigned n) override
    {
        unsigned k = (unsigned)std::min<size_t>(n, left);
        memcpy(buf, p, k);
        p += k;
        left -= k;
        if ((size_t)(p - done) >= PAGES_STEP) {
            PagesDone(done, (size_t)(p - done));
            done = p;
        }
        return k;
    }
};

/* Over bytes handed in as they come. */
struct SourceEngine : SinkEngine {
    const StreamSource* source;
    uint64_t given = 0;

    unsigned read_input(unsigned char* buf, unsigned n) override
    {
        size_t k = (*source)(buf, n);
        given += k;
        return (unsigned)k;
    }
};

/* The engine's result on a stream, `left` bytes of its block behind what
 * the inflater took in. */
bool Judged(const SinkEngine& e, int rc, uint64_t left, std::string* why)
{
    if (e.stopped) return false;
    if (e.full || rc == ZE_TOO_LARGE) {
        *why = "the stream inflates to more than " + std::to_string(e.cap) +
               " bytes, more than either front end reads (PAYLOAD_SIZE_MAX)";
        return false;
    }
    if (rc == Z_STREAM_END && left == 0) return true;
    if (rc == Z_STREAM_END)
        *why = "the stream ends " + std::to_string(left) + " bytes before its block does";
    else if (rc == Z_OK || rc == Z_BUF_ERROR)
        *why = "the stream is cut short";
    else
        *why = std::string("the stream does not inflate with a 1 KB window in the front ends' 4 KB pieces (") +
               (e.msg ? e.msg : zError(rc)) + ")";
    return false;
}

}  // namespace

bool InflateStream(const uint8_t* p, size_t n, uint64_t cap, const ByteSink& sink, std::string* why)
{
    MemoryEngine e;
    e.p = p;
    e.done = p;
    e.left = n;
    e.length = (int32_t)std::min<size_t>(n, INT32_MAX);
    e.cap = std::min<uint64_t>(cap, PAYLOAD_SIZE_MAX);
    e.sink = &sink;
    int rc = e.inflate_pieces();
    PagesDone(e.done, (size_t)(e.p - e.done));
    /* What the inflater took in; the engine reads on past the stream's
     * end only within its last piece. */
    return Judged(e, rc, n - (size_t)e.total_in, why);
}

static bool InflateFrom(const StreamSource& source, uint64_t cap, const ByteSink& sink, std::string* why)
{
    SourceEngine e;
    e.source = &source;
    e.cap = std::min<uint64_t>(cap, PAYLOAD_SIZE_MAX);
    e.sink = &sink;
    int rc = e.inflate_pieces();
    /* The rest of the block, read to its end. */
    uint8_t rest[ZE_BUFFER_SIZE];
    for (size_t k; (k = source(rest, sizeof rest)) > 0;) e.given += k;
    return Judged(e, rc, e.given - e.total_in, why);
}

/* --- a payload as it streams by ------------------------------------------ */

/* Collects the count and the directory and sums each entry's data; the
 * data are handed to onData when it is set.  Entries past `maxEntries`
 * (0: no limit) are not collected: the payload is refused for them.
 * Collecting stops at the first entry whose name is invalid or an earlier
 * one's: the payload is refused at that entry, and a directory kept in
 * memory is one of distinct names, which the stream must spell out (a
 * claimed count alone costs nothing). */
struct PayloadReader {
    uint32_t maxEntries = 0;
    uint64_t size = 0;
    uint32_t count = 0;
    std::vector<FileInfo> dir;
    std::unordered_set<std::string> names;   /* upper case */
    bool stopped = false;                     /* at dir.back() */
    bool measure = false;                     /* count and size only */
    std::vector<uint32_t> sums;
    FileInfo partial;
    size_t partialHave = 0;
    /* The data region: the entry whose data come next, whether it has been
     * announced, and what is left of it. */
    uint32_t entry = 0;
    bool started = false;
    uint32_t left = 0;
    std::function<bool(uint32_t)> onEntry;
    std::function<bool(const uint8_t*, size_t)> onData;

    bool Collecting() const { return !measure && !stopped && (maxEntries == 0 || count <= maxEntries); }
    bool HaveDirectory() const { return Collecting() && dir.size() == count; }

    /* Moves on to the entry whose data come next, announcing each entry as
     * it begins, an empty one too. */
    bool Advance()
    {
        while (entry < count) {
            if (!started) {
                started = true;
                if (onEntry && !onEntry(entry)) return false;
                left = dir[entry].dwFileSize;
            }
            if (left > 0) return true;
            entry++;
            started = false;
        }
        return true;
    }

    bool Feed(const uint8_t* p, size_t n)
    {
        while (n > 0) {
            if (size < PAYLOAD_COUNT_SIZE) {
                count |= (uint32_t)*p << (8 * size);
                size++, p++, n--;
                continue;
            }
            if (Collecting() && dir.size() < count) {
                size_t take = std::min(n, FILEINFO_SIZE - partialHave);
                memcpy((uint8_t*)&partial + partialHave, p, take);
                partialHave += take;
                size += take, p += take, n -= take;
                if (partialHave == FILEINFO_SIZE) {
                    dir.push_back(partial);
                    partialHave = 0;
                    std::string upper;
                    for (size_t i = 0; i < PAYLOAD_NAME_MAX && partial.szFileName[i]; i++)
                        upper += AsciiUpper(partial.szFileName[i]);
                    stopped = CheckPayloadName(partial.szFileName) != PAYLOAD_OK || !names.insert(upper).second;
                }
                continue;
            }
            if (!HaveDirectory()) {
                size += n;
                return true;
            }
            if (sums.size() < count) sums.assign(count, 0);
            if (!Advance()) return false;
            if (entry >= count) {   /* bytes after the last entry's data */
                size += n;
                return true;
            }
            size_t take = std::min<size_t>(n, left);
            sums[entry] = ByteSum(p, (uint32_t)take, sums[entry]);
            if (onData && !onData(p, take)) return false;
            left -= (uint32_t)take;
            size += take, p += take, n -= take;
        }
        return true;
    }

    /* After the stream: the entries of size 0 at the end. */
    bool Finish()
    {
        if (!HaveDirectory()) return true;
        if (sums.size() < count) sums.assign(count, 0);
        return Advance();
    }
};

/* Up to this many entries a directory is collected as the stream gives it
 * (at most 20 MB); a larger count is checked first. */
enum { DIRECTORY_TRUSTED = 1 << 16 };

static void CheckPayload(PayloadInfo* p, PayloadReader& r, std::vector<std::string>* faults)
{
    std::string where = std::string(BlockName(p->id)) + " payload: ";
    p->payloadSize = r.size;
    if (r.size == 0) {
        faults->push_back(where + kMsgNoData);
        return;
    }
    uint32_t size = (uint32_t)std::min<uint64_t>(r.size, 0xFFFFFFFFu);
    uint32_t max = p->id != RES_WIN_TOOLS ? DOS_PAYLOAD_MAX : 0;
    int fault = CheckPayloadCount(r.count, size, max);
    if (fault != PAYLOAD_OK) {
        faults->push_back(where + PayloadFaultText(fault) + " (" + std::to_string(r.count) + " entries)");
        return;
    }
    if (r.count == 0) {
        faults->push_back(where + kMsgNoFiles);
        return;
    }
    uint32_t bad = 0;
    if (r.stopped) {
        /* The entries up to the one collecting stopped at, with the room
         * the whole directory leaves for data: the same answer as all. */
        uint32_t n = (uint32_t)r.dir.size();
        fault = CheckPayloadDirectory(n, r.dir.data(), size - (r.count - n) * FILEINFO_SIZE, max, &bad);
        faults->push_back(where + "entry " + std::to_string(bad) + ": " + PayloadFaultText(fault));
        return;
    }
    fault = CheckPayloadDirectory(r.count, r.dir.data(), size, max, &bad);
    if (fault != PAYLOAD_OK) {
        faults->push_back(where + "entry " + std::to_string(bad) + ": " + PayloadFaultText(fault));
        return;
    }
    static const char* const kTimes[3] = {"creation", "last access", "last write"};
    for (uint32_t i = 0; i < r.count; i++) {
        const FileInfo& fi = r.dir[i];
        EntryInfo e;
        e.info = fi;
        e.checkSum = r.sums[i] & 0xFFFFu;
        std::string name = std::string("\"") + fi.szFileName + "\"";
        if (fi.dwFileSize == 0) faults->push_back(where + name + ": " + kMsgBadSize);
        if (e.checkSum != fi.dwCheckSum) {
            char buf[96];
            snprintf(buf, sizeof buf, ": checksum 0x%04X recorded, 0x%04X found", fi.dwCheckSum, e.checkSum);
            faults->push_back(where + name + buf);
        }
        if (fi.dwIndex != i) faults->push_back(where + name + ": index " + std::to_string(fi.dwIndex) + " at position " + std::to_string(i));
        if (max && !IsShortName(fi.szFileName)) faults->push_back(where + name + " is not a DOS short name (8.3)");
        std::string tooLong = CheckWindowsToolName(fi.szFileName);
        if (!max && !tooLong.empty()) faults->push_back(where + name + " " + tooLong);
        const FileTime64* times[3] = {&fi.ftCreationTime, &fi.ftLastAccessTime, &fi.ftLastWriteTime};
        for (int t = 0; t < 3; t++) {
            bool clamped = false;
            ClampFileTime(*times[t], &clamped);
            if (clamped) faults->push_back(where + name + ": its " + kTimes[t] + " time lies beyond 30828 "
                                           "(extract keeps the latest time Windows holds)");
        }
        p->entries.push_back(e);
    }
    p->decoded = true;
}

/* --- the record ------------------------------------------------------------ */

/* What makes a Windows run fail whatever the machine: the image and a
 * Windows tool of one name (they land in one folder), remove-folder with no
 * flash utility (the files are extracted, then deleted); and a flash
 * utility without the ME tool, which is told /curme:0.0.0.0 on every
 * machine (a warning). */
static void CheckWindowsRun(PackageInfo* pk, bool flasherUsable)
{
    const PayloadInfo &tools = pk->payloads[1], &image = pk->payloads[2];
    if (tools.decoded && image.decoded) {
        std::vector<FileInfo> a, b;
        for (const EntryInfo& e : tools.entries) a.push_back(e.info);
        for (const EntryInfo& e : image.entries) b.push_back(e.info);
        uint32_t shared = 0;
        int fault = CheckSharedFolder((uint32_t)a.size(), a.data(), (uint32_t)b.size(), b.data(), &shared);
        if (fault == PAYLOAD_NAME_DUPLICATE)
            pk->faults.push_back(std::string("the image payload's \"") + b[shared].szFileName +
                                 "\" has the name of a Windows tool (letter case ignored): both land in the Windows "
                                 "program's extraction folder");
    }
    if (!flasherUsable) return;
    const SetInfo& r = pk->record;
    if (r.szAutoExecFile[0] == 0 && (r.dwOption & OPTION_REMOVE_FOLDER))
        pk->faults.push_back("option record: remove-folder (option bit 0) without a Windows flash utility "
                             "(szAutoExecFile empty): the Windows program extracts the files and deletes them");
    bool haveMe = false;
    for (const EntryInfo& e : tools.entries) haveMe |= strcasecmp(e.info.szFileName, ME_TOOL_WIN) == 0;
    if (r.szAutoExecFile[0] != 0 && tools.decoded && !haveMe)
        pk->warnings.push_back(std::string("the Windows tools payload holds no ") + ME_TOOL_WIN +
                               ": the flash utility gets /curme:0.0.0.0 on every machine");
}

static void CheckRecord(PackageInfo* pk)
{
    const SetInfo& r = pk->record;
    const char* texts[RECORD_TEXT_COUNT];
    bool usable[RECORD_TEXT_COUNT];
    for (int i = 0; i < RECORD_TEXT_COUNT; i++) {
        std::string field = std::string("option record: ") + kRecordTexts[i].name;
        texts[i] = FieldIn(&r, kRecordTexts[i]);
        usable[i] = FieldTerminated(&r, kRecordTexts[i]) != 0;
        if (!usable[i]) {
            pk->faults.push_back(field + " is not terminated");
            continue;
        }
        std::string why = CheckRecordText(texts[i]);
        if (!why.empty()) {
            pk->faults.push_back(field + " " + why);
            usable[i] = false;
        }
    }
    /* What extract writes must read back from package.ini as itself. */
    std::vector<IniText> ini = RecordIniTexts(r);
    for (int i = 0; i < RECORD_TEXT_COUNT; i++) {
        std::string why = usable[i] ? CheckIniValue(ini[i].key, ini[i].value) : "";
        if (!why.empty())
            pk->faults.push_back(std::string("option record: ") + ini[i].field + " would not read back from "
                                 "package.ini: " + why);
    }
    if (usable[TEXT_szBiosInfo]) {
        std::string why = CheckIdentity(r.szBiosInfo);
        if (!why.empty()) pk->faults.push_back("option record: " + why);
    }
    if (usable[TEXT_szBinFile]) {
        char name[PAYLOAD_NAME_MAX] = {0};
        memcpy(name, r.szBinFile, strlen(r.szBinFile));
        if (*name && CheckPayloadName(name) != PAYLOAD_OK) {
            pk->faults.push_back(std::string("option record: szBinFile \"") + r.szBinFile +
                                 "\" is not a file name Windows and DOS accept");
            usable[TEXT_szBinFile] = false;
        } else if (!CheckBinFileLength(r.szBinFile).empty()) {
            pk->faults.push_back("option record: " + CheckBinFileLength(r.szBinFile));
        }
    }
    if (usable[TEXT_szAutoExecFileDOS] && usable[TEXT_szBinFile]) {
        std::string why = CheckDosCommand(texts[TEXT_szAutoExecFileDOS], texts[TEXT_szBinFile]);
        if (!why.empty()) pk->faults.push_back("option record: " + why);
    }
    /* Each named file must be in the payload that carries it; the DOS
     * program looks the image up by its exact name, the flashers run under
     * systems that ignore case.  Only the image must be named. */
    struct { int text; int payload; bool exact; } const named[3] = {
        {TEXT_szBinFile, 2, true}, {TEXT_szAutoExecFile, 1, false}, {TEXT_szAutoExecFileDOS, 0, false}};
    for (const auto& n : named) {
        const PayloadInfo& p = pk->payloads[n.payload];
        if (!usable[n.text] || !p.decoded) continue;
        const char* want = texts[n.text];
        if (*want == 0 && n.text != TEXT_szBinFile) continue;
        bool found = false;
        std::vector<std::string> names;
        for (const EntryInfo& e : p.entries) {
            found |= n.exact ? strcmp(e.info.szFileName, want) == 0 : strcasecmp(e.info.szFileName, want) == 0;
            names.push_back(e.info.szFileName);
        }
        if (n.text == TEXT_szAutoExecFileDOS) found = HasDosFlasher(names, want);
        if (!found)
            pk->faults.push_back(std::string("option record: ") + kRecordTexts[n.text].name + " \"" + want +
                                 "\" is not in the " + BlockName(p.id) + " payload");
    }
    /* The DOS program unpacks both payloads into one folder, and opens the
     * image by szBinFile there. */
    std::vector<std::string> images;
    for (const EntryInfo& m : pk->payloads[2].entries) images.push_back(m.info.szFileName);
    if (usable[TEXT_szBinFile] && std::find(images.begin(), images.end(), texts[TEXT_szBinFile]) == images.end())
        images.push_back(texts[TEXT_szBinFile]);
    std::vector<std::string> tools;
    for (const EntryInfo& d : pk->payloads[0].entries) tools.push_back(d.info.szFileName);
    for (const std::string& clash : DosFolderClashes(tools, images)) pk->faults.push_back(clash);
    CheckWindowsRun(pk, usable[TEXT_szAutoExecFile]);
}

/* --- the two front ends' views ------------------------------------------------ */

/* The package as the DOS program's scan reads it. */
struct BytesSource {
    ByteView f;
    uint32_t size;
    std::vector<std::pair<int, uint32_t>> handled;    /* marker id, offset */

    uint32_t NextDollar(uint32_t pos)
    {
        const void* d = pos < size ? memchr(&f[pos], '$', size - pos) : nullptr;
        return d ? (uint32_t)((const uint8_t*)d - f.data()) : size;
    }
    void Get(uint32_t o, uint8_t* out, uint32_t n)
    {
        memset(out, 0, n);
        if (o < size) memcpy(out, &f[o], std::min(n, size - o));
    }
    int MarkerAt(uint32_t o)
    {
        uint8_t window[MARKER_LEN];
        Get(o, window, MARKER_LEN);
        return MatchMarker(window);
    }
    uint32_t Length(uint32_t o)
    {
        uint8_t b[4];
        Get(o + MARKER_LEN, b, 4);
        return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    }
    uint32_t Handle(int id, uint32_t o)
    {
        handled.push_back({id, o});
        return id == MARKER_OPTION ? OptionBlockEnd(o) : PackageBlockEnd(o, PackageLength(o, Length(o), size));
    }
};

static const int kMarkerBlock[MARKER_COUNT] = {0, 2, 3};    /* MARKER_* to blocks[] */

static std::string MarkerText(int m)
{
    char marker[MARKER_LEN + 1] = {0};
    MakeMarker(m, marker);
    return marker;
}

void CountMarkers(ByteView file, size_t counts[MARKER_COUNT])
{
    for (int m = 0; m < MARKER_COUNT; m++) counts[m] = 0;
    if (file.size() < MARKER_LEN) return;
    const uint8_t* p = file.data();
    const uint8_t* end = p + file.size();
    /* In steps, each step's pages given back behind it; a marker may begin
     * in one step and end in the next. */
    for (const uint8_t* step = p; step + MARKER_LEN <= end; step += PAGES_STEP) {
        const uint8_t* stop = end - step > (ptrdiff_t)PAGES_STEP + MARKER_LEN - 1 ? step + PAGES_STEP : end - MARKER_LEN + 1;
        for (p = step; p < stop && (p = (const uint8_t*)memchr(p, '$', (size_t)(stop - p))) != nullptr; p++) {
            int id = MatchMarker(p);
            if (id >= 0) counts[id]++;
        }
        PagesDone(step, (size_t)(std::min(stop, end) - step));
    }
}

static void ReadAsDos(ByteView f, PackageInfo* pk)
{
    CountMarkers(f, pk->markerCount);
    for (int m = 0; m < MARKER_COUNT; m++) {
        if (pk->markerCount[m] != 1)
            pk->faults.push_back("marker " + MarkerText(m) + " occurs " + std::to_string(pk->markerCount[m]) +
                                 " times (must be once)");
    }
    if (f.size() > 0xFFFFFFFFu) {
        pk->faults.push_back("the file is larger than the DOS program can read (4 GB)");
        return;
    }
    BytesSource src{f, (uint32_t)f.size(), {}};
    ScanBlocks(src, src.size);
    int times[MARKER_COUNT] = {0, 0, 0};
    for (const auto& h : src.handled) {
        BlockInfo& b = pk->blocks[kMarkerBlock[h.first]];
        if (times[h.first]++ > 0) continue;
        b.marked = true;
        b.markerAt = h.second;
        b.length = src.Length(h.second);
        if (h.second + (uint64_t)BLOCK_HEADER_SIZE > f.size()) {
            pk->faults.push_back("block " + std::to_string(b.id) + ": the header is cut short");
            b.marked = false;
        } else if (b.length > f.size() - h.second - BLOCK_HEADER_SIZE) {
            pk->faults.push_back("block " + std::to_string(b.id) + ": its length " + std::to_string(b.length) +
                                 " runs past the end of the file");
            b.marked = false;
        }
    }
    for (int m = 0; m < MARKER_COUNT; m++) {
        int id = pk->blocks[kMarkerBlock[m]].id;
        if (times[m] > 1)
            pk->faults.push_back("the DOS program unpacks block " + std::to_string(id) + " " +
                                 std::to_string(times[m]) + " times (its scan meets the marker " +
                                 MarkerText(m) + " again)");
        else if (times[m] == 0 && pk->markerCount[m] > 0)
            pk->faults.push_back("the DOS program's scan does not reach block " + std::to_string(id) +
                                 " (it ends with \"There isn't useful file to flash bios.\")");
    }
}

/* The version resource, when there is one: id 1 in one language, of the
 * shape ParseVersionResource reads. */
static void ReadVersion(const ResNode& root, PackageInfo* pk)
{
    const ResNode* type = FindChild(root, false, RT_VERSION_TYPE, u"");
    if (type == nullptr) return;
    const ResNode* id = FindChild(*type, false, VERSION_RESOURCE_ID, u"");
    std::string where = "version resource: ";
    if (type->leaf || type->children.size() != 1 || id == nullptr || id->leaf) {
        pk->faults.push_back(where + "RT_VERSION holds other than the one resource of id 1");
        return;
    }
    if (id->children.size() != 1 || !id->children[0].leaf) {
        pk->faults.push_back(where + "it has " + std::to_string(id->children.size()) +
                             " language entries; which one Windows shows depends on the machine");
        return;
    }
    const ResNode& leaf = id->children[0];
    std::string why;
    if (leaf.bytes == nullptr || !ParseVersionResource(leaf.bytes, leaf.size, &pk->version, &why)) {
        pk->faults.push_back(where + why);
        return;
    }
    if (pk->version.translations.empty() || pk->version.table.empty())
        pk->faults.push_back(where + "it has no string table or no translation");
    /* The texts a build writes hold no control character, and extract's
     * package.ini could not give one back. */
    for (const auto& kv : pk->version.strings) {
        std::string bad = CheckRecordText(kv.second);
        if (!bad.empty()) pk->faults.push_back(where + kv.first + " " + bad);
    }
    pk->haveVersion = true;
}

static void ReadAsWindows(ByteView f, PackageInfo* pk)
{
    PeFile pe;
    ResNode root;
    std::string why;
    std::vector<std::string> unsorted;
    if (!ParsePe(f, &pe, &why) || !ReadResources(pe, &root, &why, &unsorted)) {
        pk->faults.push_back("not a readable Windows program: " + why);
        return;
    }
    pk->arch = PeArchName(pe);
    if (!DosProgramLoads(pe, &why)) pk->faults.push_back(why);
    if (!CheckLoaderDirectories(pe, &why)) pk->faults.push_back(why);
    pk->stubSize = (uint32_t)DosProgramOf(pe).size();
    pk->peHeaderAt = pe.lfanew;
    pk->peHeadersInDosHeader = PeHeadersInDosHeader(pe);
    for (size_t i = 0; i < unsorted.size() && i < 8; i++) pk->faults.push_back(unsorted[i]);
    if (!ReadSignature(pe, &pk->signature, &why)) pk->faults.push_back("signature: " + why);
    for (const std::string& s : CheckSignatures(pe, &pk->signature)) pk->faults.push_back(s);
    uint32_t sum = PeChecksum(f, pe.ChecksumOffset());
    uint32_t stored = 0;
    memcpy(&stored, &f[pe.ChecksumOffset()], 4);
    if (stored != 0 && stored != sum) {
        char buf[96];
        snprintf(buf, sizeof buf, "PE checksum 0x%08X recorded, 0x%08X computed", stored, sum);
        pk->faults.push_back(buf);
    }
    ReadVersion(root, pk);
    for (int i = 0; i < 4; i++) {
        BlockInfo& b = pk->blocks[i];
        LoadedResource res;
        if (!FindResourceAsLoader(pe, u"SETUP", (uint32_t)b.id, &res, &why)) {
            pk->faults.push_back("resource SETUP " + std::to_string(b.id) + " is missing: " + why);
            continue;
        }
        b.inResources = true;
        b.resourceAt = (uint64_t)(res.bytes - f.data());
        b.resourceSize = res.size;
        if (b.id == RES_WIN_TOOLS) continue;
        bool same = b.marked && b.resourceAt == b.markerAt &&
                    b.resourceSize == (uint64_t)b.length + BLOCK_HEADER_SIZE;
        if (!same)
            pk->faults.push_back("resource SETUP " + std::to_string(b.id) +
                                 " is not the block its marker starts (the DOS program and Windows "
                                 "would read different blocks)");
    }
}

/* Where a payload's stream lies: the DOS view for the marked blocks, the
 * loader's for block 2001 (and for 2002 when the DOS program misses it). */
static bool StreamOf(ByteView f, const PackageInfo& pk, int i, uint64_t* at, uint32_t* n)
{
    const BlockInfo& b = pk.blocks[i];
    if (b.id != RES_WIN_TOOLS && b.marked) {
        *at = b.markerAt + BLOCK_HEADER_SIZE;
        *n = b.length;
        return true;
    }
    if (b.id == RES_DOS_TOOLS || !b.inResources) return false;
    uint32_t skip = b.id == RES_IMAGE ? std::min<uint32_t>(b.resourceSize, BLOCK_HEADER_SIZE) : 0;
    *at = b.resourceAt + skip;
    *n = b.resourceSize - skip;
    return *at + *n <= f.size();
}

bool AnyBlock(const PackageInfo& pk)
{
    for (const BlockInfo& b : pk.blocks)
        if (b.marked || b.inResources) return true;
    return false;
}

/* One payload's stream, inflated by `inflate` (which feeds the engine's
 * output to the sink it is given), into p and faults; the sink's data ride
 * on the one pass that sums them.  With `twice`, a Windows tools count
 * past DIRECTORY_TRUSTED is first checked against the size the stream
 * truly inflates to, before a directory is collected; read once, the
 * directory grows only as the stream spells it out, to the same faults. */
typedef std::function<bool(const ByteSink& sink, std::string* why)> Inflater;
static void ReadStream(PayloadInfo& p, int i, const Inflater& inflate, bool twice, PayloadSink* sink,
                       std::vector<std::string>* faults)
{
    PayloadReader r;
    r.maxEntries = p.id != RES_WIN_TOOLS ? DOS_PAYLOAD_MAX : 0;
    std::string why;
    if (r.maxEntries == 0 && twice) {
        PayloadReader m;
        m.measure = true;
        bool whole = inflate([&](const uint8_t* d, size_t k) {
            m.Feed(d, k);
            return m.size < PAYLOAD_COUNT_SIZE || m.count > DIRECTORY_TRUSTED;
        }, &why);
        if (!whole && !why.empty()) {
            faults->push_back(std::string(BlockName(p.id)) + " block: " + why);
            return;
        }
        if (whole && CheckPayloadCount(m.count, (uint32_t)std::min<uint64_t>(m.size, 0xFFFFFFFFu), 0) != PAYLOAD_OK) {
            CheckPayload(&p, m, faults);
            return;
        }
    }
    bool taking = sink != nullptr;
    if (taking) {
        r.onEntry = [&](uint32_t k) {
            taking = taking && sink->Entry(i, k, r.dir[k]);
            return true;
        };
        r.onData = [&](const uint8_t* d, size_t k) {
            taking = taking && sink->Data(i, d, k);
            return true;
        };
    }
    if (!inflate([&](const uint8_t* d, size_t k) { return r.Feed(d, k); }, &why) || !r.Finish()) {
        faults->push_back(std::string(BlockName(p.id)) + " block: " + why);
        if (sink) sink->End(i, p);
        return;
    }
    CheckPayload(&p, r, faults);
    if (sink) sink->End(i, p);
}

/* The CRC-32 of a stream of the file, its pages given back behind it. */
static uint32_t StreamCrc(const uint8_t* p, size_t n)
{
    uint32_t crc = crc32(0, Z_NULL, 0);
    for (size_t k; n > 0; p += k, n -= k) {
        k = std::min<size_t>(n, PAGES_STEP);
        crc = crc32(crc, p, (uInt)k);
        PagesDone(p, k);
    }
    return crc;
}

void ReadStreamFrom(int i, const StreamSource& source, ReadStreams* out)
{
    uint32_t crc = crc32(0, Z_NULL, 0);
    uint64_t size = 0;
    StreamSource counted = [&](uint8_t* p, size_t n) {
        size_t k = source(p, n);
        crc = crc32(crc, p, (uInt)k);
        size += k;
        return k;
    };
    PayloadInfo& p = out->payloads[i];
    p = PayloadInfo();
    p.id = RES_DOS_TOOLS + i;
    out->faults[i].clear();
    ReadStream(p, i, [&](const ByteSink& sink, std::string* why) { return InflateFrom(counted, PAYLOAD_SIZE_MAX, sink, why); },
               false, nullptr, &out->faults[i]);
    out->have[i] = size <= 0xFFFFFFFFu;
    out->size[i] = (uint32_t)size;
    out->crc[i] = crc;
}

void InspectPackage(ByteView f, PackageInfo* pk, PayloadSink* sink, const ReadStreams* read)
{
    *pk = PackageInfo();
    memset(&pk->record, 0, sizeof pk->record);
    for (int i = 0; i < 4; i++) pk->blocks[i].id = RES_DOS_TOOLS + i;
    for (int i = 0; i < 3; i++) pk->payloads[i].id = RES_DOS_TOOLS + i;

    ReadAsDos(f, pk);
    ReadAsWindows(f, pk);

    /* Option record. */
    BlockInfo& ob = pk->blocks[3];
    if (ob.marked) {
        if (ob.length != SETINFO_SIZE)
            pk->faults.push_back("option record: length field " + std::to_string(ob.length) + ", must be 1452");
        memcpy(&pk->record, &f[ob.markerAt + BLOCK_HEADER_SIZE], std::min<uint32_t>(ob.length, SETINFO_SIZE));
        pk->haveRecord = ob.length >= SETINFO_SIZE;
    }

    /* Payloads, one stream at a time. */
    if (sink && !sink->Start(*pk)) sink = nullptr;
    for (int i = 0; i < 3; i++) {
        PayloadInfo& p = pk->payloads[i];
        uint64_t at;
        uint32_t n;
        if (!StreamOf(f, *pk, i, &at, &n)) continue;
        /* A stream already read whose bytes these are is not read again. */
        if (read && !sink && read->have[i] && read->size[i] == n && StreamCrc(&f[at], n) == read->crc[i]) {
            p = read->payloads[i];
            p.streamAt = at;
            p.streamSize = n;
            pk->faults.insert(pk->faults.end(), read->faults[i].begin(), read->faults[i].end());
            continue;
        }
        p.streamAt = at;
        p.streamSize = n;
        ReadStream(p, i, [&](const ByteSink& k, std::string* why) { return InflateStream(&f[at], n, PAYLOAD_SIZE_MAX, k, why); },
                   true, sink, &pk->faults);
    }
    if (pk->haveRecord) CheckRecord(pk);
}

bool WalkPayloadData(ByteView f, const PayloadInfo& p, const std::function<bool(uint32_t)>& onEntry,
                     const std::function<bool(const uint8_t*, size_t)>& onData, std::string* why)
{
    PayloadReader r;
    r.maxEntries = p.id != RES_WIN_TOOLS ? DOS_PAYLOAD_MAX : 0;
    r.onEntry = onEntry;
    r.onData = onData;
    *why = "";
    bool ok = InflateStream(&f[p.streamAt], p.streamSize, PAYLOAD_SIZE_MAX,
                            [&](const uint8_t* d, size_t k) { return r.Feed(d, k); }, why) &&
              r.Finish();
    if (!ok && why->empty()) *why = "stopped";
    return ok;
}
