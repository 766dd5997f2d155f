/* pe.h -- reading a PE file as the Windows loader does: sections, resources,
 * the DOS program in front
 *
 * A package is made from the linked Windows program: its resource tree gets
 * the SETUP blocks and the DOS program becomes the file's DOS stub.  The
 * file is rebuilt from a parsed model: the DOS program with the PE headers
 * inside its header, then the sections in their order, then whatever
 * followed the last section (a symbol table).
 *
 * The model keeps offsets into the file it was parsed from, never copies of
 * its bytes; that file must outlive it.  Every walk of the file's own
 * structures has a budget that the file's size sets, so no file makes the
 * reader use more time or memory than a multiple of its own size.
 */
#ifndef PKGTOOL_PE_H
#define PKGTOOL_PE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "mzheader.h"

enum {
    DIR_RESOURCE = 2,
    DIR_SECURITY = 4,
    DIR_DEBUG = 6,
    SCN_CNT_INITIALIZED_DATA = 0x40,
    SCN_MEM_DISCARDABLE = 0x02000000,
    SCN_MEM_READ = 0x40000000,
    /* The largest FileAlignment a PE may have. */
    PE_FILE_ALIGNMENT_MAX = 0x10000,
    /* Some PE readers (7-Zip among them) look for the PE header only below
     * this offset. */
    PE_HEADER_FOUND_BELOW = 0x1000
};

struct PeSection {
    char name[9];           /* as in the header, NUL-terminated */
    uint32_t virtualSize;
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawPointer;    /* rawSize bytes of the file from here */
    uint32_t relocPointer;
    uint32_t linePointer;
    uint16_t relocCount;
    uint16_t lineCount;
    uint32_t characteristics;
};

struct PeFile {
    const uint8_t* file = nullptr;  /* the bytes parsed */
    size_t fileSize = 0;
    uint32_t lfanew = 0;
    uint8_t coff[20] = {0};
    Bytes optional;         /* the optional header, SizeOfOptionalHeader bytes */
    bool plus = false;      /* PE32+ */
    std::vector<PeSection> sections;   /* ascending, not overlapping (ParsePe checks) */
    uint32_t tailOffset = 0;           /* the bytes after the last section's data */

    uint32_t Opt32(size_t off) const;
    void SetOpt32(size_t off, uint32_t v);
    uint32_t DirCount() const;
    uint32_t DirRva(int i) const;
    uint32_t DirSize(int i) const;
    void SetDir(int i, uint32_t rva, uint32_t size);
    uint32_t FileAlignment() const { return Opt32(36); }
    uint32_t SectionAlignment() const { return Opt32(32); }
    /* File offset of the CheckSum field. */
    size_t ChecksumOffset() const { return (size_t)lfanew + 24 + 64; }
    /* The section holding `rva`, or -1. */
    int SectionOf(uint32_t rva) const;
    /* The `n` bytes at `rva`, in the file; null when they are not all there.
     * Zero bytes may also lie at a section's end. */
    const uint8_t* ViewRva(uint32_t rva, uint32_t n) const;
    /* File offset of `rva`, or 0 when it has no place in the file. */
    uint32_t RvaToOffset(uint32_t rva) const;
};

/* Reads the header of the MZ program in the first `n` bytes of `p` as
 * ReadMzFields does: false with the reason when it is not one whose image
 * lies inside those bytes, begins with its header and keeps its relocation
 * table in the header. */
bool ReadMzHeader(const uint8_t* p, size_t n, MzHeader* mz, std::string* why);

/* Optional header fields build rewrites. */
enum { OPT_CHECKSUM = 64, OPT_SIZE_OF_IMAGE = 56, OPT_SIZE_OF_HEADERS = 60, OPT_INIT_DATA = 8 };

/* What a section takes in memory and in the file, whichever is more. */
inline uint64_t SectionSpan(const PeSection& s) { return s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize; }

/* What the loader needs of the headers and the section table: the data
 * directories up to the resources, the alignments, sections in order
 * above the headers.  False with the reason. */
bool CheckPeLayout(const PeFile& pe, std::string* why);

