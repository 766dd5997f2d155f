/* mecheck.cpp -- the machine's ME firmware version, from the ME tool */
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
    if (rt_system(ME_COMMAND_DOS) != 0) {
        printf("\n'" ME_COMMAND_DOS "' run fail.\n");
        return;
    }
    rt_delay_ms(10);
    /* The check's other texts begin without a line feed, unlike the rest
     * of the program's: the lines as users know them. */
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
