// PE files read and rewritten: layouts that do not fit a PE are refused
// with their reason, resource trees are read as views within budgets and
// looked up as the loader does, and the PE checksum.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "diff.h"
#include "pe.h"
#include "pelayout.h"

namespace {

void Put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

struct Section {
    const char* name;
    uint32_t va, vsize;
    Bytes data;
    uint32_t rawPointer = 0;   // 0: laid out after the one before
    uint32_t rawSize = 0xFFFFFFFFu;
};

// A PE32+ file: MZ header, PE headers at 0x40, the sections' data from
// 0x400 on (each at a multiple of 0x200 unless told otherwise).
struct MiniPe {
    uint32_t fileAlignment = 0x200, sectionAlignment = 0x1000, dirCount = 16;
    uint32_t sizeOfHeaders = 0x400;
    uint32_t resourceRva = 0, resourceSize = 0;
    std::vector<Section> sections;

    Bytes Make() const
    {
        const uint32_t lfanew = 0x40, opt = lfanew + 24, optSize = 240;
        Bytes f(0x400, 0);
        f[0] = 'M';
        f[1] = 'Z';
        Put32(f, 0x3C, lfanew);
        memcpy(&f[lfanew], "PE\0\0", 4);
        Put16(f, lfanew + 4, 0x8664);
        Put16(f, lfanew + 6, (uint32_t)sections.size());
        Put16(f, lfanew + 20, optSize);
        if (opt + optSize + 40 * sections.size() > f.size()) f.resize(opt + optSize + 40 * sections.size());
        Put16(f, opt, 0x20B);
        Put32(f, opt + 32, sectionAlignment);
        Put32(f, opt + 36, fileAlignment);
        Put32(f, opt + 60, sizeOfHeaders);
        Put32(f, opt + 108, dirCount);
        Put32(f, opt + 112 + 8 * 2, resourceRva);
        Put32(f, opt + 112 + 8 * 2 + 4, resourceSize);
        size_t pos = std::max<size_t>(f.size(), 0x400);
        for (size_t i = 0; i < sections.size(); i++) {
            const Section& s = sections[i];
            size_t h = opt + optSize + 40 * i;
            strncpy((char*)&f[h], s.name, 8);
            Put32(f, h + 8, s.vsize);
            Put32(f, h + 12, s.va);
            uint32_t raw = s.rawSize == 0xFFFFFFFFu ? (uint32_t)s.data.size() : s.rawSize;
            Put32(f, h + 16, raw);
            uint32_t at = s.rawPointer ? s.rawPointer : (uint32_t)((pos + 0x1FF) / 0x200 * 0x200);
            Put32(f, h + 20, raw ? at : 0);
            if (!s.data.empty()) {
                if (f.size() < at + s.data.size()) f.resize(at + s.data.size());
                memcpy(&f[at], s.data.data(), s.data.size());
                pos = std::max(pos, at + s.data.size());
            }
        }
        return f;
    }
};

ResNode Leaf(const std::string& bytes)
{
    ResNode n;
    n.leaf = true;
    n.SetData(Bytes(bytes.begin(), bytes.end()));
    return n;
}

ResNode Dir(bool named, uint32_t id, const std::u16string& name, std::vector<ResNode> kids)
{
    ResNode n;
    n.named = named;
    n.id = id;
    n.name = name;
    n.children = std::move(kids);
    return n;
}

std::string DataOf(const ResNode& n) { return std::string((const char*)n.bytes, n.size); }

// A file with one .text section and the tree as .rsrc.
Bytes WithResources(const ResNode& root, Bytes* rsrcOut = nullptr)
{
    const uint32_t rva = 0x2000;
    Bytes rsrc;
    EXPECT_TRUE(BuildResources(root, rva, &rsrc));
    if (rsrcOut) *rsrcOut = rsrc;
    MiniPe m;
    m.resourceRva = rva;
    m.resourceSize = (uint32_t)rsrc.size();
    m.sections = {{".text", 0x1000, 0x10, Bytes(0x10, 0xC3)}, {".rsrc", rva, (uint32_t)rsrc.size(), rsrc}};
    return m.Make();
}

const ResNode kTree = Dir(false, 0, u"", {
    Dir(false, 16, u"", {Dir(false, 1, u"", {Leaf("version")})}),
    Dir(true, 0, u"SETUP", {Dir(false, 2003, u"", {Leaf("rec")}), Dir(false, 2000, u"", {Leaf("dos!")})}),
    Dir(true, 0, u"Alpha", {Dir(false, 1, u"", {Leaf("")})}),
    Dir(false, 3, u"", {Dir(false, 1, u"", {Leaf("icon data")})})});

}  // namespace

