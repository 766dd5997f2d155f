/* ccimport.cpp -- a program that imports comctl32 as most programs do: the
 * Wine test plants a comctl32.dll beside it to show that the plant is
 * taken where the loader resolves such an import. */
#include <windows.h>

#include <commctrl.h>

int main()
{
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
    return InitCommonControlsEx(&icc) ? 0 : 1;
}
