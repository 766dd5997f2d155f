/* testhooks.h -- where the Wine tests' build of the program steps in
 *
 * The shipped program links testhooks_none.cpp, whose hooks do nothing and
 * hold no setting's name; flashpack-win-faulttest links the test build's
 * hooks (tests/win/testhooks_fault.cpp) instead.
 */
#ifndef FLASHPACK_TESTHOOKS_H
#define FLASHPACK_TESTHOOKS_H

#include <windows.h>

#include <shlobj.h>

/* Settings a test may change. */
enum TestSettingId {
    TEST_FIRST_TICK_MS,   /* the delay before the worker starts */
    TEST_ME_WAIT_MS,      /* how long the ME tool may run */
    TEST_ME_MIN_MS,       /* how long the ME tool is waited at least */
    TEST_FINISH_WAIT_MS,  /* how long a worker may finish after the dialog */
    TEST_FLASH_JOB_WAIT_MS  /* how long the flash utility's job is waited after the utility */
};

/* The setting's value in a test, `fallback` otherwise. */
DWORD TestSetting(TestSettingId id, DWORD fallback);

/* After each entry's copy into the target folder, its file name given. */
void TestEntryCopied(const char* name);

/* The folder browser's callback, or null. */
BFFCALLBACK TestBrowseCallback();

#endif
