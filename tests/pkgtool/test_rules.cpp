// Rules for a package's texts and names.
#include <gtest/gtest.h>

#include "build.h"
#include "rules.h"

TEST(OptionWord, ParsesNumbersNamesAndMixes)
{
    // Names and numbers in one list are OR-ed together: NOREBOOT gives 0x100, so with 0x10 the
    // word is 0x110. Comma and bar both separate, and letter case and blanks around a name don't
    // count.
    struct { const char* text; uint32_t word; } const cases[] = {
        {"7", 7}, {"0x7", 7}, {"0X80000", 0x80000}, {"0", 0},
        {"remove-folder,show-dialog,MEUF", 7}, {"remove-folder|show-dialog|meuf", 7},
        {" MEALL | DEBUG ", 0x80008}, {"K,K0,K1,K2", 0x7800}, {"L0|L3", 0x48000},
        {"NOREBOOT,0x10", 0x110}, {"0xFFFFFFFF", 0xFFFFFFFF}};
    for (const auto& c : cases) {
        // No case expects 0xDEAD, so a parser that returns true without storing a word is caught,
        // even for "0".
        uint32_t w = 0xDEAD;
        std::string why;
        EXPECT_TRUE(ParseOptionWord(c.text, &w, &why)) << c.text << ": " << why;
        EXPECT_EQ(w, c.word) << c.text;
    }
}

