/* extractdlg.cpp -- start of the program, the dialog's set-up and events */
#include "extractdlg.h"

#include <shlobj.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "decisions.h"
#include "faults.h"
#include "pkglimits.h"
#include "fsutil.h"
#include "resource.h"
#include "runstate.h"
#include "switches.h"
#include "testhooks.h"
#include "worker.h"

static HICON g_hIconLarge;
static HICON g_hIconBrowse;
static HANDLE g_hWorkerThread;
static DWORD g_dwWorkerThreadId;

/* How long the dialog's thread lets a running worker finish its closing
 * sequence after the dialog has ended (the test build may shorten it), and
 * how often it looks at the worker's marks meanwhile. */
static const DWORD kWorkerFinishMs = 20000;
static const DWORD kFinishSliceMs = 100;

static CExtractApp theApp;

static void ReleaseOwnTarget();

/* The program runs from download folders: DLLs come from the system
 * folder only, never from the program's or the current folder. */
static void RestrictDllSearch()
{
    typedef BOOL(WINAPI * SetDefaultDirs)(DWORD);
    HMODULE k32 = GetModuleHandleA("kernel32.dll");
    SetDefaultDirs fn = k32 ? (SetDefaultDirs)(void*)GetProcAddress(k32, "SetDefaultDllDirectories") : nullptr;
    if (fn) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryA("");
}

/* A hidden top-level window of the program's own, for the whole run: the
 * system asks top-level windows (never a message-only one, as the dialog
 * is in hidden mode, nor only a shown one) whether it may end the session.
 * While the flash utility runs the answer is no, with a reason the system
 * shows: a machine switched off mid-flash may not start again. */
static const wchar_t kShutdownReason[] =
    L"A BIOS update is being written. Turning the computer off now can leave it unable to start.";
static HWND g_hGuard;

typedef BOOL(WINAPI* ShutdownReasonCreate)(HWND, LPCWSTR);
typedef BOOL(WINAPI* ShutdownReasonDestroy)(HWND);

static LRESULT CALLBACK GuardProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    HMODULE user = GetModuleHandleA("user32.dll");
    if (msg == WM_QUERYENDSESSION) {
        BOOL flashing = g_bFlashRunning.load() != 0;
        /* Since Windows Vista the reason is what the user sees; the calls
         * are taken from user32 at run time, as older systems lack them. */
        if (flashing) {
            ShutdownReasonCreate create =
                user ? (ShutdownReasonCreate)(void*)GetProcAddress(user, "ShutdownBlockReasonCreate") : nullptr;
            if (create) create(wnd, kShutdownReason);
        } else {
            ShutdownReasonDestroy destroy =
                user ? (ShutdownReasonDestroy)(void*)GetProcAddress(user, "ShutdownBlockReasonDestroy") : nullptr;
            if (destroy) destroy(wnd);
        }
        return flashing ? FALSE : TRUE;
    }
    if (msg == WM_ENDSESSION) return 0;
    return DefWindowProcW(wnd, msg, wp, lp);
}

static void CreateShutdownGuard()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = GuardProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"FlashpackShutdownGuard";
    RegisterClassW(&wc);
    /* A tool window: no taskbar button, never shown. */
    g_hGuard = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, NULL, NULL,
                               wc.hInstance, NULL);
}

/* Lets a worker that is still running reach the end of its closing
 * sequence, serving the messages sent to this thread meanwhile.  The time
 * runs only while the worker shows no box, which waits for its answer, and
 * has not started the flash utility, which is never cut short.  FALSE when
 * the worker did not finish in that time. */
static BOOL LetWorkerFinish()
{
    if (g_hWorkerThread == NULL) return TRUE;
    g_bAbort = 1;
    DWORD left = TestSetting(TEST_FINISH_WAIT_MS, kWorkerFinishMs);
    DWORD last = GetTickCount();
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(1, &g_hWorkerThread, FALSE, kFinishSliceMs, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0) return TRUE;
        if (r == WAIT_FAILED) return FALSE;
        MSG msg;
        if (r == WAIT_OBJECT_0 + 1) PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE);  /* serves sent messages */
        DWORD now = GetTickCount(), spent = now - last;
        last = now;
        if (g_nBoxesUp.load() == 0 && g_bFlashStarted.load() == 0) {
            if (spent >= left) return FALSE;
            left -= spent;
        }
    }
}

BOOL CExtractApp::InitInstance()
{
    RestrictDllSearch();
    Enable3dControls();
    CExtractDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    if (!LetWorkerFinish()) AbandonRun();
    /* A run that never started leaves no folder of its own behind. */
    if (g_hWorkerThread == NULL) ReleaseOwnTarget();
    m_pMainWnd = nullptr;
    return FALSE;
}

