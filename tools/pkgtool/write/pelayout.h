/* pelayout.h -- a package's PE file laid out: the resource section, the DOS
 * program in front, the sections behind it */
#ifndef PKGTOOL_PELAYOUT_H
#define PKGTOOL_PELAYOUT_H

#include <string>

#include "pe.h"

/* Lays the tree out as a resource section to be mapped at `rva`; entries
 * are sorted (names first, then ids) as the loader's search expects, the
 * data in the same order but the dataLast leaves' behind the others.
 * False when it would pass 4 GB. */
bool BuildResources(const ResNode& root, uint32_t rva, Bytes* out);

/* Replaces the resource tree and makes `stub` (an MZ program) the file's
 * DOS program: the PE headers go into its header, after its relocation
 * table (one that e_lfanew would overwrite is moved there), and its load
 * module with whatever follows it moves up by the paragraphs they take;
 * e_cparhdr and the image size grow by as many, so DOS loads the same
 * bytes.  The sections follow the DOS program.  The new tree takes the old
 * resource section's place (a template without one gets a new last
 * section); the sections after it move, so only base relocations and
 * discardable sections may follow it.  Refuses a signed file, sections
 * that share file bytes, a stub whose MZ header ReadMzHeader refuses or
 * that leaves no room for the headers below the first section, and a
 * layout that would pass 4 GB.  Positions are worked out in 64 bits. */
bool WritePe(const PeFile& pe, const ResNode& resources, const Bytes& stub, Bytes* out,
             std::string* why);

/* Where WritePe writes the file, in order, piece by piece.  A leaf whose
 * bytes External knows (its index, else -1) is not read from memory: its
 * data come from WriteExternal, and their part of the checksum from
 * ExternalSum (PartSum of the data at an even offset). */
struct PeOutput {
    virtual ~PeOutput() = default;
    virtual bool Write(const uint8_t* p, size_t n, std::string* why) = 0;
    virtual int External(const uint8_t*) const { return -1; }
    virtual uint32_t ExternalSum(int) const { return 0; }
    virtual bool WriteExternal(int, std::string* why)
    {
        *why = "no external data";
        return false;
    }
    /* The PE checksum's folded word sum of bytes lying at file offset
     * `at` (PeChecksum's rule, on a part); parts' sums add up. */
    static uint32_t PartSum(ByteView b, uint64_t at);
};

/* WritePe through `out`: the checksum is worked out before the first byte
 * is written, and no part is held twice. */
bool WritePe(const PeFile& pe, const ResNode& resources, const Bytes& stub, PeOutput* out, std::string* why);

#endif
