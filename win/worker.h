/* worker.h -- the worker thread and the state it keeps for its steps */
#ifndef FLASHPACK_WORKER_H
#define FLASHPACK_WORKER_H

#include <windows.h>

#include "payload.h"

/* Where a run goes after a step. */
enum WorkerNext { NEXT_CLOSING = 0, NEXT_ROLLBACK, NEXT_CONTINUE };

/* Everything the rollback walk and the closing sequence need lives here,
 * not on the worker's stack, so that a processor fault can still reach them. */
struct WorkerState {
    HWND hDlg;
    char szTemp[MAX_PATH];      /* T */
    char szStaging[MAX_PATH];   /* S, ends in a backslash; "" until named */
    char szPacked[MAX_PATH];    /* A */
    char szExpanded[MAX_PATH];  /* B */
    HANDLE hFile;               /* the one open file, or INVALID_HANDLE_VALUE */
    unsigned char* pPayload;
    DWORD dwPayloadSize;
    FileInfo* pDir;             /* copy of the current package's directory */
    unsigned char* pCopied;     /* per entry: its copy reached the target folder */
    DWORD dwCount;              /* N */
    DWORD dwCurrent;            /* the entry in progress */
    BOOL bLaunched;
    LONG lStatus, lReboot;      /* the flash utility's registry values */
    char szSavedDir[MAX_PATH];
    BOOL bDirSaved;
    BOOL bTargetCreated;        /* the run created the target folder */
    char* pExtracted;           /* names copied into the target, each NUL-ended */
    size_t cbExtracted;
};

/* The worker; its argument is the dialog's window. */
DWORD WINAPI ExtractThreadProc(LPVOID dialog);

#endif
