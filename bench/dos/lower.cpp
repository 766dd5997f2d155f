/* lower.cpp -- the fair floor of the DOS program's unpacking time
 *
 * LOWER PKG does the work the DOS program must do from its start to the
 * flash utility's, each step the cheapest way DOS allows, and nothing
 * else: the filler "waste.dat"; one pass in order over the package up to
 * the last of the three blocks the program needs, each package's stream
 * written as it passes to its work file ("dosexe.dat", "bin.dat"); each
 * work file inflated file to file through the engine's two 4 KB pieces
 * into "udosexe.dat" / "ubin.dat", the work file removed; the merged
 * payload read back and split into its files, then removed; the image
 * read back and summed; the ME tool run through the interpreter into
 * "MeVer.txt", the 10 ms wait, the report read.  Every file is created
 * fresh (a directory search for its name first).  The bulk goes through
 * far buffers in DOS calls of 61,440 bytes (the size that costs least per
 * byte) with no seeks; nothing is checked that the bench checks after.
 */
#include <stdio.h>
#include <string.h>

#include "dosrt.h"
#include "payload.h"
#include "pkglimits.h"
#include "setinfo.h"
#include "zlib.h"

extern "C" {
#include "rt.h"
}

enum { IO = 0xF000, PIECE = 4096, FILLER_WRITES = 125 /* 7,680,000 bytes */ };

static uint16_t pkg_buf;   /* the package, read in order: IO bytes behind a kept header's tail */
static uint16_t aux_buf;   /* what one step reads */
static uint16_t out_buf;   /* what the inflater gives, gathered */
static unsigned char in_piece[PIECE], out_piece[PIECE];
static FileInfo dir[2][DOS_PAYLOAD_MAX];
static SetInfo si;

static int dos(uint8_t ah, uint8_t al, uint16_t bx, uint16_t cx, uint16_t ds, uint16_t dx)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = ah;
    r.al = al;
    r.bx = bx;
    r.cx = cx;
    if (ds) r.ds = ds;
    r.dx = dx;
    return rt_dos(&r) < 0 ? -1 : r.ax;
}

static uint16_t far_alloc(uint32_t n) { return (uint16_t)dos(0x48, 0, (uint16_t)((n + 15) >> 4), 0, 0, 0); }
static int open_file(const char* name) { return dos(0x3D, 2, 0, 0, 0, (uint16_t)(uintptr_t)name); }
static void close_file(int fd) { dos(0x3E, 0, (uint16_t)fd, 0, 0, 0); }
/* One DOS read or write of n bytes at seg:off; the count moved. */
static uint16_t io(uint8_t ah, int fd, uint16_t seg, uint16_t off, uint16_t n)
{
    int got = n ? dos(ah, 0, (uint16_t)fd, n, seg, off) : 0;
    return got < 0 ? 0 : (uint16_t)got;
}

/* As the program creates each file: a name that is there is removed. */
static int create_fresh(const char* name)
{
    if (rt_file_exists(name)) remove(name);
    return dos(0x3C, 0, 0, 0, 0, (uint16_t)(uintptr_t)name);
}

static void filler(void)
{
    rt_far_fill(out_buf, 0, 0xFF, IO);
    int fd = create_fresh("waste.dat");
    for (int i = 0; i < FILLER_WRITES; i++) io(0x40, fd, out_buf, 0, IO);
    close_file(fd);
}

/* The stream in file a inflated into file b as the engine does it, piece
 * by piece through 4 KB; the pieces come from and go to far buffers. */
static void inflate_file(const char* a, const char* b)
{
    int in = open_file(a), out = create_fresh(b);
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    inflateInit2(&zs, PACKAGE_WINDOW_BITS);
    uint16_t have = 0, at = 0, held = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (zs.avail_in == 0) {
            if (at == have) {
                have = io(0x3F, in, aux_buf, 0, IO);
                at = 0;
                if (have == 0) break;
            }
            uint16_t k = have - at < PIECE ? have - at : PIECE;
            rt_far_get(aux_buf, at, in_piece, k);
            at += k;
            zs.next_in = in_piece;
            zs.avail_in = k;
        }
        zs.next_out = out_piece;
        zs.avail_out = PIECE;
        rc = inflate(&zs, Z_NO_FLUSH);
        uint16_t n = PIECE - zs.avail_out;
        rt_far_put(out_buf, held, out_piece, n);
        held += n;
        if (held > IO - PIECE) {
            io(0x40, out, out_buf, 0, held);
            held = 0;
        }
    }
    io(0x40, out, out_buf, 0, held);
    inflateEnd(&zs);
    close_file(in);
    close_file(out);
}

/* The merged payload in file u split into its files: each file's bytes are
 * written from where they were read. */
