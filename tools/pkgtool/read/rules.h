/* rules.h -- what a package's texts and names must satisfy
 *
 * Plain decisions without I/O: the option word's names, DOS short names,
 * the identity string, the version forms and the DOS flash command's
 * length.  Each check gives "" when the text is acceptable, else the reason.
 */
#ifndef PKGTOOL_RULES_H
#define PKGTOOL_RULES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "fields.h"
#include "optbits.h"
#include "pkglimits.h"
#include "setinfo.h"

/* Name of option bit `bit` (0..OPTION_BIT_COUNT - 1), e.g. "remove-folder",
 * "MEUF". */
const char* OptionBitName(int bit);

/* Parses a number (7, 0x7) or names joined by ',' or '|' (numbers may be
 * mixed in).  Names match without regard to case.  Gives false and the
 * reason on anything else. */
bool ParseOptionWord(const std::string& text, uint32_t* word, std::string* why);

/* The word as names joined by '|' ("0" when empty); bits without a name
 * make it a hex number instead, so the text always parses back. */
std::string FormatOptionWord(uint32_t word);

/* A DOS short name: 1..8 characters, optionally '.' and 1..3 more, from
 * the characters DOS allows in names. */
bool IsShortName(const std::string& name);

/* "" when the Windows program can join the Windows tool's name to its
 * folder on some machine (WIN_TOOL_NAME_MAX), else why not. */
std::string CheckWindowsToolName(const std::string& name);

/* A text of the option record: "" or why it is refused (it holds a
 * control character, which would reach a command line or a console). */
std::string CheckRecordText(const std::string& text);

/* The text of a field `width` bytes wide: up to its terminator, at most
 * the whole field. */
std::string FixedText(const char* p, size_t width);

/* The option record's text field `field` (TEXT_szAutoExecFile ..), as
 * FixedText reads it. */
std::string RecordFieldText(const SetInfo& r, int field);

/* A text field of `width` bytes holds at most width-1 characters. */
std::string CheckFits(const char* field, const std::string& text, size_t width);

/* A non-empty identity string: seven '$'-led fields, the first at the
 * start, each fitting its slot of the DOS program's identity record. */
std::string CheckIdentity(const std::string& identity);

/* The identity's BIOS version and system ID as the DOS program reads
 * them, or "". */
std::string IdentityVersion(const std::string& identity);
std::string IdentitySystemId(const std::string& identity);

/* Warnings: a BIOS version that is neither letter form nor digit form, an
 * ME version that is not four dot-separated decimal numbers. */
std::string CheckBiosVersionForm(const std::string& version);
std::string CheckMEVersionForm(const std::string& version);

/* Whether the DOS program finds the DOS flasher among these names (letter
 * case ignored): the name itself, or for a name without an extension the
 * name with one of the extensions the interpreter tries. */
bool HasDosFlasher(const std::vector<std::string>& names, const std::string& flasher);

/* Length of the longest command the DOS program can build for this flasher
 * and image: every switch that lengthens it. */
size_t LongestDosCommand(const std::string& flasher, const std::string& binFile);

/* Why the DOS program could not run `flasher` with the image `binFile` and
 * every switch (its command passes DOS_COMMAND_MAX), or "". */
std::string CheckDosCommand(const std::string& flasher, const std::string& binFile);

/* Why szBinFile is too long for the DOS program's path buffer, or "". */
std::string CheckBinFileLength(const std::string& binFile);

/* The DOS program unpacks the DOS tools and the image into one folder:
 * each pair of a tool's name and an image's name that DOS opens as one
 * file (SameDosFile), as a fault's text. */
std::vector<std::string> DosFolderClashes(const std::vector<std::string>& tools, const std::vector<std::string>& images);

#endif
