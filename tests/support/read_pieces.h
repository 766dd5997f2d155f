// A package's payload streams read as build reads the streams it writes
// (ReadStreamFrom), each handed in pieces of changing sizes, the first of
// `piece` bytes (1 to 4099).  Shared by the unit tests and the fuzz target.
#pragma once
#include <string.h>

#include <algorithm>

#include "package.h"

inline ReadStreams ReadInPieces(const Bytes& f, const PackageInfo& pk, size_t piece)
{
    ReadStreams read;
    for (int i = 0; i < 3; i++) {
        const PayloadInfo& p = pk.payloads[i];
        if (p.streamSize == 0) continue;
        size_t at = 0;
        ReadStreamFrom(i, [&](uint8_t* d, size_t n) {
            size_t k = std::min({n, piece, (size_t)p.streamSize - at});
            memcpy(d, &f[p.streamAt + at], k);
            at += k;
            piece = piece * 7 % 4099 + 1;
            return k;
        }, &read);
    }
    return read;
}
