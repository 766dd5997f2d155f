/* flashcmd.h -- the DOS flash utility's command line */
#ifndef FLASHDOS_FLASHCMD_H
#define FLASHDOS_FLASHCMD_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "pkglimits.h"
#include "switches.h"

/* Appends the image name and the switches to the utility's name already in
 * cmd (a buffer of cap bytes).  Gives 0 when the command would not fit: cmd
 * then holds as much as fits. */
int BuildFlashCommand(char* cmd, size_t cap, const char* binFile, const DosFlags* f,
                      int16_t meUpdate);

/* How the interpreter runs a program name, by its extension (letter case
 * ignored): ".EXE" and ".COM" directly, ".BAT" through itself, a name
 * without one after looking it up as NAME.COM, NAME.EXE, NAME.BAT.  Any
 * other file would be loaded as code: it is not run at all. */
enum ProgramKind { PROGRAM_NONE, PROGRAM_DIRECT, PROGRAM_BATCH, PROGRAM_BARE };
int ProgramKindOf(const char* name);

/* The extensions a name without one is looked up with, in this order. */
enum { PROGRAM_LOOKUP_COUNT = 3 };   /* .COM, .EXE, .BAT: the interpreter's order */
extern const char kProgramLookup[PROGRAM_LOOKUP_COUNT][5];

/* Copies the command's first word into word (cap bytes; "" when it does not
 * fit) and gives what follows it, the command tail. */
const char* SplitCommand(const char* cmd, char* word, size_t cap);

/* How a built command runs: the kind of program file it names
 * (PROGRAM_DIRECT or PROGRAM_BATCH; a name without an extension looked up as
 * the interpreter would, through exists), that file's name in prog
 * (DOS_COMMAND_MAX + 1 bytes) and the command tail in *tail.  When it does
 * not run, a FlashRunFault: the command did not fit its buffer (complete is
 * 0), is longer than the interpreter takes, or names no program file.
 * Inline, as the decisions in identity.h are. */
enum FlashRunFault { FLASH_CUT = -1, FLASH_TOO_LONG = -2, FLASH_NOT_PROGRAM = -3 };
typedef int (*FileExists)(const char* name, void* ctx);
static inline int16_t ResolveFlashCommand(const char* cmd, int complete, FileExists exists, void* ctx,
                                          char* prog, const char** tail)
{
    if (!complete) return FLASH_CUT;
    if (strlen(cmd) > DOS_COMMAND_MAX) return FLASH_TOO_LONG;
    *tail = SplitCommand(cmd, prog, DOS_COMMAND_MAX + 1 - 4);   /* room for ".EXE" */
    int kind = ProgramKindOf(prog);
    size_t n = strlen(prog);
    for (int i = 0; kind == PROGRAM_BARE && i < PROGRAM_LOOKUP_COUNT; i++) {
        strcpy(prog + n, kProgramLookup[i]);
        if (exists(prog, ctx)) kind = ProgramKindOf(prog);
    }
    return kind == PROGRAM_DIRECT || kind == PROGRAM_BATCH ? (int16_t)kind : (int16_t)FLASH_NOT_PROGRAM;
}

/* How a run ends once the utility has succeeded and the files are cleaned
 * up: exit code 0 at once, a restart at once, or the restart question.  Bit
 * 8 told the utility not to restart; "/reboot" has the program restart after
 * its clean-up all the same.  Inline, as the decisions in identity.h are. */
enum FlashEnding { END_EXIT, END_RESTART, END_ASK };
static inline int EndAfterFlash(const DosFlags* f)
{
    if (f->NOREBOOT && !f->REBOOT) return END_EXIT;
    return f->NOPAUSE ? END_RESTART : END_ASK;
}

/* Appends src to the text in dst (cap bytes); 0 when it had to be cut. */
int AppendClipped(char* dst, size_t cap, const char* src);

#endif
