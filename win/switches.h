/* switches.h -- the eighteen switch flags, the command line that sets them
 * and the option word that presets them.  Plain code: no windows.h. */
#ifndef FLASHPACK_SWITCHES_H
#define FLASHPACK_SWITCHES_H

#include <stdint.h>

#include "optbits.h"

/* The flags in bit order (optbits.h); 0 off, 1 on. */
#define SWITCH_FLAG_FIELD(name) unsigned char name;
struct SWITCH_FLAGS {
    SWITCH_FLAG_LIST(SWITCH_FLAG_FIELD)
};
#undef SWITCH_FLAG_FIELD
static_assert(sizeof(SWITCH_FLAGS) == SWITCH_FLAG_COUNT, "one-byte flags in bit order");

extern SWITCH_FLAGS SwitchFlags;

/* Flag k of f as an lvalue. */
inline unsigned char& SwitchFlag(SWITCH_FLAGS& f, int k) { return (&f.MEUF)[k]; }
inline unsigned char SwitchFlag(const SWITCH_FLAGS& f, int k) { return (&f.MEUF)[k]; }

/* Sets flag k for every option bit k + 2 (k 0..12); never clears one.
 * The DOS program presets the same thirteen: L0..L3 and DEBUG come from
 * switches alone. */
void PresetSwitchFlags(SWITCH_FLAGS* f, uint32_t option);

/* Reads the switches of `text` (changed in place: trailing blanks cut) into
 * f.  1 when the whole text was read, 0 when it stopped at something it does
 * not know; flags set before the stop stay set.  Each name counts as a
 * prefix, in any letter case, with no blank needed after it (/meuf/K0), and
 * an unknown one ends the reading without a word: the switches as scripts
 * have always passed them. */
int ParseSwitchText(char* text, SWITCH_FLAGS* f);

/* The program's parser, on the global SwitchFlags. */
int ParseCommandLine(char* text);

/* The option word handed on: `option` with bit k + 2 added for each flag k
 * that is on.  Bits are only added, so every bit the package's word holds
 * (bits 0, 1 and 20..31 too) reaches the flash utility as it was set. */
uint32_t HandedOnWord(uint32_t option, const SWITCH_FLAGS& f);

#endif
