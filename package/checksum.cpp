/* checksum.cpp -- FileCheckSum over the C library's files */
#include "payload.h"

#include <stdio.h>

uint32_t FileCheckSum(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (f == NULL) return 0;
    unsigned char buf[4096];
    uint32_t sum = 0;
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) sum = ByteSum(buf, (uint32_t)got, sum);
    fclose(f);
    return sum & 0xFFFFu;
}
