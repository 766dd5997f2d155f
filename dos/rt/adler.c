/* adler.c -- zlib's Adler-32 check in a short loop: the unrolled one of
 * zlib's own adler32.c takes about 1 KB of the 64 KB segment. */
#include "zutil.h"

/* The largest run of bytes whose sums cannot pass 32 bits before the
 * modulo (5552, as zlib counts it). */
enum { ADLER_BASE = 65521, ADLER_RUN = 5552 };

uLong ZEXPORT adler32_z(uLong adler, const Bytef* buf, z_size_t len)
{
    uLong a = adler & 0xFFFF, b = adler >> 16;
    if (buf == Z_NULL) return 1;
    while (len) {
        z_size_t n = len < ADLER_RUN ? len : ADLER_RUN;
        len -= n;
        do {
            a += *buf++;
            b += a;
        } while (--n);
        a %= ADLER_BASE;
        b %= ADLER_BASE;
    }
    return a | b << 16;
}

uLong ZEXPORT adler32(uLong adler, const Bytef* buf, uInt len)
{
    return adler32_z(adler, buf, len);
}
