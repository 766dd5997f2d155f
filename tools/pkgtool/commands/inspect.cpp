/* inspect.cpp -- pkgtool inspect: what a package holds, as text or JSON */
#include "inspect.h"

#include <stdio.h>

#include "load.h"
#include "report.h"

// Loads one package, names its front ends and prints the report once the file is known to be still
// whole; a package with faults is reported in full too, but ends with EXIT_REFUSED.
int RunInspect(const std::string& path, const std::vector<std::string>& given, bool json)
{
    HostFileView file;
    PackageInfo pk;
    std::vector<FrontEndBuild> known;
    if (!GivenFrontEnds(given, &known)) return EXIT_USAGE;
    if (!LoadPackage(path, &file, &pk)) return EXIT_REFUSED;
    ByteView f = file.View();
    NameFrontEndsOf(f, &pk, known);
    if (!StillWhole(path, file)) return EXIT_REFUSED;
    if (json) printf("%s\n", JsonReport(path, f, pk).c_str());
    else PrintReport(stdout, path, f, pk);
    return pk.faults.empty() ? EXIT_DONE : EXIT_REFUSED;
}
