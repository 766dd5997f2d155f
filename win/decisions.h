/* decisions.h -- what the Windows program decides, apart from doing it:
 * names and numbers, command lines, the ME report line, the result and the
 * restart.  Plain code: no windows.h, no I/O. */
#ifndef FLASHPACK_DECISIONS_H
#define FLASHPACK_DECISIONS_H

#include <stddef.h>
#include <stdint.h>

#include "payload.h"
#include "pkglimits.h"
#include "switches.h"

/* The number in the name of the expanded staging file:
 * (tick * 12345, wrapped to unsigned 32 bits) / 8725, the name the program
 * has always given it; inside the run's own folder it need not be
 * unguessable. */
uint32_t ExpandedUnique(uint32_t tick);

/* Percentage of k entries done out of n: trunc(k / n * 100) in doubles. */
int EntryPercent(uint32_t k, uint32_t n);

/* The worker's check of a payload read whole (`size` bytes, at least 1)
 * before it writes any file of it: NULL and *count when every entry can be
 * written, else the message it shows. */
const char* CheckLoadedPayload(const unsigned char* payload, uint32_t size, uint32_t* count);

/* The split's walk over a payload that passed CheckLoadedPayload: each
 * entry in stored order with its data, which follow the directory and the
 * data of the entries before it. */
struct PayloadWalk {
    const unsigned char* payload;
    uint32_t count;
    uint32_t index;     /* of the next entry */
    uint32_t offset;    /* of its data */
};
void StartPayloadWalk(PayloadWalk* walk, const unsigned char* payload, uint32_t count);
/* The next entry and its data; 0 after the last one. */
int NextPayloadEntry(PayloadWalk* walk, const FileInfo** entry, const unsigned char** data);

/* The program title from the executable's full path: the name after the
 * last backslash, cut at its last ".".  0 when it does not fit `size`. */
int TitleFromPath(const char* path, char* out, size_t size);

/* "<folder of exePath>\\FlashBIOS.log": beside the program, where the
 * tools that deploy packages look for it.  0 when it does not fit `size`
 * characters. */
int ResultFileFromPath(const wchar_t* exePath, wchar_t* out, size_t size);

/* Appends `text` to out (of `size` characters, NUL-terminated); 0 when it
 * does not fit, and out is left as it was. */
int AppendWhole(char* out, size_t size, const char* text);
int AppendWhole(wchar_t* out, size_t size, const wchar_t* text);

/* One form of a path in the ANSI code page: its text (null when there is
 * no such form) and whether every character came over as itself, none
 * replaced by a stand-in the code page has instead. */
struct AnsiForm {
    const char* text;
    int exact;
};

enum ToolPathChoice { TOOL_PATH_NONE = 0, TOOL_PATH_ITSELF, TOOL_PATH_SHORT };

/* The form of a path that the outside tools, which read ANSI paths, are
 * given: the path itself when the code page holds it, else its short (8.3)
 * form when the code page holds that, else none.  The chosen text goes to
 * out (of `size` bytes); a form that does not fit there does not count. */
ToolPathChoice ChooseToolPath(AnsiForm itself, AnsiForm shortForm, char* out, size_t size);

/* Appends `path`, in double quotes when it holds a blank. */
int AppendPathArg(char* out, size_t size, const char* path);

/* Inputs of the flash utility's command line. */
struct FlashLaunch {
    const char* folder;       /* target folder, ending in a backslash */
    const char* exeName;      /* szAutoExecFile */
    const char* binName;      /* szBinFile */
    const char* biosInfo;     /* szBiosInfo */
    const char* curME;        /* the machine's ME version, "0.0.0.0" at worst */
    const char* newME;        /* szMEVersion */
    uint32_t word;            /* the option word handed on */
};

/* Room that BuildFlashCommandLine needs, terminator included; 0 when the
 * line would be unreasonably long (more than 4 KB). */
size_t FlashCommandLineSize(const FlashLaunch& in);

/* "<folder><exe> <folder><bin>[ /id:..][ /curme:..][ /newme:..] /option:%08X";
 * each path in quotes when it holds a blank.  0 when it does not fit.  The
 * flash utility reads this form, in this order; " /curme:" is always there,
 * since the current version is "0.0.0.0" at worst. */
int BuildFlashCommandLine(const FlashLaunch& in, char* out, size_t size);

/* "<folder>MEInfoWin.exe -VERBOSE MeVer.txt", the path quoted when it holds
 * a blank.  0 when it does not fit. */
int BuildMEInfoCommandLine(const char* folder, char* out, size_t size);

