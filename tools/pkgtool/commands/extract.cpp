/* extract.cpp -- pkgtool extract: a package's files, DOS program and package.ini into a folder */
#include "extract.h"

#include <stdio.h>

#include <memory>

#include "config.h"
#include "hostfs.h"
#include "load.h"
#include "report.h"
#include "rules.h"

/* Writes the payloads' entries as InspectPackage inflates them, each
 * stream inflated once: each entry under a temporary name in its payload's
 * folder, given its access and write times (clamped to what Windows
 * holds; the report names such entries) and closed.  When the stream has
 * ended sound they are renamed into place; else they are removed, and the
 * folder too when this run made it, so nothing of an unsound payload
 * stays.  Held at once: the open file, 64 KB of its data and the names
 * of the payload's entries written so far. */
struct ExtractSink : PayloadSink {
    static constexpr const char* kSub[3] = {"dos", "win", "image"};
    const std::string& dirPath;
    bool force;
    HostOutDir dir;
    HostOutDir subs[3];
    bool opened[3] = {false, false, false};
    std::vector<std::unique_ptr<HostOutFile>> files;    /* the payload's entries so far */
    FileInfo info = FileInfo();                         /* of files.back() */
    std::string why;                                    /* a payload's failure */
    std::vector<std::string> faults;                    /* what failed */
    bool dirFailed = false;

    ExtractSink(const std::string& path, bool f) : dirPath(path), force(f) {}

    bool Start(const PackageInfo& pk) override
    {
        /* No folder for what is no package at all. */
        if (!AnyBlock(pk)) return false;
        std::string e;
        if (!dir.Open(dirPath, force, &e)) {
            faults.push_back(e);
            dirFailed = true;
            return false;
        }
        /* Durable with one sync at the end, not one a file. */
        dir.SyncLater();
        return true;
    }
    /* The data come in the engine's 4 KB pieces; they are written in
     * larger ones. */
    enum { WRITE_STEP = 1 << 16 };
    Bytes pending;

    bool Flush()
    {
        bool ok = pending.empty() || files.back()->Write(pending.data(), pending.size(), &why);
        pending.clear();
        return ok;
    }
    /* The file being written, sealed with its times. */
    bool SealLast()
    {
        return files.empty() ||
               (Flush() && files.back()->Seal(&info.ftLastAccessTime, &info.ftLastWriteTime, &why));
    }
    bool Fail()
    {
        pending.clear();
        files.clear();      /* each one removed */
        return false;
    }
    bool Entry(int i, uint32_t, const FileInfo& fi) override
    {
        if (!opened[i]) {
            subs[i].SyncLater();
            if (!subs[i].OpenSub(dir, kSub[i], force, &why)) return Fail();
            opened[i] = true;
        }
        if (!SealLast()) return Fail();
        info = fi;
        files.emplace_back(new HostOutFile());
        if (!files.back()->Create(subs[i], FixedText(fi.szFileName, PAYLOAD_NAME_MAX), false, &why)) return Fail();
        return true;
    }
    bool Data(int, const uint8_t* d, size_t n) override
    {
        pending.insert(pending.end(), d, d + n);
        return pending.size() < WRITE_STEP || Flush() || Fail();
    }
    void End(int i, const PayloadInfo& p) override
    {
        bool ok = why.empty() && SealLast() && p.decoded;
        size_t committed = 0;
        while (ok && committed < files.size()) {
            ok = files[committed]->Commit(nullptr, nullptr, &why);
            if (ok) committed++;
        }
        if (!why.empty()) faults.push_back(why);
        files.clear();
        why.clear();
        /* A folder that got none of its files goes; one that got some
         * keeps them, to be synced. */
        if (opened[i] && committed == 0) {
            subs[i].RemoveIfMade();
            opened[i] = false;
        }
    }
};

/* A new file in dir, never replacing one that is there. */
static bool WriteNewFile(const HostOutDir& dir, const char* name, const Bytes& data, std::string* why)
{
    HostOutFile out;
    return out.Create(dir, name, false, why) && out.Write(data.data(), data.size(), why) &&
           out.Commit(nullptr, nullptr, why);
}

int RunExtract(const std::string& path, const std::string& dirPath, bool force, bool json)
{
    HostFileView file;
    PackageInfo pk;
    ExtractSink w(dirPath, force);
    bool loaded = LoadPackage(path, &file, &pk, &w);
    if (w.dirFailed) {
        fprintf(stderr, "pkgtool: %s\n", Escaped(w.faults[0]).c_str());
        return EXIT_REFUSED;
    }
    if (!loaded) {
        /* Cut short while it was read: what was written of it goes (a file
         * that is no package got no folder). */
        for (HostOutDir* d : {&w.subs[0], &w.subs[1], &w.subs[2], &w.dir}) d->Abandon();
        return EXIT_REFUSED;
    }
    ByteView f = file.View();
    std::vector<std::string> faults = pk.faults;
    faults.insert(faults.end(), w.faults.begin(), w.faults.end());
    std::string why;
    HostOutDir& dir = w.dir;
    HostOutDir* subs = w.subs;
    const char* const* kSub = ExtractSink::kSub;
    Bytes dosProgram = DosProgramBytes(f, pk);
    if (!StillWhole(path, file)) {
        for (HostOutDir* d : {&w.subs[0], &w.subs[1], &w.subs[2], &w.dir}) d->Abandon();
        return EXIT_REFUSED;
    }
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
