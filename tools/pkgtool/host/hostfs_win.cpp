/* hostfs_win.cpp -- pkgtool's files and command line on Windows
 *
 * Every path goes through the wide-character calls, converted from and to
 * UTF-8 here, so names the ANSI code page lacks work as on Linux.
 */
#include "hostfs.h"

#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "filetime.h"

// Serves the host layer's arguments, paths, files and folders through Win32 calls, converting
// names between UTF-8 and UTF-16 on the way. Reads go through OpenRegular, which judges the opened
// handle rather than the path. Output goes into folders that HostOutDir holds open, as files that
// HostOutFile takes from Create through Write and Seal to Commit; until Commit succeeds, Discard
// can still delete the temporary file. Seal flushes each file before its rename, so Sync has
// nothing left to do.
static std::wstring Wide(const std::string& s)
{
    // The first call only counts the UTF-16 units, the second fills them in. With the length
    // given, no terminator is counted, and an empty string gives n = 0 and an empty result.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), NULL, 0);
    std::wstring w((size_t)n, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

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
    // Read before anything else, since the calls below may overwrite the thread's last error.
    DWORD code = GetLastError();
    wchar_t* text = NULL;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as
    // %1 alone, as there are no arguments to fill them. A code without text becomes, for example,
    // "error 5".
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             NULL, code, 0, (wchar_t*)&text, 0, NULL);
    std::string s = n ? Utf8(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
}

std::vector<std::string> HostArgs(int argc, char** argv)
{
    int n = 0;
    // Splits the process's own wide command line; argc and argv serve only if that fails. The
    // array and its strings are one block, so a single LocalFree releases them.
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
        DWORD n = GetModuleFileNameW(NULL, &buf[0], (DWORD)buf.size());
        if (n == 0) return "";
        // A path that does not fit is cut and n equals the buffer size, so only a smaller n proves
        // it whole. The buffer doubles from 260 up to 33280 characters before the search is given
        // up.
        if (n < buf.size()) return Utf8(buf.data(), n);
        if (buf.size() >= 32768) return "";
        buf.resize(buf.size() * 2);
    }
}

// Windows takes both slashes as separators, so a mixed path such as a\b/c splits at the last of
// either kind.
size_t HostLastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

bool HostIsAbsolute(const std::string& path)
{
    // Looks at the first two characters at most: a leading slash of either kind, or a letter and a
    // colon. Setting bit 0x20 folds the letter to lower case, so 'C' (0x43) is tested as 'c'
    // (0x63).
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
    // BACKUP_SEMANTICS is what lets a folder be opened as well as a file. Links are followed,
    // because OPEN_REPARSE_POINT is not given.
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
    // An index is unique only within its volume, so the serial number must match as well as both
    // halves of the index.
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
    // The split into seconds comes before the shift to 1970, so the fraction is never negative and
    // earlier times round down: v = 1 gives -11644473600 seconds and 100 nanoseconds.
    ts.tv_sec = (time_t)((int64_t)(v / 10000000) - 11644473600ll);
    ts.tv_nsec = (long)(v % 10000000) * 100;
    return ts;
}

/* Opens a file to read and checks it by its handle: a disk file that is
 * no folder.  A pipe or device is refused (opening a pipe does not wait:
 * it fails when no instance is free). */
static HANDLE OpenRegular(const std::string& path, BY_HANDLE_FILE_INFORMATION* info, std::string* why)
{
    // Without BACKUP_SEMANTICS a folder would fail to open with a bare access error; with it the
    // folder opens and is refused below by what it is. Sharing for writing lets a file be read
    // that another process has open for writing.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        *why = "can not open " + path + ": " + LastError();
        return h;
    }
    DWORD type = GetFileType(h);
    // Only a disk file is asked for its information, so info is valid only when info_ok is true;
    // the one reason left to refuse such a file is that it is a folder.
    bool info_ok = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, info);
    if (!info_ok || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        *why = path + " is " +
               (info_ok ? "a folder" : type == FILE_TYPE_PIPE ? "a pipe" : type == FILE_TYPE_CHAR ? "a device" : "not a disk file") +
               ", not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool HostReadFile(const std::string& path, Bytes* data, struct timespec* written, std::string* why)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE h = OpenRegular(path, &info, why);
    if (h == INVALID_HANDLE_VALUE) return false;
    // The high half counts whole units of 4 GB, so the largest file let through has 0xFFFFFFFF
    // bytes.
    if (info.nFileSizeHigh != 0) {
        CloseHandle(h);
        *why = path + " is larger than 4 GB";
        return false;
    }
    data->resize(info.nFileSizeLow);
    size_t got = 0;
    while (got < data->size()) {
        DWORD n = 0;
        // ReadFile counts in 32 bits, so the file is taken in pieces of at most 16 MB: one of 40
        // MB needs at least three reads.
        DWORD want = (DWORD)std::min<size_t>(data->size() - got, 1u << 24);
        if (!ReadFile(h, data->data() + got, want, &n, NULL) || n == 0) break;
        got += n;
    }
    CloseHandle(h);
    // A read error and a file that shrank after its size was taken both end here. Bytes added
    // after that moment are not read.
    if (got != data->size()) {
        *why = "can not read " + path;
        return false;
    }
    *written = FromFileTime(info.ftLastWriteTime);
    return true;
}

