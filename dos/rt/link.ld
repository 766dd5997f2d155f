/* link.ld -- a tiny-model MZ program (CS = DS = SS = PSP, code at 0100h)
 *
 * The 64-byte MZ header is written here, so `objcopy -O binary` gives the
 * finished program.  Memory, from the PSP up: code and data, bss, the stack,
 * then the near heap to the end of the 64 KB segment.  The header asks DOS
 * for exactly those 64 KB (minalloc = maxalloc).  e_cs = e_ss = FFF0h, which
 * DOS adds to PSP + 10h.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    .mzheader 0xC0 : {
        SHORT(0x5A4D)                           /* "MZ" */
        SHORT(__file_size % 512)                /* e_cblp */
        SHORT((__file_size + 511) / 512)        /* e_cp */
        SHORT(0)                                /* e_crlc */
        SHORT(4)                                /* e_cparhdr */
        SHORT(__extra_para)                     /* e_minalloc */
        SHORT(__extra_para)                     /* e_maxalloc */
        SHORT(0xFFF0)                           /* e_ss */
        SHORT(__stack_top)                      /* e_sp */
        SHORT(0)                                /* e_csum */
        SHORT(0x100)                            /* e_ip */
        SHORT(0xFFF0)                           /* e_cs */
        SHORT(0x40)                             /* e_lfarlc */
        SHORT(0)                                /* e_ovno */
        . = 0x3C;
        LONG(0)                                 /* e_lfanew */
    }
    .text 0x100 : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(16) {
        /* A whole run of the DOS program, the engine's included, takes less
         * than 1 KB (measured in DOSBox with the stack filled beforehand);
         * the rest is room for interrupt handlers that run on it.  The
         * lowest 256 bytes, which the program's own use never reaches, are
         * the critical-error handler's stack (handlers.S). */
        __int24_stack_top = . + 0x100;
        . += 0x600;
        __stack_top = .;
    }
    __heap_start = .;

    __file_size = __image_end - 0x100 + 0x40;
    __extra_para = 0x1000 - 0x10 - (__image_end - 0x100 + 15) / 16;

    /DISCARD/ : { *(.note*) *(.comment*) *(.eh_frame*) }
}

/* The engine's two 4 KB buffers, the inflater (7,120 bytes and a 1 KB
 * window) and the stream record (56), each with its 4-byte block header,
 * must fit the heap at the same time: 16,408 bytes; 96 more for rounding.
 * The files' buffers are far blocks (file.c). */
ASSERT(0xFFF0 - __heap_start >= 16504, "program too big: less than 16,504 bytes of near heap left for the engine")
