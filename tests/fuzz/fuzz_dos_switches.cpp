// Any arguments as the DOS program's switches: the parser gives one of its
// three results, ignores letter case, stops at the first help or invalid
// argument, and no switch sets FACTORY.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "switches.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // Arguments separated by zero bytes; the first four bytes also serve as
    // an option word.
    std::vector<std::string> args = {"FLASH.EXE"};
    std::string cur;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += (char)data[i];
        }
    }
    args.push_back(cur);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    DosFlags f;
    memset(&f, 0, sizeof f);
    int stop = -1;
    int r = ParseArguments((int)args.size(), argv.data(), &f, &stop);
    if (r != SW_OK && r != SW_HELP && r != SW_INVALID) abort();
    if (r != SW_OK && (stop < 1 || stop >= (int)args.size() || ParseSwitch(args[stop].c_str(), &f) != r))
        abort();
    if (f.FACTORY || f.PASS_N || f.PASS_R || f.CLEANUP) abort();

    for (const std::string& a : args) {
        std::string up = a;
        for (char& c : up)
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        DosFlags x, y;
        memset(&x, 0, sizeof x);
        memset(&y, 0, sizeof y);
        if (ParseSwitch(a.c_str(), &x) != ParseSwitch(up.c_str(), &y) || memcmp(&x, &y, sizeof x) != 0)
            abort();
    }

    uint32_t word = 0;
    memcpy(&word, data, size < 4 ? size : 4);
    ApplyOptionWord(word, &f);
    if (f.FACTORY != ((word & 0x10) != 0)) abort();
    // "/reboot" overrides only the restart: bit 8 still sets NOREBOOT.
    if (f.NOREBOOT != ((word & 0x100) != 0)) abort();
    return 0;
}
