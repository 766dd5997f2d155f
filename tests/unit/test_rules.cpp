// The field tables and the format rules kept in package/: the record's and
// the identity's fields, short names, control characters, the MZ header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dosname.h"
#include "fields.h"
#include "mzheader.h"
#include "setinfo.h"

// Checks fixed layouts and small format rules against tables of expected results. The record and
// identity tables are compared entry by entry with offsets and widths written out here, so a
// shifted or resized field fails. The other tests feed short texts and hand-made MZ headers to the
// rule functions; Mz builds the headers that ReadMzFields judges alone and PlaceDosProgram judges
// together with the place of the PE headers.
TEST(FieldTables, TheRecordsAsLaidOut)
{
    // Name, offset, width as the package's bytes have them.
    const struct { const char* name; uint16_t offset, width; const char* key; } record[] = {
        {"szAutoExecFile", 4, 520, "flasher"},    {"szAutoExecFileDOS", 524, 520, "dos-flasher"},
        {"szBinFile", 1044, 260, "image"},        {"szBiosInfo", 1304, 128, "bios-info"},
        {"szMEVersion", 1432, 20, "me-version"}};
    // Stops the test on a changed count, since the loop below uses it to index the five rows of
    // record.
    ASSERT_EQ(RECORD_TEXT_COUNT, 5);
    for (int i = 0; i < RECORD_TEXT_COUNT; i++) {
        EXPECT_STREQ(kRecordTexts[i].name, record[i].name);
        EXPECT_EQ(kRecordTexts[i].offset, record[i].offset) << record[i].name;
        EXPECT_EQ(kRecordTexts[i].width, record[i].width) << record[i].name;
        EXPECT_EQ(RecordTextByKey(record[i].key), i);
    }
    // The fields lie end to end from offset 4: 4 + 520 = 524, then 1044, 1304 and 1432, and 1432 +
    // 20 = 1452 is the end of the record.
    EXPECT_EQ(kRecordTexts[4].offset + kRecordTexts[4].width, SETINFO_SIZE);
    EXPECT_EQ(RecordTextByKey("option"), -1);
    EXPECT_EQ(RecordTextByKey(""), -1);

    const struct { const char* name; uint16_t offset, width; } identity[] = {
        {"szTag", 0, 10},  {"szItem2", 10, 10},    {"szBiosVersion", 20, 10}, {"szItem4", 30, 10},
        {"szItem5", 40, 10}, {"szSystemId", 50, 20}, {"szHexWord", 70, 10}};
    ASSERT_EQ(IDENTITY_FIELDS, 7);
    for (int i = 0; i < IDENTITY_FIELDS; i++) {
        EXPECT_STREQ(kIdentityFields[i].name, identity[i].name);
        EXPECT_EQ(kIdentityFields[i].offset, identity[i].offset) << identity[i].name;
        EXPECT_EQ(kIdentityFields[i].width, identity[i].width) << identity[i].name;
    }
}

TEST(FieldTables, TextOfAField)
{
    SetInfo r;
    memset(&r, 0, sizeof r);
    const FieldDesc& me = kRecordTexts[TEXT_szMEVersion];
    EXPECT_EQ(FieldTextLength(&r, me), 0u);
    memcpy(r.szMEVersion, "1234567890123456789", 19);   // the last byte left to end it
    EXPECT_EQ(FieldTextLength(&r, me), 19u);
    EXPECT_TRUE(FieldTerminated(&r, me));
    // With all 20 bytes in use there is no NUL, so the length must stop at the width and
    // FieldTerminated turns false.
    r.szMEVersion[19] = 'X';
    EXPECT_EQ(FieldTextLength(&r, me), 20u);
    EXPECT_FALSE(FieldTerminated(&r, me));
    // Compares addresses, not text: FieldIn points into the record itself.
    EXPECT_EQ(FieldIn(&r, me), r.szMEVersion);
}

TEST(FormatRules, ControlCharacters)
{
    // The length is passed apart from the text because a NUL counts as a control character too. A
    // result equal to n means there is none. Bytes of 0x80 and up pass, so they must not be
    // compared as signed chars.
    const struct { const char* text; size_t n, at; } cases[] = {
        {"", 0, 0}, {"FLASH.EXE /A", 12, 12}, {"A\x1B[2J", 5, 1}, {"bell\a", 5, 4},
        {"del\x7F", 4, 3}, {"tab\there", 8, 3}, {"\xC2\x9B high bytes pass", 18, 18}, {"a\0b", 3, 1}};
    for (const auto& c : cases) EXPECT_EQ(ControlCharacterAt(c.text, c.n), c.at) << c.text;
}

TEST(FormatRules, DosShortNames)
{
    // One to eight characters, then optionally a dot with one to three more; a dot with nothing on
    // either side of it is refused.
    const struct { const char* name; int shortName; } cases[] = {
        {"AFUDOS.EXE", 1}, {"a", 1}, {"12345678.123", 1}, {"~$!#%&'(.)-@", 1}, {"^_`{}", 1},
        {"", 0}, {".EXE", 0}, {"123456789", 0}, {"A.", 0}, {"A.1234", 0}, {"A.B.C", 0},
        {"A B.EXE", 0}, {"A+B", 0}, {"A;B", 0}, {"\xE9T\xE9.EXE", 0}, {"A\x01", 0}};
    for (const auto& c : cases) EXPECT_EQ(IsDosShortName(c.name), c.shortName) << c.name;
}

