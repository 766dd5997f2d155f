/* simulate_dos.cpp -- the DOS program's run (runorder.h) on one machine's
 * facts: the platform's steps answered from the machine and the package,
 * each decision written into the answer */
#include <stdio.h>
#include <string.h>

#include "flashcmd.h"
#include "identity.h"
#include "mever.h"
#include "runorder.h"
#include "machine.h"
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

/* A printf format with one text. */
std::string Formatted(const char* fmt, const char* text)
{
    int n = snprintf(NULL, 0, fmt, text);
    std::vector<char> out(n > 0 ? (size_t)n + 1 : 1, 0);
    if (n > 0) snprintf(out.data(), out.size(), fmt, text);
    return out.data();
}

/* The run's steps on the machine's facts.  The console text beyond the
 * decisions' messages is not kept. */
struct OnMachine {
    const SetInfo& rec;
    const std::vector<std::string>& folder;
    const Machine& m;
    DosAnswer& a;

    void Start() {}
    void Switches(int r, const char* arg)
    {
        a.switches = r == SW_HELP ? "help" : r == SW_INVALID ? "invalid" : "read";
        if (r != SW_OK) a.stoppedAt = arg;
    }
    void Message(const char* fmt, const char* text) { a.messages.push_back(Formatted(fmt, text)); }
    void Say(const char*) {}
    void Say(const char*, const char*) {}
    void Say(const char*, const char*, const char*) {}
    void Say(const char*, int) {}
    void SayVersions(const uint16_t*, const uint16_t*) {}
    /* The record as the program holds it once read. */
    void Unpack(const char*, SetInfo* si, Identity* newId)
    {
        *si = rec;
        HeldText(rec.szAutoExecFileDOS, si->szAutoExecFileDOS);
        HeldText(rec.szBinFile, si->szBinFile);
        HeldText(rec.szBiosInfo, si->szBiosInfo);
        HeldText(rec.szMEVersion, si->szMEVersion);
        SplitIdentity(si->szBiosInfo, newId);
    }
    void Flags(const DosFlags& f) { a.flags = FlagNames(f); }
    /* From the machine's BIOS area. */
    void MachineIdentity(Identity* cur)
    {
        unsigned char raw[IDENTITY_SIZE];
        a.identityAt = FindBiosIdentity(ReadArea, (void*)&m.area, raw);
        char text[IDENTITY_SIZE];
        IdentityToText(raw, text);
        a.identity = text;
        SplitIdentity(text, cur);
    }
    void IdentityDecided(const Identity& cur, const Identity& nw, int16_t step, int16_t result)
    {
        a.curSystemId = cur.info.szSystemId;
        a.newSystemId = nw.info.szSystemId;
        a.curVersion = cur.info.szBiosVersion;
        a.newVersion = nw.info.szBiosVersion;
        a.curSystemIdCut = (cur.cut & CUT_SYSTEM_ID) != 0;
        a.newSystemIdCut = (nw.cut & CUT_SYSTEM_ID) != 0;
        a.curVersionCut = (cur.cut & CUT_BIOS_VERSION) != 0;
        a.newVersionCut = (nw.cut & CUT_BIOS_VERSION) != 0;
        a.systemSame = SameSystem(&cur, &nw) != 0;
        a.versionCompared = step != ID_SYSTEM_REFUSED;
        a.versionResult = result;
        a.step = step == ID_SYSTEM_REFUSED ? "system-refused" : step == ID_PROCEED ? "proceed" : "version-refused";
    }
    int Refuse(int code) { return code; }
    /* The report exists only when the package unpacked the tool the
     * command names; its line as the program reads it. */
    void MeVersion(uint16_t cur[4])
    {
        a.meTool = InFolder(ME_TOOL_DOS, (void*)&folder) != 0;
        if (!a.meTool || !m.haveMe) return;
        std::string line = MeReportLine(m.me).substr(0, ME_LINE_SIZE - 1);
        char version[ME_CURRENT_SIZE];
        a.meReportFound = MeVersionFromLine(line.c_str(), version) != 0;
        if (a.meReportFound) {
            a.meReportText = version;
            VerStrtoInt(version, cur);
        }
    }
    void MeDecided(const uint16_t* cur, const uint16_t* nw, int16_t compared, int16_t result, int16_t update)
    {
        memcpy(a.meCur, cur, sizeof a.meCur);
        memcpy(a.meNew, nw, sizeof a.meNew);
        a.meCompared = compared != 0;
        a.meResult = result;
        a.meUpdate = update != 0;
    }
    void Interrupted() {}
    void Release() {}
    void Hold() {}
    static int Exists(const char* name, void* ctx) { return InFolder(name, (void*)&((OnMachine*)ctx)->folder); }
    /* The utility runs and succeeds; what a failure leads to, the report
     * says beside. */
    int16_t Run(int16_t kind, const char* prog, const char* tail, const char* cmd)
    {
        a.command = cmd;
        if (kind < 0) {
            a.notRun = FaultText(kind);
            return -1;
        }
        a.program = prog;
        a.tail = tail ? tail : "";
        a.batch = kind == PROGRAM_BATCH;
        return 0;
    }
    static const char* FailureText(int16_t) { return ""; }
    void CleanUp(const DosFlags&) {}
    void Ending(int ending)
    {
        a.ending = EndingName(ending);
        a.outcome = a.meUpdate ? kOutcomeMeUpdate : kOutcomeFlash;
    }
    int Restart() { return 0; }
    int Key() { return 'n'; }
    void Echo(int) {}
    void Beep() {}
};

}  // namespace

DosAnswer SimulateDos(const SetInfo& rec, const std::vector<std::string>& folder, const Machine& m)
{
    DosAnswer a;
    a.outcome = kOutcomeRefuse;
    a.args = Words(m.dos);
    /* The arguments as DOS hands them to the program. */
    std::vector<std::vector<char>> store;
    std::vector<char*> argv;
    store.push_back(std::vector<char>({'U', 'P', 'D', 'A', 'T', 'E', '.', 'E', 'X', 'E', 0}));
    for (const std::string& w : a.args) {
        store.push_back(std::vector<char>(w.begin(), w.end()));
        store.back().push_back(0);
    }
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(NULL);
    SetInfo si;
    Identity newId;
    OnMachine on{rec, folder, m, a};
    a.exitCode = RunDosProgram(on, (int)store.size(), argv.data(), si, newId);
    return a;
}
