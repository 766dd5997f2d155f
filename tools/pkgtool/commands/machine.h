/* machine.h -- one machine's facts, and what each front end decides on it:
 * the answers simulate_dos.cpp and simulate_win.cpp give and simulate.cpp
 * reports
 *
 * The DOS answer comes from simulate_dos.cpp (built against dos/), the
 * Windows answer from simulate_win.cpp (built against win/): the two front
 * ends have headers of the same names, so neither file sees the other's.
 */
#ifndef PKGTOOL_MACHINE_H
#define PKGTOOL_MACHINE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "setinfo.h"

enum { BIOS_AREA_SIZE = 0x10000 };

/* One machine: its BIOS area, what its ME tool reports, and the switches a
 * technician types in each world. */
struct Machine {
    std::string name;
    std::vector<uint8_t> area;   /* BIOS_AREA_SIZE bytes */
    std::string areaFrom;        /* where the area came from, for the report */
    bool haveMe = false;         /* the ME tool reports a firmware version */
    std::string me;
    std::string dos, win;
};

/* The report line the ME tool writes for `version`, line end included. */
std::string MeReportLine(const std::string& version);

/* A board's outcome, the DOS program's: no flash utility starts, it starts,
 * or it starts with the ME update. */
constexpr const char* kOutcomeRefuse = "refuse";
constexpr const char* kOutcomeFlash = "flash";
constexpr const char* kOutcomeMeUpdate = "me-update";

/* What the DOS program decides, step by step as its run (runorder.h) goes.  Words rather than the
 * front end's codes, so that the report needs none of its headers. */
struct DosAnswer {
    std::vector<std::string> args;
    std::string switches;         /* "read", "help" or "invalid" */
    std::string stoppedAt;        /* the help or invalid argument */
    std::vector<std::string> flags;   /* set once the option word is applied */
    int32_t identityAt = -1;      /* offset of "$QK" in the area, -1 none */
    std::string identity;         /* its text form, "" when it has none */
    std::string curSystemId, newSystemId, curVersion, newVersion;
    bool curSystemIdCut = false, newSystemIdCut = false;   /* cut to fit their slots */
    bool curVersionCut = false, newVersionCut = false;
    bool systemSame = false;      /* SameSystem: an ID cut to fit matches nothing */
    std::string step;             /* "proceed", "system-refused", "version-refused" */
    int exitCode = 0;             /* of a refusal */
    bool versionCompared = false;
    int versionResult = 0;
    bool meTool = true;           /* the package unpacks ME_TOOL_DOS, which writes the report */
    bool meReportFound = false;   /* the report held the firmware line */
    std::string meReportText;     /* the version text taken from that line */
    uint16_t meCur[4] = {0, 0, 0, 0}, meNew[4] = {0, 0, 0, 0};
    bool meCompared = false;
    int meResult = 0;
    bool meUpdate = false;
    std::string command;          /* the flash utility's command line */
    std::string notRun;           /* why it is not run; "" when it is */
    std::string program;          /* the program file it starts */
    std::string tail;             /* the command tail it gets */
    bool batch = false;           /* a batch file, run through the interpreter */
    std::string ending;           /* after a good run: "exit", "restart", "ask" */
    /* The decisions' messages, in the order the program prints them. */
    std::vector<std::string> messages;
    std::string outcome;          /* "refuse", "flash", "me-update" */
};

struct AfterFlash {
    int32_t status, reboot;       /* -1: the utility left the value absent */
    std::string flashResult;
    std::string restart;          /* "none", "now", "ask" */
    int exitStatus;               /* the program's, when no restart ends it */
};

/* What the Windows program decides. */
struct WinAnswer {
    bool readWhole = true;        /* ParseSwitchText read the whole text */
    std::vector<std::string> preset, flags;   /* from the option word; in the end */
    uint32_t word = 0;            /* the option word handed on */
    bool flasher = false;         /* the record names a Windows flash utility */
    bool meTool = true;           /* the package holds the ME tool, which writes the report */
    bool meFound = false;         /* the report gave the current ME version */
    std::string curME;
    std::string command;          /* "" when it does not fit */
    std::vector<AfterFlash> after;
};

/* folder: the files the DOS program unpacks into the current folder. */
DosAnswer SimulateDos(const SetInfo& rec, const std::vector<std::string>& folder, const Machine& m);
/* meTool: the Windows tools hold ME_TOOL_WIN; without it there is no
 * report, whatever the machine. */
WinAnswer SimulateWin(const SetInfo& rec, const Machine& m, bool meTool = true);

#endif
