#pragma once
#include <optional>
#include <string>

// Message box styles and answers.
namespace kendral::app::mb {
inline constexpr unsigned kOk = 0x00;
inline constexpr unsigned kIconError = 0x10;
inline constexpr unsigned kIconQuestion = 0x20;
inline constexpr unsigned kIconWarning = 0x30;
inline constexpr unsigned kIconInformation = 0x40;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
} // namespace kendral::app::mb

// The window operations the dialog and its threads use. A front end implements them
// on its toolkit; calls may come from any thread. Only SendCommand, MessageBox and
// ChooseFile wait for the user-interface thread; everything else may be posted.
class DialogWindow {
  public:
    virtual ~DialogWindow() = default;

    virtual void SetDlgItemText(int id, const std::string& text) = 0;
    virtual void SetDlgItemInt(int id, unsigned value) {
        SetDlgItemText(id, std::to_string(value));
    }
    virtual void EnableWindow(int id, bool enable) = 0;
    virtual bool GetCheck(int id) = 0;
    virtual void SetCheck(int id, bool checked) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // Enables or greys the window's close command (the caption's close box).
    virtual void EnableCloseCommand(bool enable) = 0;
    // Shows a message box (caption: the executable's name); returns the answer.
    virtual int MessageBox(const std::string& text, unsigned style) = 0;
    // Runs the command of control id on the user-interface thread, as a click
    // would, and returns when it is done.
    virtual void SendCommand(int id) = 0;
    // The file dialog of "Open": the chosen path, or nothing when cancelled.
    virtual std::optional<std::string> ChooseFile(const std::string& filter) = 0;
    // Ends the process at once with the given exit code ("Close").
    virtual void EndProcess(int exitCode) = 0;
};
