// Any bytes as the two values the flash utility leaves in the registry
// (RtnStatus, RtnReboot), read back as the Windows program reads them (a
// DWORD: a value of up to 4 bytes fills the low bytes, a longer one or none
// counts as absent, -1), with any switch text: the restart, FlashResult and
// exit status come out as one of their listed values.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "decisions.h"
#include "switches.h"

namespace {

// The first byte gives the value's length (0..7, 7: absent).
int32_t Value(const unsigned char*& p, const unsigned char* end)
{
    if (p == end) return -1;
    size_t n = *p++ % 8;
    if (n == 7 || n > 4 || (size_t)(end - p) < n) {
        p += std::min<size_t>(n == 7 ? 0 : n, (size_t)(end - p));
        return -1;
    }
    uint32_t v = 0;
    memcpy(&v, p, n);
    p += n;
    return (int32_t)v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const unsigned char* p = data;
    const unsigned char* end = data + size;
    int32_t status = Value(p, end), reboot = Value(p, end);
    std::string text(p, end);
    text = text.substr(0, text.find('\0'));
    SWITCH_FLAGS f;
    memset(&f, 0, sizeof f);
    ParseSwitchText(&text[0], &f);
    RestartChoice c = DecideRestart(f, status, reboot);
    if (c != RESTART_NONE && c != RESTART_NOW && c != RESTART_ASK) abort();
    if (c != RESTART_NONE && (status != 1 || reboot != 1)) abort();
    const char* result = FlashResultText(status);
    if (strcmp(result, "0") != 0 && strcmp(result, "1") != 0) abort();
    for (int started = 0; started < 2; started++)
        for (int only = 0; only < 2; only++) {
            int e = RunExitStatus(started, only, result);
            if (e != 0 && e != 1 && e != 18) abort();
        }
    return 0;
}
