// Resource trees laid out and read back, and the PE checksum.
#include <gtest/gtest.h>

#include "pe.h"

static ResNode Leaf(const std::string& bytes)
{
    ResNode n;
    n.leaf = true;
    n.data.assign(bytes.begin(), bytes.end());
    return n;
}

static ResNode Dir(bool named, uint32_t id, const std::u16string& name, std::vector<ResNode> kids)
{
    ResNode n;
    n.named = named;
    n.id = id;
    n.name = name;
    n.children = std::move(kids);
    return n;
}

static PeFile OneSection(const Bytes& data, uint32_t rva)
{
    PeFile pe;
    pe.plus = true;
    pe.optional.assign(240, 0);
    pe.optional[108] = 16;  // NumberOfRvaAndSizes
    pe.SetDir(DIR_RESOURCE, rva, (uint32_t)data.size());
    PeSection s{};
    s.virtualAddress = rva;
    s.virtualSize = s.rawSize = (uint32_t)data.size();
    s.data = data;
    pe.sections.push_back(s);
    return pe;
}

TEST(Resources, LaidOutSortedAndReadBack)
{
    // Given out of order: ids before names, names in mixed case.
    ResNode root = Dir(false, 0, u"", {
        Dir(false, 16, u"", {Dir(false, 1, u"", {Dir(false, 1033, u"", {})})}),
        Dir(true, 0, u"SETUP", {Dir(false, 2003, u"", {Leaf("rec")}), Dir(false, 2000, u"", {Leaf("dos!")})}),
        Dir(true, 0, u"Alpha", {Dir(false, 1, u"", {Leaf("")})}),
        Dir(false, 3, u"", {Dir(false, 1, u"", {Leaf("icon data")})})});
    root.children[0].children[0].children[0] = Leaf("version");

    const uint32_t rva = 0x1F000;
    Bytes sec = BuildResources(root, rva);
    PeFile pe = OneSection(sec, rva);
    ResNode back;
    std::string why;
    ASSERT_TRUE(ReadResources(pe, &back, &why)) << why;

    ASSERT_EQ(back.children.size(), 4u);
    EXPECT_EQ(back.children[0].name, u"Alpha");
    EXPECT_EQ(back.children[1].name, u"SETUP");
    EXPECT_EQ(back.children[2].id, 3u);
    EXPECT_EQ(back.children[3].id, 16u);
    const ResNode& setup = back.children[1];
    ASSERT_EQ(setup.children.size(), 2u);
    EXPECT_EQ(setup.children[0].id, 2000u);
    EXPECT_EQ(std::string(setup.children[0].children[0].data.begin(), setup.children[0].children[0].data.end()), "dos!");
    EXPECT_EQ(setup.children[0].children[0].dataRva % 8, 0u);
    EXPECT_EQ(std::string(back.children[3].children[0].children[0].data.begin(),
                          back.children[3].children[0].children[0].data.end()), "version");
    const ResNode* found = FindChild(back, true, 0, u"setup");
    EXPECT_EQ(found, &back.children[1]);
}

TEST(Resources, DamagedDirectoryIsRefused)
{
    ResNode root = Dir(false, 0, u"", {Dir(false, 3, u"", {Dir(false, 1, u"", {Leaf("x")})})});
    Bytes sec = BuildResources(root, 0x1000);
    struct { size_t at; uint8_t value; } const damage[] = {
        {14, 0xFF},  // more id entries than the section holds
        {22, 0x7F},  // a subdirectory offset far outside
    };
    for (size_t i = 0; i < 2; i++) {
        Bytes bad = sec;
        bad[damage[i].at] = damage[i].value;
        ResNode back;
        std::string why;
        EXPECT_FALSE(ReadResources(OneSection(bad, 0x1000), &back, &why)) << i;
        EXPECT_FALSE(why.empty());
    }
}

TEST(Checksum, FoldsWordsAndAddsTheLength)
{
    // Words 0x0201 + 0xFFFF fold to 0x0201, plus 4 bytes of length.
    Bytes f = {0x01, 0x02, 0xFF, 0xFF};
    EXPECT_EQ(PeChecksum(f, 100), 0x0201u + 4);
    // The checksum field itself does not count; an odd last byte does.
    Bytes g = {0x01, 0x02, 0x55, 0x66, 0x77, 0x88, 0x03};
    EXPECT_EQ(PeChecksum(g, 2), 0x0201u + 0x03 + 7);
}
