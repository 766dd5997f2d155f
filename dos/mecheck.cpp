/* mecheck.cpp -- the ME firmware version check */
#include <string.h>

#include "dosrt.h"
#include "mever.h"
#include "stages.h"
#include "tables.h"

void GetMEVersion(uint16_t cur[4])
{
    /* This run replaces the report from here on.  Through the interpreter:
     * the tool's output is redirected into it. */
    const char* report = kWorkFiles[WORK_MEVER];
    remove(report);
    OwnWorkFile(WORK_MEVER);
    if (rt_system("MEinfo.exe >MeVer.txt") != 0) {
        printf("\n'MEinfo.exe >MeVer.txt' run fail.\n");
        return;
    }
    rt_delay_ms(10);
    FILE* f = fopen(report, "r");
    if (f == NULL) {
        printf("Can't open MeVer.txt file.\n");
        return;
    }
    char line[ME_LINE_SIZE], version[ME_CURRENT_SIZE];
    int found = 0;
    while (!found && fgets(line, sizeof line, f) != NULL) found = MeVersionFromLine(line, version);
    fclose(f);
    if (!found) {
        printf("There is not FW version in MeVer.txt file.\n");
        return;
    }
    VerStrtoInt(version, cur);
}

int16_t CheckMEVersion(const SetInfo* si, const DosFlags* f)
{
    uint16_t cur[4] = {0, 0, 0, 0}, nw[4] = {0, 0, 0, 0};
    GetMEVersion(cur);
    if (f->DEBUG) printf("ME new version : %s\n", si->szMEVersion);
    VerStrtoInt(si->szMEVersion, nw);
    int16_t result;
    Verdict v;
    if (DecideMEUpdate(cur, nw, f, &result, &v)) {
        printf("The old ME version : %d.%d.%d.%d\n", cur[0], cur[1], cur[2], cur[3]);
        printf("The new ME version : %d.%d.%d.%d\n", nw[0], nw[1], nw[2], nw[3]);
        if (v.message) printf("%s", v.message);
    }
    return v.proceed;
}
