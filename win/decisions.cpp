/* decisions.cpp -- names, command lines, the ME line, result and restart */
#include "decisions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// The product wraps before the division, so the order of the two matters: tick 1000000 gives
// 12345000000, wrapped to 3755065408, then 430379. The result never passes 492259, so it has at
// most six digits.
uint32_t ExpandedUnique(uint32_t tick)
{
    return (tick * 12345u) / 8725u;
}

int EntryPercent(uint32_t k, uint32_t n)
{
    if (n == 0) return 0;
    // The cast cuts towards zero, so 2 of 3 gives 66 and 100 appears only once k reaches n; a k
    // above n is not capped.
    return (int)((double)k / (double)n * 100.0);
}

const char* CheckLoadedPayload(const unsigned char* payload, uint32_t size, uint32_t* count)
{
    uint32_t n = 0;
    // A payload shorter than the count field is copied only as far as it goes; the bytes it lacks
    // stay 0 from the initialiser.
    memcpy(&n, payload, size < (uint32_t)PAYLOAD_COUNT_SIZE ? size : (uint32_t)PAYLOAD_COUNT_SIZE);
    /* A count of 0 first: it has its own message, before any check of the
     * directory. */
    if (n == 0) return kMsgNoFiles;
    // The directory is looked at only after the count has passed, and *count is set only when both
    // checks have, so a caller must not use it after a message.
    int fault = CheckPayloadCount(n, size, 0);
    if (fault == PAYLOAD_OK)
        fault = CheckPayloadDirectory(n, (const FileInfo*)(payload + PAYLOAD_COUNT_SIZE), size, 0, nullptr);
    if (fault != PAYLOAD_OK) return PayloadFaultText(fault);
    *count = n;
    return nullptr;
}

void StartPayloadWalk(PayloadWalk* walk, const unsigned char* payload, uint32_t count)
{
    walk->payload = payload;
    walk->count = count;
    walk->index = 0;
    // The first entry's data begin right behind the count field and `count` directory records.
    walk->offset = PAYLOAD_COUNT_SIZE + FILEINFO_SIZE * count;
}

int NextPayloadEntry(PayloadWalk* walk, const FileInfo** entry, const unsigned char** data)
{
    if (walk->index >= walk->count) return 0;
    *entry = (const FileInfo*)(walk->payload + PAYLOAD_COUNT_SIZE) + walk->index;
    *data = walk->payload + walk->offset;
    // Data lie back to back, so this entry's size leads to the next one's data. Nothing is checked
    // against the payload's end here: the walk relies on CheckLoadedPayload having passed the same
    // payload and count.
    walk->offset += (*entry)->dwFileSize;
    walk->index++;
    return 1;
}

// The two overloads let the template below measure either character type.
static size_t TextLength(const char* s) { return strlen(s); }
static size_t TextLength(const wchar_t* s) { return wcslen(s); }

template <typename C>
static int AppendText(C* out, size_t size, const C* text)
{
    size_t have = TextLength(out), add = TextLength(text);
    // Everything is counted in characters, the terminator included: with size 8 and 5 characters
    // there, 2 more fit and 3 are refused before anything is written.
    if (have + add + 1 > size) return 0;
    // The copy starts on the old terminator and brings the new one along.
    memcpy(out + have, text, (add + 1) * sizeof(C));
    return 1;
}

int AppendWhole(char* out, size_t size, const char* text) { return AppendText(out, size, text); }
int AppendWhole(wchar_t* out, size_t size, const wchar_t* text) { return AppendText(out, size, text); }

/* Quoted only when it holds a blank: the tools have always been given
 * their paths bare, and only a blank would split one. */
int AppendPathArg(char* out, size_t size, const char* path)
{
    if (strchr(path, ' ') == nullptr) return AppendWhole(out, size, path);
    size_t have = strlen(out), add = strlen(path);
    // The 3 are two quotes and the terminator: a path of 6 characters with a blank needs 9 in an
    // empty buffer.
    if (have + add + 3 > size) return 0;
    out[have] = '"';
    memcpy(out + have + 1, path, add);
    out[have + 1 + add] = '"';
    out[have + 2 + add] = 0;
    return 1;
}

