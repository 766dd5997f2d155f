/* inflate_floor.c -- the floors of `pkgtool verify` and `pkgtool extract`:
 * reads the package whole, as they do, and inflates the given streams (a
 * 1 KB window) in 64 KB steps; with -o DIR it writes each stream's bytes to
 * a file of its own there and ends with one sync, as extract must.
 *
 *   bench_pkgtool_inflate PKG OFFSET:SIZE... [-o DIR]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

enum { STEP = 65536 };

int main(int argc, char** argv)
{
    const char* dir = NULL;
    if (argc > 3 && strcmp(argv[argc - 2], "-o") == 0) {
        dir = argv[argc - 1];
        argc -= 2;
    }
    if (argc < 3) return 2;
    FILE* f = fopen(argv[1], "rb");
    if (f == NULL) return 1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* p = malloc((size_t)size);
    if (p == NULL || fread(p, 1, (size_t)size, f) != (size_t)size) return 1;
    fclose(f);
    static unsigned char out[STEP];
    int dfd = dir ? open(dir, O_RDONLY | O_DIRECTORY) : -1;
    if (dir && dfd < 0) return 1;
    for (int i = 2; i < argc; i++) {
        unsigned long at, n;
        if (sscanf(argv[i], "%lu:%lu", &at, &n) != 2 || at + n > (unsigned long)size) return 2;
        int fd = -1;
        if (dir) {
            char name[32];
            snprintf(name, sizeof name, "stream%d", i - 1);
            if ((fd = openat(dfd, name, O_WRONLY | O_CREAT | O_TRUNC, 0644)) < 0) return 1;
        }
        z_stream z;
        memset(&z, 0, sizeof z);
        if (inflateInit2(&z, 10) != Z_OK) return 1;
        z.next_in = p + at;
        z.avail_in = (uInt)n;
        int rc;
        do {
            z.next_out = out;
            z.avail_out = STEP;
            rc = inflate(&z, Z_NO_FLUSH);
            size_t k = STEP - z.avail_out;
            if (fd >= 0 && k && write(fd, out, k) != (ssize_t)k) return 1;
        } while (rc == Z_OK);
        inflateEnd(&z);
        if (rc != Z_STREAM_END) return 1;
        if (fd >= 0 && close(fd) != 0) return 1;
    }
    if (dir && (syncfs(dfd) != 0 || close(dfd) != 0)) return 1;
    free(p);
    return 0;
}
