// The decompression engine against real zlib streams.
#include <gtest/gtest.h>

#include <vector>

#include "zhelp.h"
#include "pkglimits.h"
#include "zlibengn.h"

namespace {

// Records the notifications; optionally aborts at the first progress.
struct Recorder : ZlibEngine {
    std::vector<int> percents;
    std::vector<std::string> statuses;
    bool abortOnProgress = false;
    void progress(int p) override
    {
        percents.push_back(p);
        if (abortOnProgress) m_AbortFlag = 1;
    }
    void status(const char* s) override { statuses.push_back(s); }
};

struct Result {
    int rc;
    std::string out;
    std::vector<std::string> statuses;
    std::vector<int> percents;
};

Result Unzip(const TempDir& t, const std::string& stream)
{
    Recorder e;
    std::string in = t.Write("in.z", stream), out = t.Path("out.bin");
    int fds = OpenFdCount();
    int rc = e.unzip(in.c_str(), out.c_str());
    EXPECT_EQ(OpenFdCount(), fds) << "every file is closed again";
    EXPECT_EQ(e.fin, nullptr);
    EXPECT_EQ(e.fout, nullptr);
    return {rc, ReadAll(out), e.statuses, e.percents};
}

}  // namespace

TEST(Engine, RoundTrips)
{
    TempDir t;
    for (size_t n : std::vector<size_t>{0, 1, 4095, 4096, 8192, 3 * 4096, 100000, 2u << 20}) {
        std::string data = SampleData(n, (unsigned)n);
        std::string z = Deflate(data);
        ASSERT_EQ((unsigned char)z[0], 0x28);
        ASSERT_EQ((unsigned char)z[1], 0x91);
        Result r = Unzip(t, z);
        EXPECT_EQ(r.rc, 0) << n;
        EXPECT_TRUE(r.out == data) << n << " bytes come out unchanged";
        EXPECT_EQ(r.statuses, std::vector<std::string>{"Success"});
        ASSERT_FALSE(r.percents.empty());
        EXPECT_EQ(r.percents.back(), 100);
    }
}

TEST(Engine, WindowLargerThan1KBIsRefused)
{
    TempDir t;
    std::string data = SampleData(50000);
    Result big = Unzip(t, Deflate(data, 15));
    EXPECT_EQ(big.rc, Z_DATA_ERROR);
    EXPECT_EQ(big.statuses, std::vector<std::string>{"Zlib Error"});
    Result small = Unzip(t, Deflate(data, 10));
    EXPECT_EQ(small.rc, 0);
    EXPECT_TRUE(small.out == data);
}

TEST(Engine, EmptyInputGivesBufferErrorAndEmptyOutput)
{
    TempDir t;
    Result r = Unzip(t, "");
    EXPECT_EQ(r.rc, Z_BUF_ERROR);
    EXPECT_TRUE(std::filesystem::exists(t.Path("out.bin")));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.statuses, std::vector<std::string>{"Zlib Error"});
}

TEST(Engine, BytesAfterTheStreamAreIgnored)
{
    TempDir t;
    std::string data = SampleData(20000);
    Result r = Unzip(t, Deflate(data) + std::string(5000, 'J'));
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.out == data);
}

TEST(Engine, DamagedStreams)
{
    TempDir t;
    std::string data = SampleData(30000);
    std::string z = Deflate(data);
    // Cut short anywhere: never success.
    for (size_t cut = 1; cut < z.size(); cut += (cut < 16 ? 1 : 97)) {
        Result r = Unzip(t, z.substr(0, cut));
        EXPECT_NE(r.rc, 0) << "cut at " << cut;
        EXPECT_EQ(r.statuses, std::vector<std::string>{"Zlib Error"});
    }
    EXPECT_EQ(Unzip(t, z.substr(0, z.size() - 1)).rc, Z_BUF_ERROR);
    std::string badAdler = z;
    badAdler.back() ^= 0x55;
    EXPECT_EQ(Unzip(t, badAdler).rc, Z_DATA_ERROR);
    std::string badHeader = z;
    badHeader[1] ^= 0x01;  // header check fails
    EXPECT_EQ(Unzip(t, badHeader).rc, Z_DATA_ERROR);
}

TEST(Engine, ShortWriteGivesMinusOne)
{
    TempDir t;
    std::string in = t.Write("in.z", Deflate(SampleData(100000)));
    Recorder e;
    EXPECT_EQ(e.unzip(in.c_str(), "/dev/full"), ZE_WRITE_FAILED);
    EXPECT_EQ(e.statuses, std::vector<std::string>{"Zlib Error"});
    // A few bytes that stay in the C library's buffer until the end fail too.
    std::string tiny = t.Write("tiny.z", Deflate("abc"));
    Recorder e2;
    EXPECT_EQ(e2.unzip(tiny.c_str(), "/dev/full"), ZE_WRITE_FAILED);
}