int CExtractApp::ExitInstance()
{
    /* A result the result file does not hold is told by the status alone. */
    if (g_bResultUnwritten.load()) return EXIT_RESULT_UNWRITTEN;
    return RunExitStatus(g_hWorkerThread != NULL, g_bExtractedOnly.load(), g_pszFlashResult.load());
}

CExtractDlg::CExtractDlg() : framework::Dialog(IDD_EXTRACT_DIALOG)
{
    m_hIcon = framework::App::Current()->LoadIcon(IDR_MAINFRAME);
}

void CExtractDlg::DoDataExchange() {}

const framework::MsgEntry* CExtractDlg::GetMessageMap() const
{
    static const framework::MsgEntry map[] = {
        FRAMEWORK_MSG(WM_PAINT, CExtractDlg, OnPaint),
        FRAMEWORK_MSG(WM_QUERYDRAGICON, CExtractDlg, OnQueryDragIcon),
        FRAMEWORK_COMMAND(IDC_BROWSE, BN_CLICKED, CExtractDlg, OnBrowse),
        FRAMEWORK_MSG(WM_TIMER, CExtractDlg, OnTimer),
        FRAMEWORK_MSG(WM_CANCELMODE, CExtractDlg, OnCancelMode),
        FRAMEWORK_MSG(WM_SHOW_STEP, CExtractDlg, OnShowStep),
        FRAMEWORK_END_MAP,
    };
    return map;
}

/* The set-up's extraction folder, empty, goes when the run will not use it. */
static void ReleaseOwnTarget()
{
    if (g_hTargetHeld == INVALID_HANDLE_VALUE) return;
    CloseHeld(&g_hTargetHeld);
    RemoveDirectoryW(g_szTargetDir);
}

/* Option record from resource 2003; its option word. */
static DWORD LoadOptionRecord()
{
    HRSRC res = FindResourceA(g_hInstance, MAKEINTRESOURCEA(RES_OPTION), "SETUP");
    if (res == NULL) return 0;
    DWORD size = SizeofResource(g_hInstance, res);
    HGLOBAL data = LoadResource(g_hInstance, res);
    return CopyOptionRecord(data ? LockResource(data) : nullptr, size, &setinfo);
}

/* The early exits of the set-up after the single-instance check: message,
 * FlashResult "1" (where the result file is known), and the exit status: 0
 * without a module handle, 18 (the run never started) for a path that does
 * not fit, EXIT_RESULT_UNWRITTEN when the result file could not take it. */
static void EarlyExit(const char* text, const char* caption, UINT icon, UINT status)
{
    RunBox(text, caption, icon);
    WriteFlashResult("1");
    ExitProcess(g_bResultUnwritten.load() ? (UINT)EXIT_RESULT_UNWRITTEN : status);
}

