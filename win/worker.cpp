/* worker.cpp -- the worker thread: both packages from the resources into
 * the target folder, the image verified, then the launch or the end */
#include "worker.h"

#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "decisions.h"
#include "faults.h"
#include "fsutil.h"
#include "launch.h"
#include "resource.h"
#include "runstate.h"
#include "setinfo.h"
#include "switches.h"
#include "testhooks.h"
#include "zlibengn.h"

static WorkerState g_work;

/* --- the display ------------------------------------------------------ */

static void ShowText(int id, const char* text)
{
    SetDlgItemTextA(g_work.hDlg, id, text);
    UpdateWindow(GetDlgItem(g_work.hDlg, id));
}

static void ShowBar(int pos)
{
    SendDlgItemMessageA(g_work.hDlg, IDC_PROGRESS, PBM_SETPOS, (WPARAM)pos, 0);
    UpdateWindow(GetDlgItem(g_work.hDlg, IDC_PROGRESS));
}

static void ShowPercent(int pct)
{
    char text[16];
    snprintf(text, sizeof text, "%ld%%", (long)pct);
    ShowBar(pct);
    ShowText(IDC_PERCENT, text);
}

static void ShowStep(int pct, const char* status)
{
    ShowPercent(pct);
    ShowText(IDC_STATUS, status);
}

static void InfoBox(const char* text)
{
    MessageBoxA(NULL, text, g_szTitle, MB_ICONINFORMATION);
}

static BOOL Aborted() { return g_bAbort.load() == 1; }

static void CloseOpenFile(WorkerState& w)
{
    if (w.hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(w.hFile);
        w.hFile = INVALID_HANDLE_VALUE;
    }
}

static BOOL Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

/* --- staging names ---------------------------------------------------- */

/* A and B directly in T, named from fresh tick readings; stale files of
 * those names are removed. */
static BOOL NameStagingFiles(WorkerState& w)
{
    char hex[16];
    snprintf(hex, sizeof hex, "%08X", (unsigned)GetTickCount());
    strcpy(w.szPacked, w.szTemp);
    if (!AppendWhole(w.szPacked, sizeof w.szPacked, hex)) return FALSE;
    snprintf(hex, sizeof hex, "%08X", (unsigned)ExpandedUnique(GetTickCount()));
    strcpy(w.szExpanded, w.szTemp);
    if (!AppendWhole(w.szExpanded, sizeof w.szExpanded, hex)) return FALSE;
    DeleteFileA(w.szPacked);
    DeleteFileA(w.szExpanded);
    return TRUE;
}

static void ForgetStagingFiles(WorkerState& w)
{
    w.szPacked[0] = 0;
    w.szExpanded[0] = 0;
}

/* --- one package ------------------------------------------------------ */

struct PackageText {
    int id;
    const char* decompressFailed;
};
static const PackageText kPackages[] = {
    {RES_WIN_TOOLS, "Fail to decompress the WINFLSAH data, extracting process aborted!"},
    {RES_IMAGE, "Fail to decompress the BINFILE data, extracting process aborted!"},
};

static void ReleasePayload(WorkerState& w)
{
    free(w.pPayload);
    w.pPayload = nullptr;
    w.dwPayloadSize = 0;
}

static void ReleaseDirectory(WorkerState& w)
{
    free(w.pDir);
    free(w.pCopied);
    w.pDir = nullptr;
    w.pCopied = nullptr;
    w.dwCount = 0;
}

/* Stages the resource's stream in A and expands it into B. */
static BOOL StageAndExpand(WorkerState& w, const PackageText& pkg)
{
    ShowStep(50, "Extracting file information...");
    HRSRC res = FindResourceA(g_hInstance, MAKEINTRESOURCEA(pkg.id), "SETUP");
    DWORD size = res ? SizeofResource(g_hInstance, res) : 0;
    HGLOBAL h = res ? LoadResource(g_hInstance, res) : NULL;
    const unsigned char* data = h ? (const unsigned char*)LockResource(h) : nullptr;
    if (data == nullptr || size == 0) {
        ErrorBox("Fail to extract the data, extracting process aborted!");
        return FALSE;
    }
    w.hFile = CreateFileA(w.szPacked, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, NULL);
    if (w.hFile == INVALID_HANDLE_VALUE) {
        ErrorBox("Fail to create temporary data file, extracting process aborted!");
        return FALSE;
    }
    /* Block 2002 carries the 16-byte block header before its stream. */
    DWORD skip = pkg.id == RES_IMAGE ? (size < (DWORD)BLOCK_HEADER_SIZE ? size : (DWORD)BLOCK_HEADER_SIZE) : 0;
    DWORD written = 0;
    WriteFile(w.hFile, data + skip, size - skip, &written, NULL);
    CloseOpenFile(w);

    if (Aborted()) return FALSE;
    ShowStep(75, "Decompress merge data file...");
    ZlibEngine engine;
    int rc = engine.unzip(w.szPacked, w.szExpanded);
    if (rc != 0) {
        ErrorBox(pkg.decompressFailed);
        return FALSE;
    }
    DeleteFileA(w.szPacked);
    ShowStep(100, "");
    return TRUE;
}

