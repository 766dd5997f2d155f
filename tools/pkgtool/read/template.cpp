/* template.cpp -- the Windows program in a package as its template */
#include "template.h"

#include <string.h>

#include <map>

#include "le.h"
#include "pe.h"
#include "setinfo.h"
#include "verinfo.h"

static std::string ResName(const ResNode& n)
{
    if (!n.named) return std::to_string(n.id);
    std::string s;
    for (char16_t c : n.name) s += c < 0x80 ? (char)c : '?';
    return s;
}

/* The template's own resources: every leaf but the SETUP blocks and the
 * version resource, by "type/id/language", and at whatever depth a tree
 * holds them (the reader bounds it): build carries deeper leaves over too. */
typedef std::map<std::string, const ResNode*> LeafMap;
static void OwnLeaves(const ResNode& dir, const std::string& path, int depth, LeafMap* out)
{
    for (const ResNode& c : dir.children) {
        if (depth == 0 && ((c.named && c.name == u"SETUP") || (!c.named && c.id == RT_VERSION_TYPE))) continue;
        std::string p = path.empty() ? ResName(c) : path + "/" + ResName(c);
        if (c.leaf) (*out)[p] = &c;
        else OwnLeaves(c, p, depth + 1, out);
    }
}

struct TemplateView {
    PeFile pe;
    ResNode root;
    int rsrc = -1;      /* the resource section */
    bool ok = false;
};

static void ReadTemplate(ByteView f, TemplateView* t)
{
    std::string why;
    t->ok = ParsePe(f, &t->pe, &why) && ReadResources(t->pe, &t->root, &why);
    if (t->ok) t->rsrc = t->pe.SectionOf(t->pe.DirRva(DIR_RESOURCE));
}

/* A section's bytes, the file offsets of a debug directory in it zeroed
 * (they follow the DOS program's size, not the template). */
static Bytes SectionBytes(const TemplateView& t, int i)
{
    const PeSection& s = t.pe.sections[i];
    Bytes b(t.pe.file + s.rawPointer, t.pe.file + s.rawPointer + s.rawSize);
    uint32_t rva = t.pe.DirRva(DIR_DEBUG), size = t.pe.DirSize(DIR_DEBUG);
    if (rva && t.pe.SectionOf(rva) == i && (uint64_t)(rva - s.virtualAddress) + size <= s.rawSize)
        for (uint32_t k = 0; k + 28 <= size; k += 28) memset(&b[rva - s.virtualAddress + k + 24], 0, 4);
    return b;
}

/* The optional header less what the layout sets: the sizes of the
 * initialized data, the image and the headers, the checksum, and the data
 * directories' addresses (their sizes are kept, but the resources' and
 * the security directory's). */
static Bytes TemplateOptionalHeader(const PeFile& pe)
{
    Bytes o = pe.optional;
    for (size_t off : {8, 56, 60, 64})
        if (off + 4 <= o.size()) memset(&o[off], 0, 4);
    size_t base = pe.plus ? 112 : 96;
    for (uint32_t d = 0; d < pe.DirCount(); d++) {
        memset(&o[base + 8 * d], 0, 4);
        if (d == DIR_RESOURCE || d == DIR_SECURITY) memset(&o[base + 8 * d + 4], 0, 4);
    }
    return o;
}

bool CertificateTable(ByteView f, uint64_t* at, uint32_t* size)
{
    *at = 0;
    *size = 0;
    PeFile pe;
    std::string why;
    if (!ParsePe(f, &pe, &why)) return false;
    *at = pe.DirRva(DIR_SECURITY);
    *size = pe.DirSize(DIR_SECURITY);
    if (*at + *size <= f.size()) return true;
    *size = 0;
    return false;
}

/* What follows the sections (a symbol table), up to a certificate table. */
static Bytes TailBytes(ByteView f, const TemplateView& t)
{
    uint64_t end = f.size(), cert;
    uint32_t certSize;
    if (CertificateTable(f, &cert, &certSize) && certSize && cert >= t.pe.tailOffset) end = cert;
    return Bytes(f.begin() + std::min<uint64_t>(t.pe.tailOffset, end), f.begin() + end);
}

