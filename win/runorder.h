/* runorder.h -- the Windows program's run from its verified files on,
 * written once: the worker runs it (launch.cpp), pkgtool simulate runs it on
 * a machine's facts.  Every choice is made here; P does what touches the
 * machine and hears what was decided.  Plain code: no windows.h.
 *
 * P's members, for the launch (RunLaunchOrder; P::Next is the worker's next
 * step):
 *   OnlyUnpacked()             a package that names no flash utility
 *   ToolFolder(folder, size)   the target folder as the tools read it; 0
 *                              when it has no such form
 *   QueryME(folder, cur)       the ME tool's report: cur (kNoMEVersion)
 *                              replaced when it gives a version
 *   Word(word)                 the option word handed on
 *   Refuse(refusal)            the launch refused before anything ran
 *   Launch(app, cmdLine, folder)   the utility's run
 * and for the hand-off of its result (RunHandOffOrder):
 *   Box(text)                  an error box
 *   WriteResult(value)         FlashResult into the result file
 *   Ask(text, caption)         the restart question; 1 for yes
 *   Restart()
 */
#ifndef FLASHPACK_RUNORDER_H
#define FLASHPACK_RUNORDER_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "decisions.h"
#include "setinfo.h"

/* The path buffers, MAX_PATH; CreateProcess takes at most 32,767
 * characters of command line. */
enum { RUN_PATH_ROOM = 260, RUN_COMMAND_LINE_MAX = 32767 };

/* Why a launch is refused: its folder has no form the tools read, the
 * command line or the utility's path does not fit. */
enum LaunchRefusal { REFUSE_PATH_UNREADABLE, REFUSE_COMMAND_TOO_LONG, REFUSE_PATH_TOO_LONG };

/* A record field as a terminated text, whatever its bytes. */
template <size_t N>
void FieldText(const char (&field)[N], char (&out)[N + 1])
{
    size_t n = strnlen(field, N);
    memcpy(out, field, n);
    out[n] = 0;
}

/* `option`: the option word as the set-up left it. */
template <class P>
typename P::Next RunLaunchOrder(P& p, const SetInfo& rec, uint32_t option, const SWITCH_FLAGS& flags)
{
    if (rec.szAutoExecFile[0] == 0) return p.OnlyUnpacked();
    /* The outside tools read ANSI paths: they get the folder in a form they
     * can read, or nothing runs. */
    char folder[RUN_PATH_ROOM];
    if (!p.ToolFolder(folder, sizeof folder)) return p.Refuse(REFUSE_PATH_UNREADABLE);
    char curME[ME_VERSION_ROOM];
    memset(curME, 0, sizeof curME);
    strcpy(curME, kNoMEVersion);
    p.QueryME(folder, curME);

    char exe[sizeof rec.szAutoExecFile + 1], bin[sizeof rec.szBinFile + 1];
    char bios[sizeof rec.szBiosInfo + 1], newME[sizeof rec.szMEVersion + 1];
    FieldText(rec.szAutoExecFile, exe);
    FieldText(rec.szBinFile, bin);
    FieldText(rec.szBiosInfo, bios);
    FieldText(rec.szMEVersion, newME);

    uint32_t word = HandedOnWord(option, flags);
    p.Word(word);
    FlashLaunch in = {folder, exe, bin, bios, curME, newME, word};
    size_t need = FlashCommandLineSize(in);
    if (need == 0 || need > RUN_COMMAND_LINE_MAX + 1) return p.Refuse(REFUSE_COMMAND_TOO_LONG);
    char app[RUN_PATH_ROOM];
    if (snprintf(app, sizeof app, "%s%s", folder, exe) >= (int)sizeof app) return p.Refuse(REFUSE_PATH_TOO_LONG);
    char* cmdLine = (char*)calloc(need, 1);
    if (cmdLine == nullptr || !BuildFlashCommandLine(in, cmdLine, need)) {
        free(cmdLine);
        return p.Refuse(REFUSE_COMMAND_TOO_LONG);
    }
    typename P::Next next = p.Launch(app, cmdLine, folder);
    free(cmdLine);
    return next;
}

/* The utility's result as judged, at the close of the run. */
template <class P>
void RunHandOffOrder(P& p, const SWITCH_FLAGS& flags, const FlashJudgement& judged, uint32_t exitCode)
{
    char fault[256];
    if (FlashFaultText(judged.fault, exitCode, fault, sizeof fault)) p.Box(fault);
    p.WriteResult(judged.result);
    switch (DecideRestart(flags, judged.status, judged.reboot)) {
    case RESTART_NOW:
        p.Restart();
        break;
    case RESTART_ASK:
        /* Its own caption, not the program title: the question as users
         * have always seen it. */
        if (p.Ask("Reboot the computer, Yes or No?", "Flash BIOS")) p.Restart();
        break;
    case RESTART_NONE:
        break;
    }
}

#endif
