/* setinfo.cpp -- markers and the option record copy */
#include "setinfo.h"

#include <string.h>

/* Each marker byte XOR 0xA5; the key is read through a volatile so that the
 * compiler cannot fold the plain text back into the program. */
static const unsigned char kMaskedMarkers[MARKER_COUNT][MARKER_LEN] = {
    {0x81, 0xFA, 0xE1, 0xEA, 0xF6, 0xFA, 0xFA, 0xE0, 0xFD, 0xE0, 0xFA, 0x81},
    {0x81, 0xFA, 0xE7, 0xEC, 0xEB, 0xFA, 0xE3, 0xEC, 0xE9, 0xE0, 0xFA, 0x81},
    {0x81, 0xFA, 0xFA, 0xEA, 0xF5, 0xF1, 0xEC, 0xEA, 0xEB, 0xFA, 0xFA, 0x81},
};
static volatile unsigned char g_markerKey = 0xA5;

void MakeMarker(int id, char out[MARKER_LEN])
{
    unsigned char key = g_markerKey;
    for (int i = 0; i < MARKER_LEN; i++)
        out[i] = (char)(kMaskedMarkers[id][i] ^ key);
}

int MatchMarker(const unsigned char* p)
{
    unsigned char key = g_markerKey;
    if (p[0] != (unsigned char)(kMaskedMarkers[0][0] ^ key)) return -1;
    for (int id = 0; id < MARKER_COUNT; id++) {
        int i = 1;
        while (i < MARKER_LEN && p[i] == (unsigned char)(kMaskedMarkers[id][i] ^ key)) i++;
        if (i == MARKER_LEN) return id;
    }
    return -1;
}

uint32_t CopyOptionRecord(const void* block, uint32_t size, SetInfo* out)
{
    if (block == 0 || size == 0) return 0;
    memset(out, 0, sizeof *out);
    if (size > BLOCK_HEADER_SIZE) {
        uint32_t n = size - BLOCK_HEADER_SIZE;
        if (n > sizeof *out) n = sizeof *out;
        memcpy(out, (const unsigned char*)block + BLOCK_HEADER_SIZE, n);
    }
    return out->dwOption;
}
