/*
 * Plays a text script against the main dialog. The lines come from a file named in an environment
 * variable, and a timer carries them out in order: a finished line lets the next one run in the
 * same tick, a waiting one is tried again on the next tick. A modal-dialog hook records the dialog
 * opened last, so that lines can wait for it, answer it or include it in a screenshot. A failed
 * line sets the exit code, drops the remaining lines and closes the dialog.
 */
#include "gui/ScriptDriver.h"

#include "app/ControlIds.h"
#include "gui/WxDialogWindow.h"

#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/time.h>
#include <wx/utils.h>

// After <wx/msgdlg.h>, which it needs.
#include <wx/generic/msgdlgg.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>

using kendral::app::CFWUpdateManagerDlg;

namespace ctl = kendral::app::ctl;

namespace {

// The limit holds for one line, not for the whole script, and covers sleep too: "sleep 150000"
// times out.
constexpr long long kWaitLimitMs = 120000;
constexpr int kTickMs = 50;

// Skips the white space before the argument but keeps any after it, so trailing blanks in a script
// line count.
std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in >> std::ws, rest);
    return rest;
}

} // namespace

std::unique_ptr<ScriptDriver> ScriptDriver::FromEnvironment(WxDialogWindow& window,
                                                            CFWUpdateManagerDlg&) {
    const char* path = std::getenv(kEnvironmentVariable);
    if (!path || !*path) {
        return nullptr;
    }
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "kendral: cannot read the script %s\n", path);
        return nullptr;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() != '#') {
            lines.push_back(line);
        }
    }
    return std::make_unique<ScriptDriver>(window, std::move(lines));
}

ScriptDriver::ScriptDriver(WxDialogWindow& window, std::vector<std::string> lines)
    : m_window(window), m_lines(std::move(lines)), m_timer(this) {
    Register();
    // Each path set by "choose" answers one file request and is then cleared; a request without
    // one gets no file. The callback holds this, so the destructor must remove it while the window
    // still exists.
    m_window.SetFileChooser([this](const std::string&) -> std::optional<std::string> {
        if (m_nextChoice.empty()) {
            return std::nullopt;
        }
        return std::exchange(m_nextChoice, std::string());
    });
    Bind(wxEVT_TIMER, &ScriptDriver::OnTimer, this);
    m_timer.Start(kTickMs);
}

ScriptDriver::~ScriptDriver() {
    m_timer.Stop();
    m_window.SetFileChooser(nullptr);
    Unregister();
}

int ScriptDriver::Enter(wxDialog* dialog) {
    m_openBox = dialog;
    return wxID_NONE; // shown as usual
}

void ScriptDriver::Exit(wxDialog* dialog) {
    if (m_openBox == dialog) {
        m_openBox = nullptr;
    }
}

void ScriptDriver::OnTimer(wxTimerEvent&) {
    // Ticks also arrive inside message boxes and file dialogs that a step opened: the
    // line is taken before it is carried out, so the next one can answer the box.
    while (m_next < m_lines.size()) {
        const std::size_t index = m_next;
        // A negative value means that no line is being timed. Retries keep the first try's start,
        // from which both the limit and "sleep" count.
        if (m_waitStart < 0) {
            m_waitStart = wxGetLocalTimeMillis().GetValue();
        }
        ++m_next;
        if (!Step(m_lines[index])) {
            // False means a wait or a failure. When the last line fails, Fail sets m_next to
            // m_lines.size(), which equals index + 1, so only the exit code shows that the line
            // must not be put back.
            if (m_next == index + 1 && m_exitCode == 0) {
                m_next = index; // still waiting
                if (wxGetLocalTimeMillis().GetValue() - m_waitStart > kWaitLimitMs) {
                    auto* box = dynamic_cast<wxMessageDialogBase*>(m_openBox);
                    Fail("timed out: " + m_lines[index] +
                         (box ? " (message box open: " + box->GetMessage().utf8_string() + ")"
                              : std::string()));
                }
            }
            return;
        }
        m_waitStart = -1;
    }
    m_timer.Stop();
}

// Moving m_next to the end keeps OnTimer from taking more lines. The open box is ended before the
// window, whose modal loop it runs inside.
void ScriptDriver::Fail(const std::string& why) {
    std::fprintf(stderr, "kendral: script: %s\n", why.c_str());
    m_exitCode = 3;
    m_next = m_lines.size();
    m_timer.Stop();
    if (m_openBox) {
        m_openBox->EndModal(wxID_CANCEL);
    }
    if (m_window.IsModal()) {
        m_window.EndModal(wxID_CANCEL);
    }
}

