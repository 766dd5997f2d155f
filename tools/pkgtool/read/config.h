/* config.h -- the settings as an INI file: read by build --config, written
 * by extract as package.ini
 *
 * The reader is this file's own, the same in pkgtool and pkgtool.exe:
 * lines of any length, a UTF-8 byte-order mark allowed, blanks at both ends
 * of a value dropped, ';' after a blank starting a comment.  A NUL byte, a
 * key given twice, an unknown key or section is refused with its line.
 * extract writes only values that read back as themselves.
 */
#ifndef PKGTOOL_CONFIG_H
#define PKGTOOL_CONFIG_H

#include <string>
#include <vector>

#include "settings.h"
#include "setinfo.h"

struct BuildArgs {
    std::string output, config;
    BuildSettings s;
    std::string option;
    std::string extractOnly;   /* "yes" or "no" ("1"/"0", "true"/"false"); "" not given */
};

/* The setting an INI key or long option names (output, template, ...), or
 * null. */
std::string* ConfigSlot(BuildArgs& a, const std::string& key);

/* Reads INI text (section [package] or none) into *a; relative paths are
 * taken from `dir`.  False with the reason (the line, or every unknown key
 * with its line) on anything else. */
bool ParseConfig(const std::string& text, const std::string& dir, BuildArgs* a, std::string* why);

/* "" when the line `key = value` reads back as `value`, else why not. */
std::string CheckIniValue(const std::string& key, const std::string& value);

/* A record text as package.ini gives it: the image's name as the file
 * extract writes into image/, the others as they are. */
std::string RecordIniValue(int field, const std::string& text);

/* The record's texts under their package.ini keys, in the record's order
 * (kRecordTexts).  `field` names the record's field. */
struct IniText {
    const char* key;
    const char* field;
    std::string value;
};
std::vector<IniText> RecordIniTexts(const SetInfo& r);

/* package.ini for a package with this record: its texts, the `extra`
 * ones that are not empty (vendor, copyright), the option word and the
 * files extract writes beside it.  A text that would not read back as
 * itself is left out (a comment says so) and named in *faults. */
std::string PackageIni(const SetInfo& r, const std::string& arch, std::vector<std::string>* faults,
                       const std::vector<IniText>& extra = {});

#endif
