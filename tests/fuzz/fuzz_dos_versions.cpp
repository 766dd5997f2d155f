// Any two texts as BIOS versions and as ME versions: the comparisons give
// only their listed results and agree with themselves when the two sides
// are swapped; the ME report line gives a version text inside its buffer.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "identity.h"
#include "mever.h"

namespace {

int16_t Swapped(int16_t r) { return r == -4 ? -4 : (int16_t)-r; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // Two texts, split at the first zero byte.
    const char* p = (const char*)data;
    const char* z = (const char*)memchr(p, 0, size);
    std::string a(p, z ? (size_t)(z - p) : size), b(z ? z + 1 : p + size, z ? p + size - z - 1 : 0);
    b = b.substr(0, b.find('\0'));

    int16_t r = compareVeltrixVersion(a.c_str(), b.c_str());
    if (r < -4 || r > 1) abort();
    if (r != -2 && r != -3 && compareVeltrixVersion(b.c_str(), a.c_str()) != Swapped(r)) abort();
    if (compareVeltrixVersion(a.c_str(), a.c_str()) == -2) abort();   // -3 is tested first

    int16_t d = CompareDigitVersion(a.c_str(), b.c_str());
    if (d != 1 && d != 0 && d != -1 && d != -4) abort();
    if (CompareDigitVersion(b.c_str(), a.c_str()) != Swapped(d)) abort();
    if (CompareDigitVersion(a.c_str(), a.c_str()) != 0) abort();

    uint16_t va[4] = {0, 0, 0, 0}, vb[4] = {0, 0, 0, 0};
    VerStrtoInt(a.c_str(), va);
    VerStrtoInt(b.c_str(), vb);
    bool aZero = !(va[0] | va[1] | va[2] | va[3]), bZero = !(vb[0] | vb[1] | vb[2] | vb[3]);
    int16_t m = CompareMEVersion(va, vb);
    if (m < -2 || m > 1 || (m == -2) != bZero) abort();
    if (!aZero && !bZero && CompareMEVersion(vb, va) != -m) abort();
    if (!aZero && CompareMEVersion(va, va) != 0) abort();

    // The first text as a report line, as fgets delivers it: 255 at most.
    std::string line = a.substr(0, ME_LINE_SIZE - 1);
    char version[ME_CURRENT_SIZE];
    memset(version, 'x', sizeof version);
    if (MeVersionFromLine(line.c_str(), version) && strnlen(version, sizeof version) == sizeof version)
        abort();
    return 0;
}
