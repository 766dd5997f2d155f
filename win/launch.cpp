/* launch.cpp -- the ME query, the flash utility's run, its registry result
 * and the restart */
#include "launch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "decisions.h"
#include "fsutil.h"
#include "runorder.h"
#include "runstate.h"
#include "switches.h"
#include "testhooks.h"

/* The ME tool gets this long to write its report (the test build may
 * shorten it), and at least the short pause its report was once read
 * after: a tool that leaves the writing to a process outside its job is
 * still read. */
static const DWORD kMEToolWaitMs = 30000;
static const DWORD kMEToolMinimumMs = 500;
/* Once the flash utility's own process has ended, the processes it started
 * (its job) are waited this long at most (the test build may shorten
 * it): a helper it leaves running must not keep the run, hidden, without
 * a result for as long as the helper lives. */
static const DWORD kFlashJobWaitMs = 120000;
/* How often a wait for a tool looks at the abort flag. */
static const DWORD kToolSliceMs = 100;
/* The report is searched to its first matching line, up to this size;
 * read in pieces, so memory stays small whatever the report's size. */
static const size_t kMEReportMax = 64u << 20;
static const size_t kMEReadPiece = 64 * 1024;

/* An outside tool's run.  The tool runs in a job of its own, so that the
 * wait covers every process it starts, not only the first. */
struct ToolRun {
    PROCESS_INFORMATION pi;
    HANDLE hJob;    /* null when the tool could not be given a job */
    HANDLE hPort;   /* the job's notifications */
};

static void DropJob(ToolRun* run)
{
    if (run->hJob) CloseHandle(run->hJob);
    if (run->hPort) CloseHandle(run->hPort);
    run->hJob = run->hPort = NULL;
}

/* Starts `app` (a full path) with `cmdLine` in `folder`; the window hidden
 * when asked.  Every text here is one the ANSI code page holds (the
 * folder as ToolPathOf gave it), so the ANSI call passes it exactly.  The
 * full path as the application name: no folder is searched for the
 * command line's first word. */
static BOOL StartTool(const char* app, char* cmdLine, const char* folder, DWORD flags, BOOL hidden, ToolRun* run)
{
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (hidden) {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }
    memset(run, 0, sizeof *run);
    run->hJob = CreateJobObjectW(NULL, NULL);
    run->hPort = run->hJob ? CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 1) : NULL;
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT link = {run->hJob, run->hPort};
    if (run->hPort == NULL ||
        !SetInformationJobObject(run->hJob, JobObjectAssociateCompletionPortInformation, &link, sizeof link))
        DropJob(run);
    /* The job only waits: a process the tool starts apart from itself on
     * purpose (breaking away) still starts, and is not waited for. */
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (run->hJob) SetInformationJobObject(run->hJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    /* Suspended until it is in the job, so that nothing it starts escapes. */
    if (!CreateProcessA(app, cmdLine, NULL, NULL, FALSE, flags | CREATE_SUSPENDED, NULL, folder, &si, &run->pi)) {
        DropJob(run);
        return FALSE;
    }
    /* A program that itself runs in a job that allows no other (before
     * Windows 8) can not give the tool one: the wait then covers the
     * tool's own process. */
    if (run->hJob && !AssignProcessToJobObject(run->hJob, run->pi.hProcess)) DropJob(run);
    ResumeThread(run->pi.hThread);
    return TRUE;
}

/* TRUE once no process of the tool is left; waits at most `ms`. */
static BOOL ToolEnded(const ToolRun& run, DWORD ms)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
    if (run.hJob == NULL ||
        !QueryInformationJobObject(run.hJob, JobObjectBasicAccountingInformation, &info, sizeof info, NULL))
        return WaitForSingleObject(run.pi.hProcess, ms) == WAIT_OBJECT_0;
    if (info.ActiveProcesses == 0) return TRUE;
    DWORD msg;
    ULONG_PTR key;
    LPOVERLAPPED ov;
    return GetQueuedCompletionStatus(run.hPort, &msg, &key, &ov, ms) && msg == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO;
}

