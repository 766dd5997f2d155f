/* fpdriver.cpp -- the UI driver of the Wine tests.
 *
 *   fpdriver SCRIPT LOG
 *
 * Runs programs, reads every message box they show (caption, text, icon,
 * buttons) into LOG, and answers it.  SCRIPT is UTF-8 text; its lines:
 *   env NAME VALUE         set a variable for the programs started later
 *   start ID PATH [ARGS]   start PATH (current folder: its own) as ID; it
 *                          shares the driver's console
 *   start-noconsole ID PATH [ARGS]
 *                          the same without a console, as Explorer starts
 *                          a program
 *   startline ID PATH LINE the same as start with LINE as the whole command line
 *   answer WORD...         answers for the next boxes, in order: OK, Yes, No,
 *                          hold (press OK once the file C:\fptest\box-go
 *                          exists; C:\fptest\box-shown says the box is up),
 *                          or defer (leave the box up for "release";
 *                          C:\fptest\box-shown says it is up)
 *   release WORD           press WORD on the deferred box
 *   sleep MS               wait MS milliseconds, answering boxes
 *   hold FILE MS           keep the folder named by the "cwd=" record in
 *                          FILE open, so that it can not be removed, for MS
 *                          milliseconds (0: to the script's end); logs
 *                          "released present" or "released absent" (whether
 *                          the folder was still there when let go)
 *   waitfile PATH          wait until PATH exists
 *   touch PATH             create PATH
 *   copy FROM TO           copy a file (a snapshot while a program runs)
 *   cancel ID [STATUS]     once ID's worker is under way (its status line
 *                          reads STATUS, when given), send WM_CANCELMODE
 *   cancel-early ID        send WM_CANCELMODE as soon as ID's dialog exists
 *   close ID [STATUS]      the same, posting WM_CLOSE
 *   mutex NAME             log whether a mutex of that name exists:
 *                          "mutex NAME held" or "mutex NAME none"
 *   look ID                log how ID keeps its dialog: "look ID STATE"
 *   endsession ID          ask each top-level window of ID, shown or not, as
 *                          the system asks before a shut-down
 *                          (WM_QUERYENDSESSION); logs "endsession ID refused"
 *                          when one says no, else "endsession ID allowed"
 *   ink ID CONTROL         once ID's dialog is shown, log how many pixel
 *                          columns of the control hold ink: "ink ID CONTROL N"
 *   module ID NAME         log the path ID loaded the DLL NAME from:
 *                          "module ID NAME PATH" (PATH "none" when not loaded)
 *   click ID CONTROL       as soon as ID's dialog exists, click its button CONTROL
 *   swap ID                as a hostile process of the same user would: take
 *                          the extraction folder ID's dialog shows and try to
 *                          remove it and to rename it (to put a link in its
 *                          place); logs "swap FOLDER removed|renamed|refused"
 *   wait ID                wait until ID ends; logs "exit ID CODE" and
 *                          "peak ID BYTES" (its peak working set)
 * "start" logs "started ID TIME PID" (system time in 100 ns units).
 * Boxes are answered while the driver waits.  Every wait is bounded (60 s).
 */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "standin.h"

static FILE* g_log;
static std::vector<std::string> g_answers;
static std::vector<std::pair<std::string, PROCESS_INFORMATION>> g_procs;
static std::vector<std::pair<std::wstring, std::wstring>> g_env;
static HWND g_deferred;           /* a box left up for "release" */
static HANDLE g_hold = INVALID_HANDLE_VALUE;
static std::wstring g_holdPath;
static DWORD g_holdUntil;         /* tick count; 0: to the script's end */

static const DWORD kBoundMs = 60000;

/* Script text is UTF-8; paths and variables go to the system as wide text. */
static std::wstring Wide(const std::string& text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, NULL, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    return out;
}

static void Log(const char* fmt, const char* a = "", const char* b = "")
{
    fprintf(g_log, fmt, a, b);
    fputc('\n', g_log);
    fflush(g_log);
}

static BOOL OurProcess(HWND wnd)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    for (auto& p : g_procs)
        if (p.second.dwProcessId == pid) return TRUE;
    return FALSE;
}

static std::string TextOf(HWND wnd)
{
    char buf[2048] = "";
    DWORD_PTR r = 0;
    SendMessageTimeoutA(wnd, WM_GETTEXT, sizeof buf, (LPARAM)buf, SMTO_ABORTIFHUNG, 2000, &r);
    return buf;
}

