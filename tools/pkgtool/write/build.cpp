/* build.cpp -- making a package from its inputs, a piece at a time */
#include "build.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "config.h"
#include "dosname.h"
#include "filetime.h"
#include "hostfs.h"
#include "le.h"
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
    /* Only the size and the checksum are kept: the bytes are read again,
     * piece by piece, when they are deflated. */
    struct timespec written;
    HostInFile in;
    uint64_t size = 0;
    if (!in.Open(path, why, &written, &size)) return false;
    if (size > 0xFFFFFFFFu) {
        *why = path + " is larger than 4 GB";
        return false;
    }
    out->name = name;
    out->path = path;
    Bytes().swap(out->data);
    Bytes buf((size_t)std::min<uint64_t>(size, READ_PIECE));
    uint64_t got = 0;
    uint32_t sum = 0;
    while (got < size) {
        long k = in.Read(buf.data(), (size_t)std::min<uint64_t>(buf.size(), size - got), why);
        if (k < 0) return false;
        /* A file that ends before its size (a special file of /sys, one cut
         * meanwhile) is not taken for what it says it holds. */
        if (k == 0) {
            *why = "can not read " + path + ": it ended after " + std::to_string(got) + " of its " +
                   std::to_string(size) + " bytes";
            return false;
        }
        got += (uint64_t)k;
        sum = ByteSum(buf.data(), (uint32_t)k, sum);
    }
    memset(&out->info, 0, sizeof out->info);
    out->info.ftCreationTime = UnixToFileTime(EntryTime(written, sourceDateEpoch), &out->timeClamped);
    out->info.ftLastAccessTime = out->info.ftCreationTime;
    out->info.ftLastWriteTime = out->info.ftCreationTime;
    out->info.dwFileSize = (uint32_t)got;
    out->info.dwCheckSum = sum & 0xFFFFu;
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
    for (const InputFile& f : files) total += f.info.dwFileSize;
    return total;
}

