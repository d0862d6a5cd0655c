#include "win/Win32DialogWindow.h"

#include "app/ControlIds.h"
#include "gui/ControlNames.h"
#include "win/Win32AccessibleNames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace accessible = kendral::win::accessible;
namespace names = kendral::gui::names;
namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;

namespace {

// The owner over which this thread's next message box is placed (a CBT hook moves the
// box there as it is activated).
thread_local HWND t_boxOwner = nullptr;
// Non-null only while MessageBox has its hook installed on this thread.
thread_local HHOOK t_boxHook = nullptr;

// The system calls this before it activates a window of the thread, with that window in wParam.
// The box is placed once: clearing t_boxOwner afterwards keeps a later activation from moving a
// box the user has dragged away.
LRESULT CALLBACK PlaceBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && t_boxOwner) {
        HWND box = reinterpret_cast<HWND>(wParam);
        char cls[16] = {};
        ::GetClassNameA(box, cls, sizeof cls);
        // "#32770" is the class of dialog boxes, message boxes included; the owner test leaves out
        // those that belong to another window.
        if (std::string(cls) == "#32770" && ::GetWindow(box, GW_OWNER) == t_boxOwner) {
            RECT owner{};
            RECT rect{};
            ::GetWindowRect(t_boxOwner, &owner);
            ::GetWindowRect(box, &rect);
            const int w = rect.right - rect.left;
            const int h = rect.bottom - rect.top;
            // With an owner from 100 to 900 and a box 300 wide, x is (100 + 900 - 300) / 2 = 350,
            // so both have their middle at 500.
            int x = (owner.left + owner.right - w) / 2;
            int y = (owner.top + owner.bottom - h) / 2;
            MONITORINFO info{};
            info.cbSize = sizeof(info);
            ::GetMonitorInfoA(::MonitorFromWindow(t_boxOwner, MONITOR_DEFAULTTONEAREST), &info);
            x = std::max<int>(info.rcWork.left, std::min<int>(x, info.rcWork.right - w));
            y = std::max<int>(info.rcWork.top, std::min<int>(y, info.rcWork.bottom - h));
            ::SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            t_boxOwner = nullptr;
        }
    }
    return ::CallNextHookEx(t_boxHook, code, wParam, lParam);
}

std::string WindowText(HWND w) {
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(w)) + 1, '\0');
    const int n = ::GetWindowTextA(w, text.data(), static_cast<int>(text.size()));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

} // namespace

// Gives the program's file name without its folder and last extension: "C:\x\tool.v2.exe" gives
// "tool.v2". A name whose only dot is its first character is kept whole.
std::string ExecutableName() {
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            return "kendral";
        }
        // A length equal to the buffer size means the path was cut off, so the buffer is doubled
        // and the path asked for again.
        if (n < buf.size()) {
            std::string path(buf.data(), n);
            const auto slash = path.find_last_of("\\/");
            std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            const auto dot = name.find_last_of('.');
            return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        }
        buf.resize(buf.size() * 2);
    }
}

Win32DialogWindow::Win32DialogWindow(std::string caption) : m_caption(std::move(caption)) {}

void Win32DialogWindow::Attach(HWND dialog) {
    m_hwnd = dialog;
    m_queue.Attach(dialog);
    // The status label has no identifier of its own (-1, stored as 0xFFFF).
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        const int id = ::GetDlgCtrlID(child);
        if (id == -1 || id == 0xFFFF) {
            m_status = child;
            break;
        }
    }
    // The mirrors start from the boxes' state in the dialog, so a worker that calls GetCheck
    // before any click reads the right value.
    m_autoConnect = ::IsDlgButtonChecked(dialog, ctl::kAutoConnect) == BST_CHECKED;
    m_recoveryMode = ::IsDlgButtonChecked(dialog, ctl::kRecoveryMode) == BST_CHECKED;
}

HWND Win32DialogWindow::Control(int id) const {
    if (!m_hwnd) {
        return nullptr;
    }
    return id == ctl::kStatus ? m_status : ::GetDlgItem(m_hwnd, id);
}

std::atomic<bool>* Win32DialogWindow::CheckState(int id) {
    if (id == ctl::kAutoConnect) {
        return &m_autoConnect;
    }
    if (id == ctl::kRecoveryMode) {
        return &m_recoveryMode;
    }
    return nullptr;
}

