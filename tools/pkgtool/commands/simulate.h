/* simulate.h -- pkgtool simulate: what a package will do on given machines,
 * under DOS and under Windows, answered by the front ends' own run orders
 * (machine.h) */
#ifndef PKGTOOL_SIMULATE_H
#define PKGTOOL_SIMULATE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "hostfs.h"
#include "package.h"
#include "machine.h"
#include "setinfo.h"

/* The 64 KB area of a machine whose ROM holds `identity` in the text form
 * the DOS program prints ("$QK$...$1234": the last field, four hexadecimal
 * digits, is the ROM's raw 16-bit word). */
bool AreaFromIdentity(const std::string& identity, std::vector<uint8_t>* area, std::string* why);

/* A text field of the option record, cut at its terminator or its end. */
std::string RecordText(const char* field, size_t width);

/* A board's expectation: an outcome, and maybe a condition after ':' --
 * for flash and me-update a text the flash utility's command tail holds
 * ("flash:/K1"), for refuse the reason by name ("refuse:system-id"). */
struct Expectation {
    std::string text;        /* as written; "" expects nothing */
    std::string outcome;
    std::string condition;   /* "" none */
};
/* The refusal reasons an expectation may name, and the answers they mean. */
struct RefusalReason {
    const char* name;
    const char* what;
    bool (*holds)(const DosAnswer& d);
};
extern const RefusalReason kRefusalReasons[5];
bool ParseExpectation(const std::string& text, Expectation* e, std::string* why);
bool ExpectationMet(const Expectation& e, const DosAnswer& d);

/* A row of a board list. */
struct Board {
    Machine m;
    Expectation expect;
    int line = 0;
};

/* A board list (CSV: name,identity,rom,me,dos,win,expect) read one row at
 * a time: a UTF-8 byte-order mark, LF, CRLF or CR line ends and quoted
 * fields (commas, quotes and line ends inside) are read; a fault names the
 * line and column.  A row holds at most 1 MB. */
class BoardReader {
public:
    bool Open(const std::string& path, std::string* why);
    /* Any byte source: shown names it in faults, rom paths are taken from
     * dir. */
    void Start(const std::string& shown, const std::string& dir,
               std::function<long(uint8_t*, size_t, std::string*)> read);
    /* 1 with the next board, 0 at the end, -1 with the fault. */
    int Next(Board* b, std::string* why);
    bool readRoms = true;   /* false: a rom column is taken as a zero area */

private:
    int Get();
    int Peek();
    int Record(std::vector<std::string>* fields, int* line, std::string* why);
    std::string Where(int line, size_t column) const;
    HostInFile file_;
    std::string shown_, dir_, readError_;
    std::function<long(uint8_t*, size_t, std::string*)> read_;
    uint8_t buf_[65536];
    size_t have_ = 0, at_ = 0;
    bool eof_ = false, header_ = false;
    int line_ = 1;
};

/* pkgtool simulate: one machine, or every row of a machine matrix. */
struct SimulateArgs {
    std::string package;
    std::string identity, rom, me, dos, win;
    bool haveIdentity = false, haveRom = false, haveMe = false, haveDos = false, haveWin = false;
    std::string machines;
    bool json = false;
};
/* The arguments are checked first; then load reads the package (false when
 * it has said why it can not). */
int RunSimulate(const SimulateArgs& a, const std::function<bool(PackageInfo*)>& load);

#endif
