/* pelayout.cpp -- a package's PE file laid out: the resource section, the
 * DOS program in front, the sections behind it */
#include "pelayout.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "le.h"

static bool EntryBefore(const ResNode& a, const ResNode& b)
{
    if (a.named != b.named) return a.named;
    if (a.named) return CompareResourceNames(a.name, b.name) < 0;
    return a.id < b.id;
}

static ResNode Sorted(const ResNode& n)
{
    ResNode s = n;
    for (ResNode& c : s.children) c = Sorted(c);
    std::stable_sort(s.children.begin(), s.children.end(), EntryBefore);
    return s;
}

bool BuildResources(const ResNode& tree, uint32_t rva, Bytes* out)
{
    ResNode root = Sorted(tree);
    /* Directories breadth first, then names, then data entries, then data. */
    std::vector<const ResNode*> dirs{&root}, leaves, named;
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
    uint64_t dataEnd = pos;
    for (int last = 0; last < 2; last++)
        for (size_t i = 0; i < leaves.size(); i++) {
            if (leaves[i]->dataLast != (last == 1)) continue;
            dataAt[i] = (uint32_t)pos;
            dataEnd = pos + leaves[i]->size;
            pos = AlignUp(dataEnd, 8);
            if (pos + rva >= k4GB) return false;
        }
    /* objdump ends its listing at data that ends the section, and the
     * Windows block, laid last, is not last in the tree: zeros behind it. */
    if (!leaves.empty() && pos == dataEnd) pos += 8;
    out->assign((size_t)pos, 0);
    std::unordered_map<const ResNode*, uint32_t> at;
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
        if (leaves[i]->size) memcpy(&(*out)[dataAt[i]], leaves[i]->bytes, leaves[i]->size);
    }
    return true;
}

static bool Movable(const PeSection& s)
{
    return strcmp(s.name, ".reloc") == 0 || (s.characteristics & SCN_MEM_DISCARDABLE);
}

/* Whether two sections' raw data share file bytes. */
static bool SharedRawData(const PeFile& pe, std::string* why)
{
    std::vector<const PeSection*> raw;
    for (const PeSection& s : pe.sections)
        if (s.rawSize) raw.push_back(&s);
    std::sort(raw.begin(), raw.end(), [](const PeSection* a, const PeSection* b) { return a->rawPointer < b->rawPointer; });
    for (size_t i = 1; i < raw.size(); i++)
        if ((uint64_t)raw[i - 1]->rawPointer + raw[i - 1]->rawSize > raw[i]->rawPointer) {
            *why = std::string("sections ") + raw[i - 1]->name + " and " + raw[i]->name + " share file bytes";
            return true;
        }
    return false;
}

namespace {

/* What WritePe works out, step by step, before it writes a byte. */
struct Layout {
    const PeFile& in;       /* the template as read */
    PeFile pe;              /* the package's headers and section table */
    int r = -1;             /* the resource section */
    uint64_t fa = 0, sa = 0;

    /* The DOS program's header, grown to hold the PE headers. */
    MzHeader mz;
    uint64_t keep = 0;      /* the stub's bytes kept as they are: its fields */
    bool moveRelocs = false;
    uint64_t relocAt = 0, lfanew = 0, dosHeader = 0, image = 0, sizeOfHeaders = 0;

    Bytes rsrc;             /* the new resource section */
    uint32_t oldRaw = 0;    /* the old one's raw size */
    std::vector<int64_t> vaShift;   /* per section: how far it moved in memory */
    std::vector<uint32_t> newRaw;   /* per section: its new file offset */
    uint64_t end = 0;       /* the end of the sections' data: the tail goes here */
    uint64_t tail = 0;
    int debug = -1;         /* the section of the debug directory */

    explicit Layout(const PeFile& t) : in(t), pe(t) {}

    uint32_t MoveRva(uint32_t rva) const
    {
        int i = in.SectionOf(rva);
        return (i > r && rva) ? (uint32_t)(rva + vaShift[i]) : rva;
    }
    uint32_t MoveOffset(uint32_t off) const
    {
        if (off == 0) return 0;
        for (uint32_t i = 0; i < in.sections.size(); i++) {
            const PeSection& s = in.sections[i];
            if (s.rawSize && off >= s.rawPointer && off - s.rawPointer < s.rawSize)
                return newRaw[i] + (off - s.rawPointer);
        }
        return off >= in.tailOffset ? (uint32_t)end + (off - in.tailOffset) : off;
    }
};

const char kTooBig[] = "the package would pass 4 GB";

}  // namespace

