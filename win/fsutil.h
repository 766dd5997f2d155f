/* fsutil.h -- removing a file or a folder tree, and the form of a path
 * that outside tools can read */
#ifndef FLASHPACK_FSUTIL_H
#define FLASHPACK_FSUTIL_H

#include <windows.h>

#include <stddef.h>

#include "decisions.h"

/* Removes a file or a folder with everything in it when the path exists;
 * never follows a link or junction out of the folder.  1 on success. */
int DeleteIfExists(const wchar_t* path);

/* A folder of the run's own in `parent` (ending in a backslash): named
 * `prefix`, 16 random hexadecimal digits and ".tmp", made by this call
 * (a name where anything exists already is never taken over, and no link
 * is followed), and, when the program runs elevated, with a protected ACL
 * that lets only Administrators and SYSTEM write.  Its path, ending in a
 * backslash, goes to out (MAX_PATH); the folder stays open in *held,
 * without delete sharing, so that it can be neither removed nor swapped
 * for a link until *held is closed.  0 on failure, with the last error
 * set. */
int CreateOwnFolder(const wchar_t* parent, const wchar_t* prefix, wchar_t* out, HANDLE* held);

/* The parts of CreateOwnFolder: the folder at `path` made by this call
 * (with the descriptor `sd`, when not null) and held; and the descriptor
 * an elevated run gives it (LocalFree it). */
int CreateFolderHeld(const wchar_t* path, PSECURITY_DESCRIPTOR sd, HANDLE* held);
PSECURITY_DESCRIPTOR OwnFolderDescriptor();

/* The program's token is elevated (an administrator's full rights). */
int RunsElevated();

/* The ACL of such a folder, in the system's descriptor language. */
extern const wchar_t kOwnFolderSddl[];

/* Closes a handle that may be INVALID_HANDLE_VALUE, and marks it so. */
void CloseHeld(HANDLE* held);

/* The path as the outside tools read it (ChooseToolPath): itself or its
 * short form in the ANSI code page, in out of `size` bytes. */
ToolPathChoice ToolPathOf(const wchar_t* path, char* out, size_t size);

#endif
