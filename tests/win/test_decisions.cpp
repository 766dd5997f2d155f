// Names and numbers, the command lines, the ME report line, result and restart.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decisions.h"

namespace {

FlashLaunch Example()
{
    return FlashLaunch{"C:\\WORK\\", "VUDEdaZozid.exe", "IMAGE.BIN", "", "1.2.3.4", "1.2.3.5", 0x10007};
}

std::string Line(const FlashLaunch& in)
{
    char out[4096];
    if (!BuildFlashCommandLine(in, out, sizeof out)) return "<refused>";
    return out;
}

TEST(FlashCommandLine, TheDocumentedExampleByteForByte)
{
    EXPECT_EQ(Line(Example()),
              "C:\\WORK\\VUDEdaZozid.exe C:\\WORK\\IMAGE.BIN /curme:1.2.3.4 /newme:1.2.3.5 /option:00010007");
}

TEST(FlashCommandLine, Variants)
{
    const struct {
        const char* folder;
        const char* bios;
        const char* cur;
        const char* newME;
        uint32_t word;
        const char* line;
    } cases[] = {
        {"C:\\T\\", "", "0.0.0.0", "", 0, "C:\\T\\VUDEdaZozid.exe C:\\T\\IMAGE.BIN /curme:0.0.0.0 /option:00000000"},
        {"C:\\T\\", "$ID$A", "6.0.0.1", "6.0.0.2", 0xFFFFFFFF,
         "C:\\T\\VUDEdaZozid.exe C:\\T\\IMAGE.BIN /id:$ID$A /curme:6.0.0.1 /newme:6.0.0.2 /option:FFFFFFFF"},
        {"C:\\Users\\Jo Smith\\AppData\\Local\\Temp\\_1A.tmp\\", "", "1.2.3.4", "", 0xAB,
         "\"C:\\Users\\Jo Smith\\AppData\\Local\\Temp\\_1A.tmp\\VUDEdaZozid.exe\" "
         "\"C:\\Users\\Jo Smith\\AppData\\Local\\Temp\\_1A.tmp\\IMAGE.BIN\" /curme:1.2.3.4 /option:000000AB"},
        // A report that yields nothing leaves no /curme: at all.
        {"C:\\T\\", "", "", "1.0", 7, "C:\\T\\VUDEdaZozid.exe C:\\T\\IMAGE.BIN /newme:1.0 /option:00000007"},
        // Trailing blanks of the ME version travel as they are.
        {"C:\\T\\", "", "6.0.0.1  ", "", 7, "C:\\T\\VUDEdaZozid.exe C:\\T\\IMAGE.BIN /curme:6.0.0.1   /option:00000007"},
    };
    for (auto& c : cases) {
        FlashLaunch in = Example();
        in.folder = c.folder;
        in.biosInfo = c.bios;
        in.curME = c.cur;
        in.newME = c.newME;
        in.word = c.word;
        EXPECT_EQ(Line(in), c.line);
    }
}

TEST(FlashCommandLine, GetsTheRoomItNeedsAndRefusesLess)
{
    // A 259-character folder stands twice: far beyond 260 bytes.
    std::string folder = "C:\\" + std::string(255, 'd') + "\\";
    FlashLaunch in = Example();
    in.folder = folder.c_str();
    size_t need = FlashCommandLineSize(in);
    ASSERT_GT(need, 260u);
    std::string expected = folder + "VUDEdaZozid.exe " + folder + "IMAGE.BIN /curme:1.2.3.4 /newme:1.2.3.5 /option:00010007";
    EXPECT_EQ(need, expected.size() + 1);
    std::string out(need, 'x');
    EXPECT_EQ(BuildFlashCommandLine(in, &out[0], need), 1);
    EXPECT_EQ(std::string(out.c_str()), expected);
    EXPECT_EQ(BuildFlashCommandLine(in, &out[0], need - 1), 0);
}

TEST(FlashCommandLine, QuotedPathAndWordAtTheEndOfTheRoom)
{
    // The line is composed in 4096 bytes: a folder with a blank is quoted,
    // each quoted path taking two quotes and the terminator.
    const struct {
        size_t folderLen;
        const char* bin;
        size_t need;   // 0: refused
    } cases[] = {
        {2024, "IMAGE1.BIN", 4096},   // the whole line fills the room exactly
        {2025, "IMAGE.BIN", 0},       // one byte more
        {2033, "IMAGE.BIN", 0},       // the quoted image path ends on the room's last byte
        {2033, "IMAGE1.BIN", 0},      // the quoted image path is one byte too long
    };
    for (auto& c : cases) {
        std::string folder = "C:\\A B" + std::string(c.folderLen - 7, 'd') + "\\";
        ASSERT_EQ(folder.size(), c.folderLen);
        FlashLaunch in = Example();
        in.folder = folder.c_str();
        in.binName = c.bin;
        in.curME = in.newME = "";
        EXPECT_EQ(FlashCommandLineSize(in), c.need) << c.folderLen << " " << c.bin;
        if (c.need) {
            std::string expected = "\"" + folder + "VUDEdaZozid.exe\" \"" + folder + c.bin + "\" /option:00010007";
            std::unique_ptr<char[]> out(new char[c.need]);
            ASSERT_EQ(BuildFlashCommandLine(in, out.get(), c.need), 1);
            EXPECT_EQ(std::string(out.get()), expected);
        }
    }
}

int MEInfoLine(char* out, size_t size, const char* folder)
{
    return BuildMEInfoCommandLine(folder, out, size);
}

TEST(Append, ExactRoomAndOneLess)
{
    // Buffers of exactly `size` bytes: a byte written past one shows under
    // the sanitizers.
    const struct {
        int (*fn)(char*, size_t, const char*);
        const char* before;
        const char* text;
        size_t size;
        int ok;
        const char* after;
    } cases[] = {
        {AppendWhole, "C:\\T", "\\", 6, 1, "C:\\T\\"},
        {AppendWhole, "C:\\T", "\\", 5, 0, "C:\\T"},
        {AppendWhole, "", "", 1, 1, ""},
        {AppendPathArg, "", "C:\\T\\A.EXE", 11, 1, "C:\\T\\A.EXE"},
        {AppendPathArg, "", "C:\\T\\A.EXE", 10, 0, ""},
        {AppendPathArg, "x ", "C:\\Jo Smith\\A.EXE", 22, 1, "x \"C:\\Jo Smith\\A.EXE\""},
        {AppendPathArg, "x ", "C:\\Jo Smith\\A.EXE", 21, 0, "x "},
        {AppendPathArg, "", "A B", 6, 1, "\"A B\""},
        {AppendPathArg, "", "A B", 5, 0, ""},
        {MEInfoLine, "", "C:\\Jo Smith\\", 47, 1, "\"C:\\Jo Smith\\MEInfoWin.exe\" -VERBOSE MeVer.txt"},
        {MEInfoLine, "", "C:\\Jo Smith\\", 46, 0, ""},
        {MEInfoLine, "", "C:\\T\\", 38, 1, "C:\\T\\MEInfoWin.exe -VERBOSE MeVer.txt"},
        {MEInfoLine, "", "C:\\T\\", 37, 0, ""},
    };
    for (auto& c : cases) {
        std::unique_ptr<char[]> out(new char[c.size]);
        strcpy(out.get(), c.before);
        EXPECT_EQ(c.fn(out.get(), c.size, c.text), c.ok) << c.before << "+" << c.text << " in " << c.size;
        EXPECT_EQ(std::string(out.get()), c.after) << c.before << "+" << c.text << " in " << c.size;
    }
}

TEST(MEInfoCommandLine, QuotedOnlyWithABlank)
{
    char out[300];
    ASSERT_EQ(BuildMEInfoCommandLine("C:\\T\\_1.tmp\\", out, sizeof out), 1);
    EXPECT_STREQ(out, "C:\\T\\_1.tmp\\MEInfoWin.exe -VERBOSE MeVer.txt");
    ASSERT_EQ(BuildMEInfoCommandLine("C:\\Jo Smith\\", out, sizeof out), 1);
    EXPECT_STREQ(out, "\"C:\\Jo Smith\\MEInfoWin.exe\" -VERBOSE MeVer.txt");
    EXPECT_EQ(BuildMEInfoCommandLine("C:\\T\\", out, 20), 0);
}

// The program reads the version into a buffer of MAX_PATH bytes.
std::string MeVer(const std::string& report)
{
    const size_t size = 260;
    std::unique_ptr<char[]> out(new char[size]);
    strcpy(out.get(), "0.0.0.0");
    int found = MeVersionFromReport(report.data(), report.size(), out.get(), size);
    return std::to_string(found) + ":" + out.get();
}

TEST(MeVersionLine, Table)
{
    // The key begins the line, padded so that the version starts in column 35.
    const std::string pad = "Ignition Runtime Image FW Version: ";   // 35 characters
    ASSERT_EQ(pad.size(), 35u);
    const struct {
        std::string report;
        std::string result;
    } cases[] = {
        {pad + "6.0.0.1126", "1:6.0.0.1126"},
        {"Intel(R) MEInfo\r\n" + pad + "6.0.0.1126\r\nother\r\n", "1:6.0.0.1126"},
        {pad + "7", "1:7"},                                       // exactly 36 characters
        {pad, "0:0.0.0.0"},                                       // 35: too short
        {pad + "1.1\n" + pad + "2.2.2.2222", "1:1.1"},            // first match only
        {"Ignition Runtime Image FW\n" + pad + "2.2", "0:0.0.0.0"},  // first match too short
        {pad + "6.0.0.1  ", "1:6.0.0.1"},                         // the token only: no trailing blanks
        {pad + "6.0.0.1126 /option:FFFFFFFF /forceit", "1:6.0.0.1126"},   // nothing that steers the line
        {pad + "6.0.0.1126\" /x", "1:6.0.0.1126"},                // nor a quote
        {pad + "/forceit", "0:0.0.0.0"},                          // no digits: no version
        {pad + " 6.0.0.1", "0:0.0.0.0"},                          // the token begins at column 35
        {pad + "6.0.0.1\r\n", "1:6.0.0.1"},
        {"   FW: Ignition Runtime Image FW : 9.9.9.9", "1:9.9.9.9"}, // key anywhere, cut at 35
        {"ignition runtime image fw version: 6.0.0.1", "0:0.0.0.0"}, // case matters
        {"", "0:0.0.0.0"},
        {"Code Image FW Version:             1.2.3.4\n", "0:0.0.0.0"},
        // A version that fills the buffer with its terminator, and one more.
        {pad + std::string(259, '9') + "\r\n", "1:" + std::string(259, '9')},
        {pad + std::string(260, '9') + "\r\n", "0:0.0.0.0"},
    };
    for (auto& c : cases) EXPECT_EQ(MeVer(c.report), c.result) << c.report;
}

// The report is searched to its first match however far in, and fed in
// pieces of any size: a line split across pieces reads as one.
TEST(MeVersionLine, WholeReportInPieces)
{
    const std::string pad = "Ignition Runtime Image FW Version: ";
    std::string report = std::string(3 << 20, 'x') + "\n" + pad + "6.0.0.1126\n" + pad + "9.9.9.9\n";
    EXPECT_EQ(MeVer(report), "1:6.0.0.1126");
    for (size_t piece : {1, 7, 4096, 65536}) {
        MeReportScan* scan = new MeReportScan;
        MeScanStart(scan);
        for (size_t at = 0; at < report.size(); at += piece)
            if (MeScanFeed(scan, report.data() + at, std::min(piece, report.size() - at))) break;
        char out[260] = "0.0.0.0";
        EXPECT_EQ(MeScanEnd(scan, out, sizeof out), 1) << piece;
        EXPECT_STREQ(out, "6.0.0.1126") << piece;
        delete scan;
    }
    // A line longer than ME_LINE_MAX counts by its start.
    EXPECT_EQ(MeVer(pad + "1.2.3.4" + std::string(10000, ' ') + "Z\n"), "1:1.2.3.4");
    EXPECT_EQ(MeVer(std::string(5000, ' ') + pad + "1.2.3.4\n" + pad + "5.5"), "1:5.5");
}

TEST(MeVersionLine, VersionThatDoesNotFitIsNotCut)
{
    std::string report = "Ignition Runtime Image FW Version: " + std::string(300, '9');
    EXPECT_EQ(MeVer(report), "0:0.0.0.0");
}

TEST(Result, StatusTwoIsFailureAllElseSuccess)
{
    const struct {
        int32_t status;
        const char* text;
    } cases[] = {{2, "1"}, {0, "0"}, {1, "0"}, {-1, "0"}, {3, "0"}};
    for (auto& c : cases) EXPECT_STREQ(FlashResultText(c.status), c.text) << c.status;
}

// The values were cleared before the utility started; what it left and how
// it ended decide.
TEST(Result, JudgedFromTheEndAndTheValues)
{
    const RegValueRead absent = {REGVAL_ABSENT, -1}, wrong = {REGVAL_WRONG, -1};
    auto dword = [](int32_t v) { return RegValueRead{REGVAL_DWORD, v}; };
    const struct {
        uint32_t exitCode;
        RegValueRead status, reboot;
        const char* result;
        int32_t restartStatus, restartReboot;
        FlashFault fault;
    } cases[] = {
        {0, dword(1), dword(1), "0", 1, 1, FLASH_FAULT_NONE},
        {0, dword(2), dword(1), "1", 2, 1, FLASH_FAULT_NONE},
        {0, absent, absent, "0", -1, -1, FLASH_FAULT_NONE},            // the contract: absent is not a failure
        {7, dword(1), dword(0), "0", 1, 0, FLASH_FAULT_NONE},          // an ordinary exit code is the utility's own
        {0xC0000005u, dword(1), dword(1), "1", -1, -1, FLASH_FAULT_ABNORMAL_END},
        {0xC0000005u, absent, absent, "1", -1, -1, FLASH_FAULT_ABNORMAL_END},
        {0xC0000409u, dword(1), dword(1), "1", -1, -1, FLASH_FAULT_ABNORMAL_END},   // fail fast
        {0x80000003u, dword(1), dword(1), "1", -1, -1, FLASH_FAULT_ABNORMAL_END},   // breakpoint
        {0x80000001u, dword(1), dword(0), "0", 1, 0, FLASH_FAULT_NONE},
        {0x40000015u, dword(1), dword(0), "0", 1, 0, FLASH_FAULT_NONE},
        {0, wrong, dword(1), "1", -1, -1, FLASH_FAULT_STATUS_VALUE},    // "2" as text, 2 as a QWORD
        {0, dword(1), wrong, "1", -1, -1, FLASH_FAULT_REBOOT_VALUE},
        {0, wrong, wrong, "1", -1, -1, FLASH_FAULT_STATUS_VALUE},
    };
    for (auto& c : cases) {
        FlashJudgement j = JudgeFlashEnd(c.exitCode, c.status, c.reboot);
        EXPECT_STREQ(j.result, c.result) << std::hex << c.exitCode;
        EXPECT_EQ(j.status, c.restartStatus) << std::hex << c.exitCode;
        EXPECT_EQ(j.reboot, c.restartReboot) << std::hex << c.exitCode;
        EXPECT_EQ(j.fault, c.fault) << std::hex << c.exitCode;
        char text[256];
        EXPECT_EQ(FlashFaultText(j.fault, c.exitCode, text, sizeof text), c.fault != FLASH_FAULT_NONE);
    }
    char text[256];
    ASSERT_TRUE(FlashFaultText(FLASH_FAULT_ABNORMAL_END, 0xC0000005u, text, sizeof text));
    EXPECT_STREQ(text, "The flash utility ended abnormally (exception 0xC0000005), the flash failed!");
    EXPECT_FALSE(FlashFaultText(FLASH_FAULT_ABNORMAL_END, 0xC0000005u, text, 20));
}

TEST(Restart, Table)
{
    const struct {
        uint32_t option;
        int32_t status, reboot;
        RestartChoice choice;
    } cases[] = {
        {0x0, 1, 1, RESTART_ASK},
        {0x80, 1, 1, RESTART_NOW},      // NOPAUSE
        {0x10, 1, 1, RESTART_NONE},     // FACTORY
        {0x100, 1, 1, RESTART_NONE},    // NOREBOOT
        {0x0, 2, 1, RESTART_NONE},
        {0x0, 0, 1, RESTART_NONE},
        {0x0, 1, 0, RESTART_NONE},
        {0x0, -1, -1, RESTART_NONE},    // values absent
        {0x0, 1, -1, RESTART_NONE},     // the reboot value absent
        {0x0, 1, 2, RESTART_NONE},
        {0x180, 1, 1, RESTART_NONE},
    };
    for (auto& c : cases) {
        SWITCH_FLAGS f = {};
        PresetSwitchFlags(&f, c.option);
        EXPECT_EQ(DecideRestart(f, c.status, c.reboot), c.choice) << std::hex << c.option << " " << c.status;
    }
}

TEST(Restart, RebootSwitchLetsTheOfferThrough)
{
    SWITCH_FLAGS f = {};
    PresetSwitchFlags(&f, 0x100);
    char text[] = "/reboot";
    ParseSwitchText(text, &f);
    EXPECT_EQ(DecideRestart(f, 1, 1), RESTART_ASK);
}

TEST(WaitResult, Texts)
{
    EXPECT_STREQ(WaitResultText(0), "WaitForSingleObject:WAIT_OBJECT_0");
    EXPECT_STREQ(WaitResultText(0x80), "WaitForSingleObject:WAIT_ABANDONED");
    EXPECT_STREQ(WaitResultText(0x102), "WaitForSingleObject:WAIT_TIMEOUT");
    EXPECT_STREQ(WaitResultText(0xFFFFFFFF), "WaitForSingleObject:Unknow");
}

TEST(ExitStatus, Table)
{
    const struct {
        int started, extracted;
        const char* result;
        int status;
    } cases[] = {
        {0, 0, nullptr, 18},      // cancel mode before the first tick
        {0, 0, "1", 18},          // the worker could not be created
        {1, 1, "1", 0},           // extract-only: FlashResult "1", yet done
        {1, 0, "0", 0},           // the flash utility reported success
        {1, 0, "1", 1},           // a failure, an abort, RtnStatus 2
        {1, 0, nullptr, 1},       // the worker never reached its closing sequence
    };
    for (auto& c : cases)
        EXPECT_EQ(RunExitStatus(c.started, c.extracted, c.result), c.status)
            << c.started << c.extracted << (c.result ? c.result : "none");
}

TEST(Names, UniqueNumbers)
{
    const struct {
        uint32_t tick, expanded;
    } cases[] = {
        {0, 0},
        {1000, 1414},
        // 200,000 x 12345 wraps past 2^32.
        {400000, (400000u * 12345u) / 8725u},
    };
    for (auto& c : cases) EXPECT_EQ(ExpandedUnique(c.tick), c.expanded) << c.tick;
}

TEST(Names, EntryPercent)
{
    EXPECT_EQ(EntryPercent(1, 3), 33);
    EXPECT_EQ(EntryPercent(2, 3), 66);
    EXPECT_EQ(EntryPercent(3, 3), 100);
    EXPECT_EQ(EntryPercent(1, 1), 100);
    EXPECT_EQ(EntryPercent(0, 3), 0);
}

TEST(Names, TitleAndResultFile)
{
    const struct {
        const char* path;
        const char* title;
        const wchar_t* widePath;
        const wchar_t* result;
    } cases[] = {
        {"C:\\dl\\update.new.exe", "update.new", L"C:\\dl\\update.new.exe", L"C:\\dl\\FlashBIOS.log"},
        {"C:\\dl\\UPDATE", "UPDATE", L"C:\\dl\\UPDATE", L"C:\\dl\\FlashBIOS.log"},
        {"C:\\a.b\\flash.exe", "flash", L"C:\\a.b\\flash.exe", L"C:\\a.b\\FlashBIOS.log"},
        {"C:\\a.b\\flash", "flash", L"C:\\\u66f4\u65b0\\flash", L"C:\\\u66f4\u65b0\\FlashBIOS.log"},
    };
    for (auto& c : cases) {
        char title[200];
        wchar_t result[260];
        ASSERT_EQ(TitleFromPath(c.path, title, sizeof title), 1);
        EXPECT_STREQ(title, c.title);
        ASSERT_EQ(ResultFileFromPath(c.widePath, result, 260), 1);
        EXPECT_EQ(std::wstring(result), c.result);
    }
    char small[8];
    EXPECT_EQ(TitleFromPath("C:\\averylongname.exe", small, sizeof small), 0);
    wchar_t smallWide[8];
    EXPECT_EQ(ResultFileFromPath(L"C:\\x\\y.exe", smallWide, 8), 0);
}

// A program folder of 245 characters still takes FlashBIOS.log in 260;
// one of 246, whose program path fits, does not.
TEST(Names, ResultFileAtTheEdgeOfItsBuffer)
{
    for (size_t folder : {245u, 246u}) {
        std::wstring path = L"C:\\" + std::wstring(folder - 3, L'd') + L"\\update.exe";
        ASSERT_LT(path.size(), 260u);
        wchar_t result[260];
        EXPECT_EQ(ResultFileFromPath(path.c_str(), result, 260), folder == 245u ? 1 : 0) << folder;
    }
}

TEST(Names, AppendWholeNeverCuts)
{
    wchar_t wide[8] = L"C:\\T";
    EXPECT_EQ(AppendWhole(wide, 5, L"\\"), 0);
    EXPECT_EQ(std::wstring(wide), L"C:\\T");
    EXPECT_EQ(AppendWhole(wide, 6, L"\\"), 1);
    EXPECT_EQ(std::wstring(wide), L"C:\\T\\");
    char narrow[4] = "ab";
    EXPECT_EQ(AppendWhole(narrow, sizeof narrow, "cd"), 0);
    EXPECT_STREQ(narrow, "ab");
}

// What the flash utility and the ME tool are given for a folder.
TEST(ToolPath, ItselfElseShortElseNone)
{
    const char* longAnsi = "C:\\fptest\\caf\xe9";
    const char* lossy = "C:\\users\\??\\Temp";
    const char* shortForm = "C:\\users\\__~~~X5S\\Temp";
    const struct {
        AnsiForm itself, shortForm;
        size_t size;
        ToolPathChoice choice;
        const char* text;
    } cases[] = {
        {{longAnsi, 1}, {"C:\\fptest\\CAF_~EZK", 1}, 260, TOOL_PATH_ITSELF, longAnsi},
        {{longAnsi, 1}, {nullptr, 0}, 260, TOOL_PATH_ITSELF, longAnsi},
        {{lossy, 0}, {shortForm, 1}, 260, TOOL_PATH_SHORT, shortForm},
        // The short form is no help when it is as lossy as the path (short
        // names switched off give the path back).
        {{lossy, 0}, {lossy, 0}, 260, TOOL_PATH_NONE, ""},
        {{lossy, 0}, {nullptr, 0}, 260, TOOL_PATH_NONE, ""},
        {{nullptr, 0}, {shortForm, 1}, 260, TOOL_PATH_SHORT, shortForm},
        // A form that does not fit the buffer is passed over, never cut.
        {{longAnsi, 1}, {"C:\\F", 1}, strlen(longAnsi), TOOL_PATH_SHORT, "C:\\F"},
        {{longAnsi, 1}, {shortForm, 1}, 5, TOOL_PATH_NONE, ""},
    };
    for (auto& c : cases) {
        char out[260] = "";
        EXPECT_EQ(ChooseToolPath(c.itself, c.shortForm, out, c.size), c.choice) << c.text;
        EXPECT_STREQ(out, c.text);
    }
}

// The payload the worker read whole: refused with the message it shows, or
// walked entry by entry with each entry's data in place.
std::string Payload(const std::vector<std::pair<std::string, std::string>>& files, uint32_t count)
{
    std::string p(4, '\0'), data;
    memcpy(&p[0], &count, 4);
    for (size_t i = 0; i < files.size(); i++) {
        FileInfo fi{};
        fi.dwIndex = (uint32_t)i;
        fi.dwFileSize = (uint32_t)files[i].second.size();
        strncpy(fi.szFileName, files[i].first.c_str(), sizeof fi.szFileName - 1);
        p.append((const char*)&fi, sizeof fi);
        data += files[i].second;
    }
    return p + data;
}

TEST(Payload, CheckedThenWalked)
{
    const struct {
        const char* what;
        std::string payload;
        const char* refusal;
    } cases[] = {
        {"no entries", Payload({}, 0), kMsgNoFiles},
        {"directory past the end", Payload({{"A.DLL", "x"}}, 2), "The file list runs past the end"},
        {"data past the end", Payload({{"A.DLL", "xy"}}, 1).substr(0, 305), "The file data runs past the end"},
        {"name Windows refuses", Payload({{"A?.DLL", "x"}}, 1), "Invalid file name"},
        {"names Windows takes for one", Payload({{"A.DLL", "x"}, {"a.dll", "y"}}, 2), "Duplicate file name"},
        {"sound", Payload({{"A.DLL", "xy"}, {"B.SYS", "z"}, {"C.EXE", "abc"}}, 3), nullptr},
    };
    for (const auto& c : cases) {
        uint32_t count = 77;
        const char* refusal =
            CheckLoadedPayload((const unsigned char*)c.payload.data(), (uint32_t)c.payload.size(), &count);
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, nullptr) << c.what << ": " << refusal;
        } else {
            ASSERT_NE(refusal, nullptr) << c.what;
            EXPECT_EQ(std::string(refusal).find(c.refusal), 0u) << c.what << ": " << refusal;
            EXPECT_EQ(count, 77u) << c.what;
        }
    }
    std::string sound = cases[5].payload;
    uint32_t count = 0;
    ASSERT_EQ(CheckLoadedPayload((const unsigned char*)sound.data(), (uint32_t)sound.size(), &count), nullptr);
    PayloadWalk walk;
    StartPayloadWalk(&walk, (const unsigned char*)sound.data(), count);
    const FileInfo* fi;
    const unsigned char* data;
    std::string seen;
    while (NextPayloadEntry(&walk, &fi, &data)) seen += std::string(fi->szFileName) + "=" + std::string((const char*)data, fi->dwFileSize) + ";";
    EXPECT_EQ(seen, "A.DLL=xy;B.SYS=z;C.EXE=abc;");
}

}  // namespace