int TitleFromPath(const char* path, char* out, size_t size)
{
    const char* name = strrchr(path, '\\');
    name = name ? name + 1 : path;
    size_t n = strlen(name);
    // The dot is sought in the name alone, so one in a folder cuts nothing:
    // "C:\v1.2\flash.new.exe" gives "flash.new".
    const char* dot = strrchr(name, '.');
    if (dot) n = (size_t)(dot - name);
    if (n + 1 > size) return 0;
    memcpy(out, name, n);
    out[n] = 0;
    return 1;
}

int ResultFileFromPath(const wchar_t* exePath, wchar_t* out, size_t size)
{
    const wchar_t* slash = wcsrchr(exePath, L'\\');
    size_t n = slash ? (size_t)(slash - exePath) : 0;
    static const wchar_t name[] = L"\\FlashBIOS.log";
    // The array size counts the terminator, 15 characters in all, and the name brings its own
    // backslash, so the folder is copied without one. "C:\Temp\x.exe" has a folder of 7 and needs
    // 22.
    if (n + sizeof name / sizeof name[0] > size) return 0;
    memcpy(out, exePath, n * sizeof(wchar_t));
    memcpy(out + n, name, sizeof name);
    return 1;
}

static int Usable(AnsiForm form, size_t size)
{
    // The strict comparison leaves room for the terminator, which the strcpy calls in
    // ChooseToolPath depend on.
    return form.text != nullptr && form.exact && strlen(form.text) < size;
}

ToolPathChoice ChooseToolPath(AnsiForm itself, AnsiForm shortForm, char* out, size_t size)
{
    if (Usable(itself, size)) {
        strcpy(out, itself.text);
        return TOOL_PATH_ITSELF;
    }
    if (Usable(shortForm, size)) {
        strcpy(out, shortForm.text);
        return TOOL_PATH_SHORT;
    }
    return TOOL_PATH_NONE;
}

enum { FLASH_LINE_ROOM = 4096 };

/* Every field the line is made of is bounded (the folder by MAX_PATH, the
 * texts by their record fields), so the whole line fits FLASH_LINE_ROOM
 * unless a caller passes longer texts: then it is refused. */
static int ComposeFlashLine(const FlashLaunch& in, char (&line)[FLASH_LINE_ROOM])
{
    char path[FLASH_LINE_ROOM], word[16];
    snprintf(word, sizeof word, "%08X", (unsigned)in.word);
    line[0] = 0;
    // snprintf returns the length it wanted to write, so a value of the buffer's size or more
    // means the path was cut. From here `ok` chains the steps: after one failure no later piece is
    // appended.
    int ok = snprintf(path, sizeof path, "%s%s", in.folder, in.exeName) < (int)sizeof path;
    ok = ok && AppendPathArg(line, sizeof line, path) && AppendWhole(line, sizeof line, " ");
    ok = ok && snprintf(path, sizeof path, "%s%s", in.folder, in.binName) < (int)sizeof path;
    ok = ok && AppendPathArg(line, sizeof line, path);
    // An empty text drops its switch as well, so no switch stands without a value.
    if (in.biosInfo[0])
        ok = ok && AppendWhole(line, sizeof line, " /id:") && AppendWhole(line, sizeof line, in.biosInfo);
    if (in.curME[0])
        ok = ok && AppendWhole(line, sizeof line, " /curme:") && AppendWhole(line, sizeof line, in.curME);
    if (in.newME[0])
        ok = ok && AppendWhole(line, sizeof line, " /newme:") && AppendWhole(line, sizeof line, in.newME);
    ok = ok && AppendWhole(line, sizeof line, " /option:") && AppendWhole(line, sizeof line, word);
    return ok;
}

size_t FlashCommandLineSize(const FlashLaunch& in)
{
    char line[FLASH_LINE_ROOM];
    return ComposeFlashLine(in, line) ? strlen(line) + 1 : 0;
}

