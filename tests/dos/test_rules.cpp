// The DOS program's pure decisions: switches, option word, identity records,
// version rankings, the two rule tables and the flash command.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dosname.h"
#include "flashcmd.h"
#include "identity.h"
#include "mever.h"
#include "setinfo.h"
#include "switches.h"

namespace {

// Turns a flag set into one string, so that a single comparison catches both a missing flag and an
// unwanted one. The names come out in the table's order, not the order of the switches, and
// expected strings must keep to it: "/L1 /K1" would read "K1 L1". A flag left out of the table
// goes unnoticed by the tests that use this.
std::string SetFlags(const DosFlags& f)
{
    struct {
        const char* name;
        int16_t v;
    } all[] = {{"MEUF", f.MEUF},       {"MEALL", f.MEALL},   {"FACTORY", f.FACTORY},
               {"FORCEIT", f.FORCEIT}, {"FORCETYPE", f.FORCETYPE}, {"NOPAUSE", f.NOPAUSE},
               {"NOREBOOT", f.NOREBOOT}, {"PASS_N", f.PASS_N}, {"PASS_R", f.PASS_R},
               {"K", f.K}, {"K0", f.K0}, {"K1", f.K1}, {"K2", f.K2}, {"L0", f.L0},
               {"L1", f.L1}, {"L2", f.L2}, {"L3", f.L3}, {"DEBUG", f.DEBUG},
               {"CLEANUP", f.CLEANUP}, {"REBOOT", f.REBOOT}};
    std::string s;
    for (auto& a : all)
        if (a.v) s += (s.empty() ? "" : " ") + std::string(a.name);
    return s;
}

struct SwitchCase {
    const char* arg;
    int result;
    const char* flags;
};

// Longer words match by their beginning, so "/MEALLX" is MEALL, but a shortened one such as "/meu"
// is invalid. "/K0" to "/K2" have flags of their own and other words in K fall back to plain K. L
// has no such fallback, which makes "/L4" and "/L" invalid. "/factory" is refused too: FACTORY
// comes from the option word.
TEST(DosSwitches, OneArgumentByPrefixIgnoringCase)
{
    const SwitchCase cases[] = {
        {"/meuf", SW_OK, "MEUF"},          {"/MeUf", SW_OK, "MEUF"},
        {"/meall", SW_OK, "MEALL"},        {"/MEALLX", SW_OK, "MEALL"},
        {"/forceit", SW_OK, "FORCEIT"},    {"/FORCEITNOW", SW_OK, "FORCEIT"},
        {"/forcetype", SW_OK, "FORCETYPE"}, {"/ForceType", SW_OK, "FORCETYPE"},
        {"/nopause", SW_OK, "NOPAUSE"},    {"/reboot", SW_OK, "REBOOT"},
        {"/K", SW_OK, "K"},   {"/k", SW_OK, "K"},   {"/K3", SW_OK, "K"},  {"/Kx", SW_OK, "K"},
        {"/KEY", SW_OK, "K"}, {"/K0", SW_OK, "K0"}, {"/k1", SW_OK, "K1"}, {"/K2z", SW_OK, "K2"},
        {"/L0", SW_OK, "L0"}, {"/l1", SW_OK, "L1"}, {"/L2", SW_OK, "L2"}, {"/L3", SW_OK, "L3"},
        {"/debug", SW_OK, "DEBUG"}, {"/dbg", SW_OK, "DEBUG"}, {"/DBGX", SW_OK, "DEBUG"},
        {"/?", SW_HELP, ""}, {"/help", SW_HELP, ""}, {"/helpme", SW_HELP, ""}, {"/HELP", SW_HELP, ""},
        {"/L4", SW_INVALID, ""}, {"/L", SW_INVALID, ""}, {"-forceit", SW_INVALID, ""},
        {"forceit", SW_INVALID, ""}, {"", SW_INVALID, ""}, {"/", SW_INVALID, ""},
        {"/me", SW_INVALID, ""}, {"/meu", SW_INVALID, ""}, {"/forcei", SW_INVALID, ""},
        {"/factory", SW_INVALID, ""}, {"/debu", SW_INVALID, ""}, {"/db", SW_INVALID, ""},
    };
    for (const SwitchCase& c : cases) {
        // Each argument starts from cleared flags, so the expected string shows the effect of that
        // switch alone.
        DosFlags f{};
        EXPECT_EQ(ParseSwitch(c.arg, &f), c.result) << c.arg;
        EXPECT_EQ(SetFlags(f), c.flags) << c.arg;
    }
}

// The first argument is the program's own name and is skipped. `stop` is the index of the argument
// that ended the parse, or 0 when all were taken. Flags set before the stop remain: "/forceit /bad
// /?" ends at index 2 with FORCEIT set, and the help switch after it is never reached.
TEST(DosSwitches, ArgumentsInTurnStopAtTheFirstHelpOrInvalid)
{
    struct {
        std::vector<const char*> args;
        int result, stop;
        const char* flags;
    } cases[] = {
        {{"p"}, SW_OK, 0, ""},
        {{"p", "/K", "/K", "/k"}, SW_OK, 0, "K"},
        {{"p", "/forceit", "/bad", "/?"}, SW_INVALID, 2, "FORCEIT"},
        {{"p", "/?", "/bad"}, SW_HELP, 1, ""},
        {{"p", "/meuf", "/L1", "/L3", "/K1", "/K2"}, SW_OK, 0, "MEUF K1 K2 L1 L3"},
    };
    for (auto& c : cases) {
        DosFlags f{};
        int stop = 0;
        // The const_cast only fits the argv type; the strings are literals, so ParseArguments must
        // not write into them.
        EXPECT_EQ(ParseArguments((int)c.args.size(), const_cast<char**>(c.args.data()), &f, &stop),
                  c.result);
        EXPECT_EQ(stop, c.stop);
        EXPECT_EQ(SetFlags(f), c.flags);
    }
}

// The word adds flags to those the switches have set and clears none of them. Bit 1 and the bits
// from 15 up have no effect: 7FFDh is the other fourteen low bits and sets fourteen flags, while
// FFFF8002h sets nothing.
TEST(DosSwitches, OptionWordAfterTheSwitches)
{
    struct {
        uint32_t word;
        const char* switches;   // one switch or ""
        const char* flags;
    } cases[] = {
        {0x0, "", ""},
        {0x7, "", "MEUF CLEANUP"},   // bit 1 is not the DOS program's
        {0x2, "", ""},
        {0x10, "", "FACTORY"},
        {0x100, "", "NOREBOOT"},
        {0x300, "", "NOREBOOT PASS_N"},
        {0x7FFD, "", "MEUF MEALL FACTORY FORCEIT FORCETYPE NOPAUSE NOREBOOT PASS_N PASS_R K K0 K1 K2 CLEANUP"},
        {0xFFFF8002u, "", ""},
        {0x20, "/forceit", "FORCEIT"},
        // "/reboot" overrides only the restart: bit 8 still sets NOREBOOT,
        // which gives the utility " /N".
        {0x100, "/reboot", "NOREBOOT REBOOT"},
        {0x0, "/REBOOT", "REBOOT"},
    };
    for (auto& c : cases) {
        DosFlags f{};
        if (*c.switches) {
            // A switch that fails to parse ends the test here, since the flags compared below
            // would then say nothing about the option word.
            ASSERT_EQ(ParseSwitch(c.switches, &f), SW_OK);
        }
        // The order matters to the test: the switch is parsed first, so a word that overwrote the
        // flags would lose it. With the word 0 and "/REBOOT", REBOOT has to survive this call.
        ApplyOptionWord(c.word, &f);
        EXPECT_EQ(SetFlags(f), c.flags) << std::hex << c.word << " " << c.switches;
    }
}

// Joins the seven fields with bars, so that an empty field still shows and a value that lands one
// slot too far is seen.
std::string Fields(const BiosInfo& b)
{
    return std::string(b.szTag) + "|" + b.szItem2 + "|" + b.szBiosVersion + "|" + b.szItem4 + "|" +
           b.szItem5 + "|" + b.szSystemId + "|" + b.szHexWord;
}

// Splitting starts at the first '$', so "junk" before it is dropped, and two '$' in a row give an
// empty field. An eighth field and those after it are ignored. An overlong field loses its tail
// without pushing the next one out of place: "$0123456789AB$x" still puts x in the second slot.
TEST(DosIdentity, StrToStructSplitsAtEveryDollar)
{
    struct {
        const char* text;
        const char* fields;
    } cases[] = {
        {"$QK$B2$A03$122109$D1$Orvel Tower 440$0000", "QK|B2|A03|122109|D1|Orvel Tower 440|0000"},
        {"", "||||||"},
        {"junk$QK$B2", "QK|B2|||||"},
        {"$a$b$c$d$e$f$g$h$i", "a|b|c|d|e|f|g"},
        {"$$$1.0.2", "||1.0.2||||"},
        // A field keeps its width less one; the system ID has twenty bytes.
        {"$0123456789AB$x", "012345678|x|||||"},
        {"$$$$$$0123456789012345678901$FFFF", "|||||0123456789012345678|FFFF"},
    };
    for (auto& c : cases) {
        // Cleared first, so that fields the text does not reach compare as empty.
        BiosInfo b{};
        strToStruct(c.text, &b);
        EXPECT_EQ(Fields(b), c.fields) << c.text;
    }
}

TEST(DosIdentity, StrToStructReadsAtMost127Characters)
{
    // "$QK" and 124 letters make 127 characters, so the '$' before B2 lies just past the limit and
    // no second field begins. The first field is then cut to its nine characters, QK and seven x.
    std::string text = "$QK" + std::string(124, 'x') + "$B2$A03";   // the second '$' is the 128th
    BiosInfo b{};
    strToStruct(text.c_str(), &b);
    EXPECT_EQ(Fields(b), "QKxxxxxxx||||||");
}

// The identity check compares whole fields: a field cut to fit its slot is
// not known whole and matches nothing.
TEST(DosIdentity, WholeFieldsOrNoMatch)
{
    // The system ID here is exactly 19 characters, the longest that its 20-byte slot holds with a
    // terminator. It is therefore known whole and matches itself, while the longer IDs below are
    // cut to the same 19 characters and must not match it.
    const std::string id19 = "$QK$B2$A03$122109$D1$Orvel Tower 440 Rev$0000";
    // `same` and `versions` are expected independently: a pair with different systems still has a
    // version result, 0 for two A03.
    struct {
        std::string nw, cur;
        bool same;
        int versions;
    } cases[] = {
        {"$QK$B2$A04$1$D1$Orvel Tower 440$0000", "$QK$B2$A03$1$D1$Orvel Tower 440$1234", true, 1},
        // 19 characters fit; 21 and 32 are cut to the same 19.
        {id19, id19, true, 0},
        {id19, "$QK$B2$A03$122109$D1$Orvel Tower 440 Rev B$", false, 0},
        {"$QK$B2$A03$122109$D1$Orvel Tower 440 Rev C-XL Edition$0000", id19, false, 0},
        {"$QK$B2$A03$1$D1$" + std::string(25, 'S') + "$0", "$QK$B2$A03$1$D1$" + std::string(25, 'S') + "$0",
         false, 0},
        {"$QK$B2$A03$1$D1$Orvel$0", "$QK$B2$A03$1$D1$orvel$0", false, 0},
        // A version cut to its nine characters is malformed: -3 for the new
        // one, -2 for the current one, the new one looked at first.
        {"$QK$B2$1.0.2.3.4.5$1$D1$Orvel$0", "$QK$B2$1.0.2.3.4.5$1$D1$Orvel$0", true, -3},
        {"$QK$B2$1.0.2$1$D1$Orvel$0", "$QK$B2$1.0.2.3.4.5$1$D1$Orvel$0", true, -2},
        {"$QK$B2$B03$1$D1$Orvel$0", "$QK$B2$1.0.2.3.4.5$1$D1$Orvel$0", true, -2},
        {"$QK$B2$1.0.2.3.4.5$1$D1$Orvel$0", "$QK$B2$$1$D1$Orvel$0", true, -3},
        // Other fields cut do not matter.
        {"$QK0123456789$B2$A04$1$D1$Orvel$0", "$QK$B2$A03$1$D1$Orvel$0123456789AB", true, 1},
    };
    for (auto& c : cases) {
        Identity nw, cur;
        SplitIdentity(c.nw.c_str(), &nw);
        SplitIdentity(c.cur.c_str(), &cur);
        // The system check must agree in both directions, or a cut ID would be noticed on one side
        // only.
        EXPECT_EQ(SameSystem(&nw, &cur) != 0, c.same) << c.nw << " / " << c.cur;
        EXPECT_EQ(SameSystem(&cur, &nw) != 0, c.same) << c.nw << " / " << c.cur;
        // The versions are compared in one direction, because the result depends on which side is
        // malformed: a cut new version gives -3 even when the current one is cut as well.
        EXPECT_EQ(CompareIdentityVersions(&nw, &cur), c.versions) << c.nw << " / " << c.cur;
    }
}

// The word is read low byte first and printed high byte first, so the bytes 34h 12h become "1234".
// It is taken after the last '$' even when a zero byte comes earlier: "$QK", a zero, "AB$" and two
// FFh bytes give "$QKFFFF", since the text itself ends at the zero.
TEST(DosIdentity, IdentityTextFromTheRomBytes)
{
    const std::string id = "$QK$B2$A03$122109$D1$Orvel Tower 440$";
    // The two long cases sit on either side of the limit: 123 characters and four digits make 127
    // and fit, while 124 and four make 128 and give an empty text, not a shortened one.
    struct {
        std::string raw;
        std::string text;
    } cases[] = {
        {id + "\x34\x12", id + "1234"},
        {id + std::string("\0\x12", 2), id + "1200"},
        {id, id + "0000"},
        {"$QK" + std::string("\0", 1) + "AB$\xff\xff", std::string("$QK") + "FFFF"},
        {"no dollar here", ""},
        {"", ""},
        // The text up to the last '$' and four digits must fit 127 characters.
        {"$" + std::string(121, 'a') + "$", "$" + std::string(121, 'a') + "$0000"},
        {"$" + std::string(122, 'a') + "$", ""},
    };
    for (auto& c : cases) {
        // The cleared buffer supplies the zero word for inputs that end at their last '$', and the
        // copy leaves its last byte zero.
        unsigned char raw[IDENTITY_SIZE] = {};
        memcpy(raw, c.raw.data(), std::min(c.raw.size(), sizeof raw - 1));
        char text[IDENTITY_SIZE];
        IdentityToText(raw, text);
        EXPECT_EQ(std::string(text), c.text) << c.raw;
    }
}

// The result is told from the new version's side: 1 newer, 0 equal, -1 older, -2 current one
// malformed, -3 new one malformed, -4 a different number of components.
struct VersionCase {
    const char* nw;
    const char* cur;
    int result;
};

// The letter ranks before the number: A stands above X and X above Z, so A01 beats X09. A digit
// version stands below A and X, and equals a Z version whichever side it is on. The new version's
// format is judged first, which is why two empty versions give -3 and not -2. Letters must be
// capitals, followed by two digits.
TEST(DosVersions, CompareVeltrixVersion)
{
    const VersionCase cases[] = {
        {"A04", "A03", 1},     {"A03", "A03", 0},     {"A02", "A03", -1},
        {"X05", "A03", -1},    {"A01", "X09", 1},     {"A01", "Z09", 1},
        {"X01", "Z01", 1},     {"Z01", "X01", -1},    {"Z02", "Z01", 1},
        {"1.0.2", "A03", -1},  {"A03", "1.0.2", 1},   {"1.0.2", "X03", -1},
        {"Z01", "1.0.2", 0},   {"1.0.2", "Z01", 0},
        {"1.0.10", "1.0.9", 1}, {"12.34.56", "12.34.57", -1}, {"1.0.2", "1.0.2", 0},
        {"10.20", "1.0.2", -4},
        {"a03", "A03", -3},    {"A3", "A03", -3},     {"1.2", "A03", -3},
        {"", "A03", -3},       {"AB12", "A03", -3},   {"#03", "A03", -3},
        {"B03", "A03", -3},
        // A digit version has five characters at least; it may begin with 0.
        {"1.00", "A03", -3},   {"A03", "1.00", -2},   {"0.9.1", "0.9.0", 1},
        {"0.9.1", "A03", -1},
        {"A03", "", -2},       {"#03", "", -2},       {"A03", "A3", -2},
        {"A03", "B03", -2},    {"A03", "x03", -2},    {"A03", "1.2", -2},
        {"", "", -3},
    };
    for (const VersionCase& c : cases)
        EXPECT_EQ(compareVeltrixVersion(c.nw, c.cur), c.result) << c.nw << " vs " << c.cur;
}

// Called directly, this comparison has no minimum length: "2.0" is taken here, while
// compareVeltrixVersion rejects "1.2". Components compare as numbers, so 1.0.9 is below 1.0.10,
// and one without leading digits counts as 0, as in "1.x.3". A different number of components
// gives -4 before any value counts: 10.20 against 1.0.2 is not an upgrade.
TEST(DosVersions, CompareDigitVersion)
{
    const VersionCase cases[] = {
        {"1.0.2", "1.0.2", 0},   {"1.0.3", "1.0.2", 1},   {"1.0.9", "1.0.10", -1},
        {"2.0", "1.9", 1},       {"10.20", "1.0.2", -4},  {"1.2.3.4", "1.2.3", -4},
        // Components past the third are counted, not compared.
        {"1.2.3.4", "1.2.3.5", 0},
        // A component counts by its leading digits, taken whole.
        {"1.x.3", "1.0.3", 0},   {"1.2a.3", "1.2.3", 0},  {"123.0", "129.0", -1},
        {"12345", "12999", -1},  {"1.0.101", "1.0.100", 1}, {"1.0.100", "1.0.100", 0},
        {"999999999", "99999999", 1},
    };
    for (const VersionCase& c : cases)
        EXPECT_EQ(CompareDigitVersion(c.nw, c.cur), c.result) << c.nw << " vs " << c.cur;
}

// Both rule tables share this row; the ME table leaves flagA at 0, as MeDecision takes no such
// flag.
struct RuleCase {
    int result, flagA, forceit;   // flagA: FACTORY (version rules) or unused
    const char* message;          // nullptr: none
    int proceed;
};

// Covers the six comparison results with all four settings of the two flags, 24 rows. FACTORY
// matters in two places: it refuses an equal version even under FORCEIT, and it lets a malformed
// current version (-2) be replaced. A lower or malformed new version goes through under FORCEIT
// alone.
TEST(DosRules, VersionDecisionEveryRow)
{
    // The messages are compared byte for byte, spelling and line breaks included, so a change to
    // one in the program has to be made here as well.
    const char* same = "\nFACTORY Mode,You can't write thehe same BIOS version.\n";
    const char* forceSame = "\nFORCEIT is checked,You are trying to write a same BIOS version to the system!";
    const char* low = "\nFORCEIT is checked, The new BIOS version is low, It will be flashed.";
    const char* tooLow = "\nThe new BIOS version is too low!\n";
    const char* either = "\nFORCEIT or FACTORY is checked, It will be flashed.";
    const char* oldBad = "\nThe old BIOS verison format is wrong!\n";
    const char* forceNew = "\nFORCEIT is checked, The new BIOS version will be flashed.";
    const char* newBad = "\nThe BIOS verison format is wrong!\n";
    const RuleCase cases[] = {
        {1, 0, 0, nullptr, 1},  {1, 1, 1, nullptr, 1},   {1, 1, 0, nullptr, 1},  {1, 0, 1, nullptr, 1},
        {0, 1, 0, same, 0},     {0, 1, 1, same, 0},
        {0, 0, 1, forceSame, 1}, {0, 0, 0, "\nYou can't write the same BIOS version.\n", 0},
        {-1, 0, 1, low, 1},     {-1, 1, 1, low, 1},      {-1, 0, 0, tooLow, 0},  {-1, 1, 0, tooLow, 0},
        {-2, 1, 0, either, 1},  {-2, 1, 1, either, 1},   {-2, 0, 1, either, 1},  {-2, 0, 0, oldBad, 0},
        {-3, 0, 1, forceNew, 1}, {-3, 1, 1, forceNew, 1}, {-3, 0, 0, newBad, 0},  {-3, 1, 0, newBad, 0},
        {-4, 0, 1, forceNew, 1}, {-4, 1, 1, forceNew, 1}, {-4, 0, 0, newBad, 0},  {-4, 1, 0, newBad, 0},
    };
    for (const RuleCase& c : cases) {
        Verdict v = VersionDecision((int16_t)c.result, (int16_t)c.flagA, (int16_t)c.forceit);
        // A std::string must not be built from a null pointer, so a missing message is compared as
        // "(none)" on both sides.
        EXPECT_EQ(v.message ? std::string(v.message) : "(none)", c.message ? c.message : "(none)")
            << c.result << " factory " << c.flagA << " forceit " << c.forceit;
        EXPECT_EQ(v.proceed, c.proceed) << c.result << " factory " << c.flagA << " forceit " << c.forceit;
    }
}

// Without FORCEIT an equal or lower ME version is skipped with no message. A result of -2 stops
// the ME update even under FORCEIT, unlike the BIOS rules, where FORCEIT overrides a malformed
// version.
TEST(DosRules, MeDecisionEveryRow)
{
    const char* same = "FORCEIT is checked,You are trying to write a same ME version to the system!\n";
    const char* low = "FORCEIT is checked, The new ME version is low, It will be flashed.\n";
    const RuleCase cases[] = {
        {1, 0, 0, nullptr, 1},  {1, 0, 1, nullptr, 1},
        {0, 0, 1, same, 1},     {0, 0, 0, nullptr, 0},
        {-1, 0, 1, low, 1},     {-1, 0, 0, nullptr, 0},
        {-2, 0, 1, nullptr, 0}, {-2, 0, 0, nullptr, 0},
    };
    for (const RuleCase& c : cases) {
        Verdict v = MeDecision((int16_t)c.result, (int16_t)c.forceit);
        EXPECT_EQ(v.message ? std::string(v.message) : "(none)", c.message ? c.message : "(none)")
            << c.result << " forceit " << c.forceit;
        EXPECT_EQ(v.proceed, c.proceed) << c.result << " forceit " << c.forceit;
    }
}

// A component that does not begin with a digit counts as 0, a leading blank included, and those
// after the fourth are dropped. Values keep their low 16 bits: 70000 less 65536 is 4464. In
// "6..0.0.1" the empty component takes the second place, so the final 1 becomes a fifth component
// and is lost.
TEST(DosMe, VerStrtoInt)
{
    struct {
        const char* text;
        uint16_t v[4];
    } cases[] = {
        {"6.0.0.1126", {6, 0, 0, 1126}},   {"6.0", {6, 0, 0, 0}},
        {"6.0.0.1126\n", {6, 0, 0, 1126}}, {"6.0.0.1126\r\n", {6, 0, 0, 1126}},
        {"6.0.0.1126.7", {6, 0, 0, 1126}}, {"", {0, 0, 0, 0}},
        {"x.1.y2.3", {0, 1, 0, 3}},        {" 6.1", {0, 1, 0, 0}},
        {"70000.1.2.3", {4464, 1, 2, 3}},  // low 16 bits
        {"123456.1", {12345, 1, 0, 0}},     // a slot holds five characters
        {"1.2.3.12345\n", {1, 2, 3, 12345}},
        {"1.2.3.123456", {1, 2, 3, 12345}},
        // At most 30 characters are read.
        {"0000000000000000000000000001.5.6", {0, 5, 0, 0}},
        // An empty component counts as one: what pkgtool warns about.
        {"6..0.0.1", {6, 0, 0, 0}},
    };
    for (auto& c : cases) {
        // The nines show a slot that was never written: missing components must be stored as 0,
        // and an empty text must still give four zeros.
        uint16_t v[4] = {9, 9, 9, 9};
        VerStrtoInt(c.text, v);
        EXPECT_EQ(std::vector<uint16_t>(v, v + 4), std::vector<uint16_t>(c.v, c.v + 4)) << c.text;
    }
}

TEST(DosMe, CompareMEVersion)
{
    struct {
        uint16_t cur[4], nw[4];
        int result;
    } cases[] = {
        {{6, 0, 0, 1126}, {6, 0, 0, 1126}, 0},  {{6, 0, 0, 1200}, {6, 0, 0, 1126}, -1},
        {{6, 9, 9, 9}, {7, 0, 0, 0}, 1},        {{0, 0, 0, 0}, {0, 0, 0, 1}, 1},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, -2},       {{6, 0, 0, 1}, {0, 0, 0, 0}, -2},
        {{1, 0, 0, 0}, {65535, 0, 0, 0}, 1},    {{6, 0, 1, 0}, {6, 0, 0, 9}, -1},
    };
    for (auto& c : cases) EXPECT_EQ(CompareMEVersion(c.cur, c.nw), c.result);
}

