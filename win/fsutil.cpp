/* fsutil.cpp -- removing a file or a folder tree, and the form of a path
 * that outside tools can read
 *
 * A link or junction met inside the tree is removed itself, never entered:
 * whatever it points at, outside the folder, stays untouched.
 */
#include "fsutil.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

static int RemoveEntry(const wchar_t* path, DWORD attrs)
{
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, attrs & ~FILE_ATTRIBUTE_READONLY);
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
        return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path) != 0 : DeleteFileW(path) != 0;
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path) != 0;

    int ok = 1;
    wchar_t pattern[MAX_PATH];
    if (swprintf(pattern, MAX_PATH, L"%ls\\*", path) < 0) return 0;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(pattern, &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
            wchar_t child[MAX_PATH];
            if (swprintf(child, MAX_PATH, L"%ls\\%ls", path, fd.cFileName) < 0) {
                ok = 0;
                continue;
            }
            ok &= RemoveEntry(child, fd.dwFileAttributes);
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    return RemoveDirectoryW(path) != 0 && ok;
}

int DeleteIfExists(const wchar_t* path)
{
    wchar_t buf[MAX_PATH];
    size_t n = wcslen(path);
    if (n >= MAX_PATH) return 0;
    memcpy(buf, path, (n + 1) * sizeof(wchar_t));
    if (n > 0 && buf[n - 1] == L'\\') buf[n - 1] = 0;
    DWORD attrs = GetFileAttributesW(buf);
    if (attrs == INVALID_FILE_ATTRIBUTES) return 1;
    return RemoveEntry(buf, attrs);
}

/* The path in the ANSI code page; exact when no character needed a
 * stand-in.  A code page of UTF-8 holds every path and takes no flags. */
static AnsiForm AnsiFormOf(const wchar_t* path, char* buf, int size)
{
    BOOL lossy = FALSE;
    BOOL utf8 = GetACP() == CP_UTF8;
    int n = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, path, -1, buf, size, NULL,
                                utf8 ? NULL : &lossy);
    return AnsiForm{n > 0 ? buf : nullptr, n > 0 && !lossy};
}

ToolPathChoice ToolPathOf(const wchar_t* path, char* out, size_t size)
{
    char itself[MAX_PATH * 2], shortText[MAX_PATH * 2];
    wchar_t shortPath[MAX_PATH];
    DWORD n = GetShortPathNameW(path, shortPath, MAX_PATH);
    AnsiForm shortForm = {nullptr, 0};
    if (n > 0 && n < MAX_PATH) shortForm = AnsiFormOf(shortPath, shortText, sizeof shortText);
    return ChooseToolPath(AnsiFormOf(path, itself, sizeof itself), shortForm, out, size);
}
