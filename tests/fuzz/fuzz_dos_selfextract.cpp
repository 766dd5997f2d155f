// Any bytes as the DOS program's own file: its self-extraction (the host
// build's scan, copies, engine and split) ends by returning or through its
// exits, never reads or writes outside its buffers, and writes nothing
// outside the current folder.
//
// exit, fopen/fclose and the runtime's blocks are wrapped at link time: an
// exit returns here, and what DOS would close or free at the program's end
// is closed and freed before the next input.  The 7.68 MB filler is not
// written.  Each input has a disk of 16 MB: past it writes come up short,
// as on a full disk (the engine then fails with -1).  A length field past
// the end of the file is copied at full length, zero-filled, as the DOS
// program does, whatever its writes give; an input ends once its copies
// have asked for 8 MB.  The scratch folder is in TMPDIR (or /tmp).
#include <dirent.h>
#include <sys/stat.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>

#include "dosrt.h"
#include "stages.h"

namespace {

jmp_buf g_exit;
bool g_running = false;
std::set<FILE*> g_files;
std::set<rt_block*> g_blocks;
FILE* g_filler = nullptr;
uint32_t g_writes = 0;
const uint32_t kWriteLimit = 160;   /* 51,200-byte writes: 8 MB */
uint64_t g_written = 0;
const uint64_t kDisk = 16u << 20;

/* Whether n more bytes fit the input's disk. */
bool Fits(size_t n)
{
    if (!g_running) return true;
    if (g_written + n > kDisk) return false;
    g_written += n;
    return true;
}
std::string g_self;

void RemoveAll(const char* dir)
{
    DIR* d = opendir(dir);
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") unlink((std::string(dir) + "/" + n).c_str());
    }
    closedir(d);
}

std::string g_root;

void RemoveScratch()
{
    RemoveAll((g_root + "/run").c_str());
    rmdir((g_root + "/run").c_str());
    unlink(g_self.c_str());
    rmdir(g_root.c_str());
}

}  // namespace

extern "C" {
void __real_exit(int);
FILE* __real_fopen(const char*, const char*);
int __real_fclose(FILE*);
rt_block* __real_rt_block_alloc(uint32_t);
void __real_rt_block_free(rt_block*);
uint32_t __real_rt_block_write(const rt_block*, uint32_t, FILE*);
size_t __real_fwrite(const void*, size_t, size_t, FILE*);

size_t __wrap_fwrite(const void* p, size_t size, size_t n, FILE* f)
{
    if (g_running && f != stdout && !Fits(size * n)) return 0;
    return __real_fwrite(p, size, n, f);
}

void __wrap_exit(int code)
{
    if (g_running) longjmp(g_exit, 1);
    __real_exit(code);
}

FILE* __wrap_fopen(const char* name, const char* mode)
{
    FILE* f = __real_fopen(name, mode);
    if (g_running && f) {
        g_files.insert(f);
        if (strcmp(name, "waste.dat") == 0) g_filler = f;
        // Nothing but the program file is opened by a name with a folder.
        if (strchr(name, '/') && g_self != name) abort();
    }
    return f;
}

int __wrap_fclose(FILE* f)
{
    g_files.erase(f);
    if (f == g_filler) g_filler = nullptr;
    return __real_fclose(f);
}

rt_block* __wrap_rt_block_alloc(uint32_t size)
{
    rt_block* b = __real_rt_block_alloc(size);
    if (g_running && b) g_blocks.insert(b);
    return b;
}

void __wrap_rt_block_free(rt_block* b)
{
    g_blocks.erase(b);
    __real_rt_block_free(b);
}

uint32_t __wrap_rt_block_write(const rt_block* b, uint32_t n, FILE* f)
{
    if (f == g_filler) return n;
    if (g_running && ++g_writes > kWriteLimit) longjmp(g_exit, 2);
    if (!Fits(n)) return 0;
    return __real_rt_block_write(b, n, f);
}
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    std::string& root = g_root;
    if (root.empty()) {
        const char* base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
        std::string t = std::string(base) + "/fpdosfuzzXXXXXX";
        root = mkdtemp(&t[0]);
        mkdir((root + "/run").c_str(), 0700);
        g_self = root + "/SELF.EXE";
        if (chdir((root + "/run").c_str()) != 0) abort();
        atexit(RemoveScratch);
        // stdout is the program's console: not needed here.
        if (!freopen("/dev/null", "w", stdout)) abort();
    }
    FILE* self = fopen(g_self.c_str(), "wb");
    fwrite(data, 1, size, self);
    fclose(self);

    SetInfo si;
    Identity newId;
    memset(&si, 0, sizeof si);
    g_writes = 0;
    g_written = 0;
    g_running = true;
    if (setjmp(g_exit) == 0) SelfExtract(g_self.c_str(), &si, &newId);
    g_running = false;
    for (FILE* f : std::set<FILE*>(g_files)) __wrap_fclose(f);
    for (rt_block* b : std::set<rt_block*>(g_blocks)) __wrap_rt_block_free(b);
    // The record's texts are ended inside their fields.
    if (!memchr(si.szBinFile, 0, sizeof si.szBinFile) || !memchr(si.szMEVersion, 0, sizeof si.szMEVersion)) abort();
    RemoveAll(".");
    return 0;
}
