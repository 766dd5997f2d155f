/* frontends.cpp -- which front ends a package carries */
#include "frontends.h"

#include "crypto.h"
#include "pe.h"
#include "template.h"

// Tells which known builds a package's DOS and Windows programs are, by comparing digests.
// DosDigest and WinDigest reduce a program to its identity bytes and hash them with Sha256Hex,
// whose empty result means failure. FrontEndOfFile does this for a single file, NameFrontEnds for
// both halves of a package, which it then looks up with Match in the caller's list. FrontEndsText
// and FrontEndFaults put the outcome into words.
static std::string Sha256Hex(const Bytes& b)
{
    Bytes d;
    std::string why, hex;
    if (!CryptoDigest("SHA-256", {{b.data(), b.size()}}, &d, &why)) return "";
    // Match compares digests as plain strings, so the letter case must be that of the known
    // builds.
    static const char kHex[] = "0123456789abcdef";
    for (uint8_t c : d) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

static bool DosDigest(const Bytes& program, std::string* digest, std::string* why)
{
    Bytes id;
    if (!DosProgramIdentity(program, &id, why)) return false;
    *digest = Sha256Hex(id);
    return !digest->empty();
}

static bool WinDigest(ByteView program, std::string* digest, std::string* arch)
{
    Bytes id;
    if (!TemplateIdentity(program, &id, arch)) return false;
    *digest = Sha256Hex(id);
    return !digest->empty();
}

// Fills in the part and the digest; the name is left to the caller.
bool FrontEndOfFile(const Bytes& file, FrontEndBuild* out, std::string* why)
{
    PeFile pe;
    std::string notPe;
    if (ParsePe(file, &pe, &notPe)) {
        if (WinDigest(file, &out->digest, &out->part)) return true;
        *why = "a Windows program whose resources can not be read";
        // A file that parses as PE is not tried as a DOS program afterwards, although it starts
        // with an MZ header as well.
        return false;
    }
    out->part = "DOS";
    if (DosDigest(file, &out->digest, why)) return true;
    *why = "neither a Windows program (" + notPe + ") nor a DOS program (" + *why + ")";
    return false;
}

std::vector<FrontEndBuild> ReleasedFrontEnds()
{
    std::vector<FrontEndBuild> v;
// The version must be a string literal, as it is joined to the prefix at compile time: "1.0.0"
// gives "flashpack 1.0.0".
#define RELEASE(version, part, digest) v.push_back({"flashpack " version, part, digest});
#include "releases.inc"
#undef RELEASE
    return v;
}

static std::string Match(const std::vector<FrontEndBuild>& known, const std::string& part, const std::string& digest)
{
    // The order of `known` decides the name when two builds share a part and digest.
    for (const FrontEndBuild& k : known)
        if (k.part == part && k.digest == digest) return k.name;
    return "";
}

FrontEnds NameFrontEnds(ByteView package, const std::vector<FrontEndBuild>& known)
{
    FrontEnds fe;
    PeFile pe;
    std::string why;
    // Returning here leaves both parts marked unreadable. Past this point each half is read on its
    // own, so one can be named while the other fails.
    if (!ParsePe(package, &pe, &why)) return fe;
    Bytes dos = DosProgramOf(pe);
    if (!dos.empty() && DosDigest(dos, &fe.dosDigest, &why)) {
        fe.haveDos = true;
        fe.dos = Match(known, "DOS", fe.dosDigest);
    }
    if (WinDigest(package, &fe.winDigest, &fe.arch)) {
        fe.haveWin = true;
        fe.win = Match(known, fe.arch, fe.winDigest);
    }
    return fe;
}

std::string FrontEndsText(const FrontEnds& fe)
{
    // Two known parts from different builds do not take this short form; each is then named
    // separately.
    if (fe.Known() && fe.dos == fe.win) return fe.dos + ", " + fe.arch;
    auto one = [](bool have, const std::string& name) {
        return !have ? std::string("unreadable") : name.empty() ? std::string("unknown") : name;
    };
    return "DOS program " + one(fe.haveDos, fe.dos) + ", Windows program " + one(fe.haveWin, fe.win) +
           (fe.arch.empty() ? "" : " (" + fe.arch + ")");
}

std::vector<std::string> FrontEndFaults(const FrontEnds& fe, const std::vector<FrontEndBuild>& known)
{
    auto names = [&](bool dos) {
        std::string s;
        for (const FrontEndBuild& k : known)
            if ((k.part == "DOS") == dos) {
                // A Windows build is listed with its architecture, as in "flashpack 1.0.0 x64",
                // because one release can have several.
                std::string n = k.name + (dos ? "" : " " + k.part);
                if (s.find(n) == std::string::npos) s += (s.empty() ? "" : ", ") + n;
            }
        return s.empty() ? std::string("none") : s;
    };
    std::vector<std::string> f;
    /* An unreadable part has its own faults already. */
    if (fe.haveDos && fe.dos.empty())
        f.push_back("the DOS program is none of the front ends pkgtool knows (" + names(true) +
                    "); give the build it was made with as --dos-stub");
    if (fe.haveWin && fe.win.empty())
        f.push_back("the Windows program (" + fe.arch + ") is none of the front ends pkgtool knows (" + names(false) +
                    "); give the build it was made with as --template");
    return f;
}
