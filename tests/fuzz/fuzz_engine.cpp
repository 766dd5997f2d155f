// Any bytes as a package stream: the engine ends with a result, closes its
// files, and never succeeds on a stream that zlib itself refuses.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include "zlibengn.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    char in[] = "/tmp/fpfuzzinXXXXXX";
    int fd = mkstemp(in);
    if (write(fd, data, size) != (ssize_t)size) abort();
    close(fd);
    char out[64];
    snprintf(out, sizeof out, "%s.out", in);
    ZlibEngine e;
    int rc = e.unzip(in, out);
    if (e.fin || e.fout) abort();
    if (rc == 0) {
        // Must agree with a one-shot inflate of the same bytes.
        z_stream zs{};
        inflateInit2(&zs, 10);
        static unsigned char sink[1 << 16];
        zs.next_in = (Bytef*)data;
        zs.avail_in = (uInt)size;
        int z;
        do {
            zs.next_out = sink;
            zs.avail_out = sizeof sink;
            z = inflate(&zs, Z_FINISH);
        } while (z == Z_BUF_ERROR && zs.avail_out == 0);
        inflateEnd(&zs);
        if (z != Z_STREAM_END && !(z == Z_BUF_ERROR && zs.avail_out == 0)) abort();
    }
    unlink(in);
    unlink(out);
    return 0;
}
