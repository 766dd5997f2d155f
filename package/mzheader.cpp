/* mzheader.cpp -- the DOS program's header as DOS's loader reads it */
#include "mzheader.h"

#include <string.h>

static uint32_t Le16(const uint8_t* p) { return (uint32_t)(p[0] | p[1] << 8); }

int ReadMzFields(const uint8_t* p, size_t n, MzHeader* mz)
{
    memset(mz, 0, sizeof *mz);
    if (n < MZ_FIELDS || p[0] != 'M' || p[1] != 'Z') return MZ_NOT_MZ;
    uint32_t pages = Le16(p + MZ_CP);
    mz->lastPage = Le16(p + MZ_CBLP);
    mz->header = Le16(p + MZ_CPARHDR) * MZ_PARAGRAPH;
    mz->relocCount = Le16(p + MZ_CRLC);
    mz->relocAt = Le16(p + MZ_LFARLC);
    if (mz->lastPage >= MZ_PAGE) return MZ_LAST_PAGE_OVER;
    /* At most 65535 pages: 32 MB, so the sums fit 32 bits. */
    mz->image = pages == 0 ? 0 : (pages - 1) * MZ_PAGE + (mz->lastPage ? mz->lastPage : MZ_PAGE);
    if (mz->image < mz->header || mz->image > n) return MZ_IMAGE_OUTSIDE;
    if (mz->relocCount && mz->relocAt + 4 * mz->relocCount > mz->header) return MZ_RELOCS_OUTSIDE;
    return MZ_OK;
}

int PlaceDosProgram(const uint8_t* file, size_t headerArea, uint32_t lfanew, uint64_t peEnd, MzHeader* mz,
                    int* fault)
{
    *fault = MZ_OK;
    if (lfanew >= MZ_FIELDS && ReadMzFields(file, headerArea, mz) == MZ_OK && peEnd <= mz->header)
        return DOS_PE_IN_HEADER;
    /* Else DOS must find its whole program before the PE headers: a header
     * that ends inside them, or an image that reaches into them or past
     * the file, has DOS run bytes that are no DOS program. */
    if (lfanew < MZ_FIELDS) return DOS_LFANEW_IN_FIELDS;
    if ((*fault = ReadMzFields(file, lfanew, mz)) != MZ_OK) return DOS_NOT_LOADED;
    return mz->image == mz->header ? DOS_EMPTY_MODULE : DOS_BEFORE_PE;
}
