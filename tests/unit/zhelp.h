// Helpers for the unit tests: real zlib compression and scratch files.
#pragma once
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "deflate.h"


// Bytes that compress somewhat, like a program image: text with noise.
inline std::string SampleData(size_t n, unsigned seed = 1)
{
    // mt19937 gives the same sequence for a seed everywhere, so n and seed fix the data.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (rng() % 4 == 0) ? (char)(rng() & 0xFF) : "flashpack BIOS "[i % 15];
    return s;
}

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/fpunitXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        std::string p = (path / name).string();
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string Path(const std::string& name) const { return (path / name).string(); }
};

inline std::string ReadAll(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline int OpenFdCount()
{
    int n = 0;
    // The iterator's own descriptor is counted too, so only a difference between two calls means
    // anything.
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, n++;
    return n;
}
