/* ticks.c -- prints the time inside DOS in timer units (1,193,182 a
 * second): TICKS >T0.TXT before a program, and again after. */
#include <stdio.h>

#include "rt.h"

int main(void)
{
    uint64_t t = rt_fine_time();
    printf("%lu %u\n", (unsigned long)(t >> 16), (unsigned)(t & 0xFFFF));
    return 0;
}
