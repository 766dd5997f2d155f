/* fsutil.h -- removing a file or a folder tree, and the form of a path
 * that outside tools can read */
#ifndef FLASHPACK_FSUTIL_H
#define FLASHPACK_FSUTIL_H

#include <stddef.h>

#include "decisions.h"

/* Removes a file or a folder with everything in it when the path exists;
 * never follows a link or junction out of the folder.  1 on success. */
int DeleteIfExists(const wchar_t* path);

/* The path as the outside tools read it (ChooseToolPath): itself or its
 * short form in the ANSI code page, in out of `size` bytes. */
ToolPathChoice ToolPathOf(const wchar_t* path, char* out, size_t size);

#endif
