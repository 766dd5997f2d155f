// Any bytes as the report the ME tool writes, read by the Windows program
// (MeVersionFromReport): a version it finds is a terminated text inside
// the buffer, from the first line holding the key; without one the buffer
// is untouched.
#include <stdlib.h>
#include <string.h>

#include "decisions.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const size_t kOut[] = {1, 8, 260};
    for (size_t n : kOut) {
        char out[262];
        memset(out, 'U', sizeof out);
        int found = MeVersionFromReport((const char*)data, size, out, n);
        if (out[n] != 'U' || out[n + 1] != 'U') abort();   // nothing past the size given
        if (found && memchr(out, 0, n) == NULL) abort();
        if (!found)
            for (size_t i = 0; i < n; i++)
                if (out[i] != 'U') abort();
        if (found && memmem(data, size, kMeVerKey, strlen(kMeVerKey)) == NULL) abort();
    }
    return 0;
}
