/* system.c -- starting child programs
 *
 * The child gets the conventional memory above the highest byte the program
 * uses: the program's block shrinks to it while the child runs (the near heap
 * lies above the stack, so that is the heap's top) and grows back after.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "pkglimits.h"
#include "rt.h"

enum { TAIL_MAX = 126, FULL_SEGMENT = 0x1000 };

#pragma pack(push, 1)
struct exec_block {
    uint16_t env;           /* 0: a copy of ours */
    uint16_t tail_off, tail_seg;
    uint16_t fcb1_off, fcb1_seg;
    uint16_t fcb2_off, fcb2_seg;
};
#pragma pack(pop)

static int resize(uint16_t paras, uint16_t* got)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x4A;
    r.es = rt_psp;
    r.bx = paras;
    int rc = rt_dos(&r);
    *got = rc == 0 ? paras : r.bx;
    return rc;
}

/* Runs `prog` with the command tail `args` (at most TAIL_MAX characters).
 * As the interpreter does for every program, the first two names of the
 * tail are parsed into the child's two FCBs (INT 21h AX=2901h). */
static int run(const char* prog, const char* args)
{
    static unsigned char tail[TAIL_MAX + 2];
    static unsigned char fcb[2][37];
    size_t n = strlen(args);
    if (n > TAIL_MAX) return -1;
    tail[0] = (unsigned char)n;
    memcpy(tail + 1, args, n);
    tail[n + 1] = '\r';
    struct rt_regs r;
    uint16_t at = (uint16_t)(uintptr_t)(tail + 1);
    for (int i = 0; i < 2; i++) {
        memset(fcb[i], 0, sizeof fcb[i]);
        rt_initregs(&r);
        r.ax = 0x2901;              /* skip leading separators */
        r.si = at;
        r.di = (uint16_t)(uintptr_t)fcb[i];
        intcall(0x21, &r, &r);
        at = r.si;
    }
    uint16_t ds = rt_ds();
    struct exec_block eb = {0, (uint16_t)(uintptr_t)tail, ds,
                            (uint16_t)(uintptr_t)fcb[0], ds, (uint16_t)(uintptr_t)fcb[1], ds};

    rt_files_flush();
    uint16_t keep = (uint16_t)((rt_heap_top() + 15) >> 4), got;
    if (resize(keep, &got) == 0) rt_heap_set_limit((uintptr_t)keep << 4);

    rt_initregs(&r);
    r.ax = 0x4B00;
    r.dx = (uint16_t)(uintptr_t)prog;
    r.bx = (uint16_t)(uintptr_t)&eb;
    int rc = rt_dos(&r) == 0 ? 0 : -(int)r.ax;   /* why it did not start */
    if (rc == 0) {
        rt_initregs(&r);
        r.ah = 0x4D;                /* the child's own exit status */
        intcall(0x21, &r, &r);
        /* AH tells how it ended: a child stopped by Ctrl-Break (1) or a
         * critical-error abort (2) did not finish, whatever AL says. */
        rc = r.ah == 1 ? RT_CHILD_BREAK : r.ah == 2 ? RT_CHILD_CRITICAL : r.al;
    }

    /* Back to the whole 64 KB; should a resident child sit above us, take
     * what is there. */
    if (resize(FULL_SEGMENT, &got) != 0) resize(got, &got);
    rt_heap_set_limit((uintptr_t)got << 4);
    return rc;
}

/* 123 characters of tail, not the 126 DOS takes: the interpreter's limit
 * stays for a program started directly, so that a command the interpreter
 * would refuse is refused here too. */
int rt_spawn(const char* program, const char* tail)
{
    if (*program == 0 || strlen(tail) > DOS_COMMAND_MAX) return -1;
    return run(program, tail);
}

int rt_system(const char* command)
{
    char args[TAIL_MAX + 1];
    const char* comspec = getenv("COMSPEC");
    if (comspec == NULL || *comspec == 0 || strlen(command) > DOS_COMMAND_MAX) return -1;
    strcpy(args, "/C ");
    strcat(args, command);
    return run(comspec, args);
}
