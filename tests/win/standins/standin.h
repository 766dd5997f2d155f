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

#endif
