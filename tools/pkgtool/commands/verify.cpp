/* verify.cpp -- pkgtool verify: whether a package will run, and why not */
#include "verify.h"

#include <stdio.h>

#include "build.h"
#include "load.h"
#include "report.h"
#include "signature.h"

// Loads one package, gathers its faults and prints the verdict as text or JSON. An unreadable --ca
// file or a bad front end given ends the run as a usage error before the package is opened. Later
// findings are appended to pk.faults, and the status is EXIT_DONE only when that list is empty.
int RunVerify(const std::string& path, const std::string& ca, const std::vector<std::string>& given, bool json)
{
    HostFileView file;
    Bytes anchors;
    PackageInfo pk;
    std::string why;
    if (!ca.empty() && !ReadWholeFile(ca, &anchors, &why)) {
        fprintf(stderr, "pkgtool: --ca: %s\n", why.c_str());
        return EXIT_USAGE;
    }
    std::vector<FrontEndBuild> known;
    if (!GivenFrontEnds(given, &known)) return EXIT_USAGE;
    if (!LoadPackage(path, &file, &pk)) return EXIT_REFUSED;
    NameFrontEndsOf(file.View(), &pk, known);
    for (const std::string& s : FrontEndFaults(pk.frontEnds, known)) pk.faults.push_back(s);
    if (!ca.empty())
        for (const std::string& s : CheckTrust(anchors, ca, &pk.signature)) pk.faults.push_back(s);
    // Comes before the warnings and the verdict: when it fails, neither is printed.
    if (!StillWhole(path, file)) return EXIT_REFUSED;
    for (const std::string& w : pk.warnings) fprintf(stderr, "pkgtool: warning: %s\n", Escaped(w).c_str());
    if (json) printf("%s\n", JsonVerdict(path, pk, ca).c_str());
    else PrintVerdict(stdout, path, pk, ca);
    return pk.faults.empty() ? EXIT_DONE : EXIT_REFUSED;
}
