/* worker.cpp -- the worker thread: both packages from the resources into
 * the target folder, the image verified, then the launch or the end */
#include "worker.h"

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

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
/* Guards the staging names, which the dialog's thread reads when it gives
 * up on a worker that never finished (AbandonRun). */
static SRWLOCK g_namesLock = SRWLOCK_INIT;

/* A process that has just ended (an outside tool, the console host of
 * one) may hold a folder for a moment: its removal is tried again. */
static const int kRemoveTries = 20;
static const DWORD kRemovePauseMs = 100;

/* --- the display ------------------------------------------------------ */

void ShowStepHere(HWND dlg, const DisplayStep& step)
{
    if (step.bar >= 0) {
        SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_SETPOS, (WPARAM)step.bar, 0);
        UpdateWindow(GetDlgItem(dlg, IDC_PROGRESS));
    }
    const struct { int id; const char* text; } texts[] = {{IDC_PERCENT, step.percent}, {IDC_STATUS, step.status}};
    for (const auto& t : texts)
        if (t.text) {
            SetDlgItemTextA(dlg, t.id, t.text);
            UpdateWindow(GetDlgItem(dlg, t.id));
        }
}

/* The dialog's thread shows the step before the worker goes on. */
static void Show(int bar, const char* percent, const char* status)
{
    DisplayStep step = {bar, percent, status};
    SendMessageA(g_work.hDlg, WM_SHOW_STEP, 0, (LPARAM)&step);
}

static void ShowText(int id, const char* text)
{
    Show(-1, id == IDC_PERCENT ? text : nullptr, id == IDC_STATUS ? text : nullptr);
}

static void ShowBar(int pos) { Show(pos, nullptr, nullptr); }

static void ShowStep(int pct, const char* status)
{
    char text[16];
    snprintf(text, sizeof text, "%ld%%", (long)pct);
    Show(pct, text, status);
}

static void ShowPercent(int pct) { ShowStep(pct, nullptr); }

static BOOL Aborted() { return g_bAbort.load() == 1; }

static void CloseOpenFile(WorkerState& w)
{
    if (w.hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(w.hFile);
        w.hFile = INVALID_HANDLE_VALUE;
    }
}

/* The staging folder's name: this prefix, then CreateOwnFolder's 16 hex
 * digits, ".tmp" and a backslash.  "0$_": the beginning the staging
 * folder's name has always had. */
static const wchar_t kStagingPrefix[] = L"0$_";
static_assert(sizeof kStagingPrefix / sizeof(wchar_t) - 1 + WIN_FOLDER_DIGITS + 5 == WIN_STAGING_NAME_SIZE,
              "the staging folder's name as WIN_TOOL_NAME_MAX counts it");
static_assert(MAX_PATH == WIN_PATH_MAX, "the path buffers WIN_TOOL_NAME_MAX counts with");

static BOOL Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

/* folder, then an ANSI name (a payload entry's, as the ANSI calls would
 * read it); FALSE when the whole does not fit MAX_PATH. */
static BOOL JoinPath(wchar_t* out, const wchar_t* folder, const char* name)
{
    wchar_t wide[MAX_PATH];
    out[0] = 0;
    return MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH) > 0 && AppendWhole(out, MAX_PATH, folder) &&
           AppendWhole(out, MAX_PATH, wide);
}

template <typename Remove>
static BOOL Retrying(Remove remove)
{
    for (int i = 1;; i++) {
        if (remove()) return TRUE;
        if (i == kRemoveTries) return FALSE;
        Sleep(kRemovePauseMs);
    }
}

/* The files of the target folder, held from their arrival until the flash
 * utility starts, go free (to be run, read or removed). */
static void CloseHeldFiles(WorkerState& w)
{
    for (DWORD i = 0; i < w.nHeld; i++) CloseHeld(&w.phHeld[i]);
    free(w.phHeld);
    w.phHeld = nullptr;
    w.nHeld = 0;
    if (w.phEntry)
        for (DWORD i = 0; i < w.dwCount; i++) w.phEntry[i] = INVALID_HANDLE_VALUE;
}

void ReleaseHeldFiles(WorkerState& w) { CloseHeldFiles(w); }

