#pragma once
#include "app/DialogWindow.h"

// A window that shows nothing: every operation does nothing, message boxes answer OK and
// the file dialog is cancelled. Headless uses of the dialog core derive from it and
// keep only the operations they watch.
class NullWindow : public DialogWindow {
  public:
    void SetDlgItemText(int, const std::string&) override {}
    void EnableWindow(int, bool) override {}
    bool GetCheck(int) override { return false; }
    void SetCheck(int, bool) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void EnableCloseCommand(bool) override {}
    int MessageBox(const std::string&, unsigned) override { return kendral::app::mb::kIdOk; }
    void SendCommand(int) override {}
    std::optional<std::string> ChooseFile(const std::string&) override { return std::nullopt; }
    void EndProcess(int) override {}
};
