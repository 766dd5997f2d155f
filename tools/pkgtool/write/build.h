/* build.h -- making a package from its inputs, a piece at a time
 *
 * Everything is read and checked first; the package is assembled only when
 * every check has passed, so a refused build leaves nothing behind.
 */
#ifndef PKGTOOL_BUILD_H
#define PKGTOOL_BUILD_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "fields.h"
#include "payload.h"
#include "pe.h"
#include "settings.h"
#include "setinfo.h"

struct InputFile {
    std::string name;
    Bytes data;         /* the bytes, when made in memory */
    std::string path;   /* else the file they are read from, piece by piece */
    FileInfo info;      /* times, size and checksum filled; index set on merge */
    bool timeClamped = false;   /* a time outside what a FILETIME holds */
};

/* The settings that, left empty, make a package refuse every machine or
 * run no flash utility: the record's text they fill (its key in the INI
 * form and --allow-empty, its option in kRecordTexts) and what the package
 * would then do. */
struct NeededSetting {
    int field;
    const char* effect;
    const char* Key() const { return kRecordTexts[field].key; }
    const char* Option() const { return kRecordTexts[field].source; }
};
extern const NeededSetting kNeededSettings[4];

/* Why the build must not go on with such a setting empty ("" when none is
 * or every empty one is in `allowed`). */
std::string CheckNeededSettings(const BuildSettings& s, const std::vector<std::string>& allowed);

/* Why `output` must not be written: "" when it is none of the build's
 * inputs (the template, the DOS program, the image, the configuration
 * `config`, a file of either tool folder) by device and inode, so that a
 * link to one of them counts as it. */
std::string CheckOutputIsNoInput(const BuildSettings& s, const std::string& output, const std::string& config);

/* The time an entry records for a file last modified at `mtime`: that time
 * (Linux keeps no creation time, and an access time changes whenever the
 * file is read), or `sourceDateEpoch` when set (>= 0) and earlier. */
struct timespec EntryTime(const struct timespec& mtime, int64_t sourceDateEpoch);

/* SOURCE_DATE_EPOCH's value: null or "" gives -1 (not set); else a decimal
 * number of seconds since 1970, or false with the reason. */
bool ParseSourceDateEpoch(const char* text, int64_t* epoch, std::string* why);

/* Reads one file's size, checksum and times (all three EntryTime's,
 * clamped to what a FILETIME holds), READ_PIECE bytes at a time; the bytes
 * are not kept. */
enum { READ_PIECE = 1 << 20 };
bool ReadInputFile(const std::string& path, const std::string& name, InputFile* out,
                   std::string* why, int64_t sourceDateEpoch = -1);

/* The whole of a file. */
bool ReadWholeFile(const std::string& path, Bytes* out, std::string* why);

/* Every regular file of a folder, in name order; a subfolder is refused. */
bool ReadToolFolder(const std::string& dir, std::vector<InputFile>* files, std::string* why,
                    int64_t sourceDateEpoch = -1);

/* A marked block's 16 bytes before its body: marker and length. */
Bytes BlockHeader(int markerId, uint32_t length);
/* Marker, length, body. */
Bytes MakeBlock(int markerId, const Bytes& body);

/* Deflates the merged payload of `files` (count, directory, then each
 * file's bytes) behind `out`'s bytes as one zlib stream with a 1 KB window:
 * in pieces of DEFLATE_PIECE bytes on up to `threads` threads (0: one per
 * core), each primed with the 1 KB before it, the window the stream
 * declares; a piece ends on a byte boundary (a sync flush) and the last
 * finishes the stream.  The bytes are the same for any number of threads,
 * and a payload of one piece is the plain stream.  Each piece is inflated
 * again from the same 1 KB and compared with its bytes before it goes. */
/* 256 KB: at 16 MB and more cores, enough pieces to keep every core busy. */
enum { DEFLATE_PIECE = 1 << 18 };
bool DeflatePayload(const std::vector<InputFile>& files, unsigned threads, Bytes* out);

/* Checks the record's texts against the payloads' names: "" or the reason
 * for refusing; warnings for malformed version texts. */
std::string CheckSettings(const BuildSettings& s, const std::vector<std::string>& winNames,
                          const std::vector<std::string>& dosNames,
                          const std::vector<std::string>& imageNames,
                          std::vector<std::string>* warnings);

/* Everything a build reads. */
struct BuildInputs {
    Bytes templ, stub;
    std::vector<InputFile> win, dos, image;     /* image: one file */
};
bool ReadBuildInputs(const BuildSettings& s, BuildInputs* in, std::string* why);

/* Checks and assembles the package from what was read, then reads it back
 * as verify does and refuses it when that finds a fault. */
bool AssemblePackage(const BuildSettings& s, BuildInputs& in, Bytes* out, std::vector<std::string>* warnings,
                     std::string* why);

/* Reads, checks and assembles the package into memory. */
bool BuildPackage(const BuildSettings& s, Bytes* out, std::vector<std::string>* warnings,
                  std::string* why);

/* Memory: build holds no input or output whole.  The payloads are read and
 * deflated in pieces of DEFLATE_PIECE bytes, at most PIECES_IN_FLIGHT at a
 * time (each its bytes, the 1 KB before it and its deflated form: about
 * 0.5 MB); a payload of more than SPOOL_IN_MEMORY bytes is deflated into a
 * temporary file beside the output, from which the package is written
 * WRITE_PIECE bytes at a time, and read back mapped as verify reads it.
 * The streams' own reading (ReadStreamFrom) lags by at most 4 MB.
 * Besides: the template, the DOS program and the payloads' directories
 * (300 bytes a file).  With the program itself, at most 64 MB whatever
 * the image's size. */
enum { PIECES_IN_FLIGHT = 16, SPOOL_IN_MEMORY = 8 << 20, WRITE_PIECE = 1 << 20 };

/* Reads, checks and writes the package to `output`: under a temporary
 * name beside it, renamed into place only when every check has passed, so
 * a refusal or a failure leaves nothing there.  *size: its bytes. */
bool BuildPackageFile(const BuildSettings& s, const std::string& output, uint64_t* size,
                      std::vector<std::string>* warnings, std::string* why);

#endif