/* Pixels of a width x height area, 32 bits each, through a DIB section. */
struct Pixels {
    HDC dc;
    HBITMAP bmp, old;
    DWORD* bits;
    int w, h;
    Pixels(int width, int height) : w(width), h(height)
    {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        dc = CreateCompatibleDC(NULL);
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void**)&bits, NULL, 0);
        old = (HBITMAP)SelectObject(dc, bmp);
    }
    ~Pixels()
    {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
};

/* Which of the system's icons the box shows.  The icon handle belongs to
 * the program's process, so the driver compares what is on the screen with
 * each system icon drawn on the same background. */
static const char* IconName(HWND box)
{
    static const struct { LPCSTR id; const char* name; } kIcons[] = {
        {IDI_HAND, "error"}, {IDI_EXCLAMATION, "warning"}, {IDI_QUESTION, "question"}, {IDI_ASTERISK, "information"}};
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[64];
        GetClassNameA(c, cls, sizeof cls);
        if (_stricmp(cls, "Static") != 0) continue;
        DWORD_PTR icon = 0;
        if (!SendMessageTimeoutA(c, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon) || icon == 0) continue;
        int w = GetSystemMetrics(SM_CXICON), h = GetSystemMetrics(SM_CYICON);
        RECT r;
        GetWindowRect(c, &r);
        Pixels shown(w, h);
        HDC screen = GetDC(NULL);
        BitBlt(shown.dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
        ReleaseDC(NULL, screen);
        const char* best = "other";
        long bestMiss = (long)w * h / 20;   /* at most 5% of the pixels may differ */
        for (auto& k : kIcons) {
            Pixels drawn(w, h);
            for (int i = 0; i < w * h; i++) drawn.bits[i] = shown.bits[0];
            DrawIconEx(drawn.dc, 0, 0, LoadIconA(NULL, k.id), w, h, 0, NULL, DI_NORMAL);
            long miss = 0;
            for (int i = 0; i < w * h; i++) miss += (drawn.bits[i] & 0xFFFFFF) != (shown.bits[i] & 0xFFFFFF);
            if (miss < bestMiss) {
                bestMiss = miss;
                best = k.name;
            }
        }
        return best;
    }
    return "none";
}

struct Box {
    HWND wnd;
};

static BOOL CALLBACK FindBox(HWND wnd, LPARAM lp)
{
    char cls[64];
    GetClassNameA(wnd, cls, sizeof cls);
    if (strcmp(cls, "#32770") != 0 || !IsWindowVisible(wnd) || !OurProcess(wnd) || wnd == g_deferred) return TRUE;
    if (GetDlgItem(wnd, 1009)) return TRUE;   /* the program's own dialog */
    ((Box*)lp)->wnd = wnd;
    return FALSE;
}

static void TouchFile(const std::string& path)
{
    FILE* f = _wfopen(Wide(path).c_str(), L"wb");
    if (f) fclose(f);
}

static BOOL Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

/* Lets go of the held folder. */
static void ReleaseHold()
{
    if (g_hold == INVALID_HANDLE_VALUE) return;
    CloseHandle(g_hold);
    g_hold = INVALID_HANDLE_VALUE;
    Log("released %s", GetFileAttributesW(g_holdPath.c_str()) != INVALID_FILE_ATTRIBUTES ? "present" : "absent");
}

/* What is due while the driver waits: the end of a hold. */
static void Tick()
{
    if (g_hold != INVALID_HANDLE_VALUE && g_holdUntil && (LONG)(GetTickCount() - g_holdUntil) >= 0) ReleaseHold();
}

static void Hold(const std::string& args)
{
    size_t sp = args.find(' ');
    std::string file = args.substr(0, sp);
    DWORD ms = sp == std::string::npos ? 0 : (DWORD)atoi(args.c_str() + sp + 1);
    /* The file may exist before the stand-in has written its cwd= record:
     * read it again until the record is there (10 s at most). */
    std::string folder;
    for (DWORD start = GetTickCount(); folder.empty() && GetTickCount() - start < 10000; Sleep(20)) {
        FILE* f = _wfopen(Wide(file).c_str(), L"rb");
        char line[1024];
        while (f && fgets(line, sizeof line, f))
            if (strncmp(line, "cwd=", 4) == 0 && folder.empty() && strchr(line, '\n'))
                folder.assign(line + 4, strcspn(line + 4, "\r\n"));
        if (f) fclose(f);
    }
    /* The records are ANSI text, as the stand-ins read their folder. */
    wchar_t path[MAX_PATH] = L"";
    MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, path, MAX_PATH);
    g_holdPath = path;
    g_hold = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, NULL);
    g_holdUntil = ms ? GetTickCount() + ms : 0;
    Log("hold %s", g_hold != INVALID_HANDLE_VALUE ? "taken" : "failed");
}