/* Parses `file` (which must outlive *pe); gives false and the reason when
 * it is not a PE file the Windows loader and this tool can read: headers
 * inside the file, at least the data directories up to the resources, a
 * FileAlignment of a power of two up to 64 KB and a SectionAlignment of a
 * power of two not below it, headers below the first section, sections in
 * ascending order that neither overlap nor pass 4 GB, raw data inside the
 * file. */
bool ParsePe(ByteView file, PeFile* pe, std::string* why);

/* The program's architecture as --arch names it: "x86" (i386) or "x64"
 * (x86-64); "machine 0x...." for any other. */
std::string PeArchName(const PeFile& pe);

/* Resource tree: directories down to data leaves. */
struct ResNode {
    bool named = false;
    uint32_t id = 0;
    std::u16string name;
    bool leaf = false;
    uint32_t codePage = 0;
    const uint8_t* bytes = nullptr;     /* leaf: its data, in the file read or in `own` */
    uint32_t size = 0;
    std::shared_ptr<const Bytes> own;   /* leaf data made here rather than read */
    uint32_t dataRva = 0;               /* leaf: where ReadResources found it */
    bool dataLast = false;              /* leaf: its data goes behind every other leaf's */
    std::vector<ResNode> children;      /* directory */

    void SetData(Bytes data);
};

/* Reads the resource tree (an empty root when there is none).  The walk
 * reads no more directory bytes than the resource section holds and its
 * leaves no more data than the file holds, so a tree that shares its parts
 * is refused.  Directories whose entries are not in the loader's order
 * (names first, then ids, each ascending) go to *unsorted, when given. */
bool ReadResources(const PeFile& pe, ResNode* root, std::string* why,
                   std::vector<std::string>* unsorted = nullptr);

/* One resource as the Windows loader finds it: the type by name among the
 * directory's named entries, the id among its id entries, each by binary
 * search; the language directory must hold exactly one entry, since which
 * of several the loader takes depends on the machine. */
struct LoadedResource {
    uint32_t rva = 0;
    uint32_t size = 0;
    const uint8_t* bytes = nullptr;
};
bool FindResourceAsLoader(const PeFile& pe, const std::u16string& type, uint32_t id,
                          LoadedResource* out, std::string* why);

/* The loader's order of resource names: by UTF-16 code unit, letter case
 * ignored (<0, 0, >0). */
int CompareResourceNames(const std::u16string& a, const std::u16string& b);

/* The child of `dir` with this id or (case-insensitive) name, or null. */
ResNode* FindChild(ResNode& dir, bool named, uint32_t id, const std::u16string& name);
const ResNode* FindChild(const ResNode& dir, bool named, uint32_t id, const std::u16string& name);

/* Whether the import and base relocation directories, and what the import
 * descriptors point at, lie in the image as the Windows loader reads them
 * (it crashes on an import directory outside the image).  False with the
 * reason. */
bool CheckLoaderDirectories(const PeFile& pe, std::string* why);

/* Whether the PE headers lie inside the DOS program's header, where a
 * build puts them (older packages have them behind the DOS program). */
bool PeHeadersInDosHeader(const PeFile& pe);

/* Whether DOS loads a DOS program from the file: one whose header holds the
 * PE headers, or one that lies whole before them.  False with the reason. */
bool DosProgramLoads(const PeFile& pe, std::string* why);

/* The DOS program of a package as a file of its own, e_lfanew 0.  With the
 * PE headers in its header: that header without them, the load module and
 * what follows it up to its last byte that is not zero before the
 * sections; else the bytes before the PE headers.  Empty when DOS would
 * load no DOS program (DosProgramLoads). */
Bytes DosProgramOf(const PeFile& pe);

/* What makes a DOS program (a file of its own, as FLASHDOS.EXE or what
 * DosProgramOf gives) the program it is, whatever layout a build gave it:
 * the header fields DOS starts it with (all but e_cblp, e_cp, e_cparhdr,
 * e_lfarlc and e_lfanew), its relocation entries, and its load module up
 * to its last byte that is not zero.  False when ReadMzHeader refuses it. */
bool DosProgramIdentity(const Bytes& program, Bytes* out, std::string* why);

/* The PE checksum of `file` with the field at `checksumOffset` taken as 0. */
uint32_t PeChecksum(ByteView file, size_t checksumOffset);

#endif
