/* flashcmd.cpp -- the DOS flash utility's command line */
#include "flashcmd.h"

#include <string.h>

#include "text.h"

int AppendClipped(char* dst, size_t cap, const char* src)
{
    size_t n = strnlen(dst, cap);
    if (n >= cap) return 0;
    size_t room = cap - 1 - n, len = strlen(src);
    size_t take = len < room ? len : room;
    memcpy(dst + n, src, take);
    dst[n + take] = 0;
    return take == len;
}

const char kProgramLookup[PROGRAM_LOOKUP_COUNT][5] = {".COM", ".EXE", ".BAT"};

int ProgramKindOf(const char* name)
{
    const char* dot = strrchr(name, '.');
    if (dot == NULL) return *name ? PROGRAM_BARE : PROGRAM_NONE;
    if (dot == name) return PROGRAM_NONE;
    if (EqualIgnoringCase(dot, ".EXE", 5) || EqualIgnoringCase(dot, ".COM", 5)) return PROGRAM_DIRECT;
    return EqualIgnoringCase(dot, ".BAT", 5) ? PROGRAM_BATCH : PROGRAM_NONE;
}

const char* SplitCommand(const char* cmd, char* word, size_t cap)
{
    while (*cmd == ' ') cmd++;
    size_t n = 0;
    while (cmd[n] && cmd[n] != ' ') n++;
    if (n >= cap) n = 0;
    memcpy(word, cmd, n);
    word[n] = 0;
    return cmd + n;
}



int BuildFlashCommand(char* cmd, size_t cap, const char* binFile, const DosFlags* f,
                      int16_t meUpdate)
{
    /* At most 260 characters: the record's field may fill its width with
     * no terminator. */
    char bin[261];
    size_t n = strnlen(binFile, 260);
    memcpy(bin, binFile, n);
    bin[n] = 0;

    /* Two blanks between the image and the switches: the tail the flash
     * utility has always been given, which batch files and logs compare. */
    int ok = AppendClipped(cmd, cap, " ");
    ok &= AppendClipped(cmd, cap, bin);
    ok &= AppendClipped(cmd, cap, " ");
    ok &= AppendClipped(cmd, cap, " /P /B /ICLC");
    /* Bit 8 and bit 9 each give " /N", so it can stand twice: one text
     * per flag, the command the flash utility has always been given. */
    if (f->NOREBOOT) ok &= AppendClipped(cmd, cap, " /N");
    if (f->PASS_R) ok &= AppendClipped(cmd, cap, " /R");
    else if (f->PASS_N) ok &= AppendClipped(cmd, cap, " /N");
    /* " /K" programs every non-critical block: the numbered ones, which
     * may come together, would add nothing to it.  The utility is given
     * one set of CMOS defaults to load, the first set flag's. */
    if (f->K) {
        ok &= AppendClipped(cmd, cap, " /K");
    } else {
        if (f->K0) ok &= AppendClipped(cmd, cap, " /K0");
        if (f->K1) ok &= AppendClipped(cmd, cap, " /K1");
        if (f->K2) ok &= AppendClipped(cmd, cap, " /K2");
    }
    if (f->L0) ok &= AppendClipped(cmd, cap, " /L0");
    else if (f->L1) ok &= AppendClipped(cmd, cap, " /L1");
    else if (f->L2) ok &= AppendClipped(cmd, cap, " /L2");
    else if (f->L3) ok &= AppendClipped(cmd, cap, " /L3");
    if (f->MEUF && meUpdate) ok &= AppendClipped(cmd, cap, " /MEUF");
    return ok;
}
