// The option record, the markers, the payload directory checks, checksums.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "payload.h"
#include "setinfo.h"
#include "zhelp.h"

// Holds the package's byte formats to worked examples: the markers, the option record, the payload
// directory and the checksums. The option tests put a SetInfo behind a block header with
// OptionBlock, cut the block at chosen lengths and look at what CopyOptionRecord makes of it. The
// directory tests build FileInfo lists with Entry and expect a fault code plus the index of the
// entry to blame, within one directory or across two that share a folder. The checksum tests
// compare ByteSum and FileCheckSum with sums worked out by hand or byte by byte.
TEST(Markers, SpelledAndMatched)
{
    const char* texts[] = {"$_DOS__EXE_$", "$_BIN_FILE_$", "$__OPTION__$"};
    for (int id = 0; id < MARKER_COUNT; id++) {
        char m[MARKER_LEN];
        MakeMarker(id, m);
        EXPECT_EQ(std::string(m, MARKER_LEN), texts[id]);
        EXPECT_EQ(MatchMarker((const unsigned char*)texts[id]), id);
    }
    // One wrong byte at the end, at the start or inside is enough for -1, so comparing only part
    // of the marker will not do.
    EXPECT_EQ(MatchMarker((const unsigned char*)"$_DOS__EXE_#"), -1);
    EXPECT_EQ(MatchMarker((const unsigned char*)"#_DOS__EXE_$"), -1);
    EXPECT_EQ(MatchMarker((const unsigned char*)"$_BIN_FILE $"), -1);
}

// Lays out a block as marker, length at 12 and record at 16. The length field gives the full
// SETINFO_SIZE even when bodyBytes is smaller, so a cut block claims more than it holds and a
// reader has to go by the block size it is passed.
static std::vector<unsigned char> OptionBlock(const SetInfo& si, size_t bodyBytes)
{
    std::vector<unsigned char> b(BLOCK_HEADER_SIZE + bodyBytes, 0);
    MakeMarker(MARKER_OPTION, (char*)b.data());
    uint32_t len = SETINFO_SIZE;
    memcpy(&b[12], &len, 4);
    memcpy(&b[16], &si, bodyBytes < sizeof si ? bodyBytes : sizeof si);
    return b;
}

TEST(OptionRecord, Copy)
{
    SetInfo si{};
    si.dwOption = 7;
    strcpy(si.szAutoExecFile, "VUDEdaZozid.exe");
    strcpy(si.szMEVersion, "6.0.0.1126");
    auto block = OptionBlock(si, sizeof si);

    SetInfo got{};
    EXPECT_EQ(CopyOptionRecord(block.data(), (uint32_t)block.size(), &got), 7u);
    EXPECT_EQ(memcmp(&got, &si, sizeof si), 0);

    // got still holds the record copied above, so an all-zero record must overwrite the old name
    // and not merely return 0.
    SetInfo zero{};
    auto empty = OptionBlock(zero, sizeof zero);
    EXPECT_EQ(CopyOptionRecord(empty.data(), (uint32_t)empty.size(), &got), 0u);
    EXPECT_EQ(got.szAutoExecFile[0], 0);
}

// Two behaviours are kept apart: a null or zero-length block returns 0 and leaves the caller's
// record untouched, while a block with a header but a short body must leave zeros in the fields
// past the cut.
TEST(OptionRecord, MissingOrShortBlock)
{
    SetInfo got{};
    got.dwOption = 99;
    EXPECT_EQ(CopyOptionRecord(nullptr, 100, &got), 0u);
    EXPECT_EQ(CopyOptionRecord("x", 0, &got), 0u);
    EXPECT_EQ(got.dwOption, 99u) << "a missing block leaves the record as it was";

    SetInfo si{};
    si.dwOption = 0x103;
    strcpy(si.szAutoExecFile, "A.EXE");
    // Blocks cut behind the header: nothing of the record, exactly its first
    // field (the word), the word and two bytes of the name.
    struct {
        size_t body;
        uint32_t word;
        const char* name;
    } const cuts[] = {{0, 0, ""}, {4, 0x103, ""}, {6, 0x103, "A."}};
    for (const auto& c : cuts) {
        auto block = OptionBlock(si, c.body);
        // The 0x55 filling shows up any byte that the copy should have zeroed but left alone.
        memset(&got, 0x55, sizeof got);
        EXPECT_EQ(CopyOptionRecord(block.data(), (uint32_t)block.size(), &got), c.word) << c.body;
        EXPECT_STREQ(got.szAutoExecFile, c.name) << "nothing is read past the block: " << c.body;
        EXPECT_EQ(got.szBinFile[0], 0) << c.body;
    }
}

