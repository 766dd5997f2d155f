// Any bytes as the system BIOS area: the identity read from it, its text
// form and the record split from it stay inside their buffers, and every
// field of the record is ended inside its slot.
#include <stdlib.h>
#include <string.h>

#include "dosrt.h"
#include "identity.h"
#include "stages.h"

namespace {

// Exactly 64 KB on the heap, so that a read past the area is caught.
unsigned char* g_area;

void CheckRecord(const BiosInfo& b)
{
    const char* f[] = {b.szTag, b.szItem2, b.szBiosVersion, b.szItem4, b.szItem5, b.szSystemId,
                       b.szHexWord};
    const size_t w[] = {10, 10, 10, 10, 10, 20, 10};
    for (int i = 0; i < 7; i++)
        if (strnlen(f[i], w[i]) == w[i]) abort();
}

}  // namespace

// The platform layer of this build: the area and no files.
extern "C" void rt_bios_read(uint16_t off, void* dst, uint16_t n)
{
    uint32_t first = 0x10000u - off < n ? 0x10000u - off : n;
    memcpy(dst, g_area + off, first);
    memcpy((unsigned char*)dst + first, g_area, n - first);
}
extern "C" int rt_file_exists(const char*) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (!g_area) g_area = (unsigned char*)malloc(0x10000);
    if (size < 2) return 0;
    // The first two bytes place the rest in the area, so that identities
    // across the segment's end are tried too.
    uint16_t at = (uint16_t)(data[0] | data[1] << 8);
    memset(g_area, 0, 0x10000);
    for (size_t i = 2; i < size && i - 2 < 0x10000; i++) g_area[(uint16_t)(at + i - 2)] = data[i];

    char text[IDENTITY_SIZE];
    memset(text, 0, sizeof text);
    biosInfoToString(text);
    if (strnlen(text, IDENTITY_SIZE) == IDENTITY_SIZE) abort();
    BiosInfo b;
    memset(&b, 0, sizeof b);
    strToStruct(text, &b);
    CheckRecord(b);

    // The same bytes as the option record's identity field.
    char field[IDENTITY_SIZE];
    memset(field, 0, sizeof field);
    memcpy(field, data + 2, size - 2 < sizeof field - 1 ? size - 2 : sizeof field - 1);
    memset(&b, 0, sizeof b);
    strToStruct(field, &b);
    CheckRecord(b);
    return 0;
}
