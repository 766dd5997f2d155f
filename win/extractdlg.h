/* extractdlg.h -- the application object and the main dialog */
#ifndef FLASHPACK_EXTRACTDLG_H
#define FLASHPACK_EXTRACTDLG_H

#include "framework/app.h"

class CExtractApp : public framework::App {
public:
    BOOL InitInstance() override;
    /* The exit status: RunExitStatus of how the run ended. */
    int ExitInstance() override;
};

class CExtractDlg : public framework::Dialog {
public:
    CExtractDlg();

    void DoDataExchange() override;
    BOOL OnInitDialog() override;

    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    LRESULT OnBrowse(WPARAM, LPARAM);
    LRESULT OnTimer(WPARAM id, LPARAM);
    LRESULT OnCancelMode(WPARAM, LPARAM);
    LRESULT OnShowStep(WPARAM, LPARAM step);

protected:
    const framework::MsgEntry* GetMessageMap() const override;

    HICON m_hIcon;
};

/* Opens the folder browser; the length of g_szTargetDir afterwards. */
int BrowseForTargetFolder(HWND owner);

#endif
