/* switches.h -- the eighteen switch flags, the command line that sets them
 * and the option word that presets them.  Plain code: no windows.h. */
#ifndef FLASHPACK_SWITCHES_H
#define FLASHPACK_SWITCHES_H

#include <stdint.h>

/* Flag k stands for option bit k + 2, both in the preset and in the word
 * handed to the flash utility.  0 off, 1 on. */
struct SWITCH_FLAGS {
    unsigned char MEUF, MEALL, FACTORY, FORCEIT, FORCETYPE, NOPAUSE, NOREBOOT,
        PASS_N, PASS_R, K, K0, K1, K2, L0, L1, L2, L3, DEBUG;
};
static_assert(sizeof(SWITCH_FLAGS) == 18, "18 one-byte flags in bit order");

enum {
    SWITCH_FLAG_COUNT = 18,
    SWITCH_PRESET_COUNT = 13,   /* flags 0..12 come from option bits 2..14 */
    OPTION_REMOVE_FOLDER = 0x1,
    OPTION_SHOW_DIALOG = 0x2
};

extern SWITCH_FLAGS SwitchFlags;

/* Flag k of f as an lvalue. */
inline unsigned char& SwitchFlag(SWITCH_FLAGS& f, int k) { return (&f.MEUF)[k]; }
inline unsigned char SwitchFlag(const SWITCH_FLAGS& f, int k) { return (&f.MEUF)[k]; }

/* Sets flag k for every option bit k + 2 (k 0..12); never clears one. */
void PresetSwitchFlags(SWITCH_FLAGS* f, uint32_t option);

/* Reads the switches of `text` (changed in place: trailing blanks cut) into
 * f.  1 when the whole text was read, 0 when it stopped at something it does
 * not know; flags set before the stop stay set. */
int ParseSwitchText(char* text, SWITCH_FLAGS* f);

/* The program's parser, on the global SwitchFlags. */
int ParseCommandLine(char* text);

/* The option word handed on: `option` with bit k + 2 added for each flag k
 * that is on.  Bits are only added. */
uint32_t HandedOnWord(uint32_t option, const SWITCH_FLAGS& f);

#endif
