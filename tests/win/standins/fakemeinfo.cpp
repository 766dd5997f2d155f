/* fakemeinfo.cpp -- stands in for the ME information tool MEInfoWin.exe.
 *
 * Records when it started, its command line and current folder in
 * meinfo.log, and whether it has a console and a console window; waits
 * for the file [meinfo] hold names (if any), then after [meinfo] delay
 * milliseconds copies the file [meinfo] report (if any) to the report name
 * it was given (its last argument) in its current folder.  With [meinfo]
 * handoff=1 a console child of its own does the waiting and the copy, and
 * the tool ends at once; with apart=1 as well, the child breaks away from
 * the tool's job.
 */
#include <string.h>

#include "standin.h"

int main(int argc, char** argv)
{
    BOOL child = argc > 1 && strcmp(argv[1], "--child") == 0;
    if (!child) {
        RecordStart("meinfo.log");
        DWORD mode;
        AppendRecord("meinfo.log", "console", GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? "yes" : "no");
        AppendRecord("meinfo.log", "window", GetConsoleWindow() ? "yes" : "no");
        if (Setting("meinfo", "handoff", 0) && argc > 1) {
            char args[MAX_PATH + 16];
            snprintf(args, sizeof args, "--child %s", argv[argc - 1]);
            AppendRecord("meinfo.log", "handed", StartChild(args, Setting("meinfo", "apart", 0)) ? "1" : "failed");
            return 0;
        }
    }
    WaitForHold("meinfo");
    Sleep((DWORD)Setting("meinfo", "delay", 0));
    char report[MAX_PATH];
    SettingText("meinfo", "report", report, sizeof report);
    if (report[0] && argc > 1) CopyFileA(report, argv[argc - 1], FALSE);
    AppendRecord("meinfo.log", "done", child ? "child" : "1");
    return 0;
}
