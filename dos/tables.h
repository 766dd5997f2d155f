/* tables.h -- what the DOS program unpacked, and its removal */
#ifndef FLASHDOS_TABLES_H
#define FLASHDOS_TABLES_H

#include <stdint.h>
#include <stdio.h>

#include "payload.h"
#include "pkglimits.h"

extern FileInfo fiA[DOS_PAYLOAD_MAX];   /* DOS tools payload */
extern FileInfo fiB[DOS_PAYLOAD_MAX];   /* image payload */
/* Signed 16 bits, the low half of a payload's 32-bit count: enough, since
 * the count is checked against DOS_PAYLOAD_MAX before it is stored. */
extern int16_t TotalCountA, TotalCountB;
/* Bit i: this run created the file of entry i.  Only those are removed. */
extern uint8_t CreatedA, CreatedB;
extern int16_t ret;                     /* last search, decompression or run result */

/* The fixed work files.  Each is removed only when this run created it or
 * replaced it: a user's file of that name is never touched. */
enum WorkFile { WORK_WASTE, WORK_ERROR_LOG, WORK_MEVER, WORK_DOSEXE, WORK_UDOSEXE, WORK_BIN,
                WORK_UBIN, WORK_FILE_COUNT };
extern const char* const kWorkFiles[WORK_FILE_COUNT];   /* "waste.dat", ... */

/* Marks a work file as this run's, or removes it if it is (and unmarks it). */
void OwnWorkFile(int which);
void RemoveWorkFile(int which);

/* With flag 1: removes every payload file and work file this run created,
 * prints "\nALL Files removed!" and gives 0.  Any other flag: 1, nothing
 * done.  Callers pass 1 or the clean-up flag (option bit 0), and the
 * debug run tells "\nThe files not remove" by the 1. */
int16_t DeleteFiles(int16_t flag);

/* DeleteFiles(1), exit code 1; a critical error met on the way is told
 * first. */
void ExtractFailExit(void) __attribute__((noreturn));

/* After a Ctrl-C or Ctrl-Break: "\nInterrupted by Ctrl-C or Ctrl-Break.",
 * then the extraction failure exit.  The program asks at the points where
 * it can stop cleanly, up to the flash utility's start. */
void StopIfInterrupted(void);

/* The current drive's free space and cluster size (INT 21h AH=36h), asked
 * once before anything is written; OnDisk and NeedRoom use them. */
void AskFreeSpace(void);
/* The clusters a file of `size` bytes takes on that drive.  Its sectors are
 * 512 bytes at least, so sums of a run's files stay within 32 bits. */
uint32_t OnDisk(uint32_t size);
/* Refuses the run when the drive has fewer free clusters than `clusters`:
 * "\nNot enough disk space: %lu bytes needed, %lu free.", then the
 * extraction failure exit. */
void NeedRoom(uint32_t clusters);

/* Whether a file of this name is one the run must keep: read-only, hidden
 * or system.  Tells why when it is. */
int KeptFile(const char* name);

/* Creates `name` afresh: an existing ordinary file of that name is removed
 * first (this run replaces it).  NULL when it cannot be created, or when a
 * file of that name is kept (KeptFile) or still there (one the directory
 * search does not see): that file is not this run's. */
FILE* CreateFresh(const char* name);

/* CreateFresh for a work file, which is then this run's. */
FILE* CreateWorkFile(int which);

#endif
