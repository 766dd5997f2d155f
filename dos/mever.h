/* mever.h -- ME firmware versions: reading, comparing and the ME rule table */
#ifndef FLASHDOS_MEVER_H
#define FLASHDOS_MEVER_H

#include <stdint.h>
#include <string.h>

#include "identity.h"
#include "pkglimits.h"
#include "switches.h"

enum { ME_LINE_SIZE = 256, ME_CURRENT_SIZE = 20, ME_TEXT_MAX = 30 };

/* Four numbers from a dotted text: each component through a slot of five
 * characters, a fifth and later components dropped, the leading digits of
 * each slot taken modulo 65,536.  At most 30 characters are read. */
void VerStrtoInt(const char* text, uint16_t ver[4]);

/* Current first, new second: 1 new higher, 0 same, -1 new lower,
 * -2 the new version is 0.0.0.0. */
int16_t CompareMEVersion(const uint16_t cur[4], const uint16_t nw[4]);

/* The ME rule table: proceed is the ME update decision. */
Verdict MeDecision(int16_t result, int16_t forceit);

/* The ME check's decision: with MEUF the two versions are compared, *result
 * receiving CompareMEVersion (cur, nw), and *verdict is its table row (the
 * update decision); without it nothing is compared and the decision is no.
 * Gives whether they were compared.  Inline, as the decisions in identity.h
 * are. */
static inline int16_t DecideMEUpdate(const uint16_t cur[4], const uint16_t nw[4], const DosFlags* f,
                                     int16_t* result, Verdict* verdict)
{
    verdict->message = NULL;
    verdict->proceed = 0;
    if (!f->MEUF) return 0;
    *result = CompareMEVersion(cur, nw);
    *verdict = MeDecision(*result, f->FORCEIT);
    return 1;
}

/* Whether a report line is the one that carries the firmware version; if
 * so, version receives its text from column ME_VERSION_COLUMN on (at most 19
 * characters, "" for a shorter line). */
int MeVersionFromLine(const char* line, char version[ME_CURRENT_SIZE]);

#endif
