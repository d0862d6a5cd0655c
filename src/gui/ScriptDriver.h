#pragma once
#include <wx/event.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

namespace kendral::app {
class CFWUpdateManagerDlg;
}
class WxDialogWindow;

// A scripted run of the window, for screenshots and demonstrations: when the
// environment variable KENDRAL_SCRIPT names a file, its lines are carried out one by
// one while the dialog runs, as a person would click. docs/window.md lists the
// commands. Apart from that variable the program has no such mode.
class ScriptDriver : public wxEvtHandler, private wxModalDialogHook {
  public:
    static constexpr const char* kEnvironmentVariable = "KENDRAL_SCRIPT";

    // The driver of the script named by the environment, or nullptr.
    static std::unique_ptr<ScriptDriver> FromEnvironment(WxDialogWindow& window,
                                                         kendral::app::CFWUpdateManagerDlg& dlg);

    ScriptDriver(WxDialogWindow& window, std::vector<std::string> lines);
    ~ScriptDriver() override;

    // 0 when every line was carried out, 3 when one failed or timed out.
    int ExitCode() const { return m_exitCode; }

  private:
    void OnTimer(wxTimerEvent& event);
    // Carries out the current line; false while it waits for something.
    bool Step(const std::string& line);
    void Fail(const std::string& why);
    bool TakeShot(const std::string& path);

    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

    WxDialogWindow& m_window;
    std::vector<std::string> m_lines;
    std::size_t m_next = 0;
    long long m_waitStart = -1; // ms, when the current wait began
    wxTimer m_timer;
    wxDialog* m_openBox = nullptr;
    std::string m_nextChoice;
    int m_exitCode = 0;
};
