/* tables.h -- what the DOS program unpacked, and its removal */
#ifndef FLASHDOS_TABLES_H
#define FLASHDOS_TABLES_H

#include <stdint.h>
#include <stdio.h>

#include "payload.h"
#include "pkglimits.h"

extern FileInfo fiA[DOS_PAYLOAD_MAX];   /* DOS tools payload */
extern FileInfo fiB[DOS_PAYLOAD_MAX];   /* image payload */
extern int16_t TotalCountA, TotalCountB;
extern int16_t ret;                     /* last search, decompression or run result */

extern const char kWasteFile[];         /* "waste.dat" */
extern const char kMeVerFile[];         /* "MeVer.txt" */

/* With flag 1: removes every payload file counted so far and the fixed work
 * files, prints "\nALL Files removed!" and gives 0.  Any other flag: 1,
 * nothing done. */
int16_t DeleteFiles(int16_t flag);

/* DeleteFiles(1), "waste.dat" once more, exit code 1. */
void ExtractFailExit(void) __attribute__((noreturn));

/* Creates `name` afresh for appending and update ("a+b"): an existing
 * ordinary file of that name is removed first.  NULL when it cannot be
 * created, or when a file of that name is left that is not empty. */
FILE* CreateFresh(const char* name);

#endif
