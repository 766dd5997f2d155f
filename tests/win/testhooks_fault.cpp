/* testhooks_fault.cpp -- the hooks of flashpack-win-faulttest, the program
 * as the Wine tests run it: settings from FLASHPACK_TEST_... in the
 * environment, a processor fault on a payload entry named ZFAULT.DAT and in
 * the folder browser, a hold on an entry named ZHOLD.DAT until the run is
 * aborted, and one on ZSTUCK.DAT that no abort ends. */
#include "testhooks.h"

#include <stdlib.h>
#include <string.h>

#include "runstate.h"

DWORD TestSetting(TestSettingId id, DWORD fallback)
{
    static const char* const kNames[] = {"FLASHPACK_TEST_FIRST_TICK_MS", "FLASHPACK_TEST_ME_WAIT_MS",
                                         "FLASHPACK_TEST_ME_MIN_MS", "FLASHPACK_TEST_FINISH_WAIT_MS",
                                         "FLASHPACK_TEST_FLASH_JOB_WAIT_MS"};
    char value[16];
    DWORD n = GetEnvironmentVariableA(kNames[id], value, sizeof value);
    return n > 0 && n < sizeof value ? (DWORD)strtoul(value, nullptr, 10) : fallback;
}

/* A small address, never mapped; read at run time, so that the write below
 * stays a plain store. */
static volatile ULONG_PTR g_nowhere = 16;

void TestEntryCopied(const char* name)
{
    /* A fault, to show the walk after a fault. */
    if (strcmp(name, "ZFAULT.DAT") == 0) *(volatile int*)g_nowhere = 0;
    /* A hold until the run is aborted (60 s at most), so that a test aborts
     * it at a known step. */
    if (strcmp(name, "ZHOLD.DAT") == 0)
        for (int i = 0; i < 1200 && g_bAbort.load() != 1; i++) Sleep(50);
    /* A worker stuck for 60 s whatever happens, so that a test sees the
     * dialog's thread give up on it. */
    if (strcmp(name, "ZSTUCK.DAT") == 0) Sleep(60000);
}

/* A fault inside the shell's browser as it opens. */
static int CALLBACK FaultingBrowseCallback(HWND, UINT msg, LPARAM, LPARAM)
{
    if (msg == BFFM_INITIALIZED) *(volatile int*)g_nowhere = 0;
    return 0;
}

BFFCALLBACK TestBrowseCallback() { return FaultingBrowseCallback; }