// Brings the mirror of a check box up to date with the control; identifiers without a mirror are
// ignored.
void Win32DialogWindow::NoteCheck(int id) {
    if (auto* state = CheckState(id)) {
        *state = ::IsDlgButtonChecked(m_hwnd, id) == BST_CHECKED;
    }
}

void Win32DialogWindow::SetDlgItemText(int id, const std::string& text) {
    m_queue.Post([this, id, text] {
        HWND c = Control(id);
        // The watcher writes the connection state on every pass: only a change of
        // text is written, and announced to readers.
        if (!c || WindowText(c) == text) {
            return;
        }
        ::SetWindowTextA(c, text.c_str());
        const names::ControlName* n = names::Find(id);
        if (n && n->role == names::Role::Status) {
            accessible::AnnounceChange(c);
        }
    });
}

void Win32DialogWindow::SetDlgItemInt(int id, unsigned value) {
    SetDlgItemText(id, std::to_string(value));
}

void Win32DialogWindow::EnableWindow(int id, bool enable) {
    m_queue.Post([this, id, enable] {
        if (HWND c = Control(id)) {
            // The focus has to be looked up before the control is disabled, as it may have moved
            // elsewhere afterwards.
            if (!enable && ::GetFocus() == c) {
                m_focusBeforeDisable = c;
            }
            ::EnableWindow(c, enable ? TRUE : FALSE);
            KeepFocusOnButtons(c, enable);
        }
    });
}