/* Windows reads the file whole: its pages stay (PagesDone does nothing). */
void PagesDone(const void*, size_t) {}

// The view points into whole_, so it holds until Close or the next Open. Closing first means that
// a failed Open leaves an empty view, not the former file's.
bool HostFileView::Open(const std::string& path, std::string* why)
{
    Close();
    struct timespec written;
    if (!HostReadFile(path, &whole_, &written, why)) return false;
    base_ = whole_.data();
    size_ = whole_.size();
    return true;
}

bool HostFileView::CutShort() const { return false; }

void HostFileView::Close()
{
    base_ = nullptr;
    size_ = 0;
    whole_.clear();
    // clear keeps the capacity; this asks for the memory back, which can be up to 4 GB.
    whole_.shrink_to_fit();
}

bool HostInFile::Open(const std::string& path, std::string* why, struct timespec* written, uint64_t* size)
{
    Close();
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE h = OpenRegular(path, &info, why);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (written) *written = FromFileTime(info.ftLastWriteTime);
    if (size) *size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    path_ = path;
    // INVALID_HANDLE_VALUE is -1 as an integer, the same value handle_ has when no file is open.
    handle_ = (intptr_t)h;
    return true;
}

long HostInFile::Read(uint8_t* buf, size_t n, std::string* why)
{
    DWORD got = 0;
    // One call gives at most 16 MB even when n is larger, which also keeps the count within a
    // 32-bit long, so a caller reads until it gets 0. At the end of the file ReadFile succeeds
    // with got = 0.
    if (!ReadFile((HANDLE)handle_, buf, (DWORD)std::min<size_t>(n, 1u << 24), &got, NULL)) {
        *why = "can not read " + path_ + ": " + LastError();
        return -1;
    }
    return (long)got;
}

void HostInFile::Close()
{
    if (handle_ != -1) CloseHandle((HANDLE)handle_);
    handle_ = -1;
}

