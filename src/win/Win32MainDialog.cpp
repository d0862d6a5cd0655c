#include "win/Win32MainDialog.h"

#include "app/ControlIds.h"
#include "win/Win32AccessibleNames.h"
#include "win/resource.h"

#include <algorithm>

namespace accessible = kendral::win::accessible;
namespace ctl = kendral::app::ctl;

namespace {

// The main dialog of this thread, whose Enter and Escape keys the filter swallows.
thread_local HWND t_keyDialog = nullptr;

void AddStyle(HWND control, LONG_PTR style) {
    if (control) {
        ::SetWindowLongPtrA(control, GWL_STYLE, ::GetWindowLongPtrA(control, GWL_STYLE) | style);
    }
}

int LineHeight(HWND control) {
    HDC dc = ::GetDC(control);
    HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0)));
    TEXTMETRICA tm{};
    ::GetTextMetricsA(dc, &tm);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return tm.tmHeight;
}

RECT RectIn(HWND dialog, HWND control) {
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The edition label's line (18 pixels of the fonts table) is taller than its 8 units,
// and its lower part lies over the top of the connection frame (1022), which is above
// it in the z-order: a static draws its text beyond its window, and a repaint of the
// frame erased the lower rows of the letters, which the label, not itself
// invalidated, did not draw again. The label is made as high as its line (down to the
// frame's top line, which it would otherwise paint over) and put above the frame,
// whose painting is clipped by its siblings above it.
void FitEditionLabel(HWND dialog) {
    HWND edition = ::GetDlgItem(dialog, ctl::kEdition);
    HWND frame = ::GetDlgItem(dialog, ctl::kGroupConnection);
    if (!edition || !frame) {
        return;
    }
    const RECT label = RectIn(dialog, edition);
    const int frameLine = RectIn(dialog, frame).top + LineHeight(frame) / 2 - 1;
    const int height = std::max<int>(label.bottom - label.top,
                                     std::min<int>(LineHeight(edition), frameLine - label.top));
    ::SetWindowPos(edition, ::GetWindow(frame, GW_HWNDPREV), 0, 0, label.right - label.left, height,
                   SWP_NOMOVE | SWP_NOACTIVATE);
    AddStyle(frame, WS_CLIPSIBLINGS);
}

} // namespace

Win32MainDialog::Win32MainDialog(HINSTANCE instance)
    : m_instance(instance), m_window(ExecutableName()), m_dlg(m_window) {
    m_hIcon = ::LoadIconA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME));
    m_hIconSmall = static_cast<HICON>(::LoadImageA(
        instance, MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
        ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    m_window.SetCommandHandler([this](int id) { m_dlg.OnCommand(id); });
}

Win32MainDialog::~Win32MainDialog() {
    m_dlg.Shutdown();
    if (m_keyHook) {
        ::UnhookWindowsHookEx(m_keyHook);
    }
    if (m_hIconSmall) {
        ::DestroyIcon(m_hIconSmall);
    }
}

int Win32MainDialog::DoModal() {
    // The dialog manager sees every message of the modal loops of this thread after
    // this filter: the main dialog's, and those of its message boxes and file dialog.
    m_keyHook = ::SetWindowsHookExA(WH_MSGFILTER, &KeyFilter, nullptr, ::GetCurrentThreadId());
    ::DialogBoxParamA(m_instance, MAKEINTRESOURCEA(IDD_KENDRAL_DIALOG), nullptr, &DialogProc,
                      reinterpret_cast<LPARAM>(this));
    t_keyDialog = nullptr;
    if (m_keyHook) {
        ::UnhookWindowsHookEx(m_keyHook);
        m_keyHook = nullptr;
    }
    return m_script ? m_script->ExitCode() : 0;
}

bool Win32MainDialog::SwallowsKey(HWND dialog, const MSG& msg) {
    if (!dialog || msg.message != WM_KEYDOWN ||
        (msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE)) {
        return false;
    }
    // Only the main dialog: a message box or the file dialog is a window of its own
    // (owned by the dialog, not a child of it) and answers Enter and Escape as usual.
    return msg.hwnd == dialog || ::IsChild(dialog, msg.hwnd);
}

LRESULT CALLBACK Win32MainDialog::KeyFilter(int code, WPARAM wParam, LPARAM lParam) {
    if (code >= 0 && SwallowsKey(t_keyDialog, *reinterpret_cast<const MSG*>(lParam))) {
        return 1; // Enter presses no button and Escape does not close the dialog
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

INT_PTR CALLBACK Win32MainDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    }
    auto* self = reinterpret_cast<Win32MainDialog*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
    return self ? self->OnMessage(hwnd, msg, wParam, lParam) : FALSE;
}

INT_PTR Win32MainDialog::OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        return OnInitDialog(hwnd);
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_CLOSE:
        // The close box and Alt+F4; refused while a download holds the port, with the
        // system's warning sound.
        if (m_dlg.m_bDownloading == 0) {
            End(hwnd);
        } else {
            m_window.RefuseClose();
        }
        return TRUE;
    case WM_NCLBUTTONDOWN:
        // A click on the greyed close box reaches no command: it is heard all the same.
        if (wParam == HTCLOSE && m_dlg.m_bDownloading != 0) {
            m_window.RefuseClose();
        }
        return FALSE;
    case WM_DPICHANGED:
        // Moved to a monitor of another scale: the layout and the fonts at its dpi.
        m_layout.Apply(hwnd, LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        m_fonts.Apply(hwnd, m_window.Control(ctl::kStatus), m_layout.Scale());
        FitEditionLabel(hwnd);
        return TRUE;
    case WM_SETFOCUS:
        // The dialog is active again (a message box has closed) while the button that
        // had the focus is still disabled: the dialog keeps the focus until the button
        // gets it back, instead of its first enabled control.
        return m_window.KeepsFocusForButton() ? TRUE : FALSE;
    case WM_PAINT:
        return OnPaint(hwnd);
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_TIMER:
        if (wParam == ScriptRunner::kTimerId && m_script) {
            m_script->OnTimer();
            return TRUE;
        }
        return FALSE;
    case UiThreadQueue::kMessage:
        m_window.Queue().RunPending();
        return TRUE;
    default:
        (void)lParam;
        return FALSE;
    }
}

