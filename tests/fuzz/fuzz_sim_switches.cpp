// Any two texts as the DOS and the Windows switches given to simulate
// (--dos, --win; split at the first zero byte): each front end's parser
// reads them and its decisions end with an answer; the Windows program's
// option word only gains bits from its switches.
#include <stdlib.h>
#include <string.h>

#include "fuzz_tool.h"
#include "simulate.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const char* p = (const char*)data;
    const char* z = (const char*)memchr(p, 0, size);
    Machine m;
    m.dos.assign(p, z ? (size_t)(z - p) : size);
    if (z) m.win.assign(z + 1, p + size);
    m.win = m.win.substr(0, m.win.find('\0'));
    std::string why;
    if (!AreaFromIdentity("$QK$B2$A03$122109$D1$Orvel$1234", &m.area, &why)) abort();
    m.haveMe = true;
    m.me = "6.0.0.1100";
    SetInfo rec = FuzzRecord(0x5);
    DosAnswer d = SimulateDos(rec, {"AFUDOS.EXE", "A04.BIN"}, m);
    if (d.switches != "read" && d.switches != "help" && d.switches != "invalid") abort();
    if (d.outcome != kOutcomeFlash && d.outcome != kOutcomeRefuse && d.outcome != kOutcomeMeUpdate) abort();
    WinAnswer w = SimulateWin(rec, m);
    if ((w.word & rec.dwOption) != rec.dwOption) abort();
    return 0;
}
