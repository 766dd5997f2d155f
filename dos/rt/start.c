/* start.c -- from DOS's hand-over to main() and back to DOS */
#include <stdlib.h>
#include <string.h>

#include "rt.h"

extern int main(int argc, char** argv);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

char* rt_environ;
uint16_t rt_psp;

enum { MAX_ARGS = 32, ENV_MAX = 0x8000, MAX_ATEXIT = 8 };

static char tail[128], raw_tail[128];
static char* args[MAX_ARGS + 1];
static char empty_env[2];
static void (*exit_fns[MAX_ATEXIT])(void);
static int exit_count;

uint16_t rt_ds(void)
{
    uint16_t ds;
    __asm__("movw %%ds, %0" : "=rm"(ds));
    return ds;
}

/* The environment block: "NAME=value" strings, an empty one, a word count,
 * then the path DOS started the program by.  Copied whole into the heap. */
static const char* copy_environment(void)
{
    uint16_t envseg, count = 0;
    char chunk[64];
    uint16_t len = 0;
    int prev_nul = 1, done = 0;

    rt_far_get(rt_psp, 0x2C, &envseg, 2);
    rt_environ = empty_env;
    if (envseg == 0) return "";
    /* Find the end of the strings: two NULs in a row (or one at the start). */
    while (!done && len < ENV_MAX) {
        rt_far_get(envseg, len, chunk, sizeof chunk);
        for (unsigned i = 0; i < sizeof chunk; i++, len++) {
            if (chunk[i] == 0 && prev_nul) { done = 1; len++; break; }
            prev_nul = chunk[i] == 0;
        }
    }
    if (!done) return "";
    rt_far_get(envseg, len, &count, 2);
    uint16_t path_at = len + 2, path_len = 0;
    if (count >= 1) {
        while (path_len < 128) {
            char c;
            rt_far_get(envseg, path_at + path_len, &c, 1);
            if (c == 0) break;
            path_len++;
        }
    }
    char* copy = (char*)malloc(len + 1u + path_len + 1u);
    if (copy == NULL) return "";
    rt_far_get(envseg, 0, copy, len);
    copy[len] = 0;
    if (len == 1) copy[1] = 0;      /* an empty block still ends in two NULs */
    rt_far_get(envseg, path_at, copy + len + 1, path_len);
    copy[len + 1 + path_len] = 0;
    rt_environ = copy;
    return copy + len + 1;
}

/* The command tail at PSP:80h, split at blanks; double quotes group. */
static int split_tail(void)
{
    uint8_t n;
    int argc = 1;
    rt_far_get(rt_psp, 0x80, &n, 1);
    if (n > 126) n = 126;
    rt_far_get(rt_psp, 0x81, tail, n);
    tail[n] = 0;
    char* cr = strchr(tail, '\r');
    if (cr) *cr = 0;
    strcpy(raw_tail, tail);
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

const char* rt_command_tail(void)
{
    return raw_tail;
}

void rt_start(void) __attribute__((noreturn));
void rt_start(void)
{
    rt_psp = rt_ds();
    int argc = split_tail();        /* before anything uses the default DTA */
    args[0] = (char*)copy_environment();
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
    struct rt_regs r;
    rt_initregs(&r);
    r.ax = 0x4C00 | (uint8_t)code;
    intcall(0x21, &r, NULL);
    for (;;) {}
}

char* getenv(const char* name)
{
    size_t n = strlen(name);
    for (char* p = rt_environ; *p; p += strlen(p) + 1)
        if (strncmp(p, name, n) == 0 && p[n] == '=') return p + n + 1;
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
