// Inflate throughput of the engine against a plain file-to-file zlib loop
// with 4 KB buffers, and the engine's peak heap for payloads of different
// sizes.
//
//   bench_engine [work-folder]
//
// Each round runs the readers on the same 2 MB payload stream in a shuffled
// order, each the best of three runs; a round's ratio is the plain loop's
// CPU time over the engine's, and the median over the rounds is the figure
// (BENCH_ROUNDS rounds, 31 unless set).  A 64 KB loop and an inflate from memory into memory are shown for
// information.  With BENCH_ROWS set the rows go to that file for the
// `make bench` table.
#include <time.h>
#include <zlib.h>

#include <algorithm>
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

/* The process's CPU time (user and system: the writes' copies count), not
 * the wall clock: every reader runs on this one thread, and CPU time is
 * what other work on a busy machine does not move. */
static double CpuSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* The best of three runs: a run that another process's work pushed out of
 * the caches says nothing of the reader. */
static double Seconds(const std::function<int()>& f)
{
    double best = 0;
    for (int i = 0; i < 3; i++) {
        double t0 = CpuSeconds();
        if (f() != 0) {
            fprintf(stderr, "inflate failed\n");
            exit(1);
        }
        double t = CpuSeconds() - t0;
        if (i == 0 || t < best) best = t;
    }
    return best;
}

// The stream inflated from memory into one buffer of the payload's size.
static int InMemory(const std::string& z, std::string* out)
{
    z_stream zs{};
    inflateInit2(&zs, 10);
    zs.next_in = (Bytef*)z.data();
    zs.avail_in = (uInt)z.size();
    zs.next_out = (Bytef*)&(*out)[0];
    zs.avail_out = (uInt)out->size();
    int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? 0 : rc;
}

static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static void Row(FILE* rows, const char* name, double figure, double floor, const std::vector<double>& ratios,
                const char* target, double limit)
{
    printf("  %-34s %8.1f MB/s against %8.1f MB/s: ratio %.3f (%.3f-%.3f, %zu rounds)\n", name, figure, floor,
           Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
           *std::max_element(ratios.begin(), ratios.end()), ratios.size());
    if (!rows) return;
    fprintf(rows, "{\"row\": \"%s\", \"figure\": %.1f, \"floor\": %.1f, \"unit\": \"MB/s\", \"ratios\": [", name,
            figure, floor);
    for (size_t i = 0; i < ratios.size(); i++) fprintf(rows, "%s%.4f", i ? ", " : "", ratios[i]);
    if (target)
        fprintf(rows, "], \"target\": \"%s\", \"limit\": %.2f}\n", target, limit);
    else
        fprintf(rows, "], \"target\": null, \"limit\": null}\n");
}

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    std::string in = dir + "/bench_payload.z", out = dir + "/bench_payload.out";
    std::string data = Payload(2u << 20);
    std::string z = Deflate(data);
    WriteFile(in, z);
    std::string memOut(data.size(), '\0');

    const char* env = getenv("BENCH_ROUNDS");
    const int rounds = std::max(1, env ? atoi(env) : 31);
    enum { ENGINE, PLAIN4K, PLAIN64K, MEMORY, READERS };
    const std::function<int()> readers[READERS] = {
        [&] { return ZlibEngine().unzip(in.c_str(), out.c_str()); },
        [&] { return PlainLoop(in.c_str(), out.c_str(), 4096); },
        [&] { return PlainLoop(in.c_str(), out.c_str(), 65536); },
        [&] { return InMemory(z, &memOut); },
    };
    std::vector<double> t[READERS];
    std::mt19937 rng(5);
    int order[READERS] = {ENGINE, PLAIN4K, PLAIN64K, MEMORY};
    for (int r = 0; r < rounds; r++) {
        std::shuffle(order, order + READERS, rng);
        for (int k : order) t[k].push_back(Seconds(readers[k]));
    }
    double mb = data.size() / 1048576.0;
    auto ratios = [&](int k) {
        std::vector<double> q;
        for (int r = 0; r < rounds; r++) q.push_back(t[k][r] / t[ENGINE][r]);
        return q;
    };
    FILE* rows = getenv("BENCH_ROWS") ? fopen(getenv("BENCH_ROWS"), "a") : nullptr;
    printf("inflate of a 2 MB payload, %d rounds in a shuffled order (medians; the ratio is the other's time over "
           "the engine's)\n", rounds);
    double engine = mb / Median(t[ENGINE]);
    Row(rows, "engine 2 MB against a plain 4 KB loop", engine, mb / Median(t[PLAIN4K]), ratios(PLAIN4K), ">=", 0.95);
    Row(rows, "engine 2 MB against a plain 64 KB loop", engine, mb / Median(t[PLAIN64K]), ratios(PLAIN64K), nullptr, 0);
    Row(rows, "engine 2 MB against an in-memory inflate", engine, mb / Median(t[MEMORY]), ratios(MEMORY), nullptr, 0);
    if (rows) fclose(rows);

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
