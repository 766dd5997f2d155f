/* mzheader.h -- the DOS program's header as DOS's loader reads it
 *
 * A package is a DOS program and a Windows program in one file.  DOS loads
 * the load module that the MZ header names: from e_cparhdr paragraphs to
 * the end of e_cp pages of 512 bytes, the last one holding e_cblp bytes
 * (0: all 512).  Its relocations, e_crlc entries of 4 bytes at e_lfarlc,
 * must lie in the header.  The PE headers at e_lfanew either lie inside
 * that header, where a build puts them, or behind the whole DOS program.
 */
#ifndef FLASHPACK_MZHEADER_H
#define FLASHPACK_MZHEADER_H

#include <stddef.h>
#include <stdint.h>

/* Offsets of the MZ header's fields; MZ_FIELDS bytes hold them all. */
enum {
    MZ_CBLP = 2, MZ_CP = 4, MZ_CRLC = 6, MZ_CPARHDR = 8, MZ_LFARLC = 0x18, MZ_LFANEW = 0x3C, MZ_FIELDS = 0x40,
    MZ_PAGE = 512, MZ_PARAGRAPH = 16
};

/* What DOS reads of an MZ header: where the load module starts (bytes),
 * where the image ends, the last page's count (e_cblp) and the
 * relocation table. */
struct MzHeader {
    uint32_t header;
    uint32_t image;
    uint32_t lastPage;
    uint32_t relocAt;
    uint32_t relocCount;
};

enum MzFault {
    MZ_OK = 0,
    MZ_NOT_MZ,            /* fewer than 64 bytes, or no "MZ" */
    MZ_LAST_PAGE_OVER,    /* e_cblp more than a page holds */
    MZ_IMAGE_OUTSIDE,     /* the image ends before its header or past the bytes given */
    MZ_RELOCS_OUTSIDE     /* the relocation table does not lie inside the header */
};

/* Reads the header of the MZ program in the first n bytes of p into *mz
 * (as far as there are fields) and gives MZ_OK when DOS loads a program
 * whose image lies in those bytes, or the fault. */
int ReadMzFields(const uint8_t* p, size_t n, MzHeader* mz);

/* How DOS finds the DOS program of a package whose PE headers take
 * lfanew..peEnd, in a file whose first `headerArea` bytes the Windows
 * loader takes for its headers. */
enum DosProgramPlace {
    DOS_PE_IN_HEADER = 0,   /* the PE headers lie inside the DOS program's header */
    DOS_BEFORE_PE,          /* the whole DOS program lies before the PE headers */
    DOS_LFANEW_IN_FIELDS,   /* e_lfanew points into the MZ header's own fields */
    DOS_NOT_LOADED,         /* the header before the PE headers is refused (*fault) */
    DOS_EMPTY_MODULE        /* the program before the PE headers has no load module */
};
int PlaceDosProgram(const uint8_t* file, size_t headerArea, uint32_t lfanew, uint64_t peEnd, MzHeader* mz,
                    int* fault);

#endif
