// Any bytes as the template of a build (the build's PE path): it ends with
// a package or a refusal.  A package it gives reads back sound, keeps the
// template's own resources (its version resource gives way to the
// package's) and is not much larger than its parts.
#include <stdlib.h>
#include <string.h>

#include "build.h"
#include "fuzz_tool.h"
#include "package.h"
#include "verinfo.h"

namespace {

// A DOS program of 64 bytes: the header, e_lfanew 0.
Bytes Stub()
{
    Bytes s(64, 0);
    s[0] = 'M';
    s[1] = 'Z';
    return s;
}

// Leaves below `n`; at the root, those of the types the build writes are
// left out.
size_t Leaves(const ResNode& n, bool root)
{
    if (n.leaf) return 1;
    size_t k = 0;
    for (const ResNode& c : n.children)
        if (!(root && ((c.named && c.name == u"SETUP") || (!c.named && c.id == RT_VERSION_TYPE))))
            k += Leaves(c, false);
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    BuildSettings s = FuzzSettings();
    BuildInputs in;
    in.templ.assign(data, data + size);
    in.stub = Stub();
    in.win = {FuzzFile("FLASHWIN.EXE", "MZ win"), FuzzFile("DRV.SYS", "driver")};
    in.dos = {FuzzFile("AFUDOS.EXE", "MZ flash"), FuzzFile("MEINFO.EXE", "MZ me")};
    in.image = {FuzzFile("A04.BIN", "the image")};
    Bytes out;
    PackageInfo pk;
    if (!FuzzBuildSound(s, in, &out, &pk)) return 0;
    // Sections copied once each, the resources once: a bounded growth.
    if (out.size() > 2 * size + 65536 + 16384) abort();
    PeFile before, after;
    ResNode own, kept;
    Bytes templ(data, data + size);
    std::string why;
    if (!ParsePe(templ, &before, &why) || !ReadResources(before, &own, &why)) abort();
    if (!ParsePe(out, &after, &why) || !ReadResources(after, &kept, &why)) abort();
    if (Leaves(kept, true) != Leaves(own, true) || !pk.haveVersion) abort();
    return 0;
}
