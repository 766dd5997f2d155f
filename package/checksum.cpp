/* checksum.cpp -- FileCheckSum over the C library's files */
#include "payload.h"

#include <stdio.h>

// Carries one 32-bit sum through 4096-byte blocks; StreamCheckSum starts at the file's current
// position and leaves closing to its caller, as FileCheckSum does.
uint32_t FileCheckSum(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (f == NULL) return 0;
    uint32_t sum = StreamCheckSum(f);
    fclose(f);
    return sum;
}

uint32_t StreamCheckSum(FILE* f)
{
    unsigned char buf[4096];
    uint32_t sum = 0;
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) sum = ByteSum(buf, (uint32_t)got, sum);
    return sum & 0xFFFFu;
}
