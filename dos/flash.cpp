/* flash.cpp -- the flash utility's run, the clean-up and the restart */
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "flashcmd.h"
#include "stages.h"
#include "tables.h"

namespace {

/* The utility is started directly: the interpreter would lose its exit
 * status, the only sign of success.  The interpreter's length limit stays,
 * and only a program file is started (an empty utility name would leave the
 * image as the first word). */
int16_t RunCommand(const char* cmd, int complete)
{
    if (!complete || strlen(cmd) > DOS_COMMAND_MAX || !NamesProgram(cmd)) return -1;
    return (int16_t)rt_spawn(cmd);
}

void Restart(void)
{
    fflush(stdout);
    rt_restart();
}

}  // namespace

int FlashAndFinish(SetInfo* si, const DosFlags* f, int16_t meUpdate)
{
    char* cmd = si->szAutoExecFileDOS;
    int complete = BuildFlashCommand(cmd, sizeof si->szAutoExecFileDOS, si->szBinFile, f, meUpdate);
    if (f->DEBUG) printf("\nsetinfo.szAutoExecFileDOS : %s\n", cmd);
    printf("\nInvoke the exe file!\n");
    fflush(stdout);
    ret = RunCommand(cmd, complete);
    if (ret != 0) {
        printf("\n%s run fail.\n", cmd);
        DeleteFiles(1);
        remove(kWasteFile);
        return 1;
    }

    remove(kWasteFile);
    if (f->DEBUG) {
        printf("%s", DeleteFiles(f->CLEANUP) == 0 ? "\nThe files remove." : "\nThe files not remove");
        rt_sleep_s(5);
    } else {
        DeleteFiles(f->CLEANUP);
    }
    rt_sleep_s(1);

    if (f->NOREBOOT) return 0;
    if (f->NOPAUSE) Restart();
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
        /* A redirected input that has ended gives no answer: no restart. */
        if (key < 0) return 0;
        rt_beep();
    }
}
