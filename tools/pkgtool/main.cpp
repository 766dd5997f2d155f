/* main.cpp -- pkgtool: build, inspect, verify, extract, compare and simulate packages
 *
 * Exit codes: 0 done, 1 refused or unsound, 2 usage; diff: 0 the same,
 * 1 they differ, 2 a file is not a package or usage.
 */
#include <stdio.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "build.h"
#include "config.h"
#include "diff.h"
#include "extract.h"
#include "frontends.h"
#include "hostfs.h"
#include "inspect.h"
#include "load.h"
#include "package.h"
#include "report.h"
#include "rules.h"
#include "shipped.h"
#include "simulate.h"
#include "verify.h"

/* --- build ------------------------------------------------------------------ */

/* Reads --config into *a; relative paths in it are taken from its folder. */
static bool ReadConfig(const std::string& path, BuildArgs* a, std::string* why)
{
    // The file is read whole before parsing. A read error gets the prefix "can not read the
    // configuration", a parse error the path of the file, and RunBuild prints either one and stops
    // with the usage code, so a half-filled *a is not used.
    Bytes text;
    if (!ReadWholeFile(path, &text, why)) {
        *why = "can not read the configuration: " + *why;
        return false;
    }
    // ParseConfig gets the file's folder next to its text, as relative paths in the settings count
    // from there and not from the current directory.
    if (ParseConfig(std::string(text.begin(), text.end()), DirName(path), a, why)) return true;
    *why = path + ": " + *why;
    return false;
}

