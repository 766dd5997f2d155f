/* pe.cpp -- reading a PE file as the Windows loader does: headers, sections,
 * resources, the DOS program in front */
#include "pe.h"
#include "le.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif


/* Optional header: where the data directories start in each form. */
static size_t DirBase(bool plus) { return plus ? 112 : 96; }
// NumberOfRvaAndSizes is the last field before the directories, hence 4 bytes below DirBase in
// both forms: 96 - 4 = 92 and 112 - 4 = 108.
static size_t DirCountAt(bool plus) { return plus ? 108 : 92; }

// A field past the end of a short optional header reads as 0, so a caller can not tell it from a
// stored 0. SetOpt32 drops such a write in the same way.
uint32_t PeFile::Opt32(size_t off) const
{
    return off + 4 <= optional.size() ? Get32(&optional[off]) : 0;
}
void PeFile::SetOpt32(size_t off, uint32_t v)
{
    if (off + 4 <= optional.size()) Put32(&optional[off], v);
}
// The declared count is capped by the entries the optional header has room for. A PE32 header of
// 224 bytes holds (224 - 96) / 8 = 16, whatever larger number the field gives.
uint32_t PeFile::DirCount() const
{
    uint32_t n = Opt32(DirCountAt(plus));
    uint32_t room = optional.size() > DirBase(plus) ? (uint32_t)(optional.size() - DirBase(plus)) / 8 : 0;
    return std::min(n, room);
}
// The cast turns a negative index into a huge one, so the single comparison rejects both ends. A
// directory that is not there reads as RVA 0 and size 0.
uint32_t PeFile::DirRva(int i) const { return (uint32_t)i < DirCount() ? Opt32(DirBase(plus) + 8 * i) : 0; }
uint32_t PeFile::DirSize(int i) const { return (uint32_t)i < DirCount() ? Opt32(DirBase(plus) + 8 * i + 4) : 0; }
// Only a slot that DirCount already reaches can be set; the header is never grown, and a call for
// a slot beyond it changes nothing.
void PeFile::SetDir(int i, uint32_t rva, uint32_t size)
{
    if ((uint32_t)i >= DirCount()) return;
    SetOpt32(DirBase(plus) + 8 * i, rva);
    SetOpt32(DirBase(plus) + 8 * i + 4, size);
}


/* The last section that starts at or below `rva` (sections ascend), or -1. */
static int SectionBelow(const std::vector<PeSection>& secs, uint32_t rva)
{
    // Sections before lo start at or below rva, those from hi on start above it. With sections at
    // 0x1000 and 0x3000, RVA 0x2500 ends with lo = 1 and gives index 0. The ascending order this
    // rests on is enforced by CheckPeLayout.
    size_t lo = 0, hi = secs.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (secs[mid].virtualAddress <= rva) lo = mid + 1;
        else hi = mid;
    }
    return (int)lo - 1;
}

// SectionBelow looks only at start addresses, so the distance is tested here: an RVA in the
// headers or in the gap behind a section gives -1.
int PeFile::SectionOf(uint32_t rva) const
{
    int i = SectionBelow(sections, rva);
    return i >= 0 && rva - sections[i].virtualAddress < SectionSpan(sections[i]) ? i : -1;
}

// Gives a pointer into the file itself, so it lives no longer than those bytes. The range must
// have raw data: with a rawSize of 0x200 and an offset of 0x1F0, 0x10 bytes are granted and 0x11
// give null. An empty range may sit right at the end of the raw data.
const uint8_t* PeFile::ViewRva(uint32_t rva, uint32_t n) const
{
    int i = SectionBelow(sections, rva);
    if (i < 0) return nullptr;
    const PeSection& s = sections[i];
    // Held in 64 bits so that adding n below can not wrap.
    uint64_t off = rva - s.virtualAddress;
    if (off + n > s.rawSize || (n == 0 && off > SectionSpan(s))) return nullptr;
    return file + s.rawPointer + std::min<uint64_t>(off, s.rawSize);
}

