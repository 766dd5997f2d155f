/* file.c -- buffered files over DOS handles
 *
 * A stream is in one of three states.  Idle: the handle stands at `pos`.
 * Reading: the buffer holds the file's bytes [pos, pos+cnt), the handle
 * stands at pos+cnt and the caller at pos+idx.  Writing: the buffer holds
 * idx bytes that belong at pos, where the handle stands.  Every raw handle
 * operation first brings the stream back to idle (sync); a seek to a byte
 * the buffer holds only moves idx.  Text streams turn CR LF into LF and
 * stop at Ctrl-Z when read, and LF into CR LF when written.
 *
 * A file's buffer is a far block of CHUNK bytes (256 when DOS has no room
 * for that), so that the program's 4 KB and 51,200-byte transfers reach
 * DOS in calls of CHUNK bytes, and no file takes room of the near heap.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "rt.h"

enum { F_READ = 1, F_WRITE = 2, F_APPEND = 4, F_TEXT = 8, F_EOF = 16, F_ERR = 32, F_USED = 64 };
enum { M_IDLE, M_READ, M_WRITE };
/* The most one DOS call moves.  In DOSBox a call's time falls with its
 * size up to here (61,440-byte calls move a megabyte in 15 % less time than
 * 51,200-byte ones, in half the time of 4 KB ones). */
enum { CHUNK = 0xF000, SMALL = 256, MOVE = 4096 };

struct rt_file {
    int16_t fd;
    uint8_t flags;
    uint8_t mode;
    uint16_t bufsz;
    uint16_t cnt, idx;
    uint16_t seg;        /* the buffer's segment; 0: the program's own */
    unsigned char* buf;  /* its offset there */
    uint32_t pos;
};

static unsigned char stdin_buf[32];   /* DOS programs here read keys, not lines */
static struct rt_file files[FOPEN_MAX] = {
    {0, F_USED | F_READ | F_TEXT, M_IDLE, sizeof stdin_buf, 0, 0, 0, stdin_buf, 0},
    {1, F_USED | F_WRITE | F_TEXT, M_IDLE, 0, 0, 0, 0, NULL, 0},
    {2, F_USED | F_WRITE | F_TEXT, M_IDLE, 0, 0, 0, 0, NULL, 0},
};
FILE* const stdin = &files[0];
FILE* const stdout = &files[1];
FILE* const stderr = &files[2];

/* A far address with the offset below 16, so that CHUNK bytes fit behind it. */
static void norm(uint16_t seg, uint32_t off, uint16_t* s, uint16_t* o)
{
    *s = (uint16_t)(seg + (off >> 4));
    *o = (uint16_t)(off & 15);
}

/* DOS read (AH=3Fh) or write (AH=40h) of n bytes at seg:off; the count moved,
 * or -1 on a DOS error.  n is never 0 for a write (that would truncate). */
static int32_t raw_io(uint8_t ah, int fd, uint16_t seg, uint32_t off, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        uint16_t s, o, k = (uint16_t)(n - done > CHUNK ? CHUNK : n - done);
        norm(seg, off + done, &s, &o);
        struct rt_regs r;
        rt_initregs(&r);
        r.ah = ah;
        r.bx = (uint16_t)fd;
        r.cx = k;
        r.dx = o;
        r.ds = s;
        if (rt_dos(&r) < 0) return done ? (int32_t)done : -1;
        done += r.ax;
        if (r.ax < k) break;
    }
    return (int32_t)done;
}

static int32_t raw_seek(int fd, int32_t off, int whence)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ax = 0x4200 | (uint8_t)whence;
    r.bx = (uint16_t)fd;
    r.cx = (uint16_t)((uint32_t)off >> 16);
    r.dx = (uint16_t)off;
    if (rt_dos(&r) < 0) return -1;
    return (int32_t)(((uint32_t)r.dx << 16) | r.ax);
}

static uint16_t buf_seg(const FILE* f)
{
    return f->seg ? f->seg : rt_ds();
}

