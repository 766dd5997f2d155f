/* fakeflash.cpp -- stands in for the Windows flash utility.
 *
 * Records when it started (system time, 100 ns units), its command line
 * and current folder in flasher.log, and whether it finds the image its
 * first argument names (through the ANSI calls, as an older tool would);
 * waits for the file [flasher] hold names (if any), and writes RtnStatus
 * and RtnReboot as [flasher] status and reboot say (-1: leave the value
 * alone).  With [flasher] handoff=1 it leaves all that after the start
 * record to a console child of its own (started without a console window)
 * and ends at once; the child waits [flasher] delay milliseconds first.
 */
#include <string.h>

#include "standin.h"

static void SetValue(HKEY key, const char* name, int value)
{
    if (value == -1) return;
    DWORD v = (DWORD)value;
    RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&v, sizeof v);
}

int main(int argc, char** argv)
{
    BOOL child = argc > 1 && strcmp(argv[1], "--child") == 0;
    if (!child) {
        RecordStart("flasher.log");
        AppendRecord("flasher.log", "image",
                     argc > 1 && GetFileAttributesA(argv[1]) != INVALID_FILE_ATTRIBUTES ? "found" : "missing");
        if (Setting("flasher", "handoff", 0)) {
            AppendRecord("flasher.log", "handed", StartChild("--child", FALSE) ? "1" : "failed");
            return 0;
        }
    }
    WaitForHold("flasher");
    Sleep((DWORD)Setting("flasher", "delay", 0));

    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\BIOSFLASH", 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) ==
        ERROR_SUCCESS) {
        SetValue(key, "RtnStatus", Setting("flasher", "status", -1));
        SetValue(key, "RtnReboot", Setting("flasher", "reboot", -1));
        RegCloseKey(key);
    }
    AppendRecord("flasher.log", "done", child ? "child" : "1");
    return Setting("flasher", "exit", 0);
}
