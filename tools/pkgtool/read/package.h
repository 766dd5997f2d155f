/* package.h -- reading a package back: blocks, record, payloads, faults
 *
 * A package is read as its two front ends read it: the DOS program's scan
 * for the marked blocks, the Windows loader's lookup for the resources.
 * Where the two disagree, that is a fault.  Streams are inflated piece by
 * piece and never held whole; each stops at PAYLOAD_SIZE_MAX.
 */
#ifndef PKGTOOL_PACKAGE_H
#define PKGTOOL_PACKAGE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "frontends.h"
#include "payload.h"
#include "pe.h"
#include "setinfo.h"
#include "verinfo.h"
#include "signature.h"

struct BlockInfo {
    int id = 0;
    bool marked = false;        /* the DOS program's scan handles it */
    uint64_t markerAt = 0;      /* file offset of the marker */
    uint32_t length = 0;        /* the header's length field */
    bool inResources = false;   /* the Windows loader finds it */
    uint64_t resourceAt = 0;    /* file offset of the resource's bytes */
    uint32_t resourceSize = 0;
};

struct EntryInfo {
    FileInfo info;
    uint32_t checkSum = 0;      /* of the data as found */
};

struct PayloadInfo {
    int id = 0;
    bool decoded = false;       /* the stream inflated and the directory is sound */
    uint32_t streamSize = 0;
    uint64_t streamAt = 0;      /* file offset of the stream */
    uint64_t payloadSize = 0;
    std::vector<EntryInfo> entries;
};

/* How often each marker begins in `file`, in one pass. */
void CountMarkers(ByteView file, size_t counts[MARKER_COUNT]);

struct PackageInfo {
    std::string arch;           /* the Windows program's (PeArchName); "" when unreadable */
    uint32_t stubSize = 0;      /* the DOS program as a file of its own (DosProgramOf) */
    uint32_t peHeaderAt = 0;    /* e_lfanew */
    bool peHeadersInDosHeader = false;  /* else behind the DOS program */
    size_t markerCount[MARKER_COUNT] = {0, 0, 0};
    BlockInfo blocks[4];        /* 2000..2003 */
    bool haveRecord = false;
    SetInfo record;
    PayloadInfo payloads[3];    /* 2000..2002 */
    bool haveVersion = false;   /* a version resource read whole */
    VersionInfo version;
    SignatureInfo signature;    /* the certificate table, when the file is signed */
    FrontEnds frontEnds;        /* named by the caller (NameFrontEnds): the known builds are outside bytes */
    std::vector<std::string> faults;
    std::vector<std::string> warnings;   /* what runs, but not as meant */
};

/* What a caller does with the payloads' data while InspectPackage inflates
 * them, so that each stream is inflated once (extract writes the files as
 * they come).  Start: the blocks are found, no stream is read yet; false
 * takes no data.  Entry and Data as WalkPayloadData's onEntry and onData,
 * for payload i (0..2), with the entry's directory record.  End: the
 * stream is done and p says what it holds (p.decoded: sound).  Entry and
 * Data give false to take no more of that payload's data: the reading goes
 * on unchanged. */
struct PayloadSink {
    virtual bool Start(const PackageInfo& pk) = 0;
    virtual bool Entry(int i, uint32_t entry, const FileInfo& info) = 0;
    virtual bool Data(int i, const uint8_t* p, size_t n) = 0;
    virtual void End(int i, const PayloadInfo& p) = 0;

protected:
    ~PayloadSink() = default;
};

/* Payload streams already read as InspectPackage reads them (the build
 * reads each stream as it writes it, beside the deflating): each one's
 * length and CRC-32, what it holds and the faults found.  InspectPackage
 * without a sink takes a stream of the file with these very bytes as
 * read. */
struct ReadStreams {
    bool have[3] = {false, false, false};
    uint32_t size[3] = {0, 0, 0}, crc[3] = {0, 0, 0};
    PayloadInfo payloads[3];
    std::vector<std::string> faults[3];
};

/* A stream's bytes as they come: up to n of them, 0 once all were given. */
typedef std::function<size_t(uint8_t* p, size_t n)> StreamSource;

/* Reads payload i's stream (0..2) from `source` to its end into `out`. */
void ReadStreamFrom(int i, const StreamSource& source, ReadStreams* out);

/* Analyses a package file completely; every fault found goes to faults.
 * Memory: the payloads' directories, never their data, and of the file
 * only the pages each pass is at (a mapped file gives back those behind,
 * PagesDone): a constant whatever the file's size (32 MB with the program,
 * about 13 MB measured), the directories aside.  `sink`, when given, gets
 * the payloads' data; `read`, streams already read. */
void InspectPackage(ByteView file, PackageInfo* info, PayloadSink* sink = nullptr, const ReadStreams* read = nullptr);

/* Whether any block is there, by its marker or as a resource: else the
 * file is no package at all. */
bool AnyBlock(const PackageInfo& pk);

/* Inflates a stream with a 1 KB window, handing the output on in pieces;
 * stops with a fault past `cap` bytes or when `sink` gives false.  False
 * with the reason when the stream is not one whole zlib stream. */
typedef std::function<bool(const uint8_t* p, size_t n)> ByteSink;
bool InflateStream(const uint8_t* p, size_t n, uint64_t cap, const ByteSink& sink, std::string* why);

/* The data of every entry of a decoded payload, in order: `onEntry` is
 * called once per entry (also for an empty one) before its data, `onData`
 * with its pieces.  False when a callback gives false or the stream fails. */
bool WalkPayloadData(ByteView file, const PayloadInfo& p,
                     const std::function<bool(uint32_t entry)>& onEntry,
                     const std::function<bool(const uint8_t* p, size_t n)>& onData, std::string* why);


const char* BlockName(int id);

/* The DOS program as a file of its own, in either layout (DosProgramOf:
 * what extract writes as dos-stub.exe); empty when there is none. */
Bytes DosProgramBytes(ByteView file, const PackageInfo& pk);

#endif
