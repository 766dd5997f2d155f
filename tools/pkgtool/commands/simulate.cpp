/* simulate.cpp -- pkgtool simulate: the answers of both front ends for one
 * machine or a matrix of them, as text or JSON */
#include "simulate.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "build.h"
#include "hostfs.h"
#include "pkglimits.h"
#include "report.h"
#include "rules.h"

// Works out what both front ends would do with a package on one machine, or on each board of a CSV
// list, and prints it as text or JSON. RunSimulate checks the arguments, loads the package through
// the caller's function and hands a Machine to SimulateDos and SimulateWin; most of the rest words
// their answers. For a list, RunMatrix pulls boards from BoardReader, whose Next builds each from
// one CSV record, and holds the DOS answer against the row's expectation. A BoardReader needs Open
// or Start before Next, and its first Next also takes the header.
enum { EXIT_DONE = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2 };

/* --- machines ---------------------------------------------------------------- */

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Builds an area holding nothing but this identity, at offset 0. An identity ending in "$1A2B"
// puts the bytes 2B 1A behind its last '$'.
bool AreaFromIdentity(const std::string& identity, std::vector<uint8_t>* area, std::string* why)
{
    // The last '$' counts, since the text before it may hold others. The npos test must come
    // first, because the length computed from npos would wrap.
    size_t last = identity.rfind('$');
    if (last == std::string::npos || identity.size() - last - 1 != 4) {
        *why = "the identity must end in '$' and four hexadecimal digits (the ROM's raw word, as the DOS "
               "program prints it): \"" + identity + "\"";
        return false;
    }
    unsigned word = 0;
    for (size_t i = last + 1; i < identity.size(); i++) {
        int d = HexDigit(identity[i]);
        if (d < 0) {
            *why = "the identity's last field is not four hexadecimal digits: \"" + identity + "\"";
            return false;
        }
        // Each digit moves the earlier ones up by four bits: 1A2B goes 0x1, 0x1A, 0x1A2, 0x1A2B.
        // With exactly four digits the word stays within 16 bits.
        word = word << 4 | (unsigned)d;
    }
    // The text with its '$' takes last + 1 bytes, the word two and the closing zeros two, which
    // makes last + 5. A NUL inside the text is refused because it would look like the zeros that
    // fill the area.
    if (identity.find('\0') != std::string::npos || last + 5 > BIOS_AREA_SIZE) {
        *why = "the identity does not fit a BIOS area";
        return false;
    }
    /* The ROM's form: the text up to its last '$', the word low byte first,
     * two zero bytes; at the start of an area that is zeros elsewhere. */
    area->assign(BIOS_AREA_SIZE, 0);
    // Copies up to and including the last '$' but not the digits, whose value follows as two
    // bytes. The two zeros behind the word are already there from the assign.
    memcpy(area->data(), identity.data(), last + 1);
    (*area)[last + 1] = (uint8_t)(word & 0xFF);
    (*area)[last + 2] = (uint8_t)(word >> 8);
    return true;
}

std::string RecordText(const char* field, size_t width)
{
    return FixedText(field, width);
}

/* The machine's BIOS area from exactly one of identity and rom. */
static bool MachineArea(const std::string& identity, bool haveIdentity, const std::string& rom, bool haveRom,
                        Machine* m, std::string* why)
{
    // Equal flags mean either both or neither were given, so this one test refuses both mistakes.
    if (haveIdentity == haveRom) {
        *why = "give the machine's identity (--identity) or a dump of its BIOS area (--rom), one of them";
        return false;
    }
    if (haveIdentity) {
        m->areaFrom = "identity \"" + identity + "\"";
        return AreaFromIdentity(identity, &m->area, why);
    }
    m->areaFrom = "BIOS area " + rom;
    if (!ReadWholeFile(rom, &m->area, why)) return false;
    // A dump of any other size is refused rather than padded or cut, so the area has
    // BIOS_AREA_SIZE bytes whichever way it was made.
    if (m->area.size() != BIOS_AREA_SIZE) {
        *why = rom + " is not a dump of the 64 KB BIOS area (65536 bytes)";
        return false;
    }
    return true;
}

/* The DOS switches go to the program one word each; a quote, which the
 * DOS program's runtime would take as grouping, is not taken here. */
static bool DosSwitchesUsable(const std::string& dos, std::string* why)
{
    if (dos.find('"') == std::string::npos) return true;
    *why = "DOS switches take no quotes: \"" + dos + "\"";
    return false;
}

/* --- the report ---------------------------------------------------------------- */

static std::string Join(const std::vector<std::string>& v, const char* sep = " ")
{
    // The separator goes in only once there is text, so empty strings at the front leave no trace:
    // "" and "a" join to "a".
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : sep) + x;
    return s;
}

