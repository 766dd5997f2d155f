/* floor.cpp -- the fair floor of the Windows program's start-to-flash time:
 * what any program that does the described run must do, and nothing more.
 * A dialog with a progress bar, shown; the 100 ms one-shot timer; on its
 * tick a worker that inflates both packages from the resources in memory
 * and writes their files (with their times) into a fresh folder, setting
 * the bar once per package; the ME tool started there and awaited (at
 * least 500 ms, as the program must), its report read; the dialog hidden
 * and the flash utility started.  Built as a package template, so pkgtool
 * gives it the same blocks as the program. */
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zlib.h"

static HWND g_dlg;
static char g_folder[MAX_PATH];

static unsigned char* Inflate(const unsigned char* in, DWORD size, size_t* outSize)
{
    size_t cap = (size_t)size * 4 + 65536, len = 0;
    unsigned char* out = (unsigned char*)malloc(cap);
    z_stream zs = {};
    inflateInit2(&zs, 10);
    zs.next_in = (Bytef*)in;
    zs.avail_in = size;
    int rc;
    do {
        if (len == cap) out = (unsigned char*)realloc(out, cap *= 2);
        zs.next_out = out + len;
        zs.avail_out = (uInt)(cap - len);
        rc = inflate(&zs, Z_NO_FLUSH);
        len = cap - zs.avail_out;
    } while (rc == Z_OK);
    inflateEnd(&zs);
    *outSize = len;
    return out;
}

static void Split(const unsigned char* p)
{
    DWORD n;
    memcpy(&n, p, 4);
    size_t offset = 4 + 300 * (size_t)n;
    for (DWORD i = 0; i < n; i++) {
        const unsigned char* fi = p + 4 + 300 * (size_t)i;
        DWORD size;
        memcpy(&size, fi + 36, 4);
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s%s", g_folder, (const char*)fi + 40);
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD written;
        WriteFile(h, p + offset, size, &written, NULL);
        SetFileTime(h, (const FILETIME*)(fi + 8), (const FILETIME*)(fi + 16), (const FILETIME*)(fi + 24));
        CloseHandle(h);
        offset += size;
    }
}

static const char* Block(int id, DWORD* size)
{
    HRSRC r = FindResourceA(NULL, MAKEINTRESOURCEA(id), "SETUP");
    *size = SizeofResource(NULL, r);
    return (const char*)LockResource(LoadResource(NULL, r));
}

static BOOL Run(const char* app, const char* cmdLine, DWORD flags, PROCESS_INFORMATION* pi)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    char line[2 * MAX_PATH];
    snprintf(line, sizeof line, "%s", cmdLine);
    return CreateProcessA(app, line, NULL, NULL, FALSE, flags, NULL, g_folder, &si, pi);
}

static DWORD WINAPI Worker(LPVOID)
{
    GetTempPathA(sizeof g_folder, g_folder);
    snprintf(g_folder + strlen(g_folder), sizeof g_folder - strlen(g_folder), "floor%lu\\", GetTickCount());
    CreateDirectoryA(g_folder, NULL);
    static const int ids[] = {2001, 2002};
    for (int id : ids) {
        DWORD size;
        const unsigned char* data = (const unsigned char*)Block(id, &size);
        DWORD skip = id == 2002 ? 16 : 0;
        size_t len;
        unsigned char* payload = Inflate(data + skip, size - skip, &len);
        Split(payload);
        free(payload);
        SendDlgItemMessageA(g_dlg, 1003, PBM_SETPOS, id == 2001 ? 50 : 100, 0);
    }

    char app[MAX_PATH], line[2 * MAX_PATH];
    PROCESS_INFORMATION pi;
    snprintf(app, sizeof app, "%sMEInfoWin.exe", g_folder);
    snprintf(line, sizeof line, "%s -VERBOSE MeVer.txt", app);
    DWORD start = GetTickCount();
    if (Run(app, line, CREATE_NO_WINDOW, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    DWORD spent = GetTickCount() - start;
    if (spent < 500) Sleep(500 - spent);
    snprintf(line, sizeof line, "%sMeVer.txt", g_folder);
    char report[4096] = "";
    if (FILE* f = fopen(line, "r")) {
        fread(report, 1, sizeof report - 1, f);
        fclose(f);
    }

    /* The option record names the flash utility: its offset 4. */
    DWORD size;
    const char* record = Block(2003, &size) + 16;
    snprintf(app, sizeof app, "%s%s", g_folder, record + 4);
    ShowWindow(g_dlg, SW_HIDE);
    if (Run(app, app, 0, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    PostMessageA(g_dlg, WM_QUIT, 0, 0);
    return 0;
}

static INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        SendDlgItemMessageA(dlg, 1003, PBM_SETRANGE, 0, MAKELPARAM(1, 100));
        SetTimer(dlg, 1, 100, NULL);
        return TRUE;
    }
    if (msg == WM_TIMER) {
        KillTimer(dlg, 1);
        CloseHandle(CreateThread(NULL, 0, Worker, NULL, 0, NULL));
        return TRUE;
    }
    return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    g_dlg = CreateDialogParamA(instance, MAKEINTRESOURCEA(102), NULL, DialogProc, 0);
    ShowWindow(g_dlg, SW_SHOW);
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0)
        if (!IsDialogMessageA(g_dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    return 0;
}
