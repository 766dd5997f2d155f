/* switches.cpp -- switch parsing and the option word */
#include "switches.h"

#include <stddef.h>
#include <string.h>

#include "text.h"

/* Word for word as users have always read it, though line 5 offers /K3
 * (taken as /K: only /K0 to /K2 exist) and "/reboot" of line 4 only
 * undoes option bit 8's end without a restart (EndAfterFlash). */
const char kHelpText[] =
    "\n"
    " 1), /forceit or /FORCEIT : Will ignore the block that halts flashing the same version;\n"
    " 2), /forcetype or /FORCETYPE : Will ignore the block that halts flashing an incorrect system;\n"
    " 3), /nopause or /NOPAUSE : Will not pause for user interaction;\n"
    " 4), /reboot or /REBOOT : will reboot the system;\n"
    " 5), /K or /Kn(n=0-3) : Program all non-critical blocks or n'th non-critical block only(n=0-3);\n"
    " 6), /Ln(n=0-3) : Load CMOS defaults:(n=0-3);\n"
    " 7), /MEUF or /meuf : Update ME ignition firmware;\n"
    " 8), /debug or /dbg : Debug output information;\n";

const char kMsgInvalidParameter[] = "\nThe parameter %s invalid!\n";

namespace {

typedef int16_t DosFlags::*Flag;

struct Switch {
    const char* text;
    Flag flag;      /* null for help */
};

/* Order matters: "/K0" before "/K", the first match wins.  Case is
 * ignored, so "/MEUF" is "/meuf".  A prefix is enough ("/FORCEITNOW" is
 * "/forceit", "/KEY" is "/K"): batch files written that way keep working.
 * "/meall" sets a flag the DOS program never reads, so that a command line
 * written for the Windows program (which hands it to its flash utility)
 * runs here too.  FACTORY, PASS_N and PASS_R have no switch: only a
 * package's option word sets them. */
const Switch kSwitches[] = {
    {"/meuf", &DosFlags::MEUF},           {"/meall", &DosFlags::MEALL},
    {"/forceit", &DosFlags::FORCEIT},     {"/forcetype", &DosFlags::FORCETYPE},
    {"/nopause", &DosFlags::NOPAUSE},     {"/reboot", &DosFlags::REBOOT},
    {"/K0", &DosFlags::K0}, {"/K1", &DosFlags::K1}, {"/K2", &DosFlags::K2}, {"/K", &DosFlags::K},
    {"/L0", &DosFlags::L0}, {"/L1", &DosFlags::L1}, {"/L2", &DosFlags::L2}, {"/L3", &DosFlags::L3},
    {"/debug", &DosFlags::DEBUG}, {"/dbg", &DosFlags::DEBUG},
    {"/?", NULL}, {"/help", NULL},
};

/* The argument's first strlen(text) characters equal text's, case ignored. */
bool PrefixMatch(const char* arg, const char* text)
{
    return EqualIgnoringCase(arg, text, strlen(text)) != 0;
}

/* The flags in bit order; the first SWITCH_PRESET_COUNT come from the
 * option word. */
#define DOS_FLAG_MEMBER(name) &DosFlags::name,
const Flag kFlags[SWITCH_FLAG_COUNT] = {SWITCH_FLAG_LIST(DOS_FLAG_MEMBER)};
#undef DOS_FLAG_MEMBER

}  // namespace

int ParseSwitch(const char* arg, DosFlags* f)
{
    for (const Switch& s : kSwitches) {
        if (!PrefixMatch(arg, s.text)) continue;
        if (s.flag == NULL) return SW_HELP;
        f->*s.flag = 1;
        return SW_OK;
    }
    return SW_INVALID;
}

int ParseArguments(int argc, char** argv, DosFlags* f, int* stop)
{
    for (int i = 1; i < argc; i++) {
        int r = ParseSwitch(argv[i], f);
        if (r != SW_OK) {
            if (stop) *stop = i;
            return r;
        }
    }
    return SW_OK;
}

/* Bit 0 is the bit that has the Windows program remove its extraction
 * folder; here it removes the unpacked files.  Bit 1 (the Windows dialog)
 * is not read. */
void ApplyOptionWord(uint32_t dwOption, DosFlags* f)
{
    if (dwOption & OPTION_REMOVE_FOLDER) f->CLEANUP = 1;
    for (int k = 0; k < SWITCH_PRESET_COUNT; k++)
        if (dwOption & OPTION_BIT_OF(k)) f->*kFlags[k] = 1;
}
