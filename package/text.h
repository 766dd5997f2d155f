/* text.h -- letter case as DOS and Windows names and switches ignore it */
#ifndef FLASHPACK_TEXT_H
#define FLASHPACK_TEXT_H

#include <stddef.h>

static inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

/* Whether the first n characters of a and b are equal, ASCII letter case
 * ignored; a terminator both share ends the comparison early. */
static inline int EqualIgnoringCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return 0;
        if (a[i] == 0) break;
    }
    return 1;
}

#endif
