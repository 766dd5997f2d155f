// Any bytes as the ME tool's report, read by the Windows program in pieces:
// the answer is the same for every piece size (the first byte picks one),
// and a version found is a token of digits and dots that fits its buffer.
#include <stdlib.h>
#include <string.h>

#include "decisions.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size == 0) return 0;
    size_t piece = 1 + data[0] % 64;
    const char* text = (const char*)data + 1;
    size_t len = size - 1;
    char whole[260] = "0.0.0.0", pieces[260] = "0.0.0.0";
    int foundWhole = MeVersionFromReport(text, len, whole, sizeof whole);
    MeReportScan* scan = (MeReportScan*)malloc(sizeof *scan);
    MeScanStart(scan);
    for (size_t at = 0; at < len; at += piece)
        if (MeScanFeed(scan, text + at, len - at < piece ? len - at : piece)) break;
    int foundPieces = MeScanEnd(scan, pieces, sizeof pieces);
    free(scan);
    if (foundWhole != foundPieces || strcmp(whole, pieces) != 0) abort();
    if (foundWhole) {
        size_t n = strlen(whole);
        if (n == 0 || n >= sizeof whole || strspn(whole, "0123456789.") != n) abort();
    } else if (strcmp(whole, "0.0.0.0") != 0) {
        abort();
    }
    return 0;
}
