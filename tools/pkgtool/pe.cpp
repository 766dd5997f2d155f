/* pe.cpp -- reading and rewriting a PE file: sections, resources, DOS stub */
#include "pe.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

// Assembles the value from single bytes, so the address needs no alignment and the host's byte
// order does not matter. The caller checks that the bytes exist.
static uint32_t Get16(const uint8_t* p) { return (uint32_t)(p[0] | p[1] << 8); }
static uint32_t Get32(const uint8_t* p)
{
    // Each byte is widened before its shift: a top byte of 0x80 or more shifted by 24 as a plain
    // int would run into the sign bit.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static void Put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
/* Layout arithmetic is done in 64 bits; a PE's fields hold 32. */
static uint64_t AlignUp(uint64_t v, uint64_t a) { return a ? (v + a - 1) / a * a : v; }
// Positions are compared with this limit before they are cast to 32 bits, so that no cast drops
// the upper half.
static const uint64_t k4GB = 0x100000000ull;

static std::string Hex(uint64_t v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "0x%llX", (unsigned long long)v);
    return buf;
}

/* Optional header: where the data directories start in each form. */
static size_t DirBase(bool plus) { return plus ? 112 : 96; }
// The count is the four-byte field right before the directories: 108 + 4 = 112 and 92 + 4 = 96.
static size_t DirCountAt(bool plus) { return plus ? 108 : 92; }
// These offsets hold for both forms of the optional header, which is why they take no `plus`
// argument as the two functions above do.
enum { OPT_CHECKSUM = 64, OPT_SIZE_OF_IMAGE = 56, OPT_SIZE_OF_HEADERS = 60, OPT_INIT_DATA = 8 };

// A field past the end of the header reads as 0, and SetOpt32 ignores a write there, so a short
// optional header can not lead outside its bytes.
uint32_t PeFile::Opt32(size_t off) const
{
    return off + 4 <= optional.size() ? Get32(&optional[off]) : 0;
}
void PeFile::SetOpt32(size_t off, uint32_t v)
{
    if (off + 4 <= optional.size()) Put32(&optional[off], v);
}
uint32_t PeFile::DirCount() const
{
    // The header's own count is not taken at its word: it is cut to what the optional header has
    // room for. A PE32 header of 224 bytes has room for (224 - 96) / 8 = 16 entries, so a count of
    // 1000 becomes 16.
    uint32_t n = Opt32(DirCountAt(plus));
    uint32_t room = optional.size() > DirBase(plus) ? (uint32_t)(optional.size() - DirBase(plus)) / 8 : 0;
    return std::min(n, room);
}
// A directory beyond the count looks like an absent one, with RVA 0 and size 0. The cast turns a
// negative index into a huge one, which fails the same test.
uint32_t PeFile::DirRva(int i) const { return (uint32_t)i < DirCount() ? Opt32(DirBase(plus) + 8 * i) : 0; }
uint32_t PeFile::DirSize(int i) const { return (uint32_t)i < DirCount() ? Opt32(DirBase(plus) + 8 * i + 4) : 0; }
void PeFile::SetDir(int i, uint32_t rva, uint32_t size)
{
    if ((uint32_t)i >= DirCount()) return;
    SetOpt32(DirBase(plus) + 8 * i, rva);
    SetOpt32(DirBase(plus) + 8 * i + 4, size);
}

// The greater size is the room that a section takes for every overlap and range test here, so data
// past the virtual size still count as the section's own.
static uint64_t SectionSpan(const PeSection& s) { return std::max(s.virtualSize, s.rawSize); }

/* The last section that starts at or below `rva` (sections ascend), or -1. */
static int SectionBelow(const std::vector<PeSection>& secs, uint32_t rva)
{
    // Looks for the first section that starts above `rva` and steps back one. With starts 0x1000,
    // 0x3000, 0x5000 and rva 0x3500, mid 1 moves lo to 2, mid 2 moves hi to 2, and the result is
    // 1. It depends on the ascending order that CheckLayout enforces.
    size_t lo = 0, hi = secs.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (secs[mid].virtualAddress <= rva) lo = mid + 1;
        else hi = mid;
    }
    return (int)lo - 1;
}

int PeFile::SectionOf(uint32_t rva) const
{
    // SectionBelow only tells where the address could lie; it may still fall in the gap behind
    // that section. The subtraction can not wrap, as the section starts at or below rva.
    int i = SectionBelow(sections, rva);
    return i >= 0 && rva - sections[i].virtualAddress < SectionSpan(sections[i]) ? i : -1;
}

// Gives a pointer into the file's own bytes, not a copy, so it is valid as long as the buffer
// handed to ParsePe. Null means that the range is not wholly backed by file data.
const uint8_t* PeFile::ViewRva(uint32_t rva, uint32_t n) const
{
    int i = SectionBelow(sections, rva);
    if (i < 0) return nullptr;
    const PeSection& s = sections[i];
    uint64_t off = rva - s.virtualAddress;
    // The limit is the raw size: a part of the section that exists just in memory has no bytes to
    // show. With rawSize 0x200 and off 0x1F0, 0x10 bytes are given and 0x11 are not. The sum is 64
    // bits wide and can not wrap.
    if (off + n > s.rawSize || (n == 0 && off > SectionSpan(s))) return nullptr;
    return file + s.rawPointer + std::min<uint64_t>(off, s.rawSize);
}

uint32_t PeFile::RvaToOffset(uint32_t rva) const
{
    int i = SectionBelow(sections, rva);
    // An address exactly at the end of the raw data is still translated, to the offset just behind
    // it. 0 stands for failure.
    if (i < 0 || rva - sections[i].virtualAddress > sections[i].rawSize) return 0;
    return sections[i].rawPointer + (rva - sections[i].virtualAddress);
}

static bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

/* MZ header fields. */
enum { MZ_CBLP = 2, MZ_CP = 4, MZ_CRLC = 6, MZ_CPARHDR = 8, MZ_LFARLC = 0x18, MZ_LFANEW = 0x3C, MZ_FIELDS = 0x40 };