// `size` zero bytes as a zlib stream with a 1 KB window, made fast: the
// blocks that compress one MB of zeros (ending on a sync flush) are repeated,
// and the Adler-32 of n zeros is (n mod 65521) << 16 | 1.
static std::string ZerosStream(uint64_t size)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 10, 8, Z_DEFAULT_STRATEGY);
    static unsigned char zeros[1 << 20], out[1 << 20];
    auto step = [&](uInt n, int flush) {
        z.next_in = zeros;
        z.avail_in = n;
        z.next_out = out;
        z.avail_out = sizeof out;
        deflate(&z, flush);
        return std::string((const char*)out, sizeof out - z.avail_out);
    };
    std::string first = step(sizeof zeros, Z_SYNC_FLUSH), again = step(sizeof zeros, Z_SYNC_FLUSH);
    std::string stream = first;
    uint64_t mb = size >> 20;
    for (uint64_t i = 1; i < mb; i++) stream += again;
    std::string last = step((uInt)(size & 0xFFFFF), Z_FINISH);
    deflateEnd(&z);
    uint32_t adler = (uint32_t)(size % 65521) << 16 | 1;
    for (int k = 0; k < 4; k++) last[last.size() - 4 + k] = (char)(adler >> (24 - 8 * k));
    return stream + last;
}

// A stream of 2 MB inflates to PAYLOAD_SIZE_MAX and one byte more: no
// front end reads so much, and the engine stops there with a code of its
// own (no write failed) instead of filling a disk.
TEST(Engine, StopsAtTheLargestPayload)
{
    TempDir t;
    Result small = Unzip(t, ZerosStream(3 << 20 | 5));
    EXPECT_EQ(small.rc, 0) << "the stream maker's own check";
    EXPECT_EQ(small.out, std::string(3 << 20 | 5, '\0'));
    std::string in = t.Write("big.z", ZerosStream((uint64_t)PAYLOAD_SIZE_MAX + 1));
    Recorder e;
    EXPECT_EQ(e.unzip(in.c_str(), "/dev/null"), ZE_TOO_LARGE);
    EXPECT_EQ(e.statuses, std::vector<std::string>{"Zlib Error"});
    EXPECT_GT(e.total_out, (uLong)PAYLOAD_SIZE_MAX);
    EXPECT_LE(e.total_out, (uLong)PAYLOAD_SIZE_MAX + ZE_BUFFER_SIZE);
}

TEST(Engine, FilesThatCannotBeOpened)
{
    TempDir t;
    Recorder e;
    int fds = OpenFdCount();
    // The DOS program prints the code, and says "Disk full or write error"
    // only for -1, an output it could not write.
    EXPECT_EQ(e.unzip(t.Path("missing").c_str(), t.Path("out").c_str()), ZE_NO_INPUT);
    EXPECT_FALSE(std::filesystem::exists(t.Path("out")));
    std::string in = t.Write("in.z", Deflate("abc"));
    EXPECT_EQ(e.unzip(in.c_str(), t.Path("no/such/dir/out").c_str()), -1);
    EXPECT_EQ(OpenFdCount(), fds);
}

static void* FailAlloc(void*, uInt, uInt) { return nullptr; }
static void NoFree(void*, void*) {}

TEST(Engine, FailedInitialisationGivesStreamError)
{
    TempDir t;
    std::string in = t.Write("in.z", Deflate(SampleData(1000)));
    Recorder e;
    e.zalloc = FailAlloc;
    e.zfree = NoFree;
    EXPECT_EQ(e.unzip(in.c_str(), t.Path("out").c_str()), Z_STREAM_ERROR);
    EXPECT_EQ(e.statuses, std::vector<std::string>{"Zlib Error"});
}

TEST(Engine, AbortStopsAtTheNextCheck)
{
    TempDir t;
    std::string in = t.Write("in.z", Deflate(SampleData(200000)));
    Recorder e;
    e.abortOnProgress = true;
    EXPECT_EQ(e.unzip(in.c_str(), t.Path("out").c_str()), ZE_ABORTED);
    EXPECT_EQ(e.statuses, std::vector<std::string>{"User Abort"});
    EXPECT_LT(ReadAll(t.Path("out")).size(), 200000u);
}

TEST(Engine, PercentBranches)
{
    struct {
        int32_t length;
        uLong in;
        int want;
    } cases[] = {
        {0, 0, 100},
        {9999999, 9999998, 99},     // multiply first; divide first would say 100
        {10000000, 5000000, 50},
        {10000099, 10000000, 100},  // divide first; multiply first would say 99
        {2000000099, 1999999999, 99},
    };
    for (auto& c : cases) {
        ZlibEngine e;
        e.length = c.length;
        e.total_in = c.in;
        EXPECT_EQ(e.percent(), c.want) << c.length;
    }
}

TEST(Engine, StatusTexts)
{
    EXPECT_STREQ(kZeSuccess, "Success");
    EXPECT_STREQ(kZeError, "Zlib Error");
    EXPECT_STREQ(kZeAbort, "User Abort");
}
