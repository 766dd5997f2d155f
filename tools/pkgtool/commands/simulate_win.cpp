/* simulate_win.cpp -- the Windows program's run from its verified files on
 * (runorder.h), on one machine's facts */
#include <string.h>

#include <string>

#include "decisions.h"
#include "machine.h"
#include "pkglimits.h"
#include "rules.h"
#include "runorder.h"

/* The extraction folder as the program names it, its random digits shown
 * as X: the command line's length is the program's. */
static const std::string kTargetPlaceholder =
    "%TEMP%\\" WIN_TARGET_PREFIX + std::string(WIN_FOLDER_DIGITS, 'X') + ".tmp\\";

namespace {

std::vector<std::string> FlagNames(const SWITCH_FLAGS& f)
{
    std::vector<std::string> n;
    for (int k = 0; k < SWITCH_FLAG_COUNT; k++)
        if (SwitchFlag(f, k)) n.push_back(OptionBitName(k + OPTION_FLAG_SHIFT));
    return n;
}

/* The run's steps on the machine's facts: the ME tool reports what the
 * machine gives, the flash utility leaves the values of `after`. */
struct OnMachine {
    typedef int Next;
    const Machine& m;
    WinAnswer& a;
    AfterFlash* after;

    int OnlyUnpacked()
    {
        a.flasher = false;
        return 0;
    }
    int ToolFolder(char* folder, size_t size) { return snprintf(folder, size, "%s", kTargetPlaceholder.c_str()) < (int)size; }
    void QueryME(const char*, char* cur)
    {
        if (m.haveMe && a.meTool) {
            std::string report = MeReportLine(m.me);
            a.meFound = MeVersionFromReport(report.data(), report.size(), cur, ME_VERSION_ROOM) != 0;
        }
        a.curME = cur;
    }
    void Word(uint32_t word) { a.word = word; }
    int Refuse(LaunchRefusal) { return 0; }   /* no command: refused before the launch */
    int Launch(const char*, char* cmdLine, const char*)
    {
        a.command = cmdLine;
        return 0;
    }
    void Box(const char*) {}
    void WriteResult(const char* value) { after->flashResult = value; }
    int Ask(const char*, const char*)
    {
        after->restart = "ask";
        return 0;
    }
    void Restart() { after->restart = "now"; }
};

RegValueRead ValueLeft(int32_t v)
{
    return v < 0 ? RegValueRead{REGVAL_ABSENT, -1} : RegValueRead{REGVAL_DWORD, v};
}

}  // namespace

WinAnswer SimulateWin(const SetInfo& rec, const Machine& m, bool meTool)
{
    WinAnswer a;
    SWITCH_FLAGS f;
    memset(&f, 0, sizeof f);
    PresetSwitchFlags(&f, rec.dwOption);
    a.preset = FlagNames(f);
    std::vector<char> text(m.win.begin(), m.win.end());
    text.push_back(0);
    a.readWhole = ParseSwitchText(text.data(), &f) == 1;
    a.flags = FlagNames(f);

    a.flasher = true;
    a.meTool = meTool;
    OnMachine on{m, a, nullptr};
    RunLaunchOrder(on, rec, rec.dwOption, f);
    if (!a.flasher) return a;   /* the package is only unpacked */

    /* Every value the utility may leave, and none (-1). */
    static const int32_t kValues[] = {-1, 0, 1, 2};
    for (int32_t status : kValues)
        for (int32_t reboot : kValues) {
            AfterFlash after = {status, reboot, "", "none", 0};
            FlashJudgement judged = JudgeFlashEnd(0, ValueLeft(status), ValueLeft(reboot));
            on.after = &after;
            RunHandOffOrder(on, f, judged, 0);
            after.exitStatus = RunExitStatus(1, 0, judged.result);
            a.after.push_back(after);
        }
    return a;
}