// The key must stand at column 0 in its exact letter case, and the version is taken from column 35
// whatever comes before it. A line that has the key but ends before that column still matches,
// with an empty version. The line end is kept, which VerStrtoInt accepts, and a long version is
// cut to 19 characters.
TEST(DosMe, ReportLine)
{
    //                       0         1         2         3
    //                       0123456789012345678901234567890123456
    const std::string good = "Ignition Runtime Image FW Version: 6.0.0.1126\n";
    struct {
        std::string line;
        int match;
        const char* version;
    } cases[] = {
        {good, 1, "6.0.0.1126\n"},
        {" " + good, 0, ""},
        {"ignition Runtime Image FW Version: 6.0.0.1126\n", 0, ""},
        {"Ignition Runtime Image FW: 1.2\n", 1, ""},                 // shorter than 36
        {"Ignition Runtime Image FW Version: \n", 1, "\n"},          // exactly 36
        {"Ignition Runtime Image FW Version: 1234567890.1234567890.12\n", 1, "1234567890.12345678"},
        {"Ignition Runtime Image FX Version: 6.0.0.1126\n", 0, ""},
    };
    for (auto& c : cases) {
        char v[ME_CURRENT_SIZE] = "";
        EXPECT_EQ(MeVersionFromLine(c.line.c_str(), v), c.match) << c.line;
        // The version is compared only for a matching line; what the buffer holds after a mismatch
        // is left open.
        if (c.match) {
            EXPECT_EQ(std::string(v), c.version) << c.line;
        }
    }
}

