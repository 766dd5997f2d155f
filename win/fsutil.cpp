/* fsutil.cpp -- removing a file or a folder tree
 *
 * A link or junction met inside the tree is removed itself, never entered:
 * whatever it points at, outside the folder, stays untouched.
 */
#include "fsutil.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

static int RemoveEntry(const char* path, DWORD attrs)
{
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path, attrs & ~FILE_ATTRIBUTE_READONLY);
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
        return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryA(path) != 0 : DeleteFileA(path) != 0;
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileA(path) != 0;

    int ok = 1;
    char pattern[MAX_PATH];
    if (snprintf(pattern, sizeof pattern, "%s\\*", path) >= (int)sizeof pattern) return 0;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(pattern, &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0) continue;
            char child[MAX_PATH];
            if (snprintf(child, sizeof child, "%s\\%s", path, fd.cFileName) >= (int)sizeof child) {
                ok = 0;
                continue;
            }
            ok &= RemoveEntry(child, fd.dwFileAttributes);
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }
    return RemoveDirectoryA(path) != 0 && ok;
}

int DeleteIfExists(const char* path)
{
    char buf[MAX_PATH];
    memset(buf, 0, sizeof buf);
    size_t n = strlen(path);
    if (n >= sizeof buf) return 0;
    memcpy(buf, path, n);
    if (n > 0 && buf[n - 1] == '\\') buf[n - 1] = 0;
    DWORD attrs = GetFileAttributesA(buf);
    if (attrs == INVALID_FILE_ATTRIBUTES) return 1;
    return RemoveEntry(buf, attrs);
}
