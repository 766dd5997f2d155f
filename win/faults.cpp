/* faults.cpp -- the vectored handler behind ArmFaultResume */
#include "faults.h"

#include <windows.h>

/* One slot per thread that may arm: the dialog's and the worker. */
struct FaultSlot {
    volatile LONG armed;
    DWORD thread;
    FaultResume resume;
    DWORD64 stack;
};
static FaultSlot g_slots[2];
static volatile LONG g_installed;

static LONG CALLBACK FaultHandler(EXCEPTION_POINTERS* ep)
{
    /* System errors only: informational codes (debug output, thread names)
     * and warnings pass by, and so do codes with the customer bit, such as
     * C++ exceptions, which a component raises and catches itself. */
    DWORD code = ep->ExceptionRecord->ExceptionCode;
    if ((code & 0xC0000000u) != 0xC0000000u || (code & 0x20000000u) != 0) return EXCEPTION_CONTINUE_SEARCH;
    DWORD self = GetCurrentThreadId();
    for (FaultSlot& s : g_slots) {
        if (s.thread != self || InterlockedExchange(&s.armed, 0) == 0) continue;
        /* 16-byte aligned, less the return address a call would have pushed. */
#ifdef _WIN64
        DWORD64 sp = s.stack ? s.stack : ep->ContextRecord->Rsp - 0x1000;
        ep->ContextRecord->Rsp = (sp & ~(DWORD64)15) - 8;
        ep->ContextRecord->Rip = (DWORD64)(ULONG_PTR)s.resume;
#else
        DWORD sp = s.stack ? (DWORD)s.stack : ep->ContextRecord->Esp - 0x1000;
        ep->ContextRecord->Esp = (sp & ~(DWORD)15) - 4;
        ep->ContextRecord->Eip = (DWORD)(ULONG_PTR)s.resume;
#endif
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void ArmFaultResume(FaultResume resume, void* stack)
{
    /* First in the chain: the fault is caught before any other handler
     * sees it. */
    if (InterlockedExchange(&g_installed, 1) == 0) AddVectoredExceptionHandler(1, FaultHandler);
    DWORD self = GetCurrentThreadId();
    FaultSlot* slot = nullptr;
    for (FaultSlot& s : g_slots)
        if (s.thread == self || (slot == nullptr && s.thread == 0)) slot = &s;
    if (slot == nullptr) return;
    slot->armed = 0;
    slot->resume = resume;
    slot->stack = (DWORD64)(ULONG_PTR)stack;
    slot->thread = self;
    InterlockedExchange(&slot->armed, 1);
}

void DisarmFaultResume()
{
    DWORD self = GetCurrentThreadId();
    for (FaultSlot& s : g_slots)
        if (s.thread == self) InterlockedExchange(&s.armed, 0);
}
