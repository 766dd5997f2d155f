// Any bytes as simulate's board list (--machines): the reader, one row at
// a time, ends with its boards or a fault naming the line; every board it
// gives has a name, a whole BIOS area and an expectation it knows, and
// both front ends answer for it.
#include <stdlib.h>
#include <string.h>

#include "fuzz_tool.h"
#include "simulate.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    size_t at = 0;
    BoardReader r;
    r.readRoms = false;   // a rom column is not opened: no file outside the input
    // Pieces of every size up to 7 bytes: a record split across reads.
    r.Start("fuzz.csv", "/nonexistent", [&](uint8_t* buf, size_t n, std::string*) -> long {
        size_t k = std::min(n, std::min(size - at, (size_t)(at % 7 + 1)));
        memcpy(buf, data + at, k);
        at += k;
        return (long)k;
    });
    SetInfo rec = FuzzRecord(7);
    Board b;
    std::string why;
    int rc, boards = 0;
    while ((rc = r.Next(&b, &why)) > 0) {
        if (b.m.name.empty() || b.m.area.size() != BIOS_AREA_SIZE) abort();
        const std::string& o = b.expect.outcome;
        if (b.expect.text.empty() != o.empty() ||
            (!o.empty() && o != kOutcomeFlash && o != kOutcomeRefuse && o != kOutcomeMeUpdate))
            abort();
        // The answers for the first few: the decisions take every row.
        if (boards++ < 4) {
            DosAnswer d = SimulateDos(rec, {"AFUDOS.EXE", "A04.BIN"}, b.m);
            WinAnswer w = SimulateWin(rec, b.m);
            if (d.outcome != kOutcomeFlash && d.outcome != kOutcomeRefuse && d.outcome != kOutcomeMeUpdate) abort();
            (void)w;
        }
        why.clear();
    }
    if (rc < 0 && why.compare(0, 9, "fuzz.csv:") != 0) abort();
    return 0;
}
