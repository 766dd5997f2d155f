/* extract.cpp -- the DOS program finds its blocks by their markers in its
 * own file and unpacks them into the current folder */
#include <stdlib.h>
#include <string.h>

#include "dosname.h"
#include "dosrt.h"
#include "payload.h"
#include "scan.h"
#include "stages.h"
#include "tables.h"
#include "text.h"
#include "zlibengn.h"

namespace {

/* A window of the program file held in the transfer buffer. */
struct Chunk {
    const char* path;
    const char* name;   /* the program file's own name, without its folder */
    FILE* f;
    rt_block* buf;
    uint32_t size;      /* of the file */
    uint32_t base, len; /* file offset and bytes held; len 0: nothing held */
};

void Load(Chunk* c, uint32_t pos)
{
    fseek(c->f, (long)pos, SEEK_SET);
    c->base = pos;
    c->len = rt_block_read(c->buf, TRANSFER_SIZE, c->f);
}

/* The first '$' at or after pos, or the file size. */
uint32_t NextDollar(Chunk* c, uint32_t pos)
{
    while (pos < c->size) {
        if (c->len == 0 || pos < c->base || pos >= c->base + c->len) {
            Load(c, pos);
            if (c->len == 0) break;
        }
        uint32_t i = rt_block_find_byte(c->buf, pos - c->base, c->len, '$');
        if (i < c->len) return c->base + i;
        pos = c->base + c->len;
    }
    return c->size;
}

/* The marker that begins at offset o, or -1; bytes past the end count as 0. */
int MarkerAt(Chunk* c, uint32_t o)
{
    if (o + MARKER_LEN > c->base + c->len && c->base + c->len < c->size) Load(c, o);
    unsigned char window[MARKER_LEN];
    memset(window, 0, sizeof window);
    uint32_t have = c->base + c->len - o;   /* at least 1: o lies in the chunk */
    rt_block_get(c->buf, o - c->base, window, have < (uint32_t)MARKER_LEN ? have : (uint32_t)MARKER_LEN);
    return MatchMarker(window);
}

/* Reads k bytes at offset p of f into the buffer's start; where f ends
 * early the rest of the k bytes are zeros.  The fill is only needed then. */
uint32_t ReadPadded(FILE* f, uint32_t p, uint32_t k, rt_block* buf)
{
    fseek(f, (long)p, SEEK_SET);
    uint32_t got = rt_block_read(buf, k, f);
    if (got < k) {
        rt_block_fill(buf, 0, k);
        fseek(f, (long)p, SEEK_SET);
        got = rt_block_read(buf, got, f);
    }
    return got;
}

/* Copies n bytes from offset p of src to dst through the buffer; where src
 * ends early the target gets zeros, so it always receives n bytes.  Gives 0
 * when a write came up short. */
int ChunkCopy(FILE* src, uint32_t p, uint32_t n, FILE* dst, rt_block* buf)
{
    while (n) {
        StopIfInterrupted();
        uint32_t k = n < (uint32_t)TRANSFER_SIZE ? n : (uint32_t)TRANSFER_SIZE;
        ReadPadded(src, p, k, buf);
        if (rt_block_write(buf, k, dst) != k) return 0;
        p += k;
        n -= k;
    }
    return 1;
}

/* Closes a file written by this run; a short write before (ok 0) or a
 * failed close ends the run before any tool has run. */
void FinishWrite(FILE* f, int ok, const char* name)
{
    if (fclose(f) != 0) ok = 0;
    if (!ok) {
        printf("\nDisk full or write error on %s.", name);
        ExtractFailExit();
    }
}

uint32_t ReadU32(FILE* f)
{
    unsigned char b[4] = {0, 0, 0, 0};
    fread(b, 1, 4, f);
    return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

int16_t unzip(const char* input, const char* output)
{
    ZlibEngine engine;
    return (int16_t)engine.unzip(input, output);
}

enum { NAME_KEPT = -1 };

/* Names as DOS opens them: none the program file's own, none another
 * entry's of either payload; and no kept file of the user's of an entry's
 * name (NAME_KEPT, told why). */
__attribute__((noinline)) int NameFault(const FileInfo* table, uint32_t n, const char* self)
{
    for (uint32_t i = 0; i < n; i++) {
        const char* name = table[i].szFileName;
        if (SameDosFile(name, self)) return PAYLOAD_NAME_INVALID;
        /* Slots past a table's count are empty. */
        for (int k = 0; k < 2 * DOS_PAYLOAD_MAX; k++) {
            const FileInfo* o = k < DOS_PAYLOAD_MAX ? &fiA[k] : &fiB[k - DOS_PAYLOAD_MAX];
            if (o != &table[i] && o->szFileName[0] && SameDosFile(name, o->szFileName)) return PAYLOAD_NAME_DUPLICATE;
        }
        if (KeptFile(name)) return NAME_KEPT;
    }
    return PAYLOAD_OK;
}

/* A fault's text (KeptFile told its own), then the failure exit. */
__attribute__((noinline)) void RefuseFault(int fault)
{
    if (fault > 0) printf("\n%s", PayloadFaultText(fault));
    ExtractFailExit();
}

/* Splits a decompressed payload into its files.  The directory is checked
 * again as a whole, now against the payload's real size, before any file of
 * it is written; a name the program file has itself would replace the
 * running package. */
void SplitPayload(const char* name, FileInfo* table, int16_t* count, uint8_t* created,
                  const char* self, rt_block* buf)
{
    FILE* f = fopen(name, "r+b");
    if (f == NULL) {
        printf("\nFail to open %s.", name);
        ExtractFailExit();
    }
    fseek(f, 0L, SEEK_END);
    uint32_t size = (uint32_t)ftell(f);
    fseek(f, 0L, SEEK_SET);
    uint32_t n = ReadU32(f);
    memset(table, 0, DOS_PAYLOAD_MAX * sizeof(FileInfo));
    int fault = CheckPayloadCount(n, size, DOS_PAYLOAD_MAX);
    if (fault == PAYLOAD_OK) {
        for (uint32_t i = 0; i < n; i++) {
            fseek(f, (long)(PAYLOAD_COUNT_SIZE + FILEINFO_SIZE * i), SEEK_SET);
            fread(&table[i], 1, FILEINFO_SIZE, f);
        }
        fault = CheckPayloadDirectory(n, table, size, DOS_PAYLOAD_MAX, NULL);
        if (fault == PAYLOAD_OK) fault = NameFault(table, n, self);
    }
    if (fault != PAYLOAD_OK) {
        memset(table, 0, DOS_PAYLOAD_MAX * sizeof(FileInfo));
        fclose(f);
        RefuseFault(fault);
    }
    *count = (int16_t)n;
    uint32_t p = PAYLOAD_COUNT_SIZE + FILEINFO_SIZE * n;
    for (uint32_t i = 0; i < n; i++) {
        FILE* out = CreateFresh(table[i].szFileName);
        if (out == NULL) {
            fclose(f);
            printf("\nFail to create %s.", table[i].szFileName);
            ExtractFailExit();
        }
        *created |= (uint8_t)(1u << i);
        FinishWrite(out, ChunkCopy(f, p, table[i].dwFileSize, out, buf), table[i].szFileName);
        p += table[i].dwFileSize;
    }
    fclose(f);
}

struct PackageBlock {
    int copy;               /* work file of the compressed stream */
    int unpacked;           /* work file of the merged payload */
    const char* openFail;
    const char* separate;
    const char* decompress;
    const char* error;
    FileInfo* table;
    int16_t* count;
    uint8_t* created;
};

const PackageBlock kDosBlock = {
    WORK_DOSEXE, WORK_UDOSEXE, "\nFail to open compress flash file.",
    "\nSeparate the compress exe file.", "\nDecompress the exe file.", "\nError! udosexe = %d\n",
    fiA, &TotalCountA, &CreatedA};
const PackageBlock kBinBlock = {
    WORK_BIN, WORK_UBIN, "\nFail to open compress bin file.",
    "\nSeparate the compress bin file", "\nDecompress the bin file.", "\nError! unbin = %d\n",
    fiB, &TotalCountB, &CreatedB};

/* A package block at offset o: copy, decompress, split.  Gives the scan
 * position the block leaves (its length field's offset plus its length). */
uint32_t HandlePackage(const PackageBlock& b, Chunk* c, uint32_t o)
{
    uint32_t lenOff = o + MARKER_LEN;
    fseek(c->f, (long)lenOff, SEEK_SET);
    uint32_t n = PackageLength(o, ReadU32(c->f), c->size);
    const char* copy = kWorkFiles[b.copy];
    FILE* out = CreateWorkFile(b.copy);
    if (out == NULL) {
        fclose(c->f);
        printf("%s", b.openFail);
        ExtractFailExit();
    }
    printf("%s", b.separate);
    FinishWrite(out, ChunkCopy(c->f, lenOff + 4, n, out, c->buf), copy);
    uint32_t next = PackageBlockEnd(o, n);

    /* The engine writes into a fresh file of this run's. */
    const char* unpacked = kWorkFiles[b.unpacked];
    out = CreateWorkFile(b.unpacked);
    if (out == NULL) {
        printf("\nFail to create %s.", unpacked);
        ExtractFailExit();
    }
    FinishWrite(out, 1, unpacked);
    printf("\nCompression Library(Zlib)source code");
    printf("\n(C) 1995-2003 Jean-loup Gailly and Mark Adler");
    printf("%s", b.decompress);
    /* The program file is closed while the engine runs: its handle and its
     * buffer's far block are the engine's files' then. */
    fclose(c->f);
    ret = unzip(copy, unpacked);
    StopIfInterrupted();
    if (ret != 0) {
        printf(b.error, ret);
        if (ret == ZE_WRITE_FAILED) printf("\nDisk full or write error on %s.", unpacked);   /* the engine's failed write */
        ExtractFailExit();
    }
    RemoveWorkFile(b.copy);
    SplitPayload(unpacked, b.table, b.count, b.created, c->name, c->buf);
    RemoveWorkFile(b.unpacked);
    c->f = fopen(c->path, "r+b");
    if (c->f == NULL) {
        printf("\nOpen selffile fail!");
        ExtractFailExit();
    }
    return next;
}

/* The start of a payload: its count and the largest directory a table
 * holds. */
enum { DIR_BYTES = PAYLOAD_COUNT_SIZE + FILEINFO_SIZE * DOS_PAYLOAD_MAX };

/* The first DIR_BYTES of the stream in the next `n` bytes of f, inflated
 * from at most ZE_BUFFER_SIZE of them, at the start of a buffer to free;
 * *size is the payload's size when the stream ended within them, else
 * 0xFFFFFFFF.  NULL when the stream cannot be read that far (the unpacking
 * then tells why) or there is no memory. */
unsigned char* ReadDirectory(FILE* f, uint32_t n, uint32_t* size)
{
    unsigned char* buf = (unsigned char*)calloc(1, DIR_BYTES + ZE_BUFFER_SIZE);
    if (buf == NULL) return NULL;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    zs.next_in = buf + DIR_BYTES;
    zs.avail_in = (uInt)fread(zs.next_in, 1, n < (uint32_t)ZE_BUFFER_SIZE ? n : (uint32_t)ZE_BUFFER_SIZE, f);
    zs.next_out = buf;
    zs.avail_out = DIR_BYTES;
    int err = inflateInit2(&zs, PACKAGE_WINDOW_BITS);
    if (err == Z_OK) err = inflate(&zs, Z_NO_FLUSH);
    inflateEnd(&zs);
    *size = err == Z_STREAM_END ? DIR_BYTES - zs.avail_out : 0xFFFFFFFFu;
    if (err == Z_STREAM_END || (err == Z_OK && zs.avail_out == 0)) return buf;
    free(buf);
    return NULL;
}

/* What the run needs on the disk, in clusters: what it holds now, and the
 * most it holds at any time. */
struct Room {
    uint32_t held, peak;
};

/* A package block's directory read before anything is written: a damaged
 * one is refused now, a sound one goes into the block's table (*count its
 * entries) and the block's share of the disk into the room.  While a block
 * unpacks the disk holds its stream and the merged payload, then that
 * payload and its files; the files stay.  A stream that cannot be read that
 * far is left to the unpacking and its checks. */
uint32_t PlanPackage(const PackageBlock& b, Chunk* c, uint32_t o, Room* room, uint32_t* count)
{
    uint32_t lenOff = o + MARKER_LEN;
    fseek(c->f, (long)lenOff, SEEK_SET);
    uint32_t n = PackageLength(o, ReadU32(c->f), c->size);
    uint32_t size;
    unsigned char* dir = ReadDirectory(c->f, n, &size);
    if (dir) {
        uint32_t k;
        memcpy(&k, dir, sizeof k);
        const FileInfo* d = (const FileInfo*)(dir + PAYLOAD_COUNT_SIZE);
        /* A payload that goes on has its data checked when it is split. */
        int fault = CheckPayloadDirectory(k, d, size, DOS_PAYLOAD_MAX, NULL);
        if (fault != PAYLOAD_OK) {
            free(dir);
            RefuseFault(fault);
        }
        memcpy(b.table, d, k * FILEINFO_SIZE);
        *count = k;
        /* The check above keeps the merged size within 32 bits. */
        uint32_t files = 0, merged = PAYLOAD_COUNT_SIZE + FILEINFO_SIZE * k;
        for (uint32_t i = 0; i < k; i++) {
            files += OnDisk(d[i].dwFileSize);
            merged += d[i].dwFileSize;
        }
        uint32_t stream = OnDisk(n);
        uint32_t top = room->held + OnDisk(merged) + (stream > files ? stream : files);
        if (top > room->peak) room->peak = top;
        room->held += files;
        free(dir);
    }
    return PackageBlockEnd(o, n);
}

/* Texts from the file are held with a terminator inside their fields. */
void TerminateTexts(SetInfo* si)
{
    si->szAutoExecFile[sizeof si->szAutoExecFile - 1] = 0;
    si->szAutoExecFileDOS[sizeof si->szAutoExecFileDOS - 1] = 0;
    si->szBinFile[sizeof si->szBinFile - 1] = 0;
    si->szBiosInfo[sizeof si->szBiosInfo - 1] = 0;
    si->szMEVersion[sizeof si->szMEVersion - 1] = 0;
}

uint32_t HandleOption(Chunk* c, uint32_t o, SetInfo* si, Identity* newId)
{
    uint32_t pos = o + BLOCK_HEADER_SIZE;
    memset(si, 0, sizeof *si);
    fseek(c->f, (long)pos, SEEK_SET);
    fread(si, 1, SETINFO_SIZE, c->f);
    TerminateTexts(si);
    if (si->szBiosInfo[0] == 0 || si->szMEVersion[0] == 0) {
        printf("\nCheck BIOS or ME version failed!");
        printf("\nCan't get version information!");
    }
    SplitIdentity(si->szBiosInfo, newId);
    /* The record's last byte: the scan's single step then lands on the byte
     * behind the block, where the next block may begin. */
    return OptionBlockEnd(o);
}

/* A block may be missing after others were unpacked: their files go too. */
void NoUsefulFile(void)
{
    printf("\nThere isn't useful file to flash bios.");
    ExtractFailExit();
}

/* The program file as the scan reads it.  With a room the scan only
 * plans: it reads the directories and writes nothing. */
struct FileSource {
    Chunk* c;
    SetInfo* si;
    Identity* newId;
    Room* room;
    uint32_t counts[2];   /* the planned directories' entries: DOS tools, image */
    uint32_t first;       /* the offset of the first block handled */
    uint32_t NextDollar(uint32_t pos) { return ::NextDollar(c, pos); }
    int MarkerAt(uint32_t o) { return ::MarkerAt(c, o); }
    uint32_t Handle(int id, uint32_t o)
    {
        if (o < first) first = o;
        const PackageBlock& b = id == MARKER_DOS_EXE ? kDosBlock : kBinBlock;
        uint32_t next = id == MARKER_OPTION ? (room ? OptionBlockEnd(o) : HandleOption(c, o, si, newId))
                      : room ? PlanPackage(b, c, o, room, &counts[id != MARKER_DOS_EXE])
                             : HandlePackage(b, c, o);
        c->len = 0;   /* the handler used the buffer */
        return next;
    }
};

/* Before anything is written: the directories as a whole (names as DOS
 * opens them: none the program file's, none another entry's), the user's
 * kept files of the entries' names, and the disk space of the whole run,
 * the filler's included.  Gives the offset of the first block. */
uint32_t Plan(Chunk* c)
{
    Room room;
    AskFreeSpace();
    room.held = room.peak = OnDisk((uint32_t)FILLER_BLOCKS * TRANSFER_SIZE);
    FileSource src{c, NULL, NULL, &room, {0, 0}, 0xFFFFFFFFu};
    if (!ScanBlocks(src, c->size)) NoUsefulFile();
    if (int fault = NameFault(fiA, src.counts[0], c->name)) RefuseFault(fault);
    if (int fault = NameFault(fiB, src.counts[1], c->name)) RefuseFault(fault);
    NeedRoom(room.peak);
    return src.first;
}

/* The unpacking scan starts where the plan's met its first block: the
 * front ends before the blocks are not searched twice. */
void Scan(Chunk* c, uint32_t from, SetInfo* si, Identity* newId)
{
    FileSource src{c, si, newId, NULL, {0, 0}, 0xFFFFFFFFu};
    int all = ScanBlocks(src, c->size, from);
    fclose(c->f);
    if (!all) NoUsefulFile();
}

void CheckImage(const SetInfo* si)
{
    uint16_t expected = 0;
    for (int i = 0; i < DOS_PAYLOAD_MAX; i++)
        if (strcmp(fiB[i].szFileName, si->szBinFile) == 0) expected = (uint16_t)fiB[i].dwCheckSum;

    char path[BIN_FILE_MAX + 1];
    if (strlen(si->szBinFile) >= sizeof path) {
        printf("\nThe BIOS bin file name is too long.");
        ExtractFailExit();
    }
    strcpy(path, si->szBinFile);
    printf("\nBegin to check BIOS bin file.");
    rt_block* buf = rt_block_alloc(TRANSFER_SIZE);
    if (buf == NULL) {
        printf("\nNot enough memory.");
        ExtractFailExit();
    }
    FILE* f = fopen(path, "r+b");
    if (f == NULL) {
        rt_block_free(buf);
        printf("\nFail to open BIOS bin file, can't get checksum");
        ExtractFailExit();
    }
    fseek(f, 0L, SEEK_END);
    uint32_t size = (uint32_t)ftell(f), sum = 0;
    /* Padding zeros add nothing: only the bytes read are summed. */
    for (uint32_t p = 0; p < size; p += TRANSFER_SIZE) {
        uint32_t k = size - p < (uint32_t)TRANSFER_SIZE ? size - p : (uint32_t)TRANSFER_SIZE;
        sum = rt_block_sum(buf, ReadPadded(f, p, k, buf), sum);
    }
    fclose(f);
    rt_block_free(buf);
    if ((uint16_t)sum != expected) {
        printf("\nThe BIOS bin file has destroyed");
        ExtractFailExit();
    }
}

}  // namespace

void SelfExtract(const char* selfPath, SetInfo* si, Identity* newId)
{
    rt_block* buf = rt_block_alloc(TRANSFER_SIZE);
    if (buf == NULL) {
        printf("\nNot enough memory.");
        exit(1);
    }
    /* An "error.log" that is there already is the user's; one that turns
     * up during the run is the flash utility's. */
    FILE* log = fopen(kWorkFiles[WORK_ERROR_LOG], "rb");
    if (log) fclose(log);
    else OwnWorkFile(WORK_ERROR_LOG);

    Chunk c;
    c.path = c.name = selfPath;
    for (const char* p = selfPath; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') c.name = p + 1;
    c.f = fopen(selfPath, "r+b");
    if (c.f == NULL) {
        printf("\nOpen selffile fail!");
        exit(1);
    }
    fseek(c.f, 0L, SEEK_END);
    c.size = (uint32_t)ftell(c.f);
    c.buf = buf;
    c.base = c.len = 0;
    uint32_t from = Plan(&c);

    rt_block_fill(buf, 0xFF, TRANSFER_SIZE);
    FILE* waste = CreateWorkFile(WORK_WASTE);
    if (waste == NULL) {
        printf("\nfail to open waste.dat");
        exit(1);
    }
    int ok = 1;
    for (int i = 0; i < FILLER_BLOCKS && ok; i++) {
        StopIfInterrupted();
        ok = rt_block_write(buf, TRANSFER_SIZE, waste) == TRANSFER_SIZE;
    }
    FinishWrite(waste, ok, kWorkFiles[WORK_WASTE]);
    /* The plan's last handler left c.len 0: the filled buffer is not taken
     * for the file's bytes. */
    Scan(&c, from, si, newId);
    rt_block_free(buf);
    CheckImage(si);
}