static void RemoveStagingFolder(const wchar_t* folder)
{
    if (folder[0] && !Retrying([folder] { return DeleteIfExists(folder) != 0; }))
        WriteFolderLeft("StagingNotRemoved", folder);
}

/* --- staging names ---------------------------------------------------- */

/* A and B in the run's own staging folder S, named from fresh tick
 * readings (B's never equal to A's); each is made new there. */
static BOOL NameStagingFiles(WorkerState& w)
{
    wchar_t packed[MAX_PATH], expanded[MAX_PATH], hex[16];
    DWORD t1 = GetTickCount(), u2 = ExpandedUnique(GetTickCount());
    swprintf(hex, 16, L"%08X", (unsigned)t1);
    wcscpy(packed, w.szStaging);
    if (!AppendWhole(packed, MAX_PATH, hex)) return FALSE;
    swprintf(hex, 16, L"%08X", (unsigned)(u2 == t1 ? u2 + 1 : u2));
    wcscpy(expanded, w.szStaging);
    if (!AppendWhole(expanded, MAX_PATH, hex)) return FALSE;
    AcquireSRWLockExclusive(&g_namesLock);
    wcscpy(w.szPacked, packed);
    wcscpy(w.szExpanded, expanded);
    ReleaseSRWLockExclusive(&g_namesLock);
    DeleteFileW(w.szPacked);
    DeleteFileW(w.szExpanded);
    return TRUE;
}

static void ForgetStagingFiles(WorkerState& w)
{
    AcquireSRWLockExclusive(&g_namesLock);
    w.szPacked[0] = 0;
    w.szExpanded[0] = 0;
    ReleaseSRWLockExclusive(&g_namesLock);
}

/* --- one package ------------------------------------------------------ */

struct PackageText {
    int id;
    const char* decompressFailed;
};
/* The tools first: the image's names are checked against theirs, and the
 * verification reads the directory of the package done last, the image's.
 * "WINFLSAH" as users have always seen it. */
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
    free(w.phEntry);
    w.pDir = nullptr;
    w.pCopied = nullptr;
    w.phEntry = nullptr;
    w.dwCount = 0;
}

/* A stream that owns `h` (closing it closes the handle); null, with the
 * handle closed, when there is none. */
static FILE* StreamOfHandle(HANDLE h, int access, const char* mode)
{
    int fd = _open_osfhandle((intptr_t)h, access | _O_BINARY);
    if (fd == -1) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, mode);
    if (f == nullptr) _close(fd);
    return f;
}

/* "Disk full or write error on FILE, ...": the file named as the tools
 * would read it. */
static void WriteErrorBox(const wchar_t* path)
{
    char name[MAX_PATH], text[MAX_PATH + 96];
    if (ToolPathOf(path, name, sizeof name) == TOOL_PATH_NONE &&
        WideCharToMultiByte(CP_ACP, 0, path, -1, name, sizeof name, NULL, NULL) == 0)
        name[0] = 0;
    snprintf(text, sizeof text, kMsgWriteFailed, name);
    ErrorBox(text);
}