// 0 stands for no place in the file. The position just behind the raw data still counts: for a
// section at RVA 0x1000 with 0x200 raw bytes at 0x400, RVA 0x1200 gives 0x600 and 0x1201 gives 0.
uint32_t PeFile::RvaToOffset(uint32_t rva) const
{
    int i = SectionBelow(sections, rva);
    if (i < 0 || rva - sections[i].virtualAddress > sections[i].rawSize) return 0;
    return sections[i].rawPointer + (rva - sections[i].virtualAddress);
}

// Without the test for 0, zero would pass, as it has no bit in common with anything.
static bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The texts are tails of a sentence: DosProgramLoads puts its own beginning in front. `n` is the
// size the program was measured against, quoted only for an image that does not fit.
static std::string MzFaultText(int fault, const MzHeader& mz, size_t n)
{
    switch (fault) {
    case MZ_NOT_MZ: return "not an MZ program of at least 64 bytes";
    case MZ_LAST_PAGE_OVER:
        return "its e_cblp " + std::to_string(mz.lastPage) + " is more than a page of 512 bytes holds";
    case MZ_IMAGE_OUTSIDE:
        return "its header gives an image of " + std::to_string(mz.image) + " bytes with a header of " +
               std::to_string(mz.header) + ", in a file of " + std::to_string(n);
    case MZ_RELOCS_OUTSIDE: return "its relocation table (e_lfarlc, e_crlc) does not lie inside its header";
    }
    return "";
}

// `why` is written only on a fault, so an earlier text in it survives a success.
bool ReadMzHeader(const uint8_t* p, size_t n, MzHeader* mz, std::string* why)
{
    int fault = ReadMzFields(p, n, mz);
    if (fault != MZ_OK) *why = MzFaultText(fault, *mz, n);
    return fault == MZ_OK;
}

/* What the loader needs of the headers and the section table. */
bool CheckPeLayout(const PeFile& pe, std::string* why)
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
    // This has to come before the section loop, which rounds with `sa`.
    if (!PowerOfTwo(sa) || sa < fa) {
        *why = "SectionAlignment " + Hex(sa) + " is not a power of two of at least the FileAlignment " + Hex(fa);
        return false;
    }
    // `end` is the lowest RVA the next section may start at, first the end of the headers. With an
    // alignment of 0x1000, a section at 0x1000 spanning 0x1234 bytes moves it to 0x3000. The order
    // this enforces is what SectionBelow's binary search relies on.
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
        // `end` is 64 bits wide, so a sum past 4 GB shows here instead of wrapping to a small RVA
        // that the next section would seem to follow.
        if (end >= k4GB) {
            *why = name + " at RVA " + Hex(s.virtualAddress) + " of " + Hex(SectionSpan(s)) +
                   " bytes passes 4 GB";
            return false;
        }
        // ViewRva compares only with rawSize; it is this test that keeps the ranges it grants
        // inside the file.
        if (s.rawSize && (uint64_t)s.rawPointer + s.rawSize > pe.fileSize) {
            *why = name + " runs past the end of the file";
            return false;
        }
    }
    return true;
}

