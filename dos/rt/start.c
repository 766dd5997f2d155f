/* start.c -- from DOS's hand-over to main() and back to DOS */
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "rt.h"

extern int main(int argc, char** argv);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

uint16_t rt_psp;

/* A 126-character command tail holds at most 63 arguments. */
enum { MAX_ARGS = 64, ENV_MAX = 0x8000, MAX_ATEXIT = 8 };

static uint16_t envseg;
static char program_path[128];
static char env_value[256];
static char tail[128];
static char* args[MAX_ARGS + 1];
static void (*exit_fns[MAX_ATEXIT])(void);
static int exit_count;

uint16_t rt_ds(void)
{
    uint16_t ds;
    __asm__("movw %%ds, %0" : "=rm"(ds));
    return ds;
}

/* The environment stays where DOS put it, however large it is; getenv
 * reads it there.  The length of the string at envseg:off, up to ENV_MAX. */
static uint16_t env_strlen(uint16_t off)
{
    char chunk[64];
    uint16_t n = 0;
    while (n < ENV_MAX) {
        rt_far_get(envseg, (uint16_t)(off + n), chunk, sizeof chunk);
        char* z = (char*)memchr(chunk, 0, sizeof chunk);
        if (z) return (uint16_t)(n + (z - chunk));
        n += sizeof chunk;
    }
    return ENV_MAX;
}

/* Behind the strings and their closing empty one: a word count, then the
 * path DOS started the program by. */
static void find_program_path(void)
{
    uint16_t off = 0, count = 0, n;
    if (envseg == 0) return;
    while (off < ENV_MAX && (n = env_strlen(off)) != 0) off = (uint16_t)(off + n + 1);
    if (off >= ENV_MAX) return;
    rt_far_get(envseg, (uint16_t)(off + 1), &count, 2);
    if (count < 1 || env_strlen((uint16_t)(off + 3)) >= sizeof program_path) return;
    rt_far_get(envseg, (uint16_t)(off + 3), program_path, sizeof program_path);
}

/* The command tail at PSP:81h as DOS handed it over, without its CR. */
static void read_tail(char dst[128])
{
    uint8_t n;
    rt_far_get(rt_psp, 0x80, &n, 1);
    if (n > 126) n = 126;
    rt_far_get(rt_psp, 0x81, dst, n);
    dst[n] = 0;
    char* cr = strchr(dst, '\r');
    if (cr) *cr = 0;
}

/* The command tail split at blanks; double quotes group. */
static int split_tail(void)
{
    int argc = 1;
    read_tail(tail);
    char* p = tail;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        if (*p == 0 || argc == MAX_ARGS) break;
        char* out = p;
        args[argc++] = p;
        int quoted = 0;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '"') quoted = !quoted;
            else *out++ = *p;
            p++;
        }
        int end = *p == 0;
        *out = 0;
        if (end) break;
        p++;
    }
    args[argc] = NULL;
    return argc;
}

/* Read again when asked: only tools that record their tail need a copy,
 * and they ask before anything uses the default DTA at PSP:80h. */
const char* rt_command_tail(void)
{
    static char raw[128];
    read_tail(raw);
    return raw;
}

void rt_start(void) __attribute__((noreturn));
void rt_start(void)
{
    rt_psp = rt_ds();
    int argc = split_tail();        /* before anything uses the default DTA */
    rt_far_get(rt_psp, 0x2C, &envseg, 2);
    find_program_path();
    args[0] = program_path;         /* the DOS program reads its own file by it */
    for (void (**fn)(void) = __init_array_start; fn < __init_array_end; fn++)
        (*fn)();
    exit(main(argc, args));
}

int atexit(void (*fn)(void))
{
    if (exit_count == MAX_ATEXIT) return -1;
    exit_fns[exit_count++] = fn;
    return 0;
}

void exit(int code)
{
    while (exit_count > 0) exit_fns[--exit_count]();
    rt_files_flush();
    rt_handlers_restore();
    struct rt_regs r;
    rt_initregs(&r);
    r.ax = 0x4C00 | (uint8_t)code;
    intcall(0x21, &r, NULL);
    for (;;) {}
}

/* The value is copied out (the next call overwrites it); a value that does
 * not fit the copy is not given at all rather than cut. */
char* getenv(const char* name)
{
    size_t n = strlen(name);
    uint16_t off = 0, len;
    if (envseg == 0 || n == 0 || n >= sizeof env_value) return NULL;
    while (off < ENV_MAX && (len = env_strlen(off)) != 0) {
        if (len > n) {
            rt_far_get(envseg, off, env_value, (uint16_t)(n + 1));
            if (memcmp(env_value, name, n) == 0 && env_value[n] == '=') {
                if (len - n - 1 >= sizeof env_value) return NULL;
                rt_far_get(envseg, (uint16_t)(off + n + 1), env_value, (uint16_t)(len - n));
                return env_value;
            }
        }
        off = (uint16_t)(off + len + 1);
    }
    return NULL;
}

void rt_initregs(struct rt_regs* r)
{
    memset(r, 0, sizeof *r);
    uint32_t fl;
    __asm__ volatile("pushfl; popl %0" : "=r"(fl));
    r->eflags = fl & ~(uint32_t)RT_CF;
    r->ds = r->es = r->fs = r->gs = rt_ds();
}

int rt_dos(struct rt_regs* r)
{
    intcall(0x21, r, r);
    return (r->eflags & RT_CF) ? -1 : 0;
}

uint32_t rt_ticks(void)
{
    uint32_t a, b;
    do {
        rt_far_get(0x40, 0x6C, &a, 4);
        rt_far_get(0x40, 0x6C, &b, 4);
    } while (a != b);
    return a;
}