// Reads the fields of an MZ header that matter to moving the program, and refuses sizes that
// contradict each other or the n bytes at hand. After true, header <= image <= n holds and a
// relocation table lies within the header; callers copy by these numbers without testing again.
bool ReadMzHeader(const uint8_t* p, size_t n, MzHeader* mz, std::string* why)
{
    if (n < MZ_FIELDS || p[0] != 'M' || p[1] != 'Z') {
        *why = "not an MZ program of at least 64 bytes";
        return false;
    }
    uint32_t cblp = Get16(p + MZ_CBLP), cp = Get16(p + MZ_CP);
    if (cblp > 511) {
        *why = "its e_cblp " + std::to_string(cblp) + " is more than a page of 512 bytes holds";
        return false;
    }
    // e_cp counts pages of 512 bytes including the last one, and e_cblp gives the bytes used in
    // that last page, 0 meaning a full one. With e_cp 3 and e_cblp 100 the image has 2 * 512 + 100
    // = 1124 bytes; with e_cblp 0 it has 1536.
    uint64_t image = cp == 0 ? 0 : (uint64_t)(cp - 1) * 512 + (cblp ? cblp : 512);
    mz->header = Get16(p + MZ_CPARHDR) * 16;
    mz->relocCount = Get16(p + MZ_CRLC);
    mz->relocAt = Get16(p + MZ_LFARLC);
    // The image includes the header, so it can not be shorter than it.
    if (image < mz->header || image > n) {
        *why = "its header gives an image of " + std::to_string(image) + " bytes with a header of " +
               std::to_string(mz->header) + ", in a file of " + std::to_string(n);
        return false;
    }
    mz->image = (uint32_t)image;
    // Without entries the table's offset means nothing and is not tested.
    if (mz->relocCount && (uint64_t)mz->relocAt + 4ull * mz->relocCount > mz->header) {
        *why = "its relocation table (e_lfarlc, e_crlc) does not lie inside its header";
        return false;
    }
    return true;
}

/* What the loader needs of the headers and the section table. */
static bool CheckLayout(const PeFile& pe, std::string* why)
{
    if (pe.DirCount() <= DIR_RESOURCE) {
        *why = "the optional header has " + std::to_string(pe.DirCount()) +
               " data directories, fewer than the 3 that reach the resources";
        return false;
    }
    uint32_t fa = pe.FileAlignment(), sa = pe.SectionAlignment();
    if (!PowerOfTwo(fa) || fa > PE_FILE_ALIGNMENT_MAX) {
        *why = "FileAlignment " + Hex(fa) + " is not a power of two up to 64 KB";
        return false;
    }
    if (!PowerOfTwo(sa) || sa < fa) {
        *why = "SectionAlignment " + Hex(sa) + " is not a power of two of at least the FileAlignment " + Hex(fa);
        return false;
    }
    // `end` is the lowest address at which the next section may start. With a SectionAlignment of
    // 0x1000, a section at 0x1000 that spans 0x1234 bytes moves it to 0x3000, so a next one at
    // 0x2800 is refused. This also proves the ascending order that the binary search needs.
    uint64_t end = pe.Opt32(OPT_SIZE_OF_HEADERS);
    for (size_t i = 0; i < pe.sections.size(); i++) {
        const PeSection& s = pe.sections[i];
        std::string name = std::string("section ") + s.name;
        if (s.virtualAddress < end) {
            *why = name + " at RVA " + Hex(s.virtualAddress) +
                   (i == 0 ? " lies inside the headers (SizeOfHeaders " + Hex(end) + ")"
                           : " overlaps the section before it or is out of order");
            return false;
        }
        end = AlignUp((uint64_t)s.virtualAddress + SectionSpan(s), sa);
        if (end >= k4GB) {
            *why = name + " at RVA " + Hex(s.virtualAddress) + " of " + Hex(SectionSpan(s)) +
                   " bytes passes 4 GB";
            return false;
        }
        // A section without raw data may carry any file pointer, since nothing is read through it.
        if (s.rawSize && (uint64_t)s.rawPointer + s.rawSize > pe.fileSize) {
            *why = name + " runs past the end of the file";
            return false;
        }
    }
    return true;
}

bool ParsePe(const Bytes& f, PeFile* pe, std::string* why)
{
    *pe = PeFile();
    // The PeFile borrows the buffer. `f` must outlive it, and also the views and resource leaves
    // taken from it.
    pe->file = f.data();
    pe->fileSize = f.size();
    if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') {
        *why = "not an MZ program";
        return false;
    }
    uint32_t lfanew = Get32(&f[0x3C]);
    // 24 bytes are the signature and the COFF header. The sum is made in 64 bits, so an e_lfanew
    // near 4 GB can not wrap round to a small offset.
    if ((uint64_t)lfanew + 24 > f.size() || memcmp(&f[lfanew], "PE\0\0", 4) != 0) {
        *why = "no PE header";
        return false;
    }
    pe->lfanew = lfanew;
    memcpy(pe->coff, &f[lfanew + 4], 20);
    uint32_t nsec = Get16(&pe->coff[2]), optSize = Get16(&pe->coff[16]);
    uint64_t optAt = (uint64_t)lfanew + 24, secAt = optAt + optSize;
    // At least two bytes of optional header are needed to read the magic number below.
    if (secAt + 40ull * nsec > f.size() || optSize < 2) {
        *why = "the PE headers run past the end of the file";
        return false;
    }
    // A copy, unlike the section data: WritePe edits these fields and must leave the input as it
    // is.
    pe->optional.assign(f.begin() + optAt, f.begin() + secAt);
    uint32_t magic = Get16(&pe->optional[0]);
    if (magic != 0x10B && magic != 0x20B) {
        *why = "unknown optional header";
        return false;
    }
    pe->plus = magic == 0x20B;
    if (optSize < DirBase(pe->plus)) {
        *why = "optional header too short";
        return false;
    }
    uint64_t end = secAt + 40ull * nsec;
    pe->sections.resize(nsec);
    for (uint32_t i = 0; i < nsec; i++) {
        const uint8_t* h = &f[secAt + 40 * i];
        PeSection& s = pe->sections[i];
        // The eight bytes need not end in a null, so one is added behind them; messages and the
        // .reloc test use the name as a C string.
        memcpy(s.name, h, 8);
        s.name[8] = 0;
        s.virtualSize = Get32(h + 8);
        s.virtualAddress = Get32(h + 12);
        s.rawSize = Get32(h + 16);
        s.rawPointer = Get32(h + 20);
        s.relocPointer = Get32(h + 24);
        s.linePointer = Get32(h + 28);
        s.relocCount = (uint16_t)Get16(h + 32);
        s.lineCount = (uint16_t)Get16(h + 34);
        s.characteristics = Get32(h + 36);
        // Sections may lie in the file in another order than in the table, so the greatest end
        // counts and not the last one.
        if (s.rawSize) end = std::max<uint64_t>(end, (uint64_t)s.rawPointer + s.rawSize);
    }
    if (!CheckLayout(*pe, why)) return false;
    uint32_t headers = pe->Opt32(OPT_SIZE_OF_HEADERS);
    end = std::max<uint64_t>(end, std::min<uint64_t>(headers, f.size()));
    // What follows the headers and all raw data is the tail, which WritePe carries over. With
    // headers up to 0x400 and the last raw data ending at 0xC00, a file of 0xC10 bytes has a tail
    // of 16.
    pe->tailOffset = (uint32_t)end;
    return true;
}

/* A range of the image that lies whole inside one section's data. */
static bool InOneSection(const PeFile& pe, uint32_t rva, uint64_t n)
{
    int i = pe.SectionOf(rva);
    // Measured against the section's span, so the range may reach into a part that has no bytes in
    // the file.
    return i >= 0 && rva - pe.sections[i].virtualAddress + n <= SectionSpan(pe.sections[i]);
}