/* Reads B whole into the payload buffer and checks its directory before
 * any of its files is written. */
static BOOL LoadPayload(WorkerState& w)
{
    if (Aborted()) return FALSE;
    ShowStep(0, "Initialize file information...");
    w.hFile = CreateFileA(w.szExpanded, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, NULL);
    if (w.hFile == INVALID_HANDLE_VALUE) {
        ErrorBox("Fail to read temporary data file, updating extracting aborted!");
        return FALSE;
    }
    DWORD high = 0;
    DWORD size = GetFileSize(w.hFile, &high);
    if (high != 0 || size > PAYLOAD_SIZE_MAX) {   /* more than either front end reads */
        ErrorBox("Fail to read temporary data file, updating extracting aborted!");
        return FALSE;
    }
    if (size == 0) {
        ErrorBox(kMsgNoData);
        return FALSE;
    }
    ReleasePayload(w);
    w.pPayload = (unsigned char*)calloc(size, 1);
    DWORD got = 0;
    if (w.pPayload == nullptr || !ReadFile(w.hFile, w.pPayload, size, &got, NULL) || got != size) {
        ErrorBox("Fail to read temporary data file, updating extracting aborted!");
        return FALSE;
    }
    w.dwPayloadSize = size;
    CloseOpenFile(w);
    DeleteFileA(w.szExpanded);

    uint32_t count = 0;
    const char* refusal = CheckLoadedPayload(w.pPayload, size, &count);
    if (refusal != nullptr) {
        ErrorBox(refusal);
        return FALSE;
    }
    ReleaseDirectory(w);
    w.pDir = (FileInfo*)calloc(count, sizeof(FileInfo));
    w.pCopied = (unsigned char*)calloc(count, 1);
    if (w.pDir == nullptr || w.pCopied == nullptr) {
        ErrorBox("Fail to read temporary data file, updating extracting aborted!");
        return FALSE;
    }
    memcpy(w.pDir, w.pPayload + PAYLOAD_COUNT_SIZE, (size_t)count * sizeof(FileInfo));
    w.dwCount = count;
    /* Every path the package makes must fit; nothing is cut. */
    for (DWORD i = 0; i < count; i++) {
        size_t name = strlen(w.pDir[i].szFileName);
        if (strlen(w.szStaging) + name >= MAX_PATH || strlen(g_szTargetDir) + name >= MAX_PATH) {
            ErrorBox(kMsgPathTooLong);
            return FALSE;
        }
    }
    ShowText(IDC_STATUS, "Extracting file information...");
    return TRUE;
}

static void JoinPath(char* out, const char* folder, const char* name)
{
    snprintf(out, MAX_PATH, "%s%s", folder, name);
}

/* Writes every entry into the staging folder with its three times. */
static WorkerNext SplitPayload(WorkerState& w)
{
    PayloadWalk walk;
    StartPayloadWalk(&walk, w.pPayload, w.dwCount);
    const FileInfo* entry;
    const unsigned char* data;
    while (NextPayloadEntry(&walk, &entry, &data)) {
        DWORD i = walk.index - 1;
        const FileInfo& fi = *entry;
        w.dwCurrent = i;
        char path[MAX_PATH];
        JoinPath(path, w.szStaging, fi.szFileName);
        w.hFile = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
        if (w.hFile == INVALID_HANDLE_VALUE) {
            ErrorBox("Fail to create data file, extracting process aborted!");
            return NEXT_ROLLBACK;
        }
        if (fi.dwFileSize == 0) {
            ErrorBox(kMsgBadSize);
            return NEXT_ROLLBACK;
        }
        DWORD written = 0;
        if (!WriteFile(w.hFile, data, fi.dwFileSize, &written, NULL) || written < fi.dwFileSize) {
            ErrorBox("Writing data error, extracting process aborted!");
            return NEXT_ROLLBACK;
        }
        FILETIME created = {fi.ftCreationTime.dwLowDateTime, fi.ftCreationTime.dwHighDateTime};
        FILETIME accessed = {fi.ftLastAccessTime.dwLowDateTime, fi.ftLastAccessTime.dwHighDateTime};
        FILETIME modified = {fi.ftLastWriteTime.dwLowDateTime, fi.ftLastWriteTime.dwHighDateTime};
        SetFileTime(w.hFile, &created, &accessed, &modified);
        CloseOpenFile(w);
        ShowPercent(EntryPercent(i + 1, w.dwCount));
        if (Aborted()) return NEXT_CLOSING;
    }
    return NEXT_CONTINUE;
}