/* A console message on one line: its line feeds at either end dropped. */
static std::string Shown(const std::string& msg)
{
    // "\nDone.\n" shows as "Done." in quotes, and a message of nothing but line feeds as an empty
    // pair of quotes. Line feeds in the middle stay, and Escaped later turns them into \x0a.
    size_t a = msg.find_first_not_of('\n'), b = msg.find_last_not_of('\n');
    return a == std::string::npos ? "\"\"" : "\"" + msg.substr(a, b - a + 1) + "\"";
}

static std::string Version4(const uint16_t v[4])
{
    // The longest result, four times 65535 with three dots, has 23 characters and fits.
    char buf[32];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    return buf;
}

static std::string Hex8(uint32_t w)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", w);
    return buf;
}

// Every ending other than "exit" and "restart" reads as "ask", so a new ending word needs its own
// line here.
static const char* EndingText(const std::string& ending)
{
    if (ending == "exit") return "ends with exit code 0, no restart";
    if (ending == "restart") return "restarts the machine at once";
    return "asks whether to restart (y restarts; n ends with exit code 0)";
}

static const char* RestartText(const std::string& restart)
{
    if (restart == "now") return "restarts at once";
    if (restart == "ask") return "asks whether to restart";
    return "no restart";
}

static std::string ValueName(int32_t v)
{
    return v < 0 ? "absent" : std::to_string(v);
}

/* The utility's possible values grouped by what follows them: statuses
 * alike for every RtnReboot share a line, and so do RtnReboot values alike
 * under one status. */
static std::vector<std::string> AfterLines(const std::vector<AfterFlash>& after)
{
    // byReboot holds one item per different outcome: the RtnReboot values that lead to it and the
    // first answer that showed it. The pointers lead into `after`, which must stay unchanged while
    // the groups are in use.
    struct Group {
        std::vector<int32_t> statuses;
        std::vector<std::pair<std::vector<int32_t>, const AfterFlash*>> byReboot;
    };
    std::vector<Group> groups;
    // No step in the loop head: i jumps to j, the first entry with another status. Entries of one
    // status must therefore stand together in `after`, or they form separate groups.
    for (size_t i = 0; i < after.size();) {
        Group g;
        g.statuses.push_back(after[i].status);
        size_t j = i;
        for (; j < after.size() && after[j].status == after[i].status; j++) {
            bool placed = false;
            // Entries are alike when flashResult and restart agree. An outcome is added only when
            // none matched, so at most one item can match and the loop needs no break.
            for (auto& r : g.byReboot)
                if (r.second->flashResult == after[j].flashResult && r.second->restart == after[j].restart) {
                    r.first.push_back(after[j].reboot);
                    placed = true;
                }
            if (!placed) g.byReboot.push_back({{after[j].reboot}, &after[j]});
        }
        i = j;
        // Joins this status to the previous group only when each has a single outcome and the two
        // agree. Statuses 0, 1, 2 with outcomes A, B, B give the lines "0" and "1, 2"; A, B, A
        // stays three lines, since only the neighbour is compared.
        bool same = !groups.empty() && groups.back().byReboot.size() == 1 && g.byReboot.size() == 1 &&
                    groups.back().byReboot[0].second->flashResult == g.byReboot[0].second->flashResult &&
                    groups.back().byReboot[0].second->restart == g.byReboot[0].second->restart;
        if (same) groups.back().statuses.push_back(g.statuses[0]);
        else groups.push_back(g);
    }
    std::vector<std::string> lines;
    for (const Group& g : groups) {
        std::vector<std::string> st;
        for (int32_t s : g.statuses) st.push_back(ValueName(s));
        for (const auto& r : g.byReboot) {
            std::vector<std::string> rb;
            for (int32_t v : r.first) rb.push_back(ValueName(v));
            // One outcome for the status means RtnReboot made no difference, so its values are not
            // listed.
            std::string reboot = g.byReboot.size() == 1 ? "any RtnReboot" : "RtnReboot " + Join(rb, ", ");
            lines.push_back("RtnStatus " + Join(st, ", ") + "; " + reboot + ": FlashResult \"" +
                            r.second->flashResult + "\", " + RestartText(r.second->restart) +
                            (r.second->restart == "now" ? "" : ", exit status " + std::to_string(r.second->exitStatus)));
        }
    }
    return lines;
}

// Takes the text raw and escapes it here, so callers need not. An empty label keeps the column and
// makes the row read as a continuation of the one above.
static void Row(const char* label, const std::string& text)
{
    printf("  %-14s %s\n", label, Escaped(text).c_str());
}

/* An identity field, and whether it was cut to fit its slot. */
static std::string Slot(const std::string& field, bool cut)
{
    return "\"" + field + "\"" + (cut ? " (cut to fit its slot)" : "");
}

