// A stream inflates piece by piece and stops with a fault past its cap;
// a stream cut short or with bytes behind it is named as such; verify's
// verdict is the front ends' engine's; build's pieces make one stream.
#include <gtest/gtest.h>

#include "build.h"
#include "hostfs.h"
#include "deflate.h"
#include "package.h"
#include "pkglimits.h"
#include "read_pieces.h"
#include "zlibengn.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

TEST(Inflate, StopsPastItsCap)
{
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); i += 7) data[i] = (char)i;
    std::string z = Deflate(data);
    const uint8_t* p = (const uint8_t*)z.data();
    size_t got = 0;
    auto count = [&](const uint8_t*, size_t n) { got += n; return true; };
    std::string why;
    EXPECT_TRUE(InflateStream(p, z.size(), data.size(), count, &why)) << why;
    EXPECT_EQ(got, data.size());

    got = 0;
    EXPECT_FALSE(InflateStream(p, z.size(), data.size() - 1, count, &why));
    EXPECT_NE(why.find("more than 299999 bytes"), std::string::npos) << why;
    EXPECT_LT(got, data.size());

    EXPECT_FALSE(InflateStream(p, z.size() / 2, data.size(), count, &why));
    EXPECT_EQ(why, "the stream is cut short");
    std::string behind = z + "xyz";
    EXPECT_FALSE(InflateStream((const uint8_t*)behind.data(), behind.size(), data.size(), count, &why));
    EXPECT_EQ(why, "the stream ends 3 bytes before its block does");
}

namespace {

// A zlib stream made with a 32 KB window whose header then claims 1 KB:
// legal zlib, but its matches reach `back` bytes back.
std::string FarMatches(size_t back)
{
    std::string data;
    uint32_t x = 12345;
    for (size_t i = 0; i < back; ++i) data += (char)((x = x * 1103515245u + 12345u) >> 24);
    data += data;
    std::string out = Deflate(data, 15, 9);
    out[0] = 0x28;  // CINFO 2: a 1 KB window; 0x2891 is a multiple of 31
    out[1] = (char)0x91;
    return out;
}

}  // namespace

// verify judges a stream with the front ends' own engine, so its verdict is
// the engine's over files; the one margin is bytes behind the stream's end,
// which the engine ignores and verify calls a fault.
TEST(Inflate, AgreesWithTheFrontEndsEngine)
{
    std::string small(3000, 'a');
    for (size_t i = 0; i < small.size(); i += 5) small[i] = (char)i;
    const std::string good = Deflate(small);
    struct Case {
        const char* name;
        std::string stream;
        bool engine, verify;
    } cases[] = {
        {"whole stream", good, true, true},
        {"matches 900 bytes back", FarMatches(900), true, true},
        // Past the window but inside the first 4 KB piece: zlib checks a
        // distance against the window and what this piece holds.
        {"matches 2000 bytes back", FarMatches(2000), true, true},
        {"matches 3000 bytes back", FarMatches(3000), false, false},
        {"matches 6000 bytes back", FarMatches(6000), false, false},
        {"cut short", good.substr(0, good.size() / 2), false, false},
        {"bytes behind it", good + "xyz", true, false},
    };
    char dir[] = "/tmp/inflate-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    for (const Case& c : cases) {
        FILE* f = fopen(in.c_str(), "wb");
        fwrite(c.stream.data(), 1, c.stream.size(), f);
        fclose(f);
        ZlibEngine engine;
        EXPECT_EQ(engine.unzip(in.c_str(), out.c_str()) == 0, c.engine) << c.name;
        std::string why;
        auto any = [](const uint8_t*, size_t) { return true; };
        EXPECT_EQ(InflateStream((const uint8_t*)c.stream.data(), c.stream.size(), PAYLOAD_SIZE_MAX, any, &why),
                  c.verify) << c.name << ": " << why;
        if (!c.engine && c.stream.size() > 3000) {
            EXPECT_NE(why.find("too far back"), std::string::npos) << c.name << ": " << why;
        }
    }
    remove(in.c_str());
    remove(out.c_str());
    rmdir(dir);
}

namespace {

std::vector<InputFile> Files(const std::vector<size_t>& sizes)
{
    std::vector<InputFile> files;
    uint32_t x = 7;
    for (size_t i = 0; i < sizes.size(); i++) {
        InputFile f;
        f.name = "F" + std::to_string(i);
        // Text-like bytes with repeats within and past the 1 KB window.
        for (size_t k = 0; k < sizes[i]; k++) {
            x = x * 1103515245u + 12345u;
            f.data.push_back((uint8_t)("abcdefgh\n"[(x >> 16) % 9] + (k % 4096 < 3000 ? 0 : 1)));
        }
        memset(&f.info, 0, sizeof f.info);
        f.info.dwFileSize = (uint32_t)sizes[i];
        files.push_back(std::move(f));
    }
    return files;
}

std::string Merged(const std::vector<InputFile>& files)
{
    uint32_t n = (uint32_t)files.size();
    std::string m((const char*)&n, 4);
    for (const InputFile& f : files) m.append((const char*)&f.info, FILEINFO_SIZE);
    for (const InputFile& f : files) m.append((const char*)f.data.data(), f.data.size());
    return m;
}

}  // namespace

