/* zlibengn.cpp -- the decompression engine */
#include "zlibengn.h"

#include "pkglimits.h"
#include "setinfo.h"

#include <stdlib.h>
#include <string.h>

const char kZeSuccess[] = "Success";
const char kZeError[] = "Zlib Error";
const char kZeAbort[] = "User Abort";

#ifdef ZLIBENGINE_DOS
#define ZE_PROGRESS(p) ((void)0)
#define ZE_STATUS(s) ((void)0)
#define ZE_READ(b, n) ((unsigned)fread(b, 1, n, fin))
#define ZE_WRITE(b, n) ((unsigned)fwrite(b, 1, n, fout))
#else
#define ZE_PROGRESS(p) progress(p)
#define ZE_STATUS(s) status(s)
#define ZE_READ(b, n) read_input(b, n)
#define ZE_WRITE(b, n) write_output(b, n)
void ZlibEngine::progress(int) {}
void ZlibEngine::status(const char*) {}
unsigned ZlibEngine::read_input(unsigned char* buf, unsigned n) { return (unsigned)fread(buf, 1, n, fin); }
unsigned ZlibEngine::write_output(const unsigned char* buf, unsigned n) { return (unsigned)fwrite(buf, 1, n, fout); }
#endif

ZlibEngine::ZlibEngine()
{
    z_stream* zs = this;
    memset(zs, 0, sizeof *zs);  /* empty allocator fields: zlib's own allocator */
    m_AbortFlag = 0;
    fin = NULL;
    fout = NULL;
    length = 0;
    err = Z_OK;
#ifdef ZLIBENGINE_DOS
    input_buffer = NULL;
    output_buffer = NULL;
#endif
}

int ZlibEngine::load_input()
{
    if (avail_in == 0) {
        next_in = input_buffer;
        avail_in = (uInt)ZE_READ(input_buffer, ZE_BUFFER_SIZE);
    }
    return (int)avail_in;
}

int ZlibEngine::flush_output()
{
    unsigned count = ZE_BUFFER_SIZE - avail_out;
    if (count == 0) return 0;
    /* No front end reads a payload past PAYLOAD_SIZE_MAX: a stream that
     * inflates further fails as a full disk would, before it fills one.
     * (total_out counts in steps of at most 4 KB: it passes the limit long
     * before a 32-bit count wraps.) */
    if (total_out > PAYLOAD_SIZE_MAX) {
        err = ZE_TOO_LARGE;
        return 0;
    }
    if (ZE_WRITE(output_buffer, count) != count) {
        err = ZE_WRITE_FAILED;
        return 0;
    }
    next_out = output_buffer;
    avail_out = ZE_BUFFER_SIZE;
    return (int)count;
}

/* In 32 bits total_in * 100 would wrap past 42 MB of input: longer inputs
 * divide first, from the 10,000,000 bytes the progress bar has always
 * switched at (both front ends show the same steps). */
int ZlibEngine::percent()
{
    uint32_t len = (uint32_t)length, in = (uint32_t)total_in;
    if (len == 0) return 100;
    if (len <= ZE_PERCENT_SPLIT) return (int)(in * 100u / len);
    return (int)(in / (len / 100u));
}

int ZlibEngine::unzip(const char* input, const char* output)
{
    FILE* in = fopen(input, "rb");
    FILE* out = in ? fopen(output, "wb") : NULL;
    int rc = unzip_open(in, out);
    if (in) fclose(in);
    if (out) fclose(out);
    return rc;
}

int ZlibEngine::unzip_open(FILE* input, FILE* output)
{
    err = Z_OK;
    m_AbortFlag = 0;
#ifdef ZLIBENGINE_DOS
    input_buffer = (unsigned char*)malloc(ZE_BUFFER_SIZE);
    output_buffer = (unsigned char*)malloc(ZE_BUFFER_SIZE);
    if (input_buffer == NULL || output_buffer == NULL) {
        free(input_buffer);
        free(output_buffer);
        input_buffer = output_buffer = NULL;
        return Z_MEM_ERROR;
    }
#endif
    fin = input;
    fout = output;
    if (fin == NULL || fout == NULL) {
        err = fin == NULL ? ZE_NO_INPUT : ZE_WRITE_FAILED;
        ZE_STATUS(kZeError);
    } else {
        fseek(fin, 0L, SEEK_END);
        length = (int32_t)ftell(fin);
        fseek(fin, 0L, SEEK_SET);

        inflate_pieces();
        /* What stdio still buffers must reach the file before success is told. */
        if (fflush(fout) != 0) err = ZE_WRITE_FAILED;

        if (m_AbortFlag) {
            ZE_STATUS(kZeAbort);
        } else if (err != Z_OK && err != Z_STREAM_END) {
            ZE_STATUS(kZeError);
        } else {
            ZE_STATUS(kZeSuccess);
            /* The stream end (1) is told as 0: the callers take every other
             * result for a failure. */
            err = Z_OK;
        }
    }
    fin = NULL;
    fout = NULL;
#ifdef ZLIBENGINE_DOS
    free(input_buffer);
    free(output_buffer);
    input_buffer = output_buffer = NULL;
#endif
    return m_AbortFlag ? ZE_ABORTED : err;
}

int ZlibEngine::inflate_pieces()
{
    err = Z_OK;
    avail_in = 0;
    next_out = output_buffer;
    avail_out = ZE_BUFFER_SIZE;
    /* A failed initialisation shows up as -2 from the first inflate.  The
     * window is asked for, not left to zlib's default (15 in a stock
     * build): a stream announcing a larger one is refused by every build. */
    inflateInit2(this, PACKAGE_WINDOW_BITS);

    if (!m_AbortFlag) {
        for (;;) {
            if (load_input() == 0) break;
            err = inflate(this, Z_NO_FLUSH);
            flush_output();
            if (err != Z_OK) break;
            ZE_PROGRESS(percent());
            if (m_AbortFlag) break;
        }
    }
    /* Drains what the inflater holds; after the stream end or an error
     * it gives the same result again and this stops after one pass. */
    if (!m_AbortFlag) {
        for (;;) {
            err = inflate(this, Z_FINISH);
            if (flush_output() == 0) break;
            if (err != Z_OK) break;
            if (m_AbortFlag) break;
        }
    }
    ZE_PROGRESS(percent());
    inflateEnd(this);
    return m_AbortFlag ? ZE_ABORTED : err;
}