static void PrintDos(const DosAnswer& d, const Machine& m)
{
    printf("\nDOS, switches \"%s\"\n", Escaped(m.dos).c_str());
    // The run ended at the switches, so only the stop is shown. For "invalid" the first message is
    // read without a test, so SimulateDos must supply one.
    if (d.switches != "read") {
        Row(d.switches == "help" ? "help" : "invalid",
            d.switches == "help" ? "\"" + d.stoppedAt + "\" prints the help text" : Shown(d.messages[0]));
        Row("exit code", std::to_string(d.exitCode) + ", before any file is written");
        Row("outcome", d.outcome);
        return;
    }
    Row("flags", d.flags.empty() ? "none" : Join(d.flags));
    char at[32];
    // Written even for an offset of -1, which still fits the buffer; the next row uses it only
    // when an identity was found.
    snprintf(at, sizeof at, " (at %04Xh)", (unsigned)d.identityAt);
    Row("identity", d.identityAt < 0 ? "none in the BIOS area" : "\"" + d.identity + "\"" + at);
    // IDs that differ without a refusal mean the program went on regardless, hence "differ, not
    // compared".
    Row("system ID", "machine " + Slot(d.curSystemId, d.curSystemIdCut) + ", image " +
                         Slot(d.newSystemId, d.newSystemIdCut) + ": " +
                         (d.systemSame ? "the same" : d.step == "system-refused" ? "differ" : "differ, not compared"));
    if (d.versionCompared)
        Row("BIOS version", "machine " + Slot(d.curVersion, d.curVersionCut) + ", image " +
                                Slot(d.newVersion, d.newVersionCut) + ": comparison " +
                                std::to_string(d.versionResult) + ", " + (d.step == "proceed" ? "proceeds" : "refused"));
    if (d.step == "proceed") {
        // The machine's version is printed in all three cases, with the reason behind it. Of the
        // report text only the first line is shown; without a line feed find gives npos and substr
        // takes it whole.
        std::string cur = !d.meTool ? Version4(d.meCur) + " (the package holds no " ME_TOOL_DOS ", so no report on any machine)"
                          : d.meReportFound ? Version4(d.meCur) + " (report \"" + d.meReportText.substr(0, d.meReportText.find('\n')) + "\")"
                                          : Version4(d.meCur) + " (no firmware line in the report)";
        std::string me = "machine " + cur + ", image " + Version4(d.meNew) + ": ";
        if (d.meCompared)
            me += "CompareMEVersion " + std::to_string(d.meResult) + ", " + (d.meUpdate ? "update" : "no update");
        else
            me += "not compared (MEUF clear), no update";
        Row("ME firmware", me);
    }
    // Messages keep the order in which the program prints them, and only the first row carries the
    // label.
    for (size_t i = 0; i < d.messages.size(); i++) Row(i == 0 ? "messages" : "", Shown(d.messages[i]));
    if (d.step == "system-refused" || d.step == "version-refused") {
        Row("refused", "exit code " + std::to_string(d.exitCode) + ", the unpacked files removed");
    } else {
        Row("flash command", d.command);
        // A command that can not be started is shown with its reason, and the rows about what
        // follows a run are left out because there is no run.
        if (!d.notRun.empty()) {
            Row("not run", d.notRun + ": the run fails, exit code 1");
        } else {
            if (d.batch) Row("runs", d.program + ", a batch file, through the interpreter: only its failure counts");
            else Row("runs", d.program);
            Row("then", std::string(d.batch ? "the interpreter's" : "the utility's") + " exit status 0: " +
                            EndingText(d.ending));
            Row("", "any other status: the run fails, exit code 1");
        }
    }
    Row("outcome", d.outcome);
}

static void PrintWin(const WinAnswer& w, const Machine& m)
{
    printf("\nWindows, switches \"%s\"\n", Escaped(m.win).c_str());
    Row("preset", w.preset.empty() ? "none" : Join(w.preset));
    Row("flags", (w.flags.empty() ? std::string("none") : Join(w.flags)) +
                     (w.readWhole ? "" : " (the switches stop at one it does not know; the rest are not read)"));
    // Without a flash utility the package is only unpacked, so the option word, the ME version and
    // the command have no meaning and are not shown.
    if (!w.flasher) {
        Row("flash", "no Windows flash utility named: the package is only unpacked");
        return;
    }
    Row("option word", Hex8(w.word));
    Row("ME version", w.curME + (!w.meTool ? " (the package holds no " ME_TOOL_WIN ", so no report on any machine)"
                                 : w.meFound ? " (from the report)" : " (no version in the report)"));
    // An empty command stands for one that did not fit, not for a missing one.
    Row("flash command", w.command.empty() ? "does not fit: refused before the launch" : w.command);
    std::vector<std::string> lines = AfterLines(w.after);
    for (size_t i = 0; i < lines.size(); i++) Row(i == 0 ? "afterwards" : "", lines[i]);
}

