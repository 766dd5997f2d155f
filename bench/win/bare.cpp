/* bare.cpp -- the yardstick for the Windows program's start-to-flash time:
 * the same two inflates and file writes with nothing around them (no
 * dialog, no staging files, no copies, no checks), then the flash utility.
 * Built as a package template, so pkgtool gives it the same resources. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zlib.h"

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

static void Split(const unsigned char* p, const char* folder)
{
    DWORD n;
    memcpy(&n, p, 4);
    size_t offset = 4 + 300 * (size_t)n;
    for (DWORD i = 0; i < n; i++) {
        const unsigned char* fi = p + 4 + 300 * (size_t)i;
        DWORD size;
        memcpy(&size, fi + 36, 4);
        char path[MAX_PATH];
        snprintf(path, sizeof path, "%s%s", folder, (const char*)fi + 40);
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        DWORD written;
        WriteFile(h, p + offset, size, &written, NULL);
        SetFileTime(h, (const FILETIME*)(fi + 8), (const FILETIME*)(fi + 16), (const FILETIME*)(fi + 24));
        CloseHandle(h);
        offset += size;
    }
}

int main()
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    snprintf(folder + strlen(folder), sizeof folder - strlen(folder), "bare%lu\\", GetTickCount());
    CreateDirectoryA(folder, NULL);
    static const int ids[] = {2001, 2002};
    for (int id : ids) {
        HRSRC r = FindResourceA(NULL, MAKEINTRESOURCEA(id), "SETUP");
        DWORD size = SizeofResource(NULL, r);
        const unsigned char* data = (const unsigned char*)LockResource(LoadResource(NULL, r));
        DWORD skip = id == 2002 ? 16 : 0;
        size_t len;
        unsigned char* payload = Inflate(data + skip, size - skip, &len);
        Split(payload, folder);
        free(payload);
    }
    /* The option record names the flash utility: its offset 4. */
    HRSRC r = FindResourceA(NULL, MAKEINTRESOURCEA(2003), "SETUP");
    const char* record = (const char*)LockResource(LoadResource(NULL, r)) + 16;
    char app[MAX_PATH];
    snprintf(app, sizeof app, "%s%s", folder, record + 4);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(app, app, NULL, NULL, FALSE, 0, NULL, folder, &si, &pi)) return 1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    return 0;
}
