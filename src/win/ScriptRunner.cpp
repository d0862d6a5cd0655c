/*
 * Drives the dialog from a text script, one command per line, for unattended runs. FromEnvironment
 * loads the lines, Start sets a timer, and each OnTimer runs as many lines as it can through Step.
 * A Step that returns false is tried again on the next tick, which is how the wait commands wait
 * without blocking the window's messages. The run ends once, through Fail, the quit command or the
 * last line; each sets m_done, stops the timer and calls m_quit.
 */
#include "win/ScriptRunner.h"

#include "app/ControlIds.h"
#include "win/Win32DialogWindow.h"
#include "win/WindowCapture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace capture = kendral::win::capture;
namespace ctl = kendral::app::ctl;

namespace {

// Applies to each line separately, not to the whole script.
constexpr std::uint32_t kWaitLimitMs = 60000;

std::string TextOf(HWND c) {
    // One more than the length, for the terminating zero that GetWindowTextA writes; the resize
    // below drops it again.
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(c)) + 1, '\0');
    const int n = ::GetWindowTextA(c, text.data(), static_cast<int>(text.size()));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// The message box open over the dialog: a visible dialog window of this thread other
// than the main one; nullptr when none.
HWND OpenBox(HWND dialog) {
    struct Ctx {
        HWND dialog;
        HWND box;
    } ctx{dialog, nullptr};
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(p);
            char cls[16] = {};
            ::GetClassNameA(w, cls, sizeof cls);
            // "#32770" is the window class Windows gives its standard dialogs, message boxes
            // included. The main dialog may have it too, hence the comparison of handles.
            if (w != c->dialog && ::IsWindowVisible(w) && std::string(cls) == "#32770") {
                c->box = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.box;
}

} // namespace

