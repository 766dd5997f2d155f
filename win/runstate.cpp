/* runstate.cpp -- the state shared by the set-up and the worker, and the
 * result file and message boxes written through it */
#include "runstate.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "fsutil.h"

wchar_t g_szResultFile[MAX_PATH];
HINSTANCE g_hInstance;
char g_szTitle[200];
SetInfo setinfo;
DWORD g_dwOption;
wchar_t g_szTargetDir[MAX_PATH];
HANDLE g_hTargetHeld = INVALID_HANDLE_VALUE;
std::atomic<int> g_bAbort{0};
BOOL g_bTargetPicked;
std::atomic<const char*> g_pszFlashResult{nullptr};
std::atomic<int> g_bExtractedOnly{0};
std::atomic<int> g_nBoxesUp{0};
std::atomic<int> g_bFlashStarted{0};
std::atomic<int> g_bFlashRunning{0};

const char kMsgPathTooLong[] = "The path is too long, extracting process aborted!";
const char kMsgCommandTooLong[] = "The command line is too long, process aborted!";
const char kMsgResultUnwritten[] = "The result file %s can not be written, the result of this run is not recorded!";
const char kMsgValuesNotCleared[] =
    "The flash utility's result values RtnStatus and RtnReboot can not be cleared, process aborted!";
const char kMsgWriteFailed[] = "Disk full or write error on %s, extracting process aborted!";
const char kMsgTempUnusable[] = "The temporary folder %s is missing or can not be used, extracting process aborted!";

void TempFolderFailure(const wchar_t* temp, DWORD err, char* out, size_t size)
{
    if (err == ERROR_FILENAME_EXCED_RANGE) {
        snprintf(out, size, "%s", kMsgPathTooLong);
        return;
    }
    char path[MAX_PATH * 2];
    if (WideCharToMultiByte(CP_ACP, 0, temp, -1, path, sizeof path, NULL, NULL) == 0) path[0] = 0;
    snprintf(out, size, kMsgTempUnusable, path);
}

const char kMsgPathUnreadable[] = "The folder path holds characters the flash utility can not read, process aborted!";

/* The keys of the result file, in the order they were first written.  The
 * file is written whole each time, under a name of its own beside the
 * result file, and then renamed over it: a reader never sees half of it,
 * and an old result never stands beside a new one. */
struct ResultKey {
    const char* key;
    char value[MAX_PATH * 2];   /* a path's ANSI text: two bytes a character in a double-byte code page */
};
/* Room to spare: a run writes FlashResult, NotRemoved, StagingNotRemoved
 * and StillRunning. */
static ResultKey g_resultKeys[8];
static int g_nResultKeys;
static SRWLOCK g_resultLock = SRWLOCK_INIT;
std::atomic<int> g_bResultUnwritten{0};

static BOOL WriteAll(HANDLE file, const char* text, DWORD n)
{
    DWORD written = 0;
    return WriteFile(file, text, n, &written, NULL) && written == n;
}

/* The whole record to a new file beside the result file, then renamed over
 * it (an old one's read-only attribute cleared first).  FALSE when any
 * step fails; the new file is then removed again. */
static BOOL ReplaceResultFile()
{
    wchar_t temp[MAX_PATH + 16];
    if (swprintf(temp, MAX_PATH + 16, L"%ls.%08lX", g_szResultFile, (unsigned long)GetCurrentProcessId()) < 0)
        return FALSE;
    HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {   /* left by a crashed run */
        SetFileAttributesW(temp, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temp);
        file = CreateFileW(temp, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    }
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    /* The profile-file form the deploying tools read with the profile
     * calls: section FLASHBIOS, one KEY=VALUE line each. */
    BOOL ok = WriteAll(file, "[FLASHBIOS]\r\n", 13);
    for (int i = 0; ok && i < g_nResultKeys; i++) {
        const ResultKey& k = g_resultKeys[i];
        ok = WriteAll(file, k.key, (DWORD)strlen(k.key)) && WriteAll(file, "=", 1) &&
             WriteAll(file, k.value, (DWORD)strlen(k.value)) && WriteAll(file, "\r\n", 2);
    }
    ok = ok && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    if (ok) {
        DWORD attrs = GetFileAttributesW(g_szResultFile);
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesW(g_szResultFile, attrs & ~FILE_ATTRIBUTE_READONLY);
        ok = MoveFileExW(temp, g_szResultFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    if (!ok) DeleteFileW(temp);
    return ok;
}

static void WriteResultKey(const char* key, const char* value)
{
    if (g_szResultFile[0] == 0) return;
    AcquireSRWLockExclusive(&g_resultLock);
    int i = 0;
    while (i < g_nResultKeys && strcmp(g_resultKeys[i].key, key) != 0) i++;
    if (i < (int)(sizeof g_resultKeys / sizeof g_resultKeys[0])) {
        if (i == g_nResultKeys) g_nResultKeys++;
        g_resultKeys[i].key = key;
        snprintf(g_resultKeys[i].value, sizeof g_resultKeys[i].value, "%s", value);
    }
    BOOL ok = ReplaceResultFile();
    ReleaseSRWLockExclusive(&g_resultLock);
    /* Said once: the tools that deploy packages read this file, and the
     * exit status tells them too. */
    if (!ok && g_bResultUnwritten.exchange(1) == 0) {
        char path[MAX_PATH * 2], text[MAX_PATH * 2 + 96];
        if (WideCharToMultiByte(CP_ACP, 0, g_szResultFile, -1, path, sizeof path, NULL, NULL) == 0) path[0] = 0;
        snprintf(text, sizeof text, kMsgResultUnwritten, path);
        ErrorBox(text);
    }
}

BOOL RemoveOldResultFile()
{
    DWORD attrs = GetFileAttributesW(g_szResultFile);
    if (attrs == INVALID_FILE_ATTRIBUTES) return TRUE;
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(g_szResultFile, attrs & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(g_szResultFile) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void WriteFlashResult(const char* value)
{
    g_pszFlashResult = value;
    WriteResultKey("FlashResult", value);
}

void WriteFolderLeft(const char* key, const wchar_t* folder)
{
    /* The file is ANSI text: a folder whose name the code page lacks is
     * named as the tools would read it. */
    char readable[MAX_PATH];
    if (ToolPathOf(folder, readable, sizeof readable) == TOOL_PATH_NONE &&
        WideCharToMultiByte(CP_ACP, 0, folder, -1, readable, sizeof readable, NULL, NULL) == 0)
        readable[0] = 0;
    WriteResultKey(key, readable);
}

void WriteResultText(const char* key, const char* text)
{
    WriteResultKey(key, text);
}

int RunBox(const char* text, const char* caption, UINT type)
{
    g_nBoxesUp++;
    int answer = MessageBoxA(NULL, text, caption, type);
    g_nBoxesUp--;
    return answer;
}

void ErrorBox(const char* text)
{
    RunBox(text, g_szTitle, MB_ICONERROR);
}
