/* pe.cpp -- reading and rewriting a PE file: sections, resources, DOS stub */
#include "pe.h"

#include <string.h>

#include <algorithm>

static uint32_t Get16(const uint8_t* p) { return (uint32_t)(p[0] | p[1] << 8); }
static uint32_t Get32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static void Put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t AlignUp(uint32_t v, uint32_t a) { return a ? (v + a - 1) / a * a : v; }

/* Optional header: where the data directories start in each form. */
static size_t DirBase(bool plus) { return plus ? 112 : 96; }
static size_t DirCountAt(bool plus) { return plus ? 108 : 92; }
enum { OPT_CHECKSUM = 64, OPT_SIZE_OF_IMAGE = 56, OPT_SIZE_OF_HEADERS = 60, OPT_INIT_DATA = 8 };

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
    uint32_t n = Opt32(DirCountAt(plus));
    uint32_t room = optional.size() > DirBase(plus) ? (uint32_t)(optional.size() - DirBase(plus)) / 8 : 0;
    return std::min(n, room);
}
uint32_t PeFile::DirRva(int i) const { return (uint32_t)i < DirCount() ? Opt32(DirBase(plus) + 8 * i) : 0; }
uint32_t PeFile::DirSize(int i) const { return (uint32_t)i < DirCount() ? Opt32(DirBase(plus) + 8 * i + 4) : 0; }
void PeFile::SetDir(int i, uint32_t rva, uint32_t size)
{
    if ((uint32_t)i >= DirCount()) return;
    SetOpt32(DirBase(plus) + 8 * i, rva);
    SetOpt32(DirBase(plus) + 8 * i + 4, size);
}

static uint32_t SectionSpan(const PeSection& s) { return std::max(s.virtualSize, s.rawSize); }

int PeFile::SectionOf(uint32_t rva) const
{
    for (size_t i = 0; i < sections.size(); i++) {
        const PeSection& s = sections[i];
        if (rva >= s.virtualAddress && rva - s.virtualAddress < SectionSpan(s)) return (int)i;
    }
    return -1;
}

bool PeFile::ReadRva(uint32_t rva, uint32_t n, Bytes* out) const
{
    int i = SectionOf(rva);
    if (i < 0) return false;
    const PeSection& s = sections[i];
    uint64_t off = rva - s.virtualAddress;
    if (off + n > s.data.size()) return false;
    out->assign(s.data.begin() + off, s.data.begin() + off + n);
    return true;
}

uint32_t PeFile::RvaToOffset(uint32_t rva) const
{
    int i = SectionOf(rva);
    if (i < 0 || rva - sections[i].virtualAddress >= sections[i].rawSize) return 0;
    return sections[i].rawPointer + (rva - sections[i].virtualAddress);
}

bool ParsePe(const Bytes& f, PeFile* pe, std::string* why)
{
    if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') {
        *why = "not an MZ program";
        return false;
    }
    uint32_t lfanew = Get32(&f[0x3C]);
    if ((uint64_t)lfanew + 24 > f.size() || memcmp(&f[lfanew], "PE\0\0", 4) != 0) {
        *why = "no PE header";
        return false;
    }
    memcpy(pe->coff, &f[lfanew + 4], 20);
    uint32_t nsec = Get16(&pe->coff[2]), optSize = Get16(&pe->coff[16]);
    uint64_t optAt = (uint64_t)lfanew + 24, secAt = optAt + optSize;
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
    pe->plus = magic == 0x20B;
    if (optSize < DirBase(pe->plus)) {
        *why = "optional header too short";
        return false;
    }
    pe->sections.clear();
    uint64_t end = secAt + 40ull * nsec;
    for (uint32_t i = 0; i < nsec; i++) {
        const uint8_t* h = &f[secAt + 40 * i];
        PeSection s;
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
        if (s.rawSize) {
            if ((uint64_t)s.rawPointer + s.rawSize > f.size()) {
                *why = std::string("section ") + s.name + " runs past the end of the file";
                return false;
            }
            s.data.assign(f.begin() + s.rawPointer, f.begin() + s.rawPointer + s.rawSize);
            end = std::max<uint64_t>(end, (uint64_t)s.rawPointer + s.rawSize);
        }
        pe->sections.push_back(s);
    }
    uint32_t headers = pe->Opt32(OPT_SIZE_OF_HEADERS);
    end = std::max<uint64_t>(end, std::min<uint64_t>(headers, f.size()));
    pe->tailOffset = (uint32_t)end;
    pe->tail.assign(f.begin() + end, f.end());
    return true;
}