bool CheckLoaderDirectories(const PeFile& pe, std::string* why)
{
    enum { DIR_IMPORT = 1, DIR_BASERELOC = 5, IMPORT_DESCRIPTOR = 20 };
    static const struct { int dir; const char* name; } dirs[] = {
        {DIR_IMPORT, "import"}, {DIR_BASERELOC, "base relocation"}};
    for (const auto& d : dirs) {
        uint32_t rva = pe.DirRva(d.dir), size = pe.DirSize(d.dir);
        // RVA and size both zero mean that the program has no such directory; one of them alone is
        // still checked.
        if (rva == 0 && size == 0) continue;
        if (!InOneSection(pe, rva, size)) {
            *why = std::string("the ") + d.name + " directory (RVA " + Hex(rva) + ", " + std::to_string(size) +
                   " bytes) does not lie inside one section: the Windows loader reads it before the program runs";
            return false;
        }
    }
    /* Each import descriptor up to the empty one: its DLL name and its two
     * thunk tables lie in the image, as the loader follows them. */
    uint32_t at = pe.DirRva(DIR_IMPORT), size = pe.DirSize(DIR_IMPORT);
    // Steps over whole descriptors that fit into the directory's size. A size of 40 allows k = 0
    // and k = 20: one DLL and the empty descriptor behind it.
    for (uint32_t k = 0; at != 0 && k + IMPORT_DESCRIPTOR <= size; k += IMPORT_DESCRIPTOR) {
        const uint8_t* d = pe.ViewRva(at + k, IMPORT_DESCRIPTOR);
        if (d == nullptr) {
            *why = "import descriptor " + std::to_string(k / IMPORT_DESCRIPTOR) + " has no bytes in the file";
            return false;
        }
        uint32_t lookup = Get32(d), name = Get32(d + 12), thunks = Get32(d + 16);
        if (lookup == 0 && name == 0 && thunks == 0) return true;
        // A zero field is passed over, as not every descriptor has a lookup table of its own.
        for (uint32_t r : {lookup, name, thunks}) {
            if (r != 0 && pe.SectionOf(r) < 0) {
                *why = "import descriptor " + std::to_string(k / IMPORT_DESCRIPTOR) + " points at RVA " + Hex(r) +
                       ", outside every section";
                return false;
            }
        }
    }
    // Reached when the size ran out before an empty descriptor came. A program without imports has
    // at == 0 and passes.
    if (at != 0) {
        *why = "the import directory has no empty descriptor at its end";
        return false;
    }
    return true;
}

/* --- resources ----------------------------------------------------------- */

void ResNode::SetData(Bytes data)
{
    // The node holds its bytes through shared ownership, so copies of the node, like those that
    // Sorted makes, keep the same data alive and their `bytes` pointers stay valid.
    own = std::make_shared<const Bytes>(std::move(data));
    bytes = own->data();
    size = (uint32_t)own->size();
}

/* Names compare as the loader orders them: ASCII letters without case. */
static char16_t Fold(char16_t c) { return (c >= 'a' && c <= 'z') ? (char16_t)(c - 'a' + 'A') : c; }
static int CompareNames(const std::u16string& a, const std::u16string& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (Fold(a[i]) != Fold(b[i])) return Fold(a[i]) < Fold(b[i]) ? -1 : 1;
    // When one name is the beginning of the other, the shorter sorts first: "AB" comes before
    // "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

/* The resource section from the directory's RVA to the end of its raw data. */
struct ResSection {
    // Offsets in the resource tree count from this pointer and are tested against `n`; the leaves'
    // data are addressed by RVA instead.
    const uint8_t* p = nullptr;
    uint32_t n = 0;
};

static bool ResourceSection(const PeFile& pe, ResSection* rs, std::string* why)
{
    uint32_t rva = pe.DirRva(DIR_RESOURCE);
    int i = pe.SectionOf(rva);
    if (i < 0) {
        *why = "the resource directory lies outside every section";
        return false;
    }
    const PeSection& s = pe.sections[i];
    uint32_t off = rva - s.virtualAddress;
    // A directory that starts behind the raw data gets n = 0, so the first read from it fails its
    // range test instead of running on.
    rs->p = pe.file + s.rawPointer + std::min(off, s.rawSize);
    rs->n = off < s.rawSize ? s.rawSize - off : 0;
    return true;
}

/* A name string at `at`: false when it does not lie inside the section. */
static bool ReadName(const ResSection& rs, uint32_t at, std::u16string* name)
{
    if ((uint64_t)at + 2 > rs.n) return false;
    uint32_t len = Get16(rs.p + at);
    // The stored length counts 16-bit units and there is no terminator, so a name of 5 letters
    // takes 2 + 10 = 12 bytes.
    if ((uint64_t)at + 2 + 2ull * len > rs.n) return false;
    name->resize(len);
    for (uint32_t k = 0; k < len; k++) (*name)[k] = (char16_t)Get16(rs.p + at + 2 + 2 * k);
    return true;
}

struct ResReader {
    const PeFile& pe;
    ResSection rs;
    std::string* why;
    // May be null: then a wrong order is not reported, and in neither case does it make reading
    // fail.
    std::vector<std::string>* unsorted;
    /* Budgets: a tree whose parts are not shared reads each directory,
     * entry and name once, so no more bytes than the section holds, and
     * its leaves hold no more than the file. */
    uint64_t structure = 0, names = 0, leaves = 0;

    bool Fail(const char* text)
    {
        *why = text;
        return false;
    }

    // Reads the directory at `off` into `dir` and calls itself for subdirectories. False means
    // damage and ends the whole read, with the tree left partly filled. `path` serves the messages
    // alone.
    bool Read(uint32_t off, int depth, const std::string& path, ResNode* dir)
    {
        // The root has depth 0, so at most nine levels are read; a directory that leads back to
        // itself ends here or at the budget.
        if (depth > 8 || (uint64_t)off + 16 > rs.n) return Fail("damaged resource directory");
        uint32_t nNamed = Get16(rs.p + off + 12), nIds = Get16(rs.p + off + 14);
        uint32_t count = nNamed + nIds;
        // Counted at each visit, not once per directory. In a section of 100 bytes a directory
        // with 3 entries costs 16 + 24 = 40, so reaching it a third time makes 120 and is refused.
        // Without this a small file could unfold into a huge tree.
        structure += 16 + 8ull * count;
        if ((uint64_t)off + 16 + 8ull * count > rs.n) return Fail("damaged resource directory");
        if (structure > rs.n)
            return Fail("the resource directory reaches more entries than its section holds (it shares its parts)");
        bool inOrder = true;
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t* e = rs.p + off + 16 + 8 * i;
            uint32_t nameField = Get32(e), target = Get32(e + 4);
            ResNode child;
            // The top bit tells a name's offset from a numeric id; of an id, the lower 16 bits
            // count.
            child.named = (nameField & 0x80000000u) != 0;
            if (child.named) {
                if (!ReadName(rs, nameField & 0x7FFFFFFFu, &child.name)) return Fail("damaged resource name");
                names += 2 + 2ull * child.name.size();
                if (names > rs.n) return Fail("the resource names take more bytes than their section holds");
            } else {
                child.id = nameField & 0xFFFF;
            }
            // The header says that the first nNamed entries are names. An entry whose kind
            // disagrees with its position spoils the order, but it is still read.
            if (child.named != (i < nNamed)) inOrder = false;
            if (i > 0 && inOrder) {
                const ResNode& prev = dir->children.back();
                // Equal neighbours count as wrong too, since a search could find just one of them.
                // The first id after the names has no id before it to compare with.
                if (child.named ? CompareNames(prev.name, child.name) >= 0 : (prev.id >= child.id && !prev.named))
                    inOrder = false;
            }
            std::string sub = path + (path.empty() ? "" : "/") +
                              (child.named ? std::string(child.name.begin(), child.name.end()) : std::to_string(child.id));
            if (target & 0x80000000u) {
                if (!Read(target & 0x7FFFFFFFu, depth + 1, sub, &child)) return false;
            } else {
                structure += 16;
                if ((uint64_t)target + 16 > rs.n) return Fail("damaged resource data entry");
                if (structure > rs.n)
                    return Fail("the resource directory reaches more entries than its section holds (it shares its parts)");
                child.leaf = true;
                child.dataRva = Get32(rs.p + target);
                child.size = Get32(rs.p + target + 4);
                child.codePage = Get32(rs.p + target + 8);
                // Leaves may point at the same data. The sum is limited because BuildResources
                // writes the data out once per leaf, and shared data would multiply there.
                leaves += child.size;
                if (leaves > pe.fileSize) return Fail("the resources' data add up to more than the file holds");
                child.bytes = pe.ViewRva(child.dataRva, child.size);
                if (child.bytes == nullptr) return Fail("resource data outside the file");
            }
            dir->children.push_back(std::move(child));
        }
        // Told after the entries are done, so a subdirectory's message comes before that of its
        // parent.
        if (!inOrder && unsorted)
            unsorted->push_back("resource directory " + (path.empty() ? std::string("(root)") : path) +
                                ": its entries are not names first, then ids, each ascending, as the "
                                "loader's search needs");
        return true;
    }
};

