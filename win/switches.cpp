/* switches.cpp -- switch parsing, preset and the word handed on */
#include "switches.h"

#include <string.h>

#include "text.h"

SWITCH_FLAGS SwitchFlags;

void PresetSwitchFlags(SWITCH_FLAGS* f, uint32_t option)
{
    for (int k = 0; k < SWITCH_PRESET_COUNT; k++)
        if (option & (1u << (k + 2))) SwitchFlag(*f, k) = 1;
}

/* Names in the order they are tried: a shorter name that begins a longer
 * one ("K" of "K0") comes after it. */
struct SwitchName {
    const char* name;
    int flag;
    unsigned char value;
};
static const SwitchName kSwitches[] = {
    {"meuf", 0, 1},     {"meall", 1, 1},    {"forceit", 3, 1}, {"forcetype", 4, 1},
    {"nopause", 5, 1},  {"reboot", 6, 0},   {"K0", 10, 1},     {"K1", 11, 1},
    {"K2", 12, 1},      {"K", 9, 1},        {"L0", 13, 1},     {"L1", 14, 1},
    {"L2", 15, 1},      {"L3", 16, 1},      {"debug", 17, 1},  {"dbg", 17, 1},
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
        if (SwitchFlag(f, k)) option |= 1u << (k + 2);
    return option;
}
