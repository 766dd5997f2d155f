/* metool.c -- a stand-in for the ME information tool.
 *
 * Prints a report: with MEVER set, one whose firmware line carries that
 * version; else the file MEREPORT.TXT as it stands; else one without a
 * firmware line.  Exits with the code in MERC (0 without it).
 */
#include <stdio.h>
#include <stdlib.h>

int main(void)
{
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
