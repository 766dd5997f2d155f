/* hostfs_posix.cpp -- pkgtool's files and command line on Linux */
#include "hostfs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "filetime.h"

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
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool HostIsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* What a file that is not a regular one is, for the refusal. */
static const char* KindOf(mode_t m)
{
    if (S_ISREG(m)) return "a regular file";
    if (S_ISDIR(m)) return "a folder";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISSOCK(m)) return "a socket";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISLNK(m)) return "a link";
    return "a special file";
}

/* Opens a regular file to read: O_NONBLOCK so that opening a FIFO never
 * waits for a writer, then fstat on the descriptor (no gap between the
 * check and the use). */
static int OpenRegular(const std::string& path, struct stat* st, std::string* why)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = "can not open " + path + ": " + strerror(errno);
        return -1;
    }
    if (fstat(fd, st) != 0) {
        *why = "can not read " + path + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        *why = path + " is " + KindOf(st->st_mode) + ", not a regular file";
        close(fd);
        return -1;
    }
    /* Reads of a regular file never block; the flag is dropped all the same. */
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

/* A regular file to be held or mapped whole: at most 4 GB, as a package's
 * offsets reach. */
static int OpenWhole(const std::string& path, struct stat* st, std::string* why)
{
    int fd = OpenRegular(path, st, why);
    if (fd >= 0 && st->st_size > 0xFFFFFFFFll) {
        close(fd);
        *why = path + " is larger than 4 GB";
        return -1;
    }
    return fd;
}

