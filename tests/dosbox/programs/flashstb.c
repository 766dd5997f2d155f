/* flashstb.c -- a stand-in for the DOS flash utility.
 *
 * Appends to FLASHLOG.TXT what it was started with: its command tail, the
 * names in its two FCBs (drive number, then name and extension), the largest
 * free memory block DOS offers it, whether the image its first argument
 * names is there, and the time at its start (ticks, then timer units within
 * the tick).  Exits with the code in FLASHRC (0 without it).
 */
#include <stdio.h>
#include <stdlib.h>

#include "dosrt.h"
#include "rt.h"

int main(int argc, char** argv)
{
    uint64_t now = rt_fine_time();
    struct rt_regs r;
    rt_initregs(&r);
    r.ah = 0x48;
    r.bx = 0xFFFF;                  /* too much: DOS answers with the largest */
    rt_dos(&r);
    FILE* f = fopen("FLASHLOG.TXT", "a");
    if (f == NULL) return 99;
    fprintf(f, "tail=[%s]\n", rt_command_tail());
    char fcb[2][13];
    for (int i = 0; i < 2; i++) {
        rt_far_get(rt_psp, (uint16_t)(0x5C + 0x10 * i), fcb[i], 12);
        fcb[i][0] = (char)('0' + fcb[i][0]);
        fcb[i][12] = 0;
    }
    fprintf(f, "fcb=[%s][%s]\n", fcb[0], fcb[1]);
    fprintf(f, "free=%lu\n", (unsigned long)r.bx * 16);
    if (argc > 1) fprintf(f, "image=%s %s\n", argv[1], rt_file_exists(argv[1]) ? "present" : "missing");
    fprintf(f, "ticks=%lu %u\n", (unsigned long)(now >> 16), (unsigned)(now & 0xFFFF));
    uint16_t parent;
    rt_far_get(rt_psp, 0x16, &parent, 2);
    for (int v = 0x23; v <= 0x24; v++) {
        rt_initregs(&r);
        r.ax = (uint16_t)(0x3500 | v);
        intcall(0x21, &r, &r);
        fprintf(f, "int%02x=%s\n", v, r.es == parent ? "ours" : "dos");
    }
    fclose(f);
    const char* rc = getenv("FLASHRC");
    return rc ? atoi(rc) : 0;
}
