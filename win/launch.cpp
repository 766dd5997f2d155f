/* launch.cpp -- the ME query, the flash utility's run, its registry result
 * and the restart */
#include "launch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "decisions.h"
#include "runstate.h"
#include "switches.h"
#include "testhooks.h"

/* The ME tool gets this long to write its report (the test build may
 * shorten it). */
static const DWORD kMEToolWaitMs = 30000;
/* Longest report read; the line sought is near its start. */
static const size_t kMEReportMax = 1 << 20;
/* CreateProcess takes at most 32,767 characters. */
static const size_t kCommandLineMax = 32767;

/* A record field as a terminated text, whatever its bytes. */
template <size_t N>
static void FieldText(const char (&field)[N], char (&out)[N + 1])
{
    size_t n = strnlen(field, N);
    memcpy(out, field, n);
    out[n] = 0;
}

/* Starts `app` (a full path) with `cmdLine`; the window hidden when asked. */
static BOOL StartProgram(const char* app, char* cmdLine, const char* folder, BOOL hidden, PROCESS_INFORMATION* pi)
{
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (hidden) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }
    memset(pi, 0, sizeof *pi);
    return CreateProcessA(app, cmdLine, NULL, NULL, FALSE, 0, NULL, folder, &si, pi);
}

static int QueryMEVersion(const char* folder, char* out)
{
    strcpy(out, kNoMEVersion);
    char app[MAX_PATH], cmdLine[MAX_PATH + 64], report[MAX_PATH];
    if (snprintf(app, sizeof app, "%sMEInfoWin.exe", folder) >= (int)sizeof app ||
        snprintf(report, sizeof report, "%sMeVer.txt", folder) >= (int)sizeof report ||
        !BuildMEInfoCommandLine(folder, cmdLine, sizeof cmdLine))
        return 0;
    PROCESS_INFORMATION pi;
    if (StartProgram(app, cmdLine, NULL, TRUE, &pi)) {
        /* A report read before the tool has written it gives a wrong
         * current version; a tool that hangs is stopped. */
        DWORD bound = TestSetting(TEST_ME_WAIT_MS, kMEToolWaitMs);
        if (WaitForSingleObject(pi.hProcess, bound) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    FILE* f = fopen(report, "r");
    if (f == nullptr) return 0;
    char* text = (char*)malloc(kMEReportMax);
    size_t len = text ? fread(text, 1, kMEReportMax, f) : 0;
    fclose(f);
    int found = text && MeVersionFromReport(text, len, out, MAX_PATH);
    free(text);
    return found;
}

static LONG GetRegistryDword(const char* subkey, const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return -1;
    DWORD value = 0, size = sizeof value;
    LONG rc = RegQueryValueExA(key, name, NULL, NULL, (BYTE*)&value, &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? (LONG)value : -1;
}

WorkerNext LaunchFlashUtility(WorkerState& w)
{
    char curME[MAX_PATH];
    memset(curME, 0, sizeof curME);
    QueryMEVersion(g_szTargetDir, curME);

    char exe[sizeof setinfo.szAutoExecFile + 1], bin[sizeof setinfo.szBinFile + 1];
    char bios[sizeof setinfo.szBiosInfo + 1], newME[sizeof setinfo.szMEVersion + 1];
    FieldText(setinfo.szAutoExecFile, exe);
    FieldText(setinfo.szBinFile, bin);
    FieldText(setinfo.szBiosInfo, bios);
    FieldText(setinfo.szMEVersion, newME);
    w.dwCurrent = w.dwCount ? w.dwCount - 1 : 0;   /* the walk starts at the last entry */

    g_dwOption = HandedOnWord(g_dwOption, SwitchFlags);
    FlashLaunch in = {g_szTargetDir, exe, bin, bios, curME, newME, g_dwOption};
    size_t need = FlashCommandLineSize(in);
    char app[MAX_PATH];
    if (need == 0 || need > kCommandLineMax + 1) {
        ErrorBox(kMsgCommandTooLong);
        return NEXT_ROLLBACK;
    }
    if (snprintf(app, sizeof app, "%s%s", g_szTargetDir, exe) >= (int)sizeof app) {
        ErrorBox(kMsgPathTooLong);
        return NEXT_ROLLBACK;
    }
    /* The dialog's thread lets the worker close the run after the dialog has
     * ended (cancel mode, the Cancel command): such a run never goes on to
     * start the flash utility. */
    if (g_bAbort.load() == 1) return NEXT_CLOSING;
    char* cmdLine = (char*)calloc(need, 1);
    if (cmdLine == nullptr || !BuildFlashCommandLine(in, cmdLine, need)) {
        free(cmdLine);
        ErrorBox(kMsgCommandTooLong);
        return NEXT_ROLLBACK;
    }

    ShowWindow(w.hDlg, SW_HIDE);
    PROCESS_INFORMATION pi;
    if (!StartProgram(app, cmdLine, g_szTargetDir, FALSE, &pi)) {
        free(cmdLine);
        ErrorBox("Fail to launch program, process aborted!");
        return NEXT_ROLLBACK;
    }
    w.bLaunched = TRUE;
    DWORD waited = WaitForSingleObject(pi.hProcess, INFINITE);
    if (SwitchFlags.DEBUG) ErrorBox(WaitResultText(waited));
    w.lStatus = GetRegistryDword("Software\\BIOSFLASH", "RtnStatus");
    w.lReboot = GetRegistryDword("Software\\BIOSFLASH", "RtnReboot");
    if (w.bDirSaved) {
        SetCurrentDirectoryA(w.szSavedDir);
        w.bDirSaved = FALSE;
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    free(cmdLine);
    return NEXT_CLOSING;
}

static int RestartSystem()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
    TOKEN_PRIVILEGES tp;
    memset(&tp, 0, sizeof tp);
    LookupPrivilegeValueA(NULL, "SeShutdownPrivilege", &tp.Privileges[0].Luid);
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token, FALSE, &tp, 0, NULL, NULL);
    DWORD err = GetLastError();
    CloseHandle(token);
    if (err != 0) return 0;
    return ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0x80020003) ? 1 : 0;
}

void HandOffResult(const WorkerState& w)
{
    WriteFlashResult(FlashResultText(w.lStatus));
    switch (DecideRestart(SwitchFlags, w.lStatus, w.lReboot)) {
    case RESTART_NOW:
        RestartSystem();
        break;
    case RESTART_ASK:
        if (MessageBoxA(NULL, "Reboot the computer, Yes or No?", "Flash BIOS", MB_YESNO | MB_ICONQUESTION) == IDYES)
            RestartSystem();
        break;
    case RESTART_NONE:
        break;
    }
}
