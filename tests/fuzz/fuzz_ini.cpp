// Any bytes as INI text for build --config: the reader ends with settings
// or a reason.  And any option record: the package.ini that extract writes
// for it reads back, and every text it holds reads back as itself.
#include <stdlib.h>
#include <string.h>

#include "config.h"
#include "rules.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    if (size < 1) return 0;
    std::string rest((const char*)data + 1, size - 1);
    std::string why;
    if ((data[0] & 1) == 0) {
        BuildArgs a;
        if (!ParseConfig(rest, "/base", &a, &why) && why.empty()) abort();
        return 0;
    }
    // A record: the option word, then the five texts separated by NULs.
    SetInfo r;
    memset(&r, 0, sizeof r);
    if (rest.size() >= 4) {
        memcpy(&r.dwOption, rest.data(), 4);
        rest.erase(0, 4);
    }
    char* fields[5] = {r.szAutoExecFile, r.szAutoExecFileDOS, r.szBinFile, r.szBiosInfo, r.szMEVersion};
    const size_t widths[5] = {sizeof r.szAutoExecFile, sizeof r.szAutoExecFileDOS, sizeof r.szBinFile,
                              sizeof r.szBiosInfo, sizeof r.szMEVersion};
    size_t at = 0;
    for (int i = 0; i < 5 && at <= rest.size(); i++) {
        size_t end = rest.find('\0', at);
        std::string t = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        memcpy(fields[i], t.data(), std::min(t.size(), widths[i] - 1));
        at = end == std::string::npos ? rest.size() + 1 : end + 1;
    }
    std::vector<std::string> faults;
    std::string ini = PackageIni(r, "", &faults);
    BuildArgs a;
    if (!ParseConfig(ini, "/x", &a, &why)) abort();
    uint32_t word = 0;
    if (!ParseOptionWord(a.option, &word, &why) || word != r.dwOption) abort();
    for (const IniText& t : RecordIniTexts(r)) {
        bool written = ini.find(std::string("\n") + t.key + " = ") != std::string::npos;
        std::string* got = ConfigSlot(a, t.key);
        if (!written) {
            if (!got->empty()) abort();
            continue;
        }
        std::string want = strcmp(t.key, "image") == 0 ? "/x/" + t.value : t.value;
        if (*got != want) abort();
    }
    return 0;
}
