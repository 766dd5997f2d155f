/* metool.c -- a stand-in for the ME information tool.
 *
 * Prints a report: with MEVER set, one whose firmware line carries that
 * version; else the file MEREPORT.TXT as it stands; else one without a
 * firmware line.  Exits with the code in MERC (0 without it).
 *
 * MEINT=23 raises INT 23h as DOS does on a Ctrl-C, with the handler the
 * caller left in place; MEINT=24 raises INT 24h as DOS does on a
 * write-protected disk and writes the answer, and whether every other
 * register came back as it went in, to INT24.TXT.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "rt.h"

static void raise_interrupt(const char* which)
{
    struct rt_regs in, out;
    rt_initregs(&in);
    in.ax = 0x3900;                 /* a write; fail, retry, ignore allowed */
    in.di = 0;                      /* write-protected */
    in.bx = 0x1234;
    in.cx = 0x5678;
    in.dx = 0x9ABC;
    in.si = 0xDEF0;
    in.bp = 0x4321;
    if (strcmp(which, "23") == 0) {
        intcall(0x23, &in, &out);
        return;
    }
    intcall(0x24, &in, &out);
    FILE* f = fopen("INT24.TXT", "w");
    if (f == NULL) return;
    int kept = out.bx == in.bx && out.cx == in.cx && out.dx == in.dx && out.si == in.si && out.di == in.di &&
               out.bp == in.bp && out.ah == in.ah && out.ds == in.ds && out.es == in.es;
    fprintf(f, "al=%u kept=%d\n", out.al, kept);
    fclose(f);
}

int main(void)
{
    const char* raise = getenv("MEINT");   /* getenv's value lasts to its next call */
    if (raise) raise_interrupt(raise);
    const char* ver = getenv("MEVER");
    printf("Intel(R) ME information tool (stand-in)\n");
    if (ver) {
        printf("Ignition Runtime Image FW Version: %s\n", ver);
    } else {
        FILE* f = fopen("MEREPORT.TXT", "rb");
        if (f) {
            char buf[256];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
            fclose(f);
        }
    }
    printf("Done\n");
    const char* rc = getenv("MERC");
    return rc ? atoi(rc) : 0;
}
