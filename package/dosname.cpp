/* dosname.cpp -- the name DOS opens for a file name */
#include "dosname.h"

#include <string.h>

#include "text.h"

// Reduces names to the form DOS opens, so SameDosFile can compare two spellings as plain strings;
// IsDosShortName tests a name as it stands.
void DosShortName(const char* name, char out[DOS_SHORT_NAME_SIZE])
{
    int n = 0, k = 0, ext = 0;
    for (const char* p = name; *p && *p != ' '; p++) {
        if (*p == '.') {
            if (ext) break;
            ext = 1;
            k = 0;
            out[n++] = '.';
        } else if (k < (ext ? 3 : 8)) {
            out[n++] = AsciiUpper(*p);
            k++;
        }
    }
    // A dot with nothing after it is dropped, so "ABC." and "ABC" come out equal.
    if (n > 0 && out[n - 1] == '.') n--;
    out[n] = 0;
}

int SameDosFile(const char* a, const char* b)
{
    char x[DOS_SHORT_NAME_SIZE], y[DOS_SHORT_NAME_SIZE];
    DosShortName(a, x);
    DosShortName(b, y);
    return strcmp(x, y) == 0;
}

static int IsDosNameChar(char c)
{
    // strchr also finds its list's terminator, hence the test for 0.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c != 0 && strchr("!#$%&'()-@^_`{}~", c) != NULL);
}

int IsDosShortName(const char* name)
{
    const char* p = name;
    while (*p && *p != '.')
        if (!IsDosNameChar(*p++)) return 0;
    size_t base = (size_t)(p - name);
    if (base == 0 || base > 8) return 0;
    if (*p == 0) return 1;
    const char* ext = ++p;
    while (*p)
        if (!IsDosNameChar(*p++)) return 0;
    // "ABC." fails here with length 0; a second dot already failed in the loop.
    return p - ext >= 1 && p - ext <= 3;
}
