// Inflate throughput of the engine against plain zlib loops, and the
// engine's peak heap for payloads of different sizes.
//
//   bench_engine [work-folder]
//
// The three readers run interleaved on the same 2 MB payload stream, best
// of several rounds each, so the ratios compare like with like.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "deflate.h"
#include "zlibengn.h"

// Heap accounting: every malloc of the process (zlib's state, stdio's
// buffers) passes through here.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
static size_t g_now, g_peak;
static bool g_track;
static void* Track(void* p, size_t n)
{
    if (p && g_track) {
        size_t* h = (size_t*)p;
        *h = n;
        g_now += n;
        g_peak = std::max(g_peak, g_now);
    }
    return p;
}
extern "C" void* malloc(size_t n)
{
    void* p = __libc_malloc(n + 16);
    if (!p) return nullptr;
    *(size_t*)p = 0;
    Track(p, g_track ? n : 0);
    return (char*)p + 16;
}
extern "C" void free(void* q)
{
    if (!q) return;
    size_t* h = (size_t*)((char*)q - 16);
    g_now -= *h;
    __libc_free(h);
}
extern "C" void* calloc(size_t a, size_t b)
{
    void* p = malloc(a * b);
    if (p) memset(p, 0, a * b);
    return p;
}
extern "C" void* realloc(void* q, size_t n)
{
    if (!q) return malloc(n);
    size_t old = *(size_t*)((char*)q - 16);
    void* p = malloc(n);
    if (p) {
        memcpy(p, q, std::min(old ? old : n, n));
        free(q);
    }
    return p;
}

static std::string Payload(size_t n)
{
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (rng() % 3 == 0) ? (char)(rng() & 0xFF) : "BIOS image block "[i % 17];
    return s;
}


static void WriteFile(const std::string& p, const std::string& d)
{
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(d.data(), 1, d.size(), f);
    fclose(f);
}

// A plain file-to-file inflate loop with buffers of `bufSize` bytes.
static int PlainLoop(const char* in, const char* out, size_t bufSize)
{
    std::vector<unsigned char> ib(bufSize), ob(bufSize);
    FILE* fi = fopen(in, "rb");
    FILE* fo = fopen(out, "wb");
    z_stream zs{};
    inflateInit2(&zs, 10);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            zs.avail_in = (uInt)fread(ib.data(), 1, bufSize, fi);
            zs.next_in = ib.data();
            if (zs.avail_in == 0) break;
        }
        do {
            zs.next_out = ob.data();
            zs.avail_out = (uInt)bufSize;
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc < 0) break;
            fwrite(ob.data(), 1, bufSize - zs.avail_out, fo);
        } while (zs.avail_out == 0 && rc != Z_STREAM_END);
        if (rc < 0) break;
    }
    inflateEnd(&zs);
    fclose(fi);
    fclose(fo);
    return rc == Z_STREAM_END ? 0 : rc;
}

static double Seconds(const std::function<int()>& f)
{
    auto t0 = std::chrono::steady_clock::now();
    if (f() != 0) {
        fprintf(stderr, "inflate failed\n");
        exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    std::string in = dir + "/bench_payload.z", out = dir + "/bench_payload.out";
    std::string data = Payload(2u << 20);
    WriteFile(in, Deflate(data));

    const int rounds = 15;
    double engine = 1e9, plain4k = 1e9, plain1m = 1e9;
    for (int r = 0; r < rounds; r++) {
        engine = std::min(engine, Seconds([&] { return ZlibEngine().unzip(in.c_str(), out.c_str()); }));
        plain4k = std::min(plain4k, Seconds([&] { return PlainLoop(in.c_str(), out.c_str(), 4096); }));
        plain1m = std::min(plain1m, Seconds([&] { return PlainLoop(in.c_str(), out.c_str(), 1u << 20); }));
    }
    double mb = data.size() / 1048576.0;
    printf("inflate of a 2 MB payload (best of %d, MB/s of output)\n", rounds);
    printf("  engine (4 KB buffers)      %8.1f MB/s\n", mb / engine);
    printf("  plain loop, 4 KB buffers   %8.1f MB/s   engine/plain = %.3f (target >= 0.95)\n",
           mb / plain4k, plain4k / engine);
    printf("  plain loop, 1 MB buffers   %8.1f MB/s   engine/limit = %.3f\n", mb / plain1m,
           plain1m / engine);

    printf("peak heap of one unzip\n");
    for (size_t size : {1u << 20, 64u << 20}) {
        WriteFile(in, Deflate(Payload(size)));
        g_now = g_peak = 0;
        g_track = true;
        int rc = ZlibEngine().unzip(in.c_str(), out.c_str());
        g_track = false;
        printf("  %3zu MB payload: %zu bytes (result %d)\n", size >> 20, g_peak, rc);
    }
    remove(in.c_str());
    remove(out.c_str());
    return 0;
}