/* Adds a name to the names the run copied into the target folder. */
static void RememberExtracted(WorkerState& w, const char* name)
{
    size_t n = strlen(name) + 1;
    char* grown = (char*)realloc(w.pExtracted, w.cbExtracted + n);
    if (grown == nullptr) return;
    memcpy(grown + w.cbExtracted, name, n);
    w.pExtracted = grown;
    w.cbExtracted += n;
}

/* Copies every staged entry into the target folder. */
static BOOL CopyToTarget(WorkerState& w)
{
    if (!Exists(g_szTargetDir) && CreateDirectoryA(g_szTargetDir, NULL)) w.bTargetCreated = TRUE;
    for (DWORD i = 0; i < w.dwCount; i++) {
        const char* name = w.pDir[i].szFileName;
        w.dwCurrent = i;
        ShowPercent(EntryPercent(i + 1, w.dwCount));
        char status[MAX_PATH + 16];
        snprintf(status, sizeof status, "Copying ...\\%s", name);
        ShowText(IDC_STATUS, status);
        char from[MAX_PATH], to[MAX_PATH];
        JoinPath(from, w.szStaging, name);
        JoinPath(to, g_szTargetDir, name);
        if (CopyFileA(from, to, FALSE)) {
            w.pCopied[i] = 1;
            RememberExtracted(w, name);
        }
        TestEntryCopied(name);
        DeleteFileA(from);
        if (Aborted()) return FALSE;
    }
    return TRUE;
}

/* Verification of the image package's files in the target folder. */
static WorkerNext VerifyImage(WorkerState& w)
{
    if (Aborted()) return NEXT_CLOSING;
    DWORD n = GetCurrentDirectoryA(sizeof w.szSavedDir, w.szSavedDir);
    w.bDirSaved = n > 0 && n < sizeof w.szSavedDir;
    SetCurrentDirectoryA(g_szTargetDir);
    for (DWORD i = 0; i < w.dwCount; i++) {
        w.dwCurrent = i;
        char path[MAX_PATH];
        JoinPath(path, g_szTargetDir, w.pDir[i].szFileName);
        if (!Exists(path)) {
            ErrorBox("bin file not found, flash aborted!");
            return NEXT_ROLLBACK;
        }
        if (FileCheckSum(path) != w.pDir[i].dwCheckSum) {
            ErrorBox("ME bin checksum failed, ME flash aborted!");
            DeleteFileA(path);
            return NEXT_ROLLBACK;
        }
    }
    if (Aborted()) return NEXT_CLOSING;
    ShowStep(100, "Update completed.");
    return NEXT_CONTINUE;
}

/* --- the whole run ---------------------------------------------------- */

static WorkerNext RunSteps(WorkerState& w)
{
    EnableWindow(GetDlgItem(w.hDlg, IDC_GO), FALSE);
    static const int hideIds[] = {IDC_BROWSE, IDC_TARGET_DIR};
    for (int id : hideIds) {
        EnableWindow(GetDlgItem(w.hDlg, id), FALSE);
        ShowWindow(GetDlgItem(w.hDlg, id), SW_HIDE);
    }
    ShowWindow(GetDlgItem(w.hDlg, IDC_TARGET_LABEL), SW_HIDE);
    SendDlgItemMessageA(w.hDlg, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(1, 100));
    ShowBar(0);
    ShowText(IDC_PERCENT, "");
    ShowText(IDC_STATUS, "Preparing data file...");
    if (Aborted()) return NEXT_CLOSING;
    ShowPercent(25);

    DWORD t = GetTempPathA(sizeof w.szTemp, w.szTemp);
    char staging[MAX_PATH];
    if (t == 0 || t >= sizeof w.szTemp ||
        GetTempFileNameA(w.szTemp, "0$_$_", FolderUnique(GetTickCount()), staging) == 0 ||
        !AppendWhole(staging, sizeof staging, "\\")) {
        ErrorBox(kMsgPathTooLong);
        return NEXT_CLOSING;
    }
    strcpy(w.szStaging, staging);
    DeleteIfExists(w.szStaging);
    CreateDirectoryA(w.szStaging, NULL);
    if (!NameStagingFiles(w)) {
        ErrorBox(kMsgPathTooLong);
        return NEXT_CLOSING;
    }
    if (Aborted()) return NEXT_CLOSING;

    for (const PackageText& pkg : kPackages) {
        if (!StageAndExpand(w, pkg) || !LoadPayload(w)) return NEXT_CLOSING;
        WorkerNext next = SplitPayload(w);
        if (next != NEXT_CONTINUE) return next;
        if (Aborted()) return NEXT_CLOSING;
        ShowStep(0, "");
        if (!CopyToTarget(w)) return NEXT_CLOSING;
        if (pkg.id == RES_WIN_TOOLS) {
            ForgetStagingFiles(w);
            if (Aborted()) return NEXT_CLOSING;
            if (!NameStagingFiles(w)) {
                ErrorBox(kMsgPathTooLong);
                return NEXT_CLOSING;
            }
        } else {
            RemoveDirectoryA(w.szStaging);
            ForgetStagingFiles(w);
        }
    }

    WorkerNext next = VerifyImage(w);
    if (next != NEXT_CONTINUE) return next;

    if (setinfo.szAutoExecFile[0] == 0) {
        g_bExtractedOnly = 1;
        InfoBox("All files successfully extract to the specified folder.");
        return NEXT_CLOSING;
    }
    return LaunchFlashUtility(w);
}

