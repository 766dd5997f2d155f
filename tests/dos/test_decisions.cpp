// The DOS stages' decisions apart from their output: the search of the BIOS
// area, the identity and version check with its exit codes, and the end of
// a run after the flash utility.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "flashcmd.h"
#include "identity.h"

namespace {

// Serves as the read callback for FindBiosIdentity, with ctx carrying the area as a vector. The
// uint16_t cast wraps the offset, so a read that starts at FFF0h goes on at 0 after FFFFh. The
// vector must hold all 65,536 bytes, because the index is not checked.
void ReadArea(uint16_t off, unsigned char* dst, uint16_t n, void* ctx)
{
    const std::vector<unsigned char>& a = *(const std::vector<unsigned char>*)ctx;
    for (uint16_t i = 0; i < n; i++) dst[i] = a[(uint16_t)(off + i)];
}

// The two bytes after the last '$' are the raw word, low byte first (1234h), not text. The whole
// identity is 39 bytes long, so the case that ends at FFFFh starts at FFD9h.
const std::string kId = "$QK$B2$A03$122109$D1$Orvel Tower 440$\x34\x12";

TEST(DosIdentity, FindBiosIdentitySearchesTheWholeArea)
{
    struct Put {
        uint32_t at;
        std::string bytes;
    };
    // `at` is the offset the search must return, -1 for no identity, and `found` is what must be
    // copied, without the zeros that fill the rest of the buffer.
    struct {
        const char* name;
        std::vector<Put> puts;
        int32_t at;
        std::string found;
    } cases[] = {
        {"none", {}, -1, ""},
        {"near misses only", {{0x100, "$QJ$Q$qk$Q"}, {0xFFFF, "$"}}, -1, ""},
        {"the first of two", {{0x100, "$QJ"}, {0x8123, kId}, {0x9000, "$QK$second"}}, 0x8123, kId},
        // A single zero byte is copied; two end the identity.
        {"one zero inside", {{0x40, std::string("$QK$a\0b$", 8) + std::string("\0\0c", 3)}}, 0x40,
         std::string("$QK$a\0b$", 8)},
        {"at a step's last offset", {{0x7F, kId}}, 0x7F, kId},
        // Offsets wrap inside the area, both for the search and the copy.
        {"ends past the area's end", {{0xFFF0, kId.substr(0, 16)}, {0, kId.substr(16)}}, 0xFFF0, kId},
        // Its last byte at FFFFh: the zeros that end it are those at 0 and 1.
        {"ends exactly at the area's end", {{0x10000 - (uint32_t)kId.size(), kId}}, 0x10000 - (int32_t)kId.size(), kId},
        {"ends at the area's end, the area's start not zero",
         {{0x10000 - (uint32_t)kId.size(), kId}, {0, "x"}}, 0x10000 - (int32_t)kId.size(), kId + "x"},
        {"its K at offset 0", {{0xFFFE, "$Q"}, {0, "K$x"}}, 0xFFFE, "$QK$x"},
        {"at FFFFh, which is not searched", {{0xFFFF, "$"}, {0, "QK$x"}}, -1, ""},
        {"longer than 127 bytes", {{0x200, "$QK" + std::string(200, 'a')}}, 0x200, "$QK" + std::string(124, 'a')},
    };
    for (auto& c : cases) {
        std::vector<unsigned char> area(0x10000, 0);
        for (const Put& p : c.puts)
            for (size_t i = 0; i < p.bytes.size(); i++) area[(p.at + i) & 0xFFFF] = (unsigned char)p.bytes[i];
        unsigned char buf[IDENTITY_SIZE];
        // The EEh filler shows whether all 128 bytes are written: the expected text is padded with
        // zeros to the full size, so one byte left alone fails the case, even where nothing is
        // found.
        memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(FindBiosIdentity(ReadArea, &area, buf), c.at) << c.name;
        std::string want = c.found + std::string(IDENTITY_SIZE - c.found.size(), '\0');
        EXPECT_EQ(std::string((const char*)buf, sizeof buf), want) << c.name;
    }
}

// The Identity is not cleared before the call, so SplitIdentity itself has to set whatever the
// later checks read, even for an empty text.
Identity Split(const char* text)
{
    Identity id;
    SplitIdentity(text, &id);
    return id;
}

// The system is decided first and the versions only after it. FORCEIT does not lift a system
// refusal, FORCETYPE does, and the version rules then still apply: A04 over A04 with FORCETYPE
// alone is refused.
TEST(DosRules, IdentityDecisionAndItsExitCodes)
{
    struct {
        const char* name;
        const char* cur;
        const char* nw;
        bool forcetype, factory, forceit;
        int step, result, proceed;   /* result and proceed when the versions were compared */
    } cases[] = {
        {"newer", "$QK$B2$A03$1$D1$Tower$0000", "$QK$B2$A04$1$D1$Tower$0000", 0, 0, 0, ID_PROCEED, 1, 1},
        {"other system", "$QK$B2$A03$1$D1$Tower$0000", "$QK$B2$A04$1$D1$Tower 2$0000", 0, 0, 1, ID_SYSTEM_REFUSED, 0, 0},
        {"letter case counts", "$QK$B2$A03$1$D1$tower$0000", "$QK$B2$A04$1$D1$Tower$0000", 0, 0, 0,
         ID_SYSTEM_REFUSED, 0, 0},
        {"no identity in the machine", "", "$QK$B2$A04$1$D1$Tower$0000", 0, 0, 0, ID_SYSTEM_REFUSED, 0, 0},
        {"FORCETYPE: versions still count", "$QK$B2$A04$1$D1$Other$0000", "$QK$B2$A04$1$D1$Tower$0000", 1, 0, 0,
         ID_VERSION_REFUSED, 0, 0},
        {"FORCETYPE on an empty identity", "", "$QK$B2$A04$1$D1$Tower$0000", 1, 0, 1, ID_PROCEED, -2, 1},
        {"same under FACTORY and FORCEIT", "$QK$B2$A04$1$D1$Tower$0000", "$QK$B2$A04$1$D1$Tower$0000", 0, 1, 1,
         ID_VERSION_REFUSED, 0, 0},
        // A field cut to fit its slot is not known whole.
        {"system IDs alike in their first 19 characters", "$QK$B2$A03$1$D1$Orvel Tower 440 mini$0000",
         "$QK$B2$A04$1$D1$Orvel Tower 440 mink$0000", 0, 0, 1, ID_SYSTEM_REFUSED, 0, 0},
        {"a version longer than its slot", "$QK$B2$1.2.3.4.5.6$1$D1$Tower$0000", "$QK$B2$A04$1$D1$Tower$0000", 0, 0,
         0, ID_VERSION_REFUSED, -2, 0},
        {"lower under FORCEIT", "$QK$B2$A05$1$D1$Tower$0000", "$QK$B2$A04$1$D1$Tower$0000", 0, 0, 1, ID_PROCEED, -1,
         1},
    };
    for (auto& c : cases) {
        Identity cur = Split(c.cur), nw = Split(c.nw);
        DosFlags f;
        memset(&f, 0, sizeof f);
        f.FORCETYPE = c.forcetype;
        f.FACTORY = c.factory;
        f.FORCEIT = c.forceit;
        // No comparison gives 99, so finding it afterwards proves that the versions were never
        // compared.
        int16_t result = 99;
        Verdict v = {NULL, 99};
        int16_t step = DecideIdentity(&cur, &nw, &f, &result, &v);
        EXPECT_EQ(step, c.step) << c.name;
        if (step == ID_SYSTEM_REFUSED) {
            EXPECT_EQ(result, 99) << c.name << ": the versions are not compared";
        } else {
            EXPECT_EQ(result, c.result) << c.name;
            EXPECT_EQ(v.proceed, c.proceed) << c.name;
        }
    }
    // The refusals are the program's exit codes.
    EXPECT_EQ(ID_SYSTEM_REFUSED, 1);
    // The table above uses the names and would follow a changed enum; these literals pin the
    // numbers themselves.
    EXPECT_EQ(ID_VERSION_REFUSED, 0);
}

// NOREBOOT outranks NOPAUSE: with both set the run just exits. NOPAUSE alone restarts without
// asking, and with neither flag the user is asked.
TEST(DosFlashCommand, EndAfterAGoodRun)
{
    struct {
        bool noreboot, nopause;
        int ending;
    } cases[] = {{0, 0, END_ASK}, {0, 1, END_RESTART}, {1, 0, END_EXIT}, {1, 1, END_EXIT}};
    for (auto& c : cases) {
        DosFlags f;
        memset(&f, 0, sizeof f);
        f.NOREBOOT = c.noreboot;
        f.NOPAUSE = c.nopause;
        EXPECT_EQ(EndAfterFlash(&f), c.ending) << c.noreboot << c.nopause;
    }
}

}  // namespace