bool HostReadFile(const std::string& path, Bytes* data, struct timespec* written, std::string* why)
{
    struct stat st;
    int fd = OpenWhole(path, &st, why);
    if (fd < 0) return false;
    data->resize((size_t)st.st_size);
    size_t got = 0;
    ssize_t n = 0;
    int err = 0;
    while (got < data->size()) {
        n = read(fd, data->data() + got, data->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    if (n < 0) err = errno;
    close(fd);
    /* A file that ends before its size (a special file of /sys, one cut
     * meanwhile) is not taken for what it says it holds. */
    if (got != data->size()) {
        *why = "can not read " + path + ": " +
               (err ? std::string(strerror(err))
                    : "it ended after " + std::to_string(got) + " of its " + std::to_string(data->size()) + " bytes");
        return false;
    }
    *written = st.st_mtim;
    return true;
}

/* --- files mapped to read ------------------------------------------------- */

/* The mappings the process holds, for the SIGBUS handler and PagesDone: a
 * few (diff maps two packages); past them a file is read whole. */
enum { MAPPINGS = 8 };
static struct Mapping {
    uintptr_t base, size;           /* size rounded up to whole pages */
    volatile sig_atomic_t used, cut;
} g_mappings[MAPPINGS];

/* A read of a mapped file past its end, after it was cut short: the rest
 * of the mapping becomes zero pages and the file is marked cut, so the
 * read goes on and the command gives a clear error.  A SIGBUS anywhere
 * else ends the process as it would have. */
static void OnBusError(int sig, siginfo_t* si, void*)
{
    uintptr_t a = (uintptr_t)si->si_addr, page = (uintptr_t)sysconf(_SC_PAGESIZE);
    for (Mapping& m : g_mappings) {
        if (!m.used || a < m.base || a >= m.base + m.size) continue;
        uintptr_t from = a & ~(page - 1);
        if (mmap((void*)from, m.base + m.size - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED)
            break;
        m.cut = 1;
        return;
    }
    signal(sig, SIG_DFL);
}

void PagesDone(const void* p, size_t n)
{
    uintptr_t a = (uintptr_t)p, page = (uintptr_t)sysconf(_SC_PAGESIZE);
    for (const Mapping& m : g_mappings) {
        if (!m.used || a < m.base || a >= m.base + m.size) continue;
        uintptr_t from = a & ~(page - 1), to = std::min<uintptr_t>(a + n, m.base + m.size) & ~(page - 1);
        if (to > from) madvise((void*)from, to - from, MADV_DONTNEED);
        return;
    }
}

bool HostFileView::Open(const std::string& path, std::string* why)
{
    Close();
    struct stat st;
    int fd = OpenWhole(path, &st, why);
    if (fd < 0) return false;
    int slot = -1;
    for (int i = 0; i < MAPPINGS && slot < 0; i++)
        if (!g_mappings[i].used) slot = i;
    size_t size = (size_t)st.st_size;
    void* p = size > 0 && slot >= 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    close(fd);
    if (p == MAP_FAILED) {
        /* Empty, or no room for another mapping: read whole. */
        struct timespec written;
        if (!HostReadFile(path, &whole_, &written, why)) return false;
        base_ = whole_.data();
        size_ = whole_.size();
        return true;
    }
    static bool handling = false;
    if (!handling) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = OnBusError;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, nullptr);
        handling = true;
    }
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    Mapping& m = g_mappings[slot];
    m.base = (uintptr_t)p;
    m.size = (size + page - 1) & ~(page - 1);
    m.cut = 0;
    m.used = 1;
    slot_ = slot;
    base_ = (const uint8_t*)p;
    size_ = size;
    return true;
}

bool HostFileView::CutShort() const { return slot_ >= 0 && g_mappings[slot_].cut; }

void HostFileView::Close()
{
    if (slot_ >= 0) {
        Mapping& m = g_mappings[slot_];
        munmap((void*)m.base, m.size);
        m.used = 0;
    }
    slot_ = -1;
    base_ = nullptr;
    size_ = 0;
    whole_.clear();
    whole_.shrink_to_fit();
}

bool HostInFile::Open(const std::string& path, std::string* why, struct timespec* written, uint64_t* size)
{
    Close();
    struct stat st;
    int fd = OpenRegular(path, &st, why);
    if (fd < 0) return false;
    if (written) *written = st.st_mtim;
    if (size) *size = (uint64_t)st.st_size;
    path_ = path;
    handle_ = fd;
    return true;
}

long HostInFile::Read(uint8_t* buf, size_t n, std::string* why)
{
    ssize_t k;
    do k = read((int)handle_, buf, n);
    while (k < 0 && errno == EINTR);
    if (k < 0) *why = "can not read " + path_ + ": " + strerror(errno);
    return (long)k;
}

void HostInFile::Close()
{
    if (handle_ >= 0) close((int)handle_);
    handle_ = -1;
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

/* Whether the folder behind fd holds any name but "." and "..". */
static bool FolderEmpty(int fd, bool* empty)
{
    int d = dup(fd);
    DIR* dir = d < 0 ? NULL : fdopendir(d);
    if (dir == NULL) {
        if (d >= 0) close(d);
        return false;
    }
    *empty = true;
    while (struct dirent* e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            *empty = false;
            break;
        }
    closedir(dir);
    return true;
}

/* Opens the folder `name` in `at` (AT_FDCWD: a path), creating it when it
 * is not there; link: whether to follow a link at the last step. */
static bool OpenFolder(int at, const std::string& name, const std::string& shown, bool follow, bool merge,
                       int* out, bool* madeOut, std::string* why)
{
    bool made = mkdirat(at, name.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) {
        *why = "can not create " + shown + ": " + strerror(errno);
        return false;
    }
    int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        int e = errno;
        struct stat st;
        if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            *why = shown + " is " + KindOf(st.st_mode) + ", not a folder; extract writes through none";
        else
            *why = "can not open the folder " + shown + ": " + strerror(e);
        return false;
    }
    bool empty = true;
    if (!made && !merge && (!FolderEmpty(fd, &empty) || !empty)) {
        close(fd);
        *why = shown + " is not empty; give --force to extract into it (no file there is replaced)";
        return false;
    }
    *out = fd;
    *madeOut = made;
    return true;
}

bool HostOutDir::Open(const std::string& path, bool merge, std::string* why)
{
    Close();
    int fd;
    /* The folder named on the command line is taken as the user gives it. */
    if (!OpenFolder(AT_FDCWD, path, path, true, merge, &fd, &made_, why)) return false;
    parent_ = nullptr;
    name_ = path;
    path_ = path;
    handle_ = fd;
    return true;
}

bool HostOutDir::OpenSub(const HostOutDir& parent, const std::string& name, bool merge, std::string* why)
{
    Close();
    int fd;
    std::string shown = parent.Path() + "/" + name;
    if (!OpenFolder((int)parent.Handle(), name, shown, false, merge, &fd, &made_, why)) return false;
    parent_ = &parent;
    name_ = name;
    path_ = shown;
    handle_ = fd;
    return true;
}

void HostOutDir::Close()
{
    if (handle_ >= 0) close((int)handle_);
    handle_ = -1;
}

void HostOutDir::RemoveIfMade()
{
    Close();
    if (made_) unlinkat(parent_ ? (int)parent_->Handle() : AT_FDCWD, name_.c_str(), AT_REMOVEDIR);
    made_ = false;
}

void HostOutDir::Abandon()
{
    if (handle_ >= 0)
        for (const std::string& n : unsynced_) unlinkat((int)handle_, n.c_str(), 0);
    unsynced_.clear();
    RemoveIfMade();
}

/* The file system synced after the last file committed without a sync of
 * its own, in any folder: folders on one file system share its one sync
 * (syncfs waits for every writer's data there). */
static bool g_syncedAll = false;
static dev_t g_syncedDevice;

bool HostOutDir::Sync(std::string* why)
{
    if (unsynced_.empty()) return true;
    struct stat st;
    bool known = fstat((int)handle_, &st) == 0;
    if (known && g_syncedAll && st.st_dev == g_syncedDevice) {
        unsynced_.clear();
        return true;
    }
    /* One sync of the file system the folder lies on: the files' data and
     * the folder's names together. */
    if (syncfs((int)handle_) == 0) {
        unsynced_.clear();
        g_syncedAll = known;
        g_syncedDevice = st.st_dev;
        return true;
    }
    *why = "can not write " + path_ + ": " + strerror(errno) + "; its files are removed";
    for (const std::string& n : unsynced_) unlinkat((int)handle_, n.c_str(), 0);
    unsynced_.clear();
    return false;
}

bool HostOutFile::Create(const std::string& path, bool executable, std::string* why)
{
    Discard();
    dir_ = nullptr;
    std::string tmp = path + ".tmp-XXXXXX";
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
    if (fchmod(fd, executable ? 0755 : 0644) != 0) {
        *why = "can not create a file beside " + path + ": " + strerror(errno);
        Discard();
        return false;
    }
    return true;
}

bool HostOutFile::Create(const HostOutDir& dir, const std::string& name, bool executable, std::string* why)
{
    Discard();
    path_ = dir.Path() + "/" + name;
    /* One name inside the folder: nothing that climbs out of it. */
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        *why = "refused to write " + path_ + ": not a plain file name";
        return false;
    }
    static unsigned counter;
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[48];
        snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", (long)getpid(), counter++);
        std::string tmp = name + suffix;
        int fd = openat((int)dir.Handle(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        executable ? 0755 : 0644);
        if (fd >= 0) {
            dir_ = &dir;
            name_ = name;
            tmpName_ = tmp;
            tmp_ = dir.Path() + "/" + tmp;
            handle_ = fd;
            open_ = true;
            return true;
        }
        if (errno != EEXIST) break;
    }
    *why = "can not create a file in " + dir.Path() + ": " + strerror(errno);
    return false;
}

