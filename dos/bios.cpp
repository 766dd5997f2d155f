/* bios.cpp -- the running BIOS's identity and the identity and version check */
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "stages.h"
#include "tables.h"

void GetBiosInfo(unsigned char buf[IDENTITY_SIZE])
{
    enum { STEP = 128 };
    unsigned char w[STEP + 2];
    memset(buf, 0, IDENTITY_SIZE);
    /* The first "$QK" at offsets 0..FFFEh; none leaves the identity empty. */
    uint32_t at = 0x10000UL;
    for (uint32_t off = 0; off < 0xFFFFUL && at > 0xFFFFUL; off += STEP) {
        rt_bios_read((uint16_t)off, w, sizeof w);
        for (uint32_t i = 0; i < STEP && off + i < 0xFFFFUL; i++)
            if (w[i] == '$' && w[i + 1] == 'Q' && w[i + 2] == 'K') {
                at = off + i;
                break;
            }
    }
    if (at > 0xFFFFUL) return;
    /* Up to the first pair of zero bytes, at most 127 bytes. */
    unsigned char id[IDENTITY_SIZE];
    rt_bios_read((uint16_t)at, id, sizeof id);
    for (int n = 0; n < IDENTITY_SIZE - 1; n++) {
        if (id[n] == 0 && id[n + 1] == 0) break;
        buf[n] = id[n];
    }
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

    if (!f->FORCETYPE && !SameSystem(&cur, newId)) {
        printf("\nThe current system ID:%s", cur.info.szSystemId);
        printf("\nThe new system ID:%s", newId->info.szSystemId);
        printf("%s", kMsgSystemIdDiffers);
        DeleteFiles(1);
        exit(1);
    }
    printf("\nThe old BIOS version:%s", cur.info.szBiosVersion);
    printf("\nThe new BIOS version:%s", newId->info.szBiosVersion);
    Verdict v = VersionDecision(CompareIdentityVersions(newId, &cur), f->FACTORY, f->FORCEIT);
    if (v.message) printf("%s", v.message);
    if (!v.proceed) {
        DeleteFiles(1);
        exit(0);
    }
}