static int sync(FILE* f)
{
    if (f->mode == M_READ) {
        if (f->idx != f->cnt && raw_seek(f->fd, (int32_t)(f->pos + f->idx), SEEK_SET) < 0) {
            f->flags |= F_ERR;
            return -1;
        }
        f->pos += f->idx;
    } else if (f->mode == M_WRITE && f->idx) {
        int32_t w = raw_io(0x40, f->fd, buf_seg(f), (uintptr_t)f->buf, f->idx);
        if (w != f->idx) {
            f->flags |= F_ERR;
            f->mode = M_IDLE;
            f->idx = 0;
            return -1;
        }
        f->pos += f->idx;
    }
    f->mode = M_IDLE;
    f->cnt = f->idx = 0;
    return 0;
}

/* n bytes between the caller's seg:off and the buffer at idx, either way,
 * 4 KB a move: in DOSBox one string move of 60 KB takes longer than
 * fifteen of 4 KB. */
static void copy(FILE* f, uint16_t seg, uint32_t off, uint16_t n, int to_buf)
{
    uint16_t s, o, b = buf_seg(f), bo = (uintptr_t)f->buf + f->idx;
    norm(seg, off, &s, &o);
    for (uint16_t k; n; n -= k, o += k, bo += k) {
        k = n > MOVE ? MOVE : n;
        if (to_buf) rt_far_copy(b, bo, s, o, k);
        else rt_far_copy(s, o, b, bo, k);
    }
}

/* Binary read of n bytes to seg:off; the count read. */
uint32_t rt_file_read_far(FILE* f, uint16_t seg, uint32_t off, uint32_t n)
{
    uint32_t done = 0;
    if (!(f->flags & F_READ)) {
        f->flags |= F_ERR;
        return 0;
    }
    while (done < n) {
        uint32_t rest = n - done;
        if (f->mode == M_READ && f->idx < f->cnt) {
            uint16_t k = (uint16_t)(rest < (uint32_t)(f->cnt - f->idx) ? rest : (uint32_t)(f->cnt - f->idx));
            copy(f, seg, off + done, k, 0);
            f->idx += k;
            done += k;
            continue;
        }
        if (sync(f) < 0) break;
        if (rest >= f->bufsz) {
            int32_t got = raw_io(0x3F, f->fd, seg, off + done, rest);
            if (got < 0) { f->flags |= F_ERR; break; }
            f->pos += (uint32_t)got;
            done += (uint32_t)got;
            if ((uint32_t)got < rest) { f->flags |= F_EOF; break; }
        } else {
            int32_t got = raw_io(0x3F, f->fd, buf_seg(f), (uintptr_t)f->buf, f->bufsz);
            if (got < 0) { f->flags |= F_ERR; break; }
            if (got == 0) { f->flags |= F_EOF; break; }
            f->mode = M_READ;
            f->cnt = (uint16_t)got;
            f->idx = 0;
        }
    }
    return done;
}

/* Binary write of n bytes from seg:off; the count written. */
uint32_t rt_file_write_far(FILE* f, uint16_t seg, uint32_t off, uint32_t n)
{
    uint32_t done = 0;
    if (!(f->flags & F_WRITE)) {
        f->flags |= F_ERR;
        return 0;
    }
    if (n == 0) return 0;
    if (f->mode != M_WRITE) {
        if (sync(f) < 0) return 0;
        if (f->flags & F_APPEND) {
            int32_t end = raw_seek(f->fd, 0, SEEK_END);
            if (end < 0) { f->flags |= F_ERR; return 0; }
            f->pos = (uint32_t)end;
        }
        f->mode = M_WRITE;
    }
    while (done < n) {
        uint32_t rest = n - done;
        if (f->idx == 0 && rest >= f->bufsz) {
            int32_t w = raw_io(0x40, f->fd, seg, off + done, rest);
            if (w > 0) { f->pos += (uint32_t)w; done += (uint32_t)w; }
            if (w < 0 || (uint32_t)w < rest) { f->flags |= F_ERR; break; }
            continue;
        }
        uint16_t k = (uint16_t)(rest < (uint32_t)(f->bufsz - f->idx) ? rest : (uint32_t)(f->bufsz - f->idx));
        copy(f, seg, off + done, k, 1);
        f->idx += k;
        done += k;
        if (f->idx == f->bufsz) {
            if (sync(f) < 0) return done > f->bufsz ? done - f->bufsz : 0;
            f->mode = M_WRITE;
        }
    }
    return done;
}

