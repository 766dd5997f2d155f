/* launch.h -- the worker's steps after the verification: the ME query, the
 * flash utility's run and its result */
#ifndef FLASHPACK_LAUNCH_H
#define FLASHPACK_LAUNCH_H

#include "worker.h"

/* ME query, command line, flash utility, its registry result. */
WorkerNext LaunchFlashUtility(WorkerState& w);

/* The closing sequence's hand-off for a launched utility: FlashResult and
 * the restart. */
void HandOffResult(const WorkerState& w);

#endif
