/* fsutil.h -- removing a file or a folder tree */
#ifndef FLASHPACK_FSUTIL_H
#define FLASHPACK_FSUTIL_H

/* Removes a file or a folder with everything in it when the path exists;
 * never follows a link or junction out of the folder.  1 on success. */
int DeleteIfExists(const char* path);

#endif
