// Any bytes as two packages for diff (split at a length in the first two
// bytes): both are read, compared in both orders and printed as text and
// JSON; the two orders agree on whether they differ, and each package is
// the same as itself.
#include <stdio.h>
#include <stdlib.h>

#include "diff.h"
#include "package.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static FILE* sink = fopen("/dev/null", "w");
    if (size < 2) return 0;
    size_t cut = std::min<size_t>(size - 2, data[0] | data[1] << 8);
    PackageView a, b;
    a.path = "a.exe";
    b.path = "b.exe";
    Bytes fa(data + 2, data + 2 + cut), fb(data + 2 + cut, data + size);
    a.file = fa;
    b.file = fb;
    InspectPackage(a.file, &a.info);
    InspectPackage(b.file, &b.info);
    PackageDiff ab = DiffPackages(a, b), ba = DiffPackages(b, a);
    if (ab.Same() != ba.Same()) abort();
    if (fa == fb && !ab.Same()) abort();
    PrintDiff(sink, a, b, ab);
    if (JsonDiff(a, b, ab).empty() || JsonDiff(b, a, ba).empty()) abort();
    if (!DiffPackages(b, b).Same()) abort();
    return 0;
}
