/* launch.h -- the worker's steps after the verification: the ME query, the
 * flash utility's run and its result */
#ifndef FLASHPACK_LAUNCH_H
#define FLASHPACK_LAUNCH_H

#include "worker.h"

/* The run from the verified files on (runorder.h): the end of an
 * extract-only package, or the ME query, the command line, the flash
 * utility and its registry result. */
WorkerNext LaunchFlashUtility(WorkerState& w);

/* The closing sequence's hand-off for a launched utility: FlashResult and
 * the restart. */
void HandOffResult(const WorkerState& w);

#endif