// An MZ header of `size` bytes: e_cblp, e_cp, e_cparhdr, the relocations.
static std::vector<uint8_t> Mz(size_t size, uint16_t cblp, uint16_t cp, uint16_t cparhdr, uint16_t crlc = 0,
                               uint16_t lfarlc = 0x40, uint32_t lfanew = 0)
{
    // size must be at least 64, as e_lfanew fills the last four of the first 64 bytes; the 63-byte
    // case is therefore built at 64 and cut.
    std::vector<uint8_t> f(size, 0);
    f[0] = 'M';
    f[1] = 'Z';
    auto put16 = [&](size_t at, uint16_t v) { f[at] = (uint8_t)v, f[at + 1] = (uint8_t)(v >> 8); };
    put16(MZ_CBLP, cblp);
    put16(MZ_CP, cp);
    put16(MZ_CPARHDR, cparhdr);
    put16(MZ_CRLC, crlc);
    put16(MZ_LFARLC, lfarlc);
    for (int i = 0; i < 4; i++) f[MZ_LFANEW + i] = (uint8_t)(lfanew >> (8 * i));
    return f;
}

// Pages are 512 bytes, and e_cblp is how much of the last one is used, 0 meaning all: 2 pages with
// 100 give 512 + 100 = 612. Header paragraphs are 16 bytes, so 33 make 528, past an image of 512.
// Sixteen relocations of 4 bytes from 0x40 end at 128, just the 8 paragraphs; a seventeenth ends
// at 132.
TEST(FormatRules, MzHeaderAsDosLoadsIt)
{
    const struct { const char* what; std::vector<uint8_t> f; int fault; uint32_t image; } cases[] = {
        {"one page, 4 paragraphs of header", Mz(512, 0, 1, 4), MZ_OK, 512},
        {"last page of 100 bytes", Mz(612, 100, 2, 4), MZ_OK, 612},
        {"e_cblp 511", Mz(1023, 511, 2, 4), MZ_OK, 1023},
        {"e_cblp 512", Mz(1024, 512, 2, 4), MZ_LAST_PAGE_OVER, 0},
        {"e_cblp 600", Mz(1024, 600, 2, 4), MZ_LAST_PAGE_OVER, 0},
        {"no pages", Mz(512, 0, 0, 4), MZ_IMAGE_OUTSIDE, 0},
        {"a page past the file", Mz(511, 0, 1, 4), MZ_IMAGE_OUTSIDE, 512},
        {"header past the image", Mz(512, 0, 1, 33), MZ_IMAGE_OUTSIDE, 512},
        {"relocations in the header", Mz(512, 0, 1, 8, 16, 0x40), MZ_OK, 512},
        {"relocations past the header", Mz(512, 0, 1, 8, 17, 0x40), MZ_RELOCS_OUTSIDE, 512},
        {"63 bytes", [] { auto f = Mz(64, 0, 0, 0); f.resize(63); return f; }(), MZ_NOT_MZ, 0},
        {"ZM", [] { auto f = Mz(512, 0, 1, 4); f[0] = 'Z', f[1] = 'M'; return f; }(), MZ_NOT_MZ, 0}};
    for (const auto& c : cases) {
        MzHeader mz;
        EXPECT_EQ(ReadMzFields(c.f.data(), c.f.size(), &mz), c.fault) << c.what;
        if (c.fault == MZ_OK || c.fault == MZ_IMAGE_OUTSIDE) EXPECT_EQ(mz.image, c.image) << c.what;
    }
}

// One page of image ends at 0x200, right where the PE headers begin; two pages reach 0x400 and run
// into them. With 32 paragraphs and one page the header takes all 512 bytes, leaving an empty load
// module.
TEST(FormatRules, WhereDosFindsTheDosProgram)
{
    // PE headers at 0x40..0x140 inside a header of 0x200 bytes; or behind a
    // whole DOS program of 0x200 bytes at 0x200; or the cases DOS refuses.
    const struct { const char* what; std::vector<uint8_t> f; uint32_t lfanew; uint64_t peEnd; int place; } cases[] = {
        {"in the header", Mz(0x400, 0, 2, 0x20, 0, 0x40, 0x40), 0x40, 0x140, DOS_PE_IN_HEADER},
        {"behind the program", Mz(0x400, 0, 1, 4, 0, 0x40, 0x200), 0x200, 0x300, DOS_BEFORE_PE},
        {"e_lfanew in the fields", Mz(0x400, 0, 1, 4, 0, 0x40, 0x20), 0x20, 0x120, DOS_LFANEW_IN_FIELDS},
        {"image into the PE headers", Mz(0x400, 0, 2, 4, 0, 0x40, 0x200), 0x200, 0x300, DOS_NOT_LOADED},
        {"empty load module", Mz(0x400, 0, 1, 32, 0, 0x40, 0x200), 0x200, 0x300, DOS_EMPTY_MODULE}};
    for (const auto& c : cases) {
        MzHeader mz;
        int fault = -1;
        EXPECT_EQ(PlaceDosProgram(c.f.data(), c.f.size(), c.lfanew, c.peEnd, &mz, &fault), c.place) << c.what;
        // Only DOS_NOT_LOADED comes with a header fault; an empty module or an e_lfanew inside the
        // fields still gives MZ_OK.
        EXPECT_EQ(fault != MZ_OK, c.place == DOS_NOT_LOADED) << c.what;
    }
}
