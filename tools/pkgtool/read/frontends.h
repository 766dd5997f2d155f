/* frontends.h -- which front ends a package carries
 *
 * No structural rule sees a changed byte of code, so a package's DOS
 * program and Windows program are compared, as a whole, with the front
 * ends pkgtool knows: those of the releases (releases.inc), those it
 * ships (where build finds its defaults) and any build the user names.
 * Each is known by a SHA-256 digest of what makes it that program
 * (DosProgramIdentity, TemplateIdentity): the layout build gives it, the
 * SETUP blocks, the version resource, the PE checksum and a signature
 * are left out.
 */
#ifndef PKGTOOL_FRONTENDS_H
#define PKGTOOL_FRONTENDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bytes.h"

/* One known build of a front end. */
struct FrontEndBuild {
    std::string name;       /* "flashpack 1.0.0", or the file the user gave */
    std::string part;       /* "DOS", or the Windows program's architecture: "x86", "x64" */
    std::string digest;     /* SHA-256, lower-case hex */
};

/* The front ends of a package, named. */
struct FrontEnds {
    bool haveDos = false, haveWin = false;  /* the part could be read */
    std::string dos, win;   /* the build's name; "" when none known matches */
    std::string arch;       /* the Windows program's */
    std::string dosDigest, winDigest;   /* as FrontEndBuild's, "" when unreadable */
    bool Known() const { return haveDos && haveWin && !dos.empty() && !win.empty(); }
};

/* The digest of a front end given as a file of its own (a template or a
 * DOS program, told apart by whether it is a PE program) and its part;
 * false with the reason when it is neither. */
bool FrontEndOfFile(const Bytes& file, FrontEndBuild* out, std::string* why);

/* The builds of the releases, from releases.inc. */
std::vector<FrontEndBuild> ReleasedFrontEnds();

/* Names the package's front ends from `known` (the first build that
 * matches names each). */
FrontEnds NameFrontEnds(ByteView package, const std::vector<FrontEndBuild>& known);

/* "flashpack 1.0.0, x86" when one build names both; else each part on
 * its own ("DOS program flashpack 1.0.0, Windows program unknown (x64)"). */
std::string FrontEndsText(const FrontEnds& fe);

/* verify's faults: a part no known build matches (what to give to compare
 * it with). */
std::vector<std::string> FrontEndFaults(const FrontEnds& fe, const std::vector<FrontEndBuild>& known);

#endif