namespace {

/* The merged payload of `files` (count, directory, then each file's
 * bytes) read from the start, in order: the directory from the entries,
 * each file from its bytes in memory or from its path, whose bytes must
 * still sum to the checksum its entry records. */
class MergedReader {
public:
    explicit MergedReader(const std::vector<InputFile>& files) : files_(files)
    {
        count_ = (uint32_t)files.size();
        dirEnd_ = PAYLOAD_COUNT_SIZE + (uint64_t)FILEINFO_SIZE * files.size();
    }
    bool Read(uint8_t* dst, size_t n, std::string* why)
    {
        while (n > 0) {
            size_t k;
            if (pos_ < PAYLOAD_COUNT_SIZE) {
                k = std::min<size_t>(n, (size_t)(PAYLOAD_COUNT_SIZE - pos_));
                memcpy(dst, (const uint8_t*)&count_ + pos_, k);
            } else if (pos_ < dirEnd_) {
                uint64_t off = pos_ - PAYLOAD_COUNT_SIZE;
                size_t i = (size_t)(off / FILEINFO_SIZE), at = (size_t)(off % FILEINFO_SIZE);
                k = std::min<size_t>(n, FILEINFO_SIZE - at);
                memcpy(dst, (const uint8_t*)&files_[i].info + at, k);
            } else {
                while (file_ < files_.size() && fileAt_ == files_[file_].info.dwFileSize) NextFile();
                if (file_ >= files_.size()) {
                    *why = "the payload ended early";
                    return false;
                }
                const InputFile& f = files_[file_];
                k = (size_t)std::min<uint64_t>(n, f.info.dwFileSize - fileAt_);
                if (f.path.empty()) {
                    memcpy(dst, f.data.data() + fileAt_, k);
                } else {
                    if (fileAt_ == 0 && !in_.Open(f.path, why)) return false;
                    for (size_t got = 0; got < k;) {
                        long r = in_.Read(dst + got, k - got, why);
                        if (r < 0) return false;
                        if (r == 0) return Changed(f, why);
                        got += (size_t)r;
                    }
                    sum_ = ByteSum(dst, (uint32_t)k, sum_);
                }
                fileAt_ += k;
                if (fileAt_ == f.info.dwFileSize && !f.path.empty() && (sum_ & 0xFFFFu) != f.info.dwCheckSum)
                    return Changed(f, why);
            }
            pos_ += k;
            dst += k;
            n -= k;
        }
        return true;
    }

private:
    void NextFile()
    {
        in_.Close();
        file_++;
        fileAt_ = 0;
        sum_ = 0;
    }
    static bool Changed(const InputFile& f, std::string* why)
    {
        *why = f.path + " changed while the package was built (its size or checksum is no longer the one read)";
        return false;
    }
    const std::vector<InputFile>& files_;
    uint32_t count_ = 0;
    uint64_t dirEnd_ = 0, pos_ = 0, fileAt_ = 0;
    size_t file_ = 0;
    uint32_t sum_ = 0;
    HostInFile in_;
};

enum { SLOT_FREE, SLOT_READY, SLOT_DEFLATING, SLOT_DEFLATED, SLOT_CHECKING, SLOT_DONE };

/* One piece on its way: the window before it and its bytes in, its raw
 * deflate out. */
struct Slot {
    size_t seq = 0;
    bool last = false;      /* it finishes its stream */
    size_t dict = 0, n = 0;
    Bytes in;
    /* Left uninitialised: the pages the deflated bytes do not reach are
     * never touched. */
    std::unique_ptr<uint8_t[]> out;
    size_t outRoom = 0, outSize = 0;
    uLong adler = 0;
    int state = SLOT_FREE;
    bool ok = false;
};

const size_t kWindow = (size_t)1 << PACKAGE_WINDOW_BITS;

/* A thread's deflate state, made once and reset for each piece: a reset
 * stream deflates exactly as a new one, without a new allocation. */
class PieceDeflater {
public:
    PieceDeflater() { memset(&z_, 0, sizeof z_); }
    ~PieceDeflater()
    {
        if (ready_) deflateEnd(&z_);
    }
    z_stream* Start()
    {
        if (ready_) return deflateReset(&z_) == Z_OK ? &z_ : nullptr;
        ready_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -PACKAGE_WINDOW_BITS, 8,
                              Z_DEFAULT_STRATEGY) == Z_OK;
        return ready_ ? &z_ : nullptr;
    }

private:
    z_stream z_;
    bool ready_ = false;
};

/* The piece as raw deflate, primed with the window before it: a sync
 * flush ends it on a byte boundary, or it finishes the stream. */
bool DeflateSlot(Slot* p, PieceDeflater* d)
{
    z_stream* z = d->Start();
    if (z == nullptr) return false;
    bool ok = p->dict == 0 || deflateSetDictionary(z, p->in.data(), (uInt)p->dict) == Z_OK;
    /* deflateBound holds the finished stream, a sync flush 5 bytes more. */
    size_t room = deflateBound(z, (uLong)p->n) + 16;
    if (room > p->outRoom) {
        p->out.reset(new uint8_t[room]);
        p->outRoom = room;
    }
    z->next_in = p->in.data() + p->dict;
    z->avail_in = (uInt)p->n;
    z->next_out = p->out.get();
    z->avail_out = (uInt)room;
    int rc = ok ? deflate(z, p->last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    ok = ok && z->avail_in == 0 && z->avail_out != 0 && (p->last ? rc == Z_STREAM_END : rc == Z_OK);
    p->outSize = z->total_out;
    return ok;
}

/* What was deflated, inflated on its own from the same window (the 1 KB
 * one the stream declares, so a match reaching further back fails here as
 * in the front ends) and compared with the piece's bytes: every byte of
 * it used, the piece's bytes exactly, and the end of the stream only in
 * the last piece.  The piece's Adler-32, for the stream's trailer, is
 * summed here, off the deflating thread. */
bool CheckSlot(Slot& p)
{
    p.adler = adler32(adler32(0, Z_NULL, 0), p.in.data() + p.dict, (uInt)p.n);
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -PACKAGE_WINDOW_BITS) != Z_OK) return false;
    bool ok = p.dict == 0 || inflateSetDictionary(&z, p.in.data(), (uInt)p.dict) == Z_OK;
    uint8_t buf[1 << 16];
    const uint8_t* want = p.in.data() + p.dict;
    size_t left = p.n;
    z.next_in = (Bytef*)p.out.get();
    z.avail_in = (uInt)p.outSize;
    int rc = Z_OK;
    while (ok && rc == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_SYNC_FLUSH);
        size_t got = sizeof buf - z.avail_out;
        ok = (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) && got <= left && memcmp(buf, want, got) == 0;
        want += got;
        left -= got;
        if (rc == Z_OK && got == 0 && z.avail_in == 0) break;
    }
    ok = ok && left == 0 && z.avail_in == 0 && (p.last ? rc == Z_STREAM_END : rc != Z_STREAM_END);
    inflateEnd(&z);
    return ok;
}

