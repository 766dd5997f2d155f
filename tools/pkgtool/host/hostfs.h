/* hostfs.h -- the files, folders, environment and command line of the
 * machine pkgtool runs on
 *
 * Paths are UTF-8 everywhere above this layer.  hostfs_posix.cpp serves
 * Linux; hostfs_win.cpp serves Windows through the wide-character calls, so
 * that names outside the ANSI code page work there too.  The build picks one.
 */
#ifndef PKGTOOL_HOSTFS_H
#define PKGTOOL_HOSTFS_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "payload.h"
#include "bytes.h"

/* The command line as UTF-8 (on Windows the wide one, not argv). */
std::vector<std::string> HostArgs(int argc, char** argv);

/* An environment variable; "" when it is not set. */
std::string HostEnv(const char* name);

/* The running program's own path; "" when it is not known. */
std::string HostProgramPath();

/* The position of the last folder separator in `path`, or npos. */
size_t HostLastSeparator(const std::string& path);
bool HostIsAbsolute(const std::string& path);

bool HostExists(const std::string& path);
/* Whether both paths name one existing file, links followed: the same
 * device and inode (on Windows, volume and file index). */
bool HostSameFile(const std::string& a, const std::string& b);
bool HostIsFolder(const std::string& path);

/* A regular file's bytes (at most 4 GB) and its last write time.  It is
 * opened without blocking and checked by its handle: a FIFO, device,
 * socket or folder is refused by what it is, never waited on. */
bool HostReadFile(const std::string& path, Bytes* data, struct timespec* written, std::string* why);

/* A regular file (at most 4 GB, checked as HostReadFile does) as one
 * ByteView.  On Linux the file is mapped: the pages a reader is at are
 * resident, those it has passed (PagesDone) leave, so memory stays flat
 * whatever the file's size.  Should the file be cut short while it is
 * mapped, the bytes past its new end read as zeros and CutShort() says so,
 * where the process would otherwise die of SIGBUS.  On Windows it is read
 * whole. */
class HostFileView {
public:
    HostFileView() = default;
    HostFileView(const HostFileView&) = delete;
    HostFileView& operator=(const HostFileView&) = delete;
    ~HostFileView() { Close(); }
    bool Open(const std::string& path, std::string* why);
    ByteView View() const { return ByteView(base_, size_); }
    bool CutShort() const;
    void Close();

private:
    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
    int slot_ = -1;     /* its place among the mappings the process holds */
    Bytes whole_;       /* where it is read whole */
};

/* A regular file read piece by piece (checked as HostReadFile does). */
class HostInFile {
public:
    HostInFile() = default;
    HostInFile(const HostInFile&) = delete;
    HostInFile& operator=(const HostInFile&) = delete;
    ~HostInFile() { Close(); }
    /* `written` and `size`, when given, get its last write time and the
     * size it says it has. */
    bool Open(const std::string& path, std::string* why, struct timespec* written = nullptr,
              uint64_t* size = nullptr);
    /* Up to n bytes; 0 at the end; -1 on a read error (why set). */
    long Read(uint8_t* buf, size_t n, std::string* why);
    void Close();

private:
    std::string path_;
    intptr_t handle_ = -1;
};

/* A folder extract writes into, held open by its handle so that what is
 * written lands in this folder even if its path changes meanwhile.  Every
 * folder below the first is opened without following a link. */
class HostOutDir {
public:
    HostOutDir() = default;
    HostOutDir(const HostOutDir&) = delete;
    HostOutDir& operator=(const HostOutDir&) = delete;
    ~HostOutDir() { Close(); }
    /* `path`, created when it is not there.  A folder that holds anything
     * is refused unless merge. */
    bool Open(const std::string& path, bool merge, std::string* why);
    /* The folder `name` inside `parent`: created there, or with merge one
     * that is there already as a plain folder (a link is refused). */
    bool OpenSub(const HostOutDir& parent, const std::string& name, bool merge, std::string* why);
    const std::string& Path() const { return path_; }
    intptr_t Handle() const { return handle_; }
    void Close();
    /* Files committed here from now on are renamed into place without a
     * sync of their own; Sync makes them durable at once, and when it
     * fails removes them, so no file stays that may be short on disk.
     * (Where the system has no such sync, each file keeps its own.) */
    void SyncLater() { syncLater_ = true; }
    bool Sync(std::string* why);
    /* Closes the folder and removes it when Open or OpenSub made it and it
     * is empty: what is left of a payload found unsound while it was
     * written. */
    void RemoveIfMade();
    /* Removes the files committed here and not synced yet, then the folder
     * as RemoveIfMade: a run given up. */
    void Abandon();

private:
    friend class HostOutFile;
    std::string path_;
    intptr_t handle_ = -1;
    const HostOutDir* parent_ = nullptr;
    std::string name_;      /* inside parent_ */
    bool made_ = false;
    bool syncLater_ = false;
    mutable std::vector<std::string> unsynced_;   /* committed names not yet synced */
};

/* The names in a folder, "." and ".." left out, in no particular order. */
bool HostListFolder(const std::string& dir, std::vector<std::string>* names, std::string* why);

/* A file written under a temporary name beside its real one and renamed
 * only when every byte is on disk, so that a failure never leaves a partial
 * file under the real name.  Not committed, it is removed. */
class HostOutFile {
public:
    HostOutFile() = default;
    HostOutFile(const HostOutFile&) = delete;
    HostOutFile& operator=(const HostOutFile&) = delete;
    ~HostOutFile() { Discard(); }

    /* executable: the program bits where the system has them. */
    bool Create(const std::string& path, bool executable, std::string* why);
    /* A new file `name` in `dir`: Commit refuses to replace anything that
     * is there under that name, and nothing is written through a link. */
    bool Create(const HostOutDir& dir, const std::string& name, bool executable, std::string* why);
    bool Write(const uint8_t* data, size_t n, std::string* why);
    /* Done writing a file of a folder (Create(dir, ...)): given its access
     * and write times, when given, and closed, but left under its
     * temporary name until Commit or Discard. */
    bool Seal(const FileTime64* accessed, const FileTime64* written, std::string* why);
    /* Renames it into place and, when given, sets its access and write
     * times (clamped to what the system holds; a sealed file keeps its own). */
    bool Commit(const FileTime64* accessed, const FileTime64* written, std::string* why);
    void Discard();
    bool IsOpen() const { return open_; }
    /* Where the bytes written so far are, until Commit (Create(path, ...)). */
    const std::string& TemporaryPath() const { return tmp_; }

private:
    std::string path_, tmp_;
    std::string name_, tmpName_;   /* inside dir_, when it is set */
    const HostOutDir* dir_ = nullptr;
    bool open_ = false;
    bool sealed_ = false;
    intptr_t handle_ = -1;
};

#endif
