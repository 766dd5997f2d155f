/* crt0.S -- program entry
 *
 * DOS enters with CS = DS = ES = SS = PSP (the header's e_cs and e_ss are
 * FFF0h), IP = 0100h and SP at the top of our stack.  Code made by gcc in
 * 16-bit mode addresses through ESP, so its upper half must be zero.
 */
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cli
    movzwl %sp, %esp
    sti
    cld
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll rt_start              /* does not return */
1:  hlt
    jmp 1b

    .section .note.GNU-stack, "", @progbits
