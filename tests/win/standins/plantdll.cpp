/* plantdll.cpp -- a comctl32.dll planted beside a program, as a download
 * folder may hold one.  Loaded, it says so in C:\fptest\planted.log (which
 * program took it); its functions do nothing. */
#include <windows.h>

#include <string.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char line[MAX_PATH + 16] = "loaded=";
    GetModuleFileNameA(NULL, line + 7, MAX_PATH);
    strcat(line, "\n");
    /* Plain system calls: the loader lock is held here. */
    HANDLE f = CreateFileA("C:\\fptest\\planted.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD done;
        WriteFile(f, line, (DWORD)strlen(line), &done, NULL);
        CloseHandle(f);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI InitCommonControlsEx(const void*) { return FALSE; }
extern "C" __declspec(dllexport) void WINAPI InitCommonControls() {}
