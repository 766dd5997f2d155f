/* hostfs_win.cpp -- pkgtool's files and command line on Windows
 *
 * Every path goes through the wide-character calls, converted from and to
 * UTF-8 here, so names the ANSI code page lacks work as on Linux.
 */
#include "hostfs.h"

#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>

#include <algorithm>

#include "inspect.h"

// Does the host's file and command-line work through Win32. Paths pass through Wide on the way in,
// names through Utf8 on the way out, and the system's reason for a failed call comes from
// LastError. HostOutFile writes to a temporary file beside the target; Commit stamps, flushes,
// closes and renames it, in that order, and Discard deletes it when one of those steps fails or
// the output is given up. handle_ is -1 once the file is closed, while open_ stays true until the
// temporary file has been renamed or deleted.
static std::wstring Wide(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), NULL, 0);
    std::wstring w((size_t)n, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

// The first call only measures and the second fills the string. Because the length is passed in,
// no terminating zero is counted or copied; a length of 0 makes the measuring call return 0 and
// gives an empty string.
static std::string Utf8(const wchar_t* w, size_t len)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, (int)len, NULL, 0, NULL, NULL);
    std::string s((size_t)n, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, (int)len, &s[0], n, NULL, NULL);
    return s;
}

static std::string Utf8(const wchar_t* w) { return Utf8(w, wcslen(w)); }

/* The system's text for the last error, without its line end. */
static std::string LastError()
{
    // Taken first, because the calls below can replace the thread's last error.
    DWORD code = GetLastError();
    wchar_t* text = NULL;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             NULL, code, 0, (wchar_t*)&text, 0, NULL);
    // A code the system has no text for is shown by number, as in "error 1234".
    std::string s = n ? Utf8(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}

std::vector<std::string> HostArgs(int argc, char** argv)
{
    int n = 0;
    // argv has already been through the ANSI code page, so the wide command line is split afresh;
    // argv serves only if that fails. The array and its strings are one block, which the single
    // LocalFree releases.
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (w == NULL) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; i++) args.push_back(Utf8(w[i]));
    LocalFree(w);
    return args;
}

std::string HostEnv(const char* name)
{
    const wchar_t* v = _wgetenv(Wide(name).c_str());
    return v ? Utf8(v) : "";
}

std::string HostProgramPath()
{
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // A result equal to the buffer size means the path was cut, so the buffer doubles from 260
        // characters and the call is repeated. The eighth size, 33280, is past the 32768 limit, so
        // if that is still too small the answer is empty.
        DWORD n = GetModuleFileNameW(NULL, &buf[0], (DWORD)buf.size());
        if (n == 0) return "";
        if (n < buf.size()) return Utf8(buf.data(), n);
        if (buf.size() >= 32768) return "";
        buf.resize(buf.size() * 2);
    }
}

size_t HostLastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

