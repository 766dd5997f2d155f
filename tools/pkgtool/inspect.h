/* inspect.h -- reading a package back: blocks, record, payloads, faults */
#ifndef PKGTOOL_INSPECT_H
#define PKGTOOL_INSPECT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "payload.h"
#include "pe.h"
#include "setinfo.h"

struct BlockInfo {
    int id = 0;
    bool marked = false;        /* found by its marker */
    uint64_t markerAt = 0;      /* file offset of the marker */
    uint32_t length = 0;        /* the header's length field */
    bool inResources = false;   /* found as a SETUP resource */
    uint64_t resourceAt = 0;    /* file offset of the resource's bytes */
    uint32_t resourceSize = 0;
};

struct EntryInfo {
    FileInfo info;
    uint32_t dataAt = 0;        /* offset of the data in the payload */
    uint32_t checkSum = 0;      /* of the data as found */
};

struct PayloadInfo {
    int id = 0;
    bool decoded = false;       /* the stream inflated and the directory is sound */
    uint32_t streamSize = 0;
    Bytes payload;
    std::vector<EntryInfo> entries;
};

struct PackageInfo {
    std::string arch;           /* the Windows program's (PeArchName); "" when unreadable */
    uint32_t stubSize = 0;      /* e_lfanew: the DOS program and its padding */
    size_t markerCount[MARKER_COUNT] = {0, 0, 0};
    BlockInfo blocks[4];        /* 2000..2003 */
    bool haveRecord = false;
    SetInfo record;
    PayloadInfo payloads[3];    /* 2000..2002 */
    std::vector<std::string> faults;
};

/* Analyses a package file completely; every fault found goes to faults. */
void InspectPackage(const Bytes& file, PackageInfo* info);

/* Inflates a whole stream with a 1 KB window; false with the reason. */
bool InflateStream(const uint8_t* p, size_t n, Bytes* out, std::string* why);

const char* BlockName(int id);

#endif