// The result keeps a pointer to the bytes of `f`, which must outlive it; only the COFF header, the
// optional header and the section table are copied. After a failure *pe is partly filled and not
// to be used.
bool ParsePe(ByteView f, PeFile* pe, std::string* why)
{
    *pe = PeFile();
    pe->file = f.data();
    pe->fileSize = f.size();
    if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') {
        *why = "not an MZ program";
        return false;
    }
    uint32_t lfanew = Get32(&f[0x3C]);
    // 24 bytes are the 4 of the signature and the 20 of the COFF header. The sum is made in 64
    // bits, so an e_lfanew close to 4 GB can not wrap past the test, and the comparison runs only
    // when it holds.
    if ((uint64_t)lfanew + 24 > f.size() || memcmp(&f[lfanew], "PE\0\0", 4) != 0) {
        *why = "no PE header";
        return false;
    }
    pe->lfanew = lfanew;
    memcpy(pe->coff, &f[lfanew + 4], 20);
    uint32_t nsec = Get16(&pe->coff[2]), optSize = Get16(&pe->coff[16]);
    uint64_t optAt = (uint64_t)lfanew + 24, secAt = optAt + optSize;
    // The second condition guarantees the two bytes of the magic read below.
    if (secAt + 40ull * nsec > f.size() || optSize < 2) {
        *why = "the PE headers run past the end of the file";
        return false;
    }
    pe->optional.assign(f.begin() + optAt, f.begin() + secAt);
    uint32_t magic = Get16(&pe->optional[0]);
    if (magic != 0x10B && magic != 0x20B) {
        *why = "unknown optional header";
        return false;
    }
    // DirBase depends on this flag, so it is set before the length test and before anything asks
    // for a directory.
    pe->plus = magic == 0x20B;
    if (optSize < DirBase(pe->plus)) {
        *why = "optional header too short";
        return false;
    }
    // Grows to the furthest byte that the headers or a section's raw data reach; what lies from
    // there on is the file's tail.
    uint64_t end = secAt + 40ull * nsec;
    pe->sections.resize(nsec);
    for (uint32_t i = 0; i < nsec; i++) {
        const uint8_t* h = &f[secAt + 40 * i];
        PeSection& s = pe->sections[i];
        memcpy(s.name, h, 8);
        // A name of full eight characters has no terminator in the file, and CheckPeLayout reads
        // it as a C string.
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
        if (s.rawSize) end = std::max<uint64_t>(end, (uint64_t)s.rawPointer + s.rawSize);
    }
    // Comes after the loop because it needs the whole section table. Once it passes, the raw data
    // counted in `end` lie inside the file.
    if (!CheckPeLayout(*pe, why)) return false;
    uint32_t headers = pe->Opt32(OPT_SIZE_OF_HEADERS);
    // SizeOfHeaders was not compared with the file's size, so it is cut to it before it may push
    // the tail back.
    end = std::max<uint64_t>(end, std::min<uint64_t>(headers, f.size()));
    pe->tailOffset = (uint32_t)end;
    return true;
}

/* A range of the image that lies whole inside one section's data. */
static bool InOneSection(const PeFile& pe, uint32_t rva, uint64_t n)
{
    // SectionOf vouches for the first byte only; the second test covers the rest. It measures by
    // the section's span, not by its raw data, so a range that passes may still have no bytes in
    // the file.
    int i = pe.SectionOf(rva);
    return i >= 0 && rva - pe.sections[i].virtualAddress + n <= SectionSpan(pe.sections[i]);
}

