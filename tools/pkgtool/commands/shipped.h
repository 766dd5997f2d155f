/* shipped.h -- the front ends this pkgtool ships, and where it finds them
 * when --template and --dos-stub do not name them: FLASHPACK_DATA, beside
 * pkgtool, then ../share/flashpack from it
 */
#ifndef PKGTOOL_SHIPPED_H
#define PKGTOOL_SHIPPED_H

#include <string>
#include <vector>

#include "frontends.h"

/* The default template of each architecture; x86 runs on both. */
struct DefaultTemplate {
    const char* arch;
    const char* file;
};
extern const DefaultTemplate kDefaultTemplates[2];
extern const char* const kDefaultArch;
extern const char* const kDefaultStub;

/* The folder of `path` ("." for a bare name). */
std::string DirName(const std::string& path);

/* The first place that holds `file` (*how: which); "" when none does. */
std::string FindFrontEnd(const char* file, const char** how = nullptr);

/* The places looked in, for messages. */
std::string SearchedDirs();

/* The builds of the front ends a package's are compared with: those this
 * pkgtool ships, the releases', and the files the user gives (--template,
 * --dos-stub), named by their paths.  False with the reason when a given
 * file is no front end. */
bool KnownFrontEnds(const std::vector<std::string>& given, std::vector<FrontEndBuild>* known, std::string* why);

#endif
