/* flashcmd.h -- the DOS flash utility's command line */
#ifndef FLASHDOS_FLASHCMD_H
#define FLASHDOS_FLASHCMD_H

#include <stddef.h>
#include <stdint.h>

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
enum { PROGRAM_LOOKUP_COUNT = 3 };
extern const char kProgramLookup[PROGRAM_LOOKUP_COUNT][5];

/* Copies the command's first word into word (cap bytes; "" when it does not
 * fit) and gives what follows it, the command tail. */
const char* SplitCommand(const char* cmd, char* word, size_t cap);

/* How a built command runs: FLASH_RUNS, or why it does not (it did not
 * fit its buffer, complete being 0; it is longer than the interpreter takes;
 * its first word names no program file).  A name without an extension is
 * looked up as the interpreter would, through exists; prog receives the
 * program file's name (DOS_COMMAND_MAX + 1 bytes), tail points to the
 * command tail inside cmd. */
enum FlashRunFault { FLASH_RUNS, FLASH_CUT, FLASH_TOO_LONG, FLASH_NOT_PROGRAM };
typedef int (*FileExists)(const char* name, void* ctx);
struct FlashRun {
    int16_t fault;     /* FlashRunFault */
    int16_t kind;      /* ProgramKind of prog */
    const char* tail;
};
FlashRun ResolveFlashCommand(const char* cmd, int complete, FileExists exists, void* ctx, char* prog);

/* How a run ends once the utility has succeeded and the files are cleaned
 * up: exit code 0 at once, a restart at once, or the restart question.  Bit
 * 8 told the utility not to restart; "/reboot" has the program restart after
 * its clean-up all the same. */
enum FlashEnding { END_EXIT, END_RESTART, END_ASK };
int EndAfterFlash(const DosFlags* f);

/* Appends src to the text in dst (cap bytes); 0 when it had to be cut. */
int AppendClipped(char* dst, size_t cap, const char* src);

#endif
