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

/* The section laid out: `head` its directories, names and data entries,
 * `data` each leaf's offset and bytes in the order they lie, `size` the
 * whole with the zeros between and behind. */
struct ResourceLayout {
    Bytes head;
    struct Leaf {
        uint32_t at;
        const uint8_t* bytes;
        uint32_t size;
    };
    std::vector<Leaf> data;
    uint64_t size = 0;
};

static bool LayResources(const ResNode& tree, uint32_t rva, ResourceLayout* out)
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
    uint64_t headSize = pos, dataEnd = pos;
    out->data.clear();
    for (int last = 0; last < 2; last++)
        for (size_t i = 0; i < leaves.size(); i++) {
            if (leaves[i]->dataLast != (last == 1)) continue;
            dataAt[i] = (uint32_t)pos;
            out->data.push_back({dataAt[i], leaves[i]->bytes, leaves[i]->size});
            dataEnd = pos + leaves[i]->size;
            pos = AlignUp(dataEnd, 8);
            if (pos + rva >= k4GB) return false;
        }
    /* objdump ends its listing at data that ends the section, and the
     * Windows block, laid last, is not last in the tree: zeros behind it. */
    if (!leaves.empty() && pos == dataEnd) pos += 8;
    out->size = pos;
    Bytes& h = out->head;
    h.assign((size_t)headSize, 0);
    std::unordered_map<const ResNode*, uint32_t> at;
    for (size_t i = 0; i < dirs.size(); i++) at[dirs[i]] = 0x80000000u | dirAt[i];
    for (size_t i = 0; i < leaves.size(); i++) at[leaves[i]] = entryAt[i];
    std::unordered_map<const ResNode*, uint32_t> nameOf;
    for (size_t i = 0; i < named.size(); i++) nameOf[named[i]] = 0x80000000u | nameAt[i];
    for (size_t i = 0; i < dirs.size(); i++) {
        uint8_t* d = &h[dirAt[i]];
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
        Put16(&h[nameAt[i]], (uint32_t)named[i]->name.size());
        for (size_t k = 0; k < named[i]->name.size(); k++)
            Put16(&h[nameAt[i] + 2 + 2 * k], named[i]->name[k]);
    }
    for (size_t i = 0; i < leaves.size(); i++) {
        Put32(&h[entryAt[i]], rva + dataAt[i]);
        Put32(&h[entryAt[i] + 4], leaves[i]->size);
        Put32(&h[entryAt[i] + 8], leaves[i]->codePage);
    }
    return true;
}