/* The pieces of each stream: read in order on the calling thread,
 * deflated on `threads` threads, each checked by inflating it on another
 * (a thread of its own, so one deflating thread is not slowed by the
 * check), then handed to `put` in order.  At most PIECES_IN_FLIGHT pieces
 * are held at a time. */
class PiecePipeline {
public:
    typedef std::function<bool(int stream, const uint8_t* p, size_t n, std::string* why)> Put;

    bool Run(const std::vector<const std::vector<InputFile>*>& streams, unsigned threads, const Put& put,
             std::string* why)
    {
        if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
        struct Piece {
            int stream;
            uint64_t at;
            size_t n;
            bool last;
        };
        std::vector<Piece> pieces;
        for (size_t b = 0; b < streams.size(); b++) {
            uint64_t size = MergedSize(*streams[b]);
            for (uint64_t at = 0; at < size; at += DEFLATE_PIECE)
                pieces.push_back({(int)b, at, (size_t)std::min<uint64_t>(DEFLATE_PIECE, size - at),
                                  at + DEFLATE_PIECE >= size});
        }
        slots_.resize(std::min<size_t>(threads + 2, PIECES_IN_FLIGHT));
        /* A thread that can not start leaves its share to the others, and
         * this one works when none started. */
        std::vector<pthread_t> started;
        auto deflater = [](void* self) -> void* {
            ((PiecePipeline*)self)->Work(true);
            return nullptr;
        };
        auto checker = [](void* self) -> void* {
            ((PiecePipeline*)self)->Work(false);
            return nullptr;
        };
        unsigned deflaters = 0;
        for (unsigned t = 0; t < threads && t < pieces.size(); t++) {
            pthread_t id;
            if (pthread_create(&id, nullptr, deflater, this) == 0) started.push_back(id), deflaters++;
        }
        pthread_t id;
        bool haveChecker = !pieces.empty() && pthread_create(&id, nullptr, checker, this) == 0;
        if (haveChecker) started.push_back(id);

        static const uint8_t kHeader[2] = {0x28, 0x91};   /* zlib's, for a 1 KB window at the default level */
        std::unique_ptr<MergedReader> reader;
        PieceDeflater own;   /* when no deflating thread started */
        uint8_t window[kWindow];
        size_t windowSize = 0;
        uLong adler = 0;
        bool ok = true;
        size_t next = 0, done = 0;
        std::unique_lock<std::mutex> lock(m_);
        while (ok && done < pieces.size()) {
            Slot& w = slots_[done % slots_.size()];
            if (w.state == SLOT_DONE && w.seq == done) {
                /* In order: zlib's header before a stream's first piece,
                 * the Adler-32 of the whole behind its last. */
                lock.unlock();
                const Piece& pc = pieces[done];
                ok = w.ok || (*why = "compression failed", false);
                if (ok && pc.at == 0) {
                    adler = adler32(0, Z_NULL, 0);
                    ok = put(pc.stream, kHeader, 2, why);
                }
                ok = ok && put(pc.stream, w.out.get(), w.outSize, why);
                adler = adler32_combine(adler, w.adler, (z_off_t)pc.n);
                if (ok && pc.last) {
                    uint8_t trailer[4] = {(uint8_t)(adler >> 24), (uint8_t)(adler >> 16), (uint8_t)(adler >> 8),
                                          (uint8_t)adler};
                    ok = put(pc.stream, trailer, 4, why);
                }
                lock.lock();
                w.state = SLOT_FREE;
                done++;
                continue;
            }
            Slot& r = slots_[next % slots_.size()];
            if (next < pieces.size() && r.state == SLOT_FREE) {
                lock.unlock();
                const Piece& pc = pieces[next];
                if (pc.at == 0) {
                    reader.reset(new MergedReader(*streams[pc.stream]));
                    windowSize = 0;
                }
                r.seq = next;
                r.last = pc.last;
                r.dict = windowSize;
                r.n = pc.n;
                r.in.resize(r.dict + r.n);
                memcpy(r.in.data(), window, windowSize);
                ok = reader->Read(r.in.data() + r.dict, r.n, why);
                windowSize = std::min(kWindow, r.dict + r.n);
                memcpy(window, r.in.data() + r.in.size() - windowSize, windowSize);
                if (ok && deflaters == 0) r.ok = DeflateSlot(&r, &own) && (haveChecker || CheckSlot(r));
                lock.lock();
                r.state = deflaters ? SLOT_READY : haveChecker ? SLOT_DEFLATED : SLOT_DONE;
                next++;
                cv_.notify_all();
                continue;
            }
            cv_.wait(lock);
        }
        quit_ = true;
        cv_.notify_all();
        lock.unlock();
        for (pthread_t t : started) pthread_join(t, nullptr);
        return ok;
    }

private:
    /* The earliest piece of the kind the thread does first: a deflating
     * thread deflates, and checks only when nothing waits to be deflated
     * (so that with one it is not slowed by the checks the checker does
     * beside it); the checker checks. */
    void Work(bool deflates)
    {
        PieceDeflater deflater;
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            Slot* take = nullptr;
            for (Slot& s : slots_)
                if ((s.state == SLOT_DEFLATED || (deflates && s.state == SLOT_READY)) &&
                    (take == nullptr || (deflates && (s.state == SLOT_READY) > (take->state == SLOT_READY)) ||
                     ((s.state == take->state) && s.seq < take->seq)))
                    take = &s;
            if (take == nullptr) {
                if (quit_) return;
                cv_.wait(lock);
                continue;
            }
            bool check = take->state == SLOT_DEFLATED;
            take->state = check ? SLOT_CHECKING : SLOT_DEFLATING;
            lock.unlock();
            if (check)
                take->ok = take->ok && CheckSlot(*take);
            else
                take->ok = DeflateSlot(take, &deflater);
            lock.lock();
            take->state = check ? SLOT_DONE : SLOT_DEFLATED;
            cv_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Slot> slots_;
    bool quit_ = false;
};

/* The streams read back as they are made, on a thread of their own, as
 * verify reads them (ReadStreamFrom), from copies of the bytes that go to
 * the spool; at most kQueued bytes wait.  Streams come in the pipeline's
 * order; `index` gives each one's payload.  Without the thread, nothing
 * is read here and the written file's streams are read whole. */
class StreamCheck {
public:
    explicit StreamCheck(const int index[3]) : index_(index)
    {
        started_ = pthread_create(&id_, nullptr, [](void* self) -> void* {
            ((StreamCheck*)self)->Loop();
            return nullptr;
        }, this) == 0;
    }
    ~StreamCheck() { Finish(); }
    void Put(int stream, const uint8_t* p, size_t n)
    {
        if (!started_ || n == 0) return;
        std::unique_lock<std::mutex> lock(m_);
        while (queued_ >= kQueued) cv_.wait(lock);
        q_.push_back({stream, Bytes(p, p + n)});
        queued_ += n;
        cv_.notify_all();
    }
    /* No more bytes: what the thread read, once it is done. */
    const ReadStreams* Finish()
    {
        if (!started_) return nullptr;
        if (!joined_) {
            std::unique_lock<std::mutex> lock(m_);
            closed_ = true;
            cv_.notify_all();
            lock.unlock();
            pthread_join(id_, nullptr);
            joined_ = true;
        }
        return &read_;
    }

private:
    enum { kQueued = 4 << 20 };
    struct Chunk {
        int stream;
        Bytes bytes;
    };
    void Loop()
    {
        for (int b = 0; b < 3; b++)
            ReadStreamFrom(index_[b], [&](uint8_t* p, size_t n) { return Take(b, p, n); }, &read_);
    }
    /* Up to n bytes of stream b; 0 once a later stream's bytes come or no
     * more will. */
    size_t Take(int b, uint8_t* p, size_t n)
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            if (!q_.empty() && q_.front().stream == b) {
                Chunk& c = q_.front();
                size_t k = std::min(n, c.bytes.size() - at_);
                memcpy(p, c.bytes.data() + at_, k);
                at_ += k;
                if (at_ == c.bytes.size()) {
                    queued_ -= c.bytes.size();
                    q_.pop_front();
                    at_ = 0;
                    cv_.notify_all();
                }
                return k;
            }
            if (!q_.empty() || closed_) return 0;
            cv_.wait(lock);
        }
    }
    const int* index_;
    pthread_t id_;
    bool started_ = false, joined_ = false, closed_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Chunk> q_;
    size_t queued_ = 0, at_ = 0;
    ReadStreams read_;
};

}  // namespace

