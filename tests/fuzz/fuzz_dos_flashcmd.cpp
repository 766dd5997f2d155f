// Any utility name, image name, flags and buffer size for the flash
// command: nothing is written past the buffer, a complete command holds
// the name and the image name in order, a cut one fills the buffer.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "flashcmd.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 6) return 0;
    // Bytes 0-2: flags, byte 3: the ME decision, bytes 4-5: the buffer size
    // (1 to 520); then the utility name and the image name, split at the
    // first zero byte.
    uint32_t bits = data[0] | data[1] << 8 | (uint32_t)data[2] << 16;
    size_t cap = 1 + (size_t)((data[4] | data[5] << 8) % 520);
    std::string rest((const char*)data + 6, size - 6);
    size_t z = rest.find('\0');
    std::string name = rest.substr(0, z), bin = z == std::string::npos ? "" : rest.substr(z + 1);
    name = name.substr(0, cap - 1);

    DosFlags f;
    memset(&f, 0, sizeof f);
    int16_t* flag[] = {&f.MEUF, &f.MEALL, &f.FACTORY, &f.FORCEIT, &f.FORCETYPE, &f.NOPAUSE,
                       &f.NOREBOOT, &f.PASS_N, &f.PASS_R, &f.K, &f.K0, &f.K1, &f.K2, &f.L0,
                       &f.L1, &f.L2, &f.L3, &f.DEBUG};
    for (unsigned i = 0; i < sizeof flag / sizeof flag[0]; i++) *flag[i] = (bits >> i) & 1;

    // Exactly cap bytes on the heap; the image name is read through its end
    // or its first 260 bytes, whichever comes first.
    char* cmd = (char*)malloc(cap);
    memcpy(cmd, name.c_str(), name.size() + 1);
    char* image = (char*)malloc(bin.size() + 1);
    memcpy(image, bin.c_str(), bin.size() + 1);
    int ok = BuildFlashCommand(cmd, cap, image, &f, (int16_t)data[3]);
    size_t n = strnlen(cmd, cap);
    if (n == cap) abort();
    std::string want = name + " " + bin.substr(0, strnlen(bin.c_str(), 260)) + "  /P /B /ICLC";
    size_t k = n < want.size() ? n : want.size();
    if (std::string(cmd, k) != want.substr(0, k)) abort();
    if (ok ? n < want.size() : n != cap - 1) abort();
    // The first word, at most cap - 1 bytes, and what follows it.
    char* word = (char*)malloc(cap);
    const char* tail = SplitCommand(cmd, word, cap);
    if (strlen(word) >= cap || tail < cmd || tail > cmd + n) abort();
    ProgramKindOf(word);
    free(word);
    free(image);
    free(cmd);
    return 0;
}
