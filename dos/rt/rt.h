/* rt.h -- internals of the DOS runtime; not for the DOS program itself.
 *
 * Every interrupt goes through intcall(): the registers are loaded from one
 * struct and stored into another afterwards, as the Linux kernel's real-mode
 * boot code does it.  Far memory is reached only through the copy helpers of
 * farmem.S.  The program runs in one 64 KB segment: CS = DS = ES = SS = PSP.
 */
#ifndef FLASHPACK_RT_H
#define FLASHPACK_RT_H

#include <stdint.h>
#include <stdio.h>

/* The layout follows pushal (edi first) and then gs, fs, es, ds, eflags. */
struct rt_regs {
    union {
        struct { uint32_t edi, esi, ebp, _esp, ebx, edx, ecx, eax; };
        struct {
            uint16_t di, hdi, si, hsi, bp, hbp, _sp, hsp;
            uint16_t bx, hbx, dx, hdx, cx, hcx, ax, hax;
        };
        struct {
            uint8_t dil, dih, edi2, edi3, sil, sih, esi2, esi3;
            uint8_t bpl, bph, ebp2, ebp3, spl, sph, esp2, esp3;
            uint8_t bl, bh, ebx2, ebx3, dl, dh, edx2, edx3;
            uint8_t cl, ch, ecx2, ecx3, al, ah, eax2, eax3;
        };
    };
    uint16_t gs, fs, es, ds;
    uint32_t eflags;
};

enum { RT_CF = 0x0001, RT_ZF = 0x0040 };

/* The C code passes its first three arguments in registers (-mregparm=3);
 * the routines written in assembly take all of theirs on the stack. */
#define RT_ASM __attribute__((regparm(0)))

void intcall(uint8_t int_no, const struct rt_regs* in, struct rt_regs* out) RT_ASM;
/* Zeroes r and fills the segment registers and flags with the current ones. */
void rt_initregs(struct rt_regs* r);
/* INT 21h with r; gives 0, or -1 when DOS set the carry flag. */
int rt_dos(struct rt_regs* r);

/* The program's segment (its PSP). */
uint16_t rt_ds(void);

/* Far memory: seg:off, n bytes (n < 64 KB - 16). */
void rt_far_get(uint16_t seg, uint16_t off, void* dst, uint16_t n) RT_ASM;
void rt_far_put(uint16_t seg, uint16_t off, const void* src, uint16_t n) RT_ASM;
void rt_far_fill(uint16_t seg, uint16_t off, uint8_t value, uint16_t n) RT_ASM;
uint32_t rt_far_sum(uint16_t seg, uint16_t off, uint16_t n, uint32_t sum) RT_ASM;
/* Index of the first byte equal to c in [0, n), or n. */
uint16_t rt_far_find(uint16_t seg, uint16_t off, uint16_t n, uint8_t c) RT_ASM;
/* n bytes from sseg:soff to dseg:doff, ascending (n < 64 KB - 16). */
void rt_far_copy(uint16_t dseg, uint16_t doff, uint16_t sseg, uint16_t soff, uint16_t n) RT_ASM;

/* Paragraphs from DOS (INT 21h AH=48h) for size bytes: the segment, 0 when
 * there is no room; and their release. */
uint16_t rt_dos_alloc(uint32_t size);
void rt_dos_free(uint16_t seg);

static inline void rt_outb(uint16_t port, uint8_t v)
{
    __asm__ volatile("outb %0, %1" : : "a"(v), "dN"(port));
}
static inline uint8_t rt_inb(uint16_t port)
{
    uint8_t v;
    __asm__ volatile("inb %1, %0" : "=a"(v) : "dN"(port));
    return v;
}

/* BIOS tick count at 0040:006Ch (18.2 per second). */
uint32_t rt_ticks(void);
/* For timings: the tick count in the high bits and the timer's count within
 * the tick in the low 16 (1,193,182 units a second).  A call that finds
 * timer 0 in another mode puts it into mode 2, whose count falls once per
 * tick (mode 3 counts each tick twice); the tick rate stays the same. */
uint64_t rt_fine_time(void);

/* Files: flushes every open stream (exit and before a child runs). */
void rt_files_flush(void);
/* Binary read/write of n bytes at seg:off (off may pass 64 KB) through the
 * stream's buffer; the count moved. */
uint32_t rt_file_read_far(FILE* f, uint16_t seg, uint32_t off, uint32_t n);
uint32_t rt_file_write_far(FILE* f, uint16_t seg, uint32_t off, uint32_t n);

/* Heap: the highest address in use, and the end the heap may grow to. */
uintptr_t rt_heap_top(void);
void rt_heap_set_limit(uintptr_t end);

/* Start-up state: the program's PSP segment. */
extern uint16_t rt_psp;

#endif
