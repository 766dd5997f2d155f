/* pe.h -- reading and rewriting a PE file: sections, resources, DOS stub
 *
 * A package is made from the linked Windows program: its resource tree gets
 * the SETUP blocks and the DOS program becomes the file's DOS stub.  The
 * file is rebuilt from a parsed model: headers, then the sections in their
 * order, then whatever followed the last section (a symbol table).
 */
#ifndef PKGTOOL_PE_H
#define PKGTOOL_PE_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

enum {
    DIR_RESOURCE = 2,
    DIR_SECURITY = 4,
    DIR_DEBUG = 6,
    SCN_CNT_INITIALIZED_DATA = 0x40,
    SCN_MEM_DISCARDABLE = 0x02000000,
    SCN_MEM_READ = 0x40000000
};

struct PeSection {
    char name[9];           /* as in the header, NUL-terminated */
    uint32_t virtualSize;
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawPointer;
    uint32_t relocPointer;
    uint32_t linePointer;
    uint16_t relocCount;
    uint16_t lineCount;
    uint32_t characteristics;
    Bytes data;             /* rawSize bytes from the file */
};

struct PeFile {
    uint8_t coff[20];
    Bytes optional;         /* the optional header, SizeOfOptionalHeader bytes */
    bool plus;              /* PE32+ */
    std::vector<PeSection> sections;
    Bytes tail;             /* bytes after the last section's data */
    uint32_t tailOffset;

    uint32_t Opt32(size_t off) const;
    void SetOpt32(size_t off, uint32_t v);
    uint32_t DirCount() const;
    uint32_t DirRva(int i) const;
    uint32_t DirSize(int i) const;
    void SetDir(int i, uint32_t rva, uint32_t size);
    uint32_t FileAlignment() const { return Opt32(36); }
    uint32_t SectionAlignment() const { return Opt32(32); }
    /* The section holding `rva`, or -1. */
    int SectionOf(uint32_t rva) const;
    /* `n` bytes at `rva` from the sections' data; false when outside. */
    bool ReadRva(uint32_t rva, uint32_t n, Bytes* out) const;
    /* File offset of `rva`, or 0 when it has no bytes in the file. */
    uint32_t RvaToOffset(uint32_t rva) const;
};

/* Parses `file`; gives false and the reason when it is not a PE file that
 * this tool can read. */
bool ParsePe(const Bytes& file, PeFile* pe, std::string* why);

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
    Bytes data;                     /* leaf */
    uint32_t dataRva = 0;           /* leaf: where ReadResources found it */
    std::vector<ResNode> children;  /* directory */
};

/* Reads the resource tree (an empty root when there is none). */
bool ReadResources(const PeFile& pe, ResNode* root, std::string* why);

/* Lays the tree out as a resource section to be mapped at `rva`; entries
 * are sorted (names first, then ids) as the loader's search expects. */
Bytes BuildResources(const ResNode& root, uint32_t rva);

/* The child of `dir` with this id or (case-insensitive) name, or null. */
ResNode* FindChild(ResNode& dir, bool named, uint32_t id, const std::u16string& name);
const ResNode* FindChild(const ResNode& dir, bool named, uint32_t id, const std::u16string& name);

/* Replaces the resource tree and puts `stub` (an MZ program) in front of
 * the PE headers.  The new tree takes the old resource section's place (a
 * template without one gets a new last section); the sections after it
 * move, so only base relocations and discardable sections may follow it.
 * Refuses a signed file and a stub that leaves no room for the headers
 * below the first section. */
bool WritePe(const PeFile& pe, const ResNode& resources, const Bytes& stub, Bytes* out,
             std::string* why);

/* The PE checksum of `file` with the field at `checksumOffset` taken as 0. */
uint32_t PeChecksum(const Bytes& file, size_t checksumOffset);

#endif
