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

void ApplyIdentityRules(const BiosInfo* newInfo, const DosFlags* f)
{
    char text[IDENTITY_SIZE];
    memset(text, 0, sizeof text);
    biosInfoToString(text);
    BiosInfo cur;
    memset(&cur, 0, sizeof cur);
    strToStruct(text, &cur);

    if (!f->FORCETYPE && strcmp(cur.szSystemId, newInfo->szSystemId) != 0) {
        printf("\nThe current system ID:%s", cur.szSystemId);
        printf("\nThe new system ID:%s", newInfo->szSystemId);
        printf("%s", kMsgSystemIdDiffers);
        DeleteFiles(1);
        exit(1);
    }
    printf("\nThe old BIOS version:%s", cur.szBiosVersion);
    printf("\nThe new BIOS version:%s", newInfo->szBiosVersion);
    Verdict v = VersionDecision(compareVeltrixVersion(newInfo->szBiosVersion, cur.szBiosVersion),
                                f->FACTORY, f->FORCEIT);
    if (v.message) printf("%s", v.message);
    if (!v.proceed) {
        DeleteFiles(1);
        exit(0);
    }
}
