/* app.h -- the application object and the modal dialog of our own layer
 *
 * One global App-derived object per program.  The framework's WinMain hands
 * it the module and the command line, calls InitInstance, and ends the
 * process with what ExitInstance gives: by default the code of the last
 * WM_QUIT a modal loop met (0 when none).
 *
 * A Dialog is a modeless dialog driven by its own message loop (DoModal):
 * the loop ends when the dialog is ended (EndDialog, OnOK, OnCancel) or when
 * WM_QUIT arrives, whose code it hands to the application.  Not the
 * system's modal dialog: that one posts the WM_QUIT that ended it again,
 * and a message box shown after it on this thread would close at once,
 * unseen.  Messages reach the handlers through a table (the message map)
 * that each class declares.
 */
#ifndef FLASHPACK_FWAPP_H
#define FLASHPACK_FWAPP_H

#include <windows.h>

namespace framework {

class Dialog;

/* The framework's help command id, routed to App::OnHelp. */
enum { ID_HELP = 0xE146 };

class App {
public:
    App();
    virtual ~App();

    virtual BOOL InitInstance();
    /* Runs after InitInstance; its result is the process's exit status. */
    virtual int ExitInstance();
    virtual void OnHelp();

    /* The common controls (the progress bar among them) with the system look.
     * comctl32 is not one of the KnownDLLs, so it is loaded here, by name,
     * not imported: an import would be resolved before the program can keep
     * the loader out of its own folder.  Call it after that restriction. */
    void Enable3dControls();
    HICON LoadIcon(UINT id) const;

    HINSTANCE m_hInstance;
    const char* m_lpCmdLine;    /* the text after the program's own name (ArgumentsOf) */
    Dialog* m_pMainWnd;
    int m_nQuitCode;            /* wParam of the WM_QUIT that ended a modal loop */
    BOOL m_bQuitSeen;

    static App* Current();
};

class Dialog;
typedef LRESULT (Dialog::*MsgHandler)(WPARAM, LPARAM);

/* One row of a message map.  A WM_COMMAND row matches the control id and the
 * notification code; any other row matches the message alone. */
struct MsgEntry {
    UINT msg;
    UINT id;
    UINT code;
    MsgHandler fn;
};

#define FRAMEWORK_MSG(msg, cls, fn) {msg, 0, 0, static_cast<framework::MsgHandler>(&cls::fn)}
#define FRAMEWORK_COMMAND(id, code, cls, fn) {WM_COMMAND, id, code, static_cast<framework::MsgHandler>(&cls::fn)}
#define FRAMEWORK_END_MAP {0, 0, 0, nullptr}

class Dialog {
public:
    Dialog(UINT templateId, HWND parent = NULL);
    virtual ~Dialog();

    /* Runs the dialog until it is ended or WM_QUIT arrives.  Gives the code
     * passed to EndDialog, or -1 when the dialog could not be created or
     * the loop ended on WM_QUIT. */
    INT_PTR DoModal();

    virtual void DoDataExchange();
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(INT_PTR result);

    /* Window helpers. */
    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
    void SetDlgItemText(int id, const char* text) { ::SetDlgItemTextA(m_hWnd, id, text); }
    void SetIcon(HICON icon, BOOL big) { ::SendMessageA(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, (LPARAM)icon); }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(RECT* r) const { ::GetClientRect(m_hWnd, r); }
    LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) { return ::SendMessageA(m_hWnd, msg, w, l); }
    /* Centres on the owner, or on the work area of the screen without one. */
    void CenterWindow();

    /* The original dialog procedure's handling of the message in progress. */
    LRESULT Default();

protected:
    virtual const MsgEntry* GetMessageMap() const;

    HWND m_hWnd;
    HWND m_hParent;
    UINT m_nTemplate;

private:
    static INT_PTR CALLBACK InitProc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT Dispatch(HWND wnd, UINT msg, WPARAM w, LPARAM l);

    WNDPROC m_oldProc;
    BOOL m_bEnded;
    INT_PTR m_nResult;
    HWND m_curWnd;              /* the message in progress, for Default */
    UINT m_curMsg;
    WPARAM m_curW;
    LPARAM m_curL;
};

/* A paint context for the duration of one WM_PAINT. */
class PaintDC {
public:
    explicit PaintDC(HWND wnd) : m_hWnd(wnd) { m_hDC = ::BeginPaint(wnd, &m_ps); }
    ~PaintDC() { ::EndPaint(m_hWnd, &m_ps); }
    PaintDC(const PaintDC&) = delete;
    PaintDC& operator=(const PaintDC&) = delete;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }

private:
    HWND m_hWnd;
    HDC m_hDC;
    PAINTSTRUCT m_ps;
};

}  // namespace framework

#endif
