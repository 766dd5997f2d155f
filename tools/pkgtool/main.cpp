/* main.cpp -- pkgtool: build, inspect, verify, extract and simulate packages
 *
 * Exit codes: 0 done, 1 refused or unsound, 2 usage.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build.h"
#include "ini.h"
#include "inspect.h"
#include "rules.h"
#include "simulate.h"

enum { EXIT_DONE = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2 };

/* The default template of each architecture; x86 runs on both. */
static const struct { const char* arch; const char* file; } kDefaultTemplates[] = {
    {"x86", "flashpack-win32.exe"}, {"x64", "flashpack-win.exe"}};
static const char* kDefaultArch = "x86";
static const char* kDefaultStub = "FLASHDOS.EXE";

/* --- files ----------------------------------------------------------------- */

static std::string DirName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string ProgramDir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return DirName(buf);
}

static bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/* Where the front ends are looked for when no --template or --dos-stub
 * names them, in this order. */
struct DataDir {
    std::string path;
    const char* how;
};

static std::vector<DataDir> DataDirs()
{
    std::vector<DataDir> d;
    const char* env = getenv("FLASHPACK_DATA");
    if (env != nullptr && *env) d.push_back({env, "FLASHPACK_DATA"});
    std::string prog = ProgramDir();
    d.push_back({prog, "beside pkgtool"});
    d.push_back({DirName(prog) + "/share/flashpack", "../share/flashpack"});
    return d;
}

/* The first of DataDirs() that holds `file`; "" when none does. */
static std::string FindFrontEnd(const char* file, const char** how = nullptr)
{
    for (const DataDir& d : DataDirs()) {
        std::string p = d.path + "/" + file;
        if (Exists(p)) {
            if (how) *how = d.how;
            return p;
        }
    }
    return "";
}

static std::string SearchedDirs()
{
    std::string s;
    for (const DataDir& d : DataDirs()) s += (s.empty() ? "" : ", ") + d.path;
    return s;
}

/* Writes `data` to a temporary name beside `path` and renames it, so that
 * a failure never leaves a partial file under the real name. */
static bool WriteFileAtomically(const std::string& path, const Bytes& data, mode_t mode,
                                std::string* why)
{
    std::string tmp = path + ".tmp-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *why = "can not create a file beside " + path + ": " + strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    bool ok = done == data.size() && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(name.data(), path.c_str()) == 0) return true;
    *why = "can not write " + path + ": " + strerror(errno);
    unlink(name.data());
    return false;
}

/* --- build ------------------------------------------------------------------ */

struct BuildArgs {
    std::string output, config;
    BuildSettings s;
    std::string option;
};

/* The setting an INI key or long option names, or null. */
static std::string* Slot(BuildArgs& a, const std::string& k)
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
    return nullptr;
}

static bool IsPathKey(const std::string& k)
{
    return k == "output" || k == "template" || k == "dos-stub" || k == "win-tools" ||
           k == "dos-tools" || k == "image";
}

struct IniState {
    BuildArgs* args;
    std::string dir;        /* relative paths are taken from here */
    std::string unknown;    /* the first key or section not known */
};

static int OnIniValue(void* user, const char* section, const char* name, const char* value)
{
    IniState* st = (IniState*)user;
    std::string* slot = Slot(*st->args, name);
    if ((*section && strcmp(section, "package") != 0) || slot == nullptr) {
        if (st->unknown.empty()) st->unknown = *section ? std::string("[") + section + "] " + name : name;
        return 0;
    }
    *slot = value;
    if (IsPathKey(name) && *value && *value != '/') *slot = st->dir + "/" + value;
    return 1;
}

/* Reads --config (section [package] or none) into *a. */
static bool ReadConfig(const std::string& path, BuildArgs* a, std::string* why)
{
    IniState st{a, DirName(path), ""};
    int rc = ini_parse(path.c_str(), OnIniValue, &st);
    if (rc == 0) return true;
    if (rc < 0) *why = "can not read the configuration " + path;
    else if (!st.unknown.empty()) *why = path + ": unknown setting " + st.unknown;
    else *why = path + ":" + std::to_string(rc) + ": not an INI line (or longer than 199 characters)";
    return false;
}