// The switches come out in a fixed order, whatever order the flags are listed in: /N, /R, the K
// group, one L, /MEUF. Plain K silences K0 to K2, which otherwise add up, and the lowest L wins.
// NOREBOOT and PASS_N each add their own /N, and PASS_R takes the place of PASS_N's only. /MEUF
// needs both its flag and a nonzero `me`.
TEST(DosFlashCommand, FlagCombinations)
{
    const std::string base = "AFUDOS.exe A03.BIN  /P /B /ICLC";
    struct {
        // Pointers to members let a row name just the flags it sets; the loop stores 1 through
        // each of them in a cleared DosFlags.
        std::vector<int16_t DosFlags::*> flags;
        int me;
        std::string tail;
    } cases[] = {
        {{}, 0, ""},
        {{}, 1, ""},
        {{&DosFlags::K}, 0, " /K"},
        {{&DosFlags::K, &DosFlags::K0, &DosFlags::K1, &DosFlags::K2}, 0, " /K"},
        {{&DosFlags::K1, &DosFlags::K2}, 0, " /K1 /K2"},
        {{&DosFlags::K2, &DosFlags::K0}, 0, " /K0 /K2"},
        {{&DosFlags::NOREBOOT, &DosFlags::PASS_N}, 0, " /N /N"},
        {{&DosFlags::NOREBOOT, &DosFlags::PASS_N, &DosFlags::PASS_R}, 0, " /N /R"},
        {{&DosFlags::PASS_N}, 0, " /N"},
        {{&DosFlags::PASS_R}, 0, " /R"},
        {{&DosFlags::L1, &DosFlags::L3}, 0, " /L1"},
        {{&DosFlags::L3, &DosFlags::L2, &DosFlags::L1, &DosFlags::L0}, 0, " /L0"},
        {{&DosFlags::L2, &DosFlags::L3}, 0, " /L2"},
        {{&DosFlags::L3}, 0, " /L3"},
        {{&DosFlags::MEUF}, 1, " /MEUF"},
        {{&DosFlags::MEUF}, 0, ""},
        {{&DosFlags::MEALL, &DosFlags::FORCEIT, &DosFlags::NOPAUSE, &DosFlags::DEBUG}, 1, ""},
        {{&DosFlags::MEUF, &DosFlags::L2, &DosFlags::K1, &DosFlags::PASS_R, &DosFlags::NOREBOOT},
         1, " /N /R /K1 /L2 /MEUF"},
    };
    for (auto& c : cases) {
        DosFlags f{};
        for (auto m : c.flags) f.*m = 1;
        // The buffer must already hold the utility's name, since BuildFlashCommand appends to it.
        // Its 520 bytes equal the size of the record's szAutoExecFileDOS.
        char cmd[520] = "AFUDOS.exe";
        EXPECT_EQ(BuildFlashCommand(cmd, sizeof cmd, "A03.BIN", &f, (int16_t)c.me), 1);
        EXPECT_EQ(std::string(cmd), base + c.tail);
    }
}

