/* config.cpp -- the settings as an INI file */
#include "config.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "hostfs.h"
#ifndef PKGTOOL_NO_INIH
#include "ini.h"
#endif
#include "rules.h"

// Turns INI text into build settings, and a package's record back into INI text. ParseConfig has
// inih call OnIniValue for each setting, which stores the value in the BuildArgs field ConfigSlot
// names for the key. PackageIni goes the other way, and CheckIniValue keeps out values that would
// not read back unchanged. Both ways must agree on the keys: one written here but unknown to
// ConfigSlot would make ParseConfig refuse the file.
std::string* ConfigSlot(BuildArgs& a, const std::string& k)
{
    if (k == "output") return &a.output;
    if (k == "arch") return &a.s.arch;
    if (k == "template") return &a.s.templ;
    if (k == "dos-stub") return &a.s.stub;
    if (k == "win-tools") return &a.s.winTools;
    if (k == "dos-tools") return &a.s.dosTools;
    if (k == "image") return &a.s.image;
    if (k == "flasher") return &a.s.flasher;
    if (k == "dos-flasher") return &a.s.dosFlasher;
    if (k == "bios-info") return &a.s.biosInfo;
    if (k == "me-version") return &a.s.meVersion;
    if (k == "option") return &a.option;
    if (k == "vendor") return &a.s.vendor;
    if (k == "copyright") return &a.s.copyright;
    if (k == "extract-only") return &a.extractOnly;
    return nullptr;
}

#ifdef PKGTOOL_NO_INIH
/* Debian ships inih for Linux only. */
bool ParseConfig(const std::string&, const std::string&, BuildArgs*, std::string* why)
{
    *why = "this pkgtool reads no INI file; give the settings as options";
    return false;
}
#else
// These are the keys whose relative values are joined to the INI file's folder; the other keys are
// stored as written.
static bool IsPathKey(const std::string& k)
{
    return k == "output" || k == "template" || k == "dos-stub" || k == "win-tools" ||
           k == "dos-tools" || k == "image";
}

// Lives on ParseConfig's stack for one parse and reaches OnIniValue through inih's user pointer.
struct IniState {
    BuildArgs* args;
    std::string dir;        /* relative paths are taken from here */
    std::string unknown;    /* the first key or section not known */
};

// To inih, 1 means the setting is taken and 0 makes its line an error. A key before any section
// arrives with an empty section name and counts as one under [package].
static int OnIniValue(void* user, const char* section, const char* name, const char* value)
{
    IniState* st = (IniState*)user;
    std::string* slot = ConfigSlot(*st->args, name);
    if ((*section && strcmp(section, "package") != 0) || slot == nullptr) {
        // inih by default reads on after an error, so only the first unknown name is kept.
        if (st->unknown.empty()) st->unknown = *section ? std::string("[") + section + "] " + name : name;
        return 0;
    }
    *slot = value;
    // With dir "/work", "image = a.bin" becomes "/work/a.bin"; an empty value stays empty instead
    // of naming the folder.
    if (IsPathKey(name) && *value && !HostIsAbsolute(value)) *slot = st->dir + "/" + value;
    return 1;
}

// On failure *a may already hold values from the lines that were accepted.
bool ParseConfig(const std::string& text, const std::string& dir, BuildArgs* a, std::string* why)
{
    IniState st{a, dir, ""};
    int rc = ini_parse_string(text.c_str(), OnIniValue, &st);
    if (rc == 0) return true;
    // A setting refused by OnIniValue also makes rc a line number, so the name is looked at first;
    // otherwise the message would call it a malformed line.
    if (!st.unknown.empty()) *why = "unknown setting " + st.unknown;
    else *why = "line " + std::to_string(rc) + ": not an INI line (or longer than 199 characters)";
    return false;
}
#endif

enum { INI_LINE_MAX = 199 };   /* the longest line inih reads */

// Returns the reason why "key = v" would not come back from inih unchanged, or an empty string
// when it would.
std::string CheckIniValue(const std::string& key, const std::string& v)
{
    // The 3 stands for " = ": the key "image" leaves 199 - 5 - 3 = 191 characters for its value.
    if (key.size() + 3 + v.size() > INI_LINE_MAX)
        return "the line would pass the " + std::to_string(INI_LINE_MAX) + " characters the reader takes";
    if (!v.empty() && (isspace((unsigned char)v[0]) || isspace((unsigned char)v.back())))
        return "the reader drops blanks at its ends";
    for (size_t i = 0; i < v.size(); i++) {
        // A line feed in the value would end the line and let the rest be read as another setting.
        // Bytes from 0x80 up pass.
        if ((unsigned char)v[i] < 0x20 || v[i] == 0x7F) return "it holds a control character";
        /* "key = ;x" starts a comment as well as "a ;x" does. */
        if (v[i] == ';' && (i == 0 || isspace((unsigned char)v[i - 1])))
            return "the reader takes \";\" after a blank for a comment";
    }
    return "";
}

// strnlen stops at the field's width, so a field filled to its last byte, with no NUL, is not read
// past its end.
static std::string Field(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

std::vector<IniText> RecordIniTexts(const SetInfo& r)
{
    return {{"flasher", "szAutoExecFile", Field(r.szAutoExecFile, sizeof r.szAutoExecFile)},
            {"dos-flasher", "szAutoExecFileDOS", Field(r.szAutoExecFileDOS, sizeof r.szAutoExecFileDOS)},
            {"image", "szBinFile", "image/" + Field(r.szBinFile, sizeof r.szBinFile)},
            {"bios-info", "szBiosInfo", Field(r.szBiosInfo, sizeof r.szBiosInfo)},
            {"me-version", "szMEVersion", Field(r.szMEVersion, sizeof r.szMEVersion)}};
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
    // An empty extra value gets no line, while an empty field of the record is still checked and,
    // if accepted, written.
    for (const IniText& t : extra)
        if (!t.value.empty()) texts.push_back(t);
    for (const IniText& t : texts) {
        std::string why = CheckIniValue(t.key, t.value);
        /* The image must be a file extract wrote into image/. */
        if (why.empty() && strcmp(t.key, "image") == 0) {
            std::string bin = t.value.substr(strlen("image/"));
            // The zeroed buffer and the "- 1" keep the copy terminated. A name too long for it is
            // cut here, but the size test refuses it before CheckPayloadName would see the cut
            // form.
            char name[PAYLOAD_NAME_MAX] = {0};
            memcpy(name, bin.data(), std::min(bin.size(), sizeof name - 1));
            if (bin.size() >= sizeof name || CheckPayloadName(name) != PAYLOAD_OK)
                why = "it is not a file name Windows and DOS accept";
        }
        if (why.empty()) {
            ini += std::string(t.key) + " = " + t.value + "\n";
        } else {
            // The setting's place is taken by a comment and the reason goes to the caller's
            // faults, so one bad value does not stop the rest from being written.
            ini += std::string("; ") + t.key + " is left out: " + t.field + " would not read back as itself\n";
            faults->push_back(std::string(t.field) + " is not written into package.ini: " + why);
        }
    }
    ini += std::string("; ") + word + "\noption = " + FormatOptionWord(r.dwOption) + "\n";
    return ini;
}
