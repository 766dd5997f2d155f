// Whole runs of the DOS program's host build in a scratch folder: a package
// of marked blocks as its program file, stand-in tools, a BIOS area file.
// Each case checks the console text, the exit code and the files left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dospkg.h"

namespace fs = std::filesystem;

namespace {

// Fields stand between dollar signs. The third is the BIOS version and the sixth the system ID,
// which is why the identity cases below change just those two places.
const char kNewId[] = "$QK$B2$A04$122109$D1$Orvel Tower 440$0000";
// The identity planted in the BIOS area. It has the same system ID as kNewId and version A03
// against A04, so an unchanged World gets past both comparisons and goes on to flash.
const char kCurId[] = "$QK$B2$A03$122109$D1$Orvel Tower 440$";
// The exit code that goes with "[restart]" on the console. It differs from 0 (ended well, no
// restart) and 1 (failed), so one number tells the three endings apart.
const int kRestartCode = 77;

// The bytes are the same on each call, since the seed is fixed and the standard defines mt19937's
// sequence. About a third of them are random and the rest come from an 11-character text, so the
// data shrinks under compression but not to almost nothing.
std::string Image(size_t n)
{
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (rng() % 3 == 0) ? (char)rng() : "BIOS image "[i % 11];
    return s;
}

// A file that cannot be opened gives an empty string, just like an empty file. Where the
// difference matters, the caller needs a second check, such as the set of files, fs::exists or a
// minimum size.
std::string ReadAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the bytes are in the file before a child process looks for them.
void WriteAll(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

using Files = std::set<std::string>;

struct RunResult {
    // Stays -1 when the program ended by a signal; no case expects that value, so such an end
    // fails the test.
    int rc = -1;
    std::string out, err;
    // The names found directly in root/work after the run, folders included. The console captures
    // and the BIOS file lie in root, so they do not show up here.
    Files files;
};

// One scratch world: root/pkg.exe (the program file), root/bios.bin and the
// current folder root/work.
struct World {
    fs::path root, work;
    // The order matters to the cases: they reach the flash utility as dos[0] and the ME tool as
    // dos[1].
    std::vector<Entry> dos = {{"AFUDOS.exe", FlasherScript(0)},
                              {"MEInfo.exe", MeToolScript(MeReport("6.0.0.1000"))}};
    std::vector<Entry> bin = {{"A03.BIN", Image(120000)}};
    SetInfo si = Record(0x7, "AFUDOS.exe", "A03.BIN", kNewId, "6.0.0.1126");
    // Package() writes the blocks in this order. Leaving a letter out leaves its block out, as
    // "DB" does for a package without an option record.
    std::string order = "DBO";                 // D DOS tools, B image, O option record
    // An empty string counts as not set, so a payload of no bytes at all has to be given as a
    // finished stream, as the "empty payload" case does with Deflate("").
    std::string dosPayload, binPayload;        // when set, used instead of dos/bin
    std::string dosStream, binStream;          // when set, used instead of the payloads
    // Added to the stream's real size, and without effect when binLength is set.
    int64_t binLengthExtra = 0;                // added to the image block's length field
    // Goes into the header as it is. Zero means not set, so a length field of 0 cannot be asked
    // for here.
    uint32_t binLength = 0;                    // when set, the image block's length field
    // Stands in for the program code in front of the blocks. It holds dollar signs and scraps of
    // text that the search has to pass over before it reaches the first real block.
    std::string lead = "MZ" + std::string(200, '\x90') + "$_$__OPTION_$_DOS__EX$_B$$QK" +
                       std::string(100, '\0');
    // Bytes behind the last block. Cases swap it for a bare marker close to the end of the file,
    // or empty it so that the image stream is the last thing the file holds.
    std::string tail = std::string(64, '\0');
    std::string bios = BiosArea(kCurId, 0x1234);
    bool comspec = true;
    // May contain a folder: "work/AFUDOS.EXE" puts the package into the current folder, where it
    // also counts in RunResult::files.
    std::string packageName = "pkg.exe";       // the program file, in root
    // Lets a case name a program file that does not exist, while the package is still written
    // under packageName.
    std::string self;                          // argv[0] when set; else the package
    rlim_t fileSizeLimit = RLIM_INFINITY;      // of every file the program writes

    World()
    {
        // mkdtemp writes the name it chose over the X's, so this has to be an array of its own and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/fpdosrunXXXXXX";
        root = mkdtemp(tmpl);
        work = root / "work";
        fs::create_directory(work);
    }
    // Runs after failed checks too, since the EXPECT macros do not leave the function. Removing an
    // entry depends on the folder's permissions, so the read-only files of some cases go as well.
    ~World() { fs::remove_all(root); }

    // Builds the program file from the current fields and changes none of them. Tests call it
    // again after a run and compare the result with the file on disk, so two calls on the same
    // World have to give the same bytes.
    std::string Package() const
    {
        // A ready stream goes before a ready payload, and that before the list of entries. A case
        // can so damage the compressed bytes, the unpacked bytes or a single entry, and leave the
        // other layers well formed.
        std::string ds = !dosStream.empty() ? dosStream
                         : Deflate(!dosPayload.empty() ? dosPayload : MakePayload(dos));
        std::string bs = !binStream.empty() ? binStream
                         : Deflate(!binPayload.empty() ? binPayload : MakePayload(bin));
        std::string p = lead;
        for (char c : order) {
            if (c == 'D') p += Block(MARKER_DOS_EXE, ds);
            // The length in the header may disagree with the stream behind it. With binLengthExtra
            // at 70000 the field claims 70,000 bytes more than were written; with binLength at
            // 0xFFFFFFF0 the real size plays no part.
            if (c == 'B')
                p += Block(MARKER_BIN_FILE, bs, binLength ? binLength : (uint32_t)(bs.size() + binLengthExtra));
            if (c == 'O') p += Block(MARKER_OPTION, RecordBytes(si));
        }
        return p + tail;
    }

    // Writes the world to disk, runs the host program in root/work as a child process and gathers
    // what it left. Changes to the fields have to be made before the call, because the package and
    // the BIOS file are written here. The arguments are taken by value since argv[0] is put in
    // front of them.
    RunResult Run(std::vector<std::string> args = {}, const std::string& input = "")
    {
        WriteAll(root / packageName, Package());
        WriteAll(root / "bios.bin", bios);
        // Key presses come from a file, so input that runs out reaches the program as end of file
        // and the run cannot wait for a person.
        WriteAll(root / "stdin", input);
        std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "FLASHDOS_BIOS=" + (root / "bios.bin").string()};
        if (comspec) env.push_back("COMSPEC=C:\\COMMAND.COM");
        // The program takes its package from argv[0]: the case that points it at missing.exe gets
        // "Open selffile fail!" although the package was written. This insert has to come before
        // the pointers are collected, because it moves the strings.
        args.insert(args.begin(), self.empty() ? (root / packageName).string() : self);
        std::vector<char*> argv, envp;
        // The pointers lead into args, which has to stay unchanged until execve has run. &a[0]
        // gives the writable, zero-ended buffer that execve's parameter type asks for.
        for (auto& a : args) argv.push_back(&a[0]);
        // execve finds the end of both lists by a null pointer.
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);

        pid_t pid = fork();
        if (pid == 0) {
            // _exit, unlike exit, neither runs the test program's exit handlers nor flushes its
            // copied output buffers in the child. The codes 120 and 121 mean that the set-up
            // failed; the cases expect 0, 1 or 77, so neither can pass for a result.
            if (chdir(work.c_str()) != 0) _exit(120);
            int in = open((root / "stdin").c_str(), O_RDONLY);
            int out = open((root / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open((root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The descriptors 0 to 2 survive execve, and the tools started by the program inherit
            // them, so their output lands in the same two files.
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // A file that reaches the limit takes no more bytes, as on a full disk.
            struct rlimit lim = {fileSizeLimit, fileSizeLimit};
            // The limit outlives execve and holds for the captured console text too, so a case has
            // to choose one well above the length of that text.
            setrlimit(RLIMIT_FSIZE, &lim);
            // By default this signal would kill the process at the limit. An ignored signal stays
            // ignored across execve, so the program sees a failed write and can report it.
            signal(SIGXFSZ, SIG_IGN);
            // The file that runs is the host build, while argv[0] names the package. execve comes
            // back only when it fails, and then the next line ends the child.
            execve(FLASHDOS_HOST, argv.data(), envp.data());
            _exit(121);
        }
        RunResult r;
        int status = 0;
        // The captures and the folder are read only after the child has ended, when its output is
        // complete.
        waitpid(pid, &status, 0);
        r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadAll(root / "stdout");
        r.err = ReadAll(root / "stderr");
        // The directory gives the names in no fixed order; the set sorts them, so they can be
        // compared with a written list.
        for (auto& e : fs::directory_iterator(work)) r.files.insert(e.path().filename().string());
        return r;
    }
};

// Each line begins with its newline instead of ending in one. Cases join this text directly to an
// error message to show that nothing was printed between the two.
const std::string kBanner =
    "\nflashpack self-extracting BIOS update"
    "\nBIOS Flash Tool. Version 1.0.0.5"
    "\nPlease wait for 15 seconds ......";

// The text of both unpacking steps with the DOS block first. The steps follow the order of the
// blocks in the file, so this fits "DBO" but not "OBD".
const std::string kUnpack =
    "\nSeparate the compress exe file."
    "\nCompression Library(Zlib)source code"
    "\n(C) 1995-2003 Jean-loup Gailly and Mark Adler"
    "\nDecompress the exe file."
    "\nSeparate the compress bin file"
    "\nCompression Library(Zlib)source code"
    "\n(C) 1995-2003 Jean-loup Gailly and Mark Adler"
    "\nDecompress the bin file."
    "\nBegin to check BIOS bin file.";

// The untouched World run from end to end: BIOS A03 to A04, ME 6.0.0.1000 to 6.0.0.1126, clean-up,
// and "y" to the restart question. When many cases fail together, this is the one to look at
// first.
TEST(DosRun, MainPathWithMeUpdateAndRestart)
{
    World w;
    RunResult r = w.Run({}, "y");
    // Compares the whole console text, so an extra or missing line fails here even if the searches
    // in RunCases would pass it. The ME lines end in a newline instead of starting with one, which
    // is why "A04" and "The old ME version" share a line.
    EXPECT_EQ(r.out, kBanner + kUnpack +
                         "\nThe old BIOS version:A03"
                         "\nThe new BIOS version:A04"
                         "The old ME version : 6.0.0.1000\n"
                         "The new ME version : 6.0.0.1126\n"
                         "\nInvoke the exe file!\n"
                         "\nALL Files removed!"
                         "\nReboot the computer, Yes or No ?y"
                         "\n[restart]\n");
    EXPECT_EQ(r.rc, kRestartCode);
    EXPECT_EQ(ReadAll(w.work / "flasher.args"), "A03.BIN\n/P\n/B\n/ICLC\n/MEUF\n");
    // The utility's own note is not part of any payload, so the clean-up leaves it; the tools, the
    // image, the report and the work files are gone.
    EXPECT_EQ(r.files, Files{"flasher.args"});
}

TEST(DosRun, DebugShowsTheWholeCommand)
{
    World w;
    // Bit 0x1 is clear, so the unpacked files stay for the check at the end. With 0x100 the run
    // ends without the restart question and needs no input.
    w.si.dwOption = 0x4 | 0x100 | 0x200 | 0x1000 | 0x4000;
    RunResult r = w.Run({"/dbg", "/L2", "/L3", "/meuf"});
    EXPECT_NE(r.out.find("ME new version : 6.0.0.1126\n"), std::string::npos) << r.out;
    // The blanks count, including the two behind the image name. /MEUF stands there once although
    // both the option bit and the switch ask for it, and /L2 is there while /L3 is not.
    EXPECT_NE(r.out.find("\nsetinfo.szAutoExecFileDOS : AFUDOS.exe A03.BIN  /P /B /ICLC /N /N /K0 /K2 /L2 /MEUF\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nInvoke the exe file!\n\nThe files not remove"), std::string::npos) << r.out;
    EXPECT_EQ(r.rc, 0);
    // The payload files and the report stay without the clean-up, but waste.dat and the packed and
    // unpacked work files are not among them.
    EXPECT_EQ(r.files, (Files{"AFUDOS.exe", "MEInfo.exe", "A03.BIN", "MeVer.txt", "flasher.args"}));
}

// While the flash utility runs, the filler holds 150 blocks of 51,200
// bytes 0xFF; it is gone afterwards.
TEST(DosRun, FillerDuringTheFlashRun)
{
    World w;
    // This utility measures the filler while it runs: first its size, then the count of bytes left
    // after those of value 0xFF (octal 377) are dropped. It replaces the usual script, so no
    // flasher.args is written.
    w.dos[0].data = "#!/bin/sh\nwc -c < waste.dat > filler.txt\ntr -d '\\377' < waste.dat | wc -c >> filler.txt\n";
    w.si.dwOption |= 0x100;
    RunResult r = w.Run();
    EXPECT_EQ(r.rc, 0) << r.out;
    // 150 times 51,200 is 7,680,000 bytes, and the second count is 0 because no other byte value
    // occurs.
    EXPECT_EQ(ReadAll(w.work / "filler.txt"), "7680000\n0\n");
    EXPECT_EQ(r.files, Files{"filler.txt"});
}

// How a case changes the world, and what it expects.
struct Case {
    const char* name;
    // Called once the scratch folder exists and before the package is written, so it can change
    // fields and also put files into w.work. nullptr leaves the world as it is.
    std::function<void(World&)> setup;
    std::vector<std::string> args;
    // The keys waiting for the restart question. An empty string means that the input ends at
    // once.
    std::string input;
    int rc;
    std::vector<std::string> seen;      // in this order
    // Searched for in the whole text, whatever its place relative to the seen strings.
    std::vector<std::string> unseen;
    Files files;                        // the scratch folder afterwards
    // Empty, the default, means not checked; other text has to match the noted arguments exactly.
    std::string flasherArgs = "";       // "-": the flasher did not run
};

const Files kNone{};
// What a full unpacking and the ME check leave behind when the clean-up is off.
const Files kAllUnpacked{"AFUDOS.exe", "MEInfo.exe", "A03.BIN", "MeVer.txt"};
const Files kFlashed{"flasher.args"};
// Joined to an error message in many cases, to show that the clean-up follows the error at once.
// The text also appears in runs that had created nothing yet.
const std::string kRemoved = "\nALL Files removed!";
const std::string kNoUseful = "\nThere isn't useful file to flash bios.";

// Gives each case a World of its own, so no file or changed field carries over to the next. A
// failed check is reported under the case's name and the loop goes on.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        if (c.setup) c.setup(w);
        RunResult r = w.Run(c.args, c.input);
        EXPECT_EQ(r.rc, c.rc) << r.out;
        // The place behind the last match. Each search starts here, so the strings have to come in
        // order without overlapping, but other text may lie between them. To demand that two
        // messages touch, put them into one string.
        size_t at = 0;
        for (const std::string& s : c.seen) {
            size_t f = r.out.find(s, at);
            EXPECT_NE(f, std::string::npos) << "missing or out of order: " << s << "\n--- in:\n" << r.out;
            // A missing string leaves the place where it was, so one gap does not make the strings
            // after it fail as well.
            if (f != std::string::npos) at = f + s.size();
        }
        for (const std::string& s : c.unseen)
            EXPECT_EQ(r.out.find(s), std::string::npos) << "unexpected: " << s << "\n--- in:\n" << r.out;
        EXPECT_EQ(r.files, c.files) << r.out;
        // A missing file and an empty one read alike through ReadAll, so "did not run" is checked
        // by the file's absence.
        if (c.flasherArgs == "-") {
            EXPECT_FALSE(fs::exists(w.work / "flasher.args"));
        } else if (!c.flasherArgs.empty()) {
            EXPECT_EQ(ReadAll(w.work / "flasher.args"), c.flasherArgs);
        }
    }
}

TEST(DosRun, SwitchesEndTheRunBeforeAnyFile)
{
    // Arguments are taken from left to right, and the first one that ends the run decides. In
    // "help", /? ends it before /bad is judged; in the third case /L4 is refused before /? is
    // reached. Each of these endings gives exit code 1, the help included.
    RunCases({
        {"help", nullptr, {"/forceit", "/?", "/bad"}, "", 1,
         {kBanner + "\n 1), /forceit or /FORCEIT", " 8), /debug or /dbg : Debug output information;\n"},
         {"invalid"}, kNone, "-"},
        {"helpme", nullptr, {"/helpme"}, "", 1, {kBanner + "\n 1), "}, {}, kNone, "-"},
        {"invalid after valid", nullptr, {"/forceit", "/L4", "/?"}, "", 1,
         {kBanner + "\nThe parameter /L4 invalid!\n"}, {" 1), "}, kNone, "-"},
        {"no slash", nullptr, {"forceit"}, "", 1, {"\nThe parameter forceit invalid!\n"}, {}, kNone, "-"},
    });
}

TEST(DosRun, UnpackingFailures)
{
    // A folder of the wanted name makes opening a file for writing fail, whatever rights the test
    // runs with. The folder is still in the expected files afterwards, since the clean-up does not
    // remove it.
    auto dirNamed = [](const char* name) { return [=](World& w) { fs::create_directory(w.work / name); }; };
    // The cases follow the run: filler, program file, search for the blocks, DOS package, image
    // package, checksum. The first two end before the clean-up message. The numbers in the
    // "Error!" lines are zlib's: -3 is Z_DATA_ERROR for corrupt data, -5 is Z_BUF_ERROR, here for
    // a stream 100 bytes short. The checksum case flips one bit inside the first directory entry,
    // which begins at offset 4, and leaves the image data alone.
    RunCases({
        {"waste.dat cannot be created", dirNamed("waste.dat"), {}, "", 1,
         {kBanner + "\nfail to open waste.dat"}, {"selffile", kRemoved}, Files{"waste.dat"}, "-"},
        {"program file cannot be opened", [](World& w) { w.self = (w.root / "missing.exe").string(); },
         {}, "", 1, {kBanner + "\nOpen selffile fail!"}, {kRemoved}, kNone, "-"},
        // The blocks are looked for before anything is written.
        {"no option record", [](World& w) { w.order = "DB"; }, {}, "", 1,
         {kBanner + kNoUseful + kRemoved}, {"Separate"}, kNone, "-"},
        {"no DOS package", [](World& w) { w.order = "BO"; }, {}, "", 1, {kNoUseful + kRemoved},
         {"exe file"}, kNone, "-"},
        {"no block at all", [](World& w) { w.order = ""; }, {}, "", 1, {kBanner + kNoUseful + kRemoved},
         {}, kNone, "-"},
        // A marker that begins 20 bytes before the end is not looked at.
        {"marker in the last 20 bytes",
         [](World& w) { w.order = "DB"; w.tail = Marker(MARKER_OPTION) + U32(1452) + U32(0); }, {}, "", 1,
         {kNoUseful + kRemoved}, {}, kNone, "-"},
        // The scan position lands 19 bytes before the end behind the image
        // block; the record's marker 16 bytes before the end is not looked at.
        {"marker in the last 20 bytes, right behind a block",
         [](World& w) { w.order = "DB"; w.tail = Marker(MARKER_OPTION) + U32(1452); }, {}, "", 1,
         {kNoUseful + kRemoved}, {"Check BIOS", "Begin to check"}, kNone, "-"},
        {"dosexe.dat cannot be created", dirNamed("dosexe.dat"), {}, "", 1,
         {kBanner + "\nFail to open compress flash file." + kRemoved}, {"Separate"},
         Files{"dosexe.dat"}, "-"},
        {"DOS package does not decompress",
         [](World& w) { w.dosStream = Deflate(MakePayload(w.dos)); w.dosStream[w.dosStream.size() / 2] ^= 0x55;
                        // A second change near the front of the stream, next to the one in its
                        // middle, so that the damage does not hang on where a single flipped byte
                        // happens to fall.
                        w.dosStream[2] ^= 0x0F; },
         {}, "", 1, {"\nDecompress the exe file.\nError! udosexe = -3\n" + kRemoved}, {"bin file"},
         kNone, "-"},
        {"bin.dat cannot be created", dirNamed("bin.dat"), {}, "", 1,
         {"\nDecompress the exe file.\nFail to open compress bin file." + kRemoved},
         {"Separate the compress bin"}, Files{"bin.dat"}, "-"},
        {"image package made with a 32 KB window",
         [](World& w) { w.binStream = Deflate(MakePayload(w.bin), 15); }, {}, "", 1,
         {"\nDecompress the bin file.\nError! unbin = -3\n" + kRemoved}, {"Begin to check"},
         kNone, "-"},
        {"image package cut short",
         [](World& w) { w.binStream = Deflate(MakePayload(w.bin)); w.binStream.resize(w.binStream.size() - 100); },
         {}, "", 1, {"\nError! unbin = -5\n" + kRemoved}, {}, kNone, "-"},
        {"image file missing from its payload",
         [](World& w) { strcpy(w.si.szBinFile, "A04.BIN"); }, {}, "", 1,
         {"\nBegin to check BIOS bin file.\nFail to open BIOS bin file, can't get checksum" + kRemoved},
         {}, kNone, "-"},
        {"image checksum differs",
         [](World& w) { w.binPayload = MakePayload(w.bin); w.binPayload[4 + 4] ^= 1; }, {}, "", 1,
         {"\nBegin to check BIOS bin file.\nThe BIOS bin file has destroyed" + kRemoved}, {"BIOS version"},
         kNone, "-"},
        {"image payload without entries", [](World& w) { w.bin.clear(); }, {}, "", 1,
         {"\nFail to open BIOS bin file, can't get checksum" + kRemoved}, {}, kNone, "-"},
    });
}

// Payload directories are checked before anything is written; data that
// runs past the end shows only once the payload is unpacked.
TEST(DosRun, DamagedPayloadDirectoriesAreRefused)
{
    // Two default entries and these four make six. Their names differ, so the count is what gets
    // refused and not a duplicate.
    auto six = [](World& w) {
        for (int i = 0; i < 4; i++) w.dos.push_back({"T" + std::to_string(i) + ".EXE", "x"});
    };
    // The unpacked payload begins with a 4-byte count, followed by entries of 300 bytes. The name
    // of the second entry starts at 4 + 300 + 40 = 344 and has 260 bytes, so filling all of them
    // leaves no terminator. A count of 3 needs 900 bytes of entries, and the case supplies 600.
    // Cutting one byte off the end leaves the directory whole, so that error comes only after
    // "Decompress the bin file."
    RunCases({
        {"six DOS entries", six, {}, "", 1,
         {kBanner + "\nToo many files in the data file, extracting process aborted!" + kRemoved},
         {"Separate"}, kNone, "-"},
        {"name with a folder", [](World& w) { w.dos[1].name = "../MEInfo.exe"; }, {}, "", 1,
         {kBanner + "\nInvalid file name in the data file, extracting process aborted!" + kRemoved}, {}, kNone, "-"},
        {"unterminated name",
         [](World& w) { w.dosPayload = MakePayload(w.dos); memset(&w.dosPayload[4 + 300 + 40], 'N', 260); },
         {}, "", 1, {"\nUnterminated file name in the data file, extracting process aborted!" + kRemoved},
         {}, kNone, "-"},
        {"duplicate names", [](World& w) { w.dos[1].name = "afudos.EXE"; }, {}, "", 1,
         {kBanner + "\nDuplicate file name in the data file, extracting process aborted!" + kRemoved}, {}, kNone, "-"},
        {"data past the end",
         [](World& w) { w.binPayload = MakePayload(w.bin); w.binPayload.resize(w.binPayload.size() - 1); },
         {}, "", 1,
         {"\nDecompress the bin file.\nThe file data runs past the end of the data file, extracting process aborted!" +
          kRemoved},
         {"Begin to check"}, kNone, "-"},
        {"directory past the end",
         [](World& w) { w.dosPayload = U32(3) + std::string(600, '\0'); }, {}, "", 1,
         {kBanner + "\nThe file list runs past the end of the data file, extracting process aborted!" + kRemoved},
         {}, kNone, "-"},
        {"empty payload", [](World& w) { w.dosPayload = std::string(); w.dosStream = Deflate(""); }, {}, "", 1,
         {kBanner + "\nThe file list runs past the end of the data file, extracting process aborted!" + kRemoved},
         {}, kNone, "-"},
        {"image name longer than 19 characters",
         [](World& w) { w.bin[0].name = w.si.szBinFile; w.bin[0].name = "ABCDEFGHIJKLMNOP.BIN";
                        // 16 letters and ".BIN" make 20 characters, one more than allowed. The
                        // record and the entry are renamed together, so the run cannot fail merely
                        // because the image is missing.
                        strcpy(w.si.szBinFile, "ABCDEFGHIJKLMNOP.BIN"); },
         {}, "", 1, {"\nThe BIOS bin file name is too long." + kRemoved}, {"Begin to check"}, Files{}, "-"},
    });
}

TEST(DosRun, BlocksAnywhereInTheFile)
{
    // A lead of 51,195 bytes puts five bytes of the first marker into one chunk and the rest into
    // the next; a lead of 51,200 starts it exactly on the edge. The padded DOS stream is 102,400
    // bytes, two chunks with nothing over, and the zeros behind its compressed data must do no
    // harm. A length of 0xFFFFFFF0 would wrap in 32 bits if the block's position were added to it.
    RunCases({
        // The image block lies right behind the option record.
        {"option record first", [](World& w) { w.order = "OBD"; }, {}, "y", kRestartCode,
         {"\nSeparate the compress bin file", "\nSeparate the compress exe file.", "\nBegin to check"}, {},
         kFlashed, "A03.BIN\n/P\n/B\n/ICLC\n/MEUF\n"},
        // The file is searched in chunks of 51,200 bytes: markers across and
        // right at a chunk's edge.
        {"marker across a chunk edge", [](World& w) { w.lead.resize(51200 - 5, 'M'); }, {}, "y", kRestartCode,
         {"\nBegin to check"}, {}, kFlashed, ""},
        {"marker at a chunk edge", [](World& w) { w.lead.resize(51200, 'M'); }, {}, "y", kRestartCode,
         {"\nBegin to check"}, {}, kFlashed, ""},
        {"dollar signs everywhere", [](World& w) { w.lead = std::string(60000, '$') + Marker(MARKER_OPTION).substr(0, 11) + "x"; },
         {}, "y", kRestartCode, {"\nBegin to check"}, {}, kFlashed, ""},
        // Once the three blocks are handled nothing behind them is looked at.
        {"damaged block behind the last one",
         [](World& w) { w.tail = Block(MARKER_DOS_EXE, "garbage") + std::string(64, '\0'); }, {}, "y", kRestartCode,
         {"\nBegin to check"}, {"Error!"}, kFlashed, ""},
        // A stream whose length field reaches past the end of the file is
        // copied as far as the file holds it.
        {"image length past the end of the file",
         [](World& w) { w.order = "DOB"; w.tail = ""; w.binLengthExtra = 70000; }, {}, "y", kRestartCode,
         {"\nBegin to check BIOS bin file.\nThe old BIOS version:A03"}, {}, kFlashed, ""},
        {"image length of 0xFFFFFFF0",
         [](World& w) { w.order = "DOB"; w.tail = ""; w.binLength = 0xFFFFFFF0u; }, {}, "y", kRestartCode,
         {"\nBegin to check BIOS bin file.\nThe old BIOS version:A03"}, {}, kFlashed, ""},
        // Whole transfer chunks and an empty remainder.
        {"stream of exactly two chunks",
         [](World& w) { w.dosStream = Deflate(MakePayload(w.dos)); w.dosStream.resize(102400, '\0'); },
         {}, "y", kRestartCode, {"\nBegin to check"}, {}, kFlashed, ""},
        {"stale work and payload files are replaced",
         [](World& w) {
             // Much longer than the tool that replaces it, so a file overwritten without being cut
             // first would keep a tail of old bytes. Once replaced, these files count as the run's
             // own, and the expected set has them removed at the end.
             WriteAll(w.work / "AFUDOS.exe", std::string(300000, 'j'));
             WriteAll(w.work / "udosexe.dat", "stale");
             WriteAll(w.work / "A03.BIN", "old");
         },
         {}, "n", 0, {"\nInvoke the exe file!\n"}, {"run fail"}, kFlashed, "A03.BIN\n/P\n/B\n/ICLC\n/MEUF\n"},
        // A zero-length entry becomes an empty file.
        {"empty entry", [](World& w) { w.bin.push_back({"EMPTY.TXT", ""}); w.si.dwOption = 0x100; }, {}, "", 0,
         {"\nInvoke the exe file!\n"}, {}, Files{"AFUDOS.exe", "MEInfo.exe", "A03.BIN", "EMPTY.TXT", "MeVer.txt",
                                               "flasher.args"}, ""},
    });
}

TEST(DosRun, IdentityAndVersionRules)
{
    // Replaces the identity in the option record, which is the new side of the comparison. The
    // pointer is copied into the inner function, so the text has to outlive the case; literals do.
    auto newId = [](const char* id) { return [=](World& w) { strcpy(w.si.szBiosInfo, id); }; };
    // Replaces the identity in the BIOS area, the current side of the comparison.
    auto curId = [](const char* id, uint16_t word = 0x1234) {
        return [=](World& w) { w.bios = BiosArea(id, word); };
    };
    // The system ID is compared first, with upper and lower case told apart, and a difference ends
    // the run with 1 before a version is printed; /forcetype lets it pass. A refusal over the BIOS
    // version ends with 0. An equal version is flashed only under /forceit, and only outside
    // factory mode.
    RunCases({
        {"system ID differs", newId("$QK$B2$A04$122109$D1$Orvel Tower 450$0000"), {}, "", 1,
         {"\nThe current system ID:Orvel Tower 440\nThe new system ID:Orvel Tower 450"
          "\nThe system ID is different. and exit the flash!" + kRemoved},
         {"BIOS version"}, kNone, "-"},
        {"system ID differs in case only", newId("$QK$B2$A04$122109$D1$orvel tower 440$0000"), {}, "", 1,
         {"\nThe system ID is different. and exit the flash!"}, {}, kNone, "-"},
        {"no identity in the BIOS area", [](World& w) { w.bios = std::string(0x10000, '\0'); }, {}, "", 1,
         {"\nThe current system ID:\nThe new system ID:Orvel Tower 440"}, {}, kNone, "-"},
        {"foreign system ID under /forcetype", newId("$QK$B2$A04$122109$D1$Other$0000"),
         {"/forcetype"}, "n", 0, {"\nThe old BIOS version:A03\nThe new BIOS version:A04"},
         {"system ID"}, kFlashed, ""},
        {"same version", newId("$QK$B2$A03$122109$D1$Orvel Tower 440$0000"), {}, "", 0,
         {"\nThe new BIOS version:A03\nYou can't write the same BIOS version.\n" + kRemoved},
         {"Invoke"}, kNone, "-"},
        {"same version under /forceit", newId("$QK$B2$A03$122109$D1$Orvel Tower 440$0000"), {"/forceit"}, "n", 0,
         {"\nFORCEIT is checked,You are trying to write a same BIOS version to the system!"}, {}, kFlashed, ""},
        {"same version, factory mode and forceit",
         [](World& w) { strcpy(w.si.szBiosInfo, "$QK$B2$A03$122109$D1$Orvel Tower 440$0000");
                        // Bits 0x10 (factory mode) and 0x20 (forceit) together: factory mode wins,
                        // and the same version is still refused.
                        w.si.dwOption |= 0x10 | 0x20; },
         {}, "", 0, {"\nFACTORY Mode,You can't write thehe same BIOS version.\n" + kRemoved}, {}, kNone, "-"},
        {"lower version, factory mode", [](World& w) { strcpy(w.si.szBiosInfo, "$QK$B2$A02$122109$D1$Orvel Tower 440$0000");
                                                      // A02 is below the installed A03, and factory mode
                                                      // refuses it.
                                                      w.si.dwOption |= 0x10; },
         {}, "", 0, {"\nThe new BIOS version is too low!\n" + kRemoved}, {}, kNone, "-"},
        {"current version malformed", curId("$QK$B2$A3$122109$D1$Orvel Tower 440$"), {}, "", 0,
         {"\nThe old BIOS version:A3\nThe new BIOS version:A04\nThe old BIOS verison format is wrong!\n"},
         {}, kNone, "-"},
        {"new version of different component count", [](World& w) {
             // 10.20 has two parts and 1.0.2 has three. The switch is given in capitals here,
             // which has to work like the small letters.
             strcpy(w.si.szBiosInfo, "$QK$B2$10.20$122109$D1$Orvel Tower 440$0000");
             w.bios = BiosArea("$QK$B2$1.0.2$122109$D1$Orvel Tower 440$", 0); },
         {"/FORCEIT"}, "n", 0, {"\nFORCEIT is checked, The new BIOS version will be flashed."}, {}, kFlashed, ""},
        {"identity from a ROM word with a zero low byte", [](World& w) {
             // The word 0x1200 has a low byte of zero, where the default 0x1234 has 0x34; the
             // identity has to be found all the same.
             w.bios = BiosArea("$QK$B2$A03$122109$D1$Orvel Tower 440$", 0x1200); w.si.dwOption |= 0x100; },
         {"/dbg"}, "", 0, {"\nThe old BIOS version:A03"}, {}, Files{"flasher.args"}, ""},
        {"empty identity in the record", newId(""), {}, "", 1,
         {"\nCheck BIOS or ME version failed!\nCan't get version information!", "\nThe new system ID:\n"},
         {}, kNone, "-"},
    });
}

TEST(DosRun, MeFirmwareCheck)
{
    // Swaps the ME tool's script and keeps its name. The code is the tool's exit status, so a case
    // can give a good report together with a failure.
    auto meTool = [](const std::string& report, int code = 0) {
        return [=](World& w) { w.dos[1].data = MeToolScript(report, code); };
    };
    // The utility's arguments without the ME update. Each case below states its decision by adding
    // "/MEUF\n" or leaving it out.
    const std::string noMe = "A03.BIN\n/P\n/B\n/ICLC\n";
    RunCases({
        {"same ME version", meTool(MeReport("6.0.0.1126")), {}, "n", 0,
         {"The old ME version : 6.0.0.1126\nThe new ME version : 6.0.0.1126\n\nInvoke"}, {"FORCEIT"},
         kFlashed, noMe},
        {"same ME version under /forceit", meTool(MeReport("6.0.0.1126")), {"/forceit"}, "n", 0,
         {"FORCEIT is checked,You are trying to write a same ME version to the system!\n"}, {}, kFlashed,
         noMe + "/MEUF\n"},
        {"lower ME version", meTool(MeReport("6.0.0.1200")), {}, "n", 0, {"\nInvoke"}, {"FORCEIT"}, kFlashed, noMe},
        {"lower ME version under /forceit", meTool(MeReport("6.0.0.1200")), {"/forceit"}, "n", 0,
         {"FORCEIT is checked, The new ME version is low, It will be flashed.\n"}, {}, kFlashed, noMe + "/MEUF\n"},
        {"MEUF clear: the tool still runs", [](World& w) { w.si.dwOption = 0x1; w.dos[1].data = MeToolScript("", 3); },
         {}, "n", 0, {"\n'MEinfo.exe >MeVer.txt' run fail.\n"}, {"ME version"}, kFlashed, noMe},
        {"ME tool fails: current 0.0.0.0", meTool(MeReport("6.0.0.1126"), 1), {}, "n", 0,
         {"\n'MEinfo.exe >MeVer.txt' run fail.\nThe old ME version : 0.0.0.0\n"}, {}, kFlashed, noMe + "/MEUF\n"},
        {"no ME tool in the package: current 0.0.0.0", [](World& w) { w.dos.pop_back(); }, {}, "n", 0,
         {"\n'MEinfo.exe >MeVer.txt' run fail.\nThe old ME version : 0.0.0.0\nThe new ME version : 6.0.0.1126\n"},
         {"FORCEIT"}, kFlashed, noMe + "/MEUF\n"},
        {"no interpreter", [](World& w) { w.comspec = false; }, {}, "n", 0,
         {"\n'MEinfo.exe >MeVer.txt' run fail.\n"}, {}, kFlashed, noMe + "/MEUF\n"},
        {"report without the line", meTool("Intel(R) ME information tool\n"), {}, "n", 0,
         {"There is not FW version in MeVer.txt file.\nThe old ME version : 0.0.0.0\n"}, {}, kFlashed,
         noMe + "/MEUF\n"},
        {"empty report", meTool(""), {}, "n", 0, {"There is not FW version in MeVer.txt file.\n"}, {}, kFlashed,
         noMe + "/MEUF\n"},
        {"line with blanks in front", meTool("  Ignition Runtime Image FW Version: 6.0.0.1126\n"), {}, "n", 0,
         {"There is not FW version in MeVer.txt file.\n"}, {}, kFlashed, noMe + "/MEUF\n"},
        {"no new ME version", [](World& w) { w.si.szMEVersion[0] = 0; }, {"/forceit"}, "n", 0,
         {"\nCan't get version information!", "The new ME version : 0.0.0.0\n"}, {"FORCEIT is checked,"},
         kFlashed, noMe},
    });
}

TEST(DosRun, FlashRunAndEnd)
{
    // Renames the payload entry and the record's command together, so that the command finds its
    // file. The name is kept as a pointer, so the two long names below have to live until RunCases
    // returns.
    auto flasher = [](const char* name, int code) {
        return [=](World& w) { w.dos[0] = {name, FlasherScript(code)}; strcpy(w.si.szAutoExecFileDOS, name); };
    };
    // The name and " A03.BIN  /P /B /ICLC /MEUF" (27 characters).
    const std::string name123 = std::string(86, 'F') + "AFUDOS.exe";
    // 87 + 10 characters of name and 27 of arguments make 124, one over the limit; with 86 filler
    // letters the sum is 123, and that command still runs.
    const std::string name124 = std::string(87, 'F') + "AFUDOS.exe";
    // The first cases fail in different ways, and each has to print its own reason in front of the
    // shared "run fail." line. The later ones cover the choice of file, the clean-up and the
    // restart question. Without a failure the exit code is 77 if the restart was confirmed or
    // needs no answer, and otherwise 0.
    RunCases({
        // Each way of failing is told apart before the run's failure.
        {"flash utility fails", flasher("AFUDOS.exe", 3), {}, "", 1,
         {"\nInvoke the exe file!\n\nThe flash utility gave exit code 3."
          "\nAFUDOS.exe A03.BIN  /P /B /ICLC /MEUF run fail.\n" + kRemoved},
         {"Reboot"}, kFlashed, ""},
        {"flash utility missing", [](World& w) { strcpy(w.si.szAutoExecFileDOS, "NOSUCH.EXE"); }, {}, "", 1,
         {"\nThe flash utility was not found.\nNOSUCH.EXE A03.BIN  /P /B /ICLC /MEUF run fail.\n" + kRemoved}, {},
         kNone, "-"},
        {"flash utility of a bad format", [](World& w) { w.dos[0].data = "MZ but not a program"; }, {}, "", 1,
         {"\nThe flash utility is no DOS program.\nAFUDOS.exe A03.BIN  /P /B /ICLC /MEUF run fail.\n" +
          kRemoved}, {}, kNone, "-"},
        {"flash utility stopped", [](World& w) { w.dos[0].data = "#!/bin/sh\nkill -TERM $$\n"; }, {}, "", 1,
         {"\nThe flash utility was stopped by Ctrl-Break.\nAFUDOS.exe A03.BIN  /P /B /ICLC /MEUF run fail.\n"
          + kRemoved}, {}, kNone, "-"},
        // DOS would load any file it is asked to start as code: only an .EXE
        // or .COM file is started.  With no utility named, the image would
        // be the first word of the command.
        {"no flash utility named",
         [](World& w) { w.si.szAutoExecFileDOS[0] = 0;
                        // The image is made a working script on purpose: if it were started as a
                        // program, flasher.args would appear and the case would fail.
                        w.bin[0].data = "#!/bin/sh\necho started > flasher.args\n"; },
         {}, "", 1, {"\nThe flash utility cannot be run."
                     "\n A03.BIN  /P /B /ICLC /MEUF run fail.\n" + kRemoved}, {"Reboot"}, kNone, "-"},
        // A batch file runs through the interpreter, whose failure is the
        // only one that counts (the host's interpreter passes the status on).
        {"flash utility is a batch file", flasher("AFUDOS.BAT", 0), {}, "n", 0,
         {"\nInvoke the exe file!\n\nA batch file gives no exit status: only the interpreter's failure counts.\n" +
          kRemoved},
         {"run fail"}, kFlashed, ""},
        {"batch file the interpreter fails", flasher("AFUDOS.BAT", 1), {}, "", 1,
         {"\nAFUDOS.BAT A03.BIN  /P /B /ICLC /MEUF run fail.\n" + kRemoved}, {"Reboot"}, kFlashed, ""},
        // A name without an extension is looked up as the interpreter does:
        // .COM first, then .EXE, then .BAT.
        {"flash utility named without an extension",
         [](World& w) { w.dos[0].name = "AFUDOS.EXE"; w.dos.push_back({"AFUDOS.BAT", "#!/bin/sh\nexit 1\n"});
                        // The .BAT file would end with 1, so exit code 0 proves that the .EXE was
                        // chosen.
                        strcpy(w.si.szAutoExecFileDOS, "AFUDOS"); },
         {}, "n", 0, {"\nInvoke the exe file!\n" + kRemoved}, {"run fail", "batch"}, kFlashed, ""},
        {".COM before .EXE",
         [](World& w) { w.dos[0].name = "AFUDOS.EXE"; w.dos[0].data = "#!/bin/sh\nexit 1\n";
                        // Here the .EXE fails and the .COM succeeds, so exit code 0 proves that
                        // .COM was tried first.
                        w.dos.push_back({"AFUDOS.COM", FlasherScript(0)});
                        strcpy(w.si.szAutoExecFileDOS, "AFUDOS"); },
         {}, "n", 0, {kRemoved}, {"run fail"}, kFlashed, ""},
        {"no file of the bare name", [](World& w) { strcpy(w.si.szAutoExecFileDOS, "AFUDOS"); }, {}, "", 1,
         {"\nAFUDOS A03.BIN  /P /B /ICLC /MEUF run fail.\n" + kRemoved}, {}, kNone, "-"},
        {"command of 123 characters runs", flasher(name123.c_str(), 0), {}, "n", 0,
         {"\nInvoke the exe file!\n" + kRemoved}, {"run fail"}, kFlashed, ""},
        {"command of 124 characters is refused", flasher(name124.c_str(), 0), {}, "", 1,
         {" /MEUF run fail.\n" + kRemoved}, {}, kNone, "-"},
        {"clean-up flag clear", [](World& w) { w.si.dwOption = 0x4 | 0x100; }, {}, "", 0,
         {"\nInvoke the exe file!\n"}, {kRemoved, "Reboot"}, [] { Files f = kAllUnpacked; f.insert("flasher.args"); return f; }(),
         ""},
        {"NOREBOOT and NOPAUSE", [](World& w) { w.si.dwOption |= 0x100 | 0x80; }, {}, "", 0,
         {kRemoved}, {"Reboot", "[restart]"}, kFlashed, "A03.BIN\n/P\n/B\n/ICLC\n/N\n/MEUF\n"},
        {"NOPAUSE restarts at once", nullptr, {"/nopause"}, "", kRestartCode,
         {kRemoved + "\n[restart]\n"}, {"Reboot"}, kFlashed, ""},
        // "/reboot" overrides only the restart: the utility is still told
        // " /N" by bit 8, so that it does not restart before the clean-up.
        {"/reboot outweighs option bit 8", [](World& w) { w.si.dwOption |= 0x100; }, {"/reboot"}, "Y",
         kRestartCode, {kRemoved + "\nReboot the computer, Yes or No ?Y\n[restart]\n"}, {}, kFlashed,
         "A03.BIN\n/P\n/B\n/ICLC\n/N\n/MEUF\n"},
        {"other keys beep until N", nullptr, {}, "\nxqN", 0, {"\nReboot the computer, Yes or No ?N"},
         {"[restart]", "?\n", "?x"}, kFlashed, ""},
        // Unattended: no answer is the safe one, and is told.
        {"input ends without an answer", nullptr, {}, "", 0,
         {"\nReboot the computer, Yes or No ?\nNo answer: not restarted."},
         {"[restart]"}, kFlashed, ""},
        {"input ends after other keys", nullptr, {}, "x\r", 0,
         {"\nReboot the computer, Yes or No ?\nNo answer: not restarted."},
         {"[restart]"}, kFlashed, ""},
    });
}

// A Ctrl-C (SIGINT here) before the flash utility starts ends the run as a
// failure: everything this run made is removed, the utility never runs.
TEST(DosRun, CtrlCBeforeTheFlashUtility)
{
    // The clean-up has to follow the message directly.
    const std::string stopped = "\nInterrupted by Ctrl-C or Ctrl-Break." + kRemoved;
    RunCases({
        {"during the ME tool", [](World& w) { w.dos[1].data = "#!/bin/sh\nkill -INT $PPID\n" + w.dos[1].data.substr(10); },
         {}, "", 1, {"\nThe new BIOS version:A04", "The new ME version", stopped}, {"Invoke"}, kNone, "-"},
        {"with a user's files of the work files' names",
         [](World& w) { w.dos[1].data = "#!/bin/sh\nkill -INT $PPID\n"; WriteAll(w.work / "error.log", "mine"); },
         {}, "", 1, {stopped}, {"Invoke"}, Files{"error.log"}, "-"},
    });
}

// Writes that come up short end the run before any tool runs; what this
// run wrote is removed, nothing else.
TEST(DosRun, ShortWritesEndTheRun)
{
    // The filler needs 7,680,000 bytes and the limit is 1,000,000, so writing fails partway. The
    // unfinished waste.dat has to go while USER.TXT stays. The limit is set in the child, so the
    // test itself can still write the larger files.
    RunCases({
        {"filler does not fit", [](World& w) { w.fileSizeLimit = 1000000; WriteAll(w.work / "USER.TXT", "mine"); },
         {}, "", 1, {kBanner + "\nDisk full or write error on waste.dat." + kRemoved}, {"Separate", "Invoke"},
         Files{"USER.TXT"}, "-"},
    });
}

// The clean-up removes only what this run created: a user's files of the
// payload's or the work files' names stay, and so does the package.
TEST(DosRun, UserFilesStay)
{
    // Puts a user's file of the given name into the folder before the run.
    auto keep = [](const char* name) {
        return [=](World& w) { WriteAll(w.work / name, "mine"); };
    };
    // What counts is who made a file, not what it is called: an error.log that was there before
    // stays, and one written by the flash utility is removed. A read-only file stops the run right
    // behind the banner, whereas the folder named MEInfo.exe is met only when that entry is
    // created.
    RunCases({
        // The directory search does not see the folder (nor, under DOS, a
        // hidden or system file): it is refused, not replaced nor removed.
        {"folder of a payload name", [](World& w) { fs::create_directory(w.work / "MEInfo.exe"); }, {}, "", 1,
         {"\nFail to create MEInfo.exe." + kRemoved}, {"bin file"}, Files{"MEInfo.exe"}, "-"},
        // A read-only file of an entry's name, of either payload, refuses
        // the run before anything is written.
        {"read-only file of a payload name",
         [](World& w) { WriteAll(w.work / "MEInfo.exe", "mine"); fs::permissions(w.work / "MEInfo.exe", fs::perms::owner_read); },
         {}, "", 1, {kBanner + "\nMEInfo.exe is read-only, hidden or system: kept." + kRemoved},
         {"Separate", "Fail to create"}, Files{"MEInfo.exe"}, "-"},
        {"read-only image of the user's",
         [](World& w) { WriteAll(w.work / "A03.BIN", "mine"); fs::permissions(w.work / "A03.BIN", fs::perms::owner_read); },
         {}, "", 1, {kBanner + "\nA03.BIN is read-only, hidden or system: kept." + kRemoved},
         {"Separate", "Fail to create"}, Files{"A03.BIN"}, "-"},
        {"a user's report and log before a refusal",
         [](World& w) { WriteAll(w.work / "MeVer.txt", "mine"); WriteAll(w.work / "error.log", "mine");
                        // The differing system ID ends the run before the ME tool starts, so the
                        // user's MeVer.txt has not been replaced and has to stay.
                        strcpy(w.si.szBiosInfo, "$QK$B2$A04$122109$D1$Orvel Tower 450$0000"); },
         {}, "", 1, {"\nThe system ID is different. and exit the flash!" + kRemoved}, {},
         Files{"MeVer.txt", "error.log"}, "-"},
        // The report is this run's once the ME tool has written it.
        {"a user's log after a good run", keep("error.log"), {}, "n", 0, {kRemoved}, {}, 
         Files{"error.log", "flasher.args"}, ""},
        {"the flash utility's log", [](World& w) { w.dos[0].data = FlasherScript(0) + "echo x > error.log\n"; },
         {}, "n", 0, {kRemoved}, {}, kFlashed, ""},
        // DOS would take these as patterns: "*.TXT" would remove USER.TXT.
        {"wildcard name", [](World& w) { w.bin.push_back({"*.TXT", "x"}); WriteAll(w.work / "USER.TXT", "mine"); },
         {}, "", 1, {kBanner + "\nInvalid file name in the data file, extracting process aborted!" + kRemoved}, {},
         Files{"USER.TXT"}, "-"},
        {"name with a plus", [](World& w) { w.dos[1].name = "ME+.EXE"; }, {}, "", 1,
         {"\nInvalid file name in the data file, extracting process aborted!" + kRemoved}, {}, kNone, "-"},
    });
}

// Started as AFUDOS.EXE, the package would replace itself with the tool.
TEST(DosRun, PayloadNamedLikeThePackage)
{
    World w;
    // Puts the package into the current folder under a name that differs from the payload entry
    // AFUDOS.exe in case only.
    w.packageName = "work/AFUDOS.EXE";
    RunResult r = w.Run();
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find(kBanner + "\nInvalid file name in the data file, extracting process aborted!" + kRemoved),
              std::string::npos) << r.out;
    EXPECT_EQ(r.files, Files{"AFUDOS.EXE"});
    // The name alone would not show an overwritten package, so the bytes are compared with a
    // freshly built one.
    EXPECT_EQ(ReadAll(w.work / "AFUDOS.EXE"), w.Package());
}

// Names compare as DOS opens them: an entry that DOS would open as the
// package, or as another entry of either payload, refuses the run before
// anything is written.
TEST(DosRun, NamesAsDosOpensThem)
{
    const std::string invalid = "\nInvalid file name in the data file, extracting process aborted!" + kRemoved;
    const std::string duplicate = "\nDuplicate file name in the data file, extracting process aborted!" + kRemoved;
    // Names are cut to eight and three characters and end at a blank before they are compared:
    // UPDATEXYZ.EXE becomes UPDATEXY.EXE, and AFUDOS.EXEC meets AFUDOS.exe. The duplicate check
    // spans both payloads, so meinfo.exe1 in the image payload clashes with the DOS tool.
    struct {
        const char* name;
        const char* package;    // in work/
        std::function<void(World&)> setup;
        // Expected right behind the banner, which shows that the refusal comes before any
        // unpacking text.
        std::string seen;
    } cases[] = {
        {"an extension cut to 3", "UPDATE.EXE", [](World& w) { w.dos[1].name = "UPDATE.EXEX"; }, invalid},
        {"a blank ends the name", "UPDATE.EXE", [](World& w) { w.dos[1].name = "update.exe x"; }, invalid},
        {"a base name cut to 8", "UPDATEXY.EXE", [](World& w) { w.dos[1].name = "UPDATEXYZ.EXE"; }, invalid},
        {"two entries of one payload", "UPDATE.EXE", [](World& w) { w.dos.push_back({"AFUDOS.EXEC", "x"}); },
         duplicate},
        {"an image entry named like a DOS tool", "UPDATE.EXE",
         [](World& w) { w.bin.push_back({"meinfo.exe1", "x"}); }, duplicate},
        {"an image entry named like the package, its block first", "A03.BIN", [](World& w) { w.order = "BDO"; }, invalid},
    };
    // Has a loop of its own because the package lies in the current folder and its bytes are
    // compared after each run, which RunCases does not do.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.packageName = std::string("work/") + c.package;
        c.setup(w);
        RunResult r = w.Run();
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.out.find(kBanner + c.seen), std::string::npos) << r.out;
        EXPECT_EQ(r.files, Files{c.package});
        EXPECT_EQ(ReadAll(w.work / c.package), w.Package());
    }
}

