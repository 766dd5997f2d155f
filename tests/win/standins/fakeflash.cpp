/* fakeflash.cpp -- stands in for the Windows flash utility.
 *
 * Records when it started (system time, 100 ns units), its command line
 * and current folder in flasher.log, waits for
 * the file [flasher] hold names (if any), and writes RtnStatus and
 * RtnReboot as [flasher] status and reboot say (-1: leave the value alone).
 */
#include "standin.h"

static void SetValue(HKEY key, const char* name, int value)
{
    if (value == -1) return;
    DWORD v = (DWORD)value;
    RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&v, sizeof v);
}

int main()
{
    RecordStart("flasher.log");
    WaitForHold("flasher");

    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\BIOSFLASH", 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) ==
        ERROR_SUCCESS) {
        SetValue(key, "RtnStatus", Setting("flasher", "status", -1));
        SetValue(key, "RtnReboot", Setting("flasher", "reboot", -1));
        RegCloseKey(key);
    }
    AppendRecord("flasher.log", "done", "1");
    return Setting("flasher", "exit", 0);
}