static HWND ProgramDialog(const PROCESS_INFORMATION* pi, HWND parent)
{
    for (HWND w = NULL; (w = FindWindowExA(parent, w, "#32770", NULL)) != NULL;) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == pi->dwProcessId && GetDlgItem(w, 1009)) return w;
    }
    return NULL;
}

/* How a program keeps its own dialog: shown, hidden, message-only or none. */
static const char* DialogState(const PROCESS_INFORMATION* pi)
{
    HWND dlg = ProgramDialog(pi, NULL);
    if (dlg) return IsWindowVisible(dlg) ? "shown" : "hidden";
    return ProgramDialog(pi, HWND_MESSAGE) ? "message-only" : "none";
}

/* The same for the program that shows `box`. */
static const char* DialogStateOfBox(HWND box)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(box, &pid);
    for (auto& p : g_procs)
        if (p.second.dwProcessId == pid) return DialogState(&p.second);
    return "none";
}

/* The box's buttons, visible ones only, with their texts without "&". */
static int Buttons(HWND box, HWND* btn, std::string* btnText, int max)
{
    int nb = 0;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[64];
        GetClassNameA(c, cls, sizeof cls);
        if (_stricmp(cls, "Button") == 0 && IsWindowVisible(c) && nb < max) {
            std::string t;
            for (char ch : TextOf(c))
                if (ch != '&') t += ch;
            btn[nb] = c;
            btnText[nb++] = t;
        }
    }
    return nb;
}

/* Presses the button `answer` of a box; TRUE when it has one. */
static BOOL Press(HWND box, const std::string& answer)
{
    HWND btn[8] = {};
    std::string btnText[8];
    int nb = Buttons(box, btn, btnText, 8);
    for (int i = 0; i < nb; i++) {
        if (_stricmp(btnText[i].c_str(), answer.c_str()) == 0) {
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(btn[i]), BN_CLICKED), (LPARAM)btn[i]);
            for (DWORD t = 0; t < 5000 && IsWindow(box) && IsWindowVisible(box); t += 20) Sleep(20);
            return TRUE;
        }
    }
    return FALSE;
}

