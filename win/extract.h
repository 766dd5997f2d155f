/* extract.h -- state shared by the dialog's set-up and the worker
 *
 * The set-up fills everything here before the worker starts; afterwards the
 * dialog's thread changes only g_bAbort.
 */
#ifndef FLASHPACK_EXTRACT_H
#define FLASHPACK_EXTRACT_H

#include <windows.h>

#include <atomic>

#include "setinfo.h"

extern char g_szResultFile[MAX_PATH];
extern HINSTANCE g_hInstance;
extern char g_szTitle[200];
extern HICON g_hIconLarge;
extern HICON g_hIconBrowse;
extern SetInfo setinfo;
extern DWORD g_dwOption;
extern char g_szTargetDir[MAX_PATH];
extern std::atomic<int> g_bAbort;
extern HANDLE g_hWorkerThread;
extern DWORD g_dwWorkerThreadId;
/* The user picked the target folder: option bit 0 then removes only what
 * the run extracted, not the folder. */
extern BOOL g_bTargetPicked;

/* The worker; its argument is the dialog's window. */
DWORD WINAPI ExtractThreadProc(LPVOID dialog);

/* Removes a file or a folder with everything in it when the path exists;
 * never follows a link or junction out of the folder.  1 on success. */
int DeleteIfExists(const char* path);

/* Option record from resource 2003; its option word. */
DWORD LoadOptionRecord();

/* Writes FlashResult into the result file. */
void WriteFlashResult(const char* value);

/* Message boxes of the run: no owner, the program title as caption. */
void ErrorBox(const char* text);

/* A setting of the test build from its environment (FLASHPACK_TEST_...);
 * the shipped program holds neither the name nor the code, only `fallback`. */
#ifdef FLASHPACK_FAULT_TEST
DWORD TestSetting(const char* name, DWORD fallback);
#define TEST_SETTING(name, fallback) TestSetting(name, fallback)
#else
#define TEST_SETTING(name, fallback) (fallback)
#endif

/* Refusals of our own for what would not fit its buffer. */
extern const char kMsgPathTooLong[];
extern const char kMsgCommandTooLong[];
#endif