bool ReadResources(const PeFile& pe, ResNode* root, std::string* why, std::vector<std::string>* unsorted)
{
    *root = ResNode();
    // No resource directory is a valid state: the root stays empty and the call succeeds.
    if (pe.DirRva(DIR_RESOURCE) == 0) return true;
    ResReader r{pe, ResSection(), why, unsorted};
    if (!ResourceSection(pe, &r.rs, why)) return false;
    return r.Read(0, 0, "", root);
}

/* --- the loader's lookup -------------------------------------------------- */

/* Binary search over entries [lo, hi) of the directory at `dir`, as the
 * loader does it: by name (`key` non-null) or by id.  Gives the entry's
 * offset or 0. */
static uint32_t SearchEntries(const ResSection& rs, uint32_t dir, uint32_t lo, uint32_t hi,
                              const std::u16string* key, uint32_t id)
{
    // Signed and wider than the counts, so that an empty range works: with lo = hi = 0, max is -1
    // and the loop does not run.
    int64_t min = lo, max = (int64_t)hi - 1;
    while (min <= max) {
        int64_t pos = (min + max) / 2;
        uint32_t e = dir + 16 + 8 * (uint32_t)pos;
        int res;
        if (key) {
            std::u16string name;
            // A name that can not be read ends the search as not found. The result 0 is free for
            // this, as the first entry of a directory lies at least 16 bytes in.
            if (!ReadName(rs, Get32(rs.p + e) & 0x7FFFFFFFu, &name)) return 0;
            res = CompareNames(*key, name);
        } else {
            uint32_t have = Get32(rs.p + e) & 0xFFFF;
            res = id < have ? -1 : (id > have ? 1 : 0);
        }
        if (res == 0) return e;
        if (res < 0) max = pos - 1;
        else min = pos + 1;
    }
    return 0;
}

/* The directory at `off`: its named and id counts, false when it does not
 * fit the section. */
static bool DirAt(const ResSection& rs, uint32_t off, uint32_t* nNamed, uint32_t* nIds)
{
    if ((uint64_t)off + 16 > rs.n) return false;
    *nNamed = Get16(rs.p + off + 12);
    *nIds = Get16(rs.p + off + 14);
    // Covers the header and the entries, so SearchEntries can read entries without a test of its
    // own.
    return (uint64_t)off + 16 + 8ull * (*nNamed + *nIds) <= rs.n;
}

// Follows type, id and language through the raw directories with a binary search. FindChild walks
// a tree already read one entry after another, so it finds entries in a badly sorted directory
// that this function misses.
bool FindResourceAsLoader(const PeFile& pe, const std::u16string& type, uint32_t id, LoadedResource* out,
                          std::string* why)
{
    std::string what = std::string(type.begin(), type.end()) + " " + std::to_string(id);
    ResSection rs;
    if (pe.DirRva(DIR_RESOURCE) == 0) {
        *why = "the file has no resources";
        return false;
    }
    if (!ResourceSection(pe, &rs, why)) return false;
    uint32_t nNamed, nIds, e;
    // Searches the named entries and none of the ids. The entry found must lead to a subdirectory,
    // which the top bit of its second field shows.
    if (!DirAt(rs, 0, &nNamed, &nIds) || (e = SearchEntries(rs, 0, 0, nNamed, &type, 0)) == 0 ||
        !(Get32(rs.p + e + 4) & 0x80000000u)) {
        *why = "the loader's search (names among the first NumberOfNamedEntries, sorted) does not find the type " +
               std::string(type.begin(), type.end());
        return false;
    }
    uint32_t typeDir = Get32(rs.p + e + 4) & 0x7FFFFFFFu;
    if (!DirAt(rs, typeDir, &nNamed, &nIds) ||
        (e = SearchEntries(rs, typeDir, nNamed, nNamed + nIds, nullptr, id)) == 0 ||
        !(Get32(rs.p + e + 4) & 0x80000000u)) {
        *why = "the loader's search (ids after the names, sorted) does not find " + what;
        return false;
    }
    uint32_t langDir = Get32(rs.p + e + 4) & 0x7FFFFFFFu;
    if (!DirAt(rs, langDir, &nNamed, &nIds) || nNamed + nIds != 1) {
        *why = what + " has " + std::to_string(nNamed + nIds) +
               " language entries; which one the loader takes depends on the machine";
        return false;
    }
    // With exactly one language its entry is the first, 16 bytes into the directory, and its
    // target is the second field. The language itself is not looked at.
    uint32_t target = Get32(rs.p + langDir + 16 + 4);
    if ((target & 0x80000000u) || (uint64_t)target + 16 > rs.n) {
        *why = what + " has no data entry where the loader looks";
        return false;
    }
    out->rva = Get32(rs.p + target);
    out->size = Get32(rs.p + target + 4);
    out->bytes = pe.ViewRva(out->rva, out->size);
    if (out->bytes == nullptr) {
        *why = what + ": its data lie outside the file";
        return false;
    }
    return true;
}

