/* identity.h -- the BIOS identity record and the identity and version rules
 *
 * An identity is seven '$'-led fields: tag, item 2, BIOS version, item 4,
 * item 5, system ID, hex word ("$QK$B2$A03$122109$D1$Orvel Tower 440$0000").
 */
#ifndef FLASHDOS_IDENTITY_H
#define FLASHDOS_IDENTITY_H

#include <stdint.h>

#include "pkglimits.h"
#include "switches.h"

struct BiosInfo {
    char szTag[IDENTITY_FIELD_SIZE];
    char szItem2[IDENTITY_FIELD_SIZE];
    char szBiosVersion[IDENTITY_FIELD_SIZE];
    char szItem4[IDENTITY_FIELD_SIZE];
    char szItem5[IDENTITY_FIELD_SIZE];
    char szSystemId[IDENTITY_SYSTEM_ID_SIZE];
    char szHexWord[IDENTITY_FIELD_SIZE];
};
static_assert(sizeof(BiosInfo) == 80, "BiosInfo is 80 bytes");

enum { IDENTITY_FIELDS = 7 };

/* Fills a cleared record from an identity text (at most 127 characters are
 * read).  A field keeps at most its width less one characters; bit k of the
 * result is set when field k + 1 had to be cut. */
unsigned strToStruct(const char* text, BiosInfo* info);

enum { CUT_BIOS_VERSION = 1u << 2, CUT_SYSTEM_ID = 1u << 5 };

/* A record and the fields strToStruct had to cut to fill it. */
struct Identity {
    BiosInfo info;
    unsigned cut;
};

/* Clears id and splits text into it. */
void SplitIdentity(const char* text, Identity* id);

/* The system ID rule: the whole IDs are equal, byte for byte.  An ID cut
 * to fit its slot is not known whole, so it matches nothing. */
int SameSystem(const Identity* a, const Identity* b);

/* compareVeltrixVersion of the two records' versions, a version cut to fit
 * its slot counting as malformed (-3 for the new one, -2 for the current). */
int16_t CompareIdentityVersions(const Identity* nw, const Identity* cur);

/* New version against the current one: 1 higher, 0 same, -1 lower,
 * -2 current malformed, -3 new malformed, -4 digit forms of different
 * component counts. */
int16_t compareVeltrixVersion(const char* newVer, const char* curVer);

/* Two digit forms: 1, 0, -1, or -4 for different component counts. */
int16_t CompareDigitVersion(const char* newVer, const char* curVer);

/* The text form of the machine's identity from the raw ROM bytes (a
 * 128-byte working buffer, zero behind the copied bytes): the text up to
 * its last '$' and the raw word behind it as four hex digits.  An identity
 * without '$' or whose text would not fit 127 characters gives "". */
void IdentityToText(const unsigned char raw[IDENTITY_SIZE], char text[IDENTITY_SIZE]);

/* Reads n bytes of a 64 KB BIOS area from offset off, wrapping inside it. */
typedef void (*BiosAreaReader)(uint16_t off, unsigned char* dst, uint16_t n, void* ctx);

/* The machine's raw identity bytes from its BIOS area: from the first "$QK"
 * at offsets 0..FFFEh up to the first pair of zero bytes, at most 127
 * bytes, zeros behind.  Gives the offset of the "$QK", or -1 when there is
 * none (buf is then all zeros). */
int32_t FindBiosIdentity(BiosAreaReader read, void* ctx, unsigned char buf[IDENTITY_SIZE]);

/* What a rule table row says: the message (NULL for none) and whether the
 * run goes on (for the ME table: whether the ME firmware is updated). */
struct Verdict {
    const char* message;
    int16_t proceed;
};

/* The identity and version decision for a compareVeltrixVersion result. */
Verdict VersionDecision(int16_t result, int16_t factory, int16_t forceit);

extern const char kMsgSystemIdDiffers[];

/* The identity and version check's decision, apart from what it prints. */
enum IdentityStep { ID_PROCEED, ID_SYSTEM_REFUSED, ID_VERSION_REFUSED };
struct IdentityDecision {
    int16_t step;           /* IdentityStep */
    int16_t exitCode;       /* the program's exit code after a refusal */
    int16_t systemCompared; /* the system IDs were compared (no FORCETYPE) */
    int16_t compared;       /* the versions were compared (the system IDs passed) */
    int16_t result;         /* CompareIdentityVersions (new, current) */
    Verdict version;        /* the version table's row for it */
};

/* The machine's identity against the new image's, under FORCETYPE, FACTORY
 * and FORCEIT: SameSystem, then CompareIdentityVersions and its row. */
IdentityDecision DecideIdentity(const Identity* cur, const Identity* nw, const DosFlags* f);

#endif
