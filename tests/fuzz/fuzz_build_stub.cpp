// Any bytes as the DOS program given to build (--dos-stub), with a small
// real template: it ends with a package or a refusal.  A package it gives
// reads back sound and carries the DOS program's load module unchanged and
// each of its relocation entries as they were.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "build.h"
#include "fuzz_tool.h"
#include "package.h"

#define TEXT_OF(x) #x
#define TEXT(x) TEXT_OF(x)

namespace {

Bytes g_template;

uint32_t U16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FILE* f = fopen(TEXT(FUZZ_TEMPLATE), "rb");
    if (f == NULL) abort();
    int c;
    while ((c = fgetc(f)) != EOF) g_template.push_back((uint8_t)c);
    fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    BuildSettings s = FuzzSettings();
    BuildInputs in;
    in.templ = g_template;
    in.stub.assign(data, data + size);
    in.win = {FuzzFile("FLASHWIN.EXE", "MZ win")};
    in.dos = {FuzzFile("AFUDOS.EXE", "MZ flash")};
    in.image = {FuzzFile("A04.BIN", "the image")};
    Bytes out;
    PackageInfo pk;
    if (!FuzzBuildSound(s, in, &out, &pk)) return 0;
    // The load module (and whatever follows it in the stub) behind the new
    // header, byte for byte; the relocation entries where e_lfarlc says.
    Bytes stub(data, data + size);
    uint32_t header = U16(stub, 8) * 16, header2 = U16(out, 8) * 16;
    if (header2 + (size - header) > out.size() || memcmp(&out[header2], &stub[header], size - header) != 0) abort();
    uint32_t count = U16(stub, 6), at = U16(stub, 0x18), at2 = U16(out, 0x18);
    if (U16(out, 6) != count) abort();
    if (count && (at2 + 4ull * count > out.size() || memcmp(&out[at2], &stub[at], 4u * count) != 0)) abort();
    return 0;
}
