/* simulate_win.cpp -- the Windows program's decisions for one machine, made
 * by its own functions in the order of its run */
#include <string.h>

#include "decisions.h"
#include "rules.h"
#include "simulate.h"

const char kTargetPlaceholder[] = "%TEMP%\\_XXXX.tmp\\";

namespace {

std::vector<std::string> FlagNames(const SWITCH_FLAGS& f)
{
    std::vector<std::string> n;
    for (int k = 0; k < SWITCH_FLAG_COUNT; k++)
        if (SwitchFlag(f, k)) n.push_back(OptionBitName(k + OPTION_FLAG_SHIFT));
    return n;
}

const char* RestartName(RestartChoice c)
{
    return c == RESTART_NOW ? "now" : c == RESTART_ASK ? "ask" : "none";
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

    std::string exe = RecordFieldText(rec, TEXT_szAutoExecFile);
    a.flasher = !exe.empty();
    if (!a.flasher) return a;   /* the package is only unpacked */

    /* The current ME version from the report, as the launch step reads it. */
    char cur[260];
    strcpy(cur, kNoMEVersion);
    a.meTool = meTool;
    if (m.haveMe && meTool) {
        std::string report = MeReportLine(m.me);
        a.meFound = MeVersionFromReport(report.data(), report.size(), cur, sizeof cur) != 0;
    }
    a.curME = cur;

    a.word = HandedOnWord(rec.dwOption, f);
    std::string bin = RecordFieldText(rec, TEXT_szBinFile);
    std::string bios = RecordFieldText(rec, TEXT_szBiosInfo);
    std::string newME = RecordFieldText(rec, TEXT_szMEVersion);
    FlashLaunch in = {kTargetPlaceholder, exe.c_str(), bin.c_str(), bios.c_str(), cur, newME.c_str(), a.word};
    size_t need = FlashCommandLineSize(in);
    if (need != 0) {
        std::vector<char> line(need);
        if (BuildFlashCommandLine(in, line.data(), line.size())) a.command = line.data();
    }

    /* Every value the utility may leave, and none (-1). */
    static const int32_t kValues[] = {-1, 0, 1, 2};
    for (int32_t status : kValues)
        for (int32_t reboot : kValues)
            a.after.push_back({status, reboot, FlashResultText(status), RestartName(DecideRestart(f, status, reboot)),
                               RunExitStatus(1, 0, FlashResultText(status))});
    return a;
}
