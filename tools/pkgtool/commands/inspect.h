/* inspect.h -- pkgtool inspect: what a package holds, as text or JSON */
#ifndef PKGTOOL_INSPECT_H
#define PKGTOOL_INSPECT_H

#include <string>
#include <vector>

/* The report of the package at `path`; `given`: --template/--dos-stub. */
int RunInspect(const std::string& path, const std::vector<std::string>& given, bool json);

#endif