bool HostListFolder(const std::string& dir, std::vector<std::string>* names, std::string* why)
{
    WIN32_FIND_DATAW fd;
    // The search takes a pattern, not a folder, and opening it already yields the first entry,
    // hence the do loop. On failure names is left as it was.
    HANDLE h = FindFirstFileW(Wide(dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        *why = "can not open the folder " + dir + ": " + LastError();
        return false;
    }
    names->clear();
    do {
        std::string n = Utf8(fd.cFileName);
        if (n != "." && n != "..") names->push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return true;
}

/* Opens a folder by its handle, not following a reparse point (a link or
 * junction is refused); shared for reading and writing but not deleting,
 * so that it can not be renamed or replaced while extract writes in it. */
static bool OpenFolder(const std::string& path, bool merge, bool created, HANDLE* out, std::string* why)
{
    std::wstring w = Wide(path);
    HANDLE h = CreateFileW(w.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        *why = "can not open the folder " + path + ": " + LastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // Zeroed because the message below reads the attributes even when the information could not be
    // had.
    memset(&info, 0, sizeof info);
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        *why = path + ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? " is a link" : " is a file") +
               ", not a folder; extract writes through none";
        return false;
    }
    // A folder just created needs no look inside, and merge accepts whatever is there. A listing
    // that fails counts as not empty, so the folder is refused when in doubt.
    if (!created && !merge) {
        std::vector<std::string> names;
        std::string ignored;
        if (!HostListFolder(path, &names, &ignored) || !names.empty()) {
            CloseHandle(h);
            *why = path + " is not empty; give --force to extract into it (no file there is replaced)";
            return false;
        }
    }
    *out = h;
    return true;
}

/* Creates `path` as a folder; false with created=false when something is
 * there already. */
static bool MakeFolder(const std::string& path, bool* created, std::string* why)
{
    *created = CreateDirectoryW(Wide(path).c_str(), NULL) != 0;
    // Returns true with *created false when the name is taken, by a file as much as by a folder;
    // the open that follows tells which it is.
    if (*created || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    *why = "can not create " + path + ": " + LastError();
    return false;
}

bool HostOutDir::Open(const std::string& path, bool merge, std::string* why)
{
    Close();
    bool created;
    HANDLE h;
    if (!MakeFolder(path, &created, why)) return false;
    /* The folder named on the command line is taken as the user gives it,
     * a link included. */
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    // Only a link to a folder takes this branch. It is opened without OPEN_REPARSE_POINT, so the
    // handle is that of the folder the link leads to; OpenFolder would refuse it. No test of
    // created is needed, as a folder just made is not a link.
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        h = CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
        std::vector<std::string> names;
        std::string ignored;
        if (h != INVALID_HANDLE_VALUE && !merge && (!HostListFolder(path, &names, &ignored) || !names.empty())) {
            CloseHandle(h);
            *why = path + " is not empty; give --force to extract into it (no file there is replaced)";
            return false;
        }
        if (h == INVALID_HANDLE_VALUE) {
            *why = "can not open the folder " + path + ": " + LastError();
            return false;
        }
    } else if (!OpenFolder(path, merge, created, &h, why)) {
        return false;
    }
    // Set only after everything succeeded; a failed Open leaves handle_ at -1 from the Close
    // above.
    path_ = path;
    handle_ = (intptr_t)h;
    made_ = created;
    return true;
}

bool HostOutDir::OpenSub(const HostOutDir& parent, const std::string& name, bool merge, std::string* why)
{
    Close();
    std::string path = parent.Path() + "\\" + name;
    bool created;
    HANDLE h;
    // The folder is made by path and then judged by its handle, so a link or file already under
    // the name is refused even with merge. The path is built from the parent's, so the parent
    // should stay open meanwhile: its handle keeps it from being renamed.
    if (!MakeFolder(path, &created, why) || !OpenFolder(path, merge, created, &h, why)) return false;
    path_ = path;
    handle_ = (intptr_t)h;
    made_ = created;
    return true;
}

/* Each file was flushed and put in place when it was committed: only an
 * empty folder goes. */
void HostOutDir::Abandon() { RemoveIfMade(); }

void HostOutDir::RemoveIfMade()
{
    // Must come first: the folder's own handle does not share deletion, so the removal would fail
    // while it is open. RemoveDirectoryW takes only an empty folder, so files already committed
    // stay.
    Close();
    if (made_) RemoveDirectoryW(Wide(path_).c_str());
    made_ = false;
}

void HostOutDir::Close()
{
    if (handle_ != -1) CloseHandle((HANDLE)handle_);
    handle_ = -1;
}

/* Each file was flushed when it was committed. */
bool HostOutDir::Sync(std::string*) { return true; }

/* A new temporary file beside `path`: the process id and a counter. */
static HANDLE CreateTemp(const std::string& path, std::string* tmpOut)
{
    // One counter serves the whole process, so temporary names do not repeat between files:
    // process 1234 writing a.bin may get a.bin.tmp-1234-0.
    static unsigned counter;
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[40];
        snprintf(suffix, sizeof suffix, ".tmp-%lu-%u", (unsigned long)GetCurrentProcessId(), counter++);
        std::string tmp = path + suffix;
        /* CREATE_NEW fails on any name that is there, a link included.
         * Shared for reading: build reads the package back before Commit. */
        HANDLE h = CreateFileW(Wide(tmp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            *tmpOut = tmp;
            return h;
        }
        // Only a taken name is worth another number. Any other error would meet the next name too,
        // so it ends the loop and is left for the caller's LastError.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

bool HostOutFile::Create(const std::string& path, bool, std::string* why)
{
    Discard();
    // A null dir_ is what lets Commit replace an existing file under the real name.
    dir_ = nullptr;
    std::string tmp;
    HANDLE h = CreateTemp(path, &tmp);
    if (h == INVALID_HANDLE_VALUE) {
        *why = "can not create a file beside " + path + ": " + LastError();
        return false;
    }
    path_ = path;
    tmp_ = tmp;
    handle_ = (intptr_t)h;
    open_ = true;
    return true;
}

bool HostOutFile::Create(const HostOutDir& dir, const std::string& name, bool, std::string* why)
{
    Discard();
    path_ = dir.Path() + "\\" + name;
    /* One name inside the folder: nothing that climbs out of it or names a
     * stream. */
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) {
        *why = "refused to write " + path_ + ": not a plain file name";
        return false;
    }
    std::string tmp;
    // The temporary file lies in the same folder as the real name, so Commit is a rename within
    // one volume and never a copy.
    HANDLE h = CreateTemp(path_, &tmp);
    if (h == INVALID_HANDLE_VALUE) {
        *why = "can not create a file in " + dir.Path() + ": " + LastError();
        return false;
    }
    // In this file dir_ serves only as the mark that Commit must not replace; path_ and tmp_ carry
    // the full paths.
    dir_ = &dir;
    tmp_ = tmp;
    handle_ = (intptr_t)h;
    open_ = true;
    return true;
}

bool HostOutFile::Write(const uint8_t* data, size_t n, std::string* why)
{
    while (n > 0) {
        DWORD done = 0;
        DWORD want = (DWORD)std::min<size_t>(n, 1u << 24);
        // A write that succeeds with no bytes counts as a failure, or the loop would never end.
        // The file stays open and uncommitted, for Discard or the destructor to remove.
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
    // Clamping keeps the top bit clear, so the value can not be the all-ones FILETIME, which
    // SetFileTime takes as an instruction rather than a time.
    uint64_t v = ClampFileTime(t, &clamped);
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)v;
    ft.dwHighDateTime = (DWORD)(v >> 32);
    return ft;
}

bool HostOutFile::Seal(const FileTime64* accessed, const FileTime64* written, std::string* why)
{
    // Lets Commit call Seal unconditionally: a file sealed earlier has no handle any more, and
    // times passed then are ignored.
    if (sealed_) return true;
    HANDLE h = (HANDLE)handle_;
    /* The times go on the open file: the rename keeps them. */
    if (accessed && written) {
        FILETIME a = ToFileTime(*accessed), w = ToFileTime(*written);
        // Done after the last write, which would otherwise move the write time again. The NULL
        // leaves the creation time alone.
        if (!SetFileTime(h, NULL, &a, &w)) {
            *why = "can not set the times of " + path_ + ": " + LastError();
            Discard();
            return false;
        }
    }
    // The bytes must be on disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    bool ok = FlushFileBuffers(h) != 0;
    // CloseHandle stands first in the condition so that it runs even when the flush failed;
    // handle_ is then reset so that Discard does not close it twice.
    ok = CloseHandle(h) != 0 && ok;
    handle_ = -1;
    if (!ok) {
        *why = "can not write " + path_ + ": " + LastError();
        Discard();
        return false;
    }
    sealed_ = true;
    return true;
}

bool HostOutFile::Commit(const FileTime64* accessed, const FileTime64* written, std::string* why)
{
    // Sealing also closes the handle, which the rename needs because the file was not opened with
    // shared deletion. On failure Seal has already discarded the file.
    if (!Seal(accessed, written, why)) return false;
    /* Into a folder of extract's: no name that is there is replaced. */
    DWORD how = MOVEFILE_WRITE_THROUGH | (dir_ ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (!MoveFileExW(Wide(tmp_).c_str(), Wide(path_).c_str(), how)) {
        DWORD e = GetLastError();
        *why = dir_ && (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)
                   ? path_ + " is there already; extract replaces no file"
                   : "can not write " + path_ + ": " + LastError();
        Discard();
        return false;
    }
    // From here the destructor's Discard does nothing; tmp_ no longer names a file of ours.
    open_ = false;
    sealed_ = false;
    return true;
}

void HostOutFile::Discard()
{
    // open_ stays true after Seal, so a sealed file that is never committed is still deleted,
    // though its handle is gone.
    if (!open_) return;
    // Closed before the delete, which would fail while this handle, not shared for deletion, is
    // open.
    if (handle_ != -1) CloseHandle((HANDLE)handle_);
    DeleteFileW(Wide(tmp_).c_str());
    handle_ = -1;
    open_ = false;
    sealed_ = false;
}
