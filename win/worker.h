/* worker.h -- the worker thread and the state it keeps for its steps */
#ifndef FLASHPACK_WORKER_H
#define FLASHPACK_WORKER_H

#include <windows.h>

#include "decisions.h"
#include "payload.h"

/* Where a run goes after a step. */
enum WorkerNext { NEXT_CLOSING = 0, NEXT_ROLLBACK, NEXT_CONTINUE };

/* Everything the rollback walk and the closing sequence need lives here,
 * not on the worker's stack, so that a processor fault can still reach them. */
struct WorkerState {
    HWND hDlg;
    wchar_t szTemp[MAX_PATH];      /* T */
    wchar_t szStaging[MAX_PATH];   /* S, ends in a backslash; "" until named */
    wchar_t szPacked[MAX_PATH];    /* A */
    wchar_t szExpanded[MAX_PATH];  /* B */
    HANDLE hFile;               /* the one open file, or INVALID_HANDLE_VALUE */
    unsigned char* pPayload;
    DWORD dwPayloadSize;
    FileInfo* pDir;             /* copy of the current package's directory */
    unsigned char* pCopied;     /* per entry: its copy reached the target folder */
    DWORD dwCount;              /* N */
    DWORD dwCurrent;            /* the entry in progress */
    BOOL bLaunched;
    FlashJudgement judged;      /* what the flash utility's run came to */
    DWORD dwFlashExit;          /* its exit status */
    wchar_t szSavedDir[MAX_PATH];
    BOOL bDirSaved;
    BOOL bTargetCreated;        /* the run created the target folder */
    FileInfo* pToolsDir;        /* the tools' directory, kept for the image's names */
    DWORD dwToolsCount;
    HANDLE hStagingHeld;        /* S, held open while it is in use */
    HANDLE* phEntry;            /* per entry of the current package: its file in the target, held */
    HANDLE* phHeld;             /* every file held in the target, both packages */
    DWORD nHeld;
    char* pExtracted;           /* names copied into the target, each NUL-ended */
    size_t cbExtracted;
};

/* One step of the progress display, sent by the worker to the dialog
 * (WM_SHOW_STEP, the step as lParam) and shown by the dialog's own thread
 * with ShowStepHere: the bar position (when not negative), the percent text
 * and the status text (when not null), in that order, each control
 * repainted after its change.  One message instead of a cross-thread call
 * for every change and every repaint. */
enum { WM_SHOW_STEP = WM_APP + 1 };
struct DisplayStep {
    int bar;
    const char* percent;
    const char* status;
};
void ShowStepHere(HWND dlg, const DisplayStep& step);

/* Lets go of the files held in the target folder (once the flash utility
 * has started they need no guard: a running program's file can not be
 * changed, and the utility may want its image whole to itself). */
void ReleaseHeldFiles(WorkerState& w);

/* The worker; its argument is the dialog's window. */
DWORD WINAPI ExtractThreadProc(LPVOID dialog);

/* For the dialog's thread when a worker that never finished is left
 * behind: removes the staging items and records FlashResult "1". */
void AbandonRun();

#endif
