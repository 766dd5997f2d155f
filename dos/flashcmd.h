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

/* Whether the command's first word names a program file that DOS starts
 * directly: a name ending in ".EXE" or ".COM", letter case ignored.  DOS
 * would load any other file (the image, a batch file) as code. */
int NamesProgram(const char* cmd);

/* Appends src to the text in dst (cap bytes); 0 when it had to be cut. */
int AppendClipped(char* dst, size_t cap, const char* src);

#endif