/* --- laying a tree out ----------------------------------------------------- */

static bool EntryBefore(const ResNode& a, const ResNode& b)
{
    // Gives the order that ReadResources checks and the loader's search needs: names first, then
    // ids, both ascending.
    if (a.named != b.named) return a.named;
    if (a.named) return CompareNames(a.name, b.name) < 0;
    return a.id < b.id;
}

static ResNode Sorted(const ResNode& n)
{
    ResNode s = n;
    for (ResNode& c : s.children) c = Sorted(c);
    // Stable, so entries that compare equal keep the order they had in the tree.
    std::stable_sort(s.children.begin(), s.children.end(), EntryBefore);
    return s;
}

// Works in two rounds: the first gives every part its offset, the second writes, as a directory
// refers to parts that lie behind it. For a type named with 5 letters, one id and one language
// there are 3 directories of 24 bytes, the name at 72, its end 84 rounded to 88, the data entry at
// 88 and the data at 104.
bool BuildResources(const ResNode& tree, uint32_t rva, Bytes* out)
{
    // The lists below hold pointers into this sorted copy, so it must not change until the end of
    // the function.
    ResNode root = Sorted(tree);
    /* Directories breadth first, then names, then data entries, then data. */
    std::vector<const ResNode*> dirs{&root}, leaves, named;
    // `dirs` grows while it is walked, which gives the breadth-first order. It is indexed because
    // push_back may move its storage.
    for (size_t i = 0; i < dirs.size(); i++)
        for (const ResNode& c : dirs[i]->children) {
            if (c.named) named.push_back(&c);
            (c.leaf ? leaves : dirs).push_back(&c);
        }
    std::vector<uint32_t> dirAt(dirs.size()), nameAt(named.size()), entryAt(leaves.size()),
        dataAt(leaves.size());
    uint64_t pos = 0;
    for (size_t i = 0; i < dirs.size(); i++) {
        dirAt[i] = (uint32_t)pos;
        pos += 16 + 8ull * dirs[i]->children.size();
        if (pos >= k4GB) return false;
    }
    for (size_t i = 0; i < named.size(); i++) {
        nameAt[i] = (uint32_t)pos;
        pos += 2 + 2ull * named[i]->name.size();
        if (pos >= k4GB) return false;
    }
    pos = AlignUp(pos, 8);
    for (size_t i = 0; i < leaves.size(); i++) {
        entryAt[i] = (uint32_t)pos;
        pos += 16;
        if (pos >= k4GB) return false;
    }
    // Two passes over the leaves: those marked dataLast get their place behind the data of all the
    // others, while directories and data entries keep the normal order.
    for (int last = 0; last < 2; last++)
        for (size_t i = 0; i < leaves.size(); i++) {
            if (leaves[i]->dataLast != (last == 1)) continue;
            dataAt[i] = (uint32_t)pos;
            pos = AlignUp(pos + leaves[i]->size, 8);
            // The data entry stores an RVA, so the section's address counts towards the limit too.
            if (pos + rva >= k4GB) return false;
        }
    // Zero filling supplies the padding and the directory fields that are not written below.
    out->assign((size_t)pos, 0);
    std::unordered_map<const ResNode*, uint32_t> at;
    // The top bit marks a subdirectory for the reader; leaves are entered without it. The node's
    // address is the key, which works because each node is placed once.
    for (size_t i = 0; i < dirs.size(); i++) at[dirs[i]] = 0x80000000u | dirAt[i];
    for (size_t i = 0; i < leaves.size(); i++) at[leaves[i]] = entryAt[i];
    std::unordered_map<const ResNode*, uint32_t> nameOf;
    for (size_t i = 0; i < named.size(); i++) nameOf[named[i]] = 0x80000000u | nameAt[i];
    for (size_t i = 0; i < dirs.size(); i++) {
        uint8_t* d = &(*out)[dirAt[i]];
        uint32_t nNamed = 0;
        for (const ResNode& c : dirs[i]->children) nNamed += c.named;
        Put16(d + 12, nNamed);
        Put16(d + 14, (uint32_t)dirs[i]->children.size() - nNamed);
        uint8_t* e = d + 16;
        for (const ResNode& c : dirs[i]->children) {
            Put32(e, c.named ? nameOf[&c] : c.id);
            Put32(e + 4, at[&c]);
            e += 8;
        }
    }
    for (size_t i = 0; i < named.size(); i++) {
        Put16(&(*out)[nameAt[i]], (uint32_t)named[i]->name.size());
        for (size_t k = 0; k < named[i]->name.size(); k++)
            Put16(&(*out)[nameAt[i] + 2 + 2 * k], named[i]->name[k]);
    }
    for (size_t i = 0; i < leaves.size(); i++) {
        Put32(&(*out)[entryAt[i]], rva + dataAt[i]);
        Put32(&(*out)[entryAt[i] + 4], leaves[i]->size);
        Put32(&(*out)[entryAt[i] + 8], leaves[i]->codePage);
        // An empty leaf may have no data pointer at all, so nothing is copied for it.
        if (leaves[i]->size) memcpy(&(*out)[dataAt[i]], leaves[i]->bytes, leaves[i]->size);
    }
    return true;
}

template <class Node>
static Node* FindIn(Node& dir, bool named, uint32_t id, const std::u16string& name)
{
    // A name and an id never match each other, and the argument of the other kind is ignored.
    // Names compare without case, and the first match wins.
    for (auto& c : dir.children)
        if (c.named == named && (named ? CompareNames(c.name, name) == 0 : c.id == id)) return &c;
    return nullptr;
}
ResNode* FindChild(ResNode& dir, bool named, uint32_t id, const std::u16string& name)
{
    return FindIn(dir, named, id, name);
}
const ResNode* FindChild(const ResNode& dir, bool named, uint32_t id, const std::u16string& name)
{
    return FindIn(dir, named, id, name);
}

/* --- writing ------------------------------------------------------------- */

