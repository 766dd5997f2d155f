/* zalloc.c -- zlib's default allocator, over the near heap */
#include "zutil.h"

voidpf ZLIB_INTERNAL zcalloc(voidpf opaque, unsigned items, unsigned size)
{
    (void)opaque;
    if (size && items > 0xFF00u / size) return Z_NULL;
    return malloc(items * size);
}

void ZLIB_INTERNAL zcfree(voidpf opaque, voidpf ptr)
{
    (void)opaque;
    free(ptr);
}
