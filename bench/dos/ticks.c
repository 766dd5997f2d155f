/* ticks.c -- prints the BIOS tick count (18.2 a second), for timings
 * measured inside DOS: TICKS >T0.TXT before a program, and again after. */
#include <stdio.h>

#include "rt.h"

int main(void)
{
    printf("%lu\n", (unsigned long)rt_ticks());
    return 0;
}