// A payload is deflated in 256 KB pieces on several threads; the bytes do not
// depend on the thread count, a one-piece payload is the plain stream, and
// the stream inflates through the front ends' engine to the payload.
TEST(Deflate, PiecesOnThreadsMakeOneStream)
{
    for (const std::vector<size_t>& sizes : std::vector<std::vector<size_t>>{
             {1000, 30000}, {DEFLATE_PIECE - 4 - 300}, {3 * DEFLATE_PIECE + 12345, 77}, {2 * DEFLATE_PIECE}}) {
        std::vector<InputFile> files = Files(sizes);
        std::string merged = Merged(files), plain = Deflate(merged);
        Bytes one, many;
        ASSERT_TRUE(DeflatePayload(files, 1, &one));
        ASSERT_TRUE(DeflatePayload(files, 7, &many));
        EXPECT_EQ(one, many) << merged.size();
        if (merged.size() <= DEFLATE_PIECE)
            EXPECT_EQ(std::string(one.begin(), one.end()), plain);
        else
            EXPECT_LT((double)one.size(), plain.size() * 1.001) << merged.size();
        std::string back;
        std::string why;
        auto keep = [&](const uint8_t* p, size_t n) { back.append((const char*)p, n); return true; };
        ASSERT_TRUE(InflateStream(one.data(), one.size(), PAYLOAD_SIZE_MAX, keep, &why)) << why;
        EXPECT_TRUE(back == merged) << merged.size();
    }
}

// A package file cut short while it is mapped: what lies past its new end
// reads as zeros and the view says so, where the read would die of SIGBUS;
// what lies before it reads as it was.  The readers run through such bytes.
TEST(FileView, CutShortWhileMappedReadsZerosAndSaysSo)
{
    char path[] = "/tmp/pkgtool-view-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string data(3 * 65536, 'A');
    ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
    HostFileView v;
    std::string why;
    ASSERT_TRUE(v.Open(path, &why)) << why;
    ByteView b = v.View();
    ASSERT_EQ(b.size(), data.size());
    EXPECT_EQ(b[150000], 'A');
    EXPECT_FALSE(v.CutShort());
    ASSERT_EQ(ftruncate(fd, 100), 0);
    EXPECT_EQ(b[50], 'A');
    EXPECT_FALSE(v.CutShort());
    EXPECT_EQ(b[150000], 0);
    EXPECT_EQ(b[b.size() - 1], 0);
    EXPECT_TRUE(v.CutShort());
    PackageInfo pk;
    InspectPackage(b, &pk);
    EXPECT_FALSE(pk.faults.empty());
    v.Close();
    close(fd);
    unlink(path);
}

namespace {

std::string Faults(const PackageInfo& pk)
{
    std::string all;
    for (const std::string& f : pk.faults) all += f + "\n";
    return all;
}

}  // namespace

// build reads each stream as it makes it, in whatever pieces they come: it
// finds what the read of the written file finds, faults and all, and that
// read takes a stream as read only when its bytes are the very ones.
TEST(ReadStreams, FindWhatTheFilesReadFinds)
{
    std::vector<InputFile> files = Files({5000, 3 * DEFLATE_PIECE / 2});
    for (InputFile& f : files) f.info.dwCheckSum = ByteSum(f.data.data(), f.info.dwFileSize, 0) & 0xFFFF;
    files[1].info.dwIndex = 1;
    strcpy(files[0].info.szFileName, "A.EXE");
    strcpy(files[1].info.szFileName, "A04.BIN");
    std::vector<InputFile> wrongSum = files;
    wrongSum[1].info.dwCheckSum ^= 1;
    Bytes sound, summed;
    ASSERT_TRUE(DeflatePayload(files, 3, &sound));
    ASSERT_TRUE(DeflatePayload(wrongSum, 3, &summed));
    Bytes behind = sound, cut(sound.begin(), sound.begin() + sound.size() / 2);
    behind.insert(behind.end(), {1, 2, 3});
    Bytes record(SETINFO_SIZE, 0);
    const struct {
        const char* name;
        Bytes image;
    } cases[] = {{"sound", sound}, {"bytes behind", behind}, {"cut short", cut}, {"a checksum off", summed}};
    for (const auto& c : cases) {
        Bytes f(64, 0);
        f[0] = 'M', f[1] = 'Z';
        for (const Bytes& b : {MakeBlock(MARKER_DOS_EXE, sound), MakeBlock(MARKER_BIN_FILE, c.image),
                               MakeBlock(MARKER_OPTION, record)})
            f.insert(f.end(), b.begin(), b.end());
        PackageInfo whole;
        InspectPackage(f, &whole);
        ASSERT_FALSE(whole.faults.empty()) << c.name;   // no Windows program at all

        ReadStreams read = ReadInPieces(f, whole, 1);
        for (int i = 0; i < 3; i++) ASSERT_EQ(read.have[i], whole.payloads[i].streamSize > 0) << c.name << i;
        PackageInfo taken;
        InspectPackage(f, &taken, nullptr, &read);
        EXPECT_EQ(Faults(taken), Faults(whole)) << c.name;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(taken.payloads[i].decoded, whole.payloads[i].decoded) << c.name << i;
            EXPECT_EQ(taken.payloads[i].payloadSize, whole.payloads[i].payloadSize) << c.name << i;
            EXPECT_EQ(taken.payloads[i].entries.size(), whole.payloads[i].entries.size()) << c.name << i;
        }

        // Taken as read, with what was found then; not with other bytes.
        read.faults[2].push_back("found as it was made");
        InspectPackage(f, &taken, nullptr, &read);
        EXPECT_EQ(taken.faults.size(), whole.faults.size() + 1) << c.name;
        EXPECT_NE(Faults(taken).find("\nfound as it was made\n"), std::string::npos) << c.name;
        read.crc[2] ^= 1;
        InspectPackage(f, &taken, nullptr, &read);
        EXPECT_EQ(Faults(taken), Faults(whole)) << c.name;
    }
}