/* A new file (never one that is there already) as a stream for writing. */
static FILE* CreateNewStream(const wchar_t* path)
{
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    return h == INVALID_HANDLE_VALUE ? nullptr : StreamOfHandle(h, _O_WRONLY, "wb");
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
    w.hFile = CreateFileW(w.szPacked, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (w.hFile == INVALID_HANDLE_VALUE) {
        ErrorBox("Fail to create temporary data file, extracting process aborted!");
        return FALSE;
    }
    /* Block 2002 carries the 16-byte block header before its stream. */
    DWORD skip = pkg.id == RES_IMAGE ? (size < (DWORD)BLOCK_HEADER_SIZE ? size : (DWORD)BLOCK_HEADER_SIZE) : 0;
    DWORD written = 0;
    /* A disk that fills on the way says so here, by the write's own
     * result, not later as a damaged package.  Not flushed: the file is
     * read back at once and then deleted, and a flush made the whole
     * stream go to the disk first. */
    BOOL wrote = WriteFile(w.hFile, data + skip, size - skip, &written, NULL) && written == size - skip;
    CloseOpenFile(w);
    if (!wrote) {
        WriteErrorBox(w.szPacked);
        return FALSE;
    }

    if (Aborted()) return FALSE;
    ShowStep(75, "Decompress merge data file...");
    FILE* in = _wfopen(w.szPacked, L"rb");
    FILE* out = in ? CreateNewStream(w.szExpanded) : nullptr;
    if (in && out == nullptr) {
        fclose(in);
        ErrorBox("Fail to create temporary data file, extracting process aborted!");
        return FALSE;
    }
    ZlibEngine engine;
    int rc = engine.unzip_open(in, out);
    if (in) fclose(in);
    if (out && fclose(out) != 0) rc = ZE_WRITE_FAILED;
    /* A write that failed is no damaged package: the message says which
     * file could not be written (a full disk, most often).  A stream that
     * inflates past what any front end reads is the package's fault. */
    if (rc == ZE_WRITE_FAILED) {
        WriteErrorBox(w.szExpanded);
        return FALSE;
    }
    if (rc != 0) {
        ErrorBox(pkg.decompressFailed);
        return FALSE;
    }
    /* A goes as soon as B is whole: the temporary folder holds no more of
     * a package than the step at hand needs. */
    DeleteFileW(w.szPacked);
    ShowStep(100, "");
    return TRUE;
}

/* Reads B whole into the payload buffer and checks its directory before
 * any of its files is written. */
static BOOL LoadPayload(WorkerState& w)
{
    if (Aborted()) return FALSE;
    ShowStep(0, "Initialize file information...");
    w.hFile = CreateFileW(w.szExpanded, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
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
    /* B goes before the split writes its files: the payload is in memory,
     * and the disk holds it once, not twice. */
    DeleteFileW(w.szExpanded);

    uint32_t count = 0;
    const char* refusal = CheckLoadedPayload(w.pPayload, size, &count);
    if (refusal != nullptr) {
        ErrorBox(refusal);
        return FALSE;
    }
    ReleaseDirectory(w);
    w.pDir = (FileInfo*)calloc(count, sizeof(FileInfo));
    w.pCopied = (unsigned char*)calloc(count, 1);
    w.phEntry = (HANDLE*)calloc(count, sizeof(HANDLE));
    if (w.phEntry)
        for (DWORD i = 0; i < count; i++) w.phEntry[i] = INVALID_HANDLE_VALUE;
    if (w.pDir == nullptr || w.pCopied == nullptr || w.phEntry == nullptr) {
        ErrorBox("Fail to read temporary data file, updating extracting aborted!");
        return FALSE;
    }
    memcpy(w.pDir, w.pPayload + PAYLOAD_COUNT_SIZE, (size_t)count * sizeof(FileInfo));
    w.dwCount = count;
    /* Every path the package makes must fit; nothing is cut.  A name that
     * could fit on no machine is refused on every one, as build and verify
     * refuse it. */
    for (DWORD i = 0; i < count; i++) {
        wchar_t path[MAX_PATH];
        if (strnlen(w.pDir[i].szFileName, PAYLOAD_NAME_MAX) > WIN_TOOL_NAME_MAX ||
            !JoinPath(path, w.szStaging, w.pDir[i].szFileName) || !JoinPath(path, g_szTargetDir, w.pDir[i].szFileName)) {
            ErrorBox(kMsgPathTooLong);
            return FALSE;
        }
    }
    ShowText(IDC_STATUS, "Extracting file information...");
    return TRUE;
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
        wchar_t path[MAX_PATH];
        JoinPath(path, w.szStaging, fi.szFileName);
        w.hFile = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (w.hFile == INVALID_HANDLE_VALUE) {
            ErrorBox("Fail to create data file, extracting process aborted!");
            return NEXT_ROLLBACK;
        }
        /* Its size is looked at once its file exists, as the split always
         * did: the empty file goes with the staging folder. */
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

/* The staged file into the target folder: moved when both lie on one
 * volume (the file keeps its times), else copied (the last write time goes
 * with it); the staged file is gone either way.  In the run's own folder
 * it is made new (anything there under its name is not the run's); a file
 * in a folder the user picked is replaced. */
static BOOL MoveOrCopy(const wchar_t* from, const wchar_t* to, BOOL replace)
{
    if (MoveFileExW(from, to, replace ? MOVEFILE_REPLACE_EXISTING : 0)) return TRUE;
    BOOL copied = CopyFileW(from, to, !replace);
    DeleteFileW(from);
    return copied;
}

/* The file just put into the target, opened for reading without write or
 * delete sharing: from now until the flash utility starts, it stays what
 * the run put there.  INVALID_HANDLE_VALUE when it is not a plain file. */
static HANDLE HoldFile(WorkerState& w, const wchar_t* path)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    BY_HANDLE_FILE_INFORMATION info;
    if (h != INVALID_HANDLE_VALUE &&
        (!GetFileInformationByHandle(h, &info) ||
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    HANDLE* grown = h != INVALID_HANDLE_VALUE ? (HANDLE*)realloc(w.phHeld, (w.nHeld + 1) * sizeof(HANDLE)) : nullptr;
    if (grown == nullptr) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    w.phHeld = grown;
    w.phHeld[w.nHeld++] = h;
    return h;
}

/* Moves (or copies) every staged entry into the target folder. */
static BOOL CopyToTarget(WorkerState& w)
{
    if (!Exists(g_szTargetDir) && CreateDirectoryW(g_szTargetDir, NULL)) w.bTargetCreated = TRUE;
    for (DWORD i = 0; i < w.dwCount; i++) {
        const char* name = w.pDir[i].szFileName;
        w.dwCurrent = i;
        char status[MAX_PATH + 16];
        snprintf(status, sizeof status, "Copying ...\\%s", name);
        ShowStep(EntryPercent(i + 1, w.dwCount), status);
        wchar_t from[MAX_PATH], to[MAX_PATH];
        JoinPath(from, w.szStaging, name);
        JoinPath(to, g_szTargetDir, name);
        /* A failed copy shows no message: the verification notices it for
         * the image's files, and the tools have never been verified. */
        if (MoveOrCopy(from, to, g_bTargetPicked)) {
            w.pCopied[i] = 1;
            RememberExtracted(w, name);
            w.phEntry[i] = HoldFile(w, to);
        }
        TestEntryCopied(name);
        if (Aborted()) return FALSE;
    }
    return TRUE;
}

/* A held file from its start, as a stream of its own (closing it leaves
 * the held handle open). */
static FILE* HeldStream(HANDLE held)
{
    HANDLE dup;
    if (!DuplicateHandle(GetCurrentProcess(), held, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(dup, zero, NULL, FILE_BEGIN)) {
        CloseHandle(dup);
        return nullptr;
    }
    return StreamOfHandle(dup, _O_RDONLY, "rb");
}

/* Verification of the image package's files in the target folder. */
static WorkerNext VerifyImage(WorkerState& w)
{
    if (Aborted()) return NEXT_CLOSING;
    /* The target folder is current from here until the flash utility has
     * ended, as it always was; the closing sequence restores it too. */
    DWORD n = GetCurrentDirectoryW(MAX_PATH, w.szSavedDir);
    w.bDirSaved = n > 0 && n < MAX_PATH;
    SetCurrentDirectoryW(g_szTargetDir);
    for (DWORD i = 0; i < w.dwCount; i++) {
        w.dwCurrent = i;
        wchar_t path[MAX_PATH];
        JoinPath(path, g_szTargetDir, w.pDir[i].szFileName);
        /* The file the run put there and holds, read through its handle. */
        if (w.phEntry[i] == INVALID_HANDLE_VALUE) {
            ErrorBox("bin file not found, flash aborted!");
            return NEXT_ROLLBACK;
        }
        FILE* f = HeldStream(w.phEntry[i]);
        uint32_t sum = f ? StreamCheckSum(f) : 0;
        if (f) fclose(f);
        if (f == nullptr || sum != w.pDir[i].dwCheckSum) {
            /* The message as it always read, though the file is the BIOS
             * image.  The damaged file goes, so that nobody flashes it by
             * hand; held files first, as a held file can not be removed. */
            ErrorBox("ME bin checksum failed, ME flash aborted!");
            CloseHeldFiles(w);
            DeleteFileW(path);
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
    /* From 1, not 0, as the bar has always been set; position 0 then shows
     * it empty. */
    SendDlgItemMessageA(w.hDlg, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(1, 100));
    Show(0, "", "Preparing data file...");
    if (Aborted()) return NEXT_CLOSING;
    ShowPercent(25);

    DWORD t = GetTempPathW(MAX_PATH, w.szTemp);
    wchar_t staging[MAX_PATH];
    HANDLE held = INVALID_HANDLE_VALUE;
    if (t == 0 || t >= MAX_PATH) {
        ErrorBox(kMsgPathTooLong);
        return NEXT_CLOSING;
    }
    /* S is the run's own too: made here under a name nobody can guess,
     * held until it is removed. */
    if (!CreateOwnFolder(w.szTemp, kStagingPrefix, staging, &held)) {
        char text[MAX_PATH * 2 + 128];
        TempFolderFailure(w.szTemp, GetLastError(), text, sizeof text);
        ErrorBox(text);
        return NEXT_CLOSING;
    }
    AcquireSRWLockExclusive(&g_namesLock);
    wcscpy(w.szStaging, staging);
    w.hStagingHeld = held;
    ReleaseSRWLockExclusive(&g_namesLock);
    if (!NameStagingFiles(w)) {
        ErrorBox(kMsgPathTooLong);
        return NEXT_CLOSING;
    }
    if (Aborted()) return NEXT_CLOSING;

    for (const PackageText& pkg : kPackages) {
        if (!StageAndExpand(w, pkg) || !LoadPayload(w)) return NEXT_CLOSING;
        /* The image lands in the tools' folder: one of its names there
         * would replace a tool, and nothing could run. */
        if (pkg.id == RES_IMAGE &&
            CheckSharedFolder(w.dwToolsCount, w.pToolsDir, w.dwCount, w.pDir, nullptr) != PAYLOAD_OK) {
            ErrorBox(PayloadFaultText(PAYLOAD_NAME_DUPLICATE));
            return NEXT_CLOSING;
        }
        WorkerNext next = SplitPayload(w);
        if (next != NEXT_CONTINUE) return next;
        if (Aborted()) return NEXT_CLOSING;
        ShowStep(0, "");
        if (!CopyToTarget(w)) return NEXT_CLOSING;
        if (pkg.id == RES_WIN_TOOLS) {
            w.pToolsDir = (FileInfo*)malloc((size_t)w.dwCount * sizeof(FileInfo));
            /* No memory to keep the tools' names: told as LoadPayload
             * tells a payload it has no memory for. */
            if (w.pToolsDir == nullptr) {
                ErrorBox("Fail to read temporary data file, updating extracting aborted!");
                return NEXT_CLOSING;
            }
            memcpy(w.pToolsDir, w.pDir, (size_t)w.dwCount * sizeof(FileInfo));
            w.dwToolsCount = w.dwCount;
            ForgetStagingFiles(w);
            if (Aborted()) return NEXT_CLOSING;
            if (!NameStagingFiles(w)) {
                ErrorBox(kMsgPathTooLong);
                return NEXT_CLOSING;
            }
        } else {
            ForgetStagingFiles(w);
        }
    }

    WorkerNext next = VerifyImage(w);
    if (next != NEXT_CONTINUE) return next;

    return LaunchFlashUtility(w);
}

/* Back from the entry in progress to the first: each one's copy that this
 * run put into the target folder goes (the staging folder goes whole in the
 * closing sequence; nothing else in T is touched). */
static void RollbackWalk(WorkerState& w)
{
    ShowText(IDC_STATUS, "Rollback the updated file...");
    UpdateWindow(w.hDlg);
    CloseOpenFile(w);
    CloseHeldFiles(w);
    if (w.pDir == nullptr || w.dwCount == 0) return;
    DWORD j = w.dwCurrent < w.dwCount ? w.dwCurrent : w.dwCount - 1;
    for (;; j--) {
        ShowBar(EntryPercent(j, w.dwCount));
        if (w.pCopied[j]) {
            wchar_t path[MAX_PATH];
            JoinPath(path, g_szTargetDir, w.pDir[j].szFileName);
            DeleteFileW(path);
            w.pCopied[j] = 0;
        }
        if (j == 0) break;
    }
}

/* Option bit 0 in a folder the user picked: only what the run put there.
 * TRUE when all of it is gone. */
static BOOL RemoveExtracted(const WorkerState& w)
{
    BOOL ok = TRUE;
    for (size_t at = 0; at < w.cbExtracted; at += strlen(w.pExtracted + at) + 1) {
        wchar_t path[MAX_PATH];
        JoinPath(path, g_szTargetDir, w.pExtracted + at);
        if (!DeleteFileW(path) && GetLastError() != ERROR_FILE_NOT_FOUND) ok = FALSE;
    }
    if (w.bTargetCreated && !RemoveDirectoryW(g_szTargetDir) && Exists(g_szTargetDir)) ok = FALSE;
    return ok;
}

static void ClosingSequence(WorkerState& w)
{
    /* A folder that is current can not be removed. */
    if (w.bDirSaved) {
        SetCurrentDirectoryW(w.szSavedDir);
        w.bDirSaved = FALSE;
    }
    /* A and B lie in S: an open one would keep S. */
    CloseOpenFile(w);
    CloseHeldFiles(w);
    AcquireSRWLockExclusive(&g_namesLock);
    CloseHeld(&w.hStagingHeld);
    ReleaseSRWLockExclusive(&g_namesLock);
    RemoveStagingFolder(w.szStaging);
    CloseHeld(&g_hTargetHeld);
    if (g_dwOption & OPTION_REMOVE_FOLDER) {
        BOOL removed = g_bTargetPicked ? Retrying([&w] { return RemoveExtracted(w); })
                                       : Retrying([] { return DeleteIfExists(g_szTargetDir) != 0; });
        if (!removed) WriteFolderLeft("NotRemoved", g_szTargetDir);
    } else if (!g_bTargetPicked && w.cbExtracted == 0) {
        /* The set-up made the folder; a run that put nothing there leaves
         * nothing behind (RemoveDirectory takes only an empty folder). */
        RemoveDirectoryW(g_szTargetDir);
    }
    CloseOpenFile(w);
    ReleasePayload(w);
    ReleaseDirectory(w);
    free(w.pExtracted);
    w.pExtracted = nullptr;
    free(w.pToolsDir);
    w.pToolsDir = nullptr;
    w.dwToolsCount = 0;
    w.cbExtracted = 0;
    if (w.szPacked[0]) DeleteFileW(w.szPacked);
    if (w.szExpanded[0]) DeleteFileW(w.szExpanded);
    ForgetStagingFiles(w);
    Show(0, "", "");
    UpdateWindow(w.hDlg);
    Sleep(10);   /* the short pause the close has always had */
    /* "1" for every run that started no flash utility, an extract-only one
     * too: the deploying tools read "0" as a BIOS flashed. */
    if (w.bLaunched)
        HandOffResult(w);
    else
        WriteFlashResult("1");
    /* To the dialog's window, so to the dialog's thread: PostQuitMessage
     * would post it to the worker's own queue, which no loop reads. */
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

void AbandonRun()
{
    WorkerState& w = g_work;
    wchar_t staging[MAX_PATH], packed[MAX_PATH], expanded[MAX_PATH];
    AcquireSRWLockExclusive(&g_namesLock);
    wcscpy(staging, w.szStaging);
    wcscpy(packed, w.szPacked);
    wcscpy(expanded, w.szExpanded);
    CloseHeld(&w.hStagingHeld);
    ReleaseSRWLockExclusive(&g_namesLock);
    RemoveStagingFolder(staging);
    if (packed[0]) DeleteFileW(packed);
    if (expanded[0]) DeleteFileW(expanded);
    WriteFlashResult("1");
}

DWORD WINAPI ExtractThreadProc(LPVOID dialog)
{
    volatile char top[64];
    top[0] = 0;
    WorkerState& w = g_work;
    memset(&w, 0, sizeof w);
    w.hDlg = (HWND)dialog;
    w.hFile = INVALID_HANDLE_VALUE;
    w.hStagingHeld = INVALID_HANDLE_VALUE;
    /* The fault entry's stack: 0x200 bytes below this frame, over the
     * frames of the steps it abandons. */
    ArmFaultResume(WorkerFaultEntry, (void*)((ULONG_PTR)&top[0] - 0x200));
    WorkerNext next = RunSteps(w);
    if (next == NEXT_ROLLBACK) RollbackWalk(w);
    DisarmFaultResume();
    ClosingSequence(w);
    return 0;
}