/* --- resources ----------------------------------------------------------- */

struct ResReader {
    const PeFile& pe;
    Bytes sec;          /* the resource section from the directory's RVA on */
    uint32_t base;
    std::string* why;
    int nodes = 0;

    bool Read(uint32_t off, int depth, ResNode* dir)
    {
        if (depth > 8 || ++nodes > 100000 || (uint64_t)off + 16 > sec.size()) {
            *why = "damaged resource directory";
            return false;
        }
        uint32_t count = Get16(&sec[off + 12]) + Get16(&sec[off + 14]);
        if ((uint64_t)off + 16 + 8ull * count > sec.size()) {
            *why = "damaged resource directory";
            return false;
        }
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t* e = &sec[off + 16 + 8 * i];
            uint32_t nameField = Get32(e), target = Get32(e + 4);
            ResNode child;
            if (nameField & 0x80000000u) {
                uint32_t at = nameField & 0x7FFFFFFFu;
                if ((uint64_t)at + 2 > sec.size() || (uint64_t)at + 2 + 2ull * Get16(&sec[at]) > sec.size()) {
                    *why = "damaged resource name";
                    return false;
                }
                child.named = true;
                for (uint32_t k = 0; k < Get16(&sec[at]); k++)
                    child.name += (char16_t)Get16(&sec[at + 2 + 2 * k]);
            } else {
                child.id = nameField & 0xFFFF;
            }
            if (target & 0x80000000u) {
                if (!Read(target & 0x7FFFFFFFu, depth + 1, &child)) return false;
            } else {
                if ((uint64_t)target + 16 > sec.size()) {
                    *why = "damaged resource data entry";
                    return false;
                }
                child.leaf = true;
                child.dataRva = Get32(&sec[target]);
                child.codePage = Get32(&sec[target + 8]);
                if (!pe.ReadRva(child.dataRva, Get32(&sec[target + 4]), &child.data)) {
                    *why = "resource data outside the file";
                    return false;
                }
            }
            dir->children.push_back(child);
        }
        return true;
    }
};

bool ReadResources(const PeFile& pe, ResNode* root, std::string* why)
{
    *root = ResNode();
    uint32_t rva = pe.DirRva(DIR_RESOURCE);
    if (rva == 0) return true;
    int i = pe.SectionOf(rva);
    if (i < 0) {
        *why = "the resource directory lies outside every section";
        return false;
    }
    const PeSection& s = pe.sections[i];
    ResReader r{pe, Bytes(), rva, why};
    uint32_t off = rva - s.virtualAddress;
    if (off < s.data.size()) r.sec.assign(s.data.begin() + off, s.data.end());
    return r.Read(0, 0, root);
}

static std::u16string Upper(const std::u16string& s)
{
    std::u16string u = s;
    for (char16_t& c : u) if (c >= 'a' && c <= 'z') c = (char16_t)(c - 'a' + 'A');
    return u;
}

static bool EntryBefore(const ResNode& a, const ResNode& b)
{
    if (a.named != b.named) return a.named;
    if (a.named) return Upper(a.name) < Upper(b.name);
    return a.id < b.id;
}

static ResNode Sorted(const ResNode& n)
{
    ResNode s = n;
    for (ResNode& c : s.children) c = Sorted(c);
    std::stable_sort(s.children.begin(), s.children.end(), EntryBefore);
    return s;
}

