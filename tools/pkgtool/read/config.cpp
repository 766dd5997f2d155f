/* config.cpp -- the settings as an INI file */
#include "config.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "hostfs.h"
#include "rules.h"

// Turns INI text into build settings and, in the other direction, a package's record into INI
// text. ConfigSlot is the one table of keys: ParseConfig stores each value through the pointer it
// gives and takes null for an unknown key. PackageIni collects the record's texts and the extra
// ones, and writes a text only after CheckIniValue has passed it. CheckIniValue mirrors the blank
// and comment rules of Trimmed and ValueOf, so a change to the reader's syntax must be made in
// both places.
std::string* ConfigSlot(BuildArgs& a, const std::string& k)
{
    if (k == "output") return &a.output;
    if (k == "arch") return &a.s.arch;
    if (k == "template") return &a.s.templ;
    if (k == "dos-stub") return &a.s.stub;
    if (k == "win-tools") return &a.s.winTools;
    if (k == "dos-tools") return &a.s.dosTools;
    // This must come before the record lookup below, whose table has an "image" key too; the key
    // sets the path here and not a record text.
    if (k == "image") return &a.s.image;
    /* The record's texts by their keys; "image" is the image's path. */
    std::string* text = RecordSetting(a.s, RecordTextByKey(k.c_str()));
    if (text) return text;
    if (k == "option") return &a.option;
    if (k == "vendor") return &a.s.vendor;
    if (k == "copyright") return &a.s.copyright;
    if (k == "extract-only") return &a.extractOnly;
    return nullptr;
}

static bool IsPathKey(const std::string& k)
{
    return k == "output" || k == "template" || k == "dos-stub" || k == "win-tools" ||
           k == "dos-tools" || k == "image";
}

// A line feed is missing because ParseConfig splits at it; the carriage return is here so that
// lines ending in CR LF lose it when trimmed.
static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

static std::string Trimmed(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && Blank(s[a])) a++;
    while (b > a && Blank(s[b - 1])) b--;
    return s.substr(a, b - a);
}

/* A value ends where ';' after a blank starts a comment. */
static std::string ValueOf(const std::string& rest)
{
    // The ';' test runs before trimming, while the blank in front is still there: " a;b ;c" is cut
    // at the second ';' and gives "a;b". With nothing before it, as in "key=;x", the value is
    // empty.
    std::string v = rest;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == ';' && (i == 0 || Blank(v[i - 1]))) {
            v.resize(i);
            break;
        }
    return Trimmed(v);
}

// Values are stored as their lines are read, so on false *a may already hold those of earlier
// lines. Settings the text does not name keep what they had.
bool ParseConfig(const std::string& text, const std::string& dir, BuildArgs* a, std::string* why)
{
    std::map<std::string, size_t> seen;   /* key -> the line that gave it */
    // Unknown keys are gathered and reported after the last line, so that one message names them
    // all; any other error returns at once and takes precedence.
    std::string unknown;
    size_t pos = 0, line = 0;
    /* A byte-order mark, as editors on Windows save UTF-8. */
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < text.size()) {
        line++;
        size_t end = text.find('\n', pos);
        // A last line without a line feed ends at the text's end; pos then becomes size + 1, which
        // ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        std::string where = "line " + std::to_string(line) + ": ";
        if (raw.find('\0') != std::string::npos) {
            *why = where + "a NUL byte";
            return false;
        }
        std::string t = Trimmed(raw);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            if (close == std::string::npos || !Trimmed(t.substr(close + 1)).empty()) {
                *why = where + "not a [section] line";
                return false;
            }
            std::string name = Trimmed(t.substr(1, close - 1));
            if (name != "package") {
                *why = where + "unknown section [" + name + "]; the settings go in [package]";
                return false;
            }
            // A section line is checked but changes no state, so settings above [package], or
            // without it, are read alike.
            continue;
        }
        // Only the first '=' splits the line: "a = b=c" has the key "a" and the value "b=c".
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            *why = where + "not key = value, a [section] or a comment";
            return false;
        }
        std::string key = Trimmed(t.substr(0, eq));
        std::string* slot = ConfigSlot(*a, key);
        if (slot == nullptr) {
            unknown += (unknown.empty() ? "" : ", ") + std::string("\"") + key + "\" (line " + std::to_string(line) + ")";
            continue;
        }
        auto it = seen.find(key);
        if (it != seen.end()) {
            *why = where + key + " is given twice, on lines " + std::to_string(it->second) + " and " +
                   std::to_string(line);
            return false;
        }
        seen[key] = line;
        std::string value = ValueOf(t.substr(eq + 1));
        *slot = value;
        // With dir "pkg", "image/A.BIN" becomes "pkg/image/A.BIN". An empty value stays empty, or
        // it would turn into the path of the directory itself.
        if (IsPathKey(key) && !value.empty() && !HostIsAbsolute(value)) *slot = dir + "/" + value;
    }
    if (!unknown.empty()) {
        *why = "unknown setting " + unknown;
        return false;
    }
    return true;
}

