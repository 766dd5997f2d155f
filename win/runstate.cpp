/* runstate.cpp -- the state shared by the set-up and the worker, and the
 * result file and message boxes written through it */
#include "runstate.h"

char g_szResultFile[MAX_PATH];
HINSTANCE g_hInstance;
char g_szTitle[200];
SetInfo setinfo;
DWORD g_dwOption;
char g_szTargetDir[MAX_PATH];
std::atomic<int> g_bAbort{0};
BOOL g_bTargetPicked;
std::atomic<const char*> g_pszFlashResult{nullptr};
std::atomic<int> g_bExtractedOnly{0};

const char kMsgPathTooLong[] = "The path is too long, extracting process aborted!";
const char kMsgCommandTooLong[] = "The command line is too long, process aborted!";

void WriteFlashResult(const char* value)
{
    g_pszFlashResult = value;
    if (g_szResultFile[0]) WritePrivateProfileStringA("FLASHBIOS", "FlashResult", value, g_szResultFile);
}

void ErrorBox(const char* text)
{
    MessageBoxA(NULL, text, g_szTitle, MB_ICONERROR);
}
