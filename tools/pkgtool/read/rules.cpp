/* rules.cpp -- what a package's texts and names must satisfy */
#include "rules.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "dosname.h"
#include "flashcmd.h"
#include "identity.h"

/* Bits 0 and 1 by what they do, the switch flags by their own names. */
#define FLAG_NAME(name) #name,
// The index is the bit number: ParseOptionWord turns the name at index b into 1u << b and
// FormatOptionWord goes the other way. The names must therefore stay in bit order and fill the
// table, since an entry left null would reach strcasecmp.
static const char* const kOptionBits[OPTION_BIT_COUNT] = {
    "remove-folder", "show-dialog", SWITCH_FLAG_LIST(FLAG_NAME)};
#undef FLAG_NAME

const char* OptionBitName(int bit)
{
    return (bit >= 0 && bit < OPTION_BIT_COUNT) ? kOptionBits[bit] : "";
}

// The casts to unsigned char matter because isspace is undefined for negative values, which bytes
// above 0x7F can be as plain char. Text of nothing but blanks gives "".
static std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && isspace((unsigned char)s[a])) a++;
    while (b > a && isspace((unsigned char)s[b - 1])) b--;
    return s.substr(a, b - a);
}

static bool SameIgnoringCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Takes unsigned decimal, or hex after 0x; a leading zero alone does not mean octal, so "010" is
// 10. A bare "0x" is too short to count as hex and fails at the 'x'. *out is written on success
// only.
static bool ParseNumber(const std::string& t, uint32_t* out)
{
    if (t.empty()) return false;
    bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    size_t start = hex ? 2 : 0;
    uint64_t v = 0;
    for (size_t i = start; i < t.size(); i++) {
        int c = (unsigned char)t[i], d;
        if (isdigit(c)) d = c - '0';
        else if (hex && isxdigit(c)) d = tolower(c) - 'a' + 10;
        else return false;
        v = v * (hex ? 16 : 10) + (uint64_t)d;
        // Tested after each digit, so v is below 2^32 before the next multiplication and the
        // 64-bit sum cannot wrap, however long the text.
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = (uint32_t)v;
    return true;
}

// ORs together the tokens between ',' and '|', each a number or a flag name in any letter case:
// "remove-folder|0x10" gives 0x11. A number may set bits that have no name. *word keeps its old
// value on failure.
bool ParseOptionWord(const std::string& text, uint32_t* word, std::string* why)
{
    uint32_t w = 0;
    if (Trim(text).empty()) {
        *why = "the option word is empty";
        return false;
    }
    size_t pos = 0;
    for (;;) {
        size_t end = text.find_first_of(",|", pos);
        std::string tok = Trim(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        uint32_t n;
        if (ParseNumber(tok, &n)) {
            w |= n;
        } else {
            int bit = -1;
            for (int b = 0; b < OPTION_BIT_COUNT; b++)
                if (SameIgnoringCase(tok, kOptionBits[b])) bit = b;
            if (bit < 0) {
                *why = "unknown option flag \"" + tok + "\" (known: a number, or";
                for (int b = 0; b < OPTION_BIT_COUNT; b++) *why += std::string(" ") + kOptionBits[b];
                *why += ")";
                return false;
            }
            w |= 1u << bit;
        }
        // Tested after the token is handled, so the last one counts too. A trailing separator
        // leaves one more, empty token, which is refused as an unknown flag.
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    *word = w;
    return true;
}

// The inverse of ParseOptionWord, which reads each of the three forms back to the same word.
std::string FormatOptionWord(uint32_t word)
{
    if (word == 0) return "0";
    // One bit beyond the named ones puts the whole word in hex, as names alone would drop that
    // bit.
    if (word >> OPTION_BIT_COUNT) {
        char buf[16];
        snprintf(buf, sizeof buf, "0x%08X", word);
        return buf;
    }
    std::string s;
    for (int b = 0; b < OPTION_BIT_COUNT; b++)
        if (word & (1u << b)) s += (s.empty() ? "" : "|") + std::string(kOptionBits[b]);
    return s;
}

bool IsShortName(const std::string& name)
{
    // An embedded NUL would end c_str() early, and only the part before it would be judged.
    return name.find('\0') == std::string::npos && IsDosShortName(name.c_str());
}

// Like the other checks here that return a string, gives "" when the name passes and the reason
// when it does not.
std::string CheckWindowsToolName(const std::string& name)
{
    if (name.size() <= WIN_TOOL_NAME_MAX) return "";
    return "has " + std::to_string(name.size()) + " characters; the Windows program's path buffer takes at most " +
           std::to_string(WIN_TOOL_NAME_MAX) + " behind its shortest folder";
}

std::string CheckRecordText(const std::string& text)
{
    size_t i = ControlCharacterAt(text.data(), text.size());
    if (i == text.size()) return "";
    char buf[64];
    snprintf(buf, sizeof buf, "holds a control character (0x%02X at %zu)", (unsigned char)text[i], i);
    return buf;
}

// strnlen stops at the width, so a field filled to its last byte without a NUL is read whole and
// not overrun.
std::string FixedText(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

std::string RecordFieldText(const SetInfo& r, int field)
{
    return std::string(FieldIn(&r, kRecordTexts[field]), FieldTextLength(&r, kRecordTexts[field]));
}

std::string CheckFits(const char* field, const std::string& text, size_t width)
{
    // The width includes the terminating NUL: a field of 8 takes 7 characters.
    if (text.size() < width) return "";
    return std::string(field) + " holds at most " + std::to_string(width - 1) +
           " characters, \"" + text + "\" has " + std::to_string(text.size());
}

std::string CheckIdentity(const std::string& identity)
{
    // An empty identity passes; the rules below apply only once there is one.
    if (identity.empty()) return "";
    if (identity[0] != '$')
        return "the identity string must begin with '$' (\"" + identity + "\")";
    long dollars = std::count(identity.begin(), identity.end(), '$');
    if (dollars != IDENTITY_FIELDS)
        return "the identity string must have seven '$' fields, \"" + identity + "\" has " +
               std::to_string(dollars);
    BiosInfo info;
    memset(&info, 0, sizeof info);
    // Bit i of the result stands for field i being cut short; the loop reports the first such
    // field, counted from 1.
    unsigned cut = strToStruct(identity.c_str(), &info);
    for (int i = 0; i < IDENTITY_FIELDS; i++)
        if (cut & (1u << i))
            return "identity field " + std::to_string(i + 1) + " (" + kIdentityFields[i].name +
                   ") is longer than the DOS program's record holds, in \"" + identity + "\"";
    return "";
}

std::string IdentityVersion(const std::string& identity)
{
    BiosInfo info;
    // Cleared first, so that a field strToStruct does not fill reads as an empty string.
    memset(&info, 0, sizeof info);
    strToStruct(identity.c_str(), &info);
    return info.szBiosVersion;
}

std::string IdentitySystemId(const std::string& identity)
{
    BiosInfo info;
    memset(&info, 0, sizeof info);
    strToStruct(identity.c_str(), &info);
    return info.szSystemId;
}

// "1.0.2" passes with three components and five characters; "1.10" is too short, and "12345" fails
// at its third digit. In the letter form only the first character and the length are checked.
std::string CheckBiosVersionForm(const std::string& v)
{
    std::string bad = "BIOS version \"" + v + "\" is neither letter form (3 characters, the "
                      "first A, X or Z) nor digit form (like 1.0.2: at least 5 characters, "
                      "at most three '.'-separated components of at most two digits)";
    if (v.empty()) return bad;
    if (v[0] == 'A' || v[0] == 'X' || v[0] == 'Z') return v.size() == 3 ? "" : bad;
    if (!isdigit((unsigned char)v[0]) || v.size() < 5) return bad;
    int comps = 1, digits = 0;
    for (char c : v) {
        if (c == '.') {
            if (digits == 0) return bad;
            comps++;
            digits = 0;
        } else if (isdigit((unsigned char)c)) {
            if (++digits > 2) return bad;
        } else {
            return bad;
        }
    }
    // A trailing dot leaves digits at 0 and is refused here.
    return (digits > 0 && comps <= 3) ? "" : bad;
}

std::string CheckMEVersionForm(const std::string& v)
{
    int comps = 1, digits = 0;
    for (char c : v) {
        if (c == '.') {
            // An empty component stops the scan with digits at 0, which fails the final test
            // whatever comps has reached.
            if (digits == 0) break;
            comps++;
            digits = 0;
        } else if (isdigit((unsigned char)c)) {
            digits++;
        } else {
            comps = 0;
            break;
        }
    }
    if (comps == 4 && digits > 0) return "";
    return "ME version \"" + v + "\" is not four dot-separated decimal numbers";
}

bool HasDosFlasher(const std::vector<std::string>& names, const std::string& flasher)
{
    std::vector<std::string> tries = {flasher};
    // A bare name is also tried with each extension of kProgramLookup; any other name must be
    // listed as given, letter case aside.
    if (ProgramKindOf(flasher.c_str()) == PROGRAM_BARE)
        for (const char* ext : kProgramLookup) tries.push_back(flasher + ext);
    for (const std::string& t : tries)
        for (const std::string& n : names)
            if (SameIgnoringCase(n, t.c_str())) return true;
    return false;
}

size_t LongestDosCommand(const std::string& flasher, const std::string& binFile)
{
    /* Every flag but K, which stands for the longer K0 K1 K2. */
    DosFlags all;
    memset(&all, 0, sizeof all);
    all.NOREBOOT = all.PASS_N = all.K0 = all.K1 = all.K2 = all.L0 = all.MEUF = 1;
    std::string cmd = flasher;
    // The flasher's name stays at the front, and the added NULs give BuildFlashCommand room for
    // the image's name and the switches.
    cmd.resize(flasher.size() + binFile.size() + 256);
    BuildFlashCommand(&cmd[0], cmd.size(), binFile.c_str(), &all, 1);
    // size() would still count the padding.
    return strlen(cmd.c_str());
}

std::string CheckDosCommand(const std::string& flasher, const std::string& binFile)
{
    size_t n = LongestDosCommand(flasher, binFile);
    // Without a flasher there is no command to limit.
    if (flasher.empty() || n <= DOS_COMMAND_MAX) return "";
    return "the DOS flash command with every switch would take " + std::to_string(n) +
           " characters; the DOS program runs at most " + std::to_string(DOS_COMMAND_MAX);
}

std::string CheckBinFileLength(const std::string& binFile)
{
    if (binFile.size() <= BIN_FILE_MAX) return "";
    return "the image's name \"" + binFile + "\" is longer than " + std::to_string(BIN_FILE_MAX) + " characters";
}

// Compares every tool with every image and reports each clashing pair; clashes within one list are
// not looked for.
std::vector<std::string> DosFolderClashes(const std::vector<std::string>& tools, const std::vector<std::string>& images)
{
    std::vector<std::string> clashes;
    for (const std::string& d : tools)
        for (const std::string& m : images)
            if (SameDosFile(d.c_str(), m.c_str()))
                clashes.push_back("the DOS tool \"" + d + "\" and the image \"" + m + "\" are one file under DOS");
    return clashes;
}
