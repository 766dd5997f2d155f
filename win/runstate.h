/* runstate.h -- state shared by the dialog's set-up and the worker
 *
 * The set-up fills everything here before the worker starts; afterwards the
 * dialog's thread changes only g_bAbort, and the worker only the two marks
 * the dialog's thread reads when it lets the worker finish.  Paths are wide
 * text: any folder name works, whatever the ANSI code page holds.
 */
#ifndef FLASHPACK_RUNSTATE_H
#define FLASHPACK_RUNSTATE_H

#include <windows.h>

#include <atomic>

#include "setinfo.h"

extern wchar_t g_szResultFile[MAX_PATH];
extern HINSTANCE g_hInstance;
extern char g_szTitle[200];
extern SetInfo setinfo;
extern DWORD g_dwOption;
extern wchar_t g_szTargetDir[MAX_PATH];
/* The set-up's own extraction folder, held open while the run may use it
 * (INVALID_HANDLE_VALUE once let go, or when the user picked a folder). */
extern HANDLE g_hTargetHeld;
extern std::atomic<int> g_bAbort;
/* The user picked the target folder: option bit 0 then removes only what
 * the run extracted, not the folder. */
extern BOOL g_bTargetPicked;
/* Set by the worker: a message box of the run is up; the flash utility has
 * been started. */
extern std::atomic<int> g_nBoxesUp;
extern std::atomic<int> g_bFlashStarted;
/* The flash utility runs now: the machine must not be shut down. */
extern std::atomic<int> g_bFlashRunning;

/* Writes FlashResult into the result file; the value written last (a text
 * that lives as long as the program) stays in g_pszFlashResult. */
void WriteFlashResult(const char* value);
extern std::atomic<const char*> g_pszFlashResult;
/* An extract-only package extracted all its files. */
extern std::atomic<int> g_bExtractedOnly;

/* Names in the result file a folder that could not be removed. */
void WriteFolderLeft(const char* key, const wchar_t* folder);
/* Any other key of the result file, its value ANSI text. */
void WriteResultText(const char* key, const char* text);
/* Removes an earlier run's result file, read-only or not; FALSE when it
 * stays. */
BOOL RemoveOldResultFile();
/* A write of the result file failed (and was said, once). */
extern std::atomic<int> g_bResultUnwritten;

/* Message boxes of the run: no owner, so that they show when the dialog is
 * kept off the screen too; ErrorBox has the program title as caption and
 * the error icon.  Both count in g_nBoxesUp while shown.  A failure is told
 * in a box, to whoever sits at the machine: the result file holds the
 * result, never the messages. */
int RunBox(const char* text, const char* caption, UINT type);
void ErrorBox(const char* text);

/* Refusals of our own for what would not fit its buffer, or could not be
 * handed to the outside tools. */
extern const char kMsgPathTooLong[];
extern const char kMsgCommandTooLong[];
extern const char kMsgPathUnreadable[];
extern const char kMsgResultUnwritten[];   /* a printf format: the file's path */
extern const char kMsgValuesNotCleared[];
extern const char kMsgTempUnusable[];      /* a printf format: the folder */
extern const char kMsgWriteFailed[];       /* a printf format: the file */
/* The text for a temporary folder where the run's own folder could not be
 * made (too long a path, or a folder missing or not usable). */
void TempFolderFailure(const wchar_t* temp, DWORD err, char* out, size_t size);

#endif