TEST(Resources, LaidOutSortedAndReadBack)
{
    Bytes f = WithResources(kTree);
    PeFile pe;
    std::string why;
    ASSERT_TRUE(ParsePe(f, &pe, &why)) << why;
    ResNode back;
    std::vector<std::string> unsorted;
    ASSERT_TRUE(ReadResources(pe, &back, &why, &unsorted)) << why;
    EXPECT_TRUE(unsorted.empty()) << unsorted[0];

    ASSERT_EQ(back.children.size(), 4u);
    EXPECT_EQ(back.children[0].name, u"Alpha");
    EXPECT_EQ(back.children[1].name, u"SETUP");
    EXPECT_EQ(back.children[2].id, 3u);
    EXPECT_EQ(back.children[3].id, 16u);
    const ResNode& setup = back.children[1];
    ASSERT_EQ(setup.children.size(), 2u);
    EXPECT_EQ(setup.children[0].id, 2000u);
    EXPECT_EQ(DataOf(setup.children[0].children[0]), "dos!");
    EXPECT_EQ(setup.children[0].children[0].dataRva % 8, 0u);
    EXPECT_EQ(DataOf(back.children[3].children[0].children[0]), "version");
    EXPECT_EQ(FindChild(back, true, 0, u"setup"), &back.children[1]);
    // The leaves are views into the file, not copies.
    const ResNode& rec = setup.children[1].children[0];
    EXPECT_GE(rec.bytes, f.data());
    EXPECT_LT(rec.bytes, f.data() + f.size());

    LoadedResource res;
    ASSERT_TRUE(FindResourceAsLoader(pe, u"SETUP", 2003, &res, &why)) << why;
    EXPECT_EQ(std::string((const char*)res.bytes, res.size), "rec");
    EXPECT_FALSE(FindResourceAsLoader(pe, u"SETUP", 2001, &res, &why));
    EXPECT_NE(why.find("does not find SETUP 2001"), std::string::npos) << why;
}

// A leaf marked dataLast keeps its place in the directory; only its data
// moves behind every other leaf's.
TEST(Resources, DataLastLeafLaidOutBehindTheOthers)
{
    ResNode tree = kTree;
    ResNode& first = tree.children[1].children[1].children[0];   // SETUP 2000
    ASSERT_EQ(DataOf(first), "dos!");
    first.dataLast = true;
    Bytes f = WithResources(tree);
    PeFile pe;
    ResNode back;
    std::string why;
    ASSERT_TRUE(ParsePe(f, &pe, &why) && ReadResources(pe, &back, &why)) << why;
    const ResNode& setup = back.children[1];
    ASSERT_EQ(setup.children[0].id, 2000u);
    const ResNode& moved = setup.children[0].children[0];
    EXPECT_EQ(DataOf(moved), "dos!");
    EXPECT_EQ(moved.dataRva % 8, 0u);
    std::vector<const ResNode*> others = {&setup.children[1].children[0], &back.children[0].children[0].children[0],
                                          &back.children[2].children[0].children[0],
                                          &back.children[3].children[0].children[0]};
    for (const ResNode* o : others) EXPECT_LT(o->dataRva, moved.dataRva) << DataOf(*o);
}