// The keys depend on how far the run got: a stop at the switches ends the object early, a refusal
// ends it after "step", and only "proceed" adds "me" and "command". "exitCode" appears for a stop,
// a refusal or a command not run, so readers should look at "switches", "step" and "runs" first.
static nlohmann::json DosJson(const DosAnswer& d)
{
    nlohmann::json j = {{"arguments", d.args}, {"switches", d.switches}, {"messages", d.messages},
                        {"outcome", d.outcome}};
    if (d.switches != "read") {
        j["stoppedAt"] = d.stoppedAt;
        j["exitCode"] = d.exitCode;
        return j;
    }
    j["flags"] = d.flags;
    j["identity"] = d.identityAt < 0 ? nlohmann::json(nullptr) : nlohmann::json(d.identity);
    j["identityOffset"] = d.identityAt < 0 ? nlohmann::json(nullptr) : nlohmann::json(d.identityAt);
    j["systemId"] = {{"same", d.systemSame}, {"machine", d.curSystemId}, {"image", d.newSystemId},
                     {"machineCut", d.curSystemIdCut}, {"imageCut", d.newSystemIdCut}};
    j["step"] = d.step;
    if (d.versionCompared)
        j["biosVersion"] = {{"machine", d.curVersion}, {"image", d.newVersion}, {"result", d.versionResult},
                            {"machineCut", d.curVersionCut}, {"imageCut", d.newVersionCut}};
    if (d.step != "proceed") {
        j["exitCode"] = d.exitCode;
        return j;
    }
    j["me"] = {{"tool", d.meTool}, {"reportFound", d.meReportFound}, {"machine", Version4(d.meCur)}, {"image", Version4(d.meNew)},
               {"compared", d.meCompared}, {"update", d.meUpdate}};
    if (d.meCompared) j["me"]["result"] = d.meResult;
    j["command"] = d.command;
    j["runs"] = d.notRun.empty();
    if (d.notRun.empty()) {
        j["program"] = d.program;
        j["tail"] = d.tail;
        j["batch"] = d.batch;
        j["afterSuccess"] = d.ending;
    } else {
        j["notRun"] = d.notRun;
        j["exitCode"] = d.exitCode;
    }
    return j;
}

// Ends after four keys when there is no flash utility. The option word is given as a number for
// programs and as hex text for people.
static nlohmann::json WinJson(const WinAnswer& w)
{
    nlohmann::json j = {{"preset", w.preset}, {"flags", w.flags}, {"switchesReadWhole", w.readWhole},
                        {"flasher", w.flasher}};
    if (!w.flasher) return j;
    j["optionWord"] = w.word;
    j["optionWordHex"] = Hex8(w.word);
    j["meVersion"] = w.curME;
    j["meFromReport"] = w.meFound;
    j["meTool"] = w.meTool;
    j["command"] = w.command.empty() ? nlohmann::json(nullptr) : nlohmann::json(w.command);
    j["afterwards"] = nlohmann::json::array();
    // The -1 that marks an absent registry-style value inside the program becomes null, so a
    // reader can not take it for a real status.
    for (const AfterFlash& a : w.after)
        j["afterwards"].push_back({{"RtnStatus", a.status < 0 ? nlohmann::json(nullptr) : nlohmann::json(a.status)},
                                   {"RtnReboot", a.reboot < 0 ? nlohmann::json(nullptr) : nlohmann::json(a.reboot)},
                                   {"FlashResult", a.flashResult},
                                   {"restart", a.restart},
                                   {"exitStatus", a.exitStatus}});
    return j;
}

// "me" is null when the tool reports nothing, which keeps that apart from an empty version text.
// The name is written only for boards of a list, as a single machine has none.
static nlohmann::json MachineJson(const Machine& m)
{
    nlohmann::json j = {{"from", m.areaFrom}, {"me", m.haveMe ? nlohmann::json(m.me) : nlohmann::json(nullptr)},
                        {"dos", m.dos}, {"win", m.win}};
    if (!m.name.empty()) j["name"] = m.name;
    return j;
}