static size_t write_text(FILE* f, const char* p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const char* nl = (const char*)memchr(p + done, '\n', n - done);
        size_t k = nl ? (size_t)(nl - (p + done)) : n - done;
        if (k && rt_file_write_far(f, rt_ds(), (uintptr_t)(p + done), k) != k) break;
        done += k;
        if (nl) {
            if (rt_file_write_far(f, rt_ds(), (uintptr_t)"\r\n", 2) != 2) break;
            done++;
        }
    }
    return done;
}

static int getc_raw(FILE* f)
{
    unsigned char c;
    return rt_file_read_far(f, rt_ds(), (uintptr_t)&c, 1) == 1 ? c : EOF;
}

int fgetc(FILE* f)
{
    int c = getc_raw(f);
    if (!(f->flags & F_TEXT) || c == EOF) return c;
    if (c == 0x1A) {
        f->idx--;               /* stays at the end mark */
        f->flags |= F_EOF;
        return EOF;
    }
    if (c == '\r') {
        int d = getc_raw(f);
        if (d == '\n') return '\n';
        if (d != EOF) f->idx--;  /* the byte is still in the buffer */
    }
    return c;
}

size_t fread(void* p, size_t size, size_t n, FILE* f)
{
    if (size == 0 || n == 0) return 0;
    size_t total = size * n;
    if (total / size != n) return 0;
    if (f->flags & F_TEXT) {
        size_t done = 0;
        int c;
        while (done < total && (c = fgetc(f)) != EOF) ((char*)p)[done++] = (char)c;
        return done / size;
    }
    return rt_file_read_far(f, rt_ds(), (uintptr_t)p, total) / size;
}

size_t fwrite(const void* p, size_t size, size_t n, FILE* f)
{
    if (size == 0 || n == 0) return 0;
    size_t total = size * n;
    if (total / size != n) return 0;
    if (f->flags & F_TEXT) return write_text(f, (const char*)p, total) / size;
    return rt_file_write_far(f, rt_ds(), (uintptr_t)p, total) / size;
}

int fputc(int c, FILE* f)
{
    char ch = (char)c;
    return fwrite(&ch, 1, 1, f) == 1 ? (unsigned char)ch : EOF;
}

int fputs(const char* s, FILE* f)
{
    size_t n = strlen(s);
    return fwrite(s, 1, n, f) == n ? 0 : EOF;
}

char* fgets(char* s, int n, FILE* f)
{
    int i = 0, c = 0;
    if (n <= 0) return NULL;
    while (i < n - 1 && (c = fgetc(f)) != EOF) {
        s[i++] = (char)c;
        if (c == '\n') break;
    }
    s[i] = 0;
    return i ? s : NULL;
}

static int dos_open(const char* name, uint8_t ah, uint8_t al)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = ah;
    r.al = al;
    r.cx = 0;       /* for a create: an ordinary file */
    r.dx = (uint16_t)(uintptr_t)name;
    return rt_dos(&r) < 0 ? -1 : r.ax;
}

static int dos_close(int fd)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x3E;
    r.bx = (uint16_t)fd;
    return rt_dos(&r);
}

FILE* fopen(const char* name, const char* mode)
{
    uint8_t flags = F_USED | F_TEXT, create = 0x3C;
    for (const char* m = mode + 1; *m; m++) {
        if (*m == '+') flags |= F_READ | F_WRITE;
        if (*m == 'b') flags &= ~F_TEXT;
        if (*m == 'x') create = 0x5B;   /* only a new file: none of that name may exist */
    }
    FILE* f = NULL;
    for (int i = 3; i < FOPEN_MAX; i++)
        if (!(files[i].flags & F_USED)) { f = &files[i]; break; }
    if (f == NULL) return NULL;

    int fd;
    if (mode[0] == 'r') {
        flags |= F_READ;
        fd = dos_open(name, 0x3D, (flags & F_WRITE) ? 2 : 0);
    } else if (mode[0] == 'w') {
        flags |= F_WRITE;
        fd = dos_open(name, create, 0);
    } else if (mode[0] == 'a') {
        flags |= F_WRITE | F_APPEND;
        fd = dos_open(name, 0x3D, (flags & F_READ) ? 2 : 1);
        if (fd < 0) fd = dos_open(name, 0x3C, 0);
    } else {
        return NULL;
    }
    if (fd < 0) return NULL;
    uint16_t size = CHUNK, seg = rt_dos_alloc(CHUNK);
    if (seg == 0) seg = rt_dos_alloc(size = SMALL);
    if (seg == 0) {
        dos_close(fd);
        return NULL;
    }
    f->fd = (int16_t)fd;
    f->flags = flags;
    f->mode = M_IDLE;
    f->bufsz = size;
    f->cnt = f->idx = 0;
    f->seg = seg;
    f->buf = NULL;
    f->pos = 0;
    return f;
}

