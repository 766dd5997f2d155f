/* payload.cpp -- checks of a merged payload's directory, and checksums */
#include "payload.h"

#include <stdlib.h>
#include <string.h>

#include "text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char kMsgNoData[] = "No data in the decompressed data file, extracting process aborted!";
const char kMsgNoFiles[] = "No file require to extract, process aborted!";
const char kMsgBadSize[] = "Invalid data file size, extracting process aborted!";

const char* PayloadFaultText(int fault)
{
    switch (fault) {
    case PAYLOAD_OK: return "";
    /* The front ends have always told a check without memory this way. */
    case PAYLOAD_TOO_MANY:
    case PAYLOAD_NO_MEMORY: return "Too many files in the data file, extracting process aborted!";
    case PAYLOAD_DIR_PAST_END: return "The file list runs past the end of the data file, extracting process aborted!";
    case PAYLOAD_DATA_PAST_END: return "The file data runs past the end of the data file, extracting process aborted!";
    case PAYLOAD_NAME_UNTERMINATED: return "Unterminated file name in the data file, extracting process aborted!";
    case PAYLOAD_NAME_INVALID: return "Invalid file name in the data file, extracting process aborted!";
    case PAYLOAD_NAME_DUPLICATE: return "Duplicate file name in the data file, extracting process aborted!";
    }
    return "Damaged data file, extracting process aborted!";
}

int CheckPayloadCount(uint32_t count, uint32_t payloadSize, uint32_t maxEntries)
{
    if (maxEntries != 0 && count > maxEntries) return PAYLOAD_TOO_MANY;
    if (payloadSize < PAYLOAD_COUNT_SIZE) return PAYLOAD_DIR_PAST_END;
    if (count > (payloadSize - PAYLOAD_COUNT_SIZE) / FILEINFO_SIZE) return PAYLOAD_DIR_PAST_END;
    return PAYLOAD_OK;
}

/* DOS and Windows take these names for devices in every folder, with any
 * extension: a file of such a name would be written to the device. */
static int IsDeviceName(const char* name)
{
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    size_t n = 0;
    while (name[n] != 0 && name[n] != '.') n++;
    while (n > 0 && name[n - 1] == ' ') n--;
    char base[8];
    if (n == 0 || n >= sizeof base) return 0;
    for (size_t i = 0; i < n; i++) base[i] = AsciiUpper(name[i]);
    base[n] = 0;
    for (size_t i = 0; i < sizeof kDevices / sizeof kDevices[0]; i++)
        if (strcmp(base, kDevices[i]) == 0) return 1;
    return n == 4 && (strncmp(base, "COM", 3) == 0 || strncmp(base, "LPT", 3) == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

int CheckPayloadName(const char name[PAYLOAD_NAME_MAX])
{
    size_t n = 0;
    while (n < PAYLOAD_NAME_MAX && name[n] != 0) n++;
    if (n == PAYLOAD_NAME_MAX) return PAYLOAD_NAME_UNTERMINATED;
    if (n == 0) return PAYLOAD_NAME_INVALID;
    /* Beside folder and drive or stream separators: what a DOS directory
     * call would take as a pattern (* ?), and the other characters DOS
     * does not allow in a name, control characters among them (a superset
     * of what Windows refuses). */
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)name[i] < 0x20 || strchr("\\/:*?<>|\"+=,;[]", name[i]))
            return PAYLOAD_NAME_INVALID;
    /* Windows drops trailing dots and blanks (so "." and ".." too): the file
     * would get another name than the entry's. */
    if (name[n - 1] == '.' || name[n - 1] == ' ') return PAYLOAD_NAME_INVALID;
    if (IsDeviceName(name)) return PAYLOAD_NAME_INVALID;
    return PAYLOAD_OK;
}

#ifdef ZLIBENGINE_DOS
/* The DOS build: its tables hold at most DOS_PAYLOAD_MAX entries and its
 * directories are checked against that limit first, so comparing each
 * pair costs less code than a sort, and nothing is allocated. */
static int FirstDuplicate(const FileInfo* dir, uint32_t n, uint32_t* first)
{
    for (*first = 0; *first < n; ++*first)
        for (uint32_t j = 0; j < *first; j++)
            if (EqualIgnoringCase(dir[*first].szFileName, dir[j].szFileName, PAYLOAD_NAME_MAX)) return 1;
    return 1;
}
#else
/* Orders entries by name as Windows compares names (letter case ignored;
 * a name with trailing dots or blanks is refused before it would count),
 * equal names by position.  Only the 260 bytes of a name are read. */
static int Before(const FileInfo* dir, uint32_t x, uint32_t y)
{
    const char *a = dir[x].szFileName, *b = dir[y].szFileName;
    size_t i = 0;
    while (i + 1 < PAYLOAD_NAME_MAX && a[i] && AsciiUpper(a[i]) == AsciiUpper(b[i])) i++;
    unsigned char ca = (unsigned char)AsciiUpper(a[i]), cb = (unsigned char)AsciiUpper(b[i]);
    return ca != cb ? ca < cb : x < y;
}