std::string CheckIniValue(const std::string&, const std::string& v)
{
    if (!v.empty() && (Blank(v[0]) || Blank(v.back()))) return "the reader drops blanks at its ends";
    for (size_t i = 0; i < v.size(); i++) {
        // A line feed would end the line early and a NUL is refused by the reader. The cast keeps
        // UTF-8 bytes from 0x80 up out of this test; where char is signed they would be negative
        // and count as below 0x20.
        if ((unsigned char)v[i] < 0x20 || v[i] == 0x7F) return "it holds a control character";
        /* "key = ;x" starts a comment as well as "a ;x" does. */
        if (v[i] == ';' && (i == 0 || Blank(v[i - 1])))
            return "the reader takes \";\" after a blank for a comment";
    }
    return "";
}

std::string RecordIniValue(int field, const std::string& text)
{
    // `field` indexes kRecordTexts unchecked, so it must lie in 0 to RECORD_TEXT_COUNT - 1.
    return kRecordTexts[field].kind == FIELD_IMAGE_NAME ? "image/" + text : text;
}

std::vector<IniText> RecordIniTexts(const SetInfo& r)
{
    std::vector<IniText> texts;
    for (int i = 0; i < RECORD_TEXT_COUNT; i++)
        texts.push_back({kRecordTexts[i].key, kRecordTexts[i].name, RecordIniValue(i, RecordFieldText(r, i))});
    return texts;
}

std::string PackageIni(const SetInfo& r, const std::string& arch, std::vector<std::string>* faults,
                       const std::vector<IniText>& extra)
{
    char word[16];
    snprintf(word, sizeof word, "0x%08X", r.dwOption);
    std::string ini =
        "; pkgtool build --config this-file --template WIN.EXE -o OUT rebuilds the package\n"
        "; (the Windows program it was built from is not kept in the package; without\n"
        "; --template the default template of its arch is taken)\n"
        "[package]\n" +
        std::string(arch == "x86" || arch == "x64" ? "arch = " + arch + "\n" : "") +
        "dos-stub = dos-stub.exe\n"
        "dos-tools = dos\n"
        "win-tools = win\n";
    std::vector<IniText> texts = RecordIniTexts(r);
    for (const IniText& t : extra)
        if (!t.value.empty()) texts.push_back(t);
    for (const IniText& t : texts) {
        std::string why = CheckIniValue(t.key, t.value);
        /* The image must be a file extract wrote into image/. */
        if (why.empty() && strcmp(t.key, "image") == 0) {
            // Relies on the "image/" that RecordIniValue put in front of the name.
            std::string bin = t.value.substr(strlen("image/"));
            // The name is checked in a zero-filled field of the payload's size. The copy stops one
            // byte short to keep the terminator, so a longer name is cut here and has to be caught
            // by its length below.
            char name[PAYLOAD_NAME_MAX] = {0};
            memcpy(name, bin.data(), std::min(bin.size(), sizeof name - 1));
            if (bin.size() >= sizeof name || CheckPayloadName(name) != PAYLOAD_OK)
                why = "it is not a file name Windows and DOS accept";
        }
        if (why.empty()) {
            ini += std::string(t.key) + " = " + t.value + "\n";
        } else {
            // The comment names the field but not its value, since a line break in the value would
            // start a new line of the file.
            ini += std::string("; ") + t.key + " is left out: " + t.field + " would not read back as itself\n";
            faults->push_back(std::string(t.field) + " is not written into package.ini: " + why);
        }
    }
    ini += std::string("; ") + word + "\noption = " + FormatOptionWord(r.dwOption) + "\n";
    return ini;
}