// A directory that is absent passes. For imports the range test comes first, then a walk over the
// descriptors, which needs their bytes in the file and not just an RVA inside a section.
bool CheckLoaderDirectories(const PeFile& pe, std::string* why)
{
    enum { DIR_IMPORT = 1, DIR_BASERELOC = 5, IMPORT_DESCRIPTOR = 20 };
    static const struct { int dir; const char* name; } dirs[] = {
        {DIR_IMPORT, "import"}, {DIR_BASERELOC, "base relocation"}};
    for (const auto& d : dirs) {
        uint32_t rva = pe.DirRva(d.dir), size = pe.DirSize(d.dir);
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
    // The walk is bounded by the directory's size, not by the empty descriptor alone. A size of 40
    // leaves room for two: if the second is not the empty one, the loop runs out and the test
    // behind it reports the missing end.
    for (uint32_t k = 0; at != 0 && k + IMPORT_DESCRIPTOR <= size; k += IMPORT_DESCRIPTOR) {
        const uint8_t* d = pe.ViewRva(at + k, IMPORT_DESCRIPTOR);
        if (d == nullptr) {
            *why = "import descriptor " + std::to_string(k / IMPORT_DESCRIPTOR) + " has no bytes in the file";
            return false;
        }
        // The lookup table, the DLL name and the address table. These three decide whether a
        // descriptor is the empty one; its time stamp and forwarder fields are not looked at.
        uint32_t lookup = Get32(d), name = Get32(d + 12), thunks = Get32(d + 16);
        if (lookup == 0 && name == 0 && thunks == 0) return true;
        for (uint32_t r : {lookup, name, thunks}) {
            // An RVA of 0 means the part is absent and is passed over. Otherwise only the start of
            // the part is tested, not its length.
            if (r != 0 && pe.SectionOf(r) < 0) {
                *why = "import descriptor " + std::to_string(k / IMPORT_DESCRIPTOR) + " points at RVA " + Hex(r) +
                       ", outside every section";
                return false;
            }
        }
    }
    if (at != 0) {
        *why = "the import directory has no empty descriptor at its end";
        return false;
    }
    return true;
}

/* --- resources ----------------------------------------------------------- */

void ResNode::SetData(Bytes data)
{
    // Until this call a node read by ReadResources points into the file; from here on it holds its
    // data itself. Copies of the node share the one buffer, which is const, so replacing the data
    // of one copy leaves the others as they were.
    own = std::make_shared<const Bytes>(std::move(data));
    bytes = own->data();
    size = (uint32_t)own->size();
}

/* Names compare as the loader orders them: ASCII letters without case. */
static char16_t Fold(char16_t c) { return (c >= 'a' && c <= 'z') ? (char16_t)(c - 'a' + 'A') : c; }
// When one name begins the other, the shorter comes first: "ab" sorts before "ABC", and "ab"
// equals "AB". ResReader's order check and the loader's search both use this, so they agree on
// what sorted means.
int CompareResourceNames(const std::u16string& a, const std::u16string& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (Fold(a[i]) != Fold(b[i])) return Fold(a[i]) < Fold(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

/* The resource section from the directory's RVA to the end of its raw data. */
struct ResSection {
    // Offsets inside the tree count from here, while a leaf's data are given by RVA and go through
    // ViewRva.
    const uint8_t* p = nullptr;
    uint32_t n = 0;
};

// When the directory starts behind the section's raw data, this still succeeds with n = 0, and the
// first bounds test of the reader fails instead.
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
    rs->p = pe.file + s.rawPointer + std::min(off, s.rawSize);
    rs->n = off < s.rawSize ? s.rawSize - off : 0;
    return true;
}

/* A name string at `at`: false when it does not lie inside the section. */
static bool ReadName(const ResSection& rs, uint32_t at, std::u16string* name)
{
    // A 16-bit count of characters, then the characters. A name of 4 at offset 0x100 needs 2 + 8
    // bytes, so n must be at least 0x10A; the count itself must be inside before it is read.
    if ((uint64_t)at + 2 > rs.n) return false;
    uint32_t len = Get16(rs.p + at);
    if ((uint64_t)at + 2 + 2ull * len > rs.n) return false;
    name->resize(len);
    for (uint32_t k = 0; k < len; k++) (*name)[k] = (char16_t)Get16(rs.p + at + 2 + 2 * k);
    return true;
}

struct ResReader {
    const PeFile& pe;
    ResSection rs;
    std::string* why;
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

    // Reads the directory at `off` and, by recursion, what hangs below it, keeping the children in
    // file order. `path` serves only the messages. After a failure `dir` holds what was read so
    // far.
    bool Read(uint32_t off, int depth, const std::string& path, ResNode* dir)
    {
        // The depth limit ends the recursion when a directory leads back to itself; the usual tree
        // has just three levels: type, name or id, language.
        if (depth > 8 || (uint64_t)off + 16 > rs.n) return Fail("damaged resource directory");
        uint32_t nNamed = Get16(rs.p + off + 12), nIds = Get16(rs.p + off + 14);
        uint32_t count = nNamed + nIds;
        // Charged on each visit, so a directory reached by two entries pays twice: one with 3
        // entries costs 16 + 24 = 40 bytes each time. The budget is tested before any entry is
        // followed, which stops a small section from unfolding into a huge tree.
        structure += 16 + 8ull * count;
        if ((uint64_t)off + 16 + 8ull * count > rs.n) return Fail("damaged resource directory");
        if (structure > rs.n)
            return Fail("the resource directory reaches more entries than its section holds (it shares its parts)");
        bool inOrder = true;
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t* e = rs.p + off + 16 + 8 * i;
            uint32_t nameField = Get32(e), target = Get32(e + 4);
            ResNode child;
            child.named = (nameField & 0x80000000u) != 0;
            if (child.named) {
                if (!ReadName(rs, nameField & 0x7FFFFFFFu, &child.name)) return Fail("damaged resource name");
                names += 2 + 2ull * child.name.size();
                if (names > rs.n) return Fail("the resource names take more bytes than their section holds");
            } else {
                child.id = nameField & 0xFFFF;
            }
            // The first nNamed entries must be the named ones. Once false, inOrder stays false, so
            // the comparison below runs only while both kinds are in their places.
            if (child.named != (i < nNamed)) inOrder = false;
            if (i > 0 && inOrder) {
                const ResNode& prev = dir->children.back();
                // Equal neighbours count as unsorted too, since a binary search would find just
                // one of them. The first id after the last name has no id to compare with, hence
                // the test of prev.named.
                if (child.named ? CompareResourceNames(prev.name, child.name) >= 0 : (prev.id >= child.id && !prev.named))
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
                // Leaves that share the same bytes are counted once each, so a tree that
                // multiplies its data by sharing is refused.
                leaves += child.size;
                if (leaves > pe.fileSize) return Fail("the resources' data add up to more than the file holds");
                child.bytes = pe.ViewRva(child.dataRva, child.size);
                if (child.bytes == nullptr) return Fail("resource data outside the file");
            }
            // The child is moved in only when its subtree is complete, so the recursion never
            // works on an element that the growing vector could move.
            dir->children.push_back(std::move(child));
        }
        // Bad order is reported but is no failure: this reader visits the entries one by one, and
        // only the loader's search depends on the sorting.
        if (!inOrder && unsorted)
            unsorted->push_back("resource directory " + (path.empty() ? std::string("(root)") : path) +
                                ": its entries are not names first, then ids, each ascending, as the "
                                "loader's search needs");
        return true;
    }
};

// A file without a resource directory gives an empty root and true. `unsorted` may be null when
// the caller does not care for the order.
bool ReadResources(const PeFile& pe, ResNode* root, std::string* why, std::vector<std::string>* unsorted)
{
    *root = ResNode();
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
    // Signed, because max may fall to -1: an empty range at 0 gives min = 0 and max = -1, and the
    // loop is not entered.
    int64_t min = lo, max = (int64_t)hi - 1;
    while (min <= max) {
        int64_t pos = (min + max) / 2;
        uint32_t e = dir + 16 + 8 * (uint32_t)pos;
        int res;
        if (key) {
            std::u16string name;
            // A name outside the section ends the search as not found. 0 is free for that, as the
            // first entry of a directory lies at least 16 bytes in.
            if (!ReadName(rs, Get32(rs.p + e) & 0x7FFFFFFFu, &name)) return 0;
            res = CompareResourceNames(*key, name);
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
    // The entries must fit as well as the header, so SearchEntries can read an entry's two fields
    // without a test of its own.
    return (uint64_t)off + 16 + 8ull * (*nNamed + *nIds) <= rs.n;
}

// Walks type, id and language straight from the section's bytes, not from a tree of ResReader. So
// a resource in a badly sorted directory can show up in ReadResources and still be missed here.
// `out` counts only when this gives true.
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
    if (!DirAt(rs, 0, &nNamed, &nIds) || (e = SearchEntries(rs, 0, 0, nNamed, &type, 0)) == 0 ||
        !(Get32(rs.p + e + 4) & 0x80000000u)) {
        *why = "the loader's search (names among the first NumberOfNamedEntries, sorted) does not find the type " +
               std::string(type.begin(), type.end());
        return false;
    }
    uint32_t typeDir = Get32(rs.p + e + 4) & 0x7FFFFFFFu;
    // The range starts behind the named entries, so a type whose counts are wrong fails here as it
    // does in the loader.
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
    // The second field of the only entry, behind the 16-byte directory header. Its language id is
    // not looked at.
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

template <class Node>
static Node* FindIn(Node& dir, bool named, uint32_t id, const std::u16string& name)
{
    // A plain walk that gives the first match, so it works on unsorted trees too. The pointer is
    // into dir.children and is lost when that vector grows or shrinks.
    for (auto& c : dir.children)
        if (c.named == named && (named ? CompareResourceNames(c.name, name) == 0 : c.id == id)) return &c;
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

uint32_t PeChecksum(ByteView f, size_t checksumOffset)
{
    /* The 16-bit words summed whole, eight bytes a step, and folded once at
     * the end: the same as folding the carry at every word, since both
     * keep the sum modulo 0xFFFF and neither makes 0 of a sum that is not. */
    const size_t n = f.size();
    // Bytes past the end count as 0, so in a file of odd length the last byte is the low half of a
    // word.
    auto word = [&](size_t i) -> uint64_t { return i < n ? f[i] | (i + 1 < n ? f[i + 1] << 8 : 0) : 0; };
    uint64_t sum = 0;
    size_t i = 0;
#if defined(__SSE2__)
    /* 16 bytes a step, the eight words summed in four 32-bit lanes that are
     * widened every 256 KB, before they could wrap. */
    const __m128i low = _mm_set1_epi32(0xFFFF), zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        // At most 16384 steps a block, each adding up to 2 * 0xFFFF to a lane: 2,147,450,880 at
        // the most, which fits 32 bits. Rounding n down to 16 keeps the last load inside the file.
        size_t stop = std::min(n & ~(size_t)15, i + ((size_t)1 << 18));
        __m128i acc = zero;
        for (; i < stop; i += 16) {
            __m128i v = _mm_loadu_si128((const __m128i*)&f[i]);
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_and_si128(v, low), _mm_srli_epi32(v, 16)));
        }
        uint64_t lanes[2];
        _mm_storeu_si128((__m128i*)lanes, _mm_add_epi64(_mm_unpacklo_epi32(acc, zero), _mm_unpackhi_epi32(acc, zero)));
        sum += lanes[0] + lanes[1];
        if (i % PAGES_STEP == 0) PagesDone(&f[i - PAGES_STEP], PAGES_STEP);
    }
#endif
    // Without SSE2 this sums nearly the whole file; after the SSE2 loop it has one step left at
    // the most.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, &f[i], 8);
        // Neighbouring words are added within 32-bit halves, which have room for the carry. Words
        // 1, 2, 3, 4 become 3 and 7, and the next line adds 10.
        w = (w & 0x0000FFFF0000FFFFull) + ((w >> 16) & 0x0000FFFF0000FFFFull);
        sum += (w & 0xFFFFFFFFull) + (w >> 32);
        if ((i + 8) % PAGES_STEP == 0) PagesDone(&f[i + 8 - PAGES_STEP], PAGES_STEP);
    }
    for (; i < n; i += 2) sum += word(i);
    /* The checksum field's two words are left out (a word starts at an even offset). */
    if (checksumOffset % 2 == 0) sum -= word(checksumOffset) + word(checksumOffset + 2);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The file's length is added after the folding, so the result may be wider than 16 bits.
    return (uint32_t)(sum + n);
}

