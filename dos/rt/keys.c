/* keys.c -- single keys, the speaker tone and waits on the BIOS tick count
 * and the timer
 *
 * Waits never use INT 15h AH=86h: DOSBox 0.74 mishandles it.  The tick count
 * at 0040:006Ch advances 18.2 times a second and wraps at midnight.
 */
#include <stddef.h>

#include "dosrt.h"
#include "rt.h"

enum { TICKS_PER_DAY = 0x1800B0, PIT_HZ = 1193182, TONE_HZ = 500, TONE_MS = 100,
       SHORT_WAIT_MS = 55 };

static uint32_t ticks_since(uint32_t start)
{
    uint32_t now = rt_ticks();
    return now >= start ? now - start : now + TICKS_PER_DAY - start;
}

static void wait_ticks(uint32_t n)
{
    uint32_t start = rt_ticks();
    while (rt_ticks() == start) __asm__ volatile("sti; hlt");  /* to a tick edge */
    start = rt_ticks();
    while (ticks_since(start) < n) __asm__ volatile("sti; hlt");
}

/* Timer 0's mode from its status (the 8254's read-back command). */
static unsigned timer_mode(void)
{
    rt_outb(0x43, 0xE2);            /* read back: status of timer 0 only */
    return (rt_inb(0x40) >> 1) & 3; /* 2: rate generator, 3: square wave */
}

static uint16_t timer_count(void)
{
    rt_outb(0x43, 0x00);            /* latch timer 0 */
    uint16_t lo = rt_inb(0x40);
    return (uint16_t)(lo | rt_inb(0x40) << 8);
}

uint64_t rt_fine_time(void)
{
    /* Reprogramming restarts the count, which would shift the tick edges
     * under a measurement begun by an earlier program: only when needed. */
    if (timer_mode() != 2) {
        __asm__ volatile("cli");
        rt_outb(0x43, 0x34);        /* timer 0, both bytes, mode 2 */
        rt_outb(0x40, 0);
        rt_outb(0x40, 0);           /* a count of 65536, as the BIOS has it */
        __asm__ volatile("sti");
    }
    for (;;) {
        uint32_t t = rt_ticks();
        uint16_t count = timer_count();
        if (rt_ticks() == t) return ((uint64_t)t << 16) | (uint16_t)(0u - count);
    }
}

/* A wait shorter than a tick counts the timer's own clocks, so that it does
 * not last to the next tick edge and one tick more.  The count falls by 1
 * (mode 2) or 2 (mode 3) a clock and wraps each tick or half tick, far less
 * often than it is read here; the timer is only read.  0 in another mode. */
static int wait_clocks(uint32_t clocks)
{
    unsigned mode = timer_mode();
    if (mode != 2 && mode != 3) return 0;
    unsigned shift = mode == 3;
    uint16_t last = timer_count();
    for (uint32_t done = 0; done < clocks;) {
        uint16_t now = timer_count();
        done += (uint16_t)(last - now) >> shift;
        last = now;
    }
    return 1;
}

void rt_delay_ms(unsigned ms)
{
    while (ms > 3600000u) {
        rt_delay_ms(3600000u);
        ms -= 3600000u;
    }
    if (ms == 0) return;
    if (ms < SHORT_WAIT_MS && wait_clocks(ms * (PIT_HZ / 1000u) + ms * (PIT_HZ % 1000u) / 1000u)) return;
    wait_ticks((ms * 182u + 9999u) / 10000u);
}

void rt_sleep_s(unsigned s)
{
    while (s--) rt_delay_ms(1000);
}

void rt_beep(void)
{
    uint16_t div = PIT_HZ / TONE_HZ;
    rt_outb(0x43, 0xB6);            /* channel 2, square wave */
    rt_outb(0x42, (uint8_t)div);
    rt_outb(0x42, (uint8_t)(div >> 8));
    uint8_t gate = rt_inb(0x61);
    rt_outb(0x61, gate | 3);        /* gate the counter to the speaker */
    rt_delay_ms(TONE_MS);
    rt_outb(0x61, gate & ~3);
}

int rt_getkey(void)
{
    struct rt_regs r;
    rt_initregs(&r);
    r.ax = 0x4400;                  /* is standard input a device? */
    r.bx = 0;
    int known = rt_dos(&r) == 0;
    /* A device other than the console (NUL) never answers. */
    if (known && (r.dx & 0x81) == 0x80) return -1;
    if (known && !(r.dx & 0x80)) {
        rt_initregs(&r);
        r.ax = 0x4406;              /* a file: anything left? */
        r.bx = 0;
        if (rt_dos(&r) == 0 && r.al == 0) return -1;
    }
    rt_initregs(&r);
    r.ah = 0x07;
    intcall(0x21, &r, &r);
    if (r.al != 0) return r.al;
    rt_initregs(&r);                /* an extended key: its scan code follows */
    r.ah = 0x07;
    intcall(0x21, &r, &r);
    return 0x100 | r.al;
}
