/* runstate.cpp -- the state shared by the set-up and the worker, and the
 * result file and message boxes written through it */
#include "runstate.h"

#include "fsutil.h"

wchar_t g_szResultFile[MAX_PATH];
HINSTANCE g_hInstance;
char g_szTitle[200];
SetInfo setinfo;
DWORD g_dwOption;
wchar_t g_szTargetDir[MAX_PATH];
std::atomic<int> g_bAbort{0};
BOOL g_bTargetPicked;
std::atomic<const char*> g_pszFlashResult{nullptr};
std::atomic<int> g_bExtractedOnly{0};
std::atomic<int> g_nBoxesUp{0};
std::atomic<int> g_bFlashStarted{0};

const char kMsgPathTooLong[] = "The path is too long, extracting process aborted!";
const char kMsgCommandTooLong[] = "The command line is too long, process aborted!";
const char kMsgPathUnreadable[] = "The folder path holds characters the flash utility can not read, process aborted!";

static void WriteResultKey(const char* key, const wchar_t* value)
{
    wchar_t name[32];
    if (g_szResultFile[0] && MultiByteToWideChar(CP_ACP, 0, key, -1, name, 32) > 0)
        WritePrivateProfileStringW(L"FLASHBIOS", name, value, g_szResultFile);
}

void WriteFlashResult(const char* value)
{
    g_pszFlashResult = value;
    wchar_t text[8];
    if (MultiByteToWideChar(CP_ACP, 0, value, -1, text, 8) > 0) WriteResultKey("FlashResult", text);
}

void WriteFolderLeft(const char* key, const wchar_t* folder)
{
    /* The file is ANSI text: a folder whose name the code page lacks is
     * named as the tools would read it. */
    char readable[MAX_PATH];
    wchar_t text[MAX_PATH];
    if (ToolPathOf(folder, readable, sizeof readable) != TOOL_PATH_NONE &&
        MultiByteToWideChar(CP_ACP, 0, readable, -1, text, MAX_PATH) > 0)
        WriteResultKey(key, text);
    else
        WriteResultKey(key, folder);
}

int RunBox(const char* text, const char* caption, UINT type)
{
    g_nBoxesUp++;
    int answer = MessageBoxA(NULL, text, caption, type);
    g_nBoxesUp--;
    return answer;
}

void ErrorBox(const char* text)
{
    RunBox(text, g_szTitle, MB_ICONERROR);
}