// The kind depends on the first word's extension, in any letter case, and the extension must be
// complete: ".EX" and ".EXEC" are no programs, nor is ".EXE" with no name before it. Blanks before
// the word are skipped, but the tail keeps its own, so that word and tail together still form the
// command.
TEST(DosFlashCommand, ProgramKindByExtension)
{
    struct {
        const char* cmd;
        const char* word;
        const char* tail;
        int kind;
    } cases[] = {
        {"AFUDOS.exe A03.BIN  /P /B /ICLC", "AFUDOS.exe", " A03.BIN  /P /B /ICLC", PROGRAM_DIRECT},
        {"AFUDOS.EXE", "AFUDOS.EXE", "", PROGRAM_DIRECT},
        {"flash.Com /x", "flash.Com", " /x", PROGRAM_DIRECT},
        {"TOOLS\\AFUDOS.EXE A03.BIN", "TOOLS\\AFUDOS.EXE", " A03.BIN", PROGRAM_DIRECT},
        {"  AFUDOS.exe A03.BIN", "AFUDOS.exe", " A03.BIN", PROGRAM_DIRECT},
        {"AFUDOS.BAT A03.BIN", "AFUDOS.BAT", " A03.BIN", PROGRAM_BATCH},
        {"afudos.bat", "afudos.bat", "", PROGRAM_BATCH},
        // Looked up as AFUDOS.COM, AFUDOS.EXE, AFUDOS.BAT.
        {"AFUDOS A03.BIN", "AFUDOS", " A03.BIN", PROGRAM_BARE},
        // With no utility named the image would be the first word.
        {" A03.BIN  /P /B /ICLC", "A03.BIN", "  /P /B /ICLC", PROGRAM_NONE},
        {"AFUDOS.EX", "AFUDOS.EX", "", PROGRAM_NONE},
        {".EXE", ".EXE", "", PROGRAM_NONE},
        {"AFUDOS.EXEC", "AFUDOS.EXEC", "", PROGRAM_NONE},
        {"AFUDOS.BATCH", "AFUDOS.BATCH", "", PROGRAM_NONE},
        {"", "", "", PROGRAM_NONE},
    };
    for (auto& c : cases) {
        char word[64];
        EXPECT_STREQ(SplitCommand(c.cmd, word, sizeof word), c.tail) << c.cmd;
        EXPECT_STREQ(word, c.word) << c.cmd;
        EXPECT_EQ(ProgramKindOf(word), c.kind) << c.cmd;
    }
    // A first word that does not fit the buffer gives no program.
    char small[6];
    // The buffer has room for five characters and a terminator. The word comes back empty rather
    // than cut, because a cut "AFUDO" would have no extension and would pass for a bare program
    // name.
    SplitCommand("AFUDOS.EXE x", small, sizeof small);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(ProgramKindOf(small), PROGRAM_NONE);
}