std::vector<std::string> TemplateDifferences(ByteView a, ByteView b)
{
    TemplateView ta, tb;
    ReadTemplate(a, &ta);
    ReadTemplate(b, &tb);
    bool same = a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size()) == 0);
    if (!ta.ok && !tb.ok) return same ? std::vector<std::string>() : std::vector<std::string>{"both Windows programs are unreadable, and differ"};
    if (!ta.ok || !tb.ok) return {std::string("the Windows program of ") + (!ta.ok ? "A" : "B") + " is unreadable"};
    std::vector<std::string> d;
    if (PeArchName(ta.pe) != PeArchName(tb.pe))
        d.push_back("architecture " + PeArchName(ta.pe) + " -> " + PeArchName(tb.pe));
    if (memcmp(ta.pe.coff + 4, tb.pe.coff + 4, 4) != 0 || memcmp(ta.pe.coff + 18, tb.pe.coff + 18, 2) != 0)
        d.push_back("COFF header (time stamp or characteristics)");
    if (TemplateOptionalHeader(ta.pe) != TemplateOptionalHeader(tb.pe)) d.push_back("optional header");
    /* Sections by name, the resource section left out. */
    auto byName = [](const TemplateView& t) {
        std::map<std::string, int> m;
        for (int i = 0; i < (int)t.pe.sections.size(); i++)
            if (i != t.rsrc) m.emplace(t.pe.sections[i].name, i);
        return m;
    };
    std::map<std::string, int> sa = byName(ta), sb = byName(tb);
    for (const auto& x : sa) {
        auto y = sb.find(x.first);
        if (y == sb.end()) {
            d.push_back("section " + x.first + " only in A");
            continue;
        }
        const PeSection &p = ta.pe.sections[x.second], &q = tb.pe.sections[y->second];
        if (p.virtualSize != q.virtualSize || p.characteristics != q.characteristics ||
            SectionBytes(ta, x.second) != SectionBytes(tb, y->second))
            d.push_back("section " + x.first);
    }
    for (const auto& y : sb)
        if (!sa.count(y.first)) d.push_back("section " + y.first + " only in B");
    if (TailBytes(a, ta) != TailBytes(b, tb)) d.push_back("the data after the sections (symbol table)");
    LeafMap la, lb;
    OwnLeaves(ta.root, "", 0, &la);
    OwnLeaves(tb.root, "", 0, &lb);
    for (const auto& x : la) {
        auto y = lb.find(x.first);
        if (y == lb.end()) d.push_back("resource " + x.first + " only in A");
        else if (x.second->size != y->second->size || x.second->codePage != y->second->codePage ||
                 (x.second->size && memcmp(x.second->bytes, y->second->bytes, x.second->size) != 0))
            d.push_back("resource " + x.first);
    }
    for (const auto& y : lb)
        if (!la.count(y.first)) d.push_back("resource " + y.first + " only in B");
    return d;
}

bool TemplateIdentity(ByteView f, Bytes* out, std::string* arch)
{
    TemplateView t;
    ReadTemplate(f, &t);
    if (!t.ok) return false;
    *arch = PeArchName(t.pe);
    out->clear();
    auto piece = [&](const std::string& name, const uint8_t* p, size_t n) {
        uint64_t len = n;
        out->insert(out->end(), name.begin(), name.end());
        out->push_back(0);
        out->insert(out->end(), (const uint8_t*)&len, (const uint8_t*)&len + 8);
        out->insert(out->end(), p, p + n);
    };
    piece("architecture", (const uint8_t*)arch->data(), arch->size());
    piece("characteristics", t.pe.coff + 18, 2);
    Bytes o = TemplateOptionalHeader(t.pe);
    piece("optional header", o.data(), o.size());
    std::map<std::string, int> sections;
    for (int i = 0; i < (int)t.pe.sections.size(); i++)
        if (i != t.rsrc) sections.emplace(t.pe.sections[i].name, i);
    for (const auto& x : sections) {
        const PeSection& s = t.pe.sections[x.second];
        uint32_t head[2] = {s.virtualSize, s.characteristics};
        piece("section " + x.first, (const uint8_t*)head, sizeof head);
        Bytes b = SectionBytes(t, x.second);
        piece("section data", b.data(), b.size());
    }
    /* What follows the sections (a symbol table, a signature, or damage
     * there) the loader never maps: it is left out. */
    LeafMap leaves;
    OwnLeaves(t.root, "", 0, &leaves);
    for (const auto& x : leaves) {
        piece("resource " + x.first, (const uint8_t*)&x.second->codePage, 4);
        piece("resource data", x.second->bytes, x.second->size);
    }
    return true;
}

/* --- the parts -------------------------------------------------------------------- */
