/* template.h -- the Windows program in a package as its template: what
 * makes it that program, compared (diff) and digested (the front ends'
 * names) by the one rule
 */
#ifndef PKGTOOL_TEMPLATE_H
#define PKGTOOL_TEMPLATE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "bytes.h"

/* The template's part of a package: its headers, sections and resources
 * less what pkgtool writes (the SETUP blocks, the version resource, and
 * the fields that follow from the layout). */
std::vector<std::string> TemplateDifferences(ByteView a, ByteView b);

/* The same part as bytes, piece after piece in a fixed order (each with its
 * length and name), but the link time (SOURCE_DATE_EPOCH's, which a
 * rebuild of the same sources may set otherwise) and what follows the
 * sections (never mapped; a signature lies there): equal for two programs
 * when TemplateDifferences finds nothing else there, so a template and every
 * package built from it give the same.  False when `f` is no readable Windows program;
 * *arch is its architecture (PeArchName). */
bool TemplateIdentity(ByteView f, Bytes* out, std::string* arch);

/* The certificate table (the security directory's bytes), or an empty
 * range when the package is not signed; false when it lies outside the file. */
bool CertificateTable(ByteView f, uint64_t* at, uint32_t* size);

#endif