/* *first: the first entry (by position) whose name an earlier entry
 * already has, n when there is none.  A heap sort of their
 * indices keeps this O(n log n).  0 when there is no memory for them. */
static int FirstDuplicate(const FileInfo* dir, uint32_t n, uint32_t* first)
{
    uint32_t* idx = (uint32_t*)malloc((n ? n : 1) * sizeof(uint32_t));
    if (idx == NULL) return 0;
    for (uint32_t i = 0; i < n; i++) idx[i] = i;
    /* n / 2 sift-downs build the heap, then n take its largest off. */
    for (uint32_t k = n + n / 2; k-- > 0;) {
        uint32_t root = k - n, end = n, t;
        if (k < n) {
            t = idx[0];
            idx[0] = idx[k];
            idx[k] = t;
            root = 0;
            end = k;
        }
        for (uint32_t child; (child = 2 * root + 1) < end; root = child) {
            if (child + 1 < end && Before(dir, idx[child], idx[child + 1])) child++;
            if (!Before(dir, idx[root], idx[child])) break;
            t = idx[root];
            idx[root] = idx[child];
            idx[child] = t;
        }
    }
    *first = n;
    for (uint32_t k = 1; k < n; k++)
        if (idx[k] < *first && EqualIgnoringCase(dir[idx[k - 1]].szFileName, dir[idx[k]].szFileName, PAYLOAD_NAME_MAX))
            *first = idx[k];
    free(idx);
    return 1;
}
#endif

int CheckPayloadDirectory(uint32_t count, const FileInfo* dir, uint32_t payloadSize,
                          uint32_t maxEntries, uint32_t* badEntry)
{
    int fault = CheckPayloadCount(count, payloadSize, maxEntries);
    uint32_t dup = 0;
    if (fault == PAYLOAD_OK && !FirstDuplicate(dir, count, &dup)) fault = PAYLOAD_NO_MEMORY;
    if (fault != PAYLOAD_OK) {
        if (badEntry) *badEntry = 0;
        return fault;
    }
    uint32_t room = payloadSize - PAYLOAD_COUNT_SIZE - count * FILEINFO_SIZE;
    for (uint32_t i = 0; i < count; i++) {
        if (badEntry) *badEntry = i;
        fault = CheckPayloadName(dir[i].szFileName);
        if (fault != PAYLOAD_OK) return fault;
        if (i == dup) return PAYLOAD_NAME_DUPLICATE;
        if (dir[i].dwFileSize > room) return PAYLOAD_DATA_PAST_END;
        room -= dir[i].dwFileSize;
    }
    return PAYLOAD_OK;
}

#ifndef ZLIBENGINE_DOS
/* Not in the DOS build: the DOS program checks its names as DOS opens them
 * (dosname.h), and a second caller would cost it FirstDuplicate inlined. */
int CheckSharedFolder(uint32_t countA, const FileInfo* a, uint32_t countB, const FileInfo* b, uint32_t* inB)
{
    /* One directory of both, a's entries first: the first entry that an
     * earlier one names is b's, since neither repeats a name of its own. */
    uint32_t n = countA + countB, first = 0;
    if (n < countA) return PAYLOAD_TOO_MANY;
    FileInfo* both = (FileInfo*)malloc((n ? n : 1) * sizeof(FileInfo));
    if (both == NULL) return PAYLOAD_NO_MEMORY;
    if (countA) memcpy(both, a, countA * sizeof(FileInfo));
    if (countB) memcpy(both + countA, b, countB * sizeof(FileInfo));
    int ok = FirstDuplicate(both, n, &first);
    free(both);
    if (!ok) return PAYLOAD_NO_MEMORY;
    if (first >= n) return PAYLOAD_OK;
    if (inB) *inB = first >= countA ? first - countA : 0;
    return PAYLOAD_NAME_DUPLICATE;
}
#endif

uint32_t ByteSum(const void* p, uint32_t n, uint32_t sum)
{
    const unsigned char* b = (const unsigned char*)p;
    uint32_t i = 0;
#if defined(__SSE2__)
    /* 64 bytes a step, each 16 summed by one PSADBW into two 64-bit lanes:
     * the loop keeps up with memory, where the byte loop is a fifth of
     * verify's time.  The sum wraps the same, modulo 2^32. */
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 64 <= n; i += 64) {
        __m128i a = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(b + i)), zero);
        __m128i c = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(b + i + 16)), zero);
        __m128i d = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(b + i + 32)), zero);
        __m128i e = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(b + i + 48)), zero);
        acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_add_epi64(a, c), _mm_add_epi64(d, e)));
    }
    sum += (uint32_t)_mm_cvtsi128_si32(acc) + (uint32_t)_mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc));
#endif
    for (; i < n; i++) sum += b[i];
    return sum;
}
