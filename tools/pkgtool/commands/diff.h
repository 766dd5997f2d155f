/* diff.h -- what differs between two packages, for release review
 *
 * The option record field by field, each payload's entries (added, removed,
 * changed in size, checksum, data or times), the version resource's texts
 * and numbers, whether the template, the DOS program and the signature
 * are the same bytes, and the faults verify finds in one package only.
 */
#ifndef PKGTOOL_DIFF_H
#define PKGTOOL_DIFF_H

#include <stdio.h>

#include <string>
#include <vector>

#include "package.h"
#include "template.h"

/* One package as read. */
struct PackageView {
    std::string path;
    ByteView file;      /* the package's bytes, held by the caller */
    PackageInfo info;
};

/* A field that differs: its name and both sides as text. */
struct FieldChange {
    std::string field, a, b;
};

struct EntryChange {
    std::string name;
    std::vector<FieldChange> fields;    /* size, checksum, data, created, accessed, written */
};

struct PayloadDiff {
    int id = 0;
    std::string unreadable;     /* "A", "B" or "": the side whose payload does not decode */
    std::vector<const EntryInfo*> added, removed;   /* added: B's entries; removed: A's */
    std::vector<EntryChange> changed;
    bool Empty() const { return unreadable.empty() && added.empty() && removed.empty() && changed.empty(); }
};

/* A part compared as a whole: the same or not, and what differs in it. */
struct PartDiff {
    bool same = true;
    std::vector<std::string> what;
};

struct PackageDiff {
    std::vector<FieldChange> record;
    PayloadDiff payloads[3];
    std::vector<FieldChange> version;
    PartDiff templ, dosProgram, signature;
    PartDiff faults;    /* verify's faults found in one package only */
    bool Same() const;
};




/* Compares two packages; the entries' data are compared by their CRC-32,
 * which needs the streams inflated again. */
PackageDiff DiffPackages(const PackageView& a, const PackageView& b);

void PrintDiff(FILE* out, const PackageView& a, const PackageView& b, const PackageDiff& d);
std::string JsonDiff(const PackageView& a, const PackageView& b, const PackageDiff& d);

/* pkgtool diff of the packages at `pathA` and `pathB`; `given`:
 * --template/--dos-stub. */
int RunDiff(const std::string& pathA, const std::string& pathB, const std::vector<std::string>& given, bool json);

#endif