/* Reads and answers one box if one is up; TRUE when it did. */
static BOOL ServeBox()
{
    Tick();
    Box box = {NULL};
    EnumWindows(FindBox, (LPARAM)&box);
    if (box.wnd == NULL) return FALSE;
    Sleep(100);   /* let the box finish drawing its controls */
    std::string buttons, text;
    HWND btn[8] = {};
    std::string btnText[8];
    int nb = Buttons(box.wnd, btn, btnText, 8);
    for (int i = 0; i < nb; i++) buttons += (i ? "," : "") + btnText[i];
    for (HWND c = GetWindow(box.wnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[64];
        GetClassNameA(c, cls, sizeof cls);
        if (_stricmp(cls, "Static") == 0 && GetDlgCtrlID(c) == 0xFFFF) text = TextOf(c);
    }
    std::string caption = TextOf(box.wnd);
    fprintf(g_log, "box caption=%s|text=%s|icon=%s|buttons=%s|dialog=%s\n", caption.c_str(), text.c_str(),
            IconName(box.wnd), buttons.c_str(), DialogStateOfBox(box.wnd));
    fflush(g_log);
    std::string answer = "OK";
    if (!g_answers.empty()) {
        answer = g_answers.front();
        g_answers.erase(g_answers.begin());
    }
    if (answer == "hold") {
        TouchFile("C:\\fptest\\box-shown");
        for (DWORD t = 0; t < kBoundMs && !Exists("C:\\fptest\\box-go"); t += 50) Sleep(50);
        answer = "OK";
    }
    Log("answer %s", answer.c_str());
    if (answer == "defer") {
        g_deferred = box.wnd;
        TouchFile("C:\\fptest\\box-shown");
        return TRUE;
    }
    if (Press(box.wnd, answer)) return TRUE;
    Log("no button %s", answer.c_str());
    PostMessageA(box.wnd, WM_CLOSE, 0, 0);
    Sleep(500);
    return TRUE;
}

static PROCESS_INFORMATION* Proc(const std::string& id)
{
    for (auto& p : g_procs)
        if (p.first == id) return &p.second;
    return nullptr;
}

static std::wstring EnvironmentBlock()
{
    std::wstring block;
    wchar_t* all = GetEnvironmentStringsW();
    for (wchar_t* p = all; *p; p += wcslen(p) + 1) {
        std::wstring var = p;
        BOOL replaced = FALSE;
        for (auto& e : g_env)
            if (_wcsnicmp(var.c_str(), (e.first + L"=").c_str(), e.first.size() + 1) == 0) replaced = TRUE;
        if (!replaced) block += var + L'\0';
    }
    FreeEnvironmentStringsW(all);
    for (auto& e : g_env) block += e.first + L"=" + e.second + L'\0';
    return block + L'\0';
}

static void StartLine(const std::string& id, const std::string& path, const std::string& cmdLine, DWORD flags)
{
    std::wstring wpath = Wide(path);
    std::wstring cmd = Wide(cmdLine);
    std::wstring dir = wpath.substr(0, wpath.find_last_of(L'\\'));
    std::wstring env = EnvironmentBlock();
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    /* Wine on a loaded machine now and then fails a start with
     * ERROR_INTERNAL_ERROR; a second try is the driver's, not the case's. */
    BOOL started = FALSE;
    for (int attempt = 0; !started && attempt < 3; attempt++) {
        if (attempt) Sleep(500);
        std::vector<wchar_t> tail = line;
        started = CreateProcessW(wpath.c_str(), tail.data(), NULL, NULL, FALSE, flags | CREATE_UNICODE_ENVIRONMENT,
                                 (void*)env.data(), dir.c_str(), &si, &pi);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) {
        Log("start %s failed (error %s)", id.c_str(), std::to_string(GetLastError()).c_str());
        return;
    }
    g_procs.push_back({id, pi});
    char stamp[32], logged[64];
    TimeStamp(stamp, sizeof stamp);
    snprintf(logged, sizeof logged, "%s %lu", stamp, (unsigned long)pi.dwProcessId);
    Log("started %s %s", id.c_str(), logged);
}

static void Start(const std::string& id, const std::string& path, const std::string& args, DWORD flags)
{
    StartLine(id, path, "\"" + path + "\"" + (args.empty() ? "" : " " + args), flags);
}

/* The control's pixel columns that differ from its top left pixel (its
 * background): the width of what is drawn there. */
static int InkColumns(HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return 0;
    Pixels shown(w, h);
    HDC screen = GetDC(NULL);
    BitBlt(shown.dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ReleaseDC(NULL, screen);
    int columns = 0;
    for (int x = 0; x < w; x++)
        for (int y = 0; y < h; y++)
            if ((shown.bits[y * w + x] & 0xFFFFFF) != (shown.bits[0] & 0xFFFFFF)) {
                columns++;
                break;
            }
    return columns;
}

static void Ink(const std::string& id, int control)
{
    PROCESS_INFORMATION* pi = Proc(id);
    HWND dlg = NULL;
    for (DWORD t = 0; pi && t < kBoundMs; t += 20) {
        dlg = ProgramDialog(pi, NULL);
        if (dlg && IsWindowVisible(dlg)) break;
        dlg = NULL;
        Sleep(20);
    }
    if (dlg == NULL) {
        Log("ink %s found no dialog", id.c_str());
        return;
    }
    Sleep(1000);   /* every control painted */
    char text[64];
    snprintf(text, sizeof text, "%d %d", control, InkColumns(GetDlgItem(dlg, control)));
    Log("ink %s %s", id.c_str(), text);
}

/* Where ID took the DLL `name` from (its first module of that name). */
static void Module(const std::string& id, const std::string& name)
{
    PROCESS_INFORMATION* pi = Proc(id);
    if (pi == nullptr) return;
    HMODULE mods[512];
    DWORD bytes = 0;
    std::string found = "none";
    if (EnumProcessModules(pi->hProcess, mods, sizeof mods, &bytes)) {
        for (DWORD i = 0; i < bytes / sizeof mods[0] && i < 512; i++) {
            char path[MAX_PATH] = "";
            GetModuleFileNameExA(pi->hProcess, mods[i], path, sizeof path);
            const char* base = strrchr(path, '\\');
            if (_stricmp(base ? base + 1 : path, name.c_str()) == 0) {
                found = path;
                break;
            }
        }
    }
    Log("module %s %s", id.c_str(), (name + " " + found).c_str());
}

static void Wait(const std::string& id)
{
    PROCESS_INFORMATION* pi = Proc(id);
    if (pi == nullptr) return;
    SIZE_T peak = 0;
    for (DWORD t = 0; t < kBoundMs; t += 50) {
        PROCESS_MEMORY_COUNTERS pmc = {};
        pmc.cb = sizeof pmc;
        if (GetProcessMemoryInfo(pi->hProcess, &pmc, sizeof pmc) && pmc.PeakWorkingSetSize > peak)
            peak = pmc.PeakWorkingSetSize;
        if (WaitForSingleObject(pi->hProcess, 0) == WAIT_OBJECT_0) {
            char bytes[32];
            snprintf(bytes, sizeof bytes, "%llu", (unsigned long long)peak);
            Log("peak %s %s", id.c_str(), bytes);
            DWORD code = 0;
            GetExitCodeProcess(pi->hProcess, &code);
            char num[16];
            snprintf(num, sizeof num, "%lu", (unsigned long)code);
            Log("exit %s %s", id.c_str(), num);
            return;
        }
        if (!ServeBox()) Sleep(50);
    }
    Log("exit %s timeout", id.c_str());
    TerminateProcess(pi->hProcess, 255);
}

struct SessionQuery {
    DWORD pid;
    int asked, refused;
};

static BOOL CALLBACK QueryEndSession(HWND wnd, LPARAM p)
{
    SessionQuery* q = (SessionQuery*)p;
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    if (pid != q->pid) return TRUE;
    DWORD_PTR answer = TRUE;
    q->asked++;
    if (SendMessageTimeoutA(wnd, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) && answer == FALSE)
        q->refused++;
    return TRUE;
}

/* Waits for ID's dialog and sends it `msg`: early, as soon as the dialog is
 * there (before the worker's first tick), or once the worker shows a step
 * of its own (the step `wanted`, when given). */
static void SendToDialog(const std::string& target, UINT msg, BOOL early)
{
    size_t sp = target.find(' ');
    std::string id = target.substr(0, sp), wanted = sp == std::string::npos ? "" : target.substr(sp + 1);
    PROCESS_INFORMATION* pi = Proc(id);
    if (pi == nullptr) return;
    for (DWORD t = 0; t < kBoundMs * 10; t++) {
        HWND dlg = ProgramDialog(pi, NULL);
        if (dlg == NULL) dlg = ProgramDialog(pi, HWND_MESSAGE);
        if (dlg) {
            std::string status = early ? "" : TextOf(GetDlgItem(dlg, 1009));
            BOOL due = wanted.empty() ? status != "." && status != "" && status != "Update completed."
                                      : status == wanted;
            if (early || due) {
                DWORD_PTR r;
                if (msg == WM_CLOSE)
                    PostMessageA(dlg, WM_CLOSE, 0, 0);
                else
                    SendMessageTimeoutA(dlg, msg, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
                Log("sent %s at %s", id.c_str(), early ? "start" : status.c_str());
                return;
            }
        }
        Sleep(early ? 0 : 1);
    }
    Log("sent %s found no dialog", id.c_str());
}

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    FILE* script = fopen(argv[1], "rb");
    g_log = fopen(argv[2], "wb");
    if (script == nullptr || g_log == nullptr) return 2;
    char line[4096];
    while (fgets(line, sizeof line, script)) {
        line[strcspn(line, "\r\n")] = 0;
        std::string s = line;
        size_t sp = s.find(' ');
        std::string cmd = s.substr(0, sp), rest = sp == std::string::npos ? "" : s.substr(sp + 1);
        if (cmd == "env") {
            size_t e = rest.find(' ');
            g_env.push_back({Wide(rest.substr(0, e)), Wide(rest.substr(e + 1))});
        } else if (cmd == "start" || cmd == "start-noconsole") {
            size_t a = rest.find(' ');
            size_t b = rest.find(' ', a + 1);
            Start(rest.substr(0, a), rest.substr(a + 1, b == std::string::npos ? b : b - a - 1),
                  b == std::string::npos ? "" : rest.substr(b + 1), cmd == "start" ? 0 : DETACHED_PROCESS);
        } else if (cmd == "startline") {
            size_t a = rest.find(' ');
            size_t b = rest.find(' ', a + 1);
            StartLine(rest.substr(0, a), rest.substr(a + 1, b == std::string::npos ? b : b - a - 1),
                      b == std::string::npos ? "" : rest.substr(b + 1), 0);
        } else if (cmd == "ink") {
            size_t e = rest.find(' ');
            Ink(rest.substr(0, e), atoi(rest.substr(e + 1).c_str()));
        } else if (cmd == "module") {
            size_t e = rest.find(' ');
            Module(rest.substr(0, e), rest.substr(e + 1));
        } else if (cmd == "answer") {
            for (size_t p = 0; p < rest.size();) {
                size_t q = rest.find(' ', p);
                if (q == std::string::npos) q = rest.size();
                g_answers.push_back(rest.substr(p, q - p));
                p = q + 1;
            }
        } else if (cmd == "waitfile") {
            DWORD t = 0;
            for (; t < kBoundMs && !Exists(rest); t += 50)
                if (!ServeBox()) Sleep(50);
            if (t >= kBoundMs) Log("waitfile %s timeout", rest.c_str());
        } else if (cmd == "sleep") {
            for (DWORD start = GetTickCount(); GetTickCount() - start < (DWORD)atoi(rest.c_str());)
                if (!ServeBox()) Sleep(20);
        } else if (cmd == "release") {
            if (g_deferred == NULL || !Press(g_deferred, rest)) Log("release %s failed", rest.c_str());
            g_deferred = NULL;
        } else if (cmd == "hold") {
            Hold(rest);
        } else if (cmd == "touch") {
            TouchFile(rest);
        } else if (cmd == "copy") {
            size_t e = rest.find(' ');
            if (!CopyFileW(Wide(rest.substr(0, e)).c_str(), Wide(rest.substr(e + 1)).c_str(), FALSE))
                Log("copy %s failed", rest.c_str());
        } else if (cmd == "cancel") {
            SendToDialog(rest, WM_CANCELMODE, FALSE);
        } else if (cmd == "cancel-early") {
            SendToDialog(rest, WM_CANCELMODE, TRUE);
        } else if (cmd == "click") {
            size_t e = rest.find(' ');
            PROCESS_INFORMATION* pi = Proc(rest.substr(0, e));
            int control = atoi(rest.substr(e + 1).c_str());
            HWND dlg = NULL;
            for (DWORD t = 0; pi && dlg == NULL && t < kBoundMs; t += 5) {
                dlg = ProgramDialog(pi, NULL);
                if (dlg == NULL) dlg = ProgramDialog(pi, HWND_MESSAGE);
                if (dlg == NULL) Sleep(5);
            }
            if (dlg) PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(control, BN_CLICKED), (LPARAM)GetDlgItem(dlg, control));
            Log("click %s", dlg ? "sent" : "found no dialog");
        } else if (cmd == "swap") {
            PROCESS_INFORMATION* pi = Proc(rest);
            HWND dlg = pi ? ProgramDialog(pi, NULL) : NULL;
            if (pi && dlg == NULL) dlg = ProgramDialog(pi, HWND_MESSAGE);
            std::string folder = dlg ? TextOf(GetDlgItem(dlg, 1006)) : "";
            while (!folder.empty() && folder.back() == '\\') folder.pop_back();
            const char* what = "refused";
            if (folder.empty())
                what = "nofolder";
            else if (RemoveDirectoryA(folder.c_str()))
                what = "removed";
            else if (MoveFileA(folder.c_str(), (folder + ".moved").c_str()))
                what = "renamed";
            Log("swap %s %s", folder.c_str(), what);
        } else if (cmd == "mutex") {
            HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, rest.c_str());
            Log("mutex %s %s", rest.c_str(), m ? "held" : "none");
            if (m) CloseHandle(m);
        } else if (cmd == "endsession") {
            PROCESS_INFORMATION* pi = Proc(rest);
            SessionQuery q = {pi ? pi->dwProcessId : 0, 0, 0};
            if (pi) EnumWindows(QueryEndSession, (LPARAM)&q);
            /* Wine's own windows of the process (an input method's) are
             * asked too: their number is not the program's. */
            Log(q.asked == 0 ? "endsession %s found no window" : q.refused ? "endsession %s refused" : "endsession %s allowed",
                rest.c_str());
        } else if (cmd == "look") {
            PROCESS_INFORMATION* pi = Proc(rest);
            Log("look %s %s", rest.c_str(), pi ? DialogState(pi) : "none");
        } else if (cmd == "close") {
            SendToDialog(rest, WM_CLOSE, FALSE);
        } else if (cmd == "wait") {
            Wait(rest);
        } else if (!cmd.empty()) {
            Log("unknown %s", cmd.c_str());
        }
    }
    ReleaseHold();
    fclose(script);
    fclose(g_log);
    return 0;
}
