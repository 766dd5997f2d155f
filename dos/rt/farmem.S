/* farmem.S -- copies between near memory and other segments
 *
 * All take cdecl 32-bit arguments (gcc's 16-bit mode): segment, offset,
 * then the rest; counts are below 64 KB.
 */
    .code16
    .section .text.farmem, "ax"

/* The three copies share one frame: ESI, EDI, ES and DS saved (12 bytes
 * and the 4-byte return address), arguments from 16(%esp) on. */

/* void rt_far_get(uint16_t seg, uint16_t off, void* dst, uint16_t n) */
    .globl rt_far_get
rt_far_get:
    pushl %esi
    pushl %edi
    pushw %es
    pushw %ds
    movw 28(%esp), %cx          /* n */
    movw 24(%esp), %di          /* dst (ES = our segment) */
    movw 20(%esp), %si          /* off */
    movw 16(%esp), %ds          /* seg: last, as it moves DS */
    jmp 1f

/* void rt_far_put(uint16_t seg, uint16_t off, const void* src, uint16_t n) */
    .globl rt_far_put
rt_far_put:
    pushl %esi
    pushl %edi
    pushw %es
    pushw %ds
    movw 28(%esp), %cx
    movw 24(%esp), %si
    movw 20(%esp), %di
    movw 16(%esp), %es
    jmp 1f

/* void rt_far_copy(uint16_t dseg, uint16_t doff, uint16_t sseg, uint16_t soff, uint16_t n) */
    .globl rt_far_copy
rt_far_copy:
    pushl %esi
    pushl %edi
    pushw %es
    pushw %ds
    movw 32(%esp), %cx          /* n */
    movw 20(%esp), %di          /* doff */
    movw 16(%esp), %es          /* dseg */
    movw 28(%esp), %si          /* soff */
    movw 24(%esp), %ds          /* sseg: last, as it moves DS */
1:  cld
    rep movsb
    popw %ds
    popw %es
    popl %edi
    popl %esi
    retl

/* void rt_far_fill(uint16_t seg, uint16_t off, uint8_t value, uint16_t n) */
    .globl rt_far_fill
rt_far_fill:
    pushl %edi
    pushw %es
    movw 22(%esp), %cx
    movb 18(%esp), %al
    movw 14(%esp), %di
    movw 10(%esp), %es
    cld
    rep stosb
    popw %es
    popl %edi
    retl

/* uint32_t rt_far_sum(uint16_t seg, uint16_t off, uint16_t n, uint32_t sum)
 * Four bytes a step: the bytes of each dword go into the 16-bit lanes of
 * EBX (bytes 0 and 2, and through EBP bytes 1 and 3), at most 510 a lane a step; the lanes
 * are added into the sum every 128 dwords, before they can overflow. */
    .globl rt_far_sum
rt_far_sum:
    pushl %esi
    pushl %edi
    pushl %ebx
    pushl %ebp
    pushw %ds
    movl 34(%esp), %edx         /* sum */
    movw 30(%esp), %di          /* n */
    movw 26(%esp), %si
    movw 22(%esp), %ds
    cld
1:  movw %di, %cx
    shrw $2, %cx                /* whole dwords left */
    jcxz 4f
    cmpw $128, %cx
    jbe 2f
    movw $128, %cx
2:  subw %cx, %di
    subw %cx, %di
    subw %cx, %di
    subw %cx, %di
    xorl %ebx, %ebx
3:  lodsl
    movl %eax, %ebp
    andl $0x00FF00FF, %eax
    shrl $8, %ebp
    andl $0x00FF00FF, %ebp
    addl %eax, %ebx
    addl %ebp, %ebx
    loop 3b
    movzwl %bx, %eax            /* the two lanes into the sum */
    addl %eax, %edx
    shrl $16, %ebx
    addl %ebx, %edx
    jmp 1b
4:  movw %di, %cx               /* the last 0..3 bytes */
    xorl %eax, %eax
    jcxz 6f
5:  lodsb
    addl %eax, %edx
    loop 5b
6:  popw %ds
    popl %ebp
    popl %ebx
    popl %edi
    popl %esi
    movl %edx, %eax
    retl

/* uint16_t rt_far_find(uint16_t seg, uint16_t off, uint16_t n, uint8_t c) */
    .globl rt_far_find
rt_far_find:
    pushl %edi
    pushw %es
    movw 18(%esp), %cx          /* n */
    movw %cx, %dx
    movb 22(%esp), %al
    movw 14(%esp), %di
    movw 10(%esp), %es
    cld
    jcxz 1f
    repne scasb
    jne 1f
    incw %cx                    /* found: index = n - cx - 1 */
    subw %cx, %dx
1:  movzwl %dx, %eax
    popw %es
    popl %edi
    retl

    .section .note.GNU-stack, "", @progbits