static int RunBuild(BuildArgs& cli, const std::vector<std::string>& given)
{
    BuildArgs a;
    std::string why;
    if (!cli.config.empty() && !ReadConfig(cli.config, &a, &why)) {
        fprintf(stderr, "pkgtool: %s\n", why.c_str());
        return EXIT_USAGE;
    }
    for (const std::string& k : given) *Slot(a, k) = *Slot(cli, k);

    const char* defaultTemplate = nullptr;
    for (const auto& t : kDefaultTemplates)
        if (a.s.arch == t.arch || (a.s.arch.empty() && strcmp(t.arch, kDefaultArch) == 0)) defaultTemplate = t.file;
    if (defaultTemplate == nullptr) {
        fprintf(stderr, "pkgtool: unknown architecture \"%s\" (x86 or x64)\n", a.s.arch.c_str());
        return EXIT_USAGE;
    }

    if (a.output.empty()) {
        fprintf(stderr, "pkgtool: build needs -o OUT (or output in the configuration)\n");
        return EXIT_USAGE;
    }
    struct { std::string* slot; const char* name; } const needed[] = {
        {&a.s.winTools, "--win-tools"}, {&a.s.dosTools, "--dos-tools"}, {&a.s.image, "--image"}};
    for (const auto& n : needed)
        if (n.slot->empty()) {
            fprintf(stderr, "pkgtool: build needs %s (or its setting in the configuration)\n", n.name);
            return EXIT_USAGE;
        }
    struct { std::string* slot; const char* file; const char* what; const char* option; } const defaults[] = {
        {&a.s.templ, defaultTemplate, "template (the Windows program)", "--template"},
        {&a.s.stub, kDefaultStub, "DOS program", "--dos-stub"}};
    for (const auto& d : defaults)
        if (d.slot->empty()) {
            *d.slot = FindFrontEnd(d.file);
            if (d.slot->empty()) {
                fprintf(stderr, "pkgtool: no %s given and %s is in none of %s; give %s\n", d.what, d.file,
                        SearchedDirs().c_str(), d.option);
                return EXIT_REFUSED;
            }
        }
    if (!a.option.empty() && !ParseOptionWord(a.option, &a.s.option, &why)) {
        fprintf(stderr, "pkgtool: %s\n", why.c_str());
        return EXIT_USAGE;
    }

    Bytes pkg;
    std::vector<std::string> warnings;
    bool ok = BuildPackage(a.s, &pkg, &warnings, &why);
    for (const std::string& w : warnings) fprintf(stderr, "pkgtool: warning: %s\n", w.c_str());
    if (!ok || !WriteFileAtomically(a.output, pkg, 0755, &why)) {
        fprintf(stderr, "pkgtool: refused: %s; nothing written\n", why.c_str());
        return EXIT_REFUSED;
    }
    printf("%s: %zu bytes\n", a.output.c_str(), pkg.size());
    return EXIT_DONE;
}

/* --- inspect and verify ----------------------------------------------------- */

static std::string Hex(uint64_t v, int width = 0)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%0*llX", width, (unsigned long long)v);
    return buf;
}