/* The end of the PE headers: signature, COFF header, optional header and
 * section table. */
static uint64_t PeHeadersEnd(const PeFile& pe)
{
    // For e_lfanew 0x80, an optional header of 224 bytes and 3 sections: 128 + 24 + 224 + 120 =
    // 496.
    return (uint64_t)pe.lfanew + 24 + pe.optional.size() + 40ull * pe.sections.size();
}

/* The bytes that the Windows loader takes for the headers: the DOS
 * program's room. */
static size_t HeaderArea(const PeFile& pe)
{
    return std::min<size_t>(pe.Opt32(OPT_SIZE_OF_HEADERS), pe.fileSize);
}

// The one place that puts these arguments together, so PeHeadersInDosHeader and DosProgramLoads
// can not disagree on the layout.
static int PlaceOf(const PeFile& pe, MzHeader* mz, int* fault)
{
    return PlaceDosProgram(pe.file, HeaderArea(pe), pe.lfanew, PeHeadersEnd(pe), mz, fault);
}

bool PeHeadersInDosHeader(const PeFile& pe)
{
    MzHeader mz;
    int fault;
    return PlaceOf(pe, &mz, &fault) == DOS_PE_IN_HEADER;
}

bool DosProgramLoads(const PeFile& pe, std::string* why)
{
    MzHeader mz;
    int fault;
    std::string at = "DOS can not load the DOS program before the PE headers at " + Hex(pe.lfanew) + ": ";
    switch (PlaceOf(pe, &mz, &fault)) {
    case DOS_LFANEW_IN_FIELDS: *why = at + "e_lfanew lies inside the MZ header's fields"; return false;
    // The size handed on is e_lfanew: the program is treated as a file that ends where the PE
    // headers begin.
    case DOS_NOT_LOADED: *why = at + MzFaultText(fault, mz, pe.lfanew); return false;
    case DOS_EMPTY_MODULE:
        *why = "the DOS program before the PE headers has an empty load module (e_cp, e_cblp, e_cparhdr)";
        return false;
    }
    return true;
}

