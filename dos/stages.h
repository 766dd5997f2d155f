/* stages.h -- the stages of a DOS run, each of which talks to the platform */
#ifndef FLASHDOS_STAGES_H
#define FLASHDOS_STAGES_H

#include <stdint.h>

#include "identity.h"
#include "setinfo.h"
#include "switches.h"

enum { TRANSFER_SIZE = 51200, FILLER_BLOCKS = 150 };

/* Writes the filler, finds the three blocks in the program file, unpacks
 * both packages into the current folder, reads the option record (and the
 * new identity from it) and verifies the image.  Every failure ends the
 * program from here. */
void SelfExtract(const char* selfPath, SetInfo* si, Identity* newId);

/* The machine's raw identity bytes from the system BIOS area. */
void GetBiosInfo(unsigned char buf[IDENTITY_SIZE]);
/* The machine's identity in text form, into a cleared 128-byte buffer. */
void biosInfoToString(char text[IDENTITY_SIZE]);

/* System ID and version rules; returns only when flashing may proceed. */
void ApplyIdentityRules(const Identity* newId, const DosFlags* f);

/* The machine's ME version; left untouched on any failure. */
void GetMEVersion(uint16_t cur[4]);
/* The ME firmware check: gives the ME update decision. */
int16_t CheckMEVersion(const SetInfo* si, const DosFlags* f);

/* Why a flash run failed, told behind "\nThe flash utility " and before
 * "\n%s run fail.\n": a printf format for the run's result (rt_spawn's, or
 * -1 when the command cannot run). */
const char* FlashFailureText(int16_t result);

/* Builds and runs the flash command, cleans up, ends or restarts. */
int FlashAndFinish(SetInfo* si, const DosFlags* f, int16_t meUpdate);

#endif
