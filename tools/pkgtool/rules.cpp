/* rules.cpp -- what a package's texts and names must satisfy */
#include "rules.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

// Turns option words into text and back, and checks the texts and names a package is built from.
// The Check functions share one convention: an empty string means the text passes, anything else
// is the message to show. No state is kept between calls. A flag's place in this table is its bit
// number, so MEUF at index 2 is 0x4, and OptionBitName, ParseOptionWord and FormatOptionWord all
// rely on that order. The identity functions rest on SplitIdentity, whose third field
// IdentityVersion hands out as the BIOS version.
static const char* const kOptionBits[OPTION_BIT_COUNT] = {
    "remove-folder", "show-dialog", "MEUF", "MEALL", "FACTORY", "FORCEIT", "FORCETYPE",
    "NOPAUSE", "NOREBOOT", "PASS_N", "PASS_R", "K", "K0", "K1", "K2",
    "L0", "L1", "L2", "L3", "DEBUG"};

const char* OptionBitName(int bit)
{
    return (bit >= 0 && bit < OPTION_BIT_COUNT) ? kOptionBits[bit] : "";
}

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

// Decimal unless a 0x prefix has digits behind it: "010" is 10, "0x10" is 16, and "0x" alone fails
// because it is read as decimal. *out is written only on success.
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
        // Tested after every digit, so v stays far below 64 bits however long the text is.
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = (uint32_t)v;
    return true;
}

bool ParseOptionWord(const std::string& text, uint32_t* word, std::string* why)
{
    uint32_t w = 0;
    if (Trim(text).empty()) {
        *why = "the option word is empty";
        return false;
    }
    size_t pos = 0;
    // Numbers and names are ORed together: "MEUF|K0, 0x1" gives 0x4 | 0x1000 | 0x1 = 0x1005. An
    // empty token is neither number nor name, so a trailing separator ("K0,") is refused.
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
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    *word = w;
    return true;
}

std::string FormatOptionWord(uint32_t word)
{
    if (word == 0) return "0";
    // A bit without a name turns the whole word into hex, so no bit is lost; ParseOptionWord reads
    // each of the three forms back to the same word.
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

static bool IsDosNameChar(unsigned char c)
{
    // strchr also finds the terminating zero, so a zero byte has to be ruled out first.
    return isalnum(c) || (c != 0 && strchr("!#$%&'()-@^_`{}~", c) != NULL);
}

bool IsShortName(const std::string& name)
{
    // The split is at the first dot; a second one lands in the extension and fails there, since
    // '.' is not among the allowed characters. "README" passes, "README." does not.
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8) return false;
    if (dot != std::string::npos && (ext.empty() || ext.size() > 3)) return false;
    for (unsigned char c : base) if (!IsDosNameChar(c)) return false;
    for (unsigned char c : ext) if (!IsDosNameChar(c)) return false;
    return true;
}

std::string CheckFits(const char* field, const std::string& text, size_t width)
{
    // `width` counts the terminator: a field of width 9 takes 8 characters.
    if (text.size() < width) return "";
    return std::string(field) + " holds at most " + std::to_string(width - 1) +
           " characters, \"" + text + "\" has " + std::to_string(text.size());
}

/* Slots of the identity record: width less the terminator. */
static const struct { const char* name; size_t room; } kIdentityFields[7] = {
    {"szTag", 9}, {"szItem2", 9}, {"szBiosVersion", 9}, {"szItem4", 9},
    {"szItem5", 9}, {"szSystemId", 19}, {"szHexWord", 9}};

/* Splits at every '$' as the DOS program does; gives the number of '$'. */
static int SplitIdentity(const std::string& id, std::string fields[7])
{
    int n = 0;
    for (char c : id) {
        if (c == '$') n++;
        else if (n >= 1 && n <= 7) fields[n - 1] += c;
    }
    return n;
}

std::string CheckIdentity(const std::string& identity)
{
    if (identity.empty()) return "";
    if (identity[0] != '$')
        return "the identity string must begin with '$' (\"" + identity + "\")";
    std::string f[7];
    int dollars = SplitIdentity(identity, f);
    if (dollars != 7)
        return "the identity string must have seven '$' fields, \"" + identity + "\" has " +
               std::to_string(dollars);
    for (int i = 0; i < 7; i++)
        if (f[i].size() > kIdentityFields[i].room)
            return "identity field " + std::to_string(i + 1) + " (" + kIdentityFields[i].name +
                   ") holds at most " + std::to_string(kIdentityFields[i].room) +
                   " characters, \"" + f[i] + "\" has " + std::to_string(f[i].size());
    return "";
}

std::string IdentityVersion(const std::string& identity)
{
    std::string f[7];
    return SplitIdentity(identity, f) >= 3 ? f[2] : "";
}

std::string CheckBiosVersionForm(const std::string& v)
{
    std::string bad = "BIOS version \"" + v + "\" is neither letter form (3 characters, the "
                      "first A, X or Z) nor digit form (like 1.0.2: at least 5 characters, "
                      "at most three '.'-separated components of at most two digits)";
    if (v.empty()) return bad;
    if (v[0] == 'A' || v[0] == 'X' || v[0] == 'Z') return v.size() == 3 ? "" : bad;
    // The length is that of the whole text, dots included: "1.0.2" just reaches 5, "1.02" does
    // not.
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
    // `digits` is 0 here when the text ends in a dot.
    return (digits > 0 && comps <= 3) ? "" : bad;
}

std::string CheckMEVersionForm(const std::string& v)
{
    int comps = 1, digits = 0;
    for (char c : v) {
        if (c == '.') {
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
    // Breaking at an empty component leaves `digits` at 0, and a foreign character sets `comps` to
    // 0, so both end in the message below. "6.0.0.1126" arrives with 4 components and 4 digits.
    if (comps == 4 && digits > 0) return "";
    return "ME version \"" + v + "\" is not four dot-separated decimal numbers";
}

// Adds up the lengths with every switch present, an upper bound for the command line: the fixed
// parts take 42 characters, so two names of 12 give 66. No terminator is counted.
size_t LongestDosCommand(const std::string& flasher, const std::string& binFile)
{
    static const char* const kAll[] = {" ", " ", " /P /B /ICLC", " /N", " /N",
                                       " /K0 /K1 /K2", " /L0", " /MEUF"};
    size_t n = flasher.size() + binFile.size();
    for (const char* s : kAll) n += strlen(s);
    return n;
}
