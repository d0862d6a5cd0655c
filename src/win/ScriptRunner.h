#pragma once
#include "win/Win32.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Win32DialogWindow;

// A scripted run of the dialog, for screenshots and demonstrations: when the
// environment variable KENDRAL_SCRIPT names a file, its lines are carried out one by
// one while the dialog runs, as a person would click (docs/windows.md lists the
// commands). Apart from that variable the program has no such mode.
class ScriptRunner {
  public:
    static constexpr const char* kEnvironmentVariable = "KENDRAL_SCRIPT";
    static constexpr UINT_PTR kTimerId = 0x4B53;

    // The runner of the script named by the environment, or nullptr.
    static std::unique_ptr<ScriptRunner> FromEnvironment(Win32DialogWindow& window,
                                                         std::function<void(int)> command,
                                                         std::function<void()> quit);

    ScriptRunner(Win32DialogWindow& window, std::vector<std::string> lines,
                 std::function<void(int)> command, std::function<void()> quit);

    void Start();
    // Carries out lines until one must wait; called on the dialog's timer.
    void OnTimer();
    // 0 when every line was carried out, 3 when one failed or timed out.
    int ExitCode() const { return m_exitCode; }

  private:
    bool Step(const std::string& line); // false while the line waits
    void Fail(const std::string& why);

    Win32DialogWindow& m_window;
    std::vector<std::string> m_lines;
    std::function<void(int)> m_command;
    std::function<void()> m_quit;
    std::size_t m_next = 0;
    std::uint32_t m_lineStart = 0;
    bool m_lineStarted = false;
    bool m_done = false;
    int m_exitCode = 0;
    std::string m_nextChoice; // the file the next "Open" picks
};
