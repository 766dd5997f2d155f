// Any bytes as the system BIOS area: the identity read from it, its text
// form and the record split from it stay inside their buffers, and every
// field of the record is ended inside its slot.  Two identities whose system
// ID fields differ never name the same system.
#include <stdlib.h>
#include <string.h>

#include <string>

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

// Field k (1..7) of an identity text as written, uncut: what follows its
// '$' up to the next one, within the 127 characters that are read.
std::string RawField(const char* text, int k)
{
    std::string f;
    int field = 0;
    for (int i = 0; i < IDENTITY_SIZE - 1 && text[i]; i++) {
        if (text[i] == '$') field++;
        else if (field == k) f += text[i];
    }
    return f;
}

void CheckSystemRule(const char* a, const char* b)
{
    Identity x, y;
    SplitIdentity(a, &x);
    SplitIdentity(b, &y);
    if (SameSystem(&x, &y) && RawField(a, 6) != RawField(b, 6)) abort();
    if (SameSystem(&x, &y) != SameSystem(&y, &x)) abort();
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
extern "C" int rt_break_seen(void) { return 0; }
extern "C" int rt_critical_seen(void) { return 0; }
extern "C" uint32_t rt_disk_free(uint32_t* cluster) { *cluster = 1; return 0xFFFFFFFFu; }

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

    // The machine's identity against the record's, and against itself.
    CheckSystemRule(text, field);
    CheckSystemRule(field, field);
    return 0;
}
