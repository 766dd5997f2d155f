/* template.c -- a stand-in for the Windows program: lists what it finds
 * among its own resources, so a test sees both the SETUP blocks and the
 * resources the template brought itself, and what Windows' version API
 * reads of its version resource (texts in UTF-8). */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

/* Searches the running program's own module (the NULL handle) and gives the resource's size in
   bytes. A resource that is not found gives 0, so main prints the same lines whatever is present,
   and an empty resource looks like an absent one. */
static unsigned long Size(LPCSTR id, LPCSTR type)
{
    HRSRC r = FindResourceA(NULL, id, type);
    return r ? (unsigned long)SizeofResource(NULL, r) : 0ul;
}

/* Reads the version resource through the program's own file path. Without a readable one it prints
   nothing, and without a translation it stops after the VERFIXED line. */
static void PrintVersion(void)
{
    static const wchar_t* const keys[] = {L"CompanyName", L"FileDescription", L"FileVersion",
        L"InternalName", L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion",
        L"Comments"};
    wchar_t self[MAX_PATH];
    DWORD handle = 0, size;
    GetModuleFileNameW(NULL, self, MAX_PATH);
    size = GetFileVersionInfoSizeW(self, &handle);
    /* Static keeps 64 KB off the stack; a larger version block is skipped, not cut. */
    static char info[65536];
    if (size == 0 || size > sizeof info || !GetFileVersionInfoW(self, 0, size, info)) return;
    VS_FIXEDFILEINFO* fixed;
    DWORD* tr;
    UINT n;
    if (VerQueryValueW(info, L"\\", (void**)&fixed, &n) && n >= sizeof *fixed)
        printf("VERFIXED %lu.%lu.%lu.%lu %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
               fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF, fixed->dwProductVersionMS >> 16,
               fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);
    /* Only the first language and code page pair is used: 0x04B00409 prints as 0409 1200 and makes
       the key path's block name 040904b0. */
    if (!VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&tr, &n) || n < 4) return;
    printf("VERTRANSLATION %04lx %lu\n", *tr & 0xFFFF, *tr >> 16);
    for (unsigned i = 0; i < sizeof keys / sizeof keys[0]; i++) {
        wchar_t path[128];
        wchar_t* value;
        char utf8[1024];
        swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", (unsigned)(*tr & 0xFFFF), (unsigned)(*tr >> 16), keys[i]);
        /* A text the resource lacks prints no line at all. */
        if (!VerQueryValueW(info, path, (void**)&value, &n)) continue;
        WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, NULL, NULL);
        char key[64];
        WideCharToMultiByte(CP_UTF8, 0, keys[i], -1, key, sizeof key, NULL, NULL);
        printf("VERSTRING %s=%s\n", key, utf8);
    }
}

int main(void)
{
    for (int id = 2000; id <= 2003; id++)
        printf("SETUP %d %lu\n", id, Size(MAKEINTRESOURCEA(id), "SETUP"));
    /* RT_VERSION is a small number held in a pointer, so the cast changes only its type. */
    printf("VERSION %lu\n", Size(MAKEINTRESOURCEA(1), (LPCSTR)RT_VERSION));
    printf("RCDATA %lu\n", Size(MAKEINTRESOURCEA(7), (LPCSTR)RT_RCDATA));
    printf("MANIFEST %lu\n", Size(MAKEINTRESOURCEA(1), (LPCSTR)RT_MANIFEST));
    PrintVersion();
    return 0;
}