static std::string Dump(const nlohmann::json& j)
{
    return JsonSafe(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

/* --- the machine matrix -------------------------------------------------------- */

static const char* const kColumns[] = {"name", "identity", "rom", "me", "dos", "win", "expect"};
// The place in kColumns is also the field index that Next uses, from 0 for name to 6 for expect,
// so a column moved here must be moved there too. CSV_RECORD_MAX is 1048576.
enum { COLUMNS = sizeof kColumns / sizeof kColumns[0], CSV_RECORD_MAX = 1 << 20 };

// A file in the root gives "", and since Next adds "/" before a relative rom, "/boards.csv" with
// "a.rom" still gives "/a.rom".
static std::string DirOf(const std::string& path)
{
    size_t slash = HostLastSeparator(path);
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void BoardReader::Start(const std::string& shown, const std::string& dir,
                        std::function<long(uint8_t*, size_t, std::string*)> read)
{
    shown_ = shown;
    dir_ = dir;
    read_ = std::move(read);
    have_ = at_ = 0;
    eof_ = false;
    line_ = 1;
    header_ = false;
}

bool BoardReader::Open(const std::string& path, std::string* why)
{
    if (!file_.Open(path, why)) return false;
    // The function keeps a pointer to this reader, so the reader must stay where it is, neither
    // copied nor moved, while it is in use.
    Start(path, DirOf(path), [this](uint8_t* b, size_t n, std::string* w) { return file_.Read(b, n, w); });
    return true;
}

// Gives the next byte, or -1 both at the end and after a failed read; readError_ tells which. Once
// eof_ is set the source is not asked again.
int BoardReader::Get()
{
    if (at_ == have_) {
        if (eof_) return -1;
        long n = read_(buf_, sizeof buf_, &readError_);
        if (n <= 0) {
            eof_ = true;
            return -1;
        }
        have_ = (size_t)n;
        at_ = 0;
    }
    return buf_[at_++];
}

int BoardReader::Peek()
{
    int c = Get();
    // Stepping back is possible even when Get has just refilled the buffer, because it leaves at_
    // at 1 or more.
    if (c >= 0) at_--;
    return c;
}

std::string BoardReader::Where(int line, size_t column) const
{
    std::string w = shown_ + ":" + std::to_string(line);
    if (column < COLUMNS) w += ", column " + std::to_string(column + 1) + " (" + kColumns[column] + ")";
    else if (column != (size_t)-1) w += ", column " + std::to_string(column + 1);
    return w + ": ";
}

/* One CSV record (quotes as in RFC 4180; a line ends in LF, CRLF or CR);
 * 0 at the end of the text, -1 on a fault. */
int BoardReader::Record(std::vector<std::string>* fields, int* line, std::string* why)
{
    fields->clear();
    *line = line_;
    int c = Get();
    // Nothing left before the first byte is the normal end of the list, unless the read failed.
    if (c < 0) {
        if (!readError_.empty()) *why = readError_;
        return readError_.empty() ? 0 : -1;
    }
    std::string cur;
    // quoted is true between the quotes; wasQuoted stays true after the closing one until the next
    // comma, so that text in between can be refused.
    bool quoted = false, wasQuoted = false;
    size_t length = 0;
    for (; c >= 0; c = Get()) {
        // Without this limit a quote left open would draw the rest of the file into memory.
        if (++length > CSV_RECORD_MAX) {
            *why = Where(*line, (size_t)-1) + "a row longer than 1 MB";
            return -1;
        }
        // Counts line feeds inside quoted fields as well, so later messages still name the right
        // line. The line feed of a CRLF that ends a row never gets here and is counted below.
        if (c == '\n') line_++;
        if (quoted) {
            // The doubled quote must be tested before the closing one: "a ""b""" in quotes reads
            // as a "b", and the other order would end the field at the first inner quote.
            if (c == '"' && Peek() == '"') {
                cur += '"';
                Get();
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += (char)c;
            }
        } else if (c == '"' && cur.empty() && !wasQuoted) {
            // A quote opens a quoted field only at its start; in ab"c it is an ordinary character.
            quoted = wasQuoted = true;
        } else if (c == ',') {
            fields->push_back(cur);
            cur.clear();
            wasQuoted = false;
        } else if (c == '\n' || c == '\r') {
            // CRLF is taken as one line end. Left in place, its line feed would read as a further,
            // empty record.
            if (c == '\r' && Peek() == '\n') {
                Get();
                line_++;
            } else if (c == '\r') {
                line_++;
            }
            break;
        } else if (wasQuoted) {
            *why = Where(line_, fields->size()) + "text after a closing quote";
            return -1;
        } else {
            cur += (char)c;
        }
    }
    // A failed read ends the loop just like the end of the text, so without this test a row cut in
    // half would pass as whole. It comes before the test for an open quote so that the real cause
    // is reported.
    if (!readError_.empty()) {
        *why = readError_;
        return -1;
    }
    if (quoted) {
        *why = Where(*line, fields->size()) + "a quote that is never closed";
        return -1;
    }
    // The last field has no comma behind it and is added here, also when the file ends without a
    // line end. A blank line therefore gives one empty field, by which Next knows it.
    fields->push_back(cur);
    return 1;
}

// Each entry ties the word allowed after "refuse:" to a test on the DOS answer. ParseExpectation
// accepts just these names and ExpectationMet runs the test, so a new reason needs only an entry
// here and a larger array size.
const RefusalReason kRefusalReasons[5] = {
    {"system-id", "the system IDs differ", [](const DosAnswer& d) { return d.step == "system-refused"; }},
    {"bios-version", "the BIOS version rule refuses", [](const DosAnswer& d) { return d.step == "version-refused"; }},
    {"switches", "a switch is not one the program takes", [](const DosAnswer& d) { return d.switches == "invalid"; }},
    {"help", "the help switch shows the help and stops", [](const DosAnswer& d) { return d.switches == "help"; }},
    {"not-run", "the flash utility can not be run", [](const DosAnswer& d) { return !d.notRun.empty(); }}};

// Splits at the first ':' only, so "flash:C:X" has the condition "C:X". Empty text succeeds with
// an empty outcome, which ExpectationMet takes as met by any answer.
bool ParseExpectation(const std::string& text, Expectation* e, std::string* why)
{
    *e = Expectation();
    e->text = text;
    if (text.empty()) return true;
    size_t colon = text.find(':');
    e->outcome = text.substr(0, colon);
    e->condition = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (e->outcome != kOutcomeFlash && e->outcome != kOutcomeRefuse && e->outcome != kOutcomeMeUpdate) {
        *why = "expect is empty or one of flash, refuse, me-update (with \":CONDITION\"), not \"" + text + "\"";
        return false;
    }
    // The colon itself is tested because "flash" and "flash:" both leave the condition empty, and
    // only the second is a mistake.
    if (colon != std::string::npos && e->condition.empty()) {
        *why = "expect \"" + text + "\" names no condition after ':'";
        return false;
    }
    // Only refuse has a fixed set of conditions, so a misspelt one is caught before any board is
    // answered. The names gathered on the way make up the message.
    if (e->outcome == kOutcomeRefuse && !e->condition.empty()) {
        std::string names;
        for (const RefusalReason& r : kRefusalReasons) {
            if (e->condition == r.name) return true;
            names += std::string(names.empty() ? "" : ", ") + r.name;
        }
        *why = "expect \"" + text + "\": refuse takes a reason, one of " + names;
        return false;
    }
    return true;
}

bool ExpectationMet(const Expectation& e, const DosAnswer& d)
{
    if (e.outcome.empty()) return true;
    if (e.outcome != d.outcome) return false;
    if (e.condition.empty()) return true;
    // For flash and me-update the condition is a piece of text that must occur in the command
    // tail, with upper and lower case told apart.
    if (e.outcome != kOutcomeRefuse) return d.tail.find(e.condition) != std::string::npos;
    for (const RefusalReason& r : kRefusalReasons)
        if (e.condition == r.name) return r.holds(d);
    // Reached only with a condition that is not in the table, which ParseExpectation does not let
    // through.
    return false;
}

// Returns 1 with a board, 0 at the end of the list and -1 with the reason. After a fault *b may be
// filled in part and should not be used.
int BoardReader::Next(Board* b, std::string* why)
{
    std::vector<std::string> fields;
    int line = 0;
    std::string err;
    auto fail = [&](size_t column, const std::string& what) {
        *why = Where(line, column) + what;
        return -1;
    };
    if (!header_) {
        /* A byte-order mark, as spreadsheet programs save UTF-8 CSV. */
        if (Peek() == 0xEF) {
            Get();
            // The first byte alone decides that a mark is expected, so a file that begins with EF
            // and goes on differently is refused, not read as text.
            if (Get() != 0xBB || Get() != 0xBF) return fail((size_t)-1, "a broken byte-order mark");
        }
        int r = Record(&fields, &line, why);
        if (r < 0) return -1;
        if (r == 0) return fail((size_t)-1, "empty; the header is name,identity,rom,me,dos,win,expect");
        // Names, order and case must match exactly, since the fields are afterwards taken by their
        // place. header_ is set only once all seven agree.
        bool header = fields.size() == COLUMNS;
        for (size_t k = 0; header && k < COLUMNS; k++) header = fields[k] == kColumns[k];
        if (!header) return fail((size_t)-1, "the header must be name,identity,rom,me,dos,win,expect");
        header_ = true;
    }
    for (;;) {
        int r = Record(&fields, &line, why);
        if (r <= 0) return r;
        // Blank lines between boards or at the end are passed over.
        if (fields.size() == 1 && fields[0].empty()) continue;
        break;
    }
    if (fields.size() != COLUMNS)
        return fail((size_t)-1, std::to_string(fields.size()) + " fields, the header has 7");
    *b = Board();
    // The board was reset just before, so nothing of the previous row, such as its ME version,
    // carries over to this one.
    b->line = line;
    b->m.name = fields[0];
    if (b->m.name.empty()) return fail(0, "a board without a name");
    std::string rom = fields[2];
    // A relative path starts at the list's own folder, not the current one, so a list and its
    // dumps can be moved together.
    if (!rom.empty() && !HostIsAbsolute(rom)) rom = dir_ + "/" + rom;
    bool haveId = !fields[1].empty(), haveRom = !fields[2].empty();
    if (haveId && haveRom) return fail((size_t)-1, b->m.name + ": give an identity or a rom, one of them");
    // With readRoms off the dump is not opened and an area of zeros stands in, so such a board can
    // be checked for form but its answer would say nothing about the machine.
    if (!readRoms && haveRom) {
        b->m.areaFrom = "BIOS area " + rom;
        b->m.area.assign(BIOS_AREA_SIZE, 0);
    } else if (!MachineArea(fields[1], haveId, rom, haveRom, &b->m, &err)) {
        // Points at the cell that caused the fault; with neither identity nor rom there is no such
        // cell and the row as a whole is named.
        return fail(haveRom ? 2 : haveId ? 1 : (size_t)-1, b->m.name + ": " + err);
    }
    // An empty cell means a machine whose ME tool reports no version.
    b->m.haveMe = !fields[3].empty();
    b->m.me = fields[3];
    b->m.dos = fields[4];
    if (!DosSwitchesUsable(b->m.dos, &err)) return fail(4, b->m.name + ": " + err);
    b->m.win = fields[5];
    if (!ParseExpectation(fields[6], &b->expect, &err)) return fail(6, b->m.name + ": " + err);
    return 1;
}

static std::string DosSummary(const DosAnswer& d)
{
    if (d.switches != "read")
        return std::string("stops at \"") + d.stoppedAt + "\", exit code " + std::to_string(d.exitCode);
    // Takes the last message as the reason for the refusal, so a refused answer must carry at
    // least one.
    if (d.step != "proceed") return Shown(d.messages.back()) + ", exit code " + std::to_string(d.exitCode);
    if (!d.notRun.empty()) return "\"" + d.command + "\" not run: " + d.notRun;
    return "\"" + d.command + "\"";
}

static std::string WinSummary(const WinAnswer& w)
{
    if (!w.flasher) return "only unpacked";
    return "option word " + Hex8(w.word) + (w.readWhole ? "" : ", switches read in part");
}

/* What the DOS program unpacks into its current folder: the DOS tools and
 * the image. */
static std::vector<std::string> UnpackedNames(const PackageInfo& pk)
{
    std::vector<std::string> names;
    for (const PayloadInfo& p : pk.payloads)
        if (p.id != RES_WIN_TOOLS)
            for (const EntryInfo& e : p.entries) names.push_back(RecordText(e.info.szFileName, PAYLOAD_NAME_MAX));
    return names;
}

/* The Windows tools hold the ME tool, as the launch step looks for it. */
static bool HoldsWinMeTool(const PackageInfo& pk)
{
    // The Windows tools are taken by their place in the list, not by id, and the name is compared
    // without regard to case.
    for (const EntryInfo& e : pk.payloads[1].entries)
        if (strcasecmp(e.info.szFileName, ME_TOOL_WIN) == 0) return true;
    // A payload that was not decoded can not show what it holds, so the tool is taken to be there
    // and only a decoded payload without it counts as lacking it.
    return !pk.payloads[1].decoded;
}

/* Each line of `text` behind `indent`. */
static std::string Indented(const std::string& text, const char* indent)
{
    std::string out = indent;
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

/* The boards are read twice, one at a time: first every row is checked and
 * the names measured, then each is answered and written out as it comes,
 * so memory stays flat in the number of boards. */
static int RunMatrix(const PackageInfo& pk, const SimulateArgs& a)
{
    const SetInfo& rec = pk.record;
    std::vector<std::string> folder = UnpackedNames(pk);
    std::string why;
    Board b;
    size_t width = 4, count = 0;
    {
        // The inner block ends the first reader before the list is opened again.
        BoardReader check;
        int r = check.Open(a.machines, &why) ? 1 : -1;
        // r is 1 while boards come, 0 at the end and below 0 on a fault, also when Open failed, in
        // which case Next is not called.
        while (r > 0 && (r = check.Next(&b, &why)) > 0) {
            width = std::max(width, b.m.name.size());
            count++;
        }
        // A list with a header but no boards is refused; otherwise a run that compared nothing
        // would end as a success.
        if (r == 0 && count == 0) {
            r = -1;
            why = a.machines + ": no boards";
        }
        if (r < 0) {
            fprintf(stderr, "pkgtool: %s\n", Escaped(why).c_str());
            return EXIT_USAGE;
        }
    }
    BoardReader boards;
    int r = boards.Open(a.machines, &why) ? 1 : -1;
    int differ = 0;
    size_t done = 0;
    // The outer object is written by hand because the boards are printed one by one and never held
    // together. Its keys follow the sorted order the JSON writer uses.
    if (a.json) printf("{\n  \"boards\": [\n");
    while (r > 0 && (r = boards.Next(&b, &why)) > 0) {
        DosAnswer d = SimulateDos(rec, folder, b.m);
        WinAnswer w = SimulateWin(rec, b.m, HoldsWinMeTool(pk));
        bool differs = !ExpectationMet(b.expect, d);
        differ += differs;
        if (a.json) {
            nlohmann::json j = {{"machine", MachineJson(b.m)}, {"outcome", d.outcome}, {"dos", DosJson(d)},
                                {"windows", WinJson(w)}};
            j["expect"] = b.expect.text.empty() ? nlohmann::json(nullptr) : nlohmann::json(b.expect.text);
            j["asExpected"] = !differs;
            // The comma goes before each board but the first, as it is not known here whether
            // another one follows.
            printf("%s%s", done ? ",\n" : "", Indented(Dump(j), "    ").c_str());
        } else {
            std::string check = b.expect.text.empty() ? "-"
                                : differs ? "DIFFERS (expected " + Escaped(b.expect.text) + ")" : "as expected";
            printf("%-*s  %-9s  %-28s  DOS %s; Windows %s\n", (int)width, Escaped(b.m.name).c_str(), d.outcome.c_str(),
                   check.c_str(), Escaped(DosSummary(d)).c_str(), WinSummary(w).c_str());
        }
        done++;
    }
    // The second reading must end normally with the same number of boards. The flush brings the
    // rows already printed out ahead of the message when both streams go to one place.
    if (r < 0 || done != count) {
        /* The list changed between the two readings. */
        fflush(stdout);
        fprintf(stderr, "pkgtool: %s\n", Escaped(r < 0 ? why : a.machines + ": changed while it was read").c_str());
        return EXIT_USAGE;
    }
    if (a.json) {
        printf("\n  ],\n  \"differ\": %d,\n  \"package\": %s,\n  \"schema\": %s\n}\n", differ,
               Dump(nlohmann::json(a.package)).c_str(), Dump(nlohmann::json(JsonSchemaId("simulate"))).c_str());
    } else {
        printf("%zu boards, %d not as expected\n", count, differ);
    }
    // A board that differs gives exit code 1, so a script can use the list as a test; a board
    // without an expectation never differs.
    return differ ? EXIT_REFUSED : EXIT_DONE;
}

/* --- the command --------------------------------------------------------------- */

int RunSimulate(const SimulateArgs& a, const std::function<bool(PackageInfo*)>& load)
{
    // Looks at whether an option was given, not at its value, so even an empty --me is refused
    // beside --machines.
    if (!a.machines.empty() && (a.haveIdentity || a.haveRom || a.haveMe || a.haveDos || a.haveWin)) {
        fprintf(stderr, "pkgtool: --machines takes every machine's facts from its rows; "
                        "--identity, --rom, --me, --dos and --win go without it\n");
        return EXIT_USAGE;
    }
    Machine m;
    std::string why;
    // The arguments are checked before the package is loaded, so a usage mistake is reported as
    // such even when the package is unreadable.
    if (!DosSwitchesUsable(a.dos, &why)) {
        fprintf(stderr, "pkgtool: %s\n", Escaped(why).c_str());
        return EXIT_USAGE;
    }
    if (a.machines.empty()) {
        if (!MachineArea(a.identity, a.haveIdentity, a.rom, a.haveRom, &m, &why)) {
            fprintf(stderr, "pkgtool: %s\n", Escaped(why).c_str());
            return EXIT_USAGE;
        }
        m.haveMe = a.haveMe;
        m.me = a.me;
        m.dos = a.dos;
        m.win = a.win;
    }

    PackageInfo pk;
    // Prints no message of its own, so `load` has to say why it failed.
    if (!load(&pk)) return EXIT_REFUSED;
    if (!pk.haveRecord) {
        fprintf(stderr, "pkgtool: %s: no option record, so there is nothing to decide from\n", a.package.c_str());
        return EXIT_REFUSED;
    }
    // Faults do not stop the simulation. They go to stderr, which keeps the JSON on stdout whole.
    for (const std::string& f : pk.faults)
        fprintf(stderr, "pkgtool: warning: %s (a front end may stop before these decisions)\n", Escaped(f).c_str());

    if (!a.machines.empty()) return RunMatrix(pk, a);
    DosAnswer d = SimulateDos(pk.record, UnpackedNames(pk), m);
    WinAnswer w = SimulateWin(pk.record, m, HoldsWinMeTool(pk));
    if (a.json) {
        printf("%s\n", Dump({{"schema", JsonSchemaId("simulate")}, {"package", a.package}, {"machine", MachineJson(m)},
                             {"outcome", d.outcome},
                             {"dos", DosJson(d)}, {"windows", WinJson(w)}}).c_str());
        return EXIT_DONE;
    }
    printf("%s on the machine with %s, %s\n", a.package.c_str(), Escaped(m.areaFrom).c_str(),
           m.haveMe ? Escaped("ME tool reporting " + m.me).c_str() : "no ME version in its report");
    PrintDos(d, m);
    PrintWin(w, m);
    // A single machine ends with 0 whatever the outcome, a refusal included, since there is no
    // expectation to hold it against.
    return EXIT_DONE;
}