bool HostIsAbsolute(const std::string& path)
{
    // A leading slash of either kind or a drive letter with a colon counts as absolute, so
    // "C:name" does too. Setting bit 0x20 folds case: 'C' is 0x43 and becomes 0x63, 'c'.
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
           (path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z'));
}

bool HostExists(const std::string& path)
{
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

/* A file's volume serial number and index, through a handle that asks for
 * no access to its data. */
static bool FileId(const std::string& path, BY_HANDLE_FILE_INFORMATION* info)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so folders can be
    // compared as well. The full sharing flags let this succeed beside other programs' handles.
    HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = GetFileInformationByHandle(h, info);
    CloseHandle(h);
    return ok != 0;
}

bool HostSameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    // The index is unique only within its volume, so the serial number must match as well. If
    // either file can't be opened the answer is false.
    return FileId(a, &x) && FileId(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

bool HostIsFolder(const std::string& path)
{
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

/* A FILETIME as the time since 1970 that the rest of pkgtool takes. */
static struct timespec FromFileTime(const FILETIME& ft)
{
    uint64_t v = (uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
    struct timespec ts;
    // A FILETIME counts units of 100 ns from 1601, and 11644473600 is the number of seconds from
    // then to 1970. So 116444736000000005 gives 0 seconds here, and its remainder of 5 gives 500
    // ns below. The signed cast keeps times before 1970 negative.
    ts.tv_sec = (time_t)((int64_t)(v / 10000000) - 11644473600ll);
    ts.tv_nsec = (long)(v % 10000000) * 100;
    return ts;
}

bool HostReadFile(const std::string& path, Bytes* data, struct timespec* written, std::string* why)
{
    std::wstring w = Wide(path);
    DWORD attrs = GetFileAttributesW(w.c_str());
    // Tested before the open, because CreateFileW refuses a folder without backup semantics and
    // the message would then speak of access instead.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        *why = path + " is not a regular file";
        return false;
    }
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        *why = "can not open " + path + ": " + LastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // Consoles, pipes and other devices can be opened by name too; only a disk file has a size to
    // rely on below.
    if (!GetFileInformationByHandle(h, &info) || GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        *why = path + " is not a regular file";
        return false;
    }
    // Any bit in the high half means 2^32 bytes or more, so 0xFFFFFFFF bytes is the largest file
    // accepted.
    if (info.nFileSizeHigh != 0) {
        CloseHandle(h);
        *why = path + " is larger than 4 GB";
        return false;
    }
    data->resize(info.nFileSizeLow);
    size_t got = 0;
    while (got < data->size()) {
        DWORD n = 0;
        // ReadFile takes a 32-bit count, so at most 16 MB is asked for at a time: a 40 MB file
        // takes pieces of 16, 16 and 8 MB if each read is filled.
        DWORD want = (DWORD)std::min<size_t>(data->size() - got, 1u << 24);
        if (!ReadFile(h, data->data() + got, want, &n, NULL) || n == 0) break;
        got += n;
    }
    CloseHandle(h);
    if (got != data->size()) {
        *why = "can not read " + path;
        return false;
    }
    *written = FromFileTime(info.ftLastWriteTime);
    return true;
}

bool HostListFolder(const std::string& dir, std::vector<std::string>* names, std::string* why)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Wide(dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        *why = "can not open the folder " + dir + ": " + LastError();
        return false;
    }
    names->clear();
    // FindFirstFileW has already delivered the first entry, so the body runs before the next one
    // is fetched.
    do {
        std::string n = Utf8(fd.cFileName);
        if (n != "." && n != "..") names->push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return true;
}

bool HostMakeDir(const std::string& dir, std::string* why)
{
    // A name that already exists counts as success, so making the same folder again does no harm.
    if (CreateDirectoryW(Wide(dir).c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    *why = "can not create " + dir + ": " + LastError();
    return false;
}

bool HostOutFile::Create(const std::string& path, bool, std::string* why)
{
    // Drops an earlier output that was not committed, so one object can serve for several files in
    // turn.
    Discard();
    /* A fresh name beside the file: the process id and a counter. */
    static unsigned counter;
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[40];
        snprintf(suffix, sizeof suffix, ".tmp-%lu-%u", (unsigned long)GetCurrentProcessId(), counter++);
        std::string tmp = path + suffix;
        // CREATE_NEW fails if the name is taken, so a file left by another run is never
        // overwritten. Sharing mode 0 keeps others from opening the file while it is being
        // written.
        HANDLE h = CreateFileW(Wide(tmp).c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            path_ = path;
            tmp_ = tmp;
            handle_ = (intptr_t)h;
            open_ = true;
            return true;
        }
        // Only a taken name is worth another try with the next counter value; other errors, such
        // as a missing folder, would just repeat.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    *why = "can not create a file beside " + path + ": " + LastError();
    return false;
}

bool HostOutFile::Write(const uint8_t* data, size_t n, std::string* why)
{
    while (n > 0) {
        DWORD done = 0;
        DWORD want = (DWORD)std::min<size_t>(n, 1u << 24);
        // Zero bytes written counts as a failure, since the loop would otherwise never end.
        if (!WriteFile((HANDLE)handle_, data, want, &done, NULL) || done == 0) {
            *why = "can not write " + path_ + ": " + LastError();
            return false;
        }
        data += done;
        n -= done;
    }
    return true;
}

static FILETIME ToFileTime(const FileTime64& t)
{
    bool clamped;
    uint64_t v = ClampFileTime(t, &clamped);
    FILETIME ft;
    // The cast keeps the low 32 bits and the shift takes the high ones: 0x01D0000012345678 splits
    // into 0x12345678 and 0x01D00000.
    ft.dwLowDateTime = (DWORD)v;
    ft.dwHighDateTime = (DWORD)(v >> 32);
    return ft;
}

bool HostOutFile::Commit(const FileTime64* accessed, const FileTime64* written, std::string* why)
{
    HANDLE h = (HANDLE)handle_;
    /* The times go on the open file: the rename keeps them. */
    if (accessed && written) {
        FILETIME a = ToFileTime(*accessed), w = ToFileTime(*written);
        // The NULL leaves the creation time as it is.
        if (!SetFileTime(h, NULL, &a, &w)) {
            *why = "can not set the times of " + path_ + ": " + LastError();
            Discard();
            return false;
        }
    }
    bool ok = FlushFileBuffers(h) != 0;
    // The handle must be closed before the rename, because it was opened without sharing.
    // CloseHandle stands first in the expression so that it runs even after a failed flush.
    ok = CloseHandle(h) != 0 && ok;
    handle_ = -1;
    // Replaces an existing target, and returns only once the move has been written through to the
    // disk. On failure open_ is still true, so Discard deletes the temporary file.
    if (!ok || !MoveFileExW(Wide(tmp_).c_str(), Wide(path_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *why = "can not write " + path_ + ": " + LastError();
        Discard();
        return false;
    }
    open_ = false;
    return true;
}

void HostOutFile::Discard()
{
    if (!open_) return;
    // Commit may have closed the handle already, and -1 marks that.
    if (handle_ != -1) CloseHandle((HANDLE)handle_);
    DeleteFileW(Wide(tmp_).c_str());
    handle_ = -1;
    open_ = false;
}