/* EOF when the buffered bytes could not be written or DOS could not close
 * the file (its directory entry is written then). */
int fclose(FILE* f)
{
    int rc = sync(f);
    if (dos_close(f->fd) < 0) rc = -1;
    if (f >= &files[3]) rt_dos_free(f->seg);
    f->flags = 0;
    return rc < 0 ? EOF : 0;
}

int fflush(FILE* f)
{
    if (f == NULL) {
        rt_files_flush();
        return 0;
    }
    if (f->mode != M_WRITE) return 0;
    return sync(f) < 0 ? EOF : 0;
}

void rt_files_flush(void)
{
    for (int i = 0; i < FOPEN_MAX; i++)
        if ((files[i].flags & F_USED) && files[i].mode == M_WRITE) sync(&files[i]);
}

long ftell(FILE* f)
{
    return (long)(f->pos + (f->mode == M_IDLE ? 0 : f->idx));
}

int fseek(FILE* f, long off, int whence)
{
    int32_t target;
    if (whence == SEEK_CUR) off += ftell(f);
    /* Among the bytes read ahead: they stay, no DOS call. */
    if (whence < SEEK_END && f->mode == M_READ && off >= (long)f->pos && off <= (long)(f->pos + f->cnt)) {
        f->idx = (uint16_t)(off - f->pos);
        f->flags &= ~F_EOF;
        return 0;
    }
    if (sync(f) < 0) return -1;
    if (whence == SEEK_END) {
        target = raw_seek(f->fd, off, SEEK_END);
    } else if (whence == SEEK_SET || whence == SEEK_CUR) {
        target = off < 0 ? -1 : raw_seek(f->fd, off, SEEK_SET);
    } else {
        return -1;
    }
    if (target < 0) {
        raw_seek(f->fd, (int32_t)f->pos, SEEK_SET);
        return -1;
    }
    f->pos = (uint32_t)target;
    f->flags &= ~F_EOF;
    return 0;
}

int feof(FILE* f) { return (f->flags & F_EOF) != 0; }
int ferror(FILE* f) { return (f->flags & F_ERR) != 0; }

int remove(const char* name)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x41;
    r.dx = (uint16_t)(uintptr_t)name;
    return rt_dos(&r);
}

int rt_file_exists(const char* name)
{
    uint8_t dta[43];
    struct rt_regs r, old;
    rt_initregs(&old);
    old.ah = 0x2F;              /* keep the caller's DTA */
    rt_dos(&old);
    rt_initregs(&r);
    r.ah = 0x1A;
    r.dx = (uint16_t)(uintptr_t)dta;
    rt_dos(&r);
    rt_initregs(&r);
    r.ah = 0x4E;
    r.cx = 0x27;                /* hidden, system, read-only and plain files */
    r.dx = (uint16_t)(uintptr_t)name;
    int found = rt_dos(&r) == 0 && (dta[0x15] & 0x58) == 0   /* no folder, label or device */
                ? RT_FILE_FOUND | (dta[0x15] & RT_ATTR_KEPT) : 0;
    rt_initregs(&r);
    r.ah = 0x1A;
    r.ds = old.es;
    r.dx = old.bx;
    rt_dos(&r);
    return found;
}

uint32_t rt_disk_free(uint32_t* cluster)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x36;                /* DL 0: the current drive */
    intcall(0x21, &r, &r);
    *cluster = (uint32_t)r.ax * r.cx;
    if (r.ax == 0xFFFF || *cluster == 0) {
        *cluster = 1;
        return 0xFFFFFFFFu;
    }
    return *cluster * r.bx;
}
