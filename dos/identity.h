/* identity.h -- the BIOS identity record and the identity and version rules
 *
 * An identity is seven '$'-led fields: tag, item 2, BIOS version, item 4,
 * item 5, system ID, hex word ("$QK$B2$A03$122109$D1$Orvel Tower 440$0000").
 */
#ifndef FLASHDOS_IDENTITY_H
#define FLASHDOS_IDENTITY_H

#include <stdint.h>
#include <string.h>

#include "fields.h"   /* BiosInfo, laid out from IDENTITY_FIELD_LIST */
#include "pkglimits.h"
#include "switches.h"

/* Fills a cleared record from an identity text (at most 127 characters are
 * read).  A field keeps at most its width less one characters; bit k of the
 * result is set when field k + 1 had to be cut. */
unsigned strToStruct(const char* text, BiosInfo* info);

enum { CUT_BIOS_VERSION = 1u << IDENTITY_szBiosVersion, CUT_SYSTEM_ID = 1u << IDENTITY_szSystemId };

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

/* The stages' decisions that pkgtool shares are inline: the calls would
 * cost the 16-bit program room that its near heap needs.
 *
 * Reads n bytes of a 64 KB BIOS area from offset off, wrapping inside it. */
typedef void (*BiosAreaReader)(uint16_t off, unsigned char* dst, uint16_t n, void* ctx);

/* The machine's raw identity bytes from its BIOS area: from the first "$QK"
 * at offsets 0..FFFEh up to the first pair of zero bytes, at most 127
 * bytes, zeros behind.  Gives the offset of the "$QK", or -1 when there is
 * none (buf is then all zeros). */
static inline int32_t FindBiosIdentity(BiosAreaReader read, void* ctx, unsigned char buf[IDENTITY_SIZE])
{
    enum { STEP = 128 };
    unsigned char w[STEP + 2];
    memset(buf, 0, IDENTITY_SIZE);
    /* The first "$QK" at offsets 0..FFFEh; none leaves the identity empty. */
    uint32_t at = 0x10000UL;
    for (uint32_t off = 0; off < 0xFFFFUL && at > 0xFFFFUL; off += STEP) {
        read((uint16_t)off, w, sizeof w, ctx);
        for (uint32_t i = 0; i < STEP && off + i < 0xFFFFUL; i++)
            if (w[i] == '$' && w[i + 1] == 'Q' && w[i + 2] == 'K') {
                at = off + i;
                break;
            }
    }
    if (at > 0xFFFFUL) return -1;
    /* Up to the first pair of zero bytes, at most 127 bytes: a pair, as the
     * ROM ends the string, since the raw word behind the last '$' may hold
     * a zero byte. */
    unsigned char id[IDENTITY_SIZE];
    read((uint16_t)at, id, sizeof id, ctx);
    for (int n = 0; n < IDENTITY_SIZE - 1; n++) {
        if (id[n] == 0 && id[n + 1] == 0) break;
        buf[n] = id[n];
    }
    return (int32_t)at;
}

/* What a rule table row says: the message (NULL for none) and whether the
 * run goes on (for the ME table: whether the ME firmware is updated). */
struct Verdict {
    const char* message;
    int16_t proceed;
};

/* The identity and version decision for a compareVeltrixVersion result. */
Verdict VersionDecision(int16_t result, int16_t factory, int16_t forceit);

extern const char kMsgSystemIdDiffers[];

/* The identity and version check's decision, apart from what it prints: a
 * refusal's value is the exit code the program then ends with. */
enum IdentityStep { ID_PROCEED = -1, ID_VERSION_REFUSED = 0, ID_SYSTEM_REFUSED = 1 };

/* The machine's identity against the new image's, under FORCETYPE, FACTORY
 * and FORCEIT: unless FORCETYPE, SameSystem; then *result receives
 * CompareIdentityVersions (new, current) and *version its row of the
 * version table. */
static inline int16_t DecideIdentity(const Identity* cur, const Identity* nw, const DosFlags* f,
                                     int16_t* result, Verdict* version)
{
    if (!f->FORCETYPE && !SameSystem(cur, nw)) return ID_SYSTEM_REFUSED;
    *result = CompareIdentityVersions(nw, cur);
    *version = VersionDecision(*result, f->FACTORY, f->FORCEIT);
    return version->proceed ? ID_PROCEED : ID_VERSION_REFUSED;
}

#endif
