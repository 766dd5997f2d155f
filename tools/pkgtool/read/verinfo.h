/* verinfo.h -- the package's version resource (RT_VERSION), made and read
 *
 * One VS_VERSIONINFO: the fixed part (VS_FIXEDFILEINFO), one string table
 * (U.S. English, Unicode: "040904b0") and the matching translation.  What
 * Windows' file properties and inventory tools show of a package comes
 * from here.
 */
#ifndef PKGTOOL_VERINFO_H
#define PKGTOOL_VERINFO_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "settings.h"
#include "pe.h"

enum {
    RT_VERSION_TYPE = 16,
    VERSION_RESOURCE_ID = 1,
    VERSION_LANGUAGE = 0x0409,     /* U.S. English */
    VERSION_CODE_PAGE = 1200       /* UTF-16 */
};

struct VersionInfo {
    uint16_t fileVersion[4] = {0, 0, 0, 0};
    uint16_t productVersion[4] = {0, 0, 0, 0};
    uint32_t fileOS = 0x40004;     /* VOS_NT_WINDOWS32 */
    uint32_t fileType = 1;         /* VFT_APP */
    std::string table;             /* the string table's key, like "040904b0" */
    std::vector<std::pair<std::string, std::string>> strings;   /* UTF-8, in order */
    std::vector<uint32_t> translations;    /* language | code page << 16 */

    /* The value of `key`, or "" when there is none. */
    std::string Get(const std::string& key) const;
};

/* The version resource of a package built with these settings:
 *   FileVersion, ProductVersion  "A03, ME 6.0.0.1126" (what the identity's BIOS
 *                                version and the ME version give)
 *   ProductName, FileDescription "BIOS update for <system ID>"
 *   CompanyName, LegalCopyright  --vendor, --copyright
 *   OriginalFilename, InternalName  the output's name, and without extension
 *   Comments                     "Built by pkgtool <version>"
 * Texts that would be empty are left out.  The fixed versions are the BIOS
 * version's numbers when it is in digit form (1.0.2 gives 1.0.2.0), else
 * 0.0.0.0: the letter forms rank by rules no number keeps. */
VersionInfo PackageVersionInfo(const BuildSettings& s);

/* "" when every text of the version resource is UTF-8 without control
 * characters, else why not. */
std::string CheckVersionTexts(const VersionInfo& v);

/* The VS_VERSIONINFO bytes; false when it would pass the 64 KB its
 * lengths hold. */
bool MakeVersionResource(const VersionInfo& v, Bytes* out);

/* Reads VS_VERSIONINFO bytes, checking their shape: every length inside
 * its parent, the keys and the fixed part's signature, a string table of
 * eight hex digits, strings of text, translations of four bytes each.
 * False with the first fault found. */
bool ParseVersionResource(const uint8_t* p, size_t n, VersionInfo* v, std::string* why);

/* "a.b.c.d" */
std::string VersionNumberText(const uint16_t v[4]);

#endif