bool HostOutFile::Write(const uint8_t* data, size_t n, std::string* why)
{
    while (n > 0) {
        ssize_t k = write((int)handle_, data, n);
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

/* Renames tmp to name in the folder at `at` unless name is taken: the
 * kernel checks and renames at once (a hard link where renameat2 is
 * missing does the same). */
static int RenameNoReplace(int at, const char* tmp, const char* name)
{
#ifdef RENAME_NOREPLACE
    if (renameat2(at, tmp, at, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    if (linkat(at, tmp, at, name, 0) != 0) return -1;
    unlinkat(at, tmp, 0);
    return 0;
}

bool HostOutFile::Seal(const FileTime64* accessed, const FileTime64* written, std::string* why)
{
    if (sealed_) return true;
    int fd = (int)handle_;
    /* Times on the open file: the rename keeps them. */
    if (accessed && written) {
        struct timespec times[2] = {ToTimespec(*accessed), ToTimespec(*written)};
        if (futimens(fd, times) != 0) {
            *why = "can not set the times of " + path_ + ": " + strerror(errno);
            Discard();
            return false;
        }
    }
    bool ok = (dir_ && dir_->syncLater_) || fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    handle_ = -1;
    if (!ok) {
        *why = "can not write " + path_ + ": " + strerror(errno);
        Discard();
        return false;
    }
    sealed_ = true;
    return true;
}

bool HostOutFile::Commit(const FileTime64* accessed, const FileTime64* written, std::string* why)
{
    int fd = (int)handle_;
    if (dir_ != nullptr) {
        /* Sealed, then renamed without replacing. */
        if (!Seal(accessed, written, why)) return false;
        if (RenameNoReplace((int)dir_->Handle(), tmpName_.c_str(), name_.c_str()) != 0) {
            int e = errno;
            *why = e == EEXIST ? path_ + " is there already; extract replaces no file"
                               : "can not write " + path_ + ": " + strerror(e);
            Discard();
            return false;
        }
        if (dir_->syncLater_) {
            dir_->unsynced_.push_back(name_);
            g_syncedAll = false;
        }
        open_ = false;
        sealed_ = false;
        return true;
    }
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    handle_ = -1;
    if (!ok || rename(tmp_.c_str(), path_.c_str()) != 0) {
        *why = "can not write " + path_ + ": " + strerror(errno);
        Discard();
        return false;
    }
    open_ = false;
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
    if (!open_) return;
    if (handle_ >= 0) close((int)handle_);
    if (dir_ != nullptr) unlinkat((int)dir_->Handle(), tmpName_.c_str(), 0);
    else unlink(tmp_.c_str());
    handle_ = -1;
    open_ = false;
    sealed_ = false;
}