Bytes BuildResources(const ResNode& tree, uint32_t rva)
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
    uint32_t pos = 0;
    for (size_t i = 0; i < dirs.size(); i++) {
        dirAt[i] = pos;
        pos += 16 + 8 * (uint32_t)dirs[i]->children.size();
    }
    for (size_t i = 0; i < named.size(); i++) {
        nameAt[i] = pos;
        pos += 2 + 2 * (uint32_t)named[i]->name.size();
    }
    pos = AlignUp(pos, 8);
    for (size_t i = 0; i < leaves.size(); i++) {
        entryAt[i] = pos;
        pos += 16;
    }
    for (size_t i = 0; i < leaves.size(); i++) {
        dataAt[i] = pos;
        pos = AlignUp(pos + (uint32_t)leaves[i]->data.size(), 8);
    }
    Bytes out(pos, 0);
    auto indexOf = [](const std::vector<const ResNode*>& v, const ResNode* n) {
        return (size_t)(std::find(v.begin(), v.end(), n) - v.begin());
    };
    for (size_t i = 0; i < dirs.size(); i++) {
        uint8_t* d = &out[dirAt[i]];
        uint32_t nNamed = 0;
        for (const ResNode& c : dirs[i]->children) nNamed += c.named;
        Put16(d + 12, nNamed);
        Put16(d + 14, (uint32_t)dirs[i]->children.size() - nNamed);
        uint8_t* e = d + 16;
        for (const ResNode& c : dirs[i]->children) {
            Put32(e, c.named ? 0x80000000u | nameAt[indexOf(named, &c)] : c.id);
            Put32(e + 4, c.leaf ? entryAt[indexOf(leaves, &c)] : 0x80000000u | dirAt[indexOf(dirs, &c)]);
            e += 8;
        }
    }
    for (size_t i = 0; i < named.size(); i++) {
        Put16(&out[nameAt[i]], (uint32_t)named[i]->name.size());
        for (size_t k = 0; k < named[i]->name.size(); k++)
            Put16(&out[nameAt[i] + 2 + 2 * k], named[i]->name[k]);
    }
    for (size_t i = 0; i < leaves.size(); i++) {
        Put32(&out[entryAt[i]], rva + dataAt[i]);
        Put32(&out[entryAt[i] + 4], (uint32_t)leaves[i]->data.size());
        Put32(&out[entryAt[i] + 8], leaves[i]->codePage);
        if (!leaves[i]->data.empty())
            memcpy(&out[dataAt[i]], leaves[i]->data.data(), leaves[i]->data.size());
    }
    return out;
}

template <class Node>
static Node* FindIn(Node& dir, bool named, uint32_t id, const std::u16string& name)
{
    for (auto& c : dir.children)
        if (c.named == named && (named ? Upper(c.name) == Upper(name) : c.id == id)) return &c;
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
    uint64_t sum = 0;
    for (size_t i = 0; i < f.size(); i += 2) {
        if (i == checksumOffset || i == checksumOffset + 2) continue;
        uint32_t w = f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0);
        sum += w;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + f.size());
}

static bool Movable(const PeSection& s)
{
    return strcmp(s.name, ".reloc") == 0 || (s.characteristics & SCN_MEM_DISCARDABLE);
}