static void split(const char* u, FileInfo* table)
{
    int in = open_file(u);
    uint16_t have = io(0x3F, in, aux_buf, 0, IO);
    uint32_t n = 0;
    rt_far_get(aux_buf, 0, &n, sizeof n);
    if (n > DOS_PAYLOAD_MAX) n = 0;
    rt_far_get(aux_buf, PAYLOAD_COUNT_SIZE, table, (uint16_t)(n * FILEINFO_SIZE));
    uint16_t at = (uint16_t)(PAYLOAD_COUNT_SIZE + n * FILEINFO_SIZE);
    for (uint32_t i = 0; i < n; i++) {
        int out = create_fresh(table[i].szFileName);
        for (uint32_t left = table[i].dwFileSize; left;) {
            if (at == have) {
                have = io(0x3F, in, aux_buf, 0, IO);
                at = 0;
                if (have == 0) break;
            }
            uint16_t k = left < (uint32_t)(have - at) ? (uint16_t)left : have - at;
            io(0x40, out, aux_buf, at, k);
            at += k;
            left -= k;
        }
        close_file(out);
    }
    close_file(in);
}

/* A package's stream is complete in its work file. */
static void unpack(int id)
{
    static const char* const names[2][2] = {{"dosexe.dat", "udosexe.dat"}, {"bin.dat", "ubin.dat"}};
    inflate_file(names[id][0], names[id][1]);
    remove(names[id][0]);
    split(names[id][1], dir[id]);
    remove(names[id][1]);
}

/* The one pass: up to the last of the three blocks.  A header that
 * straddles two reads is kept in front of the next. */
static void scan(int pkg)
{
    uint16_t have = 0;
    uint32_t left = 0;
    int sink = -1, work = -1, blocks = 0;
    unsigned char hdr[BLOCK_HEADER_SIZE];
    for (;;) {
        uint16_t got = io(0x3F, pkg, pkg_buf, have, IO);
        if (got == 0) return;
        have += got;
        uint16_t i = 0;
        while (i < have) {
            if (sink >= 0) {
                uint16_t k = left < (uint32_t)(have - i) ? (uint16_t)left : have - i;
                if (sink == MARKER_OPTION)
                    rt_far_get(pkg_buf, i, (char*)&si + (SETINFO_SIZE - left), k);
                else
                    io(0x40, work, pkg_buf, i, k);
                i += k;
                if ((left -= k) == 0) {
                    if (sink != MARKER_OPTION) {
                        close_file(work);
                        unpack(sink);
                    }
                    sink = -1;
                }
                continue;
            }
            if (blocks == 3) return;
            uint16_t j = i + rt_far_find(pkg_buf, i, have - i, '$');
            if (j == have) {
                i = have;
                break;
            }
            i = j;
            if (have - j < BLOCK_HEADER_SIZE) break;
            rt_far_get(pkg_buf, j, hdr, sizeof hdr);
            int id = MatchMarker(hdr);
            if (id < 0) {
                i++;
                continue;
            }
            blocks++;
            memcpy(&left, hdr + MARKER_LEN, sizeof left);
            i += BLOCK_HEADER_SIZE;
            if (id == MARKER_OPTION) left = SETINFO_SIZE;
            else work = create_fresh(id == MARKER_DOS_EXE ? "dosexe.dat" : "bin.dat");
            sink = left ? id : -1;
        }
        have -= i;
        rt_far_get(pkg_buf, i, hdr, have);
        rt_far_put(pkg_buf, 0, hdr, have);
        if (blocks == 3 && sink < 0) return;
    }
}

/* The image read back and summed as the program checks it. */
static uint16_t image_sum(const char* name)
{
    int in = open_file(name);
    uint32_t sum = 0;
    for (uint16_t got; (got = io(0x3F, in, aux_buf, 0, IO)) != 0;) sum = rt_far_sum(aux_buf, 0, got, sum);
    close_file(in);
    return (uint16_t)sum;
}

static void me_tool(void)
{
    remove("MeVer.txt");
    rt_system(ME_COMMAND_DOS);
    rt_delay_ms(10);
    char line[256];
    FILE* f = fopen("MeVer.txt", "r");
    if (f == NULL) return;
    while (fgets(line, sizeof line, f)) {}
    fclose(f);
}

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    pkg_buf = far_alloc(IO + BLOCK_HEADER_SIZE);
    aux_buf = far_alloc(IO);
    out_buf = far_alloc(IO);
    filler();
    int pkg = open_file(argv[1]);
    if (pkg < 0) return 1;
    scan(pkg);
    close_file(pkg);
    si.szBinFile[sizeof si.szBinFile - 1] = 0;
    uint16_t expected = 0;
    for (int i = 0; i < DOS_PAYLOAD_MAX; i++)
        if (strcmp(dir[1][i].szFileName, si.szBinFile) == 0) expected = (uint16_t)dir[1][i].dwCheckSum;
    int bad = image_sum(si.szBinFile) != expected;
    me_tool();
    return bad;
}
