/* plant.c -- puts a BIOS identity where the test build of the DOS program
 * looks for it: PLANT FILE OFFSET clears the first 32 KB of the test segment
 * and copies FILE there at OFFSET (hexadecimal).  DOSBox keeps their contents
 * for the later programs of the same session.  Its upper memory blocks
 * begin at D000h, right behind those 32 KB of C800h: writing there would
 * break the chain of memory blocks that LH and DOS walk.
 */
#include <stdio.h>
#include <stdlib.h>

#include "rt.h"

#ifndef RT_BIOS_SEG
#define RT_BIOS_SEG 0xC800
#endif

enum { SPAN = 0x8000 };

int main(int argc, char** argv)
{
    if (argc != 3) {
        printf("usage: PLANT FILE OFFSET\n");
        return 2;
    }
    unsigned long at = strtoul(argv[2], NULL, 16);
    FILE* f = fopen(argv[1], "rb");
    if (f == NULL || at >= SPAN) return 1;
    static unsigned char data[4096];
    size_t n = fread(data, 1, sizeof data, f);
    fclose(f);
    if (at + n > SPAN) return 1;
    rt_far_fill(RT_BIOS_SEG, 0, 0, SPAN);
    rt_far_put(RT_BIOS_SEG, (uint16_t)at, data, (uint16_t)n);
    static unsigned char back[4096];
    rt_far_get(RT_BIOS_SEG, (uint16_t)at, back, (uint16_t)n);
    for (size_t i = 0; i < n; i++)
        if (back[i] != data[i]) return 3;   /* the segment does not keep writes */
    return 0;
}
