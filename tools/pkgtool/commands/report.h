/* report.h -- inspect's and verify's output, as text or JSON */
#ifndef PKGTOOL_REPORT_H
#define PKGTOOL_REPORT_H

#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>

#include "package.h"

/* inspect's text: blocks, record, payload entries with their times, faults. */
void PrintReport(FILE* out, const std::string& path, ByteView f, const PackageInfo& pk);

/* The same as JSON; texts that are not UTF-8 get replacement characters. */
std::string JsonReport(const std::string& path, ByteView f, const PackageInfo& pk);

/* verify's: "PATH: sound, signed (...)" ("unsigned"), or "PATH: unsound,
 * ..." ("damaged signature", "bad signature", "untrusted signature") and a
 * line per fault; `anchors`: the --ca file the signers were checked
 * against, "" when none. */
void PrintVerdict(FILE* out, const std::string& path, const PackageInfo& pk, const std::string& anchors);
std::string SignatureVerdict(const SignatureInfo& sig, const std::string& anchors);

/* The "schema" every --json output carries: "flashpack/COMMAND/1"; the
 * number grows when a field changes its meaning or goes away. */
std::string JsonSchemaId(const char* command);

/* verify --json: the verdict, the signers and the faults. */
std::string JsonVerdict(const std::string& path, const PackageInfo& pk, const std::string& anchors);

/* The package's front ends as inspect, verify and diff show them: the
 * text ("flashpack 1.0.0, x86"), and JSON. */
nlohmann::json FrontEndsJson(const FrontEnds& fe);

/* A signer as inspect and diff show it: text lines under `indent`, JSON. */
void PrintSigner(FILE* out, const Signer& s, const char* indent);
nlohmann::json SignerJson(const Signer& s);

/* A text from a package or a settings file as text output shows it: each
 * control character (C0, DEL, and C1 as UTF-8) as \xNN, so that none
 * reaches a terminal raw.  The value itself stays exact in JSON and in
 * extract. */
std::string Escaped(const std::string& text);

/* JSON text with DEL and the C1 controls written as \u escapes too (the
 * JSON writer escapes only those below 0x20). */
std::string JsonSafe(const std::string& json);


#endif
