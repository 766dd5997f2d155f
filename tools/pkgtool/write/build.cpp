/* build.cpp -- making a package from its inputs, in memory */
#include "build.h"

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "config.h"
#include "dosname.h"
#include "filetime.h"
#include "hostfs.h"
#include "package.h"
#include "pelayout.h"
#include "rules.h"
#include "setinfo.h"
#include "verinfo.h"
#include "zlib.h"

struct timespec EntryTime(const struct timespec& mtime, int64_t sourceDateEpoch)
{
    if (sourceDateEpoch < 0 || mtime.tv_sec < sourceDateEpoch ||
        (mtime.tv_sec == sourceDateEpoch && mtime.tv_nsec == 0))
        return mtime;
    struct timespec t;
    t.tv_sec = (time_t)sourceDateEpoch;
    t.tv_nsec = 0;
    return t;
}

bool ParseSourceDateEpoch(const char* text, int64_t* epoch, std::string* why)
{
    *epoch = -1;
    if (text == nullptr || *text == 0) return true;
    int64_t v = 0;
    for (const char* p = text; *p; p++) {
        /* More than 15 digits reach past any FILETIME: refused as well. */
        if (*p < '0' || *p > '9' || v >= 100000000000000ll) {
            *why = std::string("SOURCE_DATE_EPOCH \"") + text + "\" is not a number of seconds since 1970";
            return false;
        }
        v = v * 10 + (*p - '0');
    }
    *epoch = v;
    return true;
}

bool ReadInputFile(const std::string& path, const std::string& name, InputFile* out,
                   std::string* why, int64_t sourceDateEpoch)
{
    struct timespec written;
    if (!HostReadFile(path, &out->data, &written, why)) return false;
    out->name = name;
    uint32_t got = (uint32_t)out->data.size();
    memset(&out->info, 0, sizeof out->info);
    out->info.ftCreationTime = UnixToFileTime(EntryTime(written, sourceDateEpoch), &out->timeClamped);
    out->info.ftLastAccessTime = out->info.ftCreationTime;
    out->info.ftLastWriteTime = out->info.ftCreationTime;
    out->info.dwFileSize = got;
    out->info.dwCheckSum = ByteSum(out->data.data(), got, 0) & 0xFFFFu;
    if (name.size() < PAYLOAD_NAME_MAX) memcpy(out->info.szFileName, name.c_str(), name.size());
    return true;
}

bool ReadToolFolder(const std::string& dir, std::vector<InputFile>* files, std::string* why,
                    int64_t sourceDateEpoch)
{
    std::vector<std::string> names;
    if (!HostListFolder(dir, &names, why)) return false;
    std::sort(names.begin(), names.end());
    files->clear();
    for (const std::string& n : names) {
        std::string path = dir + "/" + n;
        if (HostIsFolder(path)) {
            *why = "the folder " + dir + " holds a subfolder (" + n + "); a payload carries files only";
            return false;
        }
        InputFile f;
        if (!ReadInputFile(path, n, &f, why, sourceDateEpoch)) return false;
        files->push_back(std::move(f));
    }
    return true;
}

/* The size of the merged payload of `files`. */
static uint64_t MergedSize(const std::vector<InputFile>& files)
{
    uint64_t total = PAYLOAD_COUNT_SIZE + (uint64_t)FILEINFO_SIZE * files.size();
    for (const InputFile& f : files) total += f.data.size();
    return total;
}

namespace {

/* The merged payload (count, directory, then each file's bytes) as one
 * range of bytes, without a merged copy. */
struct MergedView {
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    std::vector<uint64_t> starts;   /* each part's offset */
    uint64_t size = 0;

