/* payload.h -- the merged payload: a count, a directory, the files' bytes
 *
 *   0            u32 entry count N
 *   4            N x FileInfo (300 bytes each)
 *   4 + 300 N    entry 0's bytes, entry 1's bytes, ...
 */
#ifndef FLASHPACK_PAYLOAD_H
#define FLASHPACK_PAYLOAD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* A name field of 260 bytes: Windows' MAX_PATH, the width stored payloads
 * were written with. */
enum { PAYLOAD_COUNT_SIZE = 4, FILEINFO_SIZE = 300, PAYLOAD_NAME_MAX = 260 };

#pragma pack(push, 1)
/* Same layout as the Win32 FILETIME: 100 ns ticks since 1601, low half first.
 * The Windows program applies the times as stored; the DOS program does
 * not apply them. */
struct FileTime64 {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

struct FileInfo {
    uint32_t dwIndex;           /* i for entry i; readers go by position */
    uint32_t dwCheckSum;        /* FileCheckSum of the data; upper 16 bits zero */
    FileTime64 ftCreationTime;
    FileTime64 ftLastAccessTime;
    FileTime64 ftLastWriteTime;
    uint32_t dwReserved;
    uint32_t dwFileSize;        /* at least 1: the Windows program refuses 0
                                   (kMsgBadSize) */
    char szFileName[PAYLOAD_NAME_MAX];
};
#pragma pack(pop)

static_assert(sizeof(FileInfo) == FILEINFO_SIZE, "FileInfo is 300 bytes");
static_assert(offsetof(FileInfo, ftCreationTime) == 8, "ftCreationTime");
static_assert(offsetof(FileInfo, dwFileSize) == 36, "dwFileSize");
static_assert(offsetof(FileInfo, szFileName) == 40, "szFileName");

/* Faults that make a payload unusable.  The reader refuses them before it
 * writes any file of the payload. */
enum PayloadFault {
    PAYLOAD_OK = 0,
    PAYLOAD_TOO_MANY,           /* more entries than the reader holds */
    PAYLOAD_DIR_PAST_END,       /* the directory runs past the payload's end */
    PAYLOAD_DATA_PAST_END,      /* the entries' data runs past the payload's end */
    PAYLOAD_NAME_UNTERMINATED,  /* no NUL inside the 260 bytes of a name */
    PAYLOAD_NAME_INVALID,       /* empty, a device, holding \ / : or a character
                                   DOS forbids (* ? < > | " + = , ; [ ], control
                                   characters), or ending in a dot or blank */
    PAYLOAD_NAME_DUPLICATE,     /* two entries Windows takes for one name */
    PAYLOAD_NO_MEMORY           /* no memory to check the directory */
};

/* Messages of the Windows reader for the payloads it refuses, word for
 * word, slips included: the texts users have always been shown. */
extern const char kMsgNoData[];     /* decompressed payload of zero bytes */
extern const char kMsgNoFiles[];    /* entry count 0 */
extern const char kMsgBadSize[];    /* an entry of size 0 */

/* The message for a PayloadFault, in the same style. */
const char* PayloadFaultText(int fault);

/* Whether the payload of `payloadSize` bytes can hold a directory of `count`
 * entries; maxEntries 0 means no limit of the reader's own. */
int CheckPayloadCount(uint32_t count, uint32_t payloadSize, uint32_t maxEntries);

/* Checks one name field: 0 or a PAYLOAD_NAME_* fault. */
int CheckPayloadName(const char name[PAYLOAD_NAME_MAX]);

/* Checks a whole directory against the payload's size: the count (as
 * CheckPayloadCount), every name, uniqueness (letter case ignored, as
 * Windows compares names) and that the data fits; in O(n log n).  On a
 * fault, *badEntry (if given) receives the first entry concerned. */
int CheckPayloadDirectory(uint32_t count, const FileInfo* dir, uint32_t payloadSize,
                          uint32_t maxEntries, uint32_t* badEntry);

/* Two payloads that land in one folder (the image and the Windows tools in
 * the Windows program's extraction folder): PAYLOAD_NAME_DUPLICATE when
 * an entry of `b` has the name of an entry of `a`, letter case ignored as
 * Windows and DOS compare names, with *inB (if given) the first such entry
 * of b; PAYLOAD_OK when none does; PAYLOAD_NO_MEMORY when there is no
 * memory to compare them.  Each directory on its own must have passed
 * CheckPayloadDirectory. */
int CheckSharedFolder(uint32_t countA, const FileInfo* a, uint32_t countB, const FileInfo* b, uint32_t* inB);

/* Adds every byte of p[0..n) to sum and returns the new 32-bit sum; the
 * checksum of a file is the low 16 bits of its sum from 0: the check that
 * stored payloads carry and both front ends compare the image with. */
uint32_t ByteSum(const void* p, uint32_t n, uint32_t sum);

/* Checksum of a file on disk; 0 for a missing or empty file. */
uint32_t FileCheckSum(const char* path);

/* The same for a file the caller has opened for reading ("rb"). */
uint32_t StreamCheckSum(FILE* f);

#endif