static FileInfo Entry(const char* name, uint32_t size)
{
    FileInfo fi{};
    // Copies at most one byte less than the field, and fi starts zeroed, so the name is
    // NUL-terminated; a test that wants an unterminated one has to fill the field itself.
    memcpy(fi.szFileName, name, strnlen(name, sizeof fi.szFileName - 1));
    fi.dwFileSize = size;
    return fi;
}

// A payload is a 4-byte count, 300 bytes per entry and then the data, so one entry with one byte
// of data needs 4 + 300 + 1 = 305 bytes and two such entries 606. In the row of sizes that wrap,
// 0x80000000 twice is 0 in 32 bits, so a plain 32-bit total would miss the fault.
TEST(PayloadDirectory, Faults)
{
    std::string n259(259, 'x');
    FileInfo unterminated = Entry("", 1);
    memset(unterminated.szFileName, 'y', sizeof unterminated.szFileName);
    struct Case {
        const char* what;
        std::vector<FileInfo> dir;
        // size is the whole payload in bytes, count included; max is the most entries allowed, and
        // 0 sets no limit.
        uint32_t size, max;
        int fault;
        // Index of the entry at fault, 0 when the fault concerns the directory as a whole. With B,
        // A, b, a it is 2: the pair A and a would come first in sorted order, but b is the
        // earliest entry that repeats a name.
        uint32_t bad;
    } cases[] = {
        {"one byte after the directory", {Entry("A.BIN", 1)}, 305, 0, PAYLOAD_OK, 0},
        {"bytes after the data are ignored", {Entry("A.BIN", 1)}, 4000, 0, PAYLOAD_OK, 0},
        {"259-character name", {Entry(n259.c_str(), 1)}, 305, 0, PAYLOAD_OK, 0},
        {"data one byte short", {Entry("A", 1), Entry("B", 2)}, 4 + 600 + 2, 0, PAYLOAD_DATA_PAST_END, 1},
        {"directory past the end", {Entry("A", 1), Entry("B", 1)}, 304, 0, PAYLOAD_DIR_PAST_END, 0},
        {"payload of two bytes", {}, 2, 0, PAYLOAD_DIR_PAST_END, 0},
        {"sizes that wrap 32 bits", {Entry("A", 0x80000000u), Entry("B", 0x80000000u)}, 0xFFFFFFFFu, 0,
         PAYLOAD_DATA_PAST_END, 1},
        {"no NUL in the name", {unterminated}, 305, 0, PAYLOAD_NAME_UNTERMINATED, 0},
        {"slash", {Entry("A", 1), Entry("x/y", 1)}, 606, 0, PAYLOAD_NAME_INVALID, 1},
        {"backslash", {Entry("..\\AUTOEXEC.BAT", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"drive colon", {Entry("C:EVIL", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"stream colon", {Entry("A.BIN:alt", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"dot", {Entry(".", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"dot dot", {Entry("..", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"empty name", {Entry("", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"device", {Entry("CON", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"device with an extension", {Entry("nul.bin", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"numbered device", {Entry("Lpt1.txt", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"last serial device", {Entry("COM9", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"last printer device", {Entry("lpt9.bin", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"device with blanks before the dot", {Entry("CON .TXT", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"clock device", {Entry("CLOCK$", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"names that only begin like devices", {Entry("CONFIG.SYS", 1), Entry("COM10", 1), Entry("NULL", 1)},
         4 + 900 + 3, 0, PAYLOAD_OK, 0},
        {"same name in another case", {Entry("a.bin", 1), Entry("A.BIN", 1)}, 606, 0, PAYLOAD_NAME_DUPLICATE, 1},
        // Windows drops trailing dots and blanks and refuses these characters.
        {"trailing dot", {Entry("FLASHWIN.EXE", 1), Entry("FLASHWIN.EXE.", 1)}, 606, 0, PAYLOAD_NAME_INVALID, 1},
        {"trailing blank", {Entry("FLASHWIN.EXE ", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"only dots", {Entry("...", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"less than", {Entry("A<B", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"greater than", {Entry("A>B", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"quote", {Entry("A\"B", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"bar", {Entry("A|B", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"question mark", {Entry("A?.EXE", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"star", {Entry("*.EXE", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"control character", {Entry("A\x01.EXE", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"newline", {Entry("A\n.EXE", 1)}, 305, 0, PAYLOAD_NAME_INVALID, 0},
        {"blanks and dots inside", {Entry("A B.C D.EXE", 1), Entry(".profile", 1)}, 606, 0, PAYLOAD_OK, 0},
        // The first fault by position wins, whatever its kind.
        {"duplicate before a bad name", {Entry("A", 1), Entry("a", 1), Entry("x/y", 1)}, 907, 0,
         PAYLOAD_NAME_DUPLICATE, 1},
        {"bad name before a duplicate", {Entry("A", 1), Entry("x/y", 1), Entry("a", 1)}, 907, 0,
         PAYLOAD_NAME_INVALID, 1},
        {"data fault before a duplicate", {Entry("A", 1), Entry("B", 9), Entry("a", 1)}, 907, 0,
         PAYLOAD_DATA_PAST_END, 1},
        {"duplicate and data fault at one entry", {Entry("A", 1), Entry("a", 9)}, 607, 0, PAYLOAD_NAME_DUPLICATE, 1},
        {"bad name and data fault at one entry", {Entry("A", 1), Entry("x/y", 9)}, 607, 0, PAYLOAD_NAME_INVALID, 1},
        {"the second of three equal names", {Entry("B", 1), Entry("A", 1), Entry("b", 1), Entry("a", 1)}, 1208, 0,
         PAYLOAD_NAME_DUPLICATE, 2},
        {"six entries where five fit", std::vector<FileInfo>(6, Entry("A", 1)), 10000, 5, PAYLOAD_TOO_MANY, 0},
        {"five entries where five fit",
         {Entry("A", 1), Entry("B", 1), Entry("C", 1), Entry("D", 1), Entry("E", 1)}, 4 + 1500 + 5, 5,
         PAYLOAD_OK, 0},
    };
    for (auto& c : cases) {
        // A value no row expects, so a fault returned without setting the index is noticed.
        uint32_t bad = 77;
        EXPECT_EQ(CheckPayloadDirectory((uint32_t)c.dir.size(), c.dir.data(), c.size, c.max, &bad), c.fault)
            << c.what;
        if (c.fault != PAYLOAD_OK) {
            EXPECT_EQ(bad, c.bad) << c.what;
            EXPECT_NE(std::string(PayloadFaultText(c.fault)).find("aborted!"), std::string::npos);
        }
    }
    // 4 + 300 * 0xFFFFFFFF is about 1.3e12, far over 32 bits, yet the directory must still be
    // found too large. A count of 0 needs just the 4 bytes of the count itself.
    EXPECT_EQ(CheckPayloadCount(0xFFFFFFFFu, 1000, 0), PAYLOAD_DIR_PAST_END);
    EXPECT_EQ(CheckPayloadCount(0, 4, 0), PAYLOAD_OK);
}

// Duplicates are found by sorting: a directory of many thousand entries is
// checked at once, and a duplicate is found wherever it lies.
TEST(PayloadDirectory, ManyEntries)
{
    const uint32_t n = 20000;
    std::vector<FileInfo> dir;
    for (uint32_t i = 0; i < n; i++) dir.push_back(Entry(("TOOL" + std::to_string(n - i) + ".DLL").c_str(), 1));
    // 4 + 6000000 + 20000 = 6020004 bytes: count, entries and one byte of data each, so that only
    // the names can be at fault.
    uint32_t size = 4 + 300 * n + n, bad = 0;
    EXPECT_EQ(CheckPayloadDirectory(n, dir.data(), size, 0, &bad), PAYLOAD_OK);
    dir[n - 1] = Entry("tool17.dll", 1);   // the entry at n - 17 is TOOL17.DLL
    EXPECT_EQ(CheckPayloadDirectory(n, dir.data(), size, 0, &bad), PAYLOAD_NAME_DUPLICATE);
    EXPECT_EQ(bad, n - 1);
}

// The image and the Windows tools land in one folder: a name of both,
// letter case ignored, is found wherever it lies in either.
TEST(PayloadDirectory, SharedFolder)
{
    const std::vector<FileInfo> tools = {Entry("FLASHW.exe", 1), Entry("MEInfoWin.exe", 1), Entry("FLASH.SYS", 1)};
    const struct {
        const char* what;
        std::vector<FileInfo> image;
        int fault;
        uint32_t inB;
    } cases[] = {
        {"none shared", {Entry("IMAGE.BIN", 1)}, PAYLOAD_OK, 0},
        {"the flash utility's name", {Entry("IMAGE.BIN", 1), Entry("flashw.EXE", 1)}, PAYLOAD_NAME_DUPLICATE, 1},
        {"the last tool's name", {Entry("flash.sys", 1)}, PAYLOAD_NAME_DUPLICATE, 0},
        {"a longer name", {Entry("FLASHW.exe.bak", 1)}, PAYLOAD_OK, 0},
        {"no image", {}, PAYLOAD_OK, 0},
    };
    for (auto& c : cases) {
        uint32_t in = 77;
        EXPECT_EQ(CheckSharedFolder((uint32_t)tools.size(), tools.data(), (uint32_t)c.image.size(), c.image.data(), &in),
                  c.fault)
            << c.what;
        if (c.fault != PAYLOAD_OK) EXPECT_EQ(in, c.inB) << c.what;
    }
    // An empty first list may be a null pointer, and the caller may pass no place for the index.
    EXPECT_EQ(CheckSharedFolder(0, nullptr, 1, tools.data(), nullptr), PAYLOAD_OK);
}

TEST(Checksum, ByteSumAndFiles)
{
    // 97 + 98 + 99 = 294. ByteSum keeps 32 bits and FileCheckSum the low 16 of them, hence the
    // mask where the two are compared.
    EXPECT_EQ(ByteSum("abc", 3, 0) & 0xFFFF, 294u);
    TempDir t;
    EXPECT_EQ(FileCheckSum(t.Write("abc", "abc").c_str()), 294u);
    EXPECT_EQ(FileCheckSum(t.Write("empty", "").c_str()), 0u);
    // A file that is not there gives 0, the same as an empty file or a sum that wraps to 0, so 0
    // alone does not show which it was.
    EXPECT_EQ(FileCheckSum(t.Path("missing").c_str()), 0u);
    std::string wrap(257, '\xFF');
    wrap += '\x01';  // 257 * 255 + 1 = 65536
    EXPECT_EQ(FileCheckSum(t.Write("wrap", wrap).c_str()), 0u);
    // The file read in 4096-byte pieces: the last byte of 4097 alone in
    // the second.
    for (size_t n : {4095, 4096, 4097}) {
        std::string f(n, '\x01');
        // The last byte differs from the rest, so that losing it or reading it as signed changes
        // the sum: 4097 bytes give 4096 + 128 = 4224.
        f.back() = '\x80';
        EXPECT_EQ(FileCheckSum(t.Write("pieces", f).c_str()), (uint32_t)(n - 1 + 0x80)) << n;
    }
    std::string big = SampleData(100000, 3);
    EXPECT_EQ(FileCheckSum(t.Write("big", big).c_str()),
              ByteSum(big.data(), (uint32_t)big.size(), 0) & 0xFFFF);
}

// The sum taken many bytes a step is the byte-by-byte sum modulo 2^32, for
// any start, length and running sum, past a wrap of 32 bits too.
TEST(Checksum, ByteSumIsTheSumOfTheBytes)
{
    std::string data = SampleData(5000, 9);
    std::string ff(17000000, '\xFF');   // 255 * 17e6 passes 2^32
    // The odd offsets and the lengths 63, 64 and 129, around multiples of 64, would show a wrong
    // head or tail of a wide step. The start 0xFFFFFFF0 wraps once 16 has been added.
    struct Case { const std::string* s; size_t at, n; uint32_t start; } const cases[] = {
        {&data, 0, 5000, 0}, {&data, 1, 4999, 7}, {&data, 3, 63, 0}, {&data, 5, 64, 0}, {&data, 7, 129, 0xFFFFFFF0u},
        {&data, 0, 0, 42}, {&ff, 0, ff.size(), 0}, {&ff, 11, ff.size() - 11, 0x80000000u}};
    for (const Case& c : cases) {
        uint32_t want = c.start;
        // The cast makes 0xFF count as 255; a plain char may be signed and would add -1. Unsigned
        // overflow in want is defined as modulo 2^32, which is the rule under test.
        for (size_t i = 0; i < c.n; i++) want += (unsigned char)(*c.s)[c.at + i];
        EXPECT_EQ(ByteSum(c.s->data() + c.at, (uint32_t)c.n, c.start), want) << c.at << " " << c.n;
    }
}
