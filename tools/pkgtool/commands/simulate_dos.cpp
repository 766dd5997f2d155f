/* simulate_dos.cpp -- the DOS program's decisions for one machine, made by
 * its own functions in the order of its run */
#include <stdio.h>
#include <string.h>

#include "flashcmd.h"
#include "identity.h"
#include "mever.h"
#include "simulate.h"
#include "switches.h"
#include "text.h"

namespace {

void ReadArea(uint16_t off, unsigned char* dst, uint16_t n, void* ctx)
{
    const std::vector<uint8_t>& area = *(const std::vector<uint8_t>*)ctx;
    for (uint16_t i = 0; i < n; i++) dst[i] = area[(uint16_t)(off + i)];
}

/* The switches as DOS hands them to the program: words between blanks. */
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') j++;
        if (j > i) w.push_back(text.substr(i, j - i));
        i = j;
    }
    return w;
}

#define DOS_FLAG_NAME(name) {#name, &DosFlags::name},
const struct {
    const char* name;
    int16_t DosFlags::*flag;
} kFlagNames[] = {SWITCH_FLAG_LIST(DOS_FLAG_NAME){"CLEANUP", &DosFlags::CLEANUP},
                  {"REBOOT", &DosFlags::REBOOT}};
#undef DOS_FLAG_NAME

std::vector<std::string> FlagNames(const DosFlags& f)
{
    std::vector<std::string> n;
    for (const auto& k : kFlagNames)
        if (f.*k.flag) n.push_back(k.name);
    return n;
}

/* A record field as the DOS program holds it: ended inside its field. */
template <size_t N>
void HeldText(const char (&field)[N], char (&out)[N])
{
    memcpy(out, field, N);
    out[N - 1] = 0;
}

/* The folder the utility runs in, as far as the package fills it. */
int InFolder(const char* name, void* ctx)
{
    for (const std::string& f : *(const std::vector<std::string>*)ctx)
        if (EqualIgnoringCase(f.c_str(), name, strlen(name) + 1)) return 1;
    return 0;
}

const char* FaultText(int fault)
{
    switch (fault) {
    case FLASH_CUT: return "the command does not fit szAutoExecFileDOS";
    case FLASH_TOO_LONG: return "the command is longer than the interpreter takes";
    case FLASH_NOT_PROGRAM: return "its first word names no program file among the package's files";
    }
    return "";
}

const char* EndingName(int ending)
{
    return ending == END_EXIT ? "exit" : ending == END_RESTART ? "restart" : "ask";
}

}  // namespace

DosAnswer SimulateDos(const SetInfo& rec, const std::vector<std::string>& folder, const Machine& m)
{
    DosAnswer a;
    a.outcome = kOutcomeRefuse;
    DosFlags f;
    memset(&f, 0, sizeof f);

    a.args = Words(m.dos);
    std::vector<std::vector<char>> store;
    std::vector<char*> argv;
    store.push_back(std::vector<char>({'U', 'P', 'D', 'A', 'T', 'E', '.', 'E', 'X', 'E', 0}));
    for (const std::string& w : a.args) {
        store.push_back(std::vector<char>(w.begin(), w.end()));
        store.back().push_back(0);
    }
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(NULL);
    int stop = 0;
    int r = ParseArguments((int)store.size(), argv.data(), &f, &stop);
    if (r != SW_OK) {
        /* The program ends with 1 before it touches any file. */
        a.switches = r == SW_HELP ? "help" : "invalid";
        a.stoppedAt = argv[stop];
        if (r == SW_HELP) {
            a.messages.push_back(kHelpText);
        } else {
            char msg[300];
            snprintf(msg, sizeof msg, kMsgInvalidParameter, argv[stop]);
            a.messages.push_back(msg);
        }
        a.exitCode = 1;
        return a;
    }
    a.switches = "read";
    ApplyOptionWord(rec.dwOption, &f);
    a.flags = FlagNames(f);

    /* The new identity, split when the option record is read. */
    char newText[IDENTITY_SIZE];
    HeldText(rec.szBiosInfo, newText);
    Identity nw;
    SplitIdentity(newText, &nw);

    /* The machine's identity, from its BIOS area. */
    unsigned char raw[IDENTITY_SIZE];
    a.identityAt = FindBiosIdentity(ReadArea, (void*)&m.area, raw);
    char text[IDENTITY_SIZE];
    IdentityToText(raw, text);
    a.identity = text;
    Identity cur;
    SplitIdentity(text, &cur);
    a.curSystemId = cur.info.szSystemId;
    a.newSystemId = nw.info.szSystemId;
    a.curVersion = cur.info.szBiosVersion;
    a.newVersion = nw.info.szBiosVersion;
    a.curSystemIdCut = (cur.cut & CUT_SYSTEM_ID) != 0;
    a.newSystemIdCut = (nw.cut & CUT_SYSTEM_ID) != 0;
    a.curVersionCut = (cur.cut & CUT_BIOS_VERSION) != 0;
    a.newVersionCut = (nw.cut & CUT_BIOS_VERSION) != 0;

    a.systemSame = SameSystem(&cur, &nw) != 0;
    int16_t result = 0;
    Verdict row;
    int16_t step = DecideIdentity(&cur, &nw, &f, &result, &row);
    if (step == ID_SYSTEM_REFUSED) {
        a.step = "system-refused";
        a.messages.push_back(kMsgSystemIdDiffers);
        a.exitCode = step;
        return a;
    }
    a.versionCompared = true;
    a.versionResult = result;
    if (row.message) a.messages.push_back(row.message);
    if (step != ID_PROCEED) {
        a.step = "version-refused";
        a.exitCode = step;
        return a;
    }
    a.step = "proceed";

    /* The ME check: the report line as the program reads it. */
    if (m.haveMe) {
        std::string line = MeReportLine(m.me).substr(0, ME_LINE_SIZE - 1);
        char version[ME_CURRENT_SIZE];
        a.meReportFound = MeVersionFromLine(line.c_str(), version) != 0;
        if (a.meReportFound) {
            a.meReportText = version;
            VerStrtoInt(version, a.meCur);
        }
    }
    char newMe[sizeof rec.szMEVersion];
    HeldText(rec.szMEVersion, newMe);
    VerStrtoInt(newMe, a.meNew);
    int16_t meResult = 0;
    Verdict me;
    a.meCompared = DecideMEUpdate(a.meCur, a.meNew, &f, &meResult, &me) != 0;
    a.meResult = meResult;
    a.meUpdate = me.proceed != 0;
    if (me.message) a.messages.push_back(me.message);

    /* The flash command, built in the record's szAutoExecFileDOS. */
    char cmd[sizeof rec.szAutoExecFileDOS], bin[sizeof rec.szBinFile];
    HeldText(rec.szAutoExecFileDOS, cmd);
    HeldText(rec.szBinFile, bin);
    int complete = BuildFlashCommand(cmd, sizeof cmd, bin, &f, (int16_t)a.meUpdate);
    a.command = cmd;
    char prog[DOS_COMMAND_MAX + 1];
    const char* tail;
    int16_t kind = ResolveFlashCommand(cmd, complete, InFolder, (void*)&folder, prog, &tail);
    if (kind < 0) {
        a.notRun = FaultText(kind);
        a.exitCode = 1;
        return a;
    }
    a.program = prog;
    a.tail = tail ? tail : "";
    a.batch = kind == PROGRAM_BATCH;
    a.ending = EndingName(EndAfterFlash(&f));
    a.outcome = a.meUpdate ? kOutcomeMeUpdate : kOutcomeFlash;
    return a;
}