TEST(DosRun, RestartQuestionBeepsOncePerOtherKey)
{
    World w;
    // Carriage return, line feed and x are three wrong keys; n then answers the question.
    RunResult r = w.Run({}, "\r\nxn");
    EXPECT_EQ(r.rc, 0);
    // The beeps go to the error output, apart from the console text, and there is one for each
    // wrong key.
    EXPECT_EQ(r.err, "[beep]\n[beep]\n[beep]\n");
    // The question and its answer are 34 characters with the leading newline. As they are the very
    // end of the text, the wrong keys were not echoed.
    EXPECT_EQ(r.out.substr(r.out.size() - 34), "\nReboot the computer, Yes or No ?n");
}

// The host program holds no marker as contiguous bytes: it would find
// itself if it were its own package.
TEST(DosRun, ProgramHoldsNoMarker)
{
    std::string self = ReadAll(FLASHDOS_HOST);
    // ReadAll gives an empty string for a file it cannot open, and no marker would be found in
    // that. The size check keeps the search from passing on nothing.
    ASSERT_GT(self.size(), 10000u);
    // Runs over the ids up to MARKER_COUNT, so a marker added below that bound is checked without
    // a change here.
    for (int id = 0; id < MARKER_COUNT; id++) EXPECT_EQ(self.find(Marker(id)), std::string::npos) << id;
}

// So does the 16-bit program, when it has been built.
TEST(DosRun, DosProgramHoldsNoMarker)
{
    // Looked for in the same folder as the host program.
    const fs::path dos = fs::path(FLASHDOS_HOST).parent_path() / "FLASHDOS.EXE";
    // An absent 16-bit program is reported as skipped and not as passed or failed, so the tests
    // also run where it has not been built.
    if (!fs::exists(dos)) GTEST_SKIP() << "no " << dos;
    std::string self = ReadAll(dos);
    for (int id = 0; id < MARKER_COUNT; id++) EXPECT_EQ(self.find(Marker(id)), std::string::npos) << id;
}

}  // namespace