/* Waits until the tool has ended and at least `minimum` ms have passed;
 * gives up (FALSE) after `bound` ms (INFINITE: never) or, with
 * `stopOnAbort`, once the run is aborted. */
static BOOL WaitForTool(const ToolRun& run, DWORD minimum, DWORD bound, BOOL stopOnAbort)
{
    DWORD start = GetTickCount();
    BOOL ended = FALSE;
    for (;;) {
        if (!ended) ended = ToolEnded(run, kToolSliceMs);
        DWORD spent = GetTickCount() - start;
        if (ended && spent >= minimum) return TRUE;
        if ((bound != INFINITE && spent >= bound) || (stopOnAbort && g_bAbort.load() == 1)) return FALSE;
        if (ended) Sleep(minimum - spent < kToolSliceMs ? minimum - spent : kToolSliceMs);
    }
}

/* Ends every process of a tool that is given up on. */
static void StopTool(const ToolRun& run)
{
    if (run.hJob)
        TerminateJobObject(run.hJob, 1);
    else
        TerminateProcess(run.pi.hProcess, 1);
}

static void CloseTool(ToolRun* run)
{
    CloseHandle(run->pi.hThread);
    CloseHandle(run->pi.hProcess);
    DropJob(run);
}

/* `folder` is the target folder as the tools read it. */
static int QueryMEVersion(const char* folder, char* out)
{
    strcpy(out, kNoMEVersion);
    char app[MAX_PATH], cmdLine[MAX_PATH + 64], report[MAX_PATH];
    wchar_t reportPath[MAX_PATH];
    if (snprintf(app, sizeof app, "%s" ME_TOOL_WIN, folder) >= (int)sizeof app ||
        snprintf(report, sizeof report, "%sMeVer.txt", folder) >= (int)sizeof report ||
        MultiByteToWideChar(CP_ACP, 0, report, -1, reportPath, MAX_PATH) == 0 ||
        !BuildMEInfoCommandLine(folder, cmdLine, sizeof cmdLine))
        return 0;
    ToolRun run;
    /* A console tool gets no console window: nothing shows on the screen
     * when the program itself has no console, as when double-clicked. */
    if (StartTool(app, cmdLine, folder, CREATE_NO_WINDOW, TRUE, &run)) {
        /* A report read before the tool has written it gives a wrong
         * current version; a tool that hangs is stopped, and so is one
         * whose run is aborted meanwhile. */
        DWORD bound = TestSetting(TEST_ME_WAIT_MS, kMEToolWaitMs);
        if (!WaitForTool(run, TestSetting(TEST_ME_MIN_MS, kMEToolMinimumMs), bound, TRUE)) StopTool(run);
        CloseTool(&run);
    }
    /* The tool writes MeVer.txt into its current folder, the target folder
     * it was started in.  The report stays there: it goes only with the
     * whole folder. */
    FILE* f = _wfopen(reportPath, L"r");
    if (f == nullptr) return 0;
    char* piece = (char*)malloc(kMEReadPiece);
    MeReportScan* scan = (MeReportScan*)malloc(sizeof *scan);
    int found = 0;
    if (piece && scan) {
        MeScanStart(scan);
        size_t total = 0, n;
        while (total < kMEReportMax && (n = fread(piece, 1, kMEReadPiece, f)) > 0) {
            total += n;
            if (MeScanFeed(scan, piece, n)) break;
        }
        found = MeScanEnd(scan, out, MAX_PATH);
    }
    fclose(f);
    free(piece);
    free(scan);
    return found;
}

/* Where the flash utility leaves its result, under HKEY_CURRENT_USER: the
 * names it writes, fixed between it and this program. */
static const char kResultKey[] = "Software\\BIOSFLASH";
static const char* const kResultValues[] = {"RtnStatus", "RtnReboot"};

/* A value of the utility's result: a REG_DWORD of 4 bytes, absent, or
 * anything else (which is no result). */