// Returns true when the line is done, false when it must be tried again or has failed through
// Fail. A waiting line is parsed anew on each try, so wait commands must change nothing.
bool ScriptDriver::Step(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "choose") {
        m_nextChoice = Rest(in);
        return true;
    }
    if (command == "click" || command == "check") {
        int id = 0;
        in >> id;
        wxWindow* control = m_window.Control(id);
        if (!control) {
            Fail("no control " + std::to_string(id));
            return false;
        }
        if (command == "check") {
            int on = 1;
            in >> on;
            auto* box = dynamic_cast<wxCheckBox*>(control);
            if (!box) {
                Fail("not a check box: " + std::to_string(id));
                return false;
            }
            // SetValue sends no event, so the one a user's click would cause is built by hand.
            box->SetValue(on != 0);
            wxCommandEvent event(wxEVT_CHECKBOX, id);
            event.SetEventObject(box);
            event.SetInt(on != 0);
            box->GetEventHandler()->AddPendingEvent(event);
        } else {
            // The event is only queued, so the next line runs before the click is handled: put a
            // wait line before anything that needs its effect, such as "shot".
            wxCommandEvent event(wxEVT_BUTTON, id);
            event.SetEventObject(control);
            control->GetEventHandler()->AddPendingEvent(event);
        }
        // Handled after this tick, as a user's click is: a message box that the click
        // opens runs its loop outside the tick, so that the ticks (which answer it) go on.
        return true;
    }
    if (command == "wait-text") {
        int id = 0;
        in >> id;
        return m_window.ControlText(id) == Rest(in);
    }
    if (command == "wait-enabled") {
        int id = 0;
        in >> id;
        // A missing control is waited for here, whereas "click" fails on it at once.
        wxWindow* control = m_window.Control(id);
        return control && control->IsEnabled();
    }
    if (command == "wait-focus") {
        int id = 0;
        in >> id;
        wxWindow* control = m_window.Control(id);
        return control && wxWindow::FindFocus() == control;
    }
    if (command == "wait-progress") {
        int percent = 100;
        in >> percent;
        auto* gauge = dynamic_cast<wxGauge*>(m_window.Control(ctl::kProgress));
        // Compares by multiplying, which avoids rounding: 50 percent of a range of 200 needs a
        // value of 100, as 100 * 100 >= 50 * 200.
        return gauge && gauge->GetRange() > 0 &&
               gauge->GetValue() * 100 >= percent * gauge->GetRange();
    }
    if (command == "run") {
        const std::string shell = Rest(in);
        // Without disabling the window while it runs (the toolkit's default for a
        // command waited for), which would take the keyboard focus from its control.
        const char* argv[] = {"/bin/sh", "-c", shell.c_str(), nullptr};
        // A status other than 0 fails the script. The wait limit is tested only after Step
        // returns, so it does not cut a long command short.
        if (wxExecute(argv, wxEXEC_SYNC | wxEXEC_NODISABLE) != 0) {
            Fail("command failed: " + shell);
            return false;
        }
        return true;
    }
    if (command == "wait-box") {
        const std::string text = Rest(in);
        // The cast admits message boxes only, so an open file dialog keeps the line waiting.
        // Without a text, any message box will do.
        auto* box = dynamic_cast<wxMessageDialogBase*>(m_openBox);
        return box && (text.empty() || box->GetMessage().utf8_string() == text);
    }
    if (command == "dismiss-box") {
        if (!m_openBox) {
            Fail("no message box is open");
            return false;
        }
        if (dynamic_cast<wxGenericMessageDialog*>(m_openBox)) {
            m_openBox->EndModal(wxID_OK);
            return true;
        }
        // A dialog of the toolkit's own: answer it through the toolkit.
        using Response = void (*)(void*, int);
        auto respond = reinterpret_cast<Response>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
        constexpr int kResponseOk = -5;
        if (respond && m_openBox->GetHandle()) {
            respond(m_openBox->GetHandle(), kResponseOk);
        } else {
            m_openBox->EndModal(wxID_OK);
        }
        return true;
    }
    if (command == "sleep") {
        long ms = 0;
        in >> ms;
        return wxGetLocalTimeMillis().GetValue() - m_waitStart >= ms;
    }
    if (command == "shot") {
        return TakeShot(Rest(in));
    }
    if (command == "quit") {
        m_window.Close();
        return true;
    }
    Fail("unknown command: " + line);
    return false;
}

bool ScriptDriver::TakeShot(const std::string& path) {
    m_window.Refresh();
    m_window.Update();
    wxRect rect = m_window.GetScreenRect();
    if (m_openBox && m_openBox->IsShown()) {
        rect.Union(m_openBox->GetScreenRect());
    }
    // The screen's pixels: the window's are logical ones under a content scale (GDK_SCALE).
    const double scale = m_window.GetContentScaleFactor();
    // At scale 2, a 400 x 300 window at (100, 50) becomes the crop 800x600+200+100.
    rect = wxRect(wxRound(rect.x * scale), wxRound(rect.y * scale), wxRound(rect.width * scale),
                  wxRound(rect.height * scale));
    const std::string cmd = "import -window root -crop " + std::to_string(rect.width) + "x" +
                            std::to_string(rect.height) + "+" + std::to_string(rect.x) + "+" +
                            std::to_string(rect.y) + " +repage '" + path + "'";
    // No events are dispatched during the capture, so no tick or handler changes the window
    // meanwhile.
    if (wxExecute(wxString::FromUTF8(cmd), wxEXEC_SYNC | wxEXEC_NOEVENTS) != 0) {
        Fail("screenshot failed: " + cmd);
        return false;
    }
    std::printf("kendral: screenshot %s\n", path.c_str());
    std::fflush(stdout);
    return true;
}