bool WritePe(const PeFile& in, const ResNode& resources, const Bytes& stub, Bytes* out,
             std::string* why)
{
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
    uint32_t fa = pe.FileAlignment(), sa = pe.SectionAlignment();
    if (fa == 0 || sa == 0 || (fa & (fa - 1)) || (sa & (sa - 1))) {
        *why = "the template has an invalid file or section alignment";
        return false;
    }

    /* The resource section: where the directory lies, or a new last one. */
    int r = pe.DirRva(DIR_RESOURCE) ? pe.SectionOf(pe.DirRva(DIR_RESOURCE)) : -1;
    if (pe.DirRva(DIR_RESOURCE) && (r < 0 || pe.DirRva(DIR_RESOURCE) != pe.sections[r].virtualAddress)) {
        *why = "the template's resource directory does not start its own section";
        return false;
    }
    if (r < 0) {
        PeSection s{};
        memcpy(s.name, ".rsrc", 6);
        const PeSection& last = pe.sections.back();
        s.virtualAddress = AlignUp(last.virtualAddress + SectionSpan(last), sa);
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

    /* Headers: stub, then the PE headers at an 8-aligned offset. */
    uint32_t lfanew = AlignUp((uint32_t)stub.size(), 8);
    uint32_t nsec = (uint32_t)pe.sections.size();
    uint32_t headerBytes = lfanew + 24 + (uint32_t)pe.optional.size() + 40 * nsec;
    uint32_t sizeOfHeaders = AlignUp(headerBytes, fa);
    uint32_t firstRva = 0xFFFFFFFFu;
    for (const PeSection& s : pe.sections) firstRva = std::min(firstRva, s.virtualAddress);
    if (sizeOfHeaders > firstRva) {
        char buf[256];
        snprintf(buf, sizeof buf,
                 "no room for the DOS program: the headers would take 0x%X bytes but the "
                 "first section starts at RVA 0x%X (link the template with room, e.g. "
                 "-Wl,--section-start=.text=0x140010000)", sizeOfHeaders, firstRva);
        *why = buf;
        return false;
    }

    /* New resource section, then every later section moved up behind it. */
    PeSection& rs = pe.sections[r];
    uint32_t oldRaw = rs.rawSize;
    Bytes rsrc = BuildResources(resources, rs.virtualAddress);
    rs.virtualSize = (uint32_t)rsrc.size();
    rs.rawSize = AlignUp(rs.virtualSize, fa);
    rs.data = rsrc;
    rs.data.resize(rs.rawSize, 0);
    std::vector<int64_t> vaShift(nsec, 0);
    for (uint32_t i = r + 1; i < nsec; i++) {
        const PeSection& prev = pe.sections[i - 1];
        uint32_t va = AlignUp(prev.virtualAddress + SectionSpan(prev), sa);
        vaShift[i] = (int64_t)va - pe.sections[i].virtualAddress;
    }
    auto moveRva = [&](uint32_t rva) -> uint32_t {
        int i = in.SectionOf(rva);
        return (i > r && rva) ? (uint32_t)(rva + vaShift[i]) : rva;
    };
    for (uint32_t d = 0; d < pe.DirCount(); d++)
        if (d != DIR_SECURITY && d != DIR_RESOURCE) pe.SetDir(d, moveRva(pe.DirRva(d)), pe.DirSize(d));
    pe.SetDir(DIR_RESOURCE, rs.virtualAddress, rs.virtualSize);
    for (uint32_t i = r + 1; i < nsec; i++)
        pe.sections[i].virtualAddress = (uint32_t)(pe.sections[i].virtualAddress + vaShift[i]);

    /* File layout: sections in table order, then the old tail. */
    std::vector<uint32_t> newRaw(nsec, 0);
    uint32_t pos = sizeOfHeaders;
    for (uint32_t i = 0; i < nsec; i++)
        if (pe.sections[i].rawSize) {
            newRaw[i] = pos;
            pos += pe.sections[i].rawSize;
        }
    uint32_t tailAt = pos;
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
    if (dbgRva) {
        int di = pe.SectionOf(dbgRva);
        if (di < 0 || (uint64_t)(dbgRva - pe.sections[di].virtualAddress) + dbgSize > pe.sections[di].data.size()) {
            *why = "the template's debug directory lies outside its sections";
            return false;
        }
        uint8_t* d = &pe.sections[di].data[dbgRva - pe.sections[di].virtualAddress];
        for (uint32_t k = 0; k + 28 <= dbgSize; k += 28) {
            Put32(d + k + 20, moveRva(Get32(d + k + 20)));
            Put32(d + k + 24, moveOffset(Get32(d + k + 24)));
        }
    }

    const PeSection& last = pe.sections.back();
    pe.SetOpt32(OPT_SIZE_OF_IMAGE, AlignUp(last.virtualAddress + SectionSpan(last), sa));
    pe.SetOpt32(OPT_SIZE_OF_HEADERS, sizeOfHeaders);
    pe.SetOpt32(OPT_INIT_DATA, pe.Opt32(OPT_INIT_DATA) - oldRaw + rs.rawSize);
    Put16(&pe.coff[2], nsec);
    uint32_t symbols = Get32(&pe.coff[8]);
    if (symbols) Put32(&pe.coff[8], moveOffset(symbols));

    Bytes f(tailAt + pe.tail.size(), 0);
    memcpy(f.data(), stub.data(), stub.size());
    Put32(&f[0x3C], lfanew);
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
        if (s.rawSize) memcpy(&f[newRaw[i]], s.data.data(), s.rawSize);
    }
    if (!pe.tail.empty()) memcpy(&f[tailAt], pe.tail.data(), pe.tail.size());
    size_t ck = lfanew + 24 + OPT_CHECKSUM;
    Put32(&f[ck], PeChecksum(f, ck));
    *out = std::move(f);
    return true;
}

std::string PeArchName(const PeFile& pe)
{
    uint32_t machine = Get16(&pe.coff[0]);
    if (machine == 0x14C) return "x86";
    if (machine == 0x8664) return "x64";
    char buf[24];
    snprintf(buf, sizeof buf, "machine 0x%04X", machine);
    return buf;
}
