// Any bytes as a --rom dump of the 64 KB BIOS area (cut or padded with
// zeros to its size), with a record whose identity is the dump's first
// bytes: the DOS program's search and decisions and the Windows program's
// answer for that machine end with one of the three outcomes.
#include <stdlib.h>
#include <string.h>

#include "fuzz_tool.h"
#include "simulate.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    Machine m;
    m.area.assign(data, data + std::min<size_t>(size, BIOS_AREA_SIZE));
    m.area.resize(BIOS_AREA_SIZE, 0);
    m.areaFrom = "BIOS area fuzz.rom";
    m.haveMe = true;
    m.me = "6.0.0.1100";
    SetInfo rec = FuzzRecord(size ? data[0] : 0);
    // The package's identity: the dump's own first text (up to 127 bytes),
    // so that the version and system comparisons are reached too.
    memset(rec.szBiosInfo, 0, sizeof rec.szBiosInfo);
    memcpy(rec.szBiosInfo, m.area.data(), strnlen((const char*)m.area.data(), sizeof rec.szBiosInfo - 1));
    DosAnswer d = SimulateDos(rec, {"AFUDOS.EXE", "A04.BIN"}, m);
    if (d.outcome != kOutcomeFlash && d.outcome != kOutcomeRefuse && d.outcome != kOutcomeMeUpdate) abort();
    if (d.identityAt >= BIOS_AREA_SIZE) abort();
    WinAnswer w = SimulateWin(rec, m);
    (void)w;
    return 0;
}