uint32_t PeChecksum(const Bytes& f, size_t checksumOffset)
{
    /* The 16-bit words summed whole, eight bytes a step, and folded once at
     * the end: the same as folding the carry at every word, since both
     * keep the sum modulo 0xFFFF and neither makes 0 of a sum that is not. */
    const size_t n = f.size();
    // Reads a word as if zeros followed the file: an odd last byte gets a zero above it, and an
    // offset past the end gives 0.
    auto word = [&](size_t i) -> uint64_t { return i < n ? f[i] | (i + 1 < n ? f[i + 1] << 8 : 0) : 0; };
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, &f[i], 8);
        // Adds neighbouring words into two 32-bit halves, which the next line joins. The words 1,
        // 2, 3, 4 give the halves 3 and 7, then 10. The halves are wide enough that no carry
        // crosses between them.
        w = (w & 0x0000FFFF0000FFFFull) + ((w >> 16) & 0x0000FFFF0000FFFFull);
        sum += (w & 0xFFFFFFFFull) + (w >> 32);
    }
    for (; i < n; i += 2) sum += word(i);
    /* The checksum field's two words are left out (a word starts at an even offset). */
    if (checksumOffset % 2 == 0) sum -= word(checksumOffset) + word(checksumOffset + 2);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The file's length is added after the folding, so the result may exceed 16 bits.
    return (uint32_t)(sum + n);
}

static bool Movable(const PeSection& s)
{
    // Moving a section changes its addresses, and WritePe corrects the data directories and debug
    // entries but no references in the code. So just sections of this kind may follow the
    // resources.
    return strcmp(s.name, ".reloc") == 0 || (s.characteristics & SCN_MEM_DISCARDABLE);
}

/* Whether two sections' raw data share file bytes. */
static bool SharedRawData(const PeFile& pe, std::string* why)
{
    std::vector<const PeSection*> raw;
    for (const PeSection& s : pe.sections)
        if (s.rawSize) raw.push_back(&s);
    std::sort(raw.begin(), raw.end(), [](const PeSection* a, const PeSection* b) { return a->rawPointer < b->rawPointer; });
    // After sorting by file position, comparing neighbours is enough. Data at 0x400 of 0x200 bytes
    // end at 0x600: a next one at 0x500 overlaps, one at 0x600 does not. moveOffset needs this, as
    // an offset must belong to one section.
    for (size_t i = 1; i < raw.size(); i++)
        if ((uint64_t)raw[i - 1]->rawPointer + raw[i - 1]->rawSize > raw[i]->rawPointer) {
            *why = std::string("sections ") + raw[i - 1]->name + " and " + raw[i]->name + " share file bytes";
            return true;
        }
    return false;
}

