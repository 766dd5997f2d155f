/* runorder.h -- the DOS program's run, step by step, written once: the
 * program runs it on the machine (main.cpp), pkgtool simulate runs it on a
 * machine's facts.  Every choice of the run is made here; P does what
 * touches the machine (unpacking, the BIOS area, the ME tool, the flash
 * utility, the clean-up, the console) and hears what was decided.  Inline,
 * so that the DOS program's code is no larger than a run written straight.
 *
 * P's members:
 *   Start()                       before the switches: handlers, banner
 *   Switches(r, arg)              what the switches came to
 *   Message(fmt, text)            a decision's message (printf of one text)
 *   Say(fmt), Say(fmt, text), Say(fmt, text, text), Say(fmt, n)
 *                                 any other console text
 *   SayVersions(cur, nw)          the two ME versions
 *   Unpack(self, si, newId)       the packages unpacked, the record read
 *   Flags(f)                      the flags once the option word is applied
 *   MachineIdentity(cur)          the machine's identity, split
 *   IdentityDecided(cur, nw, step, result)
 *   Refuse(code)                  the unpacked files removed; gives code
 *   MeVersion(cur)                the ME tool's report read (cur untouched
 *                                 when there is none)
 *   MeDecided(cur, nw, compared, result, update)
 *   Interrupted()                 ends the run after a Ctrl-C or Ctrl-Break
 *   Release(), Hold()             DOS's handlers around the utility's run
 *   Exists                        a FileExists over the current folder
 *   Run(kind, prog, tail, cmd)    the utility's run (none when kind is a
 *                                 FlashRunFault); its result, -1 for none
 *   FailureText(rc)               why a run failed, a printf format for rc
 *   CleanUp(f)                    after a good run
 *   Ending(ending)                how the run ends, decided
 *   Restart()                     gives the exit code of a run that goes on
 *   Key(), Echo(key), Beep()      the restart question's answer
 */
#ifndef FLASHDOS_RUNORDER_H
#define FLASHDOS_RUNORDER_H

#include <stdint.h>
#include <string.h>

#include "flashcmd.h"
#include "identity.h"
#include "mever.h"
#include "setinfo.h"
#include "switches.h"

template <class P>
inline __attribute__((always_inline)) int RunDosProgram(P& p, int argc, char** argv, SetInfo& si, Identity& newId)
{
    DosFlags flags;
    memset(&flags, 0, sizeof flags);
    p.Start();

    int stop = 0;
    int r = ParseArguments(argc, argv, &flags, &stop);
    p.Switches(r, argv[stop]);
    /* Help ends with 1, as a bad switch does: no run was started, and
     * nothing has been written yet. */
    if (r == SW_HELP) {
        p.Message("%s", kHelpText);
        return 1;
    }
    if (r == SW_INVALID) {
        p.Message(kMsgInvalidParameter, argv[stop]);
        return 1;
    }

    p.Unpack(argv[0], &si, &newId);
    p.Interrupted();
    /* After the switches: the option word only sets flags, so no switch
     * clears one the package sets ("/reboot" has a flag of its own,
     * EndAfterFlash). */
    ApplyOptionWord(si.dwOption, &flags);
    p.Flags(flags);

    /* System ID and BIOS version. */
    Identity cur;
    p.MachineIdentity(&cur);
    int16_t result = 0;
    Verdict v;
    int16_t step = DecideIdentity(&cur, &newId, &flags, &result, &v);
    p.IdentityDecided(cur, newId, step, result);
    if (step == ID_SYSTEM_REFUSED) {
        p.Say("\nThe current system ID:%s\nThe new system ID:%s", cur.info.szSystemId, newId.info.szSystemId);
        p.Message("%s", kMsgSystemIdDiffers);
        return p.Refuse(step);
    }
    p.Say("\nThe old BIOS version:%s\nThe new BIOS version:%s", cur.info.szBiosVersion, newId.info.szBiosVersion);
    if (v.message) p.Message("%s", v.message);
    /* A version refusal ends with 0, a foreign system above with 1: a batch
     * file run on many machines tells "already up to date" from a wrong
     * package by it. */
    if (step != ID_PROCEED) return p.Refuse(step);

    /* The ME firmware: the tool runs on every run that gets here. */
    uint16_t meCur[4] = {0, 0, 0, 0}, meNew[4] = {0, 0, 0, 0};
    p.MeVersion(meCur);
    if (flags.DEBUG) p.Say("ME new version : %s\n", si.szMEVersion);
    VerStrtoInt(si.szMEVersion, meNew);
    int16_t meResult = 0;
    Verdict me;
    int16_t compared = DecideMEUpdate(meCur, meNew, &flags, &meResult, &me);
    if (compared) {
        p.SayVersions(meCur, meNew);
        if (me.message) p.Message("%s", me.message);
    }
    p.MeDecided(meCur, meNew, compared, meResult, me.proceed);
    p.Interrupted();

    /* The flash utility, built in the record's szAutoExecFileDOS. */
    char* cmd = si.szAutoExecFileDOS;
    int complete = BuildFlashCommand(cmd, sizeof si.szAutoExecFileDOS, si.szBinFile, &flags, me.proceed);
    if (flags.DEBUG) p.Say("\nsetinfo.szAutoExecFileDOS : %s\n", cmd);
    p.Say("\nInvoke the exe file!\n");
    /* The utility is never interrupted by this program: it gets DOS's own
     * Ctrl-C and critical-error handling. */
    p.Release();
    char prog[DOS_COMMAND_MAX + 1];
    const char* tail = cmd;
    int16_t kind = ResolveFlashCommand(cmd, complete, P::Exists, &p, prog, &tail);
    int16_t rc = p.Run(kind, prog, tail, cmd);
    p.Hold();
    if (rc != 0) {
        p.Say("\nThe flash utility ");
        p.Say(P::FailureText(rc), rc);
        /* Still the last line, word for word: the one users know a failed
         * run by. */
        p.Say("\n%s run fail.\n", cmd);
        return p.Refuse(1);
    }
    p.CleanUp(flags);

    int ending = EndAfterFlash(&flags);
    p.Ending(ending);
    if (ending == END_EXIT) return 0;
    if (ending == END_RESTART) return p.Restart();
    p.Say("\nReboot the computer, Yes or No ?");
    for (;;) {
        int key = p.Key();
        if (key == 'y' || key == 'Y') {
            p.Echo(key);
            return p.Restart();
        }
        if (key == 'n' || key == 'N') {
            p.Echo(key);
            return 0;
        }
        /* Input that gives no answer (NUL, a file that has ended): the
         * safe answer. */
        if (key < 0) {
            p.Say("\nNo answer: not restarted.");
            return 0;
        }
        p.Beep();
    }
}

#endif