// An empty resource laid out last ends right at its section's end; it is
// still read, and a file rebuilt from it reads back.
TEST(Resources, EmptyResourceAtTheSectionsEnd)
{
    ResNode root = Dir(false, 0, u"", {Dir(false, 10, u"", {Dir(false, 1, u"", {Leaf("")})})});
    Bytes f = WithResources(root);
    PeFile pe;
    ResNode back;
    std::string why;
    ASSERT_TRUE(ParsePe(f, &pe, &why)) << why;
    ASSERT_TRUE(ReadResources(pe, &back, &why)) << why;
    Bytes stub(64, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    Bytes out;
    ASSERT_TRUE(WritePe(pe, back, stub, &out, &why)) << why;
    PeFile again;
    ASSERT_TRUE(ParsePe(out, &again, &why)) << why;
    ASSERT_TRUE(ReadResources(again, &back, &why)) << why;
    EXPECT_EQ(back.children[0].children[0].children[0].size, 0u);
}

TEST(Resources, TheLoadersOrderIsChecked)
{
    Bytes rsrc;
    Bytes f = WithResources(kTree, &rsrc);
    PeFile pe;
    std::string why;
    ASSERT_TRUE(ParsePe(f, &pe, &why)) << why;
    size_t at = f.size() - rsrc.size();   // .rsrc is the last data in the file
    while (memcmp(&f[at], rsrc.data(), rsrc.size()) != 0) at--;

    // Root: two named entries (Alpha, SETUP), then ids 3 and 16.  Counted as
    // ids, the loader's search for a name finds nothing.
    Bytes asIds = f;
    Put16(asIds, at + 12, 0);
    Put16(asIds, at + 14, 4);
    // SETUP's directory (the second, right after the root's 16 + 4 * 8
    // bytes): ids 2000, 2003 swapped.
    Bytes swapped = f;
    size_t setupDir = at + 16 + 4 * 8 + (16 + 8 * 1);   // breadth first: root, Alpha, SETUP
    ASSERT_EQ(swapped[setupDir + 16] | swapped[setupDir + 17] << 8, 2000);
    for (int k = 0; k < 8; k++) std::swap(swapped[setupDir + 16 + k], swapped[setupDir + 24 + k]);

    // The type SETUP a data entry in place of its directory.
    const ResNode leafType = Dir(false, 0, u"", {[] {
                                     ResNode n = Leaf("rec");
                                     n.named = true;
                                     n.name = u"SETUP";
                                     return n;
                                 }()});

    struct {
        const char* what;
        Bytes file;
        uint32_t id;
        const char* lookup;
        const char* order;   // the directory out of order; nullptr: none is
    } const cases[] = {
        {"root names counted as ids", asIds, 2003, "does not find the type SETUP", "(root)"},
        {"SETUP ids out of order", swapped, 2000, "does not find SETUP 2000", "SETUP"},
        {"the type entry pointing at a leaf", WithResources(leafType), 2003, "does not find the type SETUP", nullptr},
    };
    for (const auto& c : cases) {
        PeFile bad;
        ASSERT_TRUE(ParsePe(c.file, &bad, &why)) << c.what;
        LoadedResource res;
        EXPECT_FALSE(FindResourceAsLoader(bad, u"SETUP", c.id, &res, &why)) << c.what;
        EXPECT_NE(why.find(c.lookup), std::string::npos) << c.what << ": " << why;
        ResNode back;
        std::vector<std::string> unsorted;
        ASSERT_TRUE(ReadResources(bad, &back, &why, &unsorted)) << c.what << why;
        ASSERT_EQ(unsorted.size(), c.order ? 1u : 0u) << c.what;
        if (c.order) {
            EXPECT_NE(unsorted[0].find(std::string("resource directory ") + c.order + ":"), std::string::npos)
                << unsorted[0];
        }
    }
}

// diff compares the template's own leaves at every depth: a tree of the
// usual 3 levels, and of 4 and 5 (directories where the language's data
// entry would be).
TEST(Resources, DiffSeesLeavesAtEveryDepth)
{
    for (int levels : {3, 4, 5}) {
        auto tree = [&](const std::string& data) {
            ResNode n = Leaf(data);
            n.id = levels == 3 ? 1033 : 1;
            for (int l = levels - 1; l > 1; l--) n = Dir(false, l == 3 ? 1033 : 1, u"", {n});
            return Dir(false, 0, u"", {Dir(false, 3, u"", {n})});
        };
        std::string path = "3/1/1033";
        for (int l = 3; l < levels; l++) path += "/1";
        Bytes a = WithResources(tree("icon data")), b = WithResources(tree("icon DATA"));
        EXPECT_TRUE(TemplateDifferences(a, a).empty()) << levels;
        EXPECT_EQ(TemplateDifferences(a, b), std::vector<std::string>{"resource " + path}) << levels;
    }
}

// A tree whose parts are shared would be read once per reference: the
// budgets refuse it after reading about as much as the section holds.
TEST(Resources, SharedPartsAreRefused)
{
    // Root: 500 entries all pointing to directory D; D: 500 entries all
    // pointing to one data entry.
    const uint32_t n = 500, rva = 0x2000;
    uint32_t dirD = 16 + 8 * n, entry = dirD + 16 + 8 * n, data = entry + 16;
    Bytes rsrc(data + 16, 0x5A);
    auto dir = [&](uint32_t at, uint32_t target) {
        memset(&rsrc[at], 0, 16);
        Put16(rsrc, at + 14, n);
        for (uint32_t i = 0; i < n; i++) {
            Put32(rsrc, at + 16 + 8 * i, i + 1);
            Put32(rsrc, at + 20 + 8 * i, target);
        }
    };
    dir(0, 0x80000000u | dirD);
    dir(dirD, entry);
    Put32(rsrc, entry, rva + data);
    Put32(rsrc, entry + 4, 16);
    MiniPe m;
    m.resourceRva = rva;
    m.resourceSize = (uint32_t)rsrc.size();
    m.sections = {{".text", 0x1000, 0x10, Bytes(0x10, 0xC3)}, {".rsrc", rva, (uint32_t)rsrc.size(), rsrc}};
    Bytes f = m.Make();
    PeFile pe;
    std::string why;
    ASSERT_TRUE(ParsePe(f, &pe, &why)) << why;
    ResNode back;
    EXPECT_FALSE(ReadResources(pe, &back, &why));
    EXPECT_NE(why.find("shares its parts"), std::string::npos) << why;

    // One directory of 500 ids, each with its own data entry, all giving
    // the same 16 KB: more data than the file holds.
    Bytes leaves(16 + 8 * n + 16 * n + 16384, 0);
    Put16(leaves, 14, n);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t e = 16 + 8 * n + 16 * i;
        Put32(leaves, 16 + 8 * i, i + 1);
        Put32(leaves, 20 + 8 * i, e);
        Put32(leaves, e, rva + 16 + 24 * n);
        Put32(leaves, e + 4, 16384);
    }
    m.resourceSize = (uint32_t)leaves.size();
    m.sections[1] = {".rsrc", rva, (uint32_t)leaves.size(), leaves};
    f = m.Make();
    ASSERT_TRUE(ParsePe(f, &pe, &why)) << why;
    EXPECT_FALSE(ReadResources(pe, &back, &why));
    EXPECT_NE(why.find("more than the file holds"), std::string::npos) << why;
}

