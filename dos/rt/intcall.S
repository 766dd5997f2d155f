/* intcall.S -- the one place that issues interrupts
 *
 * void intcall(uint8_t int_no, const struct rt_regs* in, struct rt_regs* out)
 * Loads every register from *in, issues the interrupt, stores every register
 * into *out (when out is not NULL).  Segment registers are restored on return.
 */
    .code16
    .section .text.intcall, "ax"
    .globl intcall
    .type intcall, @function
intcall:
    pushfl
    pushw %fs
    pushw %gs
    pushw %ds
    pushw %es
    pushal                      /* 44 bytes saved; args at 48, 52, 56 */
    movb 48(%esp), %al
    cmpb %al, 3f+1
    je 1f
    movb %al, 3f+1              /* patch the interrupt number */
    jmp 1f                      /* and flush the prefetch queue */
1:
    movl 52(%esp), %esi
    subl $44, %esp
    movw %sp, %di
    movw $11, %cx
    cld
    rep movsl                   /* *in onto the stack */
    popal
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popfl
3:  int $0
    pushfl
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushal
    movw %cs, %ax               /* the call may have left DS/ES elsewhere */
    movw %ax, %ds
    movw %ax, %es
    cld
    movl 100(%esp), %edi
    andl %edi, %edi
    jz 4f
    movw %sp, %si
    movw $11, %cx
    rep movsl                   /* the registers into *out */
4:
    addl $44, %esp
    popal
    popw %es
    popw %ds
    popw %gs
    popw %fs
    popfl
    retl
    .size intcall, .-intcall

    .section .note.GNU-stack, "", @progbits
