/* extract.cpp -- pkgtool extract: a package's files, DOS program and package.ini into a folder */
#include "extract.h"

#include <stdio.h>

#include "config.h"
#include "hostfs.h"
#include "load.h"
#include "report.h"
#include "rules.h"

/* Writes each entry of a decoded payload as its data stream by: under a
 * temporary name first, then renamed and given its access and write times
 * (clamped to what Windows holds; the report names such entries). */
struct EntryWriter {
    const HostOutDir& dir;
    const PayloadInfo& p;
    HostOutFile out = HostOutFile();
    uint32_t open = 0;
    std::string why = std::string();

    bool Close()
    {
        if (!out.IsOpen()) return true;
        const FileInfo& fi = p.entries[open].info;
        return out.Commit(&fi.ftLastAccessTime, &fi.ftLastWriteTime, &why);
    }
    bool Open(uint32_t k)
    {
        if (!Close()) return false;
        open = k;
        return out.Create(dir, FixedText(p.entries[k].info.szFileName, PAYLOAD_NAME_MAX), false, &why);
    }
    bool Write(const uint8_t* d, size_t n) { return out.Write(d, n, &why); }
};

static bool WritePayload(const Bytes& f, const PayloadInfo& p, const HostOutDir& dir, std::string* why)
{
    EntryWriter w{dir, p};
    std::string inflate;
    bool ok = WalkPayloadData(f, p, [&](uint32_t k) { return w.Open(k); },
                              [&](const uint8_t* d, size_t n) { return w.Write(d, n); }, &inflate) &&
              w.Close();
    *why = !w.why.empty() ? w.why : inflate;
    return ok;
}

/* A new file in dir, never replacing one that is there. */
static bool WriteNewFile(const HostOutDir& dir, const char* name, const Bytes& data, std::string* why)
{
    HostOutFile out;
    return out.Create(dir, name, false, why) && out.Write(data.data(), data.size(), why) &&
           out.Commit(nullptr, nullptr, why);
}

int RunExtract(const std::string& path, const std::string& dirPath, bool force, bool json)
{
    Bytes f;
    PackageInfo pk;
    if (!LoadPackage(path, &f, &pk)) return EXIT_REFUSED;
    std::vector<std::string> faults = pk.faults;
    std::string why;
    static const char* const kSub[3] = {"dos", "win", "image"};
    HostOutDir dir;
    if (!dir.Open(dirPath, force, &why)) {
        fprintf(stderr, "pkgtool: %s\n", Escaped(why).c_str());
        return EXIT_REFUSED;
    }
    /* Durable with one sync at the end, not one a file. */
    dir.SyncLater();
    HostOutDir subs[3];
    for (int i = 0; i < 3; i++) {
        const PayloadInfo& p = pk.payloads[i];
        if (!p.decoded) continue;
        subs[i].SyncLater();
        if (!subs[i].OpenSub(dir, kSub[i], force, &why) || !WritePayload(f, p, subs[i], &why)) faults.push_back(why);
    }
    Bytes dosProgram = DosProgramBytes(f, pk);
    if (!dosProgram.empty() && !WriteNewFile(dir, "dos-stub.exe", dosProgram, &why)) faults.push_back(why);
    if (pk.haveRecord) {
        std::vector<IniText> extra = {{"vendor", "CompanyName", pk.version.Get("CompanyName")},
                                      {"copyright", "LegalCopyright", pk.version.Get("LegalCopyright")}};
        std::string ini = PackageIni(pk.record, pk.arch, &faults, extra);
        if (!WriteNewFile(dir, "package.ini", Bytes(ini.begin(), ini.end()), &why)) faults.push_back(why);
    }
    for (HostOutDir* d : {&subs[0], &subs[1], &subs[2], &dir})
        if (!d->Sync(&why)) faults.push_back(why);
    for (const std::string& s : faults) fprintf(stderr, "pkgtool: %s\n", Escaped(s).c_str());
    if (json) {
        nlohmann::json j = {{"schema", JsonSchemaId("extract")}, {"file", path}, {"folder", dirPath},
                            {"faults", faults}, {"done", faults.empty()}, {"entries", nlohmann::json::array()}};
        for (int i = 0; i < 3; i++)
            if (pk.payloads[i].decoded)
                for (const EntryInfo& e : pk.payloads[i].entries)
                    j["entries"].push_back(std::string(kSub[i]) + "/" + FixedText(e.info.szFileName, PAYLOAD_NAME_MAX));
        printf("%s\n", JsonSafe(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
    } else {
        printf("%s: extracted into %s%s\n", path.c_str(), dirPath.c_str(), faults.empty() ? "" : " (with faults)");
    }
    return faults.empty() ? EXIT_DONE : EXIT_REFUSED;
}