    void Add(const void* p, size_t n)
    {
        parts.emplace_back((const uint8_t*)p, n);
        starts.push_back(size);
        size += n;
    }
    /* Hands each run of [at, at + n) to each(p, k), part by part, while
     * it gives true. */
    template <class F>
    bool Walk(uint64_t at, size_t n, F each) const
    {
        size_t i = (size_t)(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
        for (; n > 0; i++) {
            uint64_t off = at - starts[i];
            size_t k = (size_t)std::min<uint64_t>(n, parts[i].second - off);
            if (!each(parts[i].first + off, k)) return false;
            at += k;
            n -= k;
        }
        return true;
    }
    void Copy(uint64_t at, size_t n, uint8_t* dst) const
    {
        Walk(at, n, [&](const uint8_t* p, size_t k) {
            memcpy(dst, p, k);
            dst += k;
            return true;
        });
    }
};

struct Piece {
    uint64_t at = 0;
    size_t n = 0;
    Bytes out;
    uLong adler = 0;
    bool ok = false;
    std::atomic<bool> done{false};
};

/* One piece as raw deflate, primed with the window before it: a sync flush
 * ends it on a byte boundary, or it finishes the stream. */
bool DeflatePiece(const MergedView& v, Piece* p, bool last)
{
    const size_t kWindow = (size_t)1 << PACKAGE_WINDOW_BITS;
    uint8_t dict[kWindow];
    size_t dictSize = (size_t)std::min<uint64_t>(p->at, kWindow);
    v.Copy(p->at - dictSize, dictSize, dict);
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -PACKAGE_WINDOW_BITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    bool ok = dictSize == 0 || deflateSetDictionary(&z, dict, (uInt)dictSize) == Z_OK;
    /* deflateBound holds the finished stream, a sync flush 5 bytes more.
     * Left uninitialised: a page of it the stream does not reach is never
     * touched. */
    size_t room = deflateBound(&z, (uLong)p->n) + 16;
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    z.next_out = out.get();
    z.avail_out = (uInt)room;
    p->adler = adler32(0, Z_NULL, 0);
    /* The piece goes in straight from the files' bytes, part by part. */
    int rc = Z_OK;
    ok = ok && v.Walk(p->at, p->n, [&](const uint8_t* in, size_t k) {
        z.next_in = (Bytef*)in;
        z.avail_in = (uInt)k;
        p->adler = adler32(p->adler, in, (uInt)k);
        rc = deflate(&z, Z_NO_FLUSH);
        return rc == Z_OK && z.avail_in == 0;
    });
    if (ok) rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    ok = ok && z.avail_out != 0 && (last ? rc == Z_STREAM_END : rc == Z_OK);
    p->out.assign(out.get(), out.get() + z.total_out);
    deflateEnd(&z);
    return ok;
}

/* The pieces' queue: each thread takes the next piece not yet taken. */
struct PieceWork {
    const MergedView* v;
    std::vector<Piece>* pieces;
    std::atomic<size_t> next{0};
};

bool DeflateNextPiece(PieceWork* w)
{
    size_t i = w->next++;
    if (i >= w->pieces->size()) return false;
    Piece& p = (*w->pieces)[i];
    p.ok = DeflatePiece(*w->v, &p, i + 1 == w->pieces->size());
    p.done.store(true, std::memory_order_release);
    return true;
}

}  // namespace

bool DeflatePayload(const std::vector<InputFile>& files, unsigned threads, Bytes* out)
{
    MergedView v;
    uint32_t count = (uint32_t)files.size();
    v.Add(&count, 4);
    for (const InputFile& f : files) v.Add(&f.info, FILEINFO_SIZE);
    for (const InputFile& f : files) v.Add(f.data.data(), f.data.size());

    std::vector<Piece> pieces((size_t)((v.size + DEFLATE_PIECE - 1) / DEFLATE_PIECE));
    for (size_t i = 0; i < pieces.size(); i++) {
        pieces[i].at = (uint64_t)i * DEFLATE_PIECE;
        pieces[i].n = (size_t)std::min<uint64_t>(DEFLATE_PIECE, v.size - pieces[i].at);
    }
    PieceWork work;
    work.v = &v;
    work.pieces = &pieces;
    auto run = [](void* w) -> void* {
        while (DeflateNextPiece((PieceWork*)w)) {}
        return nullptr;
    };
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    /* A thread that can not start leaves its share to the others. */
    std::vector<pthread_t> started;
    for (unsigned t = 1; t < threads && t < pieces.size(); t++) {
        pthread_t id;
        if (pthread_create(&id, nullptr, run, &work) == 0) started.push_back(id);
    }

    /* zlib's header for a 1 KB window at the default level, the pieces in
     * order, and the Adler-32 of the whole.  This thread deflates pieces
     * too and appends each finished one at once, so only the pieces in
     * flight are held twice. */
    static const uint8_t kHeader[2] = {0x28, 0x91};
    out->reserve(out->size() + compressBound((uLong)std::min<uint64_t>(v.size, ULONG_MAX / 2)) + 16 * pieces.size());
    out->insert(out->end(), kHeader, kHeader + 2);
    uLong adler = adler32(0, Z_NULL, 0);
    bool ok = true;
    for (size_t i = 0; i < pieces.size(); i++) {
        Piece& p = pieces[i];
        while (!p.done.load(std::memory_order_acquire))
            if (!DeflateNextPiece(&work)) sched_yield();
        ok = ok && p.ok;
        if (ok) {
            out->insert(out->end(), p.out.begin(), p.out.end());
            adler = adler32_combine(adler, p.adler, (z_off_t)p.n);
        }
        Bytes().swap(p.out);
    }
    for (pthread_t id : started) pthread_join(id, nullptr);
    if (!ok) return false;
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back((uint8_t)(adler >> shift));
    return true;
}

/* A block of the merged payload of `files` in their order: the marker
 * `markerId` and the stream's length, then the zlib stream (1 KB window,
 * default level); a bare stream for a marker id below 0. */
static bool CompressBlock(const std::vector<InputFile>& files, int markerId, unsigned threads, Bytes* out)
{
    out->clear();
    if (markerId >= 0) out->resize(BLOCK_HEADER_SIZE);
    if (!DeflatePayload(files, threads, out)) return false;
    if (markerId >= 0) {
        MakeMarker(markerId, (char*)out->data());
        uint32_t n = (uint32_t)(out->size() - BLOCK_HEADER_SIZE);
        memcpy(&(*out)[MARKER_LEN], &n, 4);
    }
    return true;
}

Bytes MakeBlock(int markerId, const Bytes& body)
{
    Bytes b(BLOCK_HEADER_SIZE + body.size());
    MakeMarker(markerId, (char*)b.data());
    uint32_t n = (uint32_t)body.size();
    memcpy(&b[MARKER_LEN], &n, 4);
    if (!body.empty()) memcpy(&b[BLOCK_HEADER_SIZE], body.data(), body.size());
    return b;
}

static bool HasName(const std::vector<std::string>& names, const std::string& n)
{
    for (const std::string& x : names)
        if (strcasecmp(x.c_str(), n.c_str()) == 0) return true;
    return false;
}

static std::string CheckDosPayload(const char* what, const std::vector<std::string>& names)
{
    /* The DOS program's own limit, as its payload reader applies it. */
    if (names.size() > UINT32_MAX ||
        CheckPayloadCount((uint32_t)names.size(), UINT32_MAX, DOS_PAYLOAD_MAX) == PAYLOAD_TOO_MANY)
        return std::string(what) + " holds " + std::to_string(names.size()) +
               " files; the DOS program takes at most " + std::to_string(DOS_PAYLOAD_MAX);
    for (const std::string& n : names)
        if (!IsShortName(n))
            return std::string(what) + ": \"" + n + "\" is not a DOS short name (8.3)";
    return "";
}

std::string CheckSettings(const BuildSettings& s, const std::vector<std::string>& winNames,
                          const std::vector<std::string>& dosNames,
                          const std::vector<std::string>& imageNames,
                          std::vector<std::string>* warnings)
{
    std::string bin = imageNames.empty() ? "" : imageNames[0];
    std::string why;
    /* Each record text under its field's name and where it comes from. */
    struct { std::string field; const char* key; std::string value; } texts[RECORD_TEXT_COUNT + 2];
    for (int i = 0; i < RECORD_TEXT_COUNT; i++) {
        const FieldDesc& f = kRecordTexts[i];
        std::string value = RecordSettingText(s, bin, i);
        texts[i] = {std::string(f.name) + " (" + f.source + ")", f.key, RecordIniValue(i, value)};
        if (!(why = CheckFits(texts[i].field.c_str(), value, f.width)).empty()) return why;
    }
    /* Texts go to command lines and consoles, and extract writes them into
     * package.ini, from which they must read back unchanged. */
    texts[RECORD_TEXT_COUNT] = {"CompanyName (--vendor)", "vendor", s.vendor};
    texts[RECORD_TEXT_COUNT + 1] = {"LegalCopyright (--copyright)", "copyright", s.copyright};
    for (const auto& t : texts) {
        if (!(why = CheckRecordText(t.value)).empty()) return t.field + " " + why;
        if (!(why = CheckIniValue(t.key, t.value)).empty())
            return t.field + " would not read back from package.ini (" + why + ")";
    }
    if (!(why = CheckIdentity(s.biosInfo)).empty()) return why;
    for (const std::string& n : winNames)
        if (!(why = CheckWindowsToolName(n)).empty()) return "the Windows tool name \"" + n + "\" " + why;
    if (!(why = CheckDosPayload("the DOS tools folder", dosNames)).empty()) return why;
    if (!(why = CheckDosPayload("the image payload", imageNames)).empty()) return why;
    /* The DOS program unpacks both payloads into one folder. */
    std::vector<std::string> clashes = DosFolderClashes(dosNames, imageNames);
    if (!clashes.empty()) return clashes[0];
    if (std::find(imageNames.begin(), imageNames.end(), bin) == imageNames.end() || bin.empty())
        return "szBinFile \"" + bin + "\" does not name the image";
    if (!(why = CheckBinFileLength(bin)).empty()) return why;
    if (!s.flasher.empty() && !HasName(winNames, s.flasher))
        return "the flasher \"" + s.flasher + "\" is not in the Windows tools folder";
    /* Extracted and then deleted: the run would leave nothing of use. */
    if (s.flasher.empty() && (s.option & OPTION_REMOVE_FOLDER))
        return "remove-folder (option bit 0) without a Windows flash utility: the Windows program would extract the "
               "files and delete them; name one with --flasher, or give --extract-only to keep them";
    if (!s.flasher.empty() && !HasName(winNames, ME_TOOL_WIN))
        warnings->push_back(std::string("the Windows tools hold no ") + ME_TOOL_WIN +
                            ": the flash utility will get /curme:0.0.0.0 on every machine");
    if (!s.dosFlasher.empty() && !HasDosFlasher(dosNames, s.dosFlasher))
        return "the DOS flasher \"" + s.dosFlasher + "\" is not in the DOS tools folder";
    if (!(why = CheckDosCommand(s.dosFlasher, bin)).empty()) return why;
    if (!s.biosInfo.empty() && !(why = CheckBiosVersionForm(IdentityVersion(s.biosInfo))).empty())
        warnings->push_back(why);
    if (!s.meVersion.empty() && !(why = CheckMEVersionForm(s.meVersion)).empty())
        warnings->push_back(why);
    return "";
}

const NeededSetting kNeededSettings[4] = {
    {TEXT_szBiosInfo, "the DOS program would refuse every machine (no system ID matches an empty identity)"},
    {TEXT_szMEVersion, "the DOS program would refuse every machine (\"Can't get version information!\")"},
    {TEXT_szAutoExecFileDOS, "the DOS program would run no flash utility"},
    {TEXT_szAutoExecFile, "the Windows program would run no flash utility (it only unpacks)"}};

std::string CheckNeededSettings(const BuildSettings& s, const std::vector<std::string>& allowed)
{
    for (const NeededSetting& n : kNeededSettings) {
        if (!RecordSettingText(s, "", n.field).empty() ||
            std::find(allowed.begin(), allowed.end(), n.Key()) != allowed.end())
            continue;
        return std::string(n.Option()) + " is empty: " + n.effect + "; give " + n.Option() + ", or --allow-empty " +
               n.Key() + " for a package that wants it so";
    }
    return "";
}

std::string CheckOutputIsNoInput(const BuildSettings& s, const std::string& output, const std::string& config)
{
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"the template", s.templ}, {"the DOS program", s.stub}, {"the image", s.image}};
    if (!config.empty()) inputs.push_back({"the configuration", config});
    for (const std::string* dir : {&s.winTools, &s.dosTools}) {
        std::vector<std::string> names;
        std::string ignored;   /* an unreadable folder is refused when it is read */
        if (HostListFolder(*dir, &names, &ignored))
            for (const std::string& n : names)
                inputs.push_back({dir == &s.winTools ? "a file of --win-tools" : "a file of --dos-tools", *dir + "/" + n});
    }
    for (const auto& in : inputs)
        if (!in.second.empty() && HostSameFile(output, in.second))
            return "the output " + output + " is " + in.first + " " + in.second +
                   " (the same file); build never writes over one of its inputs";
    return "";
}