bool WritePe(const PeFile& in, const ResNode& resources, const Bytes& stub, Bytes* out,
             std::string* why)
{
    // `in` stays as it was and gives the old layout, `pe` takes the new one. The helpers that
    // translate addresses need both, so nothing here may write to `in`.
    PeFile pe = in;
    if (pe.DirRva(DIR_SECURITY) || pe.DirSize(DIR_SECURITY)) {
        *why = "the template is signed (it has a security directory); build from the unsigned "
               "program and sign the package afterwards";
        return false;
    }
    if (stub.size() < 64 || stub[0] != 'M' || stub[1] != 'Z') {
        *why = "the DOS program is not an MZ program of at least 64 bytes";
        return false;
    }
    if (pe.sections.empty()) {
        *why = "the template has no sections";
        return false;
    }
    if (SharedRawData(pe, why)) {
        *why = "the template's " + *why;
        return false;
    }
    if (!CheckLayout(pe, why)) {
        *why = "the template's " + *why;
        return false;
    }
    uint64_t fa = pe.FileAlignment(), sa = pe.SectionAlignment();

    /* The resource section: where the directory lies, or a new last one. */
    int r = pe.DirRva(DIR_RESOURCE) ? pe.SectionOf(pe.DirRva(DIR_RESOURCE)) : -1;
    // The new tree is laid out from the section's first byte, so anything before the directory
    // would be overwritten.
    if (pe.DirRva(DIR_RESOURCE) && (r < 0 || pe.DirRva(DIR_RESOURCE) != pe.sections[r].virtualAddress)) {
        *why = "the template's resource directory does not start its own section";
        return false;
    }
    if (r < 0) {
        PeSection s{};
        memcpy(s.name, ".rsrc", 6);
        const PeSection& last = pe.sections.back();
        // Placed behind the last section by its full span, rounded up; its raw size is still 0 and
        // is filled in once the tree is built.
        uint64_t va = AlignUp((uint64_t)last.virtualAddress + SectionSpan(last), sa);
        if (va >= k4GB) {
            *why = "the template leaves no room for a resource section below 4 GB";
            return false;
        }
        s.virtualAddress = (uint32_t)va;
        s.characteristics = SCN_CNT_INITIALIZED_DATA | SCN_MEM_READ;
        pe.sections.push_back(s);
        r = (int)pe.sections.size() - 1;
    }
    for (size_t i = r + 1; i < pe.sections.size(); i++)
        if (!Movable(pe.sections[i])) {
            *why = std::string("section ") + pe.sections[i].name +
                   " follows the resources and can not be moved";
            return false;
        }

    /* The DOS program's header grows to hold the PE headers behind its own
     * fields and relocations; its load module moves up by whole paragraphs. */
    MzHeader mz;
    if (!ReadMzHeader(stub.data(), stub.size(), &mz, why)) {
        *why = "the DOS program: " + *why;
        return false;
    }
    // At least the 64 bytes of fields are kept, even if the program's own header is shorter, as
    // e_lfanew is written at their end.
    uint64_t keep = std::max<uint64_t>(mz.header, MZ_FIELDS);
    // True when the table covers any of the bytes 0x3C to 0x3F. At 0x1C, 8 entries end at 0x3C and
    // stay; 10 entries end at 0x44 and are moved behind the kept header.
    bool moveRelocs = mz.relocCount && mz.relocAt < MZ_LFANEW + 4 &&
                      mz.relocAt + 4ull * mz.relocCount > MZ_LFANEW;
    /* A table over the size fields build rewrites in place would have its
     * entries rewritten with them (one over e_lfanew is moved instead). */
    static const struct { uint32_t at; const char* name; } kRewritten[] = {
        {MZ_CBLP, "e_cblp"}, {MZ_CP, "e_cp"}, {MZ_CPARHDR, "e_cparhdr"}};
    for (const auto& w : kRewritten)
        if (mz.relocCount && !moveRelocs && mz.relocAt < w.at + 2 && mz.relocAt + 4ull * mz.relocCount > w.at) {
            *why = "the DOS program's relocation table (e_lfarlc " + Hex(mz.relocAt) + ", " +
                   std::to_string(mz.relocCount) + " entries) lies over its " + w.name +
                   ", which build rewrites; link it with the table behind the header's fields (0x1C or later)";
            return false;
        }
    uint64_t relocAt = moveRelocs ? keep : mz.relocAt;
    uint64_t lfanew = AlignUp(keep + (moveRelocs ? 4ull * mz.relocCount : 0), 8);
    uint32_t nsec = (uint32_t)pe.sections.size();
    // With a 64-byte header, no relocations to move, an optional header of 240 bytes and 5
    // sections, lfanew is 64 and the header ends at 64 + 24 + 240 + 200 = 528, already a multiple
    // of 16. The load module then moves up by 464.
    uint64_t dosHeader = AlignUp(lfanew + 24 + pe.optional.size() + 40ull * nsec, 16);
    uint64_t shift = dosHeader - mz.header, image = mz.image + shift;
    if (dosHeader / 16 > 0xFFFF || (image + 511) / 512 > 0xFFFF) {
        *why = "the DOS program's header would grow past what its MZ fields hold";
        return false;
    }
    // Counts the whole DOS file and not just its image, so data appended behind the image move
    // along with it.
    uint64_t dosEnd = stub.size() + shift;
    uint64_t sizeOfHeaders = AlignUp(dosEnd, fa);
    uint32_t firstRva = 0xFFFFFFFFu;
    for (const PeSection& s : pe.sections) firstRva = std::min(firstRva, s.virtualAddress);
    // The DOS program lies in the header area, which the loader maps below the first section; the
    // sections can not give way, so too large a program is refused.
    if (sizeOfHeaders > firstRva) {
        char buf[256];
        snprintf(buf, sizeof buf,
                 "no room for the DOS program: the headers would take 0x%llX bytes but the "
                 "first section starts at RVA 0x%X (link the template with room, e.g. "
                 "-Wl,--section-start=.text=0x140010000)", (unsigned long long)sizeOfHeaders, firstRva);
        *why = buf;
        return false;
    }

    /* New resource section, then every later section moved up behind it. */
    const char* tooBig = "the package would pass 4 GB";
    PeSection& rs = pe.sections[r];
    // Saved before it is overwritten, as the size of initialized data is corrected by the
    // difference further down.
    uint32_t oldRaw = rs.rawSize;
    Bytes rsrc;
    uint64_t rsrcRaw;
    if (!BuildResources(resources, rs.virtualAddress, &rsrc) || (rsrcRaw = AlignUp(rsrc.size(), fa)) >= k4GB) {
        *why = tooBig;
        return false;
    }
    rs.virtualSize = (uint32_t)rsrc.size();
    rs.rawSize = (uint32_t)rsrcRaw;
    std::vector<int64_t> vaShift(nsec, 0);
    // Starts at the resource section, which keeps its address but is tested for its new size. A
    // later one follows its already moved neighbour: resources at 0x5000 spanning 0x2200 put the
    // next section at 0x8000, a shift of 0x2000 if it was at 0x6000. The shift is negative when
    // the resources shrink.
    for (uint32_t i = r; i < nsec; i++) {
        PeSection& s = pe.sections[i];
        uint64_t va = s.virtualAddress;
        if (i > (uint32_t)r) {
            const PeSection& prev = pe.sections[i - 1];
            va = AlignUp((uint64_t)prev.virtualAddress + SectionSpan(prev), sa);
        }
        if (AlignUp(va + SectionSpan(s), sa) >= k4GB) {
            *why = tooBig;
            return false;
        }
        vaShift[i] = (int64_t)va - s.virtualAddress;
        s.virtualAddress = (uint32_t)va;
    }
    auto moveRva = [&](uint32_t rva) -> uint32_t {
        // Looks the address up in the old layout. The index fits the new table as well, because a
        // section is at most added at the end.
        int i = in.SectionOf(rva);
        return (i > r && rva) ? (uint32_t)(rva + vaShift[i]) : rva;
    };
    for (uint32_t d = 0; d < pe.DirCount(); d++)
        if (d != DIR_SECURITY && d != DIR_RESOURCE) pe.SetDir(d, moveRva(pe.DirRva(d)), pe.DirSize(d));
    pe.SetDir(DIR_RESOURCE, rs.virtualAddress, rs.virtualSize);

    /* File layout: sections in table order, then the old tail. */
    std::vector<uint32_t> newRaw(nsec, 0);
    uint64_t pos = sizeOfHeaders;
    for (uint32_t i = 0; i < nsec; i++)
        if (pe.sections[i].rawSize) {
            pos = AlignUp(pos, fa);
            newRaw[i] = (uint32_t)pos;
            pos += pe.sections[i].rawSize;
            if (pos >= k4GB) {
                *why = tooBig;
                return false;
            }
        }
    // Fixed before the output is allocated, since the tail's length is part of its size.
    uint64_t tail = in.fileSize - in.tailOffset;
    if (pos + tail >= k4GB) {
        *why = tooBig;
        return false;
    }
    uint32_t tailAt = (uint32_t)pos;
    // Translates an old file offset: 0 means none and stays 0, an offset in a section's data moves
    // with that section, one in the tail with the tail, and one in the headers is left alone.
    auto moveOffset = [&](uint32_t off) -> uint32_t {
        if (off == 0) return 0;
        for (uint32_t i = 0; i < in.sections.size(); i++) {
            const PeSection& s = in.sections[i];
            if (s.rawSize && off >= s.rawPointer && off - s.rawPointer < s.rawSize)
                return newRaw[i] + (off - s.rawPointer);
        }
        return off >= in.tailOffset ? tailAt + (off - in.tailOffset) : off;
    };

    /* Debug directory entries carry an RVA and a file offset each. */
    uint32_t dbgRva = pe.DirRva(DIR_DEBUG), dbgSize = pe.DirSize(DIR_DEBUG);
    int di = -1;
    if (dbgRva) {
        di = pe.SectionOf(dbgRva);
        // The resource section is ruled out because its contents are replaced, and a debug
        // directory in it would be lost.
        if (di < 0 || di == r ||
            (uint64_t)(dbgRva - pe.sections[di].virtualAddress) + dbgSize > pe.sections[di].rawSize) {
            *why = "the template's debug directory lies outside its sections";
            return false;
        }
    }

    const PeSection& last = pe.sections.back();
    pe.SetOpt32(OPT_SIZE_OF_IMAGE, (uint32_t)AlignUp((uint64_t)last.virtualAddress + SectionSpan(last), sa));
    pe.SetOpt32(OPT_SIZE_OF_HEADERS, (uint32_t)sizeOfHeaders);
    pe.SetOpt32(OPT_INIT_DATA, pe.Opt32(OPT_INIT_DATA) - oldRaw + rs.rawSize);
    // These edits must come before the headers are copied into the output; later ones would not
    // reach the file.
    Put16(&pe.coff[2], nsec);
    uint32_t symbols = Get32(&pe.coff[8]);
    if (symbols) Put32(&pe.coff[8], moveOffset(symbols));

    Bytes f((size_t)(pos + tail), 0);
    memcpy(f.data(), stub.data(), (size_t)keep);
    // The entries are copied as they are: they count from the start of the load module, so a
    // longer header does not change them.
    if (moveRelocs) {
        memcpy(&f[relocAt], &stub[mz.relocAt], 4u * mz.relocCount);
        Put16(&f[MZ_LFARLC], (uint32_t)relocAt);
    }
    // The page fields are ReadMzHeader's formula turned round. An image of 2464 bytes gives e_cblp
    // 416 and e_cp 5, and 4 * 512 + 416 is 2464 again.
    Put16(&f[MZ_CBLP], (uint32_t)(image % 512));
    Put16(&f[MZ_CP], (uint32_t)((image + 511) / 512));
    Put16(&f[MZ_CPARHDR], (uint32_t)(dosHeader / 16));
    Put32(&f[MZ_LFANEW], (uint32_t)lfanew);
    memcpy(&f[dosHeader], &stub[mz.header], stub.size() - mz.header);
    memcpy(&f[lfanew], "PE\0\0", 4);
    memcpy(&f[lfanew + 4], pe.coff, 20);
    memcpy(&f[lfanew + 24], pe.optional.data(), pe.optional.size());
    for (uint32_t i = 0; i < nsec; i++) {
        const PeSection& s = pe.sections[i];
        uint8_t* h = &f[lfanew + 24 + pe.optional.size() + 40 * i];
        memcpy(h, s.name, 8);
        Put32(h + 8, s.virtualSize);
        Put32(h + 12, s.virtualAddress);
        Put32(h + 16, s.rawSize);
        Put32(h + 20, newRaw[i]);
        Put32(h + 24, moveOffset(s.relocPointer));
        Put32(h + 28, moveOffset(s.linePointer));
        Put16(h + 32, s.relocCount);
        Put16(h + 34, s.lineCount);
        Put32(h + 36, s.characteristics);
        if (i == (uint32_t)r) {
            if (!rsrc.empty()) memcpy(&f[newRaw[i]], rsrc.data(), rsrc.size());
        } else if (s.rawSize) {
            // s.rawPointer still holds the old position, as the new ones are kept apart in newRaw;
            // storing them in the section earlier would make this read the wrong bytes.
            memcpy(&f[newRaw[i]], in.file + s.rawPointer, s.rawSize);
        }
    }
    if (tail) memcpy(&f[tailAt], in.file + in.tailOffset, (size_t)tail);
    if (di >= 0) {
        uint8_t* d = &f[newRaw[di] + (dbgRva - pe.sections[di].virtualAddress)];
        // A debug entry has 28 bytes with the RVA at 20 and the file offset at 24. They are
        // patched in the output, after the section's bytes have been copied.
        for (uint32_t k = 0; k + 28 <= dbgSize; k += 28) {
            Put32(d + k + 20, moveRva(Get32(d + k + 20)));
            Put32(d + k + 24, moveOffset(Get32(d + k + 24)));
        }
    }
    size_t ck = (size_t)lfanew + 24 + OPT_CHECKSUM;
    // The last write, as the checksum covers all the bytes before it; a change to `f` after this
    // would make it wrong. *out is touched on success alone.
    Put32(&f[ck], PeChecksum(f, ck));
    *out = std::move(f);
    return true;
}

