/* dosname.h -- the name DOS opens for a file name */
#ifndef FLASHPACK_DOSNAME_H
#define FLASHPACK_DOSNAME_H

enum { DOS_SHORT_NAME_SIZE = 13 };

/* In a folder of short names DOS opens, for `name`, the part before its
 * first '.' cut to 8 characters, a '.', and the part after it cut to 3 (up
 * to a next '.'), letters in upper case; a blank ends the name.  So
 * "UPDATE.EXEX", "UPDATE.EXE X" and "update.exe" all open UPDATE.EXE. */
void DosShortName(const char* name, char out[DOS_SHORT_NAME_SIZE]);

/* Whether DOS opens one file for both names. */
int SameDosFile(const char* a, const char* b);

/* Whether `name` is a DOS short name as is: 1 to 8 characters, optionally
 * a '.' and 1 to 3 more, each a letter, a digit or one of !#$%&'()-@^_`{}~
 * (what a payload the DOS program unpacks must be named). */
int IsDosShortName(const char* name);

#endif
