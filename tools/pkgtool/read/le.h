/* le.h -- little-endian fields in byte buffers, and the 64-bit layout
 * arithmetic and hex text the PE reader and writer share */
#ifndef PKGTOOL_LE_H
#define PKGTOOL_LE_H

#include <stdint.h>
#include <stdio.h>

#include <string>

static inline uint32_t Get16(const uint8_t* p) { return (uint32_t)(p[0] | p[1] << 8); }
static inline uint32_t Get32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline void Put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
static inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
/* Layout arithmetic is done in 64 bits; a PE's fields hold 32. */
static inline uint64_t AlignUp(uint64_t v, uint64_t a) { return a ? (v + a - 1) / a * a : v; }
static const uint64_t k4GB = 0x100000000ull;

/* "0x1A2B", as messages show offsets and sizes. */
static inline std::string Hex(uint64_t v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "0x%llX", (unsigned long long)v);
    return buf;
}

#endif
