/* flash.cpp -- the flash utility's run, the clean-up and the restart */
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "flashcmd.h"
#include "stages.h"
#include "tables.h"

/* The utility is started the way the interpreter would start it, but a
 * program file directly: the interpreter would lose its exit status, the
 * only sign of success.  The interpreter's length limit stays. */
int16_t RunFlashUtility(int16_t kind, const char* prog, const char* tail, const char* cmd)
{
    if (kind < 0) return -1;
    if (kind == PROGRAM_DIRECT) return (int16_t)rt_spawn(prog, tail);
    printf("\nA batch file gives no exit status: only the interpreter's failure counts.\n");
    return (int16_t)rt_system(cmd);
}

void RestartMachine(void)
{
    fflush(stdout);
    rt_restart();
}

/* The reason, behind "\nThe flash utility ". */
const char* FlashFailureText(int16_t result)
{
    switch (result) {
    case RT_EXEC_NO_MEMORY: return "has no memory to start.";
    case RT_EXEC_NOT_FOUND:
    case RT_EXEC_NO_PATH: return "was not found.";
    case RT_EXEC_BAD_FORMAT: return "is no DOS program.";
    case RT_CHILD_BREAK: return "was stopped by Ctrl-Break.";
    case RT_CHILD_CRITICAL: return "hit a disk error.";
    }
    return result > 0 ? "gave exit code %d." : "cannot be run.";
}

/* Only option bit 0 removes the unpacked files (DeleteFiles takes 1 alone);
 * without it they stay for the user.  The debug texts, slips included, are
 * the ones users know.  The waits leave the last lines on the screen for a
 * moment before a restart clears it. */
void CleanUpAfterFlash(const DosFlags* f)
{
    RemoveWorkFile(WORK_WASTE);
    if (f->DEBUG) {
        printf("%s", DeleteFiles(f->CLEANUP) == 0 ? "\nThe files remove." : "\nThe files not remove");
        rt_sleep_s(5);
    } else {
        DeleteFiles(f->CLEANUP);
    }
    rt_sleep_s(1);
}