// First an overlong image name in a large buffer, then a normal command in a buffer declared too
// small. Clipping the image name to 260 characters still counts as success (1); running out of
// room gives 0.
TEST(DosFlashCommand, NeverWritesPastItsBuffer)
{
    DosFlags f{};
    f.K0 = f.K1 = f.MEUF = 1;
    std::string bin(300, 'b');   // only 260 characters of an image name are taken
    char cmd[520] = "AFUDOS.exe";
    EXPECT_EQ(BuildFlashCommand(cmd, sizeof cmd, bin.c_str(), &f, 1), 1);
    EXPECT_EQ(std::string(cmd), "AFUDOS.exe " + std::string(260, 'b') + "  /P /B /ICLC /K0 /K1 /MEUF");

    char small[40];
    memset(small, 'z', sizeof small);
    strcpy(small, "AFUDOS.exe");
    // The size passed is 30 although the array has 40 bytes, so a write past the limit lands in
    // the z filler and not in foreign memory. The text stops at 29 characters with its terminator
    // in the thirtieth byte, and small[30] is the first byte that must stay untouched.
    EXPECT_EQ(BuildFlashCommand(small, 30, "A03.BIN", &f, 1), 0);
    EXPECT_EQ(std::string(small), std::string("AFUDOS.exe A03.BIN  /P /B /IC"));
    EXPECT_EQ(small[30], 'z');
}