static std::vector<std::string> Names(const std::vector<InputFile>& files)
{
    std::vector<std::string> n;
    for (const InputFile& f : files) n.push_back(f.name);
    return n;
}

static std::string BaseName(const std::string& path)
{
    size_t slash = HostLastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadWholeFile(const std::string& path, Bytes* out, std::string* why)
{
    InputFile f;
    if (!ReadInputFile(path, "", &f, why)) return false;
    *out = std::move(f.data);
    return true;
}

/* Numbers the entries and checks the directory the merge would make. */
static std::string CheckPayloadFiles(const char* what, std::vector<InputFile>& files)
{
    if (files.empty()) return std::string(what) + " holds no file";
    std::vector<FileInfo> dir(files.size());
    for (size_t i = 0; i < files.size(); i++) {
        if (files[i].data.empty()) return std::string(what) + ": " + files[i].name + " is empty (0 bytes)";
        files[i].info.dwIndex = (uint32_t)i;
        dir[i] = files[i].info;
    }
    uint32_t bad = 0;
    int fault = CheckPayloadDirectory((uint32_t)files.size(), dir.data(), (uint32_t)MergedSize(files), 0, &bad);
    std::string name = std::string(what) + ": \"" + files[bad].name + "\"";
    switch (fault) {
    case PAYLOAD_OK: return "";
    case PAYLOAD_NAME_DUPLICATE: return name + " differs from another file's name only in case";
    case PAYLOAD_NAME_INVALID: return name + " is not a file name Windows and DOS accept (a folder separator, a colon, a wildcard or other character DOS forbids, a trailing dot or blank, or a device)";
    }
    return name + ": " + PayloadFaultText(fault);
}

/* The Windows tools and the image land in one folder: no name of both. */
static std::string CheckWindowsFolder(const std::vector<InputFile>& win, const std::vector<InputFile>& image)
{
    std::vector<FileInfo> a, b;
    for (const InputFile& f : win) a.push_back(f.info);
    for (const InputFile& f : image) b.push_back(f.info);
    uint32_t shared = 0;
    switch (CheckSharedFolder((uint32_t)a.size(), a.data(), (uint32_t)b.size(), b.data(), &shared)) {
    case PAYLOAD_OK: return "";
    case PAYLOAD_NAME_DUPLICATE:
        return "the image \"" + image[shared].name + "\" has the name of a Windows tool (letter case ignored): both "
               "land in the Windows program's extraction folder, where one would replace the other";
    }
    return "no memory to compare the Windows tools' names with the image's";
}

/* Blocks 2000 (DOS tools), 2001 (Windows tools, a bare stream) and 2002
 * (image) from their files, each deflated on a thread of its own (one
 * after the other on this thread when `threads` is 1); a thread that can
 * not start leaves its block to this one. */
static bool CompressBlocks(const std::vector<InputFile>* const files[3], unsigned threads, Bytes blocks[3])
{
    static const int kMarker[3] = {MARKER_DOS_EXE, -1, MARKER_BIN_FILE};
    struct Job {
        const std::vector<InputFile>* files;
        int marker;
        unsigned threads;
        Bytes* out;
        bool ok;
    } jobs[3];
    auto run = [](void* p) -> void* {
        Job* j = (Job*)p;
        j->ok = CompressBlock(*j->files, j->marker, j->threads, j->out);
        return nullptr;
    };
    pthread_t ids[3];
    bool started[3];
    for (int i = 0; i < 3; i++) {
        jobs[i] = {files[i], kMarker[i], threads, &blocks[i], false};
        started[i] = threads != 1 && pthread_create(&ids[i], nullptr, run, &jobs[i]) == 0;
    }
    bool ok = true;
    for (int i = 0; i < 3; i++) {
        if (started[i])
            pthread_join(ids[i], nullptr);
        else
            run(&jobs[i]);
        ok = ok && jobs[i].ok;
    }
    return ok;
}

bool ReadBuildInputs(const BuildSettings& s, BuildInputs* in, std::string* why)
{
    in->image.resize(1);
    if (!ReadWholeFile(s.templ, &in->templ, why) || !ReadWholeFile(s.stub, &in->stub, why)) return false;
    if (!ReadToolFolder(s.winTools, &in->win, why, s.sourceDateEpoch) ||
        !ReadToolFolder(s.dosTools, &in->dos, why, s.sourceDateEpoch))
        return false;
    return ReadInputFile(s.image, BaseName(s.image), &in->image[0], why, s.sourceDateEpoch);
}

bool AssemblePackage(const BuildSettings& s, BuildInputs& in, Bytes* out, std::vector<std::string>* warnings,
                     std::string* why)
{
    std::vector<InputFile>& win = in.win;
    std::vector<InputFile>& dos = in.dos;
    std::vector<InputFile>& image = in.image;
    if (image.size() != 1 || image[0].name.size() >= PAYLOAD_NAME_MAX) {
        *why = "the image's name is too long";
        return false;
    }
    for (const std::vector<InputFile>* files : {&win, &dos, &image})
        for (const InputFile& f : *files)
            if (f.timeClamped)
                warnings->push_back("the times of " + f.name + " lie outside 1601-01-01 to 30828-09-14; "
                                    "the package keeps the nearest time it can hold");

    *why = CheckSettings(s, Names(win), Names(dos), Names(image), warnings);
    if (!why->empty()) return false;
    VersionInfo version = PackageVersionInfo(s);
    Bytes versionBytes;
    if (!(*why = CheckVersionTexts(version)).empty() || !MakeVersionResource(version, &versionBytes)) {
        *why = "the version resource: " + (why->empty() ? std::string("it would pass 64 KB") : *why);
        return false;
    }
    if (!(*why = CheckPayloadFiles("the Windows tools folder", win)).empty() ||
        !(*why = CheckPayloadFiles("the DOS tools folder", dos)).empty() ||
        !(*why = CheckPayloadFiles("the image", image)).empty())
        return false;
    if (!(*why = CheckWindowsFolder(win, image)).empty()) return false;

    PeFile pe;
    ResNode root;
    if (!ParsePe(in.templ, &pe, why) || !ReadResources(pe, &root, why)) {
        *why = "the template " + s.templ + ": " + *why;
        return false;
    }
    if (!s.arch.empty() && PeArchName(pe) != s.arch)
        warnings->push_back("the template " + s.templ + " is " + PeArchName(pe) + ", not " + s.arch +
                            "; the package is " + PeArchName(pe));

    SetInfo rec;
    memset(&rec, 0, sizeof rec);
    rec.dwOption = s.option;
    for (int i = 0; i < RECORD_TEXT_COUNT; i++) {
        /* CheckSettings has seen each text fit its field. */
        std::string text = RecordSettingText(s, image[0].name, i);
        memcpy((char*)&rec + kRecordTexts[i].offset, text.data(), std::min<size_t>(text.size(), kRecordTexts[i].width - 1));
    }

    /* Blocks 2000..2002: the three streams are independent, so each is
     * deflated on a thread of its own; the files' bytes go once all are. */
    Bytes blocks[4];
    const std::vector<InputFile>* const payloads[3] = {&dos, &win, &image};
    if (!CompressBlocks(payloads, s.threads, blocks)) {
        *why = "compression failed";
        return false;
    }
    for (std::vector<InputFile>* files : {&win, &dos, &image})
        for (InputFile& f : *files) Bytes().swap(f.data);
    blocks[3] = MakeBlock(MARKER_OPTION, Bytes((const uint8_t*)&rec, (const uint8_t*)&rec + sizeof rec));

    /* Type "SETUP", ids 2000..2003, language neutral; the template's own
     * SETUP blocks of these ids give way. */
    const std::u16string setupName = u"SETUP";
    ResNode* type = FindChild(root, true, 0, setupName);
    if (type == nullptr) {
        ResNode t;
        t.named = true;
        t.name = setupName;
        root.children.push_back(t);
        type = &root.children.back();
    }
    for (int i = 0; i < 4; i++) {
        int id = RES_DOS_TOOLS + i;
        type->children.erase(std::remove_if(type->children.begin(), type->children.end(),
                                            [&](const ResNode& n) { return !n.named && n.id == (uint32_t)id; }),
                             type->children.end());
        ResNode leaf, idNode;
        leaf.leaf = true;
        /* The DOS program's scan ends at the last of its three blocks:
         * the Windows block's bytes lie behind them. */
        leaf.dataLast = id == RES_WIN_TOOLS;
        leaf.SetData(std::move(blocks[i]));
        idNode.id = (uint32_t)id;
        idNode.children.push_back(leaf);
        type->children.push_back(idNode);
    }

    /* The package's own version resource takes the template's place. */
    root.children.erase(std::remove_if(root.children.begin(), root.children.end(),
                                       [](const ResNode& n) { return !n.named && n.id == RT_VERSION_TYPE; }),
                        root.children.end());
    ResNode versionType, versionId, versionLeaf;
    versionLeaf.leaf = true;
    versionLeaf.SetData(std::move(versionBytes));
    versionId.id = VERSION_RESOURCE_ID;
    versionId.children.push_back(versionLeaf);
    versionType.id = RT_VERSION_TYPE;
    versionType.children.push_back(versionId);
    root.children.push_back(versionType);

    Bytes file;
    if (!WritePe(pe, root, in.stub, &file, why)) return false;
    /* The blocks are in the file now: their copies go before the check. */
    root = ResNode();
    pe = PeFile();
    /* What verify would find in it, build refuses to write. */
    PackageInfo check;
    InspectPackage(file, &check);
    for (int m = 0; m < MARKER_COUNT; m++)
        if (check.markerCount[m] != 1) {
            char marker[MARKER_LEN + 1] = {0};
            MakeMarker(m, marker);
            *why = std::string("the marker ") + marker + " would occur " + std::to_string(check.markerCount[m]) +
                   " times in the package (it must occur exactly once)";
            return false;
        }
    if (!check.faults.empty()) {
        *why = "the package would be unsound: " + check.faults[0];
        for (size_t i = 1; i < check.faults.size(); i++) *why += "; " + check.faults[i];
        return false;
    }
    if (check.peHeaderAt >= PE_HEADER_FOUND_BELOW)
        warnings->push_back("the DOS program's header takes " + std::to_string(check.peHeaderAt) +
                            " bytes, so the PE headers start past the first 4 KB, where some PE readers "
                            "(7-Zip among them) do not look for them");
    *out = std::move(file);
    return true;
}

bool BuildPackage(const BuildSettings& s, Bytes* out, std::vector<std::string>* warnings,
                  std::string* why)
{
    BuildInputs in;
    return ReadBuildInputs(s, &in, why) && AssemblePackage(s, in, out, warnings, why);
}