bool BuildResources(const ResNode& tree, uint32_t rva, Bytes* out)
{
    ResourceLayout r;
    if (!LayResources(tree, rva, &r)) return false;
    out->assign((size_t)r.size, 0);
    if (!r.head.empty()) memcpy(out->data(), r.head.data(), r.head.size());
    for (const ResourceLayout::Leaf& l : r.data)
        if (l.size) memcpy(&(*out)[l.at], l.bytes, l.size);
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

    ResourceLayout rsrc;    /* the new resource section */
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
    if (!LayResources(resources, rs.virtualAddress, &L.rsrc) || (rsrcRaw = AlignUp(L.rsrc.size, L.fa)) >= k4GB) {
        *why = kTooBig;
        return false;
    }
    rs.virtualSize = (uint32_t)L.rsrc.size;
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

namespace {

/* The file as the parts it is written from, in file order; zeros lie
 * between them. */
struct Part {
    uint64_t at;
    const uint8_t* p;       /* in memory, or an external leaf's tag */
    uint64_t n;
    int external;           /* PeOutput::External's index, or -1 */
};

/* The 16-bit words of `n` bytes at file offset `at`, summed as PeChecksum
 * sums the whole file (its own rule, on this part alone): a part at an odd
 * offset has its bytes in the other halves of the words, which swaps the
 * folded sum's bytes. */
uint32_t WordSum(ByteView b, uint64_t at)
{
    uint32_t s = PeChecksum(b, 1) - (uint32_t)b.size();
    return at % 2 ? ((s & 0xFF) << 8) | (s >> 8) : s;
}

}  // namespace

uint32_t PeOutput::PartSum(ByteView b, uint64_t at)
{
    return WordSum(b, at);
}

/* The file itself: the DOS program with the PE headers in its header, the
 * sections, the tail, the debug entries moved, the checksum last; written
 * part by part, the checksum worked out before the first byte goes. */
static bool Emit(const Layout& L, const Bytes& stub, PeOutput* out, std::string* why)
{
    const PeFile& pe = L.pe;
    const MzHeader& mz = L.mz;
    std::vector<Bytes> own;     /* the parts made here */
    own.reserve(pe.sections.size() + 1);
    std::vector<Part> parts;

    own.emplace_back((size_t)L.sizeOfHeaders, 0);
    Bytes& f = own.back();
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
    parts.push_back({0, f.data(), f.size(), -1});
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
            uint64_t base = L.newRaw[i];
            if (!L.rsrc.head.empty()) parts.push_back({base, L.rsrc.head.data(), L.rsrc.head.size(), -1});
            for (const ResourceLayout::Leaf& l : L.rsrc.data)
                if (l.size) parts.push_back({base + l.at, l.bytes, l.size, out->External(l.bytes)});
        } else if (s.rawSize) {
            own.emplace_back(L.in.file + s.rawPointer, L.in.file + s.rawPointer + s.rawSize);
            Bytes& d = own.back();
            if ((int)i == L.debug) {
                uint32_t dbgRva = pe.DirRva(DIR_DEBUG), dbgSize = pe.DirSize(DIR_DEBUG);
                uint8_t* e = &d[dbgRva - s.virtualAddress];
                for (uint32_t k = 0; k + 28 <= dbgSize; k += 28) {
                    Put32(e + k + 20, L.MoveRva(Get32(e + k + 20)));
                    Put32(e + k + 24, L.MoveOffset(Get32(e + k + 24)));
                }
            }
            parts.push_back({L.newRaw[i], d.data(), d.size(), -1});
        }
    }
    if (L.tail) parts.push_back({L.end, L.in.file + L.in.tailOffset, L.tail, -1});
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.at < b.at; });

    /* The checksum field (the template's value so far) is left out of the sum. */
    size_t ck = (size_t)L.lfanew + 24 + OPT_CHECKSUM;
    Put32(&f[ck], 0);
    uint64_t size = L.end + L.tail, sum = 0;
    for (const Part& p : parts) sum += p.external >= 0 ? out->ExternalSum(p.external) : WordSum(ByteView(p.p, (size_t)p.n), p.at);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    Put32(&f[ck], (uint32_t)(sum + size));

    static const uint8_t kZeros[4096] = {0};
    uint64_t pos = 0;
    for (const Part& p : parts) {
        for (; pos < p.at; pos += std::min<uint64_t>(p.at - pos, sizeof kZeros))
            if (!out->Write(kZeros, (size_t)std::min<uint64_t>(p.at - pos, sizeof kZeros), why)) return false;
        if (p.external >= 0 ? !out->WriteExternal(p.external, why) : !out->Write(p.p, (size_t)p.n, why))
            return false;
        pos += p.n;
    }
    for (; pos < size; pos += std::min<uint64_t>(size - pos, sizeof kZeros))
        if (!out->Write(kZeros, (size_t)std::min<uint64_t>(size - pos, sizeof kZeros), why)) return false;
    return true;
}

namespace {

/* A file made in memory. */
struct BytesOutput : PeOutput {
    Bytes* out;
    bool Write(const uint8_t* p, size_t n, std::string*) override
    {
        out->insert(out->end(), p, p + n);
        return true;
    }
};

}  // namespace

bool WritePe(const PeFile& in, const ResNode& resources, const Bytes& stub, PeOutput* out, std::string* why)
{
    Layout L(in);
    if (!TakeTemplate(L, stub, why) || !PlanDosHeader(L, stub, why) || !PlaceInMemory(L, resources, why) ||
        !PlaceInFile(L, why))
        return false;
    SetHeaderFields(L);
    return Emit(L, stub, out, why);
}

bool WritePe(const PeFile& in, const ResNode& resources, const Bytes& stub, Bytes* out, std::string* why)
{
    BytesOutput o;
    o.out = out;
    out->clear();
    return WritePe(in, resources, stub, &o, why);
}