int BuildFlashCommandLine(const FlashLaunch& in, char* out, size_t size)
{
    char line[FLASH_LINE_ROOM];
    // The line is composed in a local buffer first, so `out` is untouched on every failure.
    if (!ComposeFlashLine(in, line)) return 0;
    size_t n = strlen(line) + 1;
    if (n > size) return 0;
    memcpy(out, line, n);
    return 1;
}

int BuildMEInfoCommandLine(const char* folder, char* out, size_t size)
{
    char path[1024];
    if (snprintf(path, sizeof path, "%s" ME_TOOL_WIN, folder) >= (int)sizeof path) return 0;
    if (size == 0) return 0;
    // Appending starts at the end of the string in `out`, so it must be a valid empty one first;
    // this is why size 0 is refused above.
    out[0] = 0;
    if (!AppendPathArg(out, size, path) || !AppendWhole(out, size, " -VERBOSE MeVer.txt")) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

const char kMeVerKey[] = ME_REPORT_KEY;
const char kNoMEVersion[] = "0.0.0.0";

static int IsVersionChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

/* The line kept so far ends: does it decide the report?  The key may
 * stand anywhere in the line, the version is read from ME_VERSION_COLUMN,
 * where the tool writes it: the report as the program has always read it. */
static void MeScanLine(MeReportScan* scan)
{
    size_t n = scan->len;
    if (n > 0 && scan->line[n - 1] == '\r') n--;
    size_t keyLen = strlen(kMeVerKey);
    int holds = 0;
    // The kept line has no terminator, so the key is compared by length at each position; a line
    // shorter than the key never matches.
    for (size_t i = 0; i + keyLen <= n && !holds; i++) holds = memcmp(scan->line + i, kMeVerKey, keyLen) == 0;
    // Emptied before either return, so the next line starts afresh.
    scan->len = 0;
    if (!holds) return;
    // Set before the version is read: a key line without a usable version still ends the search,
    // and the answer is then "not found".
    scan->decided = 1;
    size_t v = 0;
    while (ME_VERSION_COLUMN + v < n && IsVersionChar(scan->line[ME_VERSION_COLUMN + v])) v++;
    if (v == 0 || v + 1 > sizeof scan->version) return;
    memcpy(scan->version, scan->line + ME_VERSION_COLUMN, v);
    scan->version[v] = 0;
    scan->found = 1;
}

void MeScanStart(MeReportScan* scan)
{
    scan->len = 0;
    scan->decided = 0;
    scan->found = 0;
    // MeScanEnd measures this text even when nothing was found, so it must be a valid string from
    // the start.
    scan->version[0] = 0;
}

int MeScanFeed(MeReportScan* scan, const char* data, size_t n)
{
    // The line being gathered lives in `scan`, so a piece may end in mid-line. Characters past the
    // line's room are dropped until the next "\n".
    for (size_t i = 0; i < n && !scan->decided; i++) {
        if (data[i] == '\n')
            MeScanLine(scan);
        else if (scan->len < sizeof scan->line)
            scan->line[scan->len++] = data[i];
    }
    return scan->decided;
}

int MeScanEnd(MeReportScan* scan, char* out, size_t size)
{
    if (!scan->decided && scan->len > 0) MeScanLine(scan);
    size_t n = strlen(scan->version);
    if (!scan->found || n + 1 > size) return 0;
    memcpy(out, scan->version, n + 1);
    return 1;
}

int MeVersionFromReport(const char* text, size_t len, char* out, size_t size)
{
    MeReportScan* scan = (MeReportScan*)malloc(sizeof *scan);   /* 4 KB: not on a small stack */
    if (scan == nullptr) return 0;
    MeScanStart(scan);
    MeScanFeed(scan, text, len);
    int found = MeScanEnd(scan, out, size);
    free(scan);
    return found;
}

const char* FlashResultText(int32_t status)
{
    return status == 2 ? "1" : "0";
}

// Both top bits set marks an error status: 0xC0000005, an access violation, counts, and so does
// 0xFFFFFFFF, an exit with -1; an exit code of 1 does not.
int IsAbnormalEnd(uint32_t exitCode)
{
    /* STATUS_DATATYPE_MISALIGNMENT, STATUS_BREAKPOINT, STATUS_SINGLE_STEP */
    return (exitCode & 0xC0000000u) == 0xC0000000u || (exitCode >= 0x80000002u && exitCode <= 0x80000004u);
}

FlashJudgement JudgeFlashEnd(uint32_t exitCode, RegValueRead status, RegValueRead reboot)
{
    // Starts as a failure with no values, which is what every fault returns. The order of the
    // tests picks the fault reported when several hold: the abnormal end first, then the status,
    // then the reboot value.
    FlashJudgement j = {"1", -1, -1, FLASH_FAULT_NONE};
    if (IsAbnormalEnd(exitCode))
        j.fault = FLASH_FAULT_ABNORMAL_END;
    else if (status.state == REGVAL_WRONG)
        j.fault = FLASH_FAULT_STATUS_VALUE;
    else if (reboot.state == REGVAL_WRONG)
        j.fault = FLASH_FAULT_REBOOT_VALUE;
    if (j.fault != FLASH_FAULT_NONE) return j;
    j.status = status.state == REGVAL_DWORD ? status.value : -1;
    j.reboot = reboot.state == REGVAL_DWORD ? reboot.value : -1;
    j.result = FlashResultText(j.status);
    return j;
}

int FlashFaultText(FlashFault fault, uint32_t exitCode, char* out, size_t size)
{
    // Stays -1 for a fault value the switch does not know, so the function then returns 0.
    int n = -1;
    switch (fault) {
    case FLASH_FAULT_NONE: return 0;
    case FLASH_FAULT_ABNORMAL_END:
        n = snprintf(out, size, "The flash utility ended abnormally (exception 0x%08X), the flash failed!",
                     (unsigned)exitCode);
        break;
    case FLASH_FAULT_STATUS_VALUE:
        n = snprintf(out, size, "The flash utility left RtnStatus of a wrong type or size (not a REG_DWORD), "
                                "the flash failed!");
        break;
    case FLASH_FAULT_REBOOT_VALUE:
        n = snprintf(out, size, "The flash utility left RtnReboot of a wrong type or size (not a REG_DWORD), "
                                "the flash failed!");
        break;
    }
    // A length equal to `size` is already too long, as the terminator took the last character's
    // place; `out` then holds a cut text.
    return n >= 0 && (size_t)n < size;
}

RestartChoice DecideRestart(const SWITCH_FLAGS& f, int32_t status, int32_t reboot)
{
    // Stricter than FlashResultText: a status of 0 or -1 gives FlashResult "0" yet no restart.
    if (f.FACTORY || f.NOREBOOT || status != 1 || reboot != 1) return RESTART_NONE;
    return f.NOPAUSE ? RESTART_NOW : RESTART_ASK;
}

const char* WaitResultText(uint32_t result)
{
    /* The values of WAIT_OBJECT_0, WAIT_ABANDONED and WAIT_TIMEOUT: this
     * file holds no windows.h. */
    switch (result) {
    case 0x0: return "WaitForSingleObject:WAIT_OBJECT_0";
    case 0x80: return "WaitForSingleObject:WAIT_ABANDONED";
    case 0x102: return "WaitForSingleObject:WAIT_TIMEOUT";
    }
    // Every other value ends here, WAIT_FAILED (0xFFFFFFFF) among them.
    return "WaitForSingleObject:Unknow";
}

int RunExitStatus(int workerStarted, int extractedOnly, const char* flashResult)
{
    // Tested first, so without a worker the other two arguments play no part.
    if (!workerStarted) return 18;
    /* Its FlashResult is "1", as for every run that starts no utility; the
     * status tells the deploying tools it did what it was made for. */
    if (extractedOnly) return 0;
    // A null result, none written, gives 1 without reaching strcmp.
    return flashResult && strcmp(flashResult, "0") == 0 ? 0 : 1;
}
