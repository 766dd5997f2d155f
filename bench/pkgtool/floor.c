/* floor.c -- the floor of `pkgtool build`: reads the same files, merges
 * each payload (count, directory with sizes and checksums, the files'
 * bytes) into one buffer and deflates it (1 KB window, default level), on
 * one thread, the DOS tools, Windows tools and image payloads in turn; the
 * three streams go to OUT.
 *
 *   bench_pkgtool_floor OUT DOS-FOLDER WIN-FOLDER IMAGE
 */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

enum { ENTRY = 300, MAX_FILES = 65536 };

static int ByName(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

/* Merges the files and deflates the payload into out. */
static int Payload(char** paths, char** names, int n, FILE* out)
{
    size_t total = 4 + (size_t)ENTRY * n;
    struct stat st;
    for (int i = 0; i < n; i++) {
        if (stat(paths[i], &st) != 0) return 1;
        total += (size_t)st.st_size;
    }
    unsigned char* p = calloc(total, 1);
    if (p == NULL) return 1;
    memcpy(p, &n, 4);
    size_t at = 4 + (size_t)ENTRY * n;
    for (int i = 0; i < n; i++) {
        FILE* f = fopen(paths[i], "rb");
        if (f == NULL) return 1;
        fstat(fileno(f), &st);
        size_t size = (size_t)st.st_size;
        if (fread(p + at, 1, size, f) != size) return 1;
        fclose(f);
        uint32_t sum = 0, size32 = (uint32_t)size, index = (uint32_t)i;
        for (size_t k = 0; k < size; k++) sum += p[at + k];
        sum &= 0xFFFF;
        unsigned char* e = p + 4 + (size_t)ENTRY * i;
        memcpy(e, &index, 4);
        memcpy(e + 4, &sum, 4);
        memcpy(e + 36, &size32, 4);
        strncpy((char*)e + 40, names[i], 259);
        at += size;
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 10, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    size_t cap = deflateBound(&z, (uLong)total);
    unsigned char* s = malloc(cap);
    if (s == NULL) return 1;
    z.next_in = p;
    z.avail_in = (uInt)total;
    z.next_out = s;
    z.avail_out = (uInt)cap;
    int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    free(p);
    fwrite(s, 1, cap - z.avail_out, out);
    free(s);
    return rc == Z_STREAM_END ? 0 : 1;
}

static int Folder(const char* dir, FILE* out)
{
    DIR* d = opendir(dir);
    if (d == NULL) return 1;
    static char* names[MAX_FILES];
    static char* paths[MAX_FILES];
    int n = 0;
    struct dirent* e;
    while ((e = readdir(d)) != NULL && n < MAX_FILES)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names[n++] = strdup(e->d_name);
    closedir(d);
    qsort(names, n, sizeof names[0], ByName);
    for (int i = 0; i < n; i++) {
        paths[i] = malloc(strlen(dir) + strlen(names[i]) + 2);
        sprintf(paths[i], "%s/%s", dir, names[i]);
    }
    int rc = Payload(paths, names, n, out);
    for (int i = 0; i < n; i++) {
        free(paths[i]);
        free(names[i]);
    }
    return rc;
}

int main(int argc, char** argv)
{
    if (argc != 5) return 2;
    FILE* out = fopen(argv[1], "wb");
    if (out == NULL) return 1;
    char* image = argv[4];
    const char* slash = strrchr(image, '/');
    char* name = (char*)(slash ? slash + 1 : image);
    int rc = Folder(argv[2], out) || Folder(argv[3], out) || Payload(&image, &name, 1, out);
    return fclose(out) != 0 || rc;
}
