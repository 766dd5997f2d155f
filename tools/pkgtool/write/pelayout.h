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

#endif
