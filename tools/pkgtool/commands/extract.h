/* extract.h -- pkgtool extract: a package's files, DOS program and package.ini into a folder */
#ifndef PKGTOOL_EXTRACT_H
#define PKGTOOL_EXTRACT_H

#include <string>
#include <vector>

/* Extracts the package at `path` into `dir` (force: into one that is there). */
int RunExtract(const std::string& path, const std::string& dir, bool force, bool json);

#endif
