/* load.h -- a package read for a command, and the commands' exit codes:
 * 0 done, 1 refused or unsound, 2 usage (diff: 0 the same, 1 they differ,
 * 2 a file is no package or usage)
 */
#ifndef PKGTOOL_LOAD_H
#define PKGTOOL_LOAD_H

#include <string>
#include <vector>

#include "frontends.h"
#include "hostfs.h"
#include "package.h"

enum { EXIT_DONE = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2 };

/* Reads the file (mapped: HostFileView) and the package in it, `sink`
 * given the payloads' data on the way (InspectPackage); false, with the
 * message printed, when it can not be read, is cut short meanwhile or is
 * no package at all. */
bool LoadPackage(const std::string& path, HostFileView* f, PackageInfo* pk, PayloadSink* sink = nullptr);

/* Whether the loaded file is still whole: false, with the message printed,
 * when it was cut short since (what was read after that is zeros). */
bool StillWhole(const std::string& path, const HostFileView& f);

/* Names the front ends of a loaded package (known: KnownFrontEnds). */
void NameFrontEndsOf(ByteView f, PackageInfo* pk, const std::vector<FrontEndBuild>& known);

/* The known front ends with the files given; false, with the message
 * printed, when a given file is no front end. */
bool GivenFrontEnds(const std::vector<std::string>& given, std::vector<FrontEndBuild>* known);

#endif