/* build --json's object: the output and its size, or the refusal. */
static void PrintBuildJson(const std::string& output, bool built, size_t size, const std::vector<std::string>& warnings,
                           const std::string& refused)
{
    // "size" and "refused" are present in both outcomes and exactly one of them is null: a built
    // package has its size and a null refusal, a refused one a null size and the reason. A reader
    // can test "built" and then rely on the matching key.
    nlohmann::json j = {{"schema", JsonSchemaId("build")}, {"output", output}, {"built", built},
                        {"warnings", warnings}};
    j["size"] = built ? nlohmann::json(size) : nlohmann::json(nullptr);
    j["refused"] = built ? nlohmann::json(nullptr) : nlohmann::json(refused);
    // Paths and messages may hold bytes that are not UTF-8. With the replace handler dump puts a
    // replacement character there; the default handler would throw, and nothing here catches it.
    printf("%s\n", JsonSafe(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
}

// Settles the settings in layers and then builds: the configuration file first, the typed options
// over it, then defaults for what is still empty. The checks run on the merged result, so a value
// is judged alike wherever it came from. `given` names the options typed, `allowEmpty` the
// settings that may stay empty.
static int RunBuild(BuildArgs& cli, const std::vector<std::string>& given, const std::vector<std::string>& allowEmpty,
                    bool json)
{
    BuildArgs a;
    std::string why;
    // The configuration's own path is read from `cli`, since it has to be known before there is
    // anything to merge.
    if (!cli.config.empty() && !ReadConfig(cli.config, &a, &why)) {
        fprintf(stderr, "pkgtool: %s\n", Escaped(why).c_str());
        return EXIT_USAGE;
    }
    // Copies by what was typed, not by what is non-empty: an option given with an empty value
    // still overrides the configuration's. With arch=x64 in the file and --arch x86 typed, the
    // slot "arch" ends as x86.
    for (const std::string& k : given) *ConfigSlot(a, k) = *ConfigSlot(cli, k);
    // The thread count is no configuration key, so it is taken over even when -j was not typed; it
    // is then the default.
    a.s.threads = cli.s.threads;

    // An empty arch stands for kDefaultArch here, and a.s.arch itself is left empty. A word that
    // matches no table row leaves the pointer null and is refused below, even when --template
    // makes the default needless.
    const char* defaultTemplate = nullptr;
    for (const auto& t : kDefaultTemplates)
        if (a.s.arch == t.arch || (a.s.arch.empty() && strcmp(t.arch, kDefaultArch) == 0)) defaultTemplate = t.file;
    if (defaultTemplate == nullptr) {
        fprintf(stderr, "pkgtool: unknown architecture \"%s\" (x86 or x64)\n", Escaped(a.s.arch).c_str());
        return EXIT_USAGE;
    }

    if (a.output.empty()) {
        fprintf(stderr, "pkgtool: build needs -o OUT (or output in the configuration)\n");
        return EXIT_USAGE;
    }
    // Tested after the merge, so a folder or image named in the configuration satisfies it too.
    // The first one missing is reported and ends the run.
    struct { std::string* slot; const char* name; } const needed[] = {
        {&a.s.winTools, "--win-tools"}, {&a.s.dosTools, "--dos-tools"}, {&a.s.image, "--image"}};
    for (const auto& n : needed)
        if (n.slot->empty()) {
            fprintf(stderr, "pkgtool: build needs %s (or its setting in the configuration)\n", n.name);
            return EXIT_USAGE;
        }
    struct { std::string* slot; const char* file; const char* what; const char* option; } const defaults[] = {
        {&a.s.templ, defaultTemplate, "template (the Windows program)", "--template"},
        {&a.s.stub, kDefaultStub, "DOS program", "--dos-stub"}};
    // The search runs just for a slot that is still empty, so a named template or DOS program is
    // never replaced. Not finding a default counts as a refusal and not as a usage error: the
    // command line is well formed, but the front end is not installed where pkgtool looks.
    for (const auto& d : defaults)
        if (d.slot->empty()) {
            *d.slot = FindFrontEnd(d.file);
            if (d.slot->empty()) {
                fprintf(stderr, "pkgtool: no %s given and %s is in none of %s; give %s\n", d.what, d.file,
                        SearchedDirs().c_str(), d.option);
                return EXIT_REFUSED;
            }
        }
    // Left empty, the option word keeps the value that the settings start with.
    if (!a.option.empty() && !ParseOptionWord(a.option, &a.s.option, &why)) {
        fprintf(stderr, "pkgtool: %s\n", Escaped(why).c_str());
        return EXIT_USAGE;
    }
    // A copy, because extract-only may add a name of its own below. The check of the names typed
    // later runs over `allowEmpty` and so does not see that addition.
    std::vector<std::string> allowed = allowEmpty;
    // The text has three states: empty means not set anywhere, and otherwise it must be one of the
    // six words compared here, in lower case. A typed flag arrives as "yes" or "no" from main.
    if (!a.extractOnly.empty()) {
        bool on = a.extractOnly == "1" || a.extractOnly == "yes" || a.extractOnly == "true";
        if (!on && a.extractOnly != "0" && a.extractOnly != "no" && a.extractOnly != "false") {
            fprintf(stderr, "pkgtool: extract-only takes yes or no, not \"%s\"\n", a.extractOnly.c_str());
            return EXIT_USAGE;
        }
        if (on && !a.s.flasher.empty()) {
            fprintf(stderr, "pkgtool: --extract-only builds a package without a Windows flash utility; leave out --flasher\n");
            return EXIT_USAGE;
        }
        /* Extracting is the whole point: the files stay, and no Windows
         * flash utility is wanted. */
        if (on) {
            // Has to come after ParseOptionWord, which would otherwise set the flag again. As the
            // option's help gives remove-folder as bit 0, an option word of 0x7 becomes 0x6.
            a.s.option &= ~(uint32_t)OPTION_REMOVE_FOLDER;
            allowed.push_back("flasher");
        }
    }
    // An epoch that can not be parsed stops the build instead of being ignored, since the payload
    // times are clamped to it and the package's bytes depend on it.
    if (!ParseSourceDateEpoch(HostEnv("SOURCE_DATE_EPOCH").c_str(), &a.s.sourceDateEpoch, &why)) {
        fprintf(stderr, "pkgtool: %s\n", Escaped(why).c_str());
        return EXIT_USAGE;
    }
    // A misspelt name would otherwise pass unnoticed and the user would just see the later
    // refusal. The message lists the names from the same table that the check uses, so the two can
    // not drift apart.
    for (const std::string& k : allowEmpty) {
        bool known = false;
        for (const NeededSetting& n : kNeededSettings) known = known || k == n.Key();
        if (!known) {
            std::string names;
            for (const NeededSetting& n : kNeededSettings) names += std::string(names.empty() ? "" : ", ") + n.Key();
            fprintf(stderr, "pkgtool: --allow-empty %s: not a setting it applies to (%s)\n", k.c_str(), names.c_str());
            return EXIT_USAGE;
        }
    }
    std::string guard = CheckNeededSettings(a.s, allowed);
    // Runs when the first guard has found nothing, so one reason is reported at a time. The
    // configuration file is passed along because it is an input as well and must not be
    // overwritten by the package.
    if (guard.empty()) guard = CheckOutputIsNoInput(a.s, a.output, cli.config);
    if (!guard.empty()) {
        fprintf(stderr, "pkgtool: refused: %s; nothing written\n", Escaped(guard).c_str());
        if (json) PrintBuildJson(a.output, false, 0, {}, guard);
        return EXIT_REFUSED;
    }
    // Both values end up in the version resource, the name as OriginalFilename and the version in
    // Comments, so they are set once the output is final and before the build starts.
    a.s.outputName = a.output.substr(HostLastSeparator(a.output) + 1);
    a.s.toolVersion = FLASHPACK_VERSION;

    uint64_t size = 0;
    std::vector<std::string> warnings;
    bool ok = BuildPackageFile(a.s, a.output, &size, &warnings, &why);
    // Warnings are shown before the outcome is looked at, so a refused build prints them too. They
    // go to stderr and leave stdout to the JSON object or the size line.
    for (const std::string& w : warnings) fprintf(stderr, "pkgtool: warning: %s\n", Escaped(w).c_str());
    if (!ok) {
        fprintf(stderr, "pkgtool: refused: %s; nothing written\n", Escaped(why).c_str());
        if (json) PrintBuildJson(a.output, false, 0, warnings, why);
        return EXIT_REFUSED;
    }
    if (json) PrintBuildJson(a.output, true, (size_t)size, warnings, "");
    else printf("%s: %zu bytes\n", a.output.c_str(), (size_t)size);
    return EXIT_DONE;
}

/* --- inspect and verify ----------------------------------------------------- */

/* " remove-folder show-dialog MEUF ... (bits 0..19)", in lines of at most 90 */
static std::string OptionFlagList()
{
    std::string s;
    // Starts at the width of the label that main's footer puts directly before this text, so the
    // first line is measured with it.
    size_t line = 13;   /* "Option flags:" */
    for (int b = 0; b < OPTION_BIT_COUNT; b++) {
        std::string name = OptionBitName(b);
        // The 1 is the blank before the name. At column 80 a name of 9 letters makes 90 and stays;
        // one of 10 makes 91 and goes to a new line, which starts without a blank and counts from
        // 0.
        if (line + 1 + name.size() > 90) {
            s += "\n";
            line = 0;
        } else {
            s += " ";
            line++;
        }
        s += name;
        line += name.size();
    }
    return s + " (bits 0.." + std::to_string(OPTION_BIT_COUNT - 1) + ")";
}

/* --- command line ----------------------------------------------------------- */

int main(int argc, char** argv)
{
    std::vector<std::string> args = HostArgs(argc, argv);
    std::vector<char*> argp;
    // The pointers lead into the strings of `args`, so that vector must stay alive and unchanged
    // until parsing is over. &a[0] is valid for an empty argument as well: it points at the
    // terminating null.
    for (std::string& a : args) argp.push_back(&a[0]);
        CLI::App app{"pkgtool: builds, inspects, verifies, extracts, compares and simulates flashpack packages"};
    // Exactly one subcommand must be given. The chain at the end of main relies on it: what is not
    // build, inspect, verify, diff or simulate is extract.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("pkgtool ") + FLASHPACK_VERSION);
    std::string found = "Front ends, when --template and --dos-stub do not name them: looked for in\n"
                        "FLASHPACK_DATA, beside pkgtool, then in ../share/flashpack from it.\nFound:";
    // The search is done on each start, before parsing, because the footer has to be ready when
    // --help is met during the parse.
    for (const char* file : {kDefaultTemplates[0].file, kDefaultTemplates[1].file, kDefaultStub}) {
        const char* how = "";
        std::string at = FindFrontEnd(file, &how);
        found += std::string("\n  ") + file + ": " + (at.empty() ? "not found" : at + " (" + how + ")");
    }
    app.footer(found);

    // The options below are bound to the fields of this object, so it has to outlive app.parse. It
    // holds what was typed and nothing from a configuration file; RunBuild merges the two.
    BuildArgs b;
    CLI::App* build = app.add_subcommand("build", "make a package from a template, a DOS program, tool folders and an image");
    build->footer(
        std::string("Every setting may come from an INI file (--config, section [package], keys named as the\n"
        "options without dashes: output, arch, template, dos-stub, win-tools, dos-tools, image, flasher,\n"
        "dos-flasher, bios-info, me-version, option, vendor, copyright, extract-only; each once,\n"
        "lines of any length, ';' after a blank starts a comment); paths in it are taken from the file's folder,\n"
        "and options on the command line override it.\n"
        "Payload entries take size, checksum and times from the files: all three times (creation,\n"
        "last access, last write) are the file's last modification time, so reading the inputs\n"
        "changes nothing; with SOURCE_DATE_EPOCH set, times later than it are clamped to it.\n"
        "The version resource gets FileVersion and ProductVersion from the BIOS and ME versions,\n"
        "ProductName from the system ID, CompanyName and LegalCopyright from --vendor and\n"
        "--copyright, OriginalFilename from the output's name, Comments \"Built by pkgtool VERSION\".\n")
        + "Left empty, --bios-info and --me-version make the package refuse every machine, --dos-flasher\n"
        "and --flasher make it run no flash utility: build refuses that unless --allow-empty NAME\n"
        "lets it be.  It refuses an output that is one of its inputs (the same file, links included).\n"
        "Option flags:" + OptionFlagList() + ".\n"
        "Exit: 0 built, 1 refused (nothing written), 2 usage.");
    // One table feeds both the parser and the merge with the configuration. The first long name of
    // a row without its dashes is also its configuration key, so renaming an option here renames
    // the key that RunBuild looks up with ConfigSlot.
    struct { const char* flag; std::string* slot; std::string help; } const opts[] = {
        {"-o,--output", &b.output, "package to write"},
        {"--config", &b.config, "INI file with the settings"},
        {"--arch", &b.s.arch, "x86 or x64: picks the default template (default x86, which runs on both)"},
        {"--template", &b.s.templ, std::string("Windows program (default: the template of --arch, ") +
                                       kDefaultTemplates[0].file + " or " + kDefaultTemplates[1].file +
                                       ", found as --help says)"},
        {"--dos-stub", &b.s.stub, std::string("DOS program (default: ") + kDefaultStub + ", found as --help says)"},
        {"--win-tools", &b.s.winTools, "folder of the Windows tools"},
        {"--dos-tools", &b.s.dosTools, "folder of the DOS tools (at most " + std::to_string(DOS_PAYLOAD_MAX) + " files, 8.3 names)"},
        {"--image", &b.s.image, "BIOS image (8.3 name of at most " + std::to_string(BIN_FILE_MAX) + " characters)"},
        {"--flasher", &b.s.flasher, "Windows flash utility in --win-tools (szAutoExecFile)"},
        {"--dos-flasher", &b.s.dosFlasher, "DOS flash utility in --dos-tools (szAutoExecFileDOS)"},
        {"--bios-info", &b.s.biosInfo, "identity string of the image: seven '$' fields (szBiosInfo)"},
        {"--me-version", &b.s.meVersion, "ME firmware version, like 6.0.0.1126 (szMEVersion)"},
        {"--option", &b.option, "option word: a number (0x7) or flags joined by ',' or '|'"},
        {"--vendor", &b.s.vendor, "CompanyName of the version resource"},
        {"--copyright", &b.s.copyright, "LegalCopyright of the version resource"}};
    bool buildJson = false;
    build->add_flag("--json", buildJson, "print JSON");
    std::vector<std::string> allowEmpty;
    build->add_option("--allow-empty", allowEmpty,
                      "let this setting be empty though the package then refuses every machine or runs no flash "
                      "utility: bios-info, me-version, dos-flasher, flasher (repeatable, or joined by ',')")
        ->delimiter(',');
    // Keeps the parser's handle beside the key, as its count after the parse is what tells a typed
    // option from one left alone.
    std::vector<std::pair<CLI::Option*, std::string>> buildOpts;
    for (const auto& o : opts) {
        CLI::Option* opt = build->add_option(o.flag, *o.slot, o.help);
        // Asks for the option's main name, which is the long one where there is one: "-o,--output"
        // gives "--output", and the loop strips it to "output".
        std::string key = opt->get_name(false, false);
        while (!key.empty() && key[0] == '-') key.erase(0, 1);
        buildOpts.emplace_back(opt, key);
    }
    // Stands outside the table because it has no configuration key; the merge by key would find no
    // slot for it.
    build->add_option("-j,--jobs", b.s.threads,
                      "threads that deflate (default 0: one per core); the package's bytes are the same for any");
    bool extractOnly = false;
    // The handle is kept so that "not typed" differs from "typed as false": --extract-only=false
    // has a count of 1 and overrides a yes in the configuration.
    CLI::Option* extractOnlyOpt = build->add_flag(
        "--extract-only", extractOnly,
        "a package that only extracts (no --flasher): the files are kept, option bit 0 (remove-folder) cleared");

    // Inspect, verify and extract share this variable, which works because one subcommand runs per
    // call.
    std::string pkgPath, outDir;
    bool json = false;
    CLI::App* inspect = app.add_subcommand("inspect", "show where each block lies, the option record, the payloads and every fault");
    inspect->add_option("PKG", pkgPath, "package")->required();
    inspect->add_flag("--json", json, "print JSON");
    std::vector<std::string> givenTemplates, givenStubs;
    /* The builds a package's front ends are compared with, beside those
     * pkgtool knows; repeatable, as each names one file. */
    auto frontEndOptions = [&](CLI::App* c) {
        // A vector option would by default take several words after it, so "--template T PKG"
        // would swallow the package. One value per use and no extra ones leave PKG to the
        // positional, and TakeAll gathers the values of repeated uses.
        c->add_option("--template", givenTemplates, "a Windows program to compare the package's with (repeatable)")
            ->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        c->add_option("--dos-stub", givenStubs, "a DOS program to compare the package's with (repeatable)")
            ->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    frontEndOptions(inspect);
    inspect->footer("Exit: 0 sound, 1 faults found or unreadable, 2 usage.");
    CLI::App* verify = app.add_subcommand("verify", "check a package: markers, streams, payloads, checksums, record, resources, signature");
    verify->add_option("PKG", pkgPath, "package")->required();
    std::string ca;
    bool verifyJson = false, extractJson = false;
    verify->add_flag("--json", verifyJson, "print JSON");
    verify->add_option("--ca", ca, "PEM file of trust anchors: check each signer's chain to one of them");
    frontEndOptions(verify);
    verify->footer("Prints \"sound\" or \"unsound\", then \"unsigned\", \"signed (...)\", \"damaged signature\"\n"
                   "(the certificate table's shape), \"bad signature\" (the file's Authenticode digest, the\n"
                   "signer's signature, its certificate's validity at the signing time) or \"untrusted\n"
                   "signature\" (--ca: no chain to its anchors).  Nested signatures are checked too.\n"
                   "The DOS program and the Windows program must be front ends pkgtool knows (those it ships,\n"
                   "those of earlier releases) or builds given with --template and --dos-stub; it names them.\n"
                   "Exit: 0 sound, 1 unsound (the reasons are printed), 2 usage.");
    CLI::App* extract = app.add_subcommand("extract", "write the payloads' files (dos/, win/, image/), the DOS program and the record as INI");
    extract->add_option("PKG", pkgPath, "package")->required();
    extract->add_option("-d", outDir, "folder to extract into")->required();
    extract->add_flag("--json", extractJson, "print JSON");
    bool force = false;
    extract->add_flag("--force", force, "extract into a folder that is not empty (no file there is replaced)");
    extract->footer("package.ini reads back with build --config (give --template, or the default\n"
                    "template of the package's arch is taken).\n"
                    "The folder is created, or must be empty (--force: merged).  extract writes through no\n"
                    "link and replaces no file: an entry of that name that is there is a fault.\n"
                    "Exit: 0 done, 1 faults (what could be read is written), 2 usage.");

    std::string diffA, diffB;
    bool diffJson = false;
    CLI::App* diff = app.add_subcommand("diff", "compare two packages for release review: record, payload entries, version resource, template, DOS program, signature");
    diff->add_option("A", diffA, "package")->required();
    diff->add_option("B", diffB, "package")->required();
    diff->add_flag("--json", diffJson, "print JSON");
    frontEndOptions(diff);
    diff->footer("Entries are matched by name; a change in size, checksum, data (CRC-32) or any of the\n"
                 "three times is shown.  The template is compared without what build writes (the SETUP\n"
                 "blocks, the version resource, the layout's fields); the signature is the certificate\n"
                 "table's bytes.\n"
                 "Exit: 0 the same, 1 they differ, 2 a file is not a package, or usage.");

    SimulateArgs sim;
    CLI::App* simulate = app.add_subcommand("simulate", "what the package will do on a machine, under DOS and under Windows");
    simulate->add_option("PKG", sim.package, "package")->required();
    // The handles of these five options are kept, as an option typed with an empty value must be
    // told apart from one not typed; the texts alone look the same.
    CLI::Option* simIdentity = simulate->add_option("--identity", sim.identity,
        "the running BIOS's identity as the DOS program prints it: '$QK$...$1234'");
    CLI::Option* simRom = simulate->add_option("--rom", sim.rom, "a dump of the machine's 64 KB BIOS area (F000h)");
    CLI::Option* simMe = simulate->add_option("--me", sim.me, "the ME firmware version the ME tool reports (none: no version)");
    CLI::Option* simDos = simulate->add_option("--dos", sim.dos, "the DOS switches typed, like \"/forceit /K1\"");
    CLI::Option* simWin = simulate->add_option("--win", sim.win, "the Windows switches typed, like \"/meuf /L1\"");
    simulate->add_option("--machines", sim.machines,
        "a CSV of boards: name,identity,rom,me,dos,win,expect (expect: empty, flash, refuse or me-update, "
        "maybe with a condition: flash:/K1 (the flash command's tail holds /K1), refuse:REASON (system-id, "
        "bios-version, switches, help, not-run))");
    simulate->add_flag("--json", sim.json, "print JSON");
    simulate->footer(
        "The answers come from the front ends' own decision functions.  The outcome is the DOS\n"
        "program's: refuse (no flash utility starts), flash, or me-update (flash with \" /MEUF\").\n"
        "Exit: 0 answered (--machines: every board as expected), 1 a board differs from its\n"
        "expectation or the package is unreadable, 2 usage.");

    try {
        app.parse((int)argp.size(), argp.data());
    } catch (const CLI::ParseError& e) {
        // Help and version requests arrive as exceptions too, with exit code 0. The library has
        // many codes for real errors, and they all become the usage code that the file's header
        // promises.
        int rc = app.exit(e);
        return rc == 0 ? EXIT_DONE : EXIT_USAGE;
    }

    if (*build) {
        std::vector<std::string> given;
        for (const auto& o : buildOpts)
            if (o.first->count() > 0 && o.second != "config") given.push_back(o.second);
        if (extractOnlyOpt->count() > 0) {
            b.extractOnly = extractOnly ? "yes" : "no";
            given.push_back("extract-only");
        }
        return RunBuild(b, given, allowEmpty, buildJson);
    }
    // Templates and DOS programs go on as one list, templates first; the commands get no separate
    // word on which option a file came from.
    std::vector<std::string> givenFrontEnds = givenTemplates;
    givenFrontEnds.insert(givenFrontEnds.end(), givenStubs.begin(), givenStubs.end());
    if (*inspect) return RunInspect(pkgPath, givenFrontEnds, json);
    if (*verify) return RunVerify(pkgPath, ca, givenFrontEnds, verifyJson);
    if (*diff) return RunDiff(diffA, diffB, givenFrontEnds, diffJson);
    if (*simulate) {
        sim.haveIdentity = simIdentity->count() > 0;
        sim.haveRom = simRom->count() > 0;
        sim.haveMe = simMe->count() > 0;
        sim.haveDos = simDos->count() > 0;
        sim.haveWin = simWin->count() > 0;
        // Declared outside the lambda so that the view still exists after loading, until
        // RunSimulate returns.
        HostFileView f;
        return RunSimulate(sim, [&](PackageInfo* pk) { return LoadPackage(sim.package, &f, pk); });
    }
    return RunExtract(pkgPath, outDir, force, extractJson);
}