TEST(OptionWord, RefusesWhatIsNotANumberOrAName)
{
    // 0x100000000 is one past the largest 32-bit word and must be refused, not cut down to 0. A
    // blank inside a name is no separator.
    for (const char* text : {"", "MEUF,", "0x", "0x1G", "L4", "7a", "0x100000000", "remove folder"}) {
        uint32_t w = 0;
        std::string why;
        EXPECT_FALSE(ParseOptionWord(text, &w, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST(OptionWord, FormatsBackToTheSameWord)
{
    // Zero needs a visible form, because the parser refuses empty text.
    for (uint32_t w : {0u, 1u, 7u, 0x7FFCu, 0xFFFFFu, 0x100000u, 0x80000001u}) {
        uint32_t back = 0;
        std::string why;
        ASSERT_TRUE(ParseOptionWord(FormatOptionWord(w), &back, &why)) << FormatOptionWord(w);
        EXPECT_EQ(back, w);
    }
    // The round trip would also pass if 7 were written as "7", so the spelling is pinned here.
    EXPECT_EQ(FormatOptionWord(7), "remove-folder|show-dialog|MEUF");
}

TEST(ShortName, DosEightThree)
{
    // The limits are eight characters before the dot and three after: 12345678.ABC just fits. A
    // dot needs text on both sides.
    struct { const char* name; bool ok; } const cases[] = {
        {"AFUDOS.EXE", true}, {"afudos.exe", true}, {"BIOS", true}, {"12345678.ABC", true},
        {"A_B-C~1.$$$", true}, {"123456789.EXE", false}, {"BIOS.ROMS", false}, {"BIOS.", false},
        {".ROM", false}, {"A.B.C", false}, {"MY FILE.EXE", false}, {"", false}, {"A+B.EXE", false}};
    for (const auto& c : cases) EXPECT_EQ(IsShortName(c.name), c.ok) << c.name;
}

TEST(Fits, FieldHoldsWidthLessOne)
{
    // An empty result means the text fits. Width 20 takes 19 characters, leaving one for a
    // terminator.
    EXPECT_EQ(CheckFits("f", std::string(19, 'x'), 20), "");
    EXPECT_NE(CheckFits("f", std::string(20, 'x'), 20), "");
}

TEST(Identity, SevenFieldsThatFitTheRecord)
{
    // Empty text passes, and so do seven empty fields. The case starting with QK also has seven
    // '$', so counting them isn't enough: the first character must be one.
    struct { const char* text; bool ok; } const cases[] = {
        {"", true},
        {"$QK$B2$A03$122109$D1$Orvel Tower 440$0000", true},
        {"$$$$$$$", true},
        {"$123456789$1$1$1$1$1234567890123456789$123456789", true},
        {"$QK$B2$A03$122109$D1$Orvel Tower 440", false},            // six fields
        {"$QK$B2$A03$122109$D1$Orvel Tower 440$0000$", false},      // eight
        {"QK$B2$A03$122109$D1$Orvel$Tower$0000", false},            // text before the first '$'
        {"$1234567890$1$1$1$1$1$1", false},                         // szTag of 10
        {"$1$1$1$1$1$12345678901234567890$1", false},               // szSystemId of 20
        {"$1$1$1$1$1$1$1234567890", false}};                        // szHexWord of 10
    for (const auto& c : cases) EXPECT_EQ(CheckIdentity(c.text).empty(), c.ok) << c.text;
    // The version is the third field.
    EXPECT_EQ(IdentityVersion("$QK$B2$A03$122109$D1$Orvel Tower 440$0000"), "A03");
}

TEST(Versions, BiosVersionForms)
{
    // 1.100 has the five characters needed but is refused for its three-digit group, while 12345
    // fails for want of a dot.
    struct { const char* v; bool ok; } const cases[] = {
        {"A03", true}, {"X12", true}, {"Z99", true}, {"Zab", true}, {"1.0.2", true},
        {"10.20", true}, {"12.34.56", true}, {"B03", false}, {"A030", false}, {"a03", false},
        {"1.0.", false}, {"12345", false}, {"1.0.2.3", false}, {"1.100", false}, {"1.0", false},
        {"1..02", false}, {"1.0a2", false}, {"", false},
        // As the DOS program ranks them: five characters at least, a 0 first is a digit.
        {"1.00", false}, {"0.9.1", true}};
    for (const auto& c : cases) EXPECT_EQ(CheckBiosVersionForm(c.v).empty(), c.ok) << c.v;
}

TEST(Versions, MEVersionIsFourNumbers)
{
    // 6.0..1126 has the right three dots and 6..0.0.1 has four numbers, so neither count alone is
    // enough; no group may be empty.
    struct { const char* v; bool ok; } const cases[] = {
        {"6.0.0.1126", true}, {"0.0.0.0", true}, {"6.0.0", false}, {"6.0.0.1126.1", false},
        {"6.0..1126", false}, {"6.0.0.", false}, {"v6.0.0.1", false}, {"6.0.0.1a", false},
        {"6..0.0.1", false}};
    for (const auto& c : cases) EXPECT_EQ(CheckMEVersionForm(c.v).empty(), c.ok) << c.v;
}

TEST(DosCommand, FlasherFoundAsTheDosProgramLooksItUp)
{
    const std::vector<std::string> tools = {"AFUDOS.exe", "MEInfo.exe", "FLASH.BAT"};
    EXPECT_TRUE(HasDosFlasher(tools, "afudos.EXE"));
    // A bare name matches a tool with either an .exe or a .bat extension; an extension that is
    // given must match, as the AFUDOS.COM case shows.
    EXPECT_TRUE(HasDosFlasher(tools, "AFUDOS"));
    EXPECT_TRUE(HasDosFlasher(tools, "flash"));
    EXPECT_FALSE(HasDosFlasher(tools, "AFUDOS.COM"));
    EXPECT_FALSE(HasDosFlasher(tools, "MEInfo.exe.EXE"));
    EXPECT_FALSE(HasDosFlasher(tools, "AFU"));
}

TEST(DosCommand, CountsEverySwitchItCanGet)
{
    // "AFUDOS.exe BIOS.ROM  /P /B /ICLC /N /N /K0 /K1 /K2 /L0 /MEUF"
    EXPECT_EQ(LongestDosCommand("AFUDOS.exe", "BIOS.ROM"), 60u);
    // Everything but the two names takes 42 characters, blanks included: 10 + 8 + 42 = 60 above,
    // and 62 + 19 + 42 = 123 here.
    EXPECT_EQ(LongestDosCommand(std::string(62, 'f'), std::string(19, 'b')), 123u);
}

TEST(Settings, DosPayloadsOfFiveFilesAtMost)
{
    struct { std::vector<std::string> dos; const char* words; } const cases[] = {
        {{"A.EXE", "B.EXE", "C.EXE", "D.EXE", "E.EXE"}, ""},
        {{"A.EXE", "B.EXE", "C.EXE", "D.EXE", "E.EXE", "F.EXE"}, "at most 5"},
    };
    for (const auto& c : cases) {
        BuildSettings s;
        std::vector<std::string> warnings;
        std::string why = CheckSettings(s, {"FLASH.EXE"}, c.dos, {"A03.BIN"}, &warnings);
        // Searching for empty words would succeed in any message, so the accepted case needs its
        // own exact comparison.
        if (*c.words) {
            EXPECT_NE(why.find(c.words), std::string::npos) << why;
        } else {
            EXPECT_EQ(why, "");
        }
    }
}
