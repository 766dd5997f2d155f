// DeleteFiles: the payload files and work files this run created; the
// critical-error handler; the engine without its buffers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "dosrt.h"
#include "tables.h"
#include "zlibengn.h"

namespace fs = std::filesystem;

namespace {

struct InTempDir {
    fs::path old = fs::current_path(), dir;
    InTempDir()
    {
        char tmpl[] = "/tmp/fpdosXXXXXX";
        dir = mkdtemp(tmpl);
        fs::current_path(dir);
    }
    ~InTempDir()
    {
        fs::current_path(old);
        fs::remove_all(dir);
    }
    void Touch(const std::string& name) { std::ofstream(dir / name) << "x"; }
    bool Has(const std::string& name) { return fs::exists(dir / name); }
    std::set<std::string> Left()
    {
        std::set<std::string> left;
        for (auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
        return left;
    }
};

void SetTable(FileInfo* t, std::initializer_list<const char*> names)
{
    memset(t, 0, sizeof(FileInfo) * DOS_PAYLOAD_MAX);
    int i = 0;
    for (const char* n : names) strcpy(t[i++].szFileName, n);
}

const char* const kAll[] = {"AFUDOS.exe", "MEInfo.exe", "SPARE.TXT", "A03.BIN", "a;b&c.bin",
                            "waste.dat", "error.log", "MeVer.txt", "keep.txt", "dosexe.dat",
                            "udosexe.dat", "bin.dat", "ubin.dat"};

void OwnAllWorkFiles()
{
    for (int w = 0; w < WORK_FILE_COUNT; w++) OwnWorkFile(w);
}

TEST(DosDeleteFiles, OnlyFlagOneRemoves)
{
    for (int16_t flag : {0, 2, -1}) {
        InTempDir d;
        SetTable(fiA, {"AFUDOS.exe"});
        TotalCountA = 1;
        TotalCountB = 0;
        CreatedA = 1;
        OwnAllWorkFiles();
        for (const char* n : kAll) d.Touch(n);
        testing::internal::CaptureStdout();
        EXPECT_EQ(DeleteFiles(flag), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        for (const char* n : kAll) EXPECT_TRUE(d.Has(n)) << n;
    }
    DeleteFiles(1);   // leaves nothing owned for the next test
}

TEST(DosDeleteFiles, RemovesWhatThisRunCreated)
{
    InTempDir d;
    // The third slot of fiA lies past its count and stays; "A03.BIN" was
    // already deleted by the user, which is not reported; "MEInfo.exe" and
    // "a;b&c.bin" are counted but were not created by this run.
    SetTable(fiA, {"AFUDOS.exe", "MEInfo.exe", "SPARE.TXT"});
    SetTable(fiB, {"A03.BIN", "a;b&c.bin"});
    TotalCountA = 2;
    TotalCountB = 2;
    CreatedA = 0x1 | 0x4;
    CreatedB = 0x1;
    OwnAllWorkFiles();
    for (const char* n : kAll) d.Touch(n);
    fs::remove(d.dir / "A03.BIN");
    testing::internal::CaptureStdout();
    EXPECT_EQ(DeleteFiles(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nALL Files removed!");
    EXPECT_EQ(d.Left(), (std::set<std::string>{"MEInfo.exe", "SPARE.TXT", "a;b&c.bin", "keep.txt"}));
    // Removed once: files of those names made later are not this run's.
    for (const char* n : kAll) d.Touch(n);
    DeleteFiles(1);
    EXPECT_EQ(d.Left().size(), sizeof kAll / sizeof kAll[0]);
}

TEST(DosDeleteFiles, WorkFilesOnlyWhenThisRunsOwn)
{
    InTempDir d;
    SetTable(fiA, {});
    SetTable(fiB, {});
    TotalCountA = TotalCountB = 0;
    for (const char* n : kAll) d.Touch(n);
    OwnWorkFile(WORK_WASTE);
    OwnWorkFile(WORK_UBIN);
    RemoveWorkFile(WORK_UBIN);
    EXPECT_FALSE(d.Has("ubin.dat"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(DeleteFiles(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nALL Files removed!");
    std::set<std::string> want(std::begin(kAll), std::end(kAll));
    want.erase("waste.dat");
    want.erase("ubin.dat");
    EXPECT_EQ(d.Left(), want);
}

// Names that the directory search does not see, as DOS's search for
// ordinary files does not see a hidden file (the link wraps the search).
std::set<std::string> g_hidden;

}  // namespace

extern "C" int __real_rt_file_exists(const char* name);
extern "C" int __wrap_rt_file_exists(const char* name)
{
    return g_hidden.count(name) ? 0 : __real_rt_file_exists(name);
}

namespace {

TEST(DosCreateFresh, ReplacesAndNeverAppends)
{
    struct {
        const char* name;
        const char* before;   // nullptr: no such file
        bool hidden;
        bool created;
        const char* after;    // the file's bytes afterwards
    } cases[] = {
        {"NEW.BIN", nullptr, false, true, "new"},
        {"OLD.BIN", "old bytes", false, true, "new"},
        // The search misses the file, so it is not removed: refused rather
        // than appended to or replaced, even when it is empty.
        {"EMPTY.BIN", "", true, false, ""},
        {"HIDDEN.BIN", "old bytes", true, false, "old bytes"},
    };
    for (auto& c : cases) {
        InTempDir d;
        if (c.before) std::ofstream(d.dir / c.name, std::ios::binary) << c.before;
        if (c.hidden) g_hidden.insert(c.name);
        FILE* f = CreateFresh(c.name);
        g_hidden.clear();
        EXPECT_EQ(f != nullptr, c.created) << c.name;
        if (f) {
            fputs("new", f);
            fclose(f);
        }
        std::ifstream in(d.dir / c.name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.after) << c.name;
    }
}

}  // namespace

// The critical-error handler's own entry, as DOS calls it: the call fails
// (the program takes its failure path) and the error is noted; where DOS
// allows no fail, ignoring keeps the program to its own checks.
TEST(CriticalError, AnswersAndNotes)
{
    struct {
        unsigned ax, di, answer;
    } cases[] = {
        {0x3900, 0x0000, RT_CRITICAL_FAIL},     // write, fail/retry/ignore allowed; write-protected
        {0x0800, 0x0002, RT_CRITICAL_FAIL},     // read, only fail allowed; drive not ready
        {0x2000, 0x000A, RT_CRITICAL_IGNORE},   // DOS 2 style: no fail, ignore allowed; write fault
        {0x0000, 0x000C, RT_CRITICAL_FAIL},     // nothing allowed: DOS aborts anyway
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ax);
        EXPECT_EQ(rt_critical_entry(c.ax, c.di), c.answer);
        EXPECT_EQ(rt_critical_seen(), (int)(c.di & 0xFF) + 1);
    }
}

// malloc as these tests link it (-Wl,--wrap=malloc): the call that
// g_mallocFailsIn counts down to fails, every other one is the C library's.
static int g_mallocFailsIn = 0;
extern "C" void* __real_malloc(size_t n);
extern "C" void* __wrap_malloc(size_t n)
{
    if (g_mallocFailsIn > 0 && --g_mallocFailsIn == 0) return nullptr;
    return __real_malloc(n);
}

// The engine takes its two 4096-byte buffers from the heap per call: either
// one missing ends the call with Z_MEM_ERROR, the other given back (the
// sanitized build's leak check sees one kept) and nothing read or written.
TEST(DosEngine, EitherBufferMissingGivesMemError)
{
    InTempDir t;
    t.Touch("in.dat");
    for (int which : {1, 2}) {
        SCOPED_TRACE(which);
        ZlibEngine e;
        g_mallocFailsIn = which;
        int rc = e.unzip("in.dat", "out.dat");
        int left = g_mallocFailsIn;
        g_mallocFailsIn = 0;
        EXPECT_EQ(left, 0) << "the engine asked for fewer buffers";
        EXPECT_EQ(rc, Z_MEM_ERROR);
        EXPECT_EQ(e.input_buffer, nullptr);
        EXPECT_EQ(e.output_buffer, nullptr);
        EXPECT_EQ(e.fin, nullptr);
        EXPECT_EQ(fs::file_size(t.dir / "out.dat"), 0u);
    }
}
