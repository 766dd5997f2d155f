/* setinfo.h -- the option record and the header of the package blocks
 *
 * A package carries four blocks as resources of type "SETUP":
 *   2000  DOS tools     marker, length, zlib stream
 *   2001  Windows tools zlib stream only (no header)
 *   2002  BIOS image    marker, length, zlib stream
 *   2003  option record marker, length (1452), SetInfo
 * The DOS program finds 2000, 2002 and 2003 by their markers in its own file.
 */
#ifndef FLASHPACK_SETINFO_H
#define FLASHPACK_SETINFO_H

#include <stddef.h>
#include <stdint.h>

#include "fields.h"
#include "pkglimits.h"

enum {
    RES_DOS_TOOLS = 2000,
    RES_WIN_TOOLS = 2001,
    RES_IMAGE = 2002,
    RES_OPTION = 2003,
    /* Twelve marker characters, no terminator, then a u32 length: the
     * header stored packages carry. */
    MARKER_LEN = 12,
    BLOCK_HEADER_SIZE = 16,
    SETINFO_SIZE = 1452,
    /* A 1 KB window: packages are made with it, and the DOS program's
     * inflater (7,120 bytes with it) must fit its 64 KB segment (link.ld). */
    PACKAGE_WINDOW_BITS = 10
};

#pragma pack(push, 1)
struct SetInfo {
    uint32_t dwOption;
    RECORD_TEXT_LIST(RECORD_TEXT_MEMBER)   /* szAutoExecFile .. szMEVersion */
};

struct BlockHeader {
    char szMarker[MARKER_LEN];  /* no terminator */
    uint32_t dwLength;          /* bytes of body that follow; of the front
                                   ends only the DOS program reads it, for
                                   2000 and 2002 */
};
#pragma pack(pop)

static_assert(sizeof(SetInfo) == 1452, "SetInfo is 1452 bytes");
static_assert(offsetof(SetInfo, szAutoExecFile) == 4, "szAutoExecFile");
static_assert(offsetof(SetInfo, szAutoExecFileDOS) == 524, "szAutoExecFileDOS");
static_assert(offsetof(SetInfo, szBinFile) == 1044, "szBinFile");
static_assert(offsetof(SetInfo, szBiosInfo) == 1304, "szBiosInfo");
static_assert(offsetof(SetInfo, szMEVersion) == 1432, "szMEVersion");
static_assert(sizeof(BlockHeader) == BLOCK_HEADER_SIZE, "block header");

/* The three markers, in the order of their resource ids. */
enum MarkerId { MARKER_DOS_EXE = 0, MARKER_BIN_FILE = 1, MARKER_OPTION = 2, MARKER_COUNT = 3 };

/* Spells marker `id` into out[0..11] (no terminator).  The markers are
 * assembled at run time: a program that held one as contiguous bytes would
 * find itself when the DOS program scans its own file. */
void MakeMarker(int id, char out[MARKER_LEN]);

/* The marker that begins at p (12 readable bytes), or -1. */
int MatchMarker(const unsigned char* p);

/* Copies the option record out of block 2003 (header included) into *out and
 * returns its option word.  A missing or empty block gives 0 and leaves *out
 * untouched; a short block fills what it holds and leaves the rest zero.
 * Marker and length field are not checked: the Windows program takes the
 * record by its place in the resource, as it always has. */
uint32_t CopyOptionRecord(const void* block, uint32_t size, SetInfo* out);

#endif