void Win32DialogWindow::KeepFocusOnButtons(HWND control, bool enable) {
    if (!enable || !m_hwnd || control != m_focusBeforeDisable) {
        return;
    }
    m_focusBeforeDisable = nullptr;
    // While the button was disabled the dialog manager may have put the focus on the
    // next control that takes it, the read-only file-name edit (its text selected),
    // or nowhere.
    HWND focus = ::GetFocus();
    if (!focus || focus == m_hwnd || focus == Control(ctl::kFileName) ||
        !::IsWindowEnabled(focus) || !::IsChild(m_hwnd, focus)) {
        if (focus == Control(ctl::kFileName)) {
            ::SendMessageA(focus, EM_SETSEL, 0, 0);
        }
        ::SendMessageA(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    }
}

bool Win32DialogWindow::KeepsFocusForButton() const {
    return m_focusBeforeDisable && ::IsWindow(m_focusBeforeDisable) &&
           !::IsWindowEnabled(m_focusBeforeDisable);
}

void Win32DialogWindow::RefuseClose() {
    if (m_refusalSound) {
        m_refusalSound();
    } else {
        ::MessageBeep(MB_ICONWARNING);
    }
}

bool Win32DialogWindow::GetCheck(int id) {
    // The window's thread asks the control itself. Other threads read the mirror and so do not
    // wait for the dialog; for an identifier without one they get false.
    if (m_queue.OnUiThread() && m_hwnd) {
        return ::IsDlgButtonChecked(m_hwnd, id) == BST_CHECKED;
    }
    const auto* state = CheckState(id);
    return state && state->load();
}

void Win32DialogWindow::SetCheck(int id, bool checked) {
    // The mirror is set before the call is queued, so a worker reads back its own change at once.
    if (auto* state = CheckState(id)) {
        *state = checked;
    }
    m_queue.Post([this, id, checked] {
        ::CheckDlgButton(m_hwnd, id, checked ? BST_CHECKED : BST_UNCHECKED);
    });
}

void Win32DialogWindow::SetProgressRange(int lower, int upper) {
    m_queue.Post([this, lower, upper] {
        ::SendDlgItemMessageA(m_hwnd, ctl::kProgress, PBM_SETRANGE32, static_cast<WPARAM>(lower),
                              static_cast<LPARAM>(upper));
        AnnounceProgress();
    });
}

void Win32DialogWindow::SetProgressPos(int pos) {
    m_queue.Post([this, pos] {
        ::SendDlgItemMessageA(m_hwnd, ctl::kProgress, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
        AnnounceProgress();
    });
}

void Win32DialogWindow::AnnounceProgress() {
    HWND bar = Control(ctl::kProgress);
    if (!bar || !accessible::ProgressNeedsValueEvents()) {
        return;
    }
    // A reader hears the bar's value as a percentage: one event for each new one, not
    // for each of the thousands of positions of a download.
    const auto low = static_cast<long long>(::SendMessageA(bar, PBM_GETRANGE, TRUE, 0));
    const auto high = static_cast<long long>(::SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
    const auto pos = static_cast<long long>(::SendMessageA(bar, PBM_GETPOS, 0, 0));
    const int percent = high > low ? static_cast<int>((pos - low) * 100 / (high - low)) : 0;
    if (percent != m_progressPercent) {
        const bool first = m_progressPercent < 0;
        m_progressPercent = percent;
        if (!first) {
            accessible::AnnounceValue(bar);
        }
    }
}

// Greying SC_CLOSE in the system menu also disables the close button in the caption.
void Win32DialogWindow::EnableCloseCommand(bool enable) {
    m_queue.Post([this, enable] {
        ::EnableMenuItem(::GetSystemMenu(m_hwnd, FALSE), SC_CLOSE,
                         MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    });
}

int Win32DialogWindow::MessageBox(const std::string& text, unsigned style) {
    // Stays the answer when the closed queue refuses the call, so callers see a cancelled box.
    int answer = mb::kIdCancel;
    m_queue.RunAndWait([&] {
        // Owned by the dialog and placed over it (the system centres a box on the
        // screen).
        t_boxOwner = m_hwnd;
        // The hook covers this thread only and is removed once the box is answered. If it cannot
        // be installed, the box still appears, at the system's own position.
        t_boxHook = ::SetWindowsHookExA(WH_CBT, &PlaceBox, nullptr, ::GetCurrentThreadId());
        answer = ::MessageBoxA(m_hwnd, text.c_str(), m_caption.c_str(), style);
        if (t_boxHook) {
            ::UnhookWindowsHookEx(t_boxHook);
            t_boxHook = nullptr;
        }
        t_boxOwner = nullptr;
    });
    return answer;
}

void Win32DialogWindow::SendCommand(int id) {
    m_queue.RunAndWait([&] {
        if (m_command) {
            m_command(id);
        }
    });
}

std::optional<std::string> Win32DialogWindow::ChooseFile(const std::string& filter) {
    // "name(*.x)|*.x|" becomes the double-NUL list of the common dialog; the dialog
    // starts with the first pattern as the file name ("*.x") and "x" as the default
    // extension.
    const FileFilter parts = SplitFilter(filter);
    // Remains empty when the user cancels or the queue refuses the call.
    std::optional<std::string> chosen;
    m_queue.RunAndWait([&] {
        // A chooser that has been set takes the place of the common dialog and gets the filter in
        // its original form with bars.
        if (m_fileChooser) {
            chosen = m_fileChooser(filter);
            return;
        }
        std::vector<char> file(32768, '\0');
        // At most size - 1 characters are copied into the zeroed buffer, so the initial name is
        // terminated.
        parts.pattern.copy(file.data(), std::min(parts.pattern.size(), file.size() - 1));
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof(ofn);
        ofn.hwndOwner = m_hwnd;
        ofn.lpstrFilter = parts.list.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = static_cast<DWORD>(file.size());
        ofn.lpstrDefExt = parts.extension.empty() ? nullptr : parts.extension.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
        if (::GetOpenFileNameA(&ofn)) {
            chosen = std::string(file.data());
        }
    });
    return chosen;
}

// For "Image(*.bin)|*.bin|" the bars become NULs and one more is added to end the list, the
// pattern is "*.bin" and the extension "bin". A filter without a bar leaves the pattern and the
// extension empty.
Win32DialogWindow::FileFilter Win32DialogWindow::SplitFilter(const std::string& filter) {
    FileFilter parts;
    parts.list = filter;
    for (char& c : parts.list) {
        if (c == '|') {
            c = '\0';
        }
    }
    parts.list.push_back('\0');
    const auto bar = filter.find('|');
    if (bar != std::string::npos) {
        // Stops at a semicolon too, so "*.a;*.b" gives only "*.a".
        const auto end = filter.find_first_of("|;", bar + 1);
        parts.pattern = filter.substr(bar + 1, end == std::string::npos ? end : end - bar - 1);
        const auto dot = parts.pattern.rfind('.');
        // A wildcard after the last dot, as in "*.*", is no usable default extension, so none is
        // set.
        if (dot != std::string::npos &&
            parts.pattern.find_first_of("*?", dot) == std::string::npos) {
            parts.extension = parts.pattern.substr(dot + 1);
        }
    }
    return parts;
}

void Win32DialogWindow::EndProcess(int exitCode) {
    // At once: the dialog is not ended, the worker threads are cut off.
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(exitCode));
}
