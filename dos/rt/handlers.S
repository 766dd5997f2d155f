/* handlers.S -- the program's Ctrl-C/Ctrl-Break (INT 23h) and critical-error
 * (INT 24h) handlers
 *
 * INT 23h only notes the break and returns by IRET, so DOS goes on with the
 * call it was in; the program looks at the note where it can stop cleanly.
 * INT 24h runs on DOS's stack with DS anywhere: it moves to a small stack of
 * its own in our segment (the bottom of the program's stack, link.ld), asks
 * rt_critical_entry(ax, di) for the answer and returns it in AL, every other
 * register as it was.
 */
    .code16
    .section .text.handlers, "ax"
    .globl rt_int23
rt_int23:
    movb $1, %cs:rt_break_flag
    iret

    .globl rt_int24
rt_int24:
    cli
    movw %ss, %cs:int24_ss
    movw %sp, %cs:int24_sp
    pushw %cs
    popw %ss
    movl $__int24_stack_top, %esp
    pushal
    pushw %ds
    pushw %es
    pushw %cs
    popw %ds
    pushw %cs
    popw %es
    cld
    movzwl %ax, %eax
    movzwl %di, %edx            /* -mregparm=3: eax, edx */
    calll rt_critical_entry
    movb %al, int24_al
    popw %es
    popw %ds
    popal
    movb %cs:int24_al, %al
    movw %cs:int24_ss, %ss
    movw %cs:int24_sp, %sp
    iret

    .section .bss.handlers, "aw", @nobits
    .balign 4
int24_ss: .skip 2
int24_sp: .skip 2
int24_al: .skip 1

    .section .note.GNU-stack, "", @progbits