BOOL Win32MainDialog::OnInitDialog(HWND hwnd) {
    t_keyDialog = hwnd;
    m_window.Attach(hwnd);
    ::SendMessageA(hwnd, WM_SETICON, ICON_SMALL,
                   reinterpret_cast<LPARAM>(m_hIconSmall ? m_hIconSmall : m_hIcon));
    ::SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    // The database stamps (1008, 1010) overlap the lower edge of the version fields
    // above them, where the placeholders "___." and "___" draw their underscores, and
    // being later in the template they paint over it. Each stamp is clipped by the
    // windows above it, and is moved up, right under the last of those fields, so that
    // the fields are above it and its group box (which covers it whole) below it.
    const auto stackUnder = [&](int stamp, int field) {
        HWND s = m_window.Control(stamp);
        AddStyle(s, WS_CLIPSIBLINGS);
        ::SetWindowPos(s, m_window.Control(field), 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    };
    stackUnder(ctl::kDeviceDb, ctl::kDeviceDsp); // after 1006, 1007, 1011
    stackUnder(ctl::kFileDb, ctl::kFileDsp);     // after 1009, 1019, 1020
    // The edition label keeps its text on one line (its font is made to fit, below).
    AddStyle(m_window.Control(ctl::kEdition), SS_LEFTNOWORDWRAP);
    // The template's layout at the window's dpi, made smaller where it would not fit
    // the monitor's work area, centred there; the fonts at the same scale.
    m_layout.Capture(hwnd);
    m_layout.Apply(hwnd, Win32DialogLayout::DpiOf(hwnd), nullptr);
    m_fonts.Apply(hwnd, m_window.Control(ctl::kStatus), m_layout.Scale());
    FitEditionLabel(hwnd);
    m_annotations = accessible::Annotate(hwnd, [this](int id) { return m_window.Control(id); });
    m_script = ScriptRunner::FromEnvironment(
        m_window, [this](int id) { m_dlg.OnCommand(id); },
        [this, hwnd] { ::PostMessageA(hwnd, WM_CLOSE, 0, 0); });
    m_dlg.OnInitDialog();
    if (m_script) {
        m_script->Start();
    }
    return TRUE; // the focus goes to the first control, "Open"
}

void Win32MainDialog::OnCommand(WORD id, WORD code) {
    if (code != BN_CLICKED) {
        // The file-name edit's change notification: the dialog re-parses the package
        // itself whenever it sets that text.
        return;
    }
    switch (id) {
    case ctl::kAutoConnect:
    case ctl::kRecoveryMode:
        m_window.NoteCheck(id);
        if (id == ctl::kAutoConnect) {
            m_dlg.OnCommand(id);
        }
        break;
    case ctl::kOpen:
    case ctl::kStartDownload:
    case ctl::kClose:
    case ctl::kReadVersion:
        m_dlg.OnCommand(id);
        break;
    default:
        break; // IDOK and IDCANCEL: Enter and Escape do nothing
    }
}

bool Win32MainDialog::OnPaint(HWND hwnd) {
    if (!::IsIconic(hwnd)) {
        return false; // the dialog paints itself
    }
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(hwnd, &ps);
    ::SendMessageA(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cxIcon = ::GetSystemMetrics(SM_CXICON);
    const int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rect{};
    ::GetClientRect(hwnd, &rect);
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(hwnd, &ps);
    return true;
}

void Win32MainDialog::End(HWND hwnd) {
    m_window.Close();
    m_dlg.Shutdown();
    ::EndDialog(hwnd, IDCANCEL);
}
