/* floor.cpp -- the fair floor of the Windows program's start-to-flash time:
 * what any program that does the described run must do, and nothing more.
 * A dialog with a progress bar, shown, then the 100 ms one-shot timer
 * armed (the set-up's last step); on its tick a worker that stages each
 * package as the program must: the stream written to a temporary file,
 * inflated file to file, the result read back whole, its files written
 * (with their times) into a staging folder and copied from there into a
 * fresh folder, the bar set once per package; the image files' checksums
 * read back; the ME tool started there and awaited (at least 500 ms from
 * when its start returned, the pause the program must make), its report
 * read; the dialog hidden and the flash utility started.  Built as a
 * package template, so pkgtool gives it the same blocks as the program. */
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zlib.h"

static HWND g_dlg;
static char g_folder[MAX_PATH];

static char g_stage[MAX_PATH];

/* The stream in file `a` inflated into file `b` through two 4 KB
 * buffers, as the engine of both front ends is bound to. */
static bool InflateFile(const char* a, const char* b)
{
    static unsigned char in[4096], out[4096];
    FILE* fi = fopen(a, "rb");
    FILE* fo = fopen(b, "wb");
    z_stream zs = {};
    inflateInit2(&zs, 10);
    int rc = Z_OK;
    while (rc == Z_OK && fi && fo) {
        if (zs.avail_in == 0) {
            zs.avail_in = (uInt)fread(in, 1, sizeof in, fi);
            zs.next_in = in;
            if (zs.avail_in == 0) break;
        }
        zs.next_out = out;
        zs.avail_out = sizeof out;
        rc = inflate(&zs, Z_NO_FLUSH);
        fwrite(out, 1, sizeof out - zs.avail_out, fo);
    }
    inflateEnd(&zs);
    if (fi) fclose(fi);
    if (fo) fclose(fo);
    return rc == Z_STREAM_END;
}

/* The whole of file `path`, deleted then. */
static unsigned char* ReadAll(const char* path, size_t* size)
{
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *size = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* p = (unsigned char*)calloc(*size ? *size : 1, 1);
    fread(p, 1, *size, f);
    fclose(f);
    DeleteFileA(path);
    return p;
}

/* Each entry written into the staging folder with its times, then copied
 * into the target folder and deleted from the staging folder. */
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
        snprintf(path, sizeof path, "%s%s", g_stage, (const char*)fi + 40);
        HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD written;
        WriteFile(h, p + offset, size, &written, NULL);
        SetFileTime(h, (const FILETIME*)(fi + 8), (const FILETIME*)(fi + 16), (const FILETIME*)(fi + 24));
        CloseHandle(h);
        offset += size;
    }
    for (DWORD i = 0; i < n; i++) {
        const char* name = (const char*)p + 4 + 300 * (size_t)i + 40;
        char from[MAX_PATH], to[MAX_PATH];
        snprintf(from, sizeof from, "%s%s", g_stage, name);
        snprintf(to, sizeof to, "%s%s", g_folder, name);
        CopyFileA(from, to, FALSE);
        DeleteFileA(from);
    }
}

/* The image files' byte sums, read back from the target folder. */
static void CheckImage(const unsigned char* p)
{
    DWORD n;
    memcpy(&n, p, 4);
    static unsigned char buf[65536];
    for (DWORD i = 0; i < n; i++) {
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s%s", g_folder, (const char*)p + 4 + 300 * (size_t)i + 40);
        FILE* f = fopen(path, "rb");
        if (!f) continue;
        unsigned sum = 0;
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, f)) > 0)
            for (size_t k = 0; k < got; k++) sum += buf[k];
        fclose(f);
        volatile unsigned keep = sum;
        (void)keep;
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
    char temp[MAX_PATH], a[MAX_PATH], b[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    snprintf(g_stage, sizeof g_stage, "%sfloorS%lu\\", temp, GetTickCount());
    CreateDirectoryA(g_stage, NULL);
    snprintf(a, sizeof a, "%sfloorA%lu", temp, GetTickCount());
    snprintf(b, sizeof b, "%sfloorB%lu", temp, GetTickCount());
    static const int ids[] = {2001, 2002};
    for (int id : ids) {
        DWORD size;
        const unsigned char* data = (const unsigned char*)Block(id, &size);
        DWORD skip = id == 2002 ? 16 : 0;
        HANDLE h = CreateFileA(a, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD written;
        WriteFile(h, data + skip, size - skip, &written, NULL);
        CloseHandle(h);
        InflateFile(a, b);
        DeleteFileA(a);
        size_t len;
        unsigned char* payload = ReadAll(b, &len);
        if (payload) {
            Split(payload);
            if (id == 2002) CheckImage(payload);
            free(payload);
        }
        SendDlgItemMessageA(g_dlg, 1003, PBM_SETPOS, id == 2001 ? 50 : 100, 0);
    }
    RemoveDirectoryA(g_stage);

    char app[MAX_PATH], line[2 * MAX_PATH];
    PROCESS_INFORMATION pi;
    snprintf(app, sizeof app, "%sMEInfoWin.exe", g_folder);
    snprintf(line, sizeof line, "%s -VERBOSE MeVer.txt", app);
    /* The pause counts from when the start returned, as the program's
     * fixed pause after starting the tool does. */
    BOOL started = Run(app, line, CREATE_NO_WINDOW, &pi);
    DWORD start = GetTickCount();
    if (started) {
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
        /* Shown first, then the timer armed: the set-up's last step. */
        ShowWindow(dlg, SW_SHOW);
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
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0)
        if (!IsDialogMessageA(g_dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    return 0;
}
