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

    IdentityDecision d = DecideIdentity(&cur, newId, f);
    if (d.step == ID_SYSTEM_REFUSED) {
        printf("\nThe current system ID:%s", cur.info.szSystemId);
        printf("\nThe new system ID:%s", newId->info.szSystemId);
        printf("%s", kMsgSystemIdDiffers);
        DeleteFiles(1);
        exit(d.exitCode);
    }
    printf("\nThe old BIOS version:%s", cur.info.szBiosVersion);
    printf("\nThe new BIOS version:%s", newId->info.szBiosVersion);
    if (d.version.message) printf("%s", d.version.message);
    if (d.step == ID_VERSION_REFUSED) {
        DeleteFiles(1);
        exit(d.exitCode);
    }
}
