/* lower.cpp -- the two yardsticks for the DOS program's unpacking time.
 *
 * LOWER PKG: the least any unpacker must do: writes the filler file, reads
 * the package once in order, inflates the DOS and image streams straight
 * into files as it passes them, and stops after the last of the three
 * blocks the DOS program needs (the Windows block lies behind them).
 * NAIVE PKG (built with NAIVE_SCAN): the same work, but it looks for the
 * blocks with a seek and a 12-byte read at every offset.
 */
#include <stdio.h>
#include <string.h>

#include "dosrt.h"
#include "setinfo.h"
#include "zlib.h"

enum { CHUNK = 4096, OUT_CHUNK = 16384, TRANSFER = 51200, FILLER_BLOCKS = 150 };

#ifdef NAIVE_SCAN
static unsigned char in_buf[CHUNK];
#endif
/* Each DOS call costs time of its own: the inflated bytes go out 16 KB at
 * a time, and the one pass reads the package 51,200 bytes at a time. */
static unsigned char out_buf[OUT_CHUNK];
static char markers[MARKER_COUNT][MARKER_LEN];
static z_stream zs;
static FILE* out;

static void write_filler(void)
{
    rt_block* b = rt_block_alloc(TRANSFER);
    FILE* f = fopen("waste.dat", "wb");
    rt_block_fill(b, 0xFF, TRANSFER);
    for (int i = 0; i < FILLER_BLOCKS; i++) rt_block_write(b, TRANSFER, f);
    fclose(f);
    rt_block_free(b);
}

static void start_stream(int id)
{
    memset(&zs, 0, sizeof zs);
    inflateInit2(&zs, PACKAGE_WINDOW_BITS);
    out = fopen(id == MARKER_DOS_EXE ? "l_dos.dat" : "l_bin.dat", "wb");
}

/* Feeds n bytes of a stream to the inflater, writing what comes out. */
static void feed(const unsigned char* p, uint32_t n)
{
    zs.next_in = (unsigned char*)p;
    zs.avail_in = n;
    do {
        zs.next_out = out_buf;
        zs.avail_out = OUT_CHUNK;
        int rc = inflate(&zs, Z_NO_FLUSH);
        fwrite(out_buf, 1, OUT_CHUNK - zs.avail_out, out);
        if (rc != Z_OK) break;
    } while (zs.avail_in > 0 || zs.avail_out == 0);
}

static void end_stream(void)
{
    inflateEnd(&zs);
    fclose(out);
}

static uint32_t u32(const unsigned char* p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int marker_at(const unsigned char* p)
{
    for (int id = 0; id < MARKER_COUNT; id++)
        if (memcmp(p, markers[id], MARKER_LEN) == 0) return id;
    return -1;
}

#ifdef NAIVE_SCAN
static void unpack(FILE* f, uint32_t size)
{
    unsigned char w[BLOCK_HEADER_SIZE];
    for (uint32_t pos = 0; pos + BLOCK_HEADER_SIZE <= size; pos++) {
        fseek(f, (long)pos, SEEK_SET);
        if (fread(w, 1, MARKER_LEN, f) != MARKER_LEN) break;
        int id = marker_at(w);
        if (id < 0) continue;
        fread(w + MARKER_LEN, 1, 4, f);
        uint32_t n = u32(w + MARKER_LEN);
        if (id != MARKER_OPTION) {
            start_stream(id);
            for (uint32_t left = n; left > 0;) {
                uint32_t k = left < (uint32_t)CHUNK ? left : (uint32_t)CHUNK;
                fread(in_buf, 1, k, f);
                feed(in_buf, k);
                left -= k;
            }
            end_stream();
        }
        pos += BLOCK_HEADER_SIZE + n - 1;
    }
}
#else
/* Up to n bytes of f, in order, through a far block filled by one read. */
static uint32_t next_bytes(FILE* f, unsigned char* dst, uint32_t n)
{
    static rt_block* block;
    static uint32_t held, used;
    if (block == NULL && (block = rt_block_alloc(TRANSFER)) == NULL) return 0;
    if (used == held) {
        held = rt_block_read(block, TRANSFER, f);
        used = 0;
    }
    if (n > held - used) n = held - used;
    rt_block_get(block, used, dst, n);
    used += n;
    return n;
}

/* One pass in order; a marker may straddle two reads, so the last bytes of
 * each read are kept in front of the next. */
static void unpack(FILE* f, uint32_t size)
{
    static unsigned char buf[CHUNK + BLOCK_HEADER_SIZE];
    uint32_t have = 0, in_stream = 0, skip = 0;
    int blocks = 0;
    (void)size;
    while (blocks < 3 || in_stream || skip) {
        size_t got = next_bytes(f, buf + have, CHUNK);
        if (got == 0) break;
        have += (uint32_t)got;
        uint32_t i = 0;
        while (i < have) {
            if (in_stream) {
                uint32_t k = have - i < in_stream ? have - i : in_stream;
                feed(buf + i, k);
                i += k;
                if ((in_stream -= k) == 0) end_stream();
                continue;
            }
            if (skip) {
                uint32_t k = have - i < skip ? have - i : skip;
                i += k;
                skip -= k;
                continue;
            }
            unsigned char* d = (unsigned char*)memchr(buf + i, '$', have - i);
            if (d == NULL) { i = have; break; }
            i = (uint32_t)(d - buf);
            if (have - i < BLOCK_HEADER_SIZE) break;   /* decide after the next read */
            int id = marker_at(buf + i);
            if (id < 0) { i++; continue; }
            uint32_t n = u32(buf + i + MARKER_LEN);
            i += BLOCK_HEADER_SIZE;
            blocks++;
            if (id == MARKER_OPTION) {
                skip = n;
            } else {
                start_stream(id);
                in_stream = n;
            }
        }
        memmove(buf, buf + i, have - i);
        have -= i;
    }
}
#endif

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    for (int id = 0; id < MARKER_COUNT; id++) MakeMarker(id, markers[id]);
    write_filler();
    FILE* f = fopen(argv[1], "rb");
    if (f == NULL) return 1;
    fseek(f, 0, SEEK_END);
    uint32_t size = (uint32_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    unpack(f, size);
    fclose(f);
    return 0;
}
