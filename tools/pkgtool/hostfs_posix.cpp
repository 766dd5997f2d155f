/* hostfs_posix.cpp -- pkgtool's files and command line on Linux */
#include "hostfs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"

// Gives the rest of the program its arguments, environment, path tests, file reading and output
// files through POSIX calls. The free functions keep no state, and those that take why put the
// reason there when they return false. HostOutFile does hold state: Create opens a temporary file
// beside the target, Write fills it, and Commit flushes it and renames it over the target, so the
// target's name never stands for a half-written file. Discard removes the temporary file of an
// output that was not committed.
std::vector<std::string> HostArgs(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::string HostEnv(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

std::string HostProgramPath()
{
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the length it returns.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, (size_t)n);
}

size_t HostLastSeparator(const std::string& path) { return path.find_last_of('/'); }

bool HostIsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool HostExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool HostSameFile(const std::string& a, const std::string& b)
{
    struct stat x, y;
    // An inode number is unique only within its device, so both must match. stat follows links, so
    // a link and its target count as the same file; a path that can't be read gives false.
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool HostIsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HostReadFile(const std::string& path, Bytes* data, struct timespec* written, std::string* why)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        *why = "can not open " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    // A folder can be opened read-only without error, so it is refused here. Asking the descriptor
    // instead of the path makes sure that the file checked is the file read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *why = path + " is not a regular file";
        return false;
    }
    if (st.st_size > 0xFFFFFFFFll) {
        close(fd);
        *why = path + " is larger than 4 GB";
        return false;
    }
    data->resize((size_t)st.st_size);
    size_t got = 0;
    // read may return less than asked. An early end or an error leaves got short of the size,
    // which is reported after the close.
    while (got < data->size()) {
        ssize_t n = read(fd, data->data() + got, data->size() - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    if (got != data->size()) {
        *why = "can not read " + path;
        return false;
    }
    *written = st.st_mtim;
    return true;
}

bool HostListFolder(const std::string& dir, std::vector<std::string>* names, std::string* why)
{
    DIR* d = opendir(dir.c_str());
    if (d == NULL) {
        *why = "can not open the folder " + dir + ": " + strerror(errno);
        return false;
    }
    names->clear();
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names->push_back(n);
    }
    closedir(d);
    return true;
}

bool HostMakeDir(const std::string& dir, std::string* why)
{
    if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
    *why = "can not create " + dir + ": " + strerror(errno);
    return false;
}

bool HostOutFile::Create(const std::string& path, bool executable, std::string* why)
{
    Discard();
    std::string tmp = path + ".tmp-XXXXXX";
    // mkstemp replaces the six X characters in place, so it needs a writable copy with its own
    // terminating zero. Keeping the name in the target's folder keeps the later rename within one
    // file system.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *why = "can not create a file beside " + path + ": " + strerror(errno);
        return false;
    }
    path_ = path;
    tmp_ = name.data();
    handle_ = fd;
    open_ = true;
    // mkstemp creates the file for its owner only, so the final mode is set here, unaffected by
    // the umask. open_ is already true, which lets Discard remove the file if this fails.
    if (fchmod(fd, executable ? 0755 : 0644) != 0) {
        *why = "can not create a file beside " + path + ": " + strerror(errno);
        Discard();
        return false;
    }
    return true;
}

bool HostOutFile::Write(const uint8_t* data, size_t n, std::string* why)
{
    while (n > 0) {
        ssize_t k = write((int)handle_, data, n);
        // A return of 0 sets no errno, so a full disk is reported in its place.
        if (k <= 0) {
            *why = "can not write " + path_ + ": " + strerror(k < 0 ? errno : ENOSPC);
            return false;
        }
        data += k;
        n -= (size_t)k;
    }
    return true;
}

static struct timespec ToTimespec(const FileTime64& t)
{
    uint32_t ns = 0;
    struct timespec ts;
    ts.tv_sec = (time_t)FileTimeToUnixSeconds(t, &ns);
    ts.tv_nsec = (long)ns;
    return ts;
}

bool HostOutFile::Commit(const FileTime64* accessed, const FileTime64* written, std::string* why)
{
    int fd = (int)handle_;
    // The data must reach the disk before the rename makes it visible under the final name. The
    // descriptor is closed even if the flush fails.
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // With handle_ at -1 and open_ still true, Discard deletes the temporary file after a failed
    // rename without closing the descriptor twice.
    handle_ = -1;
    if (!ok || rename(tmp_.c_str(), path_.c_str()) != 0) {
        *why = "can not write " + path_ + ": " + strerror(errno);
        Discard();
        return false;
    }
    open_ = false;
    // Times are set only when both are given. By now the rename is done, so a failure here returns
    // false with the new file already in place.
    if (accessed && written) {
        struct timespec times[2] = {ToTimespec(*accessed), ToTimespec(*written)};
        if (utimensat(AT_FDCWD, path_.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            *why = "can not set the times of " + path_ + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

void HostOutFile::Discard()
{
    // Makes a call after a successful Commit, or a second Discard, do nothing.
    if (!open_) return;
    if (handle_ >= 0) close((int)handle_);
    unlink(tmp_.c_str());
    handle_ = -1;
    open_ = false;
}