Bytes DosProgramOf(const PeFile& pe)
{
    const uint8_t* f = pe.file;
    std::string why;
    // Comes first because the code below relies on a header that could be read, and it does not
    // look at ReadMzHeader's result again.
    if (!DosProgramLoads(pe, &why)) return Bytes();
    if (!PeHeadersInDosHeader(pe)) {
        Bytes out(f, f + pe.lfanew);
        // The copy ends before the PE headers, so the field would point at nothing in it.
        Put32(&out[MZ_LFANEW], 0);
        return out;
    }
    MzHeader mz;
    size_t area = HeaderArea(pe);
    ReadMzHeader(f, area, &mz, &why);
    /* Its own header is what lies before the PE headers; it ends with its
     * image or with the last byte before the sections that is not zero. */
    uint32_t header = (uint32_t)AlignUp(pe.lfanew, 16), shift = mz.header - header;
    // Example: e_lfanew 0x40 and an MZ header of 0x200 give a header of 0x40 and a shift of 0x1C0.
    // An image of 0x1200 becomes 0x1040, which is written as 64 bytes on the last of 9 pages.
    // Bytes behind the image are kept up to the last that is not zero.
    size_t end = area;
    while (end > mz.image && f[end - 1] == 0) end--;
    Bytes out(header, 0);
    memcpy(out.data(), f, pe.lfanew);
    out.insert(out.end(), f + mz.header, f + end);
    uint32_t image = mz.image - shift;
    // A remainder of 0 means that the last page is full, which agrees with the rounded-up page
    // count on the next line.
    Put16(&out[MZ_CBLP], image % 512);
    Put16(&out[MZ_CP], (image + 511) / 512);
    Put16(&out[MZ_CPARHDR], header / 16);
    Put32(&out[MZ_LFANEW], 0);
    return out;
}