std::unique_ptr<ScriptRunner> ScriptRunner::FromEnvironment(Win32DialogWindow& window,
                                                            std::function<void(int)> command,
                                                            std::function<void()> quit) {
    const char* path = std::getenv(kEnvironmentVariable);
    // Unset or empty means that no script was asked for, and the caller gets nullptr.
    if (!path || !*path) {
        return nullptr;
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    // A file that could not be opened never reaches its end, so eof tells it from one that was
    // read to the last line.
    if (!in.eof()) {
        std::fprintf(stderr, "script: cannot read %s\n", path);
    }
    return std::make_unique<ScriptRunner>(window, std::move(lines), std::move(command),
                                          std::move(quit));
}

ScriptRunner::ScriptRunner(Win32DialogWindow& window, std::vector<std::string> lines,
                           std::function<void(int)> command, std::function<void()> quit)
    : m_window(window), m_lines(std::move(lines)), m_command(std::move(command)),
      m_quit(std::move(quit)) {
    // Replaces the file dialog by the name from the last "choose" line. Each name serves once;
    // with none waiting the answer is nullopt. The function holds this, so the runner must live as
    // long as the window may call it.
    m_window.SetFileChooser([this](const std::string&) -> std::optional<std::string> {
        if (m_nextChoice.empty()) {
            return std::nullopt;
        }
        return std::exchange(m_nextChoice, std::string());
    });
}

void ScriptRunner::Start() {
    ::SetTimer(m_window.Handle(), kTimerId, 50, nullptr);
}

void ScriptRunner::Fail(const std::string& why) {
    std::fprintf(stderr, "script: line %zu: %s\n", m_next + 1, why.c_str());
    std::fflush(stderr);
    m_exitCode = 3;
    // Set before m_quit, so that a tick still under way or in the queue runs no further line.
    m_done = true;
    ::KillTimer(m_window.Handle(), kTimerId);
    m_quit();
}

void ScriptRunner::OnTimer() {
    if (m_done) {
        return;
    }
    while (m_next < m_lines.size()) {
        // The start is taken once per line, not per try, since both the time-out and "sleep"
        // measure from it.
        if (!m_lineStarted) {
            m_lineStarted = true;
            m_lineStart = ::GetTickCount();
        }
        if (!Step(m_lines[m_next])) {
            // Step also returns false after a missing control, when Fail has already ended the
            // run; going on could call Fail a second time.
            if (m_done) {
                return;
            }
            // The limit covers "sleep" as well: 60000 ms still passes, because Step is asked
            // first, but 70000 ms ends as a time-out.
            if (::GetTickCount() - m_lineStart > kWaitLimitMs) {
                Fail("timed out: " + m_lines[m_next]);
            }
            return;
        }
        if (m_done) {
            return;
        }
        ++m_next;
        m_lineStarted = false;
    }
    m_done = true;
    ::KillTimer(m_window.Handle(), kTimerId);
    m_quit();
}

bool ScriptRunner::Step(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    auto control = [&](int id) -> HWND {
        HWND c = m_window.Control(id);
        if (!c) {
            Fail("no control " + std::to_string(id));
        }
        return c;
    };
    // Takes all that is left of the line after the blanks, so paths and texts may contain blanks
    // themselves. Empty when nothing is left.
    auto rest = [&]() {
        std::string r;
        std::getline(in >> std::ws, r);
        return r;
    };
    if (command == "click" || command == "check") {
        int id = 0;
        in >> id;
        HWND c = control(id);
        if (!c) {
            return false;
        }
        // BM_SETCHECK changes the box without the notification a real click sends, so the window
        // is told and the command is run by hand. The box is toggled, not set: a second "check"
        // clears it.
        if (command == "check") {
            const bool checked = ::SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
            ::SendMessageA(c, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
            m_window.NoteCheck(id);
        }
        m_command(id);
        return true;
    }
    if (command == "choose") {
        // Only stored here; it must come before the click that asks for a file.
        m_nextChoice = rest();
        return true;
    }
    if (command == "wait-progress") {
        // With nothing after the command the stream is at its end and the read leaves 100
        // untouched.
        int percent = 100;
        in >> percent;
        HWND bar = control(ctl::kProgress);
        if (!bar) {
            return false;
        }
        const auto low = static_cast<int>(::SendMessageA(bar, PBM_GETRANGE, TRUE, 0));
        const auto high = static_cast<int>(::SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
        const auto pos = static_cast<int>(::SendMessageA(bar, PBM_GETPOS, 0, 0));
        // Multiplied out to avoid rounding: in a range of 0 to 200, 50 percent is met at position
        // 100, as 100 * 100 >= 50 * 200. An empty range keeps waiting.
        return high > low && (pos - low) * 100 >= percent * (high - low);
    }
    if (command == "wait-box") {
        return OpenBox(m_window.Handle()) != nullptr;
    }
    if (command == "dismiss-box") {
        HWND box = OpenBox(m_window.Handle());
        if (!box) {
            Fail("no message box is open");
            // True although it failed: Fail has set m_done, and OnTimer checks that before it
            // moves on.
            return true;
        }
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        return true;
    }
    if (command == "signal") {
        // An empty file, for whoever runs the script to act on (unplug a device).
        std::ofstream(rest(), std::ios::binary);
        return true;
    }
    if (command == "wait-text") {
        int id = 0;
        in >> id;
        HWND c = control(id);
        // The whole text must match, including case; a line without a text waits for the control
        // to be empty.
        return c && TextOf(c) == rest();
    }
    if (command == "wait-enabled") {
        int id = 0;
        in >> id;
        HWND c = control(id);
        return c && ::IsWindowEnabled(c);
    }
    if (command == "sleep") {
        std::uint32_t ms = 0;
        in >> ms;
        // Checked once per tick, so the real pause can be a timer interval longer than asked.
        return ::GetTickCount() - m_lineStart >= ms;
    }
    if (command == "shot") {
        // Let the window paint what the last steps changed first.
        ::RedrawWindow(m_window.Handle(), nullptr, nullptr,
                       RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (!capture::SavePng(m_window.Handle(), rest(), OpenBox(m_window.Handle()))) {
            Fail("cannot take the screenshot");
        }
        return true;
    }
    if (command == "controls") {
        if (!capture::SaveControlList(m_window.Handle(), rest())) {
            Fail("cannot write the control list");
        }
        return true;
    }
    if (command == "quit") {
        // Ends the run like the last line does: later lines are not run and m_exitCode stays as it
        // is.
        m_done = true;
        ::KillTimer(m_window.Handle(), kTimerId);
        m_quit();
        return true;
    }
    Fail("unknown command: " + command);
    return true;
}
