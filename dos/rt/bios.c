/* bios.c -- the system BIOS area and the warm restart */
#include "dosrt.h"
#include "rt.h"

/* A test build reads another segment, one that DOSBox lets a helper write. */
#ifndef RT_BIOS_SEG
#define RT_BIOS_SEG 0xF000
#endif

void rt_bios_read(uint16_t off, void* dst, uint16_t n)
{
    uint32_t first = 0x10000u - off;
    if (first > n) first = n;
    rt_far_get(RT_BIOS_SEG, off, dst, (uint16_t)first);
    if (first < n) rt_far_get(RT_BIOS_SEG, 0, (char*)dst + first, (uint16_t)(n - first));
}

void rt_restart(void)
{
    rt_files_flush();
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x0D;                    /* a disk cache writes out what it holds */
    intcall(0x21, &r, &r);
    rt_outb(0x64, 0xFE);            /* the keyboard controller pulses reset */
    for (volatile int i = 0; i < 100000; i++) {}   /* time for the pulse */
    __asm__ volatile("ljmp $0xF000, $0xFFF0");
    for (;;) {}
}
