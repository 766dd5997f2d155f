/* shipped.cpp -- the front ends this pkgtool ships, and where it finds them */
#include "shipped.h"

#include "build.h"
#include "hostfs.h"

/* The default template of each architecture; x86 runs on both. */
const DefaultTemplate kDefaultTemplates[2] = {
    {"x86", "flashpack-win32.exe"}, {"x64", "flashpack-win.exe"}};
const char* const kDefaultArch = "x86";
const char* const kDefaultStub = "FLASHDOS.EXE";

std::string DirName(const std::string& path)
{
    size_t slash = HostLastSeparator(path);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string ProgramDir()
{
    std::string self = HostProgramPath();
    return self.empty() ? "." : DirName(self);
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
    std::string env = HostEnv("FLASHPACK_DATA");
    if (!env.empty()) d.push_back({env, "FLASHPACK_DATA"});
    std::string prog = ProgramDir();
    d.push_back({prog, "beside pkgtool"});
    d.push_back({DirName(prog) + "/share/flashpack", "../share/flashpack"});
    return d;
}

/* The first of DataDirs() that holds `file`; "" when none does. */
std::string FindFrontEnd(const char* file, const char** how)
{
    for (const DataDir& d : DataDirs()) {
        std::string p = d.path + "/" + file;
        if (HostExists(p)) {
            if (how) *how = d.how;
            return p;
        }
    }
    return "";
}

std::string SearchedDirs()
{
    std::string s;
    for (const DataDir& d : DataDirs()) s += (s.empty() ? "" : ", ") + d.path;
    return s;
}

/* The builds of the front ends a package's are compared with: those this
 * pkgtool ships (found where build finds its defaults), the releases', and
 * the files the user gives (--template, --dos-stub), named by their paths.
 * False with the reason when a given file is no front end. */
bool KnownFrontEnds(const std::vector<std::string>& given, std::vector<FrontEndBuild>* known, std::string* why)
{
    known->clear();
    auto add = [&](const std::string& path, const std::string& name) {
        Bytes b;
        FrontEndBuild fe;
        fe.name = name;
        if (!ReadWholeFile(path, &b, why) || !FrontEndOfFile(b, &fe, why)) return false;
        known->push_back(fe);
        return true;
    };
    /* One that can not be read is simply not known. */
    for (const auto& t : kDefaultTemplates) {
        std::string at = FindFrontEnd(t.file);
        if (!at.empty()) add(at, "flashpack " FLASHPACK_VERSION);
    }
    std::string stub = FindFrontEnd(kDefaultStub);
    if (!stub.empty()) add(stub, "flashpack " FLASHPACK_VERSION);
    for (const FrontEndBuild& r : ReleasedFrontEnds()) known->push_back(r);
    for (const std::string& g : given)
        if (!add(g, g)) {
            *why = g + ": " + *why;
            return false;
        }
    return true;
}