/* The end of the PE headers: signature, COFF header, optional header and
 * section table. */
static uint64_t PeHeadersEnd(const PeFile& pe)
{
    return (uint64_t)pe.lfanew + 24 + pe.optional.size() + 40ull * pe.sections.size();
}

/* The bytes that the Windows loader takes for the headers: the DOS
 * program's room. */
static size_t HeaderArea(const PeFile& pe)
{
    return std::min<size_t>(pe.Opt32(OPT_SIZE_OF_HEADERS), pe.fileSize);
}

bool PeHeadersInDosHeader(const PeFile& pe)
{
    MzHeader mz;
    std::string why;
    // True for the layout that WritePe makes, with the PE headers enclosed by the DOS program's
    // header. In an ordinary program the MZ header ends before them.
    return pe.lfanew >= MZ_FIELDS && ReadMzHeader(pe.file, HeaderArea(pe), &mz, &why) &&
           PeHeadersEnd(pe) <= mz.header;
}

bool DosProgramLoads(const PeFile& pe, std::string* why)
{
    if (PeHeadersInDosHeader(pe)) return true;
    /* Else DOS must find its whole program before the PE headers: a header
     * that ends inside them, or an image that reaches into them or past
     * the file, has DOS run bytes that are no DOS program. */
    MzHeader mz;
    // Passing lfanew as the size makes ReadMzHeader refuse an image that reaches into the PE
    // headers.
    if (pe.lfanew < MZ_FIELDS || !ReadMzHeader(pe.file, pe.lfanew, &mz, why)) {
        if (pe.lfanew < MZ_FIELDS) *why = "e_lfanew lies inside the MZ header's fields";
        *why = "DOS can not load the DOS program before the PE headers at " + Hex(pe.lfanew) + ": " + *why;
        return false;
    }
    // An image no longer than its header leaves DOS nothing to run.
    if (mz.image == mz.header) {
        *why = "the DOS program before the PE headers has an empty load module (e_cp, e_cblp, e_cparhdr)";
        return false;
    }
    return true;
}

// Takes the DOS program out again, undoing what WritePe did to its header. Empty when
// DosProgramLoads finds none. Both branches write e_lfanew as 0, so the result does not depend on
// where the PE headers were.
Bytes DosProgramOf(const PeFile& pe)
{
    const uint8_t* f = pe.file;
    std::string why;
    if (!DosProgramLoads(pe, &why)) return Bytes();
    if (!PeHeadersInDosHeader(pe)) {
        Bytes out(f, f + pe.lfanew);
        Put32(&out[MZ_LFANEW], 0);
        return out;
    }
    MzHeader mz;
    size_t area = HeaderArea(pe);
    // The result needs no test: PeHeadersInDosHeader has just read the same header with the same
    // size.
    ReadMzHeader(f, area, &mz, &why);
    /* Its own header is what lies before the PE headers; it ends with its
     * image or with the last byte before the sections that is not zero. */
    uint32_t header = (uint32_t)AlignUp(pe.lfanew, 16), shift = mz.header - header;
    size_t end = area;
    while (end > mz.image && f[end - 1] == 0) end--;
    // Up to 15 bytes between the PE headers' offset and the next paragraph stay zero, as e_cparhdr
    // counts whole paragraphs of 16.
    Bytes out(header, 0);
    memcpy(out.data(), f, pe.lfanew);
    out.insert(out.end(), f + mz.header, f + end);
    uint32_t image = mz.image - shift;
    Put16(&out[MZ_CBLP], image % 512);
    Put16(&out[MZ_CP], (image + 511) / 512);
    Put16(&out[MZ_CPARHDR], header / 16);
    Put32(&out[MZ_LFANEW], 0);
    return out;
}

std::string PeArchName(const PeFile& pe)
{
    uint32_t machine = Get16(&pe.coff[0]);
    if (machine == 0x14C) return "x86";
    if (machine == 0x8664) return "x64";
    // Any other machine is named by its number, so the result is never empty.
    char buf[24];
    snprintf(buf, sizeof buf, "machine 0x%04X", machine);
    return buf;
}
