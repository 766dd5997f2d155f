// Switches, the preset and the option word handed on.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "framework/cmdline.h"
#include "switches.h"

namespace {

// Flags that are on, by name, for readable expectations.
std::string OnFlags(const SWITCH_FLAGS& f)
{
    static const char* names[] = {"MEUF", "MEALL", "FACTORY", "FORCEIT", "FORCETYPE", "NOPAUSE",
                                  "NOREBOOT", "PASS_N", "PASS_R", "K", "K0", "K1", "K2",
                                  "L0", "L1", "L2", "L3", "DEBUG"};
    std::string out;
    for (int k = 0; k < SWITCH_FLAG_COUNT; k++)
        if (SwitchFlag(f, k)) out += (out.empty() ? "" : " ") + std::string(names[k]);
    return out;
}

struct ParseCase {
    const char* text;
    uint32_t preset;      // option word applied first
    int result;
    const char* flags;
};

const ParseCase kParseCases[] = {
    {"/MEUF /forceit", 0, 1, "MEUF FORCEIT"},
    {"/meuf/FORCEIT", 0, 1, "MEUF FORCEIT"},
    {"/K0", 0, 1, "K0"},
    {"/K", 0, 1, "K"},
    {"/K3", 0, 0, "K"},
    {"/forcetype", 0, 1, "FORCETYPE"},
    {"/reboot", 0x100, 1, ""},
    {"/debugX", 0, 0, "DEBUG"},
    {"/dbg", 0, 1, "DEBUG"},
    {"/L4", 0, 0, ""},
    {"/meall /?", 0, 0, "MEALL"},
    {"/nopause /help /K", 0, 0, "NOPAUSE"},
    {"x", 0, 0, ""},
    {"-meuf", 0, 0, ""},
    {"xK", 0, 0, ""},
    {"", 0, 1, ""},
    {"    ", 0, 1, ""},
    {"  /L0\t/L1 /L2 /L3   ", 0, 1, "L0 L1 L2 L3"},
    {"\"/meuf\"", 0, 0, ""},
    {"/K1/K2/k", 0, 1, "K K1 K2"},
    {"/", 0, 0, ""},
    {"/meuf /x /meall", 0, 0, "MEUF"},
};

TEST(ParseCommandLine, Table)
{
    for (const ParseCase& c : kParseCases) {
        SWITCH_FLAGS f = {};
        PresetSwitchFlags(&f, c.preset);
        char text[64];
        strcpy(text, c.text);
        EXPECT_EQ(ParseSwitchText(text, &f), c.result) << c.text;
        EXPECT_EQ(OnFlags(f), c.flags) << c.text;
    }
}

// The switches as typed: the process's own command line, past the program's
// name as the system reads it, into the parser.
TEST(ParseCommandLine, SwitchesAsTyped)
{
    const struct {
        const char* line;
        const char* args;     // what ArgumentsOf leaves
        int result;
        const char* flags;
    } cases[] = {
        {"\"C:\\fp\\update.exe\"/meuf", "/meuf", 1, "MEUF"},
        {"\"C:\\my files\\update.exe\"/meuf/forceit", "/meuf/forceit", 1, "MEUF FORCEIT"},
        {"\"C:\\fp\\update.exe\" /meuf /K0", " /meuf /K0", 1, "MEUF K0"},
        {"C:\\fp\\update.exe /meuf", " /meuf", 1, "MEUF"},
        {"C:\\fp\\update.exe\t/L1", "\t/L1", 1, "L1"},
        {"update.exe", "", 1, ""},
        {"\"\"/meuf", "/meuf", 1, "MEUF"},
        // Unquoted, the name runs to the first blank, as the system reads it.
        {"C:\\fp\\update.exe/meuf", "", 1, ""},
        // A quoted name ends at its closing quote; no closing quote: all name.
        {"\"C:\\fp\\up\"date.exe /meuf", "date.exe /meuf", 0, ""},
        {"\"C:\\fp\\update.exe /meuf", "", 1, ""},
        {"", "", 1, ""},
        // All blank: an empty name, then only blanks; two blanks after a name.
        {"   ", "   ", 1, ""},
        {"  ", "  ", 1, ""},
        {"update.exe  /meuf", "  /meuf", 1, "MEUF"},
        {"\"C:\\fp\\update.exe\"  ", "  ", 1, ""},
        {"update.exe /meuf  /K0", " /meuf  /K0", 1, "MEUF K0"},
    };
    for (auto& c : cases) {
        const char* args = framework::ArgumentsOf(c.line);
        EXPECT_STREQ(args, c.args) << c.line;
        SWITCH_FLAGS f = {};
        char text[64];
        strcpy(text, args);
        EXPECT_EQ(ParseSwitchText(text, &f), c.result) << c.line;
        EXPECT_EQ(OnFlags(f), c.flags) << c.line;
    }
    EXPECT_STREQ(framework::ArgumentsOf(nullptr), "");
}

TEST(ParseCommandLine, CutsTrailingBlanksInPlace)
{
    char text[] = "  /meuf   ";
    ParseSwitchText(text, &SwitchFlags);
    EXPECT_STREQ(text, "  /meuf");
}

TEST(ParseCommandLine, WorksOnTheProgramsFlags)
{
    SwitchFlags = SWITCH_FLAGS{};
    char text[] = "/nopause";
    EXPECT_EQ(ParseCommandLine(text), 1);
    EXPECT_EQ(SwitchFlags.NOPAUSE, 1);
    SwitchFlags = SWITCH_FLAGS{};
}

TEST(Preset, OptionBitsSetFlagsZeroToTwelveOnly)
{
    const struct {
        uint32_t option;
        const char* flags;
    } cases[] = {
        {0x0, ""},
        {0x7, "MEUF"},
        {0x1, ""},
        {0x7FFC, "MEUF MEALL FACTORY FORCEIT FORCETYPE NOPAUSE NOREBOOT PASS_N PASS_R K K0 K1 K2"},
        {0xFFFF8003, ""},       // bits 15 and up, and bits 0 and 1, preset nothing
        {0x110, "FACTORY NOREBOOT"},
    };
    for (auto& c : cases) {
        SWITCH_FLAGS f = {};
        PresetSwitchFlags(&f, c.option);
        EXPECT_EQ(OnFlags(f), c.flags) << std::hex << c.option;
    }
}

TEST(Preset, OnlySets)
{
    SWITCH_FLAGS f = {};
    f.L2 = 1;
    f.MEUF = 1;
    PresetSwitchFlags(&f, 0);
    EXPECT_EQ(OnFlags(f), "MEUF L2");
}

TEST(HandedOnWord, Table)
{
    const struct {
        uint32_t option;
        const char* switches;
        uint32_t word;
    } cases[] = {
        {0x7, "/L1", 0x10007},
        {0x100, "/reboot", 0x100},          // the bit stays though the flag is off
        {0x0, "/debug", 0x80000},
        {0x0, "/meuf /meall /forceit /forcetype /nopause /K /K0 /K1 /K2 /L0 /L1 /L2 /L3 /dbg", 0xFF8EC},
        {0xFFF00003, "", 0xFFF00003},       // bits 0, 1 and 20..31 pass through
        {0x7FFC, "/reboot", 0x7FFC},
    };
    for (auto& c : cases) {
        SWITCH_FLAGS f = {};
        PresetSwitchFlags(&f, c.option);
        char text[128];
        strcpy(text, c.switches);
        ParseSwitchText(text, &f);
        EXPECT_EQ(HandedOnWord(c.option, f), c.word) << c.switches;
    }
}

TEST(HandedOnWord, RebootSwitchClearsTheFlagNotTheBit)
{
    SWITCH_FLAGS f = {};
    PresetSwitchFlags(&f, 0x100);
    char text[] = "/reboot";
    ParseSwitchText(text, &f);
    EXPECT_EQ(f.NOREBOOT, 0);
    EXPECT_EQ(HandedOnWord(0x100, f) & 0x100, 0x100u);
}

}  // namespace
