/* load.cpp -- a package read for a command */
#include "load.h"

#include <stdio.h>

#include "build.h"
#include "report.h"
#include "shipped.h"

/* Why the file is no package at all (no block found, by marker or as a
 * resource: not a PE program, or one without blocks), or "": then it is
 * one, sound or damaged. */
static std::string NotAPackage(ByteView f, const PackageInfo& pk)
{
    if (AnyBlock(pk)) return "";
    PeFile pe;
    std::string why;
    if (!ParsePe(f, &pe, &why)) return why;
    return "a Windows program without any package block";
}

bool LoadPackage(const std::string& path, HostFileView* f, PackageInfo* pk, PayloadSink* sink)
{
    std::string why;
    if (!f->Open(path, &why)) {
        fprintf(stderr, "pkgtool: %s\n", Escaped(why).c_str());
        return false;
    }
    InspectPackage(f->View(), pk, sink);
    if (!StillWhole(path, *f)) return false;
    std::string notPackage = NotAPackage(f->View(), *pk);
    if (!notPackage.empty()) {
        fprintf(stderr, "pkgtool: %s: not a flashpack package: %s\n", path.c_str(), Escaped(notPackage).c_str());
        return false;
    }
    return true;
}

bool StillWhole(const std::string& path, const HostFileView& f)
{
    if (!f.CutShort()) return true;
    fprintf(stderr, "pkgtool: %s: the file was cut short while it was read; nothing read from it is kept\n",
            Escaped(path).c_str());
    return false;
}

/* Names the front ends of a loaded package (known: KnownFrontEnds). */
void NameFrontEndsOf(ByteView f, PackageInfo* pk, const std::vector<FrontEndBuild>& known)
{
    pk->frontEnds = NameFrontEnds(f, known);
}

bool GivenFrontEnds(const std::vector<std::string>& given, std::vector<FrontEndBuild>* known)
{
    std::string why;
    if (KnownFrontEnds(given, known, &why)) return true;
    fprintf(stderr, "pkgtool: --template/--dos-stub: %s\n", Escaped(why).c_str());
    return false;
}