// Gives the bytes that stay the same when a program's header is resized or zeros are added at the
// end of its image: the page counts, the header size, the table's position and trailing zeros are
// left out. `out` must not be `program` itself, which is still read after the clearing.
bool DosProgramIdentity(const Bytes& program, Bytes* out, std::string* why)
{
    MzHeader mz;
    if (!ReadMzHeader(program.data(), program.size(), &mz, why)) return false;
    const uint8_t* p = program.data();
    out->clear();
    static const uint32_t kKept[][2] = {{0, MZ_CBLP}, {MZ_CRLC, MZ_CPARHDR}, {MZ_CPARHDR + 2, MZ_LFARLC},
                                        {MZ_LFARLC + 2, 0x1C}};
    for (const auto& k : kKept) out->insert(out->end(), p + k[0], p + k[1]);
    // Taken from wherever the table lies, so its position does not matter. ReadMzHeader has
    // refused a table that does not lie inside the header.
    if (mz.relocCount) out->insert(out->end(), p + mz.relocAt, p + mz.relocAt + 4 * mz.relocCount);
    size_t end = mz.image;
    while (end > mz.header && p[end - 1] == 0) end--;
    out->insert(out->end(), p + mz.header, p + end);
    return true;
}

std::string PeArchName(const PeFile& pe)
{
    uint32_t machine = Get16(&pe.coff[0]);
    if (machine == 0x14C) return "x86";
    if (machine == 0x8664) return "x64";
    // Room enough: the field has 16 bits, so the text is at most 14 characters and its terminator.
    char buf[24];
    snprintf(buf, sizeof buf, "machine 0x%04X", machine);
    return buf;
}
