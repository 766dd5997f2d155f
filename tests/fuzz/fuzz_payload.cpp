// Any bytes as a decompressed payload: the directory check never reads out
// of bounds, and what it accepts can be walked inside the payload.
#include <stdlib.h>
#include <string.h>

#include "payload.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 4) return 0;
    uint32_t count;
    memcpy(&count, data, 4);
    // The reader copies the directory out only once the count is known to fit.
    if (CheckPayloadCount(count, (uint32_t)size, 0) != PAYLOAD_OK) return 0;
    FileInfo* dir = (FileInfo*)malloc(count * sizeof(FileInfo) + 1);
    memcpy(dir, data + 4, count * sizeof(FileInfo));
    if (CheckPayloadDirectory(count, dir, (uint32_t)size, 0, nullptr) == PAYLOAD_OK) {
        uint64_t at = 4 + 300ull * count;
        for (uint32_t i = 0; i < count; i++) {
            at += dir[i].dwFileSize;
            if (at > size) abort();
            if (strnlen(dir[i].szFileName, 260) == 260) abort();
        }
    }
    free(dir);
    return 0;
}
