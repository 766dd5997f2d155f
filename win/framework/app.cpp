/* app.cpp -- application object, modal loop and message dispatch */
#include "app.h"

#include <commctrl.h>

#include "cmdline.h"

namespace framework {

// Set by the App constructor and read by WinMain, DoModal and Dispatch to reach the one
// application object.
static App* g_pApp;

App::App() : m_hInstance(NULL), m_lpCmdLine(nullptr), m_pMainWnd(nullptr),
             m_nQuitCode(0), m_bQuitSeen(FALSE)
{
    // A global App object runs this during static initialisation, so the pointer is set before
    // WinMain asks for it. A second App would replace the first.
    g_pApp = this;
}

App::~App() {}

App* App::Current() { return g_pApp; }

BOOL App::InitInstance() { return FALSE; }

int App::ExitInstance() { return m_nQuitCode; }

void App::OnHelp() {}  /* the program ships no help file */

void App::Enable3dControls()
{
    typedef BOOL(WINAPI * InitControls)(const INITCOMMONCONTROLSEX*);
    HMODULE lib = ::LoadLibraryA("comctl32.dll");
    // If the library or the export is missing, init stays null and the call below is skipped
    // without an error. The library is not released here, so the control classes stay registered.
    InitControls init = lib ? (InitControls)(void*)::GetProcAddress(lib, "InitCommonControlsEx") : nullptr;
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    if (init) init(&icc);
}

HICON App::LoadIcon(UINT id) const
{
    return ::LoadIconA(m_hInstance, MAKEINTRESOURCEA(id));
}

Dialog::Dialog(UINT templateId, HWND parent)
    : m_hWnd(NULL), m_hParent(parent), m_nTemplate(templateId), m_oldProc(nullptr),
      m_bEnded(FALSE), m_nResult(-1), m_curWnd(NULL), m_curMsg(0), m_curW(0), m_curL(0) {}

Dialog::~Dialog()
{
    // By now the derived part is gone and GetMessageMap gives the empty base table, so messages
    // sent during this destruction reach no derived handler.
    if (m_hWnd) ::DestroyWindow(m_hWnd);
}

INT_PTR Dialog::DoModal()
{
    App* app = App::Current();
    // Reset before the window is created: OnInitDialog runs inside CreateDialogParamA and may
    // already call EndDialog, in which case the loop below never starts.
    m_bEnded = FALSE;
    m_nResult = -1;
    HWND wnd = ::CreateDialogParamA(app->m_hInstance, MAKEINTRESOURCEA(m_nTemplate), m_hParent,
                                    InitProc, (LPARAM)this);
    if (wnd == NULL) return -1;
    MSG msg;
    while (!m_bEnded) {
        // No window filter, so the loop also serves the thread's other windows and sees WM_QUIT,
        // which belongs to no window.
        BOOL got = ::GetMessageA(&msg, NULL, 0, 0);
        if (got == 0) {              /* WM_QUIT: the run is over */
            app->m_nQuitCode = (int)msg.wParam;
            app->m_bQuitSeen = TRUE;
            m_nResult = -1;
            break;
        }
        if (got == -1) break;
        /* Tab, Enter and Esc as in a modal dialog: Esc is the Cancel
         * command, which ends the run. */
        if (m_hWnd && ::IsDialogMessageA(m_hWnd, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    if (m_hWnd) {
        HWND h = m_hWnd;
        // Cleared first, so handlers that run during destruction find no window in m_hWnd.
        // Dispatch and Default still work, as they use the handle that came with the message.
        m_hWnd = NULL;
        ::DestroyWindow(h);
    }
    return m_nResult;
}

void Dialog::DoDataExchange() {}

BOOL Dialog::OnInitDialog()
{
    DoDataExchange();
    return TRUE;
}

void Dialog::OnOK() { EndDialog(IDOK); }
void Dialog::OnCancel() { EndDialog(IDCANCEL); }

void Dialog::EndDialog(INT_PTR result)
{
    // Result and flag are set before the post. Called from a sent message, this would otherwise
    // leave GetMessageA waiting, since it handles sent messages without returning.
    m_nResult = result;
    m_bEnded = TRUE;
    ::PostMessageA(m_hWnd, WM_NULL, 0, 0);  /* wake the loop */
}

void Dialog::CenterWindow()
{
    RECT r, area;
    ::GetWindowRect(m_hWnd, &r);
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    if (owner) ::GetWindowRect(owner, &area);
    else ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    int w = r.right - r.left, h = r.bottom - r.top;
    // Half the spare width on each side: an area from 0 to 1920 and a dialog 400 wide give x =
    // 760. A dialog wider than the area starts left of it.
    int x = area.left + (area.right - area.left - w) / 2;
    int y = area.top + (area.bottom - area.top - h) / 2;
    ::SetWindowPos(m_hWnd, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

const MsgEntry* Dialog::GetMessageMap() const
{
    static const MsgEntry none[] = {FRAMEWORK_END_MAP};
    return none;
}

LRESULT Dialog::Default()
{
    return ::CallWindowProcA(m_oldProc, m_curWnd, m_curMsg, m_curW, m_curL);
}

/* The dialog procedure only sees WM_INITDIALOG: it then subclasses the
 * window, so that every later message passes the message map first. */
INT_PTR CALLBACK Dialog::InitProc(HWND wnd, UINT msg, WPARAM, LPARAM l)
{
    // The original procedure still calls this one after the subclassing; FALSE leaves it to its
    // default handling.
    if (msg != WM_INITDIALOG) return FALSE;
    Dialog* self = (Dialog*)l;
    self->m_hWnd = wnd;
    ::SetWindowLongPtrA(wnd, GWLP_USERDATA, (LONG_PTR)self);
    // The object pointer must already be in GWLP_USERDATA here, because WndProc reads it from its
    // first message on.
    self->m_oldProc = (WNDPROC)::SetWindowLongPtrA(wnd, GWLP_WNDPROC, (LONG_PTR)WndProc);
    return self->OnInitDialog();
}

LRESULT CALLBACK Dialog::WndProc(HWND wnd, UINT msg, WPARAM w, LPARAM l)
{
    Dialog* self = (Dialog*)::GetWindowLongPtrA(wnd, GWLP_USERDATA);
    if (msg == WM_NCDESTROY) {   /* the window's last message: let it go */
        WNDPROC old = self->m_oldProc;
        ::SetWindowLongPtrA(wnd, GWLP_WNDPROC, (LONG_PTR)old);
        ::SetWindowLongPtrA(wnd, GWLP_USERDATA, 0);
        // Keeps the destructor and DoModal from destroying the window a second time.
        self->m_hWnd = NULL;
        return ::CallWindowProcA(old, wnd, msg, w, l);
    }
    return self->Dispatch(wnd, msg, w, l);
}

LRESULT Dialog::Dispatch(HWND wnd, UINT msg, WPARAM w, LPARAM l)
{
    // A handler may cause another message to be dispatched before it returns. Saving and restoring
    // these four fields lets a later Default in the outer handler still pass on its own message.
    HWND saveWnd = m_curWnd;
    UINT saveMsg = m_curMsg;
    WPARAM saveW = m_curW;
    LPARAM saveL = m_curL;
    m_curWnd = wnd;
    m_curMsg = msg;
    m_curW = w;
    m_curL = l;
    LRESULT r = 0;
    BOOL handled = FALSE;
    // The first matching row wins, and the row with a null fn ends the table.
    for (const MsgEntry* e = GetMessageMap(); e->fn; e++) {
        if (e->msg != msg) continue;
        if (msg == WM_COMMAND && (e->id != LOWORD(w) || e->code != HIWORD(w))) continue;
        r = (this->*(e->fn))(w, l);
        handled = TRUE;
        break;
    }
    // Reached only when no row matched, so a map entry for IDOK or IDCANCEL replaces the virtual
    // OnOK or OnCancel.
    if (!handled && msg == WM_COMMAND && HIWORD(w) == BN_CLICKED) {
        switch (LOWORD(w)) {
        case IDOK: OnOK(); handled = TRUE; break;
        case IDCANCEL: OnCancel(); handled = TRUE; break;
        case ID_HELP: App::Current()->OnHelp(); handled = TRUE; break;
        }
    }
    if (!handled) r = Default();
    m_curWnd = saveWnd;
    m_curMsg = saveMsg;
    m_curW = saveW;
    m_curL = saveL;
    return r;
}

}  // namespace framework

/* The program's entry: the global application object is already built.
 * The command line is the process's own, not the C runtime's cut of it. */
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    framework::App* app = framework::App::Current();
    if (app == nullptr) return 1;
    app->m_hInstance = instance;
    app->m_lpCmdLine = framework::ArgumentsOf(::GetCommandLineA());
    // The result is not looked at: ExitInstance runs and sets the exit status either way.
    app->InitInstance();
    return app->ExitInstance();
}
