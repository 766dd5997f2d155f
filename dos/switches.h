/* switches.h -- the DOS program's flags, its switches and the option word */
#ifndef FLASHDOS_SWITCHES_H
#define FLASHDOS_SWITCHES_H

#include <stdint.h>

#include "optbits.h"

/* 16-bit booleans, all 0 at the start: the switch flags in bit order
 * (optbits.h), then two of the DOS program's own. */
#define DOS_FLAG_FIELD(name) int16_t name;
struct DosFlags {
    SWITCH_FLAG_LIST(DOS_FLAG_FIELD)
    int16_t CLEANUP;   /* option bit 0: remove the unpacked files after a good run */
    int16_t REBOOT;    /* "/reboot": restart even under option bit 8, which
                          still gives the utility " /N" */
};
#undef DOS_FLAG_FIELD

enum SwitchResult { SW_OK = 0, SW_HELP = 1, SW_INVALID = 2 };

/* One argument against the switch list, in its order: a match when the
 * argument's first N characters equal the switch's N, case ignored. */
int ParseSwitch(const char* arg, DosFlags* f);

/* argv[1..argc-1] in turn; stops at the first help or invalid argument and
 * gives its index in *stop. */
int ParseArguments(int argc, char** argv, DosFlags* f, int* stop);

/* Sets the flags of the set bits of the option word. */
void ApplyOptionWord(uint32_t dwOption, DosFlags* f);

extern const char kHelpText[];
extern const char kMsgInvalidParameter[];   /* "\nThe parameter %s invalid!\n" */

#endif
