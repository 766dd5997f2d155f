/* cmdline.cpp -- the text after the program's name */
#include "cmdline.h"

namespace framework {

const char* ArgumentsOf(const char* line)
{
    if (line == nullptr) return "";
    const char* p = line;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') p++;
        if (*p == '"') p++;
    } else {
        while (*p && *p != ' ' && *p != '\t') p++;
    }
    return p;
}

}  // namespace framework
