// Any text as an option word (--option, option = in a settings file): it
// reads as a word or is refused with a reason; a word it reads is written
// back by FormatOptionWord as text that reads as the same word.
#include <stdlib.h>

#include <string>

#include "rules.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    std::string text((const char*)data, size), why;
    uint32_t word = 0;
    if (!ParseOptionWord(text, &word, &why)) {
        if (why.empty()) abort();
        return 0;
    }
    uint32_t again = 0;
    if (!ParseOptionWord(FormatOptionWord(word), &again, &why) || again != word) abort();
    return 0;
}
