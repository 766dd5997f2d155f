/* settings.cpp -- which setting fills which field of the option record */
#include "settings.h"

#include "fields.h"

// Pairs a record field with the BuildSettings member behind it, by pointer into the caller's
// struct.
std::string* RecordSetting(BuildSettings& s, int field)
{
    switch (field) {
    case TEXT_szAutoExecFile: return &s.flasher;
    case TEXT_szAutoExecFileDOS: return &s.dosFlasher;
    case TEXT_szBiosInfo: return &s.biosInfo;
    case TEXT_szMEVersion: return &s.meVersion;
    }
    return nullptr;
}

std::string RecordSettingText(const BuildSettings& s, const std::string& bin, int field)
{
    // The cast only lets the lookup be shared; nothing is written through the pointer.
    const std::string* v = RecordSetting(const_cast<BuildSettings&>(s), field);
    return v ? *v : bin;
}