TEST(DosFlashCommand, AppendClippedAtTheEdge)
{
    // Buffers of exactly `cap` bytes: a byte written past one shows under
    // the sanitizers.
    struct {
        std::string before;   // no terminator when it fills cap
        const char* text;
        size_t cap;
        // 1 when the text went in entirely, terminator included: "CD" after "AB" needs five bytes,
        // and with four only the C fits. Appending an empty text counts as whole.
        int whole;
        const char* after;
    } cases[] = {
        {"AB", "CD", 5, 1, "ABCD"},
        {"AB", "CD", 4, 0, "ABC"},
        {"AB", "", 3, 1, "AB"},
        {"AB", "C", 3, 0, "AB"},
        {"ABC", "D", 3, 0, "ABC"},   // no terminator within cap: left alone
    };
    for (auto& c : cases) {
        std::unique_ptr<char[]> dst(new char[c.cap]);
        // Copies the terminator only when there is room for it; the "ABC" row with a cap of 3
        // starts without one on purpose.
        memcpy(dst.get(), c.before.c_str(), std::min(c.before.size() + 1, c.cap));
        EXPECT_EQ(AppendClipped(dst.get(), c.cap, c.text), c.whole) << c.before << "+" << c.text;
        // The length is bounded by the cap because the row without a terminator would otherwise be
        // read past the end of its block.
        EXPECT_EQ(std::string(dst.get(), strnlen(dst.get(), c.cap)), c.after) << c.before << "+" << c.text;
    }

    // The whole command in exactly its room, and in one byte less.
    const std::string whole = "AFUDOS.exe A03.BIN  /P /B /ICLC /K0";
    DosFlags f{};
    f.K0 = 1;
    // The command is 35 characters long, so 36 bytes hold it whole, and 35 bytes lose the final 0
    // of "/K0" and must report 0.
    for (size_t cap : {whole.size() + 1, whole.size()}) {
        std::unique_ptr<char[]> cmd(new char[cap]);
        strcpy(cmd.get(), "AFUDOS.exe");
        EXPECT_EQ(BuildFlashCommand(cmd.get(), cap, "A03.BIN", &f, 0), cap > whole.size()) << cap;
        EXPECT_EQ(std::string(cmd.get()), whole.substr(0, cap - 1)) << cap;
    }
}

