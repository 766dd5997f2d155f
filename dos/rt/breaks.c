/* breaks.c -- installing and restoring the INT 23h and INT 24h handlers */
#include "dosrt.h"
#include "rt.h"

extern void rt_int23(void);
extern void rt_int24(void);

volatile uint8_t rt_break_flag;   /* set by rt_int23 */
static uint16_t saved[2][2];    /* [23h, 24h]: offset, segment */
static int installed;

static void set_vector(uint8_t n, uint16_t seg, uint16_t off)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x25;
    r.al = n;
    r.ds = seg;
    r.dx = off;
    intcall(0x21, &r, &r);
}

void rt_handlers_install(void)
{
    if (installed) return;
    for (int i = 0; i < 2; i++) {
        struct rt_regs r;
        rt_initregs(&r);
        r.ah = 0x35;
        r.al = (uint8_t)(0x23 + i);
        intcall(0x21, &r, &r);
        saved[i][0] = r.bx;
        saved[i][1] = r.es;
    }
    set_vector(0x23, rt_ds(), (uint16_t)(uintptr_t)rt_int23);
    set_vector(0x24, rt_ds(), (uint16_t)(uintptr_t)rt_int24);
    installed = 1;
}

void rt_handlers_restore(void)
{
    if (!installed) return;
    for (int i = 0; i < 2; i++) set_vector((uint8_t)(0x23 + i), saved[i][1], saved[i][0]);
    installed = 0;
}

/* DOS looks for Ctrl-C at console calls only (BREAK OFF): a status check
 * gives it one such moment. */
int rt_break_seen(void)
{
    if (installed) {
        struct rt_regs r;
        rt_initregs(&r);
        r.ah = 0x0B;
        intcall(0x21, &r, &r);
    }
    return rt_break_flag != 0;
}
