/* flash.cpp -- the flash utility's run, the clean-up and the restart */
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "flashcmd.h"
#include "stages.h"
#include "tables.h"

namespace {

int FileThere(const char* name, void*)
{
    return rt_file_exists(name);
}

/* The utility is started the way the interpreter would start it, but a
 * program file directly: the interpreter would lose its exit status, the
 * only sign of success.  The interpreter's length limit stays. */
int16_t RunCommand(const char* cmd, int complete)
{
    char prog[DOS_COMMAND_MAX + 1];
    const char* tail;
    int16_t kind = ResolveFlashCommand(cmd, complete, FileThere, NULL, prog, &tail);
    if (kind < 0) return -1;
    if (kind == PROGRAM_DIRECT) return (int16_t)rt_spawn(prog, tail);
    printf("\nA batch file gives no exit status: only the interpreter's failure counts.\n");
    return (int16_t)rt_system(cmd);
}

void Restart(void)
{
    fflush(stdout);
    rt_restart();
}

}  // namespace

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

int FlashAndFinish(SetInfo* si, const DosFlags* f, int16_t meUpdate)
{
    char* cmd = si->szAutoExecFileDOS;
    int complete = BuildFlashCommand(cmd, sizeof si->szAutoExecFileDOS, si->szBinFile, f, meUpdate);
    if (f->DEBUG) printf("\nsetinfo.szAutoExecFileDOS : %s\n", cmd);
    printf("\nInvoke the exe file!\n");
    fflush(stdout);
    /* The utility is never interrupted by this program: it gets DOS's own
     * Ctrl-C and critical-error handling. */
    rt_handlers_restore();
    ret = RunCommand(cmd, complete);
    rt_handlers_install();
    if (ret != 0) {
        printf("\nThe flash utility ");
        printf(FlashFailureText(ret), ret);
        printf("\n%s run fail.\n", cmd);
        DeleteFiles(1);
        return 1;
    }

    RemoveWorkFile(WORK_WASTE);
    if (f->DEBUG) {
        printf("%s", DeleteFiles(f->CLEANUP) == 0 ? "\nThe files remove." : "\nThe files not remove");
        rt_sleep_s(5);
    } else {
        DeleteFiles(f->CLEANUP);
    }
    rt_sleep_s(1);

    int ending = EndAfterFlash(f);
    if (ending == END_EXIT) return 0;
    if (ending == END_RESTART) Restart();
    printf("\nReboot the computer, Yes or No ?");
    for (;;) {
        fflush(stdout);
        int key = rt_getkey();
        if (key == 'y' || key == 'Y') {
            putchar(key);
            Restart();
        }
        if (key == 'n' || key == 'N') {
            putchar(key);
            return 0;
        }
        /* Input that gives no answer (NUL, a file that has ended): the
         * safe answer. */
        if (key < 0) {
            printf("\nNo answer: not restarted.");
            return 0;
        }
        rt_beep();
    }
}
