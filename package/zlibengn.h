/* zlibengn.h -- file-to-file decompression of one package stream
 *
 * The engine is itself the z_stream that it hands to zlib.  It streams
 * through two 4096-byte buffers, so its memory does not grow with the file.
 * Built with ZLIBENGINE_DOS the buffers come from the heap for each call and
 * there are no notifications; everything else is the same code.
 */
#ifndef FLASHPACK_ZLIBENGN_H
#define FLASHPACK_ZLIBENGN_H

#include <stdint.h>
#include <stdio.h>

#include "zlib.h"

enum {
    /* The pieces both front ends inflate in.  zlib checks a match's
     * distance only against the bytes it holds, so a stream that reaches
     * past its 1 KB window can pass in larger pieces and fail in these:
     * pkgtool judges streams in the same pieces. */
    ZE_BUFFER_SIZE = 4096,
    ZE_ABORTED = -7,        /* m_AbortFlag was set */
    ZE_WRITE_FAILED = -1,   /* the output could not be written: not opened, a
                               short write, a flush that failed */
    /* -8 and -9 lie beside zlib's codes (down to -6) and the abort's -7, so
     * that a printed result tells them apart. */
    ZE_NO_INPUT = -8,       /* the input could not be opened */
    ZE_TOO_LARGE = -9,      /* the output would pass PAYLOAD_SIZE_MAX */
    ZE_PERCENT_SPLIT = 10000000
};

extern const char kZeSuccess[];     /* "Success" */
extern const char kZeError[];       /* "Zlib Error" */
extern const char kZeAbort[];       /* "User Abort" */

class ZlibEngine : public z_stream {
public:
    ZlibEngine();

    /* Decompresses the whole file `input` into `output` (created or
     * truncated): 0, ZE_ABORTED, ZE_WRITE_FAILED, ZE_NO_INPUT, ZE_TOO_LARGE,
     * else the zlib result that stopped it. */
    int unzip(const char* input, const char* output);

    /* The same between two files the caller has opened ("rb", "wb") and
     * closes; a null input gives ZE_NO_INPUT, a null output ZE_WRITE_FAILED. */
    int unzip_open(FILE* input, FILE* output);

    /* The inflate loop itself, piece by piece through the two buffers:
     * the stream's zlib result (Z_STREAM_END when whole), ZE_WRITE_FAILED
     * or ZE_TOO_LARGE when a piece could not be written, ZE_ABORTED on abort.  unzip_open runs it between
     * files; pkgtool runs it over memory, so that it judges a stream with
     * the very pieces the front ends inflate it in. */
    int inflate_pieces();

#ifndef ZLIBENGINE_DOS
    virtual void progress(int percent);
    virtual void status(const char* message);
    /* Where the pieces come from and go: fin and fout unless overridden. */
    virtual unsigned read_input(unsigned char* buf, unsigned n);
    virtual unsigned write_output(const unsigned char* buf, unsigned n);
#endif

    int m_AbortFlag;
    FILE* fin;
    FILE* fout;
    int32_t length;
    int err;
#ifdef ZLIBENGINE_DOS
    unsigned char* input_buffer;
    unsigned char* output_buffer;
#else
    unsigned char input_buffer[ZE_BUFFER_SIZE];
    unsigned char output_buffer[ZE_BUFFER_SIZE];
#endif

    int load_input();
    int flush_output();
    int percent();
};

#endif