static RegValueRead GetRegistryDword(const char* subkey, const char* name)
{
    RegValueRead r = {REGVAL_WRONG, -1};
    HKEY key;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, KEY_QUERY_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) r.state = REGVAL_ABSENT;
    if (rc != ERROR_SUCCESS) return r;
    DWORD value = 0, size = sizeof value, type = REG_NONE;
    rc = RegQueryValueExA(key, name, NULL, &type, (BYTE*)&value, &size);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND) r.state = REGVAL_ABSENT;
    if (rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) {
        r.state = REGVAL_DWORD;
        r.value = (int32_t)value;
    }
    return r;
}

/* An earlier run's values are never this run's result: both go before the
 * utility starts.  FALSE when one stays. */
static BOOL ClearResultValues()
{
    HKEY key;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, kResultKey, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return TRUE;
    if (rc != ERROR_SUCCESS) return FALSE;
    BOOL ok = TRUE;
    for (const char* name : kResultValues) {
        rc = RegDeleteValueA(key, name);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) ok = FALSE;
    }
    RegCloseKey(key);
    return ok;
}

/* Names in the result file the processes of the utility's job that still
 * run when the program goes on without them: "NAME.exe (PID), ...". */
static void LogStillRunning(const ToolRun& run)
{
    /* The list's own slot and 63 more: 64 processes named at most. */
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[63];
    } ids;
    memset(&ids, 0, sizeof ids);
    char text[1024] = "";
    if (run.hJob && QueryInformationJobObject(run.hJob, JobObjectBasicProcessIdList, &ids, sizeof ids, NULL)) {
        for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList && i < 64; i++) {
            DWORD pid = (DWORD)ids.list.ProcessIdList[i];
            wchar_t image[MAX_PATH] = L"?";
            DWORD n = MAX_PATH;
            HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            if (p && !QueryFullProcessImageNameW(p, 0, image, &n)) wcscpy(image, L"?");
            if (p) CloseHandle(p);
            const wchar_t* base = wcsrchr(image, L'\\');
            char name[MAX_PATH];
            if (WideCharToMultiByte(CP_ACP, 0, base ? base + 1 : image, -1, name, sizeof name, NULL, NULL) == 0)
                strcpy(name, "?");
            char one[MAX_PATH + 32];
            snprintf(one, sizeof one, "%s%s (%lu)", text[0] ? ", " : "", name, (unsigned long)pid);
            AppendWhole(text, sizeof text, one);
        }
    }
    WriteResultText("StillRunning", text[0] ? text : "?");
}

/* The utility started with its command line, waited for and judged. */
static WorkerNext StartFlashUtility(WorkerState& w, const char* app, char* cmdLine, const char* folder)
{
    /* The dialog's thread lets the worker close the run after the dialog has
     * ended (cancel mode, the Cancel command): such a run never goes on to
     * start the flash utility.  Once the mark is up, it waits for the
     * utility without a bound. */
    g_bFlashStarted = 1;
    if (g_bAbort.load() == 1) {
        g_bFlashStarted = 0;
        return NEXT_CLOSING;
    }

    if (!ClearResultValues()) {
        g_bFlashStarted = 0;
        ErrorBox(kMsgValuesNotCleared);
        return NEXT_ROLLBACK;
    }
    /* Out of the way of the utility's own window; the dialog is not shown
     * again. */
    ShowWindow(w.hDlg, SW_HIDE);
    ToolRun run;
    g_bFlashRunning = 1;   /* from before its start: a shut-down is refused */
    if (!StartTool(app, cmdLine, folder, 0, FALSE, &run)) {
        g_bFlashRunning = 0;
        g_bFlashStarted = 0;
        ErrorBox("Fail to launch program, process aborted!");
        return NEXT_ROLLBACK;
    }
    w.bLaunched = TRUE;
    ReleaseHeldFiles(w);
    w.judged = FlashJudgement{"1", -1, -1, FLASH_FAULT_NONE};   /* until it is judged */
    /* No bound: a flash cut short can leave a machine that does not start. */
    DWORD waited = WaitForSingleObject(run.pi.hProcess, INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(run.pi.hProcess, &exitCode)) exitCode = 0;
    /* A utility that hands the work to a process of its own is not done
     * when its first process ends; one that leaves a helper behind is not
     * waited for beyond the bound. */
    if (!WaitForTool(run, 0, TestSetting(TEST_FLASH_JOB_WAIT_MS, kFlashJobWaitMs), FALSE)) LogStillRunning(run);
    g_bFlashRunning = 0;
    if (SwitchFlags.DEBUG) ErrorBox(WaitResultText(waited));
    /* Read once the utility has ended (and its job, within the bound): a
     * value read sooner may not be its last word. */
    w.judged = JudgeFlashEnd(exitCode, GetRegistryDword(kResultKey, kResultValues[0]),
                             GetRegistryDword(kResultKey, kResultValues[1]));
    w.dwFlashExit = exitCode;
    if (w.bDirSaved) {
        SetCurrentDirectoryW(w.szSavedDir);
        w.bDirSaved = FALSE;
    }
    CloseTool(&run);
    return NEXT_CLOSING;
}