BOOL CExtractDlg::OnInitDialog()
{
    framework::Dialog::OnInitDialog();

    /* One run at a time on the machine, before anything touches the result
     * file: a refused copy leaves the running copy's result as it is.  The
     * name in the session too, which copies of older builds hold. */
    static const char* const kMutexNames[] = {"Global\\DEZ BIOS Dorvane", "DEZ BIOS Dorvane"};
    for (const char* name : kMutexNames) {
        HANDLE m = CreateMutexA(NULL, FALSE, name);
        DWORD err = GetLastError();
        /* Access denied: the name is taken, by a copy another user started. */
        if ((m == NULL && err == ERROR_ACCESS_DENIED) || (m != NULL && err == ERROR_ALREADY_EXISTS)) {
            RunBox("Application has existed!", "Stop", MB_ICONWARNING);
            ExitProcess(EXIT_ALREADY_RUNNING);
        }
    }

    CreateShutdownGuard();

    /* A folder too long for the result file is refused: a run there could
     * not tell its result. */
    wchar_t exePath[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(NULL, exePath, MAX_PATH + 1);
    if (n == 0 || n >= MAX_PATH || !ResultFileFromPath(exePath, g_szResultFile, MAX_PATH))
        EarlyExit(kMsgPathTooLong, "", MB_ICONERROR, 18);
    /* An earlier run's result goes at once: the tools that deploy packages
     * read the file, and whatever ends this run, it never tells an old
     * result. */
    RemoveOldResultFile();

    CenterWindow();

    g_hInstance = GetModuleHandleA(NULL);
    /* An empty caption: the title is not known yet.  Status 0, as this
     * exit has always ended. */
    if (g_hInstance == NULL) EarlyExit("Can not get instance handle", "", MB_ICONERROR, 0);

    /* Icon 128 for both, then 131 over the large one: the caption shows
     * 128, the task switcher 131. */
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    g_hIconLarge = framework::App::Current()->LoadIcon(IDI_LARGE);
    SetIcon(g_hIconLarge, TRUE);

    /* The title is screen text: the ANSI form of the name, as it always was. */
    char exeText[MAX_PATH * 2];
    if (WideCharToMultiByte(CP_ACP, 0, exePath, -1, exeText, sizeof exeText, NULL, NULL) == 0 ||
        !TitleFromPath(exeText, g_szTitle, sizeof g_szTitle))
        EarlyExit(kMsgPathTooLong, "", MB_ICONERROR, 18);
    SetWindowText(g_szTitle);

    g_hIconBrowse = (HICON)LoadImageA(g_hInstance, MAKEINTRESOURCEA(IDI_BROWSE), IMAGE_ICON, 16, 16, 0);
    SendDlgItemMessageA(m_hWnd, IDC_BROWSE, BM_SETIMAGE, IMAGE_ICON, (LPARAM)g_hIconBrowse);

    g_dwOption = LoadOptionRecord();

    /* The extraction folder is made here, under a name nobody can guess,
     * and held: what a run unpacks and starts lies in no folder another
     * process chose. */
    wchar_t temp[MAX_PATH];
    DWORD t = GetTempPathW(MAX_PATH, temp);
    if (t == 0 || t >= MAX_PATH) EarlyExit(kMsgPathTooLong, g_szTitle, MB_ICONERROR, 18);
    if (!CreateOwnFolder(temp, L"" WIN_TARGET_PREFIX, g_szTargetDir, &g_hTargetHeld)) {
        char text[MAX_PATH * 2 + 128];
        TempFolderFailure(temp, GetLastError(), text, sizeof text);
        EarlyExit(text, g_szTitle, MB_ICONERROR, 18);
    }
    SetDlgItemTextW(m_hWnd, IDC_TARGET_DIR, g_szTargetDir);

    /* The template is visible: without option bit 1 a message-only parent
     * keeps the dialog off the screen and the taskbar, while its timer and
     * the worker's messages still reach it.  The run's boxes have no owner,
     * so they show either way. */
    if (g_dwOption & OPTION_SHOW_DIALOG)
        ShowWindow(SW_SHOW);
    else
        SetParent(m_hWnd, HWND_MESSAGE);

    PresetSwitchFlags(&SwitchFlags, g_dwOption);

    /* Parsed in a copy: the parser cuts the text in place.  32,768: the
     * longest command line a process is given, and its terminator. */
    static char cmdLine[32768];
    const char* given = framework::App::Current()->m_lpCmdLine;
    snprintf(cmdLine, sizeof cmdLine, "%s", given ? given : "");
    ParseCommandLine(cmdLine);

    /* The worker starts on the first tick, from the running message loop,
     * which serves the steps it sends.  The test build may start it later,
     * so that a test acts on the dialog before the worker exists however
     * busy the machine is. */
    SetTimer(m_hWnd, TIMER_START_WORKER, TestSetting(TEST_FIRST_TICK_MS, 100), NULL);
    return TRUE;
}

LRESULT CExtractDlg::OnShowStep(WPARAM, LPARAM step)
{
    ShowStepHere(m_hWnd, *(const DisplayStep*)step);
    return 0;
}

LRESULT CExtractDlg::OnTimer(WPARAM id, LPARAM)
{
    if (id == TIMER_START_WORKER) {
        KillTimer(m_hWnd, TIMER_START_WORKER);
        g_hWorkerThread = CreateThread(NULL, 0, ExtractThreadProc, m_hWnd, 0, &g_dwWorkerThreadId);
        if (g_hWorkerThread == NULL) {
            /* The message as users have always seen it, blank missing. */
            ErrorBox("Fail to create extracting process,Program aborted!");
            WriteFlashResult("1");
            PostQuitMessage(18);
        } else {
            g_bAbort = 0;
        }
    }
    return Default();
}

/* Cancel mode ends the run, as it always has: a worker stops at its next
 * check and, once the dialog has ended, is let finish its closing sequence
 * (LetWorkerFinish). */
LRESULT CExtractDlg::OnCancelMode(WPARAM, LPARAM)
{
    Default();
    g_bAbort = 1;
    if (g_hIconLarge) {
        DestroyIcon(g_hIconLarge);
        g_hIconLarge = NULL;
    }
    if (g_hIconBrowse) {
        DestroyIcon(g_hIconBrowse);
        g_hIconBrowse = NULL;
    }
    /* The quit codes as they always were; the exit status is RunExitStatus's
     * (ExitInstance), which agrees: 18 when no worker ran. */
    PostQuitMessage(g_hWorkerThread ? 0 : 18);
    return 0;
}

LRESULT CExtractDlg::OnBrowse(WPARAM, LPARAM)
{
    BrowseForTargetFolder(m_hWnd);
    return 0;
}

/* The browser runs the shell's code on this thread; a fault in it ends the
 * browsing as if it had been closed.  Five words: what __builtin_setjmp
 * keeps. */
static void* g_browseJump[5];

static void BrowseFaultResume()
{
    __builtin_longjmp(g_browseJump, 1);
}

/* After a fault the browser's own window is left behind: it goes too
 * ("#32770", the system's dialog class, is the browser's). */
static BOOL CALLBACK CloseBrowserWindow(HWND wnd, LPARAM owner)
{
    char cls[16];
    if (wnd != (HWND)owner && GetClassNameA(wnd, cls, sizeof cls) && strcmp(cls, "#32770") == 0) DestroyWindow(wnd);
    return TRUE;
}

/* The browser's shell functions, loaded when it first opens (from the
 * system folder: the search is restricted by then): shell32 takes tens of
 * milliseconds to load, which every run would otherwise pay before its
 * dialog shows. */
typedef LPITEMIDLIST(WINAPI* BrowseFn)(BROWSEINFOW*);
typedef BOOL(WINAPI* PathFn)(LPCITEMIDLIST, LPWSTR);
typedef void(WINAPI* FreeFn)(LPVOID);
static BrowseFn g_pBrowse;
static PathFn g_pPathOf;
static FreeFn g_pFreeItem;

static BOOL LoadShellFunctions()
{
    if (g_pBrowse && g_pPathOf && g_pFreeItem) return TRUE;
    HMODULE shell = LoadLibraryA("shell32.dll"), ole = LoadLibraryA("ole32.dll");
    g_pBrowse = shell ? (BrowseFn)(void*)GetProcAddress(shell, "SHBrowseForFolderW") : nullptr;
    g_pPathOf = shell ? (PathFn)(void*)GetProcAddress(shell, "SHGetPathFromIDListW") : nullptr;
    g_pFreeItem = ole ? (FreeFn)(void*)GetProcAddress(ole, "CoTaskMemFree") : nullptr;
    return g_pBrowse && g_pPathOf && g_pFreeItem;
}

static LPITEMIDLIST BrowseGuarded(BROWSEINFOW* bi)
{
    if (__builtin_setjmp(g_browseJump) != 0) {
        EnumThreadWindows(GetCurrentThreadId(), CloseBrowserWindow, (LPARAM)bi->hwndOwner);
        /* The browser disabled its owner while it ran; it never got to
         * enable it again. */
        if (bi->hwndOwner) EnableWindow(bi->hwndOwner, TRUE);
        return nullptr;
    }
    ArmFaultResume(BrowseFaultResume, nullptr);
    LPITEMIDLIST item = g_pBrowse(bi);
    DisarmFaultResume();
    return item;
}

int BrowseForTargetFolder(HWND owner)
{
    wchar_t display[MAX_PATH];
    BROWSEINFOW bi = {};
    bi.hwndOwner = owner;
    bi.pszDisplayName = display;
    bi.lpszTitle = L"Extract to...";
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    bi.lpfn = TestBrowseCallback();
    LPITEMIDLIST item = LoadShellFunctions() ? BrowseGuarded(&bi) : nullptr;
    if (item) {
        wchar_t path[MAX_PATH] = L"";
        BOOL got = g_pPathOf(item, path);
        g_pFreeItem(item);
        size_t n = wcslen(path);
        /* The worker reads the target folder from its start on: a choice
         * made after the first tick, while the browser was open, is too late. */
        if (got && n > 0 && g_hWorkerThread == NULL) {
            if (path[n - 1] != L'\\' && !AppendWhole(path, MAX_PATH, L"\\")) {
                ErrorBox(kMsgPathTooLong);
            } else {
                ReleaseOwnTarget();
                wcscpy(g_szTargetDir, path);
                g_bTargetPicked = TRUE;
                SetDlgItemTextW(owner, IDC_TARGET_DIR, g_szTargetDir);
            }
        }
    }
    return (int)wcslen(g_szTargetDir);
}

LRESULT CExtractDlg::OnPaint(WPARAM, LPARAM)
{
    if (!IsIconic()) return Default();
    framework::PaintDC dc(m_hWnd);
    SendMessage(WM_ICONERASEBKGND, (WPARAM)dc.GetSafeHdc(), 0);
    RECT rect;
    GetClientRect(&rect);
    int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    int x = (rect.right - rect.left - cx + 1) / 2;
    int y = (rect.bottom - rect.top - cy + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
    return 0;
}

LRESULT CExtractDlg::OnQueryDragIcon(WPARAM, LPARAM)
{
    return (LRESULT)m_hIcon;
}