static int64_t FileTimeToUnix100ns(const FileTime64& t)
{
    uint64_t v = (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
    return (int64_t)(v - 116444736000000000ull);
}

static std::string Date(const FileTime64& t)
{
    int64_t ticks = FileTimeToUnix100ns(t);
    time_t sec = (time_t)(ticks >= 0 ? ticks / 10000000 : (ticks - 9999999) / 10000000);
    struct tm tm;
    char buf[40];
    if (gmtime_r(&sec, &tm) == NULL || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return "?";
    return buf;
}

static std::vector<std::string> OptionNames(uint32_t w)
{
    std::vector<std::string> n;
    for (int b = 0; b < 32; b++)
        if (w & (1u << b)) n.push_back(b < OPTION_BIT_COUNT ? OptionBitName(b) : "bit" + std::to_string(b));
    return n;
}

/* " remove-folder show-dialog MEUF ... (bits 0..19)", in lines of at most 90 */
static std::string OptionFlagList()
{
    std::string s;
    size_t line = 13;   /* "Option flags:" */
    for (int b = 0; b < OPTION_BIT_COUNT; b++) {
        std::string name = OptionBitName(b);
        if (line + 1 + name.size() > 90) {
            s += "\n";
            line = 0;
        } else {
            s += " ";
            line++;
        }
        s += name;
        line += name.size();
    }
    return s + " (bits 0.." + std::to_string(OPTION_BIT_COUNT - 1) + ")";
}

static std::string Field(const char* p, size_t width)
{
    return std::string(p, strnlen(p, width));
}

static nlohmann::json ToJson(const std::string& path, const Bytes& f, const PackageInfo& pk)
{
    nlohmann::json j;
    j["file"] = path;
    j["size"] = f.size();
    j["architecture"] = pk.arch.empty() ? nlohmann::json(nullptr) : nlohmann::json(pk.arch);
    j["dosProgramSize"] = pk.stubSize;
    j["blocks"] = nlohmann::json::array();
    for (const BlockInfo& b : pk.blocks) {
        nlohmann::json jb = {{"id", b.id}, {"name", BlockName(b.id)}};
        if (b.marked) jb["marker"] = {{"offset", b.markerAt}, {"length", b.length}};
        if (b.inResources) jb["resource"] = {{"offset", b.resourceAt}, {"size", b.resourceSize}};
        j["blocks"].push_back(jb);
    }
    if (pk.haveRecord) {
        const SetInfo& r = pk.record;
        j["record"] = {{"dwOption", (uint32_t)r.dwOption},
                       {"options", OptionNames(r.dwOption)},
                       {"szAutoExecFile", Field(r.szAutoExecFile, sizeof r.szAutoExecFile)},
                       {"szAutoExecFileDOS", Field(r.szAutoExecFileDOS, sizeof r.szAutoExecFileDOS)},
                       {"szBinFile", Field(r.szBinFile, sizeof r.szBinFile)},
                       {"szBiosInfo", Field(r.szBiosInfo, sizeof r.szBiosInfo)},
                       {"szMEVersion", Field(r.szMEVersion, sizeof r.szMEVersion)}};
    }
    j["payloads"] = nlohmann::json::array();
    for (const PayloadInfo& p : pk.payloads) {
        nlohmann::json jp = {{"id", p.id}, {"name", BlockName(p.id)}, {"streamSize", p.streamSize},
                             {"payloadSize", p.payload.size()}, {"entries", nlohmann::json::array()}};
        for (const EntryInfo& e : p.entries)
            jp["entries"].push_back({{"name", Field(e.info.szFileName, PAYLOAD_NAME_MAX)},
                                     {"size", (uint32_t)e.info.dwFileSize},
                                     {"created", Date(e.info.ftCreationTime)},
                                     {"accessed", Date(e.info.ftLastAccessTime)},
                                     {"written", Date(e.info.ftLastWriteTime)},
                                     {"checksum", (uint32_t)e.info.dwCheckSum},
                                     {"checksumFound", e.checkSum},
                                     {"checksumMatches", e.checkSum == e.info.dwCheckSum}});
        j["payloads"].push_back(jp);
    }
    j["faults"] = pk.faults;
    j["sound"] = pk.faults.empty();
    return j;
}

static void PrintText(const std::string& path, const Bytes& f, const PackageInfo& pk)
{
    printf("%s: %zu bytes, Windows program %s, DOS program and padding %u bytes\n\nblocks\n", path.c_str(),
           f.size(), pk.arch.empty() ? "unreadable" : pk.arch.c_str(), pk.stubSize);
    for (const BlockInfo& b : pk.blocks) {
        printf("  %d %-14s", b.id, BlockName(b.id));
        if (b.marked) printf(" marker at %s, length %u", Hex(b.markerAt).c_str(), b.length);
        if (b.inResources) printf("%s resource at %s, %u bytes", b.marked ? ";" : "", Hex(b.resourceAt).c_str(), b.resourceSize);
        if (!b.marked && !b.inResources) printf(" not found");
        printf("\n");
    }
    if (pk.haveRecord) {
        const SetInfo& r = pk.record;
        std::string names;
        for (const std::string& n : OptionNames(r.dwOption)) names += " " + n;
        printf("\noption record\n  dwOption           %s%s\n", Hex(r.dwOption, 8).c_str(), names.c_str());
        printf("  szAutoExecFile     \"%s\"\n", Field(r.szAutoExecFile, sizeof r.szAutoExecFile).c_str());
        printf("  szAutoExecFileDOS  \"%s\"\n", Field(r.szAutoExecFileDOS, sizeof r.szAutoExecFileDOS).c_str());
        printf("  szBinFile          \"%s\"\n", Field(r.szBinFile, sizeof r.szBinFile).c_str());
        printf("  szBiosInfo         \"%s\"\n", Field(r.szBiosInfo, sizeof r.szBiosInfo).c_str());
        printf("  szMEVersion        \"%s\"\n", Field(r.szMEVersion, sizeof r.szMEVersion).c_str());
    }
    for (const PayloadInfo& p : pk.payloads) {
        printf("\npayload %d (%s): stream %u bytes, payload %zu bytes, %zu entries\n", p.id, BlockName(p.id),
               p.streamSize, p.payload.size(), p.entries.size());
        for (const EntryInfo& e : p.entries)
            printf("  %-20s %10u  created %s  accessed %s  written %s  checksum 0x%04X %s\n",
                   Field(e.info.szFileName, PAYLOAD_NAME_MAX).c_str(), e.info.dwFileSize,
                   Date(e.info.ftCreationTime).c_str(), Date(e.info.ftLastAccessTime).c_str(),
                   Date(e.info.ftLastWriteTime).c_str(), e.info.dwCheckSum,
                   e.checkSum == e.info.dwCheckSum ? "matches" : ("MISMATCH (data " + Hex(e.checkSum, 4) + ")").c_str());
    }
    printf("\nfaults\n");
    if (pk.faults.empty()) printf("  none\n");
    for (const std::string& s : pk.faults) printf("  %s\n", s.c_str());
}

/* Why the file is no package at all (no block found, by marker or as a
 * resource: not a PE program, or one without blocks), or "": then it is
 * one, sound or damaged. */
static std::string NotAPackage(const Bytes& f, const PackageInfo& pk)
{
    for (const BlockInfo& b : pk.blocks)
        if (b.marked || b.inResources) return "";
    PeFile pe;
    std::string why;
    if (!ParsePe(f, &pe, &why)) return why;
    return "a Windows program without any package block";
}

static bool Load(const std::string& path, Bytes* f, PackageInfo* pk)
{
    std::string why;
    if (!ReadWholeFile(path, f, &why)) {
        fprintf(stderr, "pkgtool: %s\n", why.c_str());
        return false;
    }
    InspectPackage(*f, pk);
    std::string notPackage = NotAPackage(*f, *pk);
    if (!notPackage.empty()) {
        fprintf(stderr, "pkgtool: %s: not a flashpack package: %s\n", path.c_str(), notPackage.c_str());
        return false;
    }
    return true;
}

static int RunInspect(const std::string& path, bool json)
{
    Bytes f;
    PackageInfo pk;
    if (!Load(path, &f, &pk)) return EXIT_REFUSED;
    if (json) printf("%s\n", ToJson(path, f, pk).dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    else PrintText(path, f, pk);
    return pk.faults.empty() ? EXIT_DONE : EXIT_REFUSED;
}

static int RunVerify(const std::string& path)
{
    Bytes f;
    PackageInfo pk;
    if (!Load(path, &f, &pk)) return EXIT_REFUSED;
    if (pk.faults.empty()) {
        printf("%s: sound\n", path.c_str());
        return EXIT_DONE;
    }
    printf("%s: unsound\n", path.c_str());
    for (const std::string& s : pk.faults) printf("  %s\n", s.c_str());
    return EXIT_REFUSED;
}

/* --- extract ---------------------------------------------------------------- */

static bool MakeDir(const std::string& d, std::string* why)
{
    if (mkdir(d.c_str(), 0755) == 0 || errno == EEXIST) return true;
    *why = "can not create " + d + ": " + strerror(errno);
    return false;
}

static struct timespec ToTimespec(const FileTime64& t)
{
    int64_t ticks = FileTimeToUnix100ns(t);
    int64_t sec = ticks >= 0 ? ticks / 10000000 : (ticks - 9999999) / 10000000;
    struct timespec ts;
    ts.tv_sec = (time_t)sec;
    ts.tv_nsec = (long)((ticks - sec * 10000000) * 100);
    return ts;
}

/* Writes one entry (its name was checked to hold no folder part) under a
 * temporary name first, then gives it its access and write times. */
static bool WriteEntry(const std::string& dir, const PayloadInfo& p, const EntryInfo& e, std::string* why)
{
    std::string path = dir + "/" + e.info.szFileName;
    const uint8_t* d = &p.payload[e.dataAt];
    if (!WriteFileAtomically(path, Bytes(d, d + e.info.dwFileSize), 0644, why)) return false;
    struct timespec times[2] = {ToTimespec(e.info.ftLastAccessTime), ToTimespec(e.info.ftLastWriteTime)};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) return true;
    *why = "can not set the times of " + path + ": " + strerror(errno);
    return false;
}

enum { INI_LINE_MAX = 199 };   /* the longest line inih reads */

/* inih trims blanks, takes " ;" for a comment and reads lines of at most
 * 199 characters: such texts do not survive the INI form. */
static bool IniSafe(const std::string& key, const std::string& v)
{
    if (key.size() + 3 + v.size() > INI_LINE_MAX) return false;
    if (!v.empty() && (isspace((unsigned char)v[0]) || isspace((unsigned char)v.back()))) return false;
    for (size_t i = 0; i < v.size(); i++)
        if ((unsigned char)v[i] < 0x20 || (v[i] == ';' && i > 0 && isspace((unsigned char)v[i - 1]))) return false;
    return true;
}

static int RunExtract(const std::string& path, const std::string& dir)
{
    Bytes f;
    PackageInfo pk;
    if (!Load(path, &f, &pk)) return EXIT_REFUSED;
    std::vector<std::string> faults = pk.faults;
    std::string why;
    static const char* const kSub[3] = {"dos", "win", "image"};
    if (!MakeDir(dir, &why)) {
        fprintf(stderr, "pkgtool: %s\n", why.c_str());
        return EXIT_REFUSED;
    }
    for (int i = 0; i < 3; i++) {
        const PayloadInfo& p = pk.payloads[i];
        if (!p.decoded) continue;
        std::string sub = dir + "/" + kSub[i];
        bool ok = MakeDir(sub, &why);
        for (size_t k = 0; ok && k < p.entries.size(); k++) ok = WriteEntry(sub, p, p.entries[k], &why);
        if (!ok) faults.push_back(why);
    }
    /* The DOS program as it stands in front of the PE headers. */
    if (pk.stubSize >= 64 && pk.stubSize <= f.size()) {
        if (!WriteFileAtomically(dir + "/dos-stub.exe", Bytes(f.begin(), f.begin() + pk.stubSize), 0644, &why))
            faults.push_back(why);
    }
    if (pk.haveRecord) {
        const SetInfo& r = pk.record;
        std::string bin = Field(r.szBinFile, sizeof r.szBinFile);
        const std::pair<const char*, std::string> texts[] = {
            {"flasher", Field(r.szAutoExecFile, sizeof r.szAutoExecFile)},
            {"dos-flasher", Field(r.szAutoExecFileDOS, sizeof r.szAutoExecFileDOS)},
            {"bios-info", Field(r.szBiosInfo, sizeof r.szBiosInfo)},
            {"me-version", Field(r.szMEVersion, sizeof r.szMEVersion)}};
        std::string ini =
            "; pkgtool build --config this-file --template WIN.EXE -o OUT rebuilds the package\n"
            "; (the Windows program it was built from is not kept in the package; without\n"
            "; --template the default template of its arch is taken)\n"
            "[package]\n" +
            std::string(pk.arch == "x86" || pk.arch == "x64" ? "arch = " + pk.arch + "\n" : "") +
            "dos-stub = dos-stub.exe\n"
            "dos-tools = dos\n"
            "win-tools = win\n"
            "image = image/" + bin + "\n";
        for (const auto& t : texts) {
            if (!IniSafe(t.first, t.second)) faults.push_back(std::string(t.first) +
                                 " does not survive the INI form unchanged (blanks at an end, \" ;\", a control "
                                 "character or a line over 199 characters)");
            ini += std::string(t.first) + " = " + t.second + "\n";
        }
        ini += "; " + Hex(r.dwOption, 8) + "\noption = " + FormatOptionWord(r.dwOption) + "\n";
        if (!WriteFileAtomically(dir + "/package.ini", Bytes(ini.begin(), ini.end()), 0644, &why)) faults.push_back(why);
    }
    for (const std::string& s : faults) fprintf(stderr, "pkgtool: %s\n", s.c_str());
    printf("%s: extracted into %s%s\n", path.c_str(), dir.c_str(), faults.empty() ? "" : " (with faults)");
    return faults.empty() ? EXIT_DONE : EXIT_REFUSED;
}

/* --- command line ----------------------------------------------------------- */

int main(int argc, char** argv)
{
    CLI::App app{"pkgtool: builds, inspects, verifies, extracts and simulates flashpack packages"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("pkgtool ") + FLASHPACK_VERSION);
    std::string found = "Front ends, when --template and --dos-stub do not name them: looked for in\n"
                        "FLASHPACK_DATA, beside pkgtool, then in ../share/flashpack from it.\nFound:";
    for (const char* file : {kDefaultTemplates[0].file, kDefaultTemplates[1].file, kDefaultStub}) {
        const char* how = "";
        std::string at = FindFrontEnd(file, &how);
        found += std::string("\n  ") + file + ": " + (at.empty() ? "not found" : at + " (" + how + ")");
    }
    app.footer(found);

    BuildArgs b;
    CLI::App* build = app.add_subcommand("build", "make a package from a template, a DOS program, tool folders and an image");
    build->footer(
        std::string("Every setting may come from an INI file (--config, section [package], keys named as the\n"
        "options without dashes: output, arch, template, dos-stub, win-tools, dos-tools, image, flasher,\n"
        "dos-flasher, bios-info, me-version, option; lines of at most 199 characters); paths in it\n"
        "are taken from the file's folder, and options on the command line override it.\n"
        "Payload entries take size, checksum and times from the files: creation time is the file's\n"
        "last modification time (Linux keeps no creation time), then last access and last write.\n")
        + "Option flags:" + OptionFlagList() + ".\n"
        "Exit: 0 built, 1 refused (nothing written), 2 usage.");
    struct { const char* flag; std::string* slot; std::string help; } const opts[] = {
        {"-o,--output", &b.output, "package to write"},
        {"--config", &b.config, "INI file with the settings"},
        {"--arch", &b.s.arch, "x86 or x64: picks the default template (default x86, which runs on both)"},
        {"--template", &b.s.templ, std::string("Windows program (default: the template of --arch, ") +
                                       kDefaultTemplates[0].file + " or " + kDefaultTemplates[1].file +
                                       ", found as --help says)"},
        {"--dos-stub", &b.s.stub, std::string("DOS program (default: ") + kDefaultStub + ", found as --help says)"},
        {"--win-tools", &b.s.winTools, "folder of the Windows tools"},
        {"--dos-tools", &b.s.dosTools, "folder of the DOS tools (at most " + std::to_string(DOS_PAYLOAD_MAX) + " files, 8.3 names)"},
        {"--image", &b.s.image, "BIOS image (8.3 name of at most " + std::to_string(BIN_FILE_MAX) + " characters)"},
        {"--flasher", &b.s.flasher, "Windows flash utility in --win-tools (szAutoExecFile)"},
        {"--dos-flasher", &b.s.dosFlasher, "DOS flash utility in --dos-tools (szAutoExecFileDOS)"},
        {"--bios-info", &b.s.biosInfo, "identity string of the image: seven '$' fields (szBiosInfo)"},
        {"--me-version", &b.s.meVersion, "ME firmware version, like 6.0.0.1126 (szMEVersion)"},
        {"--option", &b.option, "option word: a number (0x7) or flags joined by ',' or '|'"}};
    std::vector<std::pair<CLI::Option*, std::string>> buildOpts;
    for (const auto& o : opts) {
        CLI::Option* opt = build->add_option(o.flag, *o.slot, o.help);
        std::string key = opt->get_name(false, false);
        while (!key.empty() && key[0] == '-') key.erase(0, 1);
        buildOpts.emplace_back(opt, key);
    }

    std::string pkgPath, outDir;
    bool json = false;
    CLI::App* inspect = app.add_subcommand("inspect", "show where each block lies, the option record, the payloads and every fault");
    inspect->add_option("PKG", pkgPath, "package")->required();
    inspect->add_flag("--json", json, "print JSON");
    inspect->footer("Exit: 0 sound, 1 faults found or unreadable, 2 usage.");
    CLI::App* verify = app.add_subcommand("verify", "check a package: markers, streams, payloads, checksums, record, resources");
    verify->add_option("PKG", pkgPath, "package")->required();
    verify->footer("Exit: 0 sound, 1 unsound (the reasons are printed), 2 usage.");
    CLI::App* extract = app.add_subcommand("extract", "write the payloads' files (dos/, win/, image/), the DOS program and the record as INI");
    extract->add_option("PKG", pkgPath, "package")->required();
    extract->add_option("-d", outDir, "folder to extract into")->required();
    extract->footer("package.ini reads back with build --config (give --template, or the default\n"
                    "template of the package's arch is taken).\n"
                    "Exit: 0 done, 1 faults (what could be read is written), 2 usage.");

    SimulateArgs sim;
    CLI::App* simulate = app.add_subcommand("simulate", "what the package will do on a machine, under DOS and under Windows");
    simulate->add_option("PKG", sim.package, "package")->required();
    CLI::Option* simIdentity = simulate->add_option("--identity", sim.identity,
        "the running BIOS's identity as the DOS program prints it: '$QK$...$1234'");
    CLI::Option* simRom = simulate->add_option("--rom", sim.rom, "a dump of the machine's 64 KB BIOS area (F000h)");
    CLI::Option* simMe = simulate->add_option("--me", sim.me, "the ME firmware version the ME tool reports (none: no version)");
    CLI::Option* simDos = simulate->add_option("--dos", sim.dos, "the DOS switches typed, like \"/forceit /K1\"");
    CLI::Option* simWin = simulate->add_option("--win", sim.win, "the Windows switches typed, like \"/meuf /L1\"");
    simulate->add_option("--machines", sim.machines,
        "a CSV of boards: name,identity,rom,me,dos,win,expect (expect: empty, flash, refuse or me-update)");
    simulate->add_flag("--json", sim.json, "print JSON");
    simulate->footer(
        "The answers come from the front ends' own decision functions.  The outcome is the DOS\n"
        "program's: refuse (no flash utility starts), flash, or me-update (flash with \" /MEUF\").\n"
        "Exit: 0 answered (--machines: every board as expected), 1 a board differs from its\n"
        "expectation or the package is unreadable, 2 usage.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? EXIT_DONE : EXIT_USAGE;
    }

    if (*build) {
        std::vector<std::string> given;
        for (const auto& o : buildOpts)
            if (o.first->count() > 0 && o.second != "config") given.push_back(o.second);
        return RunBuild(b, given);
    }
    if (*inspect) return RunInspect(pkgPath, json);
    if (*verify) return RunVerify(pkgPath);
    if (*simulate) {
        sim.haveIdentity = simIdentity->count() > 0;
        sim.haveRom = simRom->count() > 0;
        sim.haveMe = simMe->count() > 0;
        sim.haveDos = simDos->count() > 0;
        sim.haveWin = simWin->count() > 0;
        Bytes f;
        return RunSimulate(sim, [&](PackageInfo* pk) { return Load(sim.package, &f, pk); });
    }
    return RunExtract(pkgPath, outDir);
}