namespace {

/* The launch's steps as the worker does them. */
struct OnWorker {
    typedef WorkerNext Next;
    WorkerState& w;

    Next OnlyUnpacked()
    {
        g_bExtractedOnly = 1;
        /* The text as users have always seen it, grammar and all. */
        RunBox("All files successfully extract to the specified folder.", g_szTitle, MB_ICONINFORMATION);
        return NEXT_CLOSING;
    }
    int ToolFolder(char* folder, size_t size)
    {
        w.dwCurrent = w.dwCount ? w.dwCount - 1 : 0;   /* the walk starts at the last entry */
        return ToolPathOf(g_szTargetDir, folder, size) != TOOL_PATH_NONE;
    }
    void QueryME(const char* folder, char* cur) { QueryMEVersion(folder, cur); }
    void Word(uint32_t word) { g_dwOption = word; }
    Next Refuse(LaunchRefusal why)
    {
        ErrorBox(why == REFUSE_PATH_UNREADABLE ? kMsgPathUnreadable
                 : why == REFUSE_PATH_TOO_LONG ? kMsgPathTooLong : kMsgCommandTooLong);
        return NEXT_ROLLBACK;
    }
    Next Launch(const char* app, char* cmdLine, const char* folder) { return StartFlashUtility(w, app, cmdLine, folder); }
};

}  // namespace

WorkerNext LaunchFlashUtility(WorkerState& w)
{
    OnWorker on{w};
    return RunLaunchOrder(on, setinfo, g_dwOption, SwitchFlags);
}

static int RestartSystem()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
    TOKEN_PRIVILEGES tp;
    memset(&tp, 0, sizeof tp);
    LookupPrivilegeValueA(NULL, "SeShutdownPrivilege", &tp.Privileges[0].Luid);
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token, FALSE, &tp, 0, NULL, NULL);
    /* The call succeeds even when the token lacks the privilege; only the
     * last error (ERROR_NOT_ALL_ASSIGNED) tells. */
    DWORD err = GetLastError();
    CloseHandle(token);
    if (err != 0) return 0;
    /* Forced: no program may hold the restart the flash asked for.  The
     * reason the system records: planned, operating system, upgrade. */
    return ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0x80020003) ? 1 : 0;
}

namespace {

/* The hand-off's steps as the closing sequence does them. */
struct OnClose {
    void Box(const char* text) { ErrorBox(text); }
    void WriteResult(const char* value) { WriteFlashResult(value); }
    int Ask(const char* text, const char* caption)
    {
        return RunBox(text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
    }
    void Restart() { RestartSystem(); }
};

}  // namespace

void HandOffResult(const WorkerState& w)
{
    OnClose on;
    RunHandOffOrder(on, SwitchFlags, w.judged, w.dwFlashExit);
}
