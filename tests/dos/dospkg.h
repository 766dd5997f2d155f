// Test packages for the DOS program: the marked blocks, real zlib streams
// with a 1 KB window, stand-in tools as shell scripts, and a BIOS area.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "deflate.h"
#include "payload.h"
#include "setinfo.h"

struct Entry {
    std::string name, data;
};


inline std::string U32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)(v >> (8 * i));
    return s;
}

inline std::string MakePayload(const std::vector<Entry>& files)
{
    std::string dir = U32((uint32_t)files.size()), data;
    for (size_t i = 0; i < files.size(); i++) {
        FileInfo fi{};
        fi.dwIndex = (uint32_t)i;
        fi.dwCheckSum = ByteSum(files[i].data.data(), (uint32_t)files[i].data.size(), 0) & 0xFFFF;
        fi.dwFileSize = (uint32_t)files[i].data.size();
        memcpy(fi.szFileName, files[i].name.c_str(), std::min(files[i].name.size(), sizeof fi.szFileName - 1));
        dir.append((const char*)&fi, sizeof fi);
        data += files[i].data;
    }
    return dir + data;
}

inline std::string Marker(int id)
{
    char m[MARKER_LEN];
    MakeMarker(id, m);
    return std::string(m, MARKER_LEN);
}

// Marker, length, body.
inline std::string Block(int id, const std::string& body, uint32_t length)
{
    return Marker(id) + U32(length) + body;
}

inline std::string Block(int id, const std::string& body)
{
    return Block(id, body, (uint32_t)body.size());
}

inline SetInfo Record(uint32_t option, const char* flasher, const char* bin, const char* bios,
                      const char* me)
{
    SetInfo si{};
    si.dwOption = option;
    strncpy(si.szAutoExecFileDOS, flasher, sizeof si.szAutoExecFileDOS - 1);
    strncpy(si.szBinFile, bin, sizeof si.szBinFile);
    strncpy(si.szBiosInfo, bios, sizeof si.szBiosInfo);
    strncpy(si.szMEVersion, me, sizeof si.szMEVersion);
    return si;
}

inline std::string RecordBytes(const SetInfo& si) { return std::string((const char*)&si, sizeof si); }

// A stand-in flash utility: records its arguments, one a line, and exits
// with the code given.
inline std::string FlasherScript(int code)
{
    return "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > flasher.args\nexit " +
           std::to_string(code) + "\n";
}

// A stand-in ME information tool: prints the report given.
inline std::string MeToolScript(const std::string& report, int code = 0)
{
    return "#!/bin/sh\ncat <<'REPORT'\n" + report + "REPORT\nexit " + std::to_string(code) + "\n";
}

inline std::string MeReport(const std::string& version)
{
    return "Intel(R) ME information tool\n"
           "Ignition Runtime Image FW Version: " + version + "\n"
           "Done\n";
}

// A 64 KB BIOS area holding `identity` (text up to its last '$'), then the
// raw word and two zero bytes, at offset `at`.
inline std::string BiosArea(const std::string& identity, uint16_t word, size_t at = 0x8123)
{
    std::string area(0x10000, '\0');
    std::string id = identity + (char)(word & 0xFF) + (char)(word >> 8);
    area.replace(at, id.size(), id);
    return area;
}