// The largest names, each buffer a heap block of exactly its size (a byte
// past it stops the sanitized build): the record's command field full with
// the longest image name; the longest command the interpreter takes; the
// longest first word the program's name buffer holds with ".EXE" added.
TEST(DosFlashCommand, LargestNamesInExactBuffers)
{
    // Plain K stays off, because it would drop K0 to K2 and make the tail shorter than the longest
    // one possible.
    DosFlags all{};
    all.NOREBOOT = all.PASS_N = all.K0 = all.K1 = all.K2 = all.L0 = all.MEUF = 1;
    const size_t field = sizeof(SetInfo{}.szAutoExecFileDOS);
    {
        std::unique_ptr<char[]> cmd(new char[field]);
        std::string name(field - 1, 'F');
        memcpy(cmd.get(), name.c_str(), field);
        std::string bin(sizeof(SetInfo{}.szBinFile) - 1, 'b');
        // The 519 characters and their terminator fill the 520-byte field, so nothing can be
        // appended: the call reports 0 and the name stays as it was.
        EXPECT_EQ(BuildFlashCommand(cmd.get(), field, bin.c_str(), &all, 1), 0);
        EXPECT_EQ(std::string(cmd.get()), name);
    }
    // Image BIN_FILE_MAX long, every switch: the utility's name fills the
    // rest of DOS_COMMAND_MAX.
    const std::string bin(BIN_FILE_MAX, 'B'), tail = "  /P /B /ICLC /N /N /K0 /K1 /K2 /L0 /MEUF";
    // The 1 is the blank after the utility's name and the 4 is ".EXE". With 19 characters of image
    // name and 41 of tail, 58 remain for the name: 58 + 4 + 1 + 19 + 41 = 123.
    const std::string longest(DOS_COMMAND_MAX - bin.size() - tail.size() - 1 - 4, 'F');
    // A bare name needs four more characters for ".EXE": 119 and 4 just reach 123, while 120 and 4
    // do not fit, so that name is refused even though the file exists. A name that already ends in
    // .EXE resolves as a direct program with `exe` at 0.
    struct {
        const char* what;
        std::string cmd;
        int exe;          // whether NAME.EXE exists
        int16_t kind;
        std::string prog;
    } const cases[] = {
        {"the longest command", longest + ".EXE " + bin + tail, 0, PROGRAM_DIRECT, longest + ".EXE"},
        {"one past it", longest + "F.EXE " + bin + tail, 0, FLASH_TOO_LONG, ""},
        {"a bare name of 119 characters", std::string(119, 'F') + " X", 1, PROGRAM_DIRECT, std::string(119, 'F') + ".EXE"},
        {"a bare name of 119 characters, no file", std::string(119, 'F') + " X", 0, FLASH_NOT_PROGRAM, ""},
        {"a bare name of 120 characters", std::string(120, 'F') + " X", 1, FLASH_NOT_PROGRAM, ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<char[]> cmd(new char[c.cmd.size() + 1]);
        memcpy(cmd.get(), c.cmd.c_str(), c.cmd.size() + 1);
        std::unique_ptr<char[]> prog(new char[DOS_COMMAND_MAX + 1]);
        const char* rest = nullptr;
        // Pretends that names ending in .EXE exist when the row's flag is set, and that others
        // never do, so a bare name can resolve only through its .EXE form. The lambda captures
        // nothing and gets the flag through ctx.
        FileExists exists = [](const char* name, void* ctx) {
            size_t n = strlen(name);
            return *(const int*)ctx && n > 4 && strcmp(name + n - 4, ".EXE") == 0 ? 1 : 0;
        };
        int16_t kind = ResolveFlashCommand(cmd.get(), 1, exists, (void*)&c.exe, prog.get(), &rest);
        EXPECT_EQ(kind, c.kind) << c.what;
        if (kind > 0) {
            EXPECT_EQ(std::string(prog.get()), c.prog) << c.what;
        }
    }
    // Builds the first row's command from the utility's name alone, in exactly 124 bytes. This
    // ties the two functions together: the longest command that BuildFlashCommand completes here
    // is the one ResolveFlashCommand accepted above.
    std::unique_ptr<char[]> cmd(new char[DOS_COMMAND_MAX + 1]);
    strcpy(cmd.get(), (longest + ".EXE").c_str());
    EXPECT_EQ(BuildFlashCommand(cmd.get(), DOS_COMMAND_MAX + 1, bin.c_str(), &all, 1), 1);
    EXPECT_EQ(std::string(cmd.get()), cases[0].cmd);
}

}  // namespace

