/* adler.c -- zlib's Adler-32 check in a few string instructions: the
 * unrolled C of zlib's own adler32.c takes about 1 KB of the 64 KB
 * segment, this 243 bytes, and it takes fewer instructions a byte. */
#include "zutil.h"

/* The largest run of bytes whose sums cannot pass 32 bits before the
 * modulo (5552, as zlib counts it). */
enum { ADLER_BASE = 65521, ADLER_RUN = 5552 };

/* One byte: into AL, onto the first sum (%0), that onto the second (%1). */
#define ADLER_BYTE "lodsb\n\taddl %%eax, %0\n\taddl %0, %1\n\t"

uLong ZEXPORT adler32_z(uLong adler, const Bytef* buf, z_size_t len)
{
    uLong a = adler & 0xFFFF, b = adler >> 16;
    if (buf == Z_NULL) return 1;
    while (len) {
        z_size_t n = len < ADLER_RUN ? len : ADLER_RUN;
        len -= n;
        /* LODSB reads DS:SI (the program's one segment) into AL, the rest
         * of EAX stays 0; LOOP counts CX down.  The bytes past a multiple
         * of 4 one at a time, then four a step: 3.25 instructions a byte. */
        uLong byte = 0;
        z_size_t odd = n & 3;
        n >>= 2;
        if (odd)
            __asm__ volatile("1:\n\t" ADLER_BYTE "loop 1b"
                             : "+r"(a), "+r"(b), "+S"(buf), "+c"(odd), "+a"(byte) : : "memory", "cc");
        if (n)
            __asm__ volatile("1:\n\t" ADLER_BYTE ADLER_BYTE ADLER_BYTE ADLER_BYTE "loop 1b"
                             : "+r"(a), "+r"(b), "+S"(buf), "+c"(n), "+a"(byte) : : "memory", "cc");
        a %= ADLER_BASE;
        b %= ADLER_BASE;
    }
    return a | b << 16;
}

uLong ZEXPORT adler32(uLong adler, const Bytef* buf, uInt len)
{
    return adler32_z(adler, buf, len);
}
