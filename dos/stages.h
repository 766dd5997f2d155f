/* stages.h -- the steps of a DOS run that talk to the platform; their order
 * is runorder.h's */
#ifndef FLASHDOS_STAGES_H
#define FLASHDOS_STAGES_H

#include <stdint.h>

#include "identity.h"
#include "setinfo.h"
#include "switches.h"

/* Every copy goes through the one 51,200-byte transfer buffer; the filler
 * "waste.dat" is 150 fills of it, 7,680,000 bytes held until the run ends
 * (the run's disk-space check counts them first). */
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

/* The machine's identity, split into its fields. */
void ReadMachineIdentity(Identity* cur);

/* The machine's ME version; left untouched on any failure. */
void GetMEVersion(uint16_t cur[4]);
/* Runs the flash utility as ResolveFlashCommand found it (kind, prog,
 * tail; cmd whole for a batch file): its result; -1, nothing run, for a
 * FlashRunFault. */
int16_t RunFlashUtility(int16_t kind, const char* prog, const char* tail, const char* cmd);

/* After a good run: the filler and, as the flags ask, the unpacked files
 * removed. */
void CleanUpAfterFlash(const DosFlags* f);

/* Why a flash run failed, told behind "\nThe flash utility " and before
 * "\n%s run fail.\n": a printf format for the run's result (rt_spawn's, or
 * -1 when the command cannot run). */
const char* FlashFailureText(int16_t result);

void RestartMachine(void) __attribute__((noreturn));

#endif
