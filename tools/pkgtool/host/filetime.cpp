/* filetime.cpp -- FILETIME, the payload entries' times, to and from Unix time */
#include "filetime.h"

#include <algorithm>

// Converts between a FILETIME's 100 ns ticks since 1601 and Unix seconds plus nanoseconds.
// ClampFileTime caps ticks at the largest signed 64-bit value, so FileTimeToUnixSeconds can
// subtract the 1970 offset in signed arithmetic; UnixToFileTime clamps whole seconds before it
// multiplies.
uint64_t ClampFileTime(const FileTime64& t, bool* clamped)
{
    uint64_t v = (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
    *clamped = v > 0x7FFFFFFFFFFFFFFFull;
    return *clamped ? 0x7FFFFFFFFFFFFFFFull : v;
}

int64_t FileTimeToUnixSeconds(const FileTime64& t, uint32_t* nanoseconds)
{
    bool clamped;
    int64_t ticks = (int64_t)ClampFileTime(t, &clamped) - 116444736000000000ll;
    // Rounds down before 1970 too: ticks of -1 give -((1 + 9999999) / 10000000) = -1 second,
    // leaving 999999900 nanoseconds.
    int64_t sec = ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
    if (nanoseconds) *nanoseconds = (uint32_t)((ticks - sec * 10000000) * 100);
    return sec;
}

FileTime64 UnixToFileTime(const struct timespec& t, bool* clamped)
{
    const int64_t kFrom1601 = 11644473600;          /* seconds from 1601 to 1970 */
    const int64_t kLast = 922337203685 - kFrom1601;  /* seconds to 30828-09-14, from 1970 */
    int64_t sec = t.tv_sec;
    *clamped = sec < -kFrom1601 || sec >= kLast;
    sec = std::max<int64_t>(-kFrom1601, std::min<int64_t>(sec, kLast - 1));
    uint64_t v = (uint64_t)(sec + kFrom1601) * 10000000u + (uint64_t)(t.tv_nsec / 100);
    FileTime64 ft;
    ft.dwLowDateTime = (uint32_t)v;
    ft.dwHighDateTime = (uint32_t)(v >> 32);
    return ft;
}
