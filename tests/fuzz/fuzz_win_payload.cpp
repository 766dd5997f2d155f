// Any bytes as a payload the Windows program read whole: its check ends
// with a message or a count, and the split's walk over an accepted payload
// keeps every entry's data inside the buffer (the buffer is exactly the
// payload's size, so a byte past it is caught).
#include <stdlib.h>
#include <string.h>

#include "decisions.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size == 0) return 0;   // refused before the check (no data)
    unsigned char* payload = (unsigned char*)malloc(size);
    memcpy(payload, data, size);
    uint32_t count = 0;
    const char* refusal = CheckLoadedPayload(payload, (uint32_t)size, &count);
    if (refusal == nullptr) {
        PayloadWalk walk;
        StartPayloadWalk(&walk, payload, count);
        const FileInfo* fi;
        const unsigned char* bytes;
        uint32_t seen = 0, sum = 0;
        while (NextPayloadEntry(&walk, &fi, &bytes)) {
            if (strnlen(fi->szFileName, PAYLOAD_NAME_MAX) == PAYLOAD_NAME_MAX) abort();
            sum = ByteSum(bytes, fi->dwFileSize, sum);
            seen++;
        }
        if (seen != count) abort();
        (void)sum;
    } else if (*refusal == 0) {
        abort();
    }
    free(payload);
    return 0;
}
