/* farmem.S -- copies between near memory and other segments
 *
 * All take cdecl 32-bit arguments (gcc's 16-bit mode): segment, offset,
 * then the rest; counts are below 64 KB.
 */
    .code16
    .section .text.farmem, "ax"

/* void rt_far_get(uint16_t seg, uint16_t off, void* dst, uint16_t n) */
    .globl rt_far_get
rt_far_get:
    pushl %esi
    pushl %edi
    pushw %ds
    movw 26(%esp), %cx          /* n */
    movw 22(%esp), %di          /* dst (ES = our segment) */
    movw 18(%esp), %si          /* off */
    movw 14(%esp), %ds          /* seg: last, as it moves DS */
    cld
    rep movsb
    popw %ds
    popl %edi
    popl %esi
    retl

/* void rt_far_put(uint16_t seg, uint16_t off, const void* src, uint16_t n) */
    .globl rt_far_put
rt_far_put:
    pushl %esi
    pushl %edi
    pushw %es
    movw 26(%esp), %cx
    movw 22(%esp), %si
    movw 18(%esp), %di
    movw 14(%esp), %es
    cld
    rep movsb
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

/* uint32_t rt_far_sum(uint16_t seg, uint16_t off, uint16_t n, uint32_t sum) */
    .globl rt_far_sum
rt_far_sum:
    pushl %esi
    pushw %ds
    movl 22(%esp), %edx         /* sum */
    movw 18(%esp), %cx
    movw 14(%esp), %si
    movw 10(%esp), %ds
    cld
    xorl %eax, %eax
    jcxz 2f
1:  lodsb
    addl %eax, %edx
    loop 1b
2:  popw %ds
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
