/* standin.h -- what the stand-ins share: the test's control folder */
#ifndef FLASHPACK_STANDIN_H
#define FLASHPACK_STANDIN_H

#include <windows.h>
#include <stdio.h>

/* The test writes its instructions here and reads the records back. */
#define CONTROL_DIR "C:\\fptest\\"

static inline void AppendRecord(const char* file, const char* key, const char* value)
{
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s%s", CONTROL_DIR, file);
    FILE* f = fopen(path, "ab");
    if (f == NULL) return;
    fprintf(f, "%s=%s\n", key, value);
    fclose(f);
}

/* The system time in 100 ns units, as text. */
static inline void TimeStamp(char* out, size_t size)
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    snprintf(out, size, "%llu", ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

static inline int Setting(const char* section, const char* key, int fallback)
{
    return (int)GetPrivateProfileIntA(section, key, fallback, CONTROL_DIR "control.ini");
}

static inline void SettingText(const char* section, const char* key, char* out, DWORD size)
{
    GetPrivateProfileStringA(section, key, "", out, size, CONTROL_DIR "control.ini");
}

/* Records the start (time, command line, current folder) in `log`. */
static inline void RecordStart(const char* log)
{
    char stamp[32];
    TimeStamp(stamp, sizeof stamp);
    AppendRecord(log, "started", stamp);
    char cwd[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof cwd, cwd);
    AppendRecord(log, "cmd", GetCommandLineA());
    AppendRecord(log, "cwd", cwd);
}

/* Starts this program again with `args`, in the current folder, as a
 * console program without a console window (and outside the job it runs
 * in, with `apart`); TRUE when it runs. */
static inline BOOL StartChild(const char* args, BOOL apart)
{
    char self[MAX_PATH], cmd[2 * MAX_PATH + 32];
    DWORD n = GetModuleFileNameA(NULL, self, sizeof self);
    if (n == 0 || n >= sizeof self) return FALSE;
    snprintf(cmd, sizeof cmd, "\"%s\" %s", self, args);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    DWORD flags = CREATE_NO_WINDOW | (apart ? CREATE_BREAKAWAY_FROM_JOB : 0);
    if (!CreateProcessA(self, cmd, NULL, NULL, FALSE, flags, NULL, NULL, &si, &pi)) return FALSE;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return TRUE;
}

/* Waits (at most 30 s) for the file that [section] hold names, if any. */
static inline void WaitForHold(const char* section)
{
    char hold[MAX_PATH];
    SettingText(section, "hold", hold, sizeof hold);
    for (int i = 0; hold[0] && i < 600 && GetFileAttributesA(hold) == INVALID_FILE_ATTRIBUTES; i++) Sleep(50);
}

#endif
