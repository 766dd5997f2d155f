/* report.h -- inspect's and verify's output, as text or JSON */
#ifndef PKGTOOL_REPORT_H
#define PKGTOOL_REPORT_H

#include <stdio.h>

#include <string>

#include "inspect.h"

/* inspect's text: blocks, record, payload entries with their times, faults. */
void PrintReport(FILE* out, const std::string& path, const Bytes& f, const PackageInfo& pk);

/* The same as JSON; texts that are not UTF-8 get replacement characters. */
std::string JsonReport(const std::string& path, const Bytes& f, const PackageInfo& pk);

/* verify's: "PATH: sound, signed" ("unsigned", "damaged signature"), or
 * "PATH: unsound, ..." and a line per fault. */
void PrintVerdict(FILE* out, const std::string& path, const PackageInfo& pk);

/* A text from a package or a settings file as text output shows it: each
 * control character (C0, DEL, and C1 as UTF-8) as \xNN, so that none
 * reaches a terminal raw.  The value itself stays exact in JSON and in
 * extract. */
std::string Escaped(const std::string& text);

/* JSON text with DEL and the C1 controls written as \u escapes too (the
 * JSON writer escapes only those below 0x20). */
std::string JsonSafe(const std::string& json);

/* Seconds since 1970 of a FILETIME clamped as ClampFileTime does, rounded
 * down, and the nanoseconds past them. */
int64_t FileTimeToUnixSeconds(const FileTime64& t, uint32_t* nanoseconds);

#endif