// The name DOS opens for an entry's name.
TEST(DosName, ShortForm)
{
    // The name is cut to eight characters and the extension to three, both in capitals. A second
    // dot ends the name, so "A.B.C" opens A.B, and a dot with nothing after it disappears.
    struct {
        const char* name;
        const char* opens;
    } cases[] = {
        {"update.exe", "UPDATE.EXE"},     {"UPDATE.EXEX", "UPDATE.EXE"}, {"UPDATE.EXE X", "UPDATE.EXE"},
        {"UPDATEXYZ.EXE", "UPDATEXY.EXE"}, {"A.B.C", "A.B"},             {"NOEXT", "NOEXT"},
        {"LONGBASENAME", "LONGBASE"},     {"X.", "X"},                   {"", ""},
    };
    for (const auto& c : cases) {
        char out[DOS_SHORT_NAME_SIZE];
        DosShortName(c.name, out);
        EXPECT_STREQ(out, c.opens) << c.name;
    }
    // Different spellings are the same file when their short forms agree: "afudos.EXE1" loses its
    // fourth extension character and becomes AFUDOS.EXE. The .COM name shows that the extension
    // counts as well.
    EXPECT_TRUE(SameDosFile("AFUDOS.exe", "afudos.EXE1"));
    EXPECT_FALSE(SameDosFile("AFUDOS.exe", "AFUDOS.COM"));
}