/* The template as build takes it, and its resource section: where the
 * directory lies, or a new last one. */
static bool TakeTemplate(Layout& L, const Bytes& stub, std::string* why)
{
    PeFile& pe = L.pe;
    if (pe.DirRva(DIR_SECURITY) || pe.DirSize(DIR_SECURITY)) {
        *why = "the template is signed (it has a security directory); build from the unsigned "
               "program and sign the package afterwards";
        return false;
    }
    MzHeader mz;
    if (ReadMzFields(stub.data(), stub.size(), &mz) == MZ_NOT_MZ) {
        *why = "the DOS program is not an MZ program of at least 64 bytes";
        return false;
    }
    if (pe.sections.empty()) {
        *why = "the template has no sections";
        return false;
    }
    if (SharedRawData(pe, why) || !CheckPeLayout(pe, why)) {
        *why = "the template's " + *why;
        return false;
    }
    L.fa = pe.FileAlignment();
    L.sa = pe.SectionAlignment();

    int r = pe.DirRva(DIR_RESOURCE) ? pe.SectionOf(pe.DirRva(DIR_RESOURCE)) : -1;
    if (pe.DirRva(DIR_RESOURCE) && (r < 0 || pe.DirRva(DIR_RESOURCE) != pe.sections[r].virtualAddress)) {
        *why = "the template's resource directory does not start its own section";
        return false;
    }
    if (r < 0) {
        PeSection s{};
        memcpy(s.name, ".rsrc", 6);
        const PeSection& last = pe.sections.back();
        uint64_t va = AlignUp((uint64_t)last.virtualAddress + SectionSpan(last), L.sa);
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
    L.r = r;
    return true;
}

/* The DOS program's header grows to hold the PE headers behind its own
 * fields and relocations; its load module moves up by whole paragraphs. */
static bool PlanDosHeader(Layout& L, const Bytes& stub, std::string* why)
{
    MzHeader& mz = L.mz;
    if (!ReadMzHeader(stub.data(), stub.size(), &mz, why)) {
        *why = "the DOS program: " + *why;
        return false;
    }
    L.keep = std::max<uint64_t>(mz.header, MZ_FIELDS);
    L.moveRelocs = mz.relocCount && mz.relocAt < MZ_LFANEW + 4 && mz.relocAt + 4ull * mz.relocCount > MZ_LFANEW;
    /* A table over the size fields build rewrites in place would have its
     * entries rewritten with them (one over e_lfanew is moved instead). */
    static const struct { uint32_t at; const char* name; } kRewritten[] = {
        {MZ_CBLP, "e_cblp"}, {MZ_CP, "e_cp"}, {MZ_CPARHDR, "e_cparhdr"}};
    for (const auto& w : kRewritten)
        if (mz.relocCount && !L.moveRelocs && mz.relocAt < w.at + 2 && mz.relocAt + 4ull * mz.relocCount > w.at) {
            *why = "the DOS program's relocation table (e_lfarlc " + Hex(mz.relocAt) + ", " +
                   std::to_string(mz.relocCount) + " entries) lies over its " + w.name +
                   ", which build rewrites; link it with the table behind the header's fields (0x1C or later)";
            return false;
        }
    L.relocAt = L.moveRelocs ? L.keep : mz.relocAt;
    L.lfanew = AlignUp(L.keep + (L.moveRelocs ? 4ull * mz.relocCount : 0), 8);
    L.dosHeader = AlignUp(L.lfanew + 24 + L.pe.optional.size() + 40ull * L.pe.sections.size(), 16);
    L.image = mz.image + (L.dosHeader - mz.header);
    if (L.dosHeader / 16 > 0xFFFF || (L.image + 511) / 512 > 0xFFFF) {
        *why = "the DOS program's header would grow past what its MZ fields hold";
        return false;
    }
    L.sizeOfHeaders = AlignUp(stub.size() + (L.dosHeader - mz.header), L.fa);
    uint32_t firstRva = 0xFFFFFFFFu;
    for (const PeSection& s : L.pe.sections) firstRva = std::min(firstRva, s.virtualAddress);
    if (L.sizeOfHeaders > firstRva) {
        char buf[256];
        snprintf(buf, sizeof buf,
                 "no room for the DOS program: the headers would take 0x%llX bytes but the "
                 "first section starts at RVA 0x%X (link the template with room, e.g. "
                 "-Wl,--section-start=.text=0x140010000)", (unsigned long long)L.sizeOfHeaders, firstRva);
        *why = buf;
        return false;
    }
    return true;
}

/* The new resource section, then every later section moved up behind it
 * in memory, and the data directories that point into them. */
static bool PlaceInMemory(Layout& L, const ResNode& resources, std::string* why)
{
    PeFile& pe = L.pe;
    PeSection& rs = pe.sections[L.r];
    L.oldRaw = rs.rawSize;
    uint64_t rsrcRaw;
    if (!BuildResources(resources, rs.virtualAddress, &L.rsrc) || (rsrcRaw = AlignUp(L.rsrc.size(), L.fa)) >= k4GB) {
        *why = kTooBig;
        return false;
    }
    rs.virtualSize = (uint32_t)L.rsrc.size();
    rs.rawSize = (uint32_t)rsrcRaw;
    uint32_t nsec = (uint32_t)pe.sections.size();
    L.vaShift.assign(nsec, 0);
    for (uint32_t i = L.r; i < nsec; i++) {
        PeSection& s = pe.sections[i];
        uint64_t va = s.virtualAddress;
        if (i > (uint32_t)L.r) {
            const PeSection& prev = pe.sections[i - 1];
            va = AlignUp((uint64_t)prev.virtualAddress + SectionSpan(prev), L.sa);
        }
        if (AlignUp(va + SectionSpan(s), L.sa) >= k4GB) {
            *why = kTooBig;
            return false;
        }
        L.vaShift[i] = (int64_t)va - s.virtualAddress;
        s.virtualAddress = (uint32_t)va;
    }
    for (uint32_t d = 0; d < pe.DirCount(); d++)
        if (d != DIR_SECURITY && d != DIR_RESOURCE) pe.SetDir(d, L.MoveRva(pe.DirRva(d)), pe.DirSize(d));
    pe.SetDir(DIR_RESOURCE, rs.virtualAddress, rs.virtualSize);
    return true;
}

/* File layout: sections in table order behind the headers, then the old
 * tail; and the debug directory, whose entries carry an RVA and a file
 * offset each. */
static bool PlaceInFile(Layout& L, std::string* why)
{
    const PeFile& pe = L.pe;
    uint32_t nsec = (uint32_t)pe.sections.size();
    L.newRaw.assign(nsec, 0);
    uint64_t pos = L.sizeOfHeaders;
    for (uint32_t i = 0; i < nsec; i++)
        if (pe.sections[i].rawSize) {
            pos = AlignUp(pos, L.fa);
            L.newRaw[i] = (uint32_t)pos;
            pos += pe.sections[i].rawSize;
            if (pos >= k4GB) {
                *why = kTooBig;
                return false;
            }
        }
    L.tail = L.in.fileSize - L.in.tailOffset;
    if (pos + L.tail >= k4GB) {
        *why = kTooBig;
        return false;
    }
    L.end = pos;
    uint32_t dbgRva = pe.DirRva(DIR_DEBUG), dbgSize = pe.DirSize(DIR_DEBUG);
    if (dbgRva) {
        int di = pe.SectionOf(dbgRva);
        if (di < 0 || di == L.r ||
            (uint64_t)(dbgRva - pe.sections[di].virtualAddress) + dbgSize > pe.sections[di].rawSize) {
            *why = "the template's debug directory lies outside its sections";
            return false;
        }
        L.debug = di;
    }
    return true;
}

/* The optional and COFF headers' sizes and pointers for the new layout. */
static void SetHeaderFields(Layout& L)
{
    PeFile& pe = L.pe;
    const PeSection& last = pe.sections.back();
    pe.SetOpt32(OPT_SIZE_OF_IMAGE, (uint32_t)AlignUp((uint64_t)last.virtualAddress + SectionSpan(last), L.sa));
    pe.SetOpt32(OPT_SIZE_OF_HEADERS, (uint32_t)L.sizeOfHeaders);
    pe.SetOpt32(OPT_INIT_DATA, pe.Opt32(OPT_INIT_DATA) - L.oldRaw + pe.sections[L.r].rawSize);
    Put16(&pe.coff[2], (uint32_t)pe.sections.size());
    uint32_t symbols = Get32(&pe.coff[8]);
    if (symbols) Put32(&pe.coff[8], L.MoveOffset(symbols));
}

/* The file itself: the DOS program with the PE headers in its header, the
 * sections, the tail, the debug entries moved, the checksum last. */
static Bytes Emit(const Layout& L, const Bytes& stub)
{
    const PeFile& pe = L.pe;
    const MzHeader& mz = L.mz;
    Bytes f((size_t)(L.end + L.tail), 0);
    memcpy(f.data(), stub.data(), (size_t)L.keep);
    if (L.moveRelocs) {
        memcpy(&f[L.relocAt], &stub[mz.relocAt], 4u * mz.relocCount);
        Put16(&f[MZ_LFARLC], (uint32_t)L.relocAt);
    }
    Put16(&f[MZ_CBLP], (uint32_t)(L.image % 512));
    Put16(&f[MZ_CP], (uint32_t)((L.image + 511) / 512));
    Put16(&f[MZ_CPARHDR], (uint32_t)(L.dosHeader / 16));
    Put32(&f[MZ_LFANEW], (uint32_t)L.lfanew);
    memcpy(&f[L.dosHeader], &stub[mz.header], stub.size() - mz.header);
    memcpy(&f[L.lfanew], "PE\0\0", 4);
    memcpy(&f[L.lfanew + 4], pe.coff, 20);
    memcpy(&f[L.lfanew + 24], pe.optional.data(), pe.optional.size());
    for (uint32_t i = 0; i < pe.sections.size(); i++) {
        const PeSection& s = pe.sections[i];
        uint8_t* h = &f[L.lfanew + 24 + pe.optional.size() + 40 * i];
        memcpy(h, s.name, 8);
        Put32(h + 8, s.virtualSize);
        Put32(h + 12, s.virtualAddress);
        Put32(h + 16, s.rawSize);
        Put32(h + 20, L.newRaw[i]);
        Put32(h + 24, L.MoveOffset(s.relocPointer));
        Put32(h + 28, L.MoveOffset(s.linePointer));
        Put16(h + 32, s.relocCount);
        Put16(h + 34, s.lineCount);
        Put32(h + 36, s.characteristics);
        if (i == (uint32_t)L.r) {
            if (!L.rsrc.empty()) memcpy(&f[L.newRaw[i]], L.rsrc.data(), L.rsrc.size());
        } else if (s.rawSize) {
            memcpy(&f[L.newRaw[i]], L.in.file + s.rawPointer, s.rawSize);
        }
    }
    if (L.tail) memcpy(&f[L.end], L.in.file + L.in.tailOffset, (size_t)L.tail);
    if (L.debug >= 0) {
        uint32_t dbgRva = pe.DirRva(DIR_DEBUG), dbgSize = pe.DirSize(DIR_DEBUG);
        uint8_t* d = &f[L.newRaw[L.debug] + (dbgRva - pe.sections[L.debug].virtualAddress)];
        for (uint32_t k = 0; k + 28 <= dbgSize; k += 28) {
            Put32(d + k + 20, L.MoveRva(Get32(d + k + 20)));
            Put32(d + k + 24, L.MoveOffset(Get32(d + k + 24)));
        }
    }
    size_t ck = (size_t)L.lfanew + 24 + OPT_CHECKSUM;
    Put32(&f[ck], PeChecksum(f, ck));
    return f;
}

bool WritePe(const PeFile& in, const ResNode& resources, const Bytes& stub, Bytes* out,
             std::string* why)
{
    Layout L(in);
    if (!TakeTemplate(L, stub, why) || !PlanDosHeader(L, stub, why) || !PlaceInMemory(L, resources, why) ||
        !PlaceInFile(L, why))
        return false;
    SetHeaderFields(L);
    *out = Emit(L, stub);
    return true;
}
