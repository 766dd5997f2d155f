/* fsutil.cpp -- removing a file or a folder tree, and the form of a path
 * that outside tools can read
 *
 * A link or junction met inside the tree is removed itself, never entered:
 * whatever it points at, outside the folder, stays untouched.
 */
#include "fsutil.h"

#include <windows.h>

#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "pkglimits.h"

static int RemoveEntry(const wchar_t* path, DWORD attrs)
{
    /* A read-only file (a package may carry one) would stay otherwise. */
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
    /* Without its backslash: the paths of its children add their own. */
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

/* SYSTEM and Administrators: full control; Users: read and run.  Protected:
 * nothing is inherited from the temporary folder, which the user (and any
 * process of the user's) may write. */
const wchar_t kOwnFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

int RunsElevated()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
    TOKEN_ELEVATION e = {0};
    DWORD n = 0;
    BOOL ok = GetTokenInformation(token, TokenElevation, &e, sizeof e, &n);
    CloseHandle(token);
    return ok && e.TokenIsElevated;
}

void CloseHeld(HANDLE* held)
{
    if (*held != INVALID_HANDLE_VALUE && *held != NULL) CloseHandle(*held);
    *held = INVALID_HANDLE_VALUE;
}

/* 64 bits the system's generator gives (RtlGenRandom, which advapi32
 * exports as SystemFunction036 only). */
static int RandomBits(unsigned long long* out)
{
    typedef BOOLEAN(WINAPI * GenRandom)(PVOID, ULONG);
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    GenRandom gen = advapi ? (GenRandom)(void*)GetProcAddress(advapi, "SystemFunction036") : nullptr;
    return gen && gen(out, sizeof *out);
}

PSECURITY_DESCRIPTOR OwnFolderDescriptor()
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnFolderSddl, SDDL_REVISION_1, &sd, NULL)) return nullptr;
    return sd;
}

int CreateFolderHeld(const wchar_t* path, PSECURITY_DESCRIPTOR sd, HANDLE* held)
{
    *held = INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
    if (!CreateDirectoryW(path, sd ? &sa : NULL)) return 0;
    /* Open it as what it must be: a folder, not a link, that nobody
     * removes or renames while the run holds it. */
    HANDLE h = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE) return 0;
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    *held = h;
    return 1;
}

int CreateOwnFolder(const wchar_t* parent, const wchar_t* prefix, wchar_t* out, HANDLE* held)
{
    *held = INVALID_HANDLE_VALUE;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (RunsElevated() && (sd = OwnFolderDescriptor()) == nullptr) return 0;
    int made = 0;
    DWORD err = ERROR_ALREADY_EXISTS;
    /* A name taken by someone else is passed over; a few tries, since 64
     * random bits are never taken by chance. */
    for (int tries = 0; tries < 8 && !made && err == ERROR_ALREADY_EXISTS; tries++) {
        unsigned long long r;
        if (!RandomBits(&r)) {
            err = ERROR_GEN_FAILURE;
            break;
        }
        wchar_t path[MAX_PATH];
        int n = swprintf(path, MAX_PATH, L"%ls%ls%0*llX.tmp", parent, prefix, (int)WIN_FOLDER_DIGITS, r);
        /* Room for the backslash appended below and the terminator. */
        if (n < 0 || n + 2 > MAX_PATH) {
            err = ERROR_FILENAME_EXCED_RANGE;
            break;
        }
        made = CreateFolderHeld(path, sd, held);
        if (made) {
            wcscpy(out, path);
            wcscat(out, L"\\");
        } else {
            err = GetLastError();
        }
    }
    if (sd) LocalFree(sd);
    if (!made) SetLastError(err);
    return made;
}
