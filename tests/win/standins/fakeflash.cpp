/* fakeflash.cpp -- stands in for the Windows flash utility.
 *
 * Records when it started (system time, 100 ns units), its command line,
 * current folder and that folder's ACL in flasher.log, and whether it finds the image its
 * first argument names (through the ANSI calls, as an older tool would);
 * waits for the file [flasher] hold names (if any), and writes RtnStatus
 * and RtnReboot as [flasher] status and reboot say (-1: leave the value
 * alone).  With [flasher] handoff=1 it leaves all that after the start
 * record to a console child of its own (started without a console window)
 * and ends at once; the child waits [flasher] delay milliseconds first.
 * [flasher] crash=1: a processor fault right after those records, before
 * anything is written.  [flasher] type=sz or qword: RtnStatus and RtnReboot
 * written as REG_SZ text or REG_QWORD in place of REG_DWORD.  [flasher]
 * helper=1: a console child of its own stays in the utility's job, waiting
 * (60 s at most) for the file [flasher] helper_hold names, after the utility
 * has written its values and ended, then makes helper.done.
 */
#include <string.h>

#include "standin.h"

#include <sddl.h>

/* The ACL of the current folder in the descriptor language, "none" when
 * it has none to show. */
static void RecordFolderAcl()
{
    char cwd[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof cwd, cwd);
    HANDLE dir = CreateFileA(cwd, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    char sd[4096];
    DWORD need = 0;
    LPSTR text = NULL;
    if (dir != INVALID_HANDLE_VALUE &&
        GetKernelObjectSecurity(dir, DACL_SECURITY_INFORMATION, (PSECURITY_DESCRIPTOR)sd, sizeof sd, &need) &&
        ConvertSecurityDescriptorToStringSecurityDescriptorA((PSECURITY_DESCRIPTOR)sd, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, NULL)) {
        AppendRecord("flasher.log", "cwd_acl", text);
        LocalFree(text);
    } else {
        AppendRecord("flasher.log", "cwd_acl", "none");
    }
    if (dir != INVALID_HANDLE_VALUE) CloseHandle(dir);
}

static void SetValue(HKEY key, const char* name, int value)
{
    if (value == -1) return;
    char type[16];
    SettingText("flasher", "type", type, sizeof type);
    DWORD v = (DWORD)value;
    unsigned long long q = (unsigned long long)value;
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    if (strcmp(type, "sz") == 0)
        RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1);
    else if (strcmp(type, "qword") == 0)
        RegSetValueExA(key, name, 0, REG_QWORD, (const BYTE*)&q, sizeof q);
    else
        RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&v, sizeof v);
}

/* A small address, never mapped, read at run time so that the store stays. */
static volatile ULONG_PTR g_nowhere = 16;

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--helper") == 0) {
        char hold[MAX_PATH];
        SettingText("flasher", "helper_hold", hold, sizeof hold);
        for (int i = 0; hold[0] && i < 1200 && GetFileAttributesA(hold) == INVALID_FILE_ATTRIBUTES; i++) Sleep(50);
        AppendRecord("flasher.log", "helper", "done");
        fclose(fopen(CONTROL_DIR "helper.done", "wb"));
        return 0;
    }
    BOOL child = argc > 1 && strcmp(argv[1], "--child") == 0;
    if (!child) {
        RecordStart("flasher.log");
        AppendRecord("flasher.log", "image",
                     argc > 1 && GetFileAttributesA(argv[1]) != INVALID_FILE_ATTRIBUTES ? "found" : "missing");
        RecordFolderAcl();
        if (Setting("flasher", "crash", 0)) *(volatile int*)g_nowhere = 0;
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
    if (!child && Setting("flasher", "helper", 0))
        AppendRecord("flasher.log", "helper", StartChild("--helper", FALSE) ? "started" : "failed");
    AppendRecord("flasher.log", "done", child ? "child" : "1");
    return Setting("flasher", "exit", 0);
}
