/* settings.h -- what a package is built from: the command line's or the INI
 * form's settings */
#ifndef PKGTOOL_SETTINGS_H
#define PKGTOOL_SETTINGS_H

#include <stdint.h>

#include <string>

struct BuildSettings {
    std::string arch;   /* "x86" or "x64" when asked for; a template of another gets a warning */
    std::string templ, stub, winTools, dosTools, image;
    std::string flasher, dosFlasher, biosInfo, meVersion;
    uint32_t option = 0;
    /* The version resource's CompanyName and LegalCopyright, the output's
     * file name (OriginalFilename) and pkgtool's own version. */
    std::string vendor, copyright, outputName, toolVersion;
    /* SOURCE_DATE_EPOCH: entry times later than it are clamped to it; -1 none. */
    int64_t sourceDateEpoch = -1;
    /* Threads that deflate (0: one per core); the bytes are the same for any. */
    unsigned threads = 0;
};

/* The setting that fills the record's text `field` (TEXT_sz...), or null
 * for szBinFile, which takes the image's name. */
std::string* RecordSetting(BuildSettings& s, int field);

/* The text build puts into the record's field: its setting, or `bin`, the
 * image's name, for szBinFile. */
std::string RecordSettingText(const BuildSettings& s, const std::string& bin, int field);

#endif
