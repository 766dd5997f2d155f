/* mever.cpp -- ME firmware versions */
#include "mever.h"

#include <stddef.h>
#include <string.h>

/* Five characters a slot: the most digits a 16-bit component has. */
void VerStrtoInt(const char* text, uint16_t ver[4])
{
    char slot[4][6];
    memset(slot, 0, sizeof slot);
    int comp = 1, pos = 0;
    for (int i = 0; i < ME_TEXT_MAX && text[i]; i++) {
        if (text[i] == '.') {
            comp++;
            pos = 0;
        } else if (comp <= 4 && pos < 5) {
            slot[comp - 1][pos++] = text[i];
        }
    }
    for (int c = 0; c < 4; c++) {
        uint32_t n = 0;
        for (const char* s = slot[c]; *s >= '0' && *s <= '9'; s++) n = n * 10 + (uint32_t)(*s - '0');
        ver[c] = (uint16_t)n;
    }
}

/* A new version of 0.0.0.0 is a record that names none: -2, which no
 * decision takes for an update. */
int16_t CompareMEVersion(const uint16_t cur[4], const uint16_t nw[4])
{
    if ((nw[0] | nw[1] | nw[2] | nw[3]) == 0) return -2;
    for (int i = 0; i < 4; i++)
        if (nw[i] != cur[i]) return nw[i] > cur[i] ? 1 : -1;
    return 0;
}

/* No row stops the run: the decision only adds or leaves out " /MEUF",
 * and the BIOS is flashed either way. */
Verdict MeDecision(int16_t result, int16_t forceit)
{
    switch (result) {
    case 1:
        return {NULL, 1};
    case 0:
        if (forceit) return {"FORCEIT is checked,You are trying to write a same ME version to the system!\n", 1};
        return {NULL, 0};
    case -1:
        if (forceit) return {"FORCEIT is checked, The new ME version is low, It will be flashed.\n", 1};
        return {NULL, 0};
    default:
        return {NULL, 0};
    }
}


/* The key only at the line's start and in its letter case (the Windows
 * program finds it anywhere in a line): each front end reads its own tool's
 * report as it always has.  The line end comes along into version;
 * VerStrtoInt reads only leading digits. */
int MeVersionFromLine(const char* line, char version[ME_CURRENT_SIZE])
{
    static const char kKey[] = ME_REPORT_KEY;
    if (strncmp(line, kKey, sizeof kKey - 1) != 0) return 0;
    memset(version, 0, ME_CURRENT_SIZE);
    if (strlen(line) > ME_VERSION_COLUMN) strncpy(version, line + ME_VERSION_COLUMN, ME_CURRENT_SIZE - 1);
    return 1;
}