static void RollbackWalk(WorkerState& w)
{
    ShowText(IDC_STATUS, "Rollback the updated file...");
    UpdateWindow(w.hDlg);
    CloseOpenFile(w);
    if (w.pDir == nullptr || w.dwCount == 0) return;
    DWORD j = w.dwCurrent < w.dwCount ? w.dwCurrent : w.dwCount - 1;
    for (;; j--) {
        ShowBar(EntryPercent(j, w.dwCount));
        if (w.pCopied[j]) {
            char path[MAX_PATH];
            JoinPath(path, g_szTargetDir, w.pDir[j].szFileName);
            DeleteFileA(path);
            w.pCopied[j] = 0;
        }
        if (j == 0) break;
    }
}

/* Option bit 0 in a folder the user picked: only what the run put there. */
static void RemoveExtracted(const WorkerState& w)
{
    for (size_t at = 0; at < w.cbExtracted; at += strlen(w.pExtracted + at) + 1) {
        char path[MAX_PATH];
        JoinPath(path, g_szTargetDir, w.pExtracted + at);
        DeleteFileA(path);
    }
    if (w.bTargetCreated) RemoveDirectoryA(g_szTargetDir);
}

static void ClosingSequence(WorkerState& w)
{
    /* A folder that is current can not be removed. */
    if (w.bDirSaved) {
        SetCurrentDirectoryA(w.szSavedDir);
        w.bDirSaved = FALSE;
    }
    if (w.szStaging[0]) DeleteIfExists(w.szStaging);
    if (g_dwOption & OPTION_REMOVE_FOLDER) {
        if (g_bTargetPicked)
            RemoveExtracted(w);
        else
            DeleteIfExists(g_szTargetDir);
    }
    CloseOpenFile(w);
    ReleasePayload(w);
    ReleaseDirectory(w);
    free(w.pExtracted);
    w.pExtracted = nullptr;
    w.cbExtracted = 0;
    if (w.szPacked[0]) DeleteFileA(w.szPacked);
    if (w.szExpanded[0]) DeleteFileA(w.szExpanded);
    ForgetStagingFiles(w);
    ShowBar(0);
    ShowText(IDC_PERCENT, "");
    ShowText(IDC_STATUS, "");
    UpdateWindow(w.hDlg);
    Sleep(10);
    if (w.bLaunched)
        HandOffResult(w);
    else
        WriteFlashResult("1");
    PostMessageA(w.hDlg, WM_QUIT, 0, 0);
}

/* --- processor faults ------------------------------------------------- */

/* A fault inside the steps resumes the worker here, on a stack near the
 * top of its own, for the rollback walk and the closing sequence. */
static void WorkerFaultEntry()
{
    RollbackWalk(g_work);
    ClosingSequence(g_work);
    ExitThread(0);
}

DWORD WINAPI ExtractThreadProc(LPVOID dialog)
{
    volatile char top[64];
    top[0] = 0;
    WorkerState& w = g_work;
    memset(&w, 0, sizeof w);
    w.hDlg = (HWND)dialog;
    w.hFile = INVALID_HANDLE_VALUE;
    ArmFaultResume(WorkerFaultEntry, (void*)((ULONG_PTR)&top[0] - 0x200));
    WorkerNext next = RunSteps(w);
    if (next == NEXT_ROLLBACK) RollbackWalk(w);
    DisarmFaultResume();
    ClosingSequence(w);
    return 0;
}