TEST(Resources, DamagedDirectoryIsRefused)
{
    ResNode root = Dir(false, 0, u"", {Dir(false, 3, u"", {Dir(false, 1, u"", {Leaf("x")})})});
    Bytes rsrc;
    Bytes good = WithResources(root, &rsrc);
    size_t at = good.size() - rsrc.size();
    struct { size_t at; uint8_t value; } const damage[] = {
        {14, 0xFF},  // more id entries than the section holds
        {22, 0x7F},  // a subdirectory offset far outside
    };
    for (const auto& d : damage) {
        Bytes bad = good;
        bad[at + d.at] = d.value;
        PeFile pe;
        ResNode back;
        std::string why;
        ASSERT_TRUE(ParsePe(bad, &pe, &why)) << why;
        EXPECT_FALSE(ReadResources(pe, &back, &why)) << d.at;
        EXPECT_FALSE(why.empty());
    }
}

// Layouts that do not fit a PE are refused with their reason, by the reader
// and so by the writer.
TEST(Layout, RefusedWithTheReason)
{
    auto base = [] {
        MiniPe m;
        m.sections = {{".text", 0x1000, 0x200, Bytes(0x200, 0xC3)}, {".data", 0x2000, 0x200, Bytes(0x200, 1)}};
        return m;
    };
    struct {
        const char* what;
        std::function<void(MiniPe&)> change;
        const char* reason;
    } const cases[] = {
        {"FileAlignment 2^31", [](MiniPe& m) { m.fileAlignment = m.sectionAlignment = 0x80000000u; }, "FileAlignment 0x80000000"},
        {"FileAlignment 128 KB", [](MiniPe& m) { m.fileAlignment = m.sectionAlignment = 0x20000; }, "up to 64 KB"},
        {"FileAlignment not a power of two", [](MiniPe& m) { m.fileAlignment = 0x300; }, "not a power of two"},
        {"SectionAlignment below FileAlignment", [](MiniPe& m) { m.sectionAlignment = 0x100; }, "SectionAlignment 0x100"},
        {"two data directories", [](MiniPe& m) { m.dirCount = 2; }, "fewer than the 3"},
        {"overlapping sections", [](MiniPe& m) { m.sections[1].va = 0x1100; }, "overlaps the section before it"},
        {"sections out of order", [](MiniPe& m) { std::swap(m.sections[0].va, m.sections[1].va); }, "out of order"},
        {"a section passing 4 GB", [](MiniPe& m) { m.sections[1].va = 0xFFFFF000u; m.sections[1].vsize = 0x2000; }, "passes 4 GB"},
        {"a section inside the headers", [](MiniPe& m) { m.sizeOfHeaders = 0x1800; }, "inside the headers"},
        {"raw data past the end", [](MiniPe& m) { m.sections[1].rawSize = 0x10000; }, "runs past the end"},
    };
    Bytes stub(64, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    {
        MiniPe m = base();
        Bytes f = m.Make();
        PeFile pe;
        std::string why;
        ASSERT_TRUE(ParsePe(f, &pe, &why)) << why;
        Bytes out;
        ASSERT_TRUE(WritePe(pe, ResNode(), stub, &out, &why)) << why;
        ASSERT_TRUE(ParsePe(out, &pe, &why)) << why;
    }
    for (const auto& c : cases) {
        MiniPe m = base();
        c.change(m);
        Bytes f = m.Make();
        PeFile pe;
        std::string why;
        EXPECT_FALSE(ParsePe(f, &pe, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
    // Files cut inside the headers (the PE signature at 0x40, the COFF
    // header behind it up to 0x58).
    struct {
        size_t size;
        const char* reason;
    } const cuts[] = {
        {0x40 + 23, "no PE header"},
        {0x40 + 24, "the PE headers run past the end of the file"},
        {0x40 + 24 + 239, "the PE headers run past the end of the file"},
    };
    for (const auto& c : cuts) {
        Bytes f = base().Make();
        f.resize(c.size);
        PeFile pe;
        std::string why;
        EXPECT_FALSE(ParsePe(f, &pe, &why)) << c.size;
        EXPECT_EQ(why, c.reason) << c.size;
    }
}

// A template of 560 bytes with both alignments 2^31 crashed the writer,
// whose 32-bit layout wrapped past 4 GB.  The writer checks the layout
// itself too (a model not from ParsePe) and works in 64 bits.
TEST(Layout, WriterRefusesWhatWouldWrap)
{
    MiniPe m;
    m.sections = {{".text", 0x1000, 0x200, Bytes(0x200, 0xC3)}};
    Bytes f = m.Make();
    PeFile pe;
    std::string why;
    ASSERT_TRUE(ParsePe(f, &pe, &why)) << why;
    Bytes stub(64, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    Bytes out;

    PeFile huge = pe;
    huge.SetOpt32(32, 0x80000000u);
    huge.SetOpt32(36, 0x80000000u);
    EXPECT_FALSE(WritePe(huge, ResNode(), stub, &out, &why));
    EXPECT_NE(why.find("FileAlignment"), std::string::npos) << why;

    // The last section ends just below 4 GB: no room for the resources.
    PeFile high = pe;
    high.sections[0].virtualAddress = 0xFFFF0000u;
    high.sections[0].virtualSize = 0xF000;
    EXPECT_FALSE(WritePe(high, ResNode(), stub, &out, &why));
    EXPECT_NE(why.find("4 GB"), std::string::npos) << why;

    // Sections sharing file bytes would be copied once each.
    MiniPe shared;
    shared.sections.clear();
    Bytes big(0x4000, 0x11);
    for (uint32_t i = 0; i < 6000; i++)
        shared.sections.push_back({".d", 0x40000 + i * 0x5000, 0x4000, i == 0 ? big : Bytes(), 0x40000, 0x4000});
    shared.sizeOfHeaders = 0x40000;
    Bytes sf = shared.Make();
    ASSERT_TRUE(ParsePe(sf, &pe, &why)) << why;
    EXPECT_FALSE(WritePe(pe, ResNode(), stub, &out, &why));
    EXPECT_NE(why.find("share file bytes"), std::string::npos) << why;
}

namespace {

uint32_t Get16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

// An MZ program: a header of `paras` paragraphs whose relocation table has
// `relocs` entries at `relocAt`, then `code` bytes of load module and
// `overlay` bytes behind the image, none of them zero.
Bytes Mz(uint32_t paras, uint32_t relocAt, uint32_t relocs, uint32_t code, uint32_t overlay)
{
    uint32_t header = paras * 16, image = header + code;
    Bytes b(image + overlay, 0);
    for (size_t i = header; i < b.size(); i++) b[i] = (uint8_t)(i * 7 + 1) | 1;
    b[0] = 'M';
    b[1] = 'Z';
    Put16(b, 2, image % 512);
    Put16(b, 4, (image + 511) / 512);
    Put16(b, 6, relocs);
    Put16(b, 8, paras);
    const uint32_t fields[] = {0x100, 0xFFFF, 0x12, 0x200, 0, 0x34, 0x56};   // e_minalloc .. e_cs
    for (int i = 0; i < 7; i++) Put16(b, 0x0A + 2 * i, fields[i]);
    Put16(b, 0x18, relocAt);
    for (uint32_t i = 0; i < relocs; i++) Put32(b, relocAt + 4 * i, 0x00010000u + 2 * i);
    return b;
}

struct Load {
    uint32_t start, end;
};
Load LoadModule(const Bytes& b)
{
    uint32_t cblp = Get16(b, 2), cp = Get16(b, 4);
    return {Get16(b, 8) * 16, cp ? (cp - 1) * 512 + (cblp ? cblp : 512) : 0};
}
Bytes Span(const Bytes& b, uint32_t from, uint32_t to) { return Bytes(b.begin() + from, b.begin() + to); }
Bytes Relocations(const Bytes& b) { return Span(b, Get16(b, 0x18), Get16(b, 0x18) + 4 * Get16(b, 6)); }

}  // namespace

// The PE headers go into the DOS program's header: DOS loads the same
// bytes with the same relocations and start values, Windows finds the
// sections' data where they were, file-aligned, and extract gives the DOS
// program back.
TEST(DosProgram, HeadersGoIntoItsHeader)
{
    MiniPe m;
    m.sections = {{".text", 0x1000, 0x300, Bytes(0x300, 0xC3)}, {".data", 0x2000, 0x10, Bytes(0x10, 7)}};
    Bytes t = m.Make();
    PeFile templ;
    std::string why;
    ASSERT_TRUE(ParsePe(t, &templ, &why)) << why;
    struct {
        const char* what;
        Bytes stub;
        bool backAsIs;      // DosProgramOf gives the stub itself
    } const cases[] = {
        {"64-byte header, no relocations", Mz(4, 0x40, 0, 1000, 0), true},
        {"header of 32 paragraphs with relocations", Mz(32, 0x40, 100, 700, 0), true},
        {"relocations across e_lfanew (moved)", Mz(5, 0x1C, 10, 300, 0), false},
        {"relocations below e_lfanew", Mz(2, 0x1C, 1, 300, 0), false},
        {"no header at all", Mz(0, 0, 0, 200, 0), false},
        {"an overlay behind the image", Mz(4, 0x40, 0, 300, 99), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out;
        ASSERT_TRUE(WritePe(templ, ResNode(), c.stub, &out, &why)) << why;
        PeFile pe;
        ASSERT_TRUE(ParsePe(out, &pe, &why)) << why;
        EXPECT_EQ(pe.lfanew % 8, 0u);
        EXPECT_LT(pe.lfanew, 0x1000u);
        EXPECT_TRUE(PeHeadersInDosHeader(pe));
        Load was = LoadModule(c.stub), now = LoadModule(out);
        EXPECT_GE(now.start, pe.lfanew + 24 + pe.optional.size() + 40 * pe.sections.size());
        EXPECT_EQ(Span(out, now.start, now.end), Span(c.stub, was.start, was.end));
        EXPECT_EQ(Span(out, now.end, now.end + (uint32_t)c.stub.size() - was.end), Span(c.stub, was.end, (uint32_t)c.stub.size()));
        EXPECT_EQ(Relocations(out), Relocations(c.stub));
        EXPECT_EQ(Span(out, 0x0A, 0x18), Span(c.stub, 0x0A, 0x18));
        EXPECT_LE(now.end, pe.Opt32(60));
        ASSERT_EQ(pe.sections.size(), 3u);   // .text, .data and the new .rsrc
        for (size_t i = 0; i < pe.sections.size(); i++) {
            const PeSection& s = pe.sections[i];
            EXPECT_EQ(s.rawPointer % pe.FileAlignment(), 0u);
            if (i < 2) {
                EXPECT_EQ(Span(out, s.rawPointer, s.rawPointer + s.rawSize),
                          Span(t, templ.sections[i].rawPointer, templ.sections[i].rawPointer + s.rawSize));
            }
        }
        Bytes back = DosProgramOf(pe);
        Load again = LoadModule(back);
        EXPECT_EQ(Span(back, again.start, again.end), Span(c.stub, was.start, was.end));
        EXPECT_EQ(Relocations(back), Relocations(c.stub));
        EXPECT_EQ(Get16(back, 0x3C) | Get16(back, 0x3E), 0u);
        if (c.backAsIs) {
            EXPECT_EQ(back, c.stub);
        }
        // Built again from what extract gives, the file is the same.
        Bytes twice;
        ASSERT_TRUE(WritePe(templ, ResNode(), back, &twice, &why)) << why;
        EXPECT_EQ(Span(twice, LoadModule(twice).start, (uint32_t)twice.size()),
                  Span(out, now.start, (uint32_t)out.size()));
    }
}

// What DOS would read past or in the wrong place is refused, with the reason.
TEST(DosProgram, HeadersThatDoNotFitAreRefused)
{
    MiniPe m;
    m.sections = {{".text", 0x1000, 0x10, Bytes(0x10, 0xC3)}};
    Bytes t = m.Make();
    PeFile templ;
    std::string why;
    ASSERT_TRUE(ParsePe(t, &templ, &why)) << why;
    Bytes lastPage = Mz(4, 0x40, 0, 100, 0), pastEnd = Mz(4, 0x40, 0, 100, 0), relocs = Mz(4, 0x40, 0, 100, 0),
          short_ = Mz(8, 0x40, 0, 100, 0);
    Put16(lastPage, 2, 600);
    Put16(pastEnd, 4, 2);
    Put16(relocs, 6, 1);
    Put16(short_, 2, 64);
    struct {
        const char* what;
        const Bytes& stub;
        const char* reason;
    } const cases[] = {
        {"e_cblp over a page", lastPage, "e_cblp 600"},
        {"an image past the file", pastEnd, "an image of 676 bytes"},
        {"relocations in the load module", relocs, "relocation table"},
        {"an image shorter than its header", short_, "with a header of 128"},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_FALSE(WritePe(templ, ResNode(), c.stub, &out, &why)) << c.what;
        EXPECT_NE(why.find("the DOS program: "), std::string::npos) << c.what << ": " << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

// A package of the older layout (the DOS program, then the PE headers at
// the next 8 bytes) reads as one: its DOS program is what lies before them.
TEST(DosProgram, OlderLayoutReads)
{
    Bytes stub = Mz(4, 0x40, 0, 300, 0);
    MiniPe m;
    m.sections = {{".text", 0x1000, 0x10, Bytes(0x10, 0xC3)}};
    Bytes f = m.Make();
    uint32_t lfanew = (uint32_t)(stub.size() + 7) / 8 * 8;
    Bytes old(lfanew, 0);
    memcpy(old.data(), stub.data(), stub.size());
    old.insert(old.end(), f.begin() + 0x40, f.end());
    Put32(old, 0x3C, lfanew);
    PeFile pe;
    std::string why;
    ASSERT_TRUE(ParsePe(old, &pe, &why)) << why;
    EXPECT_FALSE(PeHeadersInDosHeader(pe));
    Bytes back = DosProgramOf(pe);
    ASSERT_EQ(back.size(), lfanew);
    EXPECT_EQ(Span(back, 0, (uint32_t)stub.size()), stub);
}

TEST(Checksum, FoldsWordsAndAddsTheLength)
{
    // Words 0x0201 + 0xFFFF fold to 0x0201, plus 4 bytes of length.
    Bytes f = {0x01, 0x02, 0xFF, 0xFF};
    EXPECT_EQ(PeChecksum(f, 100), 0x0201u + 4);
    // The checksum field itself does not count; an odd last byte does.
    Bytes g = {0x01, 0x02, 0x55, 0x66, 0x77, 0x88, 0x03};
    EXPECT_EQ(PeChecksum(g, 2), 0x0201u + 0x03 + 7);
    // Odd lengths, each file a heap block of exactly its size (a read past
    // it stops the sanitized build): one byte, and a last byte at an even
    // offset behind the field.
    struct {
        Bytes file;
        size_t field;
        uint32_t sum;
    } const odd[] = {
        {{0x7F}, 100, 0x7Fu + 1},
        {{0x01, 0x02, 0x55, 0x66, 0x77, 0x88, 0xFF}, 2, 0x0201u + 0xFF + 7},
        {{0x01, 0x02, 0x03, 0x04, 0x55, 0x66, 0x77, 0x88, 0x09}, 4, 0x0201u + 0x0403 + 0x09 + 9},
    };
    for (const auto& c : odd) {
        Bytes exact(c.file.begin(), c.file.end());
        ASSERT_EQ(exact.capacity(), exact.size());
        EXPECT_EQ(PeChecksum(exact, c.field), c.sum) << c.file.size();
    }
}

// Summed eight bytes a step, the checksum is the word-by-word sum with the
// carry folded at every word, for any length, field offset and bytes.
TEST(Checksum, WholeWordsAsFoldedWordByWord)
{
    auto reference = [](const Bytes& f, size_t ck) {
        uint64_t sum = 0;
        for (size_t i = 0; i < f.size(); i += 2) {
            if (i == ck || i == ck + 2) continue;
            sum += f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0);
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        sum = (sum & 0xFFFF) + (sum >> 16);
        return (uint32_t)(sum + f.size());
    };
    uint32_t seed = 1;
    for (size_t n : {0, 1, 7, 8, 9, 16, 63, 1000, 4097}) {
        for (int fill : {-1, 0x00, 0xFF}) {
            Bytes f(n);
            for (uint8_t& b : f) b = fill >= 0 ? (uint8_t)fill : (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
            for (size_t ck : {(size_t)0, (size_t)3, (size_t)6, n / 2 & ~(size_t)1, n, n + 100})
                EXPECT_EQ(PeChecksum(f, ck), reference(f, ck)) << n << " " << fill << " " << ck;
        }
    }
}

// Summed sixteen bytes a step in lanes widened every 256 KB: the same sum
// at the lengths around the widening and past a megabyte, all bytes 0xFF
// (the lanes' largest sums) or any.
TEST(Checksum, SameSumAroundTheLanesWidening)
{
    auto reference = [](const Bytes& f, size_t ck) {
        uint64_t sum = 0;
        for (size_t i = 0; i < f.size(); i += 2)
            if (i != ck && i != ck + 2) sum += f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        return (uint32_t)(sum + f.size());
    };
    uint32_t seed = 7;
    for (size_t n : {(size_t)(1 << 18) - 1, (size_t)1 << 18, (size_t)(1 << 18) + 19, (size_t)3 * (1 << 18) + 5,
                     (size_t)(1 << 20) + 9}) {
        for (int fill : {-1, 0xFF}) {
            Bytes f(n);
            for (uint8_t& b : f) b = fill >= 0 ? (uint8_t)fill : (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
            for (size_t ck : {(size_t)216, n - 6, (size_t)(1 << 18)})
                EXPECT_EQ(PeChecksum(f, ck), reference(f, ck)) << n << " " << fill << " " << ck;
        }
    }
}
