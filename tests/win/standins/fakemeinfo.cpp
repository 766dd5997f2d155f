/* fakemeinfo.cpp -- stands in for the ME information tool MEInfoWin.exe.
 *
 * Records when it started, its command line and current folder in
 * meinfo.log; waits for the file [meinfo] hold names (if any), then after
 * [meinfo] delay milliseconds copies the file [meinfo] report (if any) to
 * the report name it was given (its last argument) in its current folder.
 */
#include <string.h>

#include "standin.h"

int main(int argc, char** argv)
{
    RecordStart("meinfo.log");
    WaitForHold("meinfo");
    Sleep((DWORD)Setting("meinfo", "delay", 0));
    char report[MAX_PATH];
    SettingText("meinfo", "report", report, sizeof report);
    if (report[0] && argc > 1) CopyFileA(report, argv[argc - 1], FALSE);
    AppendRecord("meinfo.log", "done", "1");
    return 0;
}