bool DeflatePayload(const std::vector<InputFile>& files, unsigned threads, Bytes* out)
{
    std::string why;
    PiecePipeline pipe;
    return pipe.Run({&files}, threads, [&](int, const uint8_t* p, size_t n, std::string*) {
        out->insert(out->end(), p, p + n);
        return true;
    }, &why);
}

Bytes BlockHeader(int markerId, uint32_t length)
{
    Bytes b(BLOCK_HEADER_SIZE);
    MakeMarker(markerId, (char*)b.data());
    memcpy(&b[MARKER_LEN], &length, 4);
    return b;
}

Bytes MakeBlock(int markerId, const Bytes& body)
{
    Bytes b = BlockHeader(markerId, (uint32_t)body.size());
    b.insert(b.end(), body.begin(), body.end());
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
    struct timespec written;
    return HostReadFile(path, out, &written, why);
}

/* Numbers the entries and checks the directory the merge would make. */
static std::string CheckPayloadFiles(const char* what, std::vector<InputFile>& files)
{
    if (files.empty()) return std::string(what) + " holds no file";
    std::vector<FileInfo> dir(files.size());
    for (size_t i = 0; i < files.size(); i++) {
        if (files[i].info.dwFileSize == 0) return std::string(what) + ": " + files[i].name + " is empty (0 bytes)";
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

namespace {

/* The deflated streams until the file's layout is known: in memory for a
 * small payload, else in a temporary file beside the output that no name
 * leads to (removed as it is closed, whatever happens). */
class Spool {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool()
    {
        if (f_) fclose(f_);
    }
    bool OpenFile(const std::string& beside, std::string* why)
    {
#ifdef _WIN32
        /* 'T' keeps it in the cache, 'D' deletes it when it is closed. */
        char* name = _tempnam(nullptr, "fpk");
        f_ = name ? fopen(name, "w+bTD") : nullptr;
        free(name);
#else
        std::string tmp = beside + ".spool-XXXXXX";
        std::vector<char> name(tmp.begin(), tmp.end());
        name.push_back(0);
        int fd = mkstemp(name.data());
        if (fd >= 0) {
            unlink(name.data());
            f_ = fdopen(fd, "w+b");
            if (f_ == nullptr) close(fd);
        }
#endif
        if (f_ == nullptr) {
            *why = "can not create a temporary file beside " + beside + ": " + strerror(errno);
            return false;
        }
        return true;
    }
    uint64_t Size() const { return size_; }
    bool Append(const uint8_t* p, size_t n, std::string* why)
    {
        size_ += n;
        if (f_ == nullptr) {
            mem_.insert(mem_.end(), p, p + n);
            return true;
        }
        if (fwrite(p, 1, n, f_) == n) return true;
        *why = std::string("can not write the temporary file: ") + strerror(errno);
        return false;
    }
    /* Switches from writing to reading. */
    bool Rewind(std::string* why)
    {
        if (f_ == nullptr || (fflush(f_) == 0 && fseek(f_, 0, SEEK_SET) == 0)) return true;
        *why = std::string("can not read the temporary file back: ") + strerror(errno);
        return false;
    }
    /* The next n bytes, in the order they were appended. */
    bool Read(uint8_t* p, size_t n, std::string* why)
    {
        if (f_ == nullptr) {
            memcpy(p, mem_.data() + readAt_, n);
            readAt_ += n;
            return true;
        }
        if (fread(p, 1, n, f_) == n) return true;
        *why = "can not read the temporary file back";
        return false;
    }

private:
    FILE* f_ = nullptr;
    Bytes mem_;
    uint64_t size_ = 0, readAt_ = 0;
};

/* Stands for a deflated block in the resource tree: its bytes are in the
 * spool. */
const uint8_t kSpooled[3] = {0, 0, 0};

/* Where the package goes: the file, or memory; the spooled blocks and
 * their sums. */
class PackageWriter : public PeOutput {
public:
    struct Block {
        Bytes header;           /* marker and length; empty for the bare stream */
        uint64_t size = 0;      /* the stream's */
        uint32_t sum = 0;       /* PartSum of header and stream */
    };
    Block blocks[3];            /* in spool order */
    Spool spool;
    HostOutFile* file = nullptr;
    Bytes* mem = nullptr;       /* instead of the file */
    uint64_t written = 0;

    int External(const uint8_t* p) const override
    {
        for (int i = 0; i < 3; i++)
            if (p == &kSpooled[i]) return i;
        return -1;
    }
    uint32_t ExternalSum(int i) const override { return blocks[i].sum; }
    bool Write(const uint8_t* p, size_t n, std::string* why) override
    {
        while (n > 0) {
            size_t k = std::min(n, (size_t)WRITE_PIECE - buf_.size());
            buf_.insert(buf_.end(), p, p + k);
            p += k;
            n -= k;
            if (buf_.size() >= WRITE_PIECE && !Flush(why)) return false;
        }
        return true;
    }
    /* The spooled blocks are written in the order they were spooled. */
    bool WriteExternal(int i, std::string* why) override
    {
        if (i != next_++ || (i == 0 && !spool.Rewind(why))) {
            if (why->empty()) *why = "the blocks are out of order";
            return false;
        }
        if (!Write(blocks[i].header.data(), blocks[i].header.size(), why)) return false;
        for (uint64_t left = blocks[i].size; left > 0;) {
            size_t room = WRITE_PIECE - buf_.size();
            size_t k = (size_t)std::min<uint64_t>(left, room), at = buf_.size();
            buf_.resize(at + k);
            if (!spool.Read(buf_.data() + at, k, why)) return false;
            left -= k;
            if (buf_.size() >= WRITE_PIECE && !Flush(why)) return false;
        }
        return true;
    }
    bool Finish(std::string* why) { return Flush(why); }

private:
    bool Flush(std::string* why)
    {
        if (mem) mem->insert(mem->end(), buf_.begin(), buf_.end());
        if (file && !file->Write(buf_.data(), buf_.size(), why)) return false;
        written += buf_.size();
        buf_.clear();
        return true;
    }
    Bytes buf_;
    int next_ = 0;
};

}  // namespace

bool ReadBuildInputs(const BuildSettings& s, BuildInputs* in, std::string* why)
{
    in->image.resize(1);
    if (!ReadWholeFile(s.templ, &in->templ, why) || !ReadWholeFile(s.stub, &in->stub, why)) return false;
    if (!ReadToolFolder(s.winTools, &in->win, why, s.sourceDateEpoch) ||
        !ReadToolFolder(s.dosTools, &in->dos, why, s.sourceDateEpoch))
        return false;
    return ReadInputFile(s.image, BaseName(s.image), &in->image[0], why, s.sourceDateEpoch);
}

/* What verify would find in what was written, build refuses to commit:
 * the written file read back as verify reads it (mapped, so memory stays
 * flat), or the package in memory; a stream whose bytes are the ones read
 * as they were made (`read`) is not inflated again. */
static bool CheckWritten(const PackageWriter& out, const ReadStreams* read, std::vector<std::string>* warnings,
                         std::string* why)
{
    HostFileView view;
    if (out.file && !view.Open(out.file->TemporaryPath(), why)) return false;
    PackageInfo check;
    InspectPackage(out.file ? view.View() : ByteView(*out.mem), &check, nullptr, read);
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
    return true;
}

static bool Assemble(const BuildSettings& s, BuildInputs& in, const std::string& outputPath, PackageWriter& out,
                     std::vector<std::string>* warnings, std::string* why)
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

    /* Blocks 2000, 2002 and 2001, in the order their bytes lie in the
     * file, deflated into the spool; the record goes as it is. */
    static const int kMarker[3] = {MARKER_DOS_EXE, MARKER_BIN_FILE, -1};
    static const int kPayload[3] = {0, 2, 1};   /* each one's place among 2000..2002 */
    const std::vector<InputFile>* payloads[3] = {&dos, &image, &win};
    /* Every check of the inputs has passed: the output's temporary file
     * is made only now. */
    if (out.file) {
        if (!out.file->Create(outputPath, true, why)) return false;
        if (MergedSize(dos) + MergedSize(image) + MergedSize(win) > SPOOL_IN_MEMORY &&
            !out.spool.OpenFile(outputPath, why))
            return false;
    }
    StreamCheck check(kPayload);
    if (!PiecePipeline().Run({payloads[0], payloads[1], payloads[2]}, s.threads,
                             [&](int b, const uint8_t* p, size_t n, std::string* e) {
                                 PackageWriter::Block& k = out.blocks[b];
                                 /* Parts of the block at their offsets in it: it lies at an even one. */
                                 k.sum += PeOutput::PartSum(ByteView(p, n), (kMarker[b] >= 0 ? BLOCK_HEADER_SIZE : 0) + k.size);
                                 k.size += n;
                                 check.Put(b, p, n);
                                 return out.spool.Append(p, n, e);
                             }, why)) {
        if (why->empty()) *why = "compression failed";
        return false;
    }
    const ReadStreams* read = check.Finish();
    ResNode spooled[3];
    for (int b = 0; b < 3; b++) {
        PackageWriter::Block& k = out.blocks[b];
        if (k.size > 0xFFFFFFFFu - BLOCK_HEADER_SIZE) {
            *why = "the package would pass 4 GB";
            return false;
        }
        if (kMarker[b] >= 0) {
            k.header = BlockHeader(kMarker[b], (uint32_t)k.size);
            k.sum += PeOutput::PartSum(k.header, 0);
        }
        spooled[b].leaf = true;
        spooled[b].bytes = &kSpooled[b];
        spooled[b].size = (uint32_t)(k.header.size() + k.size);
    }
    ResNode blocks[4] = {spooled[0], spooled[2], spooled[1], ResNode()};
    blocks[3].leaf = true;
    blocks[3].SetData(MakeBlock(MARKER_OPTION, Bytes((const uint8_t*)&rec, (const uint8_t*)&rec + sizeof rec)));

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
        ResNode idNode;
        /* The DOS program's scan ends at the last of its three blocks:
         * the Windows block's bytes lie behind them. */
        blocks[i].dataLast = id == RES_WIN_TOOLS;
        idNode.id = (uint32_t)id;
        idNode.children.push_back(blocks[i]);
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

    if (!WritePe(pe, root, in.stub, &out, why) || !out.Finish(why)) return false;
    return CheckWritten(out, read, warnings, why);
}

bool AssemblePackage(const BuildSettings& s, BuildInputs& in, Bytes* out, std::vector<std::string>* warnings,
                     std::string* why)
{
    PackageWriter w;
    w.mem = out;
    out->clear();
    return Assemble(s, in, "", w, warnings, why);
}

bool BuildPackageFile(const BuildSettings& s, const std::string& output, uint64_t* size,
                      std::vector<std::string>* warnings, std::string* why)
{
    BuildInputs in;
    HostOutFile file;
    PackageWriter w;
    w.file = &file;
    if (!ReadBuildInputs(s, &in, why) || !Assemble(s, in, output, w, warnings, why) ||
        !file.Commit(nullptr, nullptr, why))
        return false;
    *size = w.written;
    return true;
}

bool BuildPackage(const BuildSettings& s, Bytes* out, std::vector<std::string>* warnings,
                  std::string* why)
{
    BuildInputs in;
    return ReadBuildInputs(s, &in, why) && AssemblePackage(s, in, out, warnings, why);
}