extern const char kMeVerKey[];        /* ME_REPORT_KEY */
extern const char kNoMEVersion[];     /* "0.0.0.0": the current version when the query fails */

/* The ME report searched as it is read, in pieces of any size: the first
 * line holding kMeVerKey decides.  The version is the token of digits and
 * dots that begins in its column 35 and nothing after it: no switch, blank
 * or quote of the line reaches the flash utility's command line.  A line
 * counts by its first ME_LINE_MAX characters. */
enum { ME_LINE_MAX = 4096, ME_VERSION_ROOM = 260 /* MAX_PATH, as the program's buffer */ };
struct MeReportScan {
    char line[ME_LINE_MAX];
    size_t len;       /* characters of the current line kept */
    int decided;      /* a line holding the key was seen */
    int found;        /* and it held a version that fits */
    char version[ME_VERSION_ROOM];
};
void MeScanStart(MeReportScan* scan);
/* 1 once the report is decided: nothing after that changes the answer. */
int MeScanFeed(MeReportScan* scan, const char* data, size_t n);
/* The end of the report (a last line without its line end counts): 1 and
 * the version in out (of `size` bytes) when one was found, else 0 and out
 * untouched. */
int MeScanEnd(MeReportScan* scan, char* out, size_t size);

/* The same over the report's whole text.  Lines end at "\n"; a "\r"
 * before it belongs to the line end. */
int MeVersionFromReport(const char* text, size_t len, char* out, size_t size);

/* "1" when the flash utility reported status 2, else "0": RtnStatus 2 is
 * its failure, and any other value, none included, has always counted as
 * done. */
const char* FlashResultText(int32_t status);

/* One of the flash utility's registry values as the program found it. */
enum RegValueState {
    REGVAL_ABSENT = 0,   /* neither the value nor its key is there */
    REGVAL_DWORD,        /* a REG_DWORD of 4 bytes: `value` */
    REGVAL_WRONG         /* another type or size, or not readable */
};
struct RegValueRead {
    RegValueState state;
    int32_t value;
};

enum FlashFault {
    FLASH_FAULT_NONE = 0,
    FLASH_FAULT_ABNORMAL_END,   /* the utility's process ended by an exception */
    FLASH_FAULT_STATUS_VALUE,   /* RtnStatus of a wrong type or size */
    FLASH_FAULT_REBOOT_VALUE    /* RtnReboot of a wrong type or size */
};

/* What a flash run came to. */
struct FlashJudgement {
    const char* result;   /* FlashResult: "0" or "1" */
    int32_t status;       /* for the restart: the values, -1 when absent or at a fault */
    int32_t reboot;
    FlashFault fault;
};

/* An exit status that is an exception's code (an error, or a breakpoint or
 * single step), not a value the utility chose. */
int IsAbnormalEnd(uint32_t exitCode);

/* The result of a run whose utility has ended with `exitCode` and left the
 * two values as read after its end (they were cleared before its start).
 * An abnormal end or a value of the wrong kind is a failure; an absent
 * value reads as -1 (FlashResult "0", no restart); status 2 is a failure.
 * The utility's ordinary exit code plays no part: its meaning is the
 * utility's own. */
FlashJudgement JudgeFlashEnd(uint32_t exitCode, RegValueRead status, RegValueRead reboot);

/* The message for a fault of JudgeFlashEnd; 0 for FLASH_FAULT_NONE or when
 * it does not fit. */
int FlashFaultText(FlashFault fault, uint32_t exitCode, char* out, size_t size);

enum RestartChoice { RESTART_NONE = 0, RESTART_NOW, RESTART_ASK };

/* The restart after a flash: only with FACTORY and NOREBOOT clear and both
 * values 1; NOPAUSE restarts without asking.  The flags decide, not the
 * word handed on: /reboot clears NOREBOOT, while the word keeps the
 * option's bit 8. */
RestartChoice DecideRestart(const SWITCH_FLAGS& f, int32_t status, int32_t reboot);

/* The text for the wait's result under /debug ("Unknow" as users have
 * always seen it). */
const char* WaitResultText(uint32_t result);

/* The process's exit status, for the tools that deploy packages: 18 when
 * the run never started (no worker), else 0 when the flash utility reported
 * success (FlashResult "0") or an extract-only package extracted all its
 * files, and 1 for every other end: FlashResult "1", or none written. */
int RunExitStatus(int workerStarted, int extractedOnly, const char* flashResult);

/* Statuses of their own: another copy is running (this one changed
 * nothing), and the result file could not be written (whatever the run
 * did, FlashBIOS.log does not say it). */
enum { EXIT_ALREADY_RUNNING = 2, EXIT_RESULT_UNWRITTEN = 3 };

#endif
