// What several of pkgtool's fuzz targets build on: a payload file and the
// option record of a small sound package.
#ifndef FUZZ_TOOL_H
#define FUZZ_TOOL_H

#include <string.h>

#include <stdlib.h>

#include "build.h"
#include "package.h"
#include "setinfo.h"

// A payload input file of `text`, its entry filled as build fills it.
inline InputFile FuzzFile(const char* name, const char* text)
{
    InputFile f;
    f.name = name;
    f.data.assign(text, text + strlen(text));
    memset(&f.info, 0, sizeof f.info);
    f.info.dwFileSize = (uint32_t)f.data.size();
    f.info.dwCheckSum = ByteSum(f.data.data(), f.info.dwFileSize, 0) & 0xFFFF;
    f.info.ftLastWriteTime.dwHighDateTime = 0x01D6;
    memcpy(f.info.szFileName, name, strlen(name));
    return f;
}

// The settings of the seeds' packages, as the record below holds them.
inline BuildSettings FuzzSettings()
{
    BuildSettings s;
    s.templ = "fuzz-template.exe";
    s.stub = "fuzz-stub.exe";
    s.flasher = "FLASHWIN.EXE";
    s.dosFlasher = "AFUDOS.EXE";
    s.biosInfo = "$QK$B2$A04$122109$D1$Orvel$0000";
    s.meVersion = "6.0.0.1126";
    s.option = 7;
    return s;
}

// Builds the package of `in`: false when build refused it, which it must
// do with a reason; what it builds must read back without a fault, as *pk.
inline bool FuzzBuildSound(const BuildSettings& s, BuildInputs& in, Bytes* out, PackageInfo* pk)
{
    std::vector<std::string> warnings;
    std::string why;
    if (!AssemblePackage(s, in, out, &warnings, &why)) {
        if (why.empty()) abort();
        return false;
    }
    InspectPackage(*out, pk);
    if (!pk->faults.empty()) abort();
    return true;
}

// The record of the seeds' packages: both flash utilities, image A04.BIN,
// BIOS A04 of system "Orvel", ME 6.0.0.1126.
inline SetInfo FuzzRecord(uint32_t option)
{
    SetInfo rec;
    memset(&rec, 0, sizeof rec);
    strcpy(rec.szAutoExecFile, "FLASHWIN.EXE");
    strcpy(rec.szAutoExecFileDOS, "AFUDOS.EXE");
    strcpy(rec.szBinFile, "A04.BIN");
    strcpy(rec.szBiosInfo, "$QK$B2$A04$122109$D1$Orvel$0000");
    strcpy(rec.szMEVersion, "6.0.0.1126");
    rec.dwOption = option;
    return rec;
}

#endif
