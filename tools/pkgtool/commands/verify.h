/* verify.h -- pkgtool verify: whether a package will run, and why not */
#ifndef PKGTOOL_VERIFY_H
#define PKGTOOL_VERIFY_H

#include <string>
#include <vector>

/* The verdict on the package at `path`; `ca`: --ca, `given`: --template/--dos-stub. */
int RunVerify(const std::string& path, const std::string& ca, const std::vector<std::string>& given, bool json);

#endif
