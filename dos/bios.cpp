/* bios.cpp -- the running BIOS's identity and the identity and version check */
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "stages.h"
#include "tables.h"

static void ReadSystemBiosArea(uint16_t off, unsigned char* dst, uint16_t n, void*)
{
    rt_bios_read(off, dst, n);
}

void GetBiosInfo(unsigned char buf[IDENTITY_SIZE])
{
    FindBiosIdentity(ReadSystemBiosArea, NULL, buf);
}

void biosInfoToString(char text[IDENTITY_SIZE])
{
    unsigned char raw[IDENTITY_SIZE];
    GetBiosInfo(raw);
    IdentityToText(raw, text);
}

void ApplyIdentityRules(const Identity* newId, const DosFlags* f)
{
    char text[IDENTITY_SIZE];
    memset(text, 0, sizeof text);
    biosInfoToString(text);
    Identity cur;
    SplitIdentity(text, &cur);

    int16_t result;
    Verdict v;
    int16_t step = DecideIdentity(&cur, newId, f, &result, &v);
    if (step == ID_SYSTEM_REFUSED) {
        printf("\nThe current system ID:%s", cur.info.szSystemId);
        printf("\nThe new system ID:%s", newId->info.szSystemId);
        printf("%s", kMsgSystemIdDiffers);
        DeleteFiles(1);
        exit(step);
    }
    printf("\nThe old BIOS version:%s", cur.info.szBiosVersion);
    printf("\nThe new BIOS version:%s", newId->info.szBiosVersion);
    if (v.message) printf("%s", v.message);
    if (step != ID_PROCEED) {
        DeleteFiles(1);
        exit(step);
    }
}
