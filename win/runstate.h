/* runstate.h -- state shared by the dialog's set-up and the worker
 *
 * The set-up fills everything here before the worker starts; afterwards the
 * dialog's thread changes only g_bAbort.
 */
#ifndef FLASHPACK_RUNSTATE_H
#define FLASHPACK_RUNSTATE_H

#include <windows.h>

#include <atomic>

#include "setinfo.h"

extern char g_szResultFile[MAX_PATH];
extern HINSTANCE g_hInstance;
extern char g_szTitle[200];
extern SetInfo setinfo;
extern DWORD g_dwOption;
extern char g_szTargetDir[MAX_PATH];
extern std::atomic<int> g_bAbort;
/* The user picked the target folder: option bit 0 then removes only what
 * the run extracted, not the folder. */
extern BOOL g_bTargetPicked;

/* Writes FlashResult into the result file; the value written last (a text
 * that lives as long as the program) stays in g_pszFlashResult. */
void WriteFlashResult(const char* value);
extern std::atomic<const char*> g_pszFlashResult;
/* An extract-only package extracted all its files. */
extern std::atomic<int> g_bExtractedOnly;

/* Message boxes of the run: no owner, the program title as caption. */
void ErrorBox(const char* text);

/* Refusals of our own for what would not fit its buffer. */
extern const char kMsgPathTooLong[];
extern const char kMsgCommandTooLong[];

#endif
