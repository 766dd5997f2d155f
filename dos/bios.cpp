/* bios.cpp -- the running BIOS's identity */
#include <string.h>

#include "dosrt.h"
#include "stages.h"
#include "tables.h"

// Reads the running BIOS's identity through a callback, turns the raw bytes into text and splits
// that into an Identity, each function calling the one above it.
static void ReadSystemBiosArea(uint16_t off, unsigned char* dst, uint16_t n, void*)
{
    rt_bios_read(off, dst, n);
}

void GetBiosInfo(unsigned char buf[IDENTITY_SIZE])
{
    // The reader ignores its last argument, so NULL serves as the context.
    FindBiosIdentity(ReadSystemBiosArea, NULL, buf);
}

void biosInfoToString(char text[IDENTITY_SIZE])
{
    unsigned char raw[IDENTITY_SIZE];
    GetBiosInfo(raw);
    IdentityToText(raw, text);
}

void ReadMachineIdentity(Identity* cur)
{
    char text[IDENTITY_SIZE];
    memset(text, 0, sizeof text);
    biosInfoToString(text);
    SplitIdentity(text, cur);
}
