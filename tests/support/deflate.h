// A package stream as pkgtool makes it: one zlib stream, default level,
// 1 KB window unless told otherwise.  Shared by tests and benchmarks.
#pragma once
#include <zlib.h>

#include <string>

inline std::string Deflate(const std::string& data, int windowBits = 10,
                           int level = Z_DEFAULT_COMPRESSION)
{
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = (Bytef*)data.data();
    zs.avail_in = (uInt)data.size();
    zs.next_out = (Bytef*)&out[0];
    zs.avail_out = (uInt)out.size();
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
