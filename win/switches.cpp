/* switches.cpp -- switch parsing, preset and the word handed on */
#include "switches.h"

#include <string.h>

#include "text.h"

SWITCH_FLAGS SwitchFlags;

void PresetSwitchFlags(SWITCH_FLAGS* f, uint32_t option)
{
    for (int k = 0; k < SWITCH_PRESET_COUNT; k++)
        if (option & OPTION_BIT_OF(k)) SwitchFlag(*f, k) = 1;
}

/* Names in the order they are tried: a shorter name that begins a longer
 * one ("K" of "K0") comes after it. */
struct SwitchName {
    const char* name;
    int flag;
    unsigned char value;
};
static const SwitchName kSwitches[] = {
    {"meuf", FLAG_MEUF, 1},       {"meall", FLAG_MEALL, 1},   {"forceit", FLAG_FORCEIT, 1},
    /* /reboot clears NOREBOOT: it allows the restart a package's bit 8
     * holds back. */
    {"forcetype", FLAG_FORCETYPE, 1}, {"nopause", FLAG_NOPAUSE, 1}, {"reboot", FLAG_NOREBOOT, 0},
    {"K0", FLAG_K0, 1},           {"K1", FLAG_K1, 1},         {"K2", FLAG_K2, 1},
    {"K", FLAG_K, 1},             {"L0", FLAG_L0, 1},         {"L1", FLAG_L1, 1},
    {"L2", FLAG_L2, 1},           {"L3", FLAG_L3, 1},         {"debug", FLAG_DEBUG, 1},
    {"dbg", FLAG_DEBUG, 1},
};

int ParseSwitchText(char* text, SWITCH_FLAGS* f)
{
    char* p = text;
    while (*p == ' ') p++;
    size_t n = strlen(p);
    while (n > 0 && p[n - 1] == ' ') n--;
    p[n] = 0;
    while (*p) {
        if (*p == ' ' || *p == '\t') {
            p++;
            continue;
        }
        if (*p != '/') return 0;
        p++;
        const SwitchName* hit = nullptr;
        for (const SwitchName& s : kSwitches) {
            if (EqualIgnoringCase(p, s.name, strlen(s.name))) {
                hit = &s;
                break;
            }
        }
        if (hit == nullptr) return 0;
        SwitchFlag(*f, hit->flag) = hit->value;
        p += strlen(hit->name);
    }
    return 1;
}

int ParseCommandLine(char* text)
{
    return ParseSwitchText(text, &SwitchFlags);
}

uint32_t HandedOnWord(uint32_t option, const SWITCH_FLAGS& f)
{
    for (int k = 0; k < SWITCH_FLAG_COUNT; k++)
        if (SwitchFlag(f, k)) option |= (uint32_t)OPTION_BIT_OF(k);
    return option;
}
