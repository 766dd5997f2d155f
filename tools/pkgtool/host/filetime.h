/* filetime.h -- FILETIME, the payload entries' times, to and from Unix time
 *
 * Both ways clamp to what Windows and a Linux timespec both hold:
 * 1601-01-01 to 30828-09-14.
 */
#ifndef PKGTOOL_FILETIME_H
#define PKGTOOL_FILETIME_H

#include <stdint.h>
#include <time.h>

#include "payload.h"

/* The FILETIME as 100 ns ticks since 1601, clamped; *clamped tells whether
 * it had to be. */
uint64_t ClampFileTime(const FileTime64& t, bool* clamped);

/* Seconds since 1970 of a FILETIME clamped as ClampFileTime does, rounded
 * down, and the nanoseconds past them. */
int64_t FileTimeToUnixSeconds(const FileTime64& t, uint32_t* nanoseconds);

/* The FILETIME of a time since 1970, clamped. */
FileTime64 UnixToFileTime(const struct timespec& t, bool* clamped);

#endif
