#pragma once
#include "win/Win32.h"

#include "app/DialogWindow.h"
#include "win/UiThreadQueue.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

// The window operations of the main dialog on a Win32 dialog (template 102). Calls
// from worker threads are carried to the user-interface thread; only SendCommand,
// MessageBox and ChooseFile wait for it. Check box states are kept as the user-interface
// thread last saw them, so that workers read them without waiting.
class Win32DialogWindow : public DialogWindow {
  public:
    // caption: the caption of the message boxes (the executable's name).
    explicit Win32DialogWindow(std::string caption);

    // Binds to the dialog; called on the user-interface thread at WM_INITDIALOG.
    void Attach(HWND dialog);
    // The command handler of the dialog (CFWUpdateManagerDlg::OnCommand).
    void SetCommandHandler(std::function<void(int)> handler) { m_command = std::move(handler); }
    // The window ends: pending calls are dropped and waiting workers released.
    void Close() { m_queue.Close(); }
    UiThreadQueue& Queue() { return m_queue; }
    HWND Handle() const { return m_hwnd; }
    // The control window of an identifier (-1: the status label), or nullptr.
    HWND Control(int id) const;
    // Records a click on a check box, before its command runs.
    void NoteCheck(int id);
    // Replaces the file dialog (a scripted run). Empty: the file dialog.
    using FileChooser = std::function<std::optional<std::string>(const std::string& filter)>;
    void SetFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

    void SetDlgItemText(int id, const std::string& text) override;
    void SetDlgItemInt(int id, unsigned value) override;
    void EnableWindow(int id, bool enable) override;
    bool GetCheck(int id) override;
    void SetCheck(int id, bool checked) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressPos(int pos) override;
    void EnableCloseCommand(bool enable) override;
    int MessageBox(const std::string& text, unsigned style) override;
    void SendCommand(int id) override;
    std::optional<std::string> ChooseFile(const std::string& filter) override;
    void EndProcess(int exitCode) override;

    // True while a button that had the focus is disabled and is to get it back: the
    // dialog then keeps the focus itself (a message box that closes meanwhile would
    // otherwise have it put on the first control that takes it, the file-name edit).
    bool KeepsFocusForButton() const;

    // A refused request (the close box during a download) is heard: the system's
    // warning sound, or what tests put in its place.
    void RefuseClose();
    void SetRefusalSound(std::function<void()> sound) { m_refusalSound = std::move(sound); }

    // A filter "text|pattern|..." as the common file dialog takes it: the
    // double-NUL list, its first pattern ("*.bin") and that pattern's extension
    // ("bin"; empty when it has none or a wildcard in it).
    struct FileFilter {
        std::string list;
        std::string pattern;
        std::string extension;
    };
    static FileFilter SplitFilter(const std::string& filter);

  private:
    std::atomic<bool>* CheckState(int id);
    // Gives the focus back to a button the focus was on when it was disabled, once it
    // is enabled again, unless the user has put the focus somewhere else meanwhile.
    void KeepFocusOnButtons(HWND control, bool enable);
    // Tells readers of a new percentage of the progress bar where the system does not.
    void AnnounceProgress();

    std::string m_caption;
    HWND m_hwnd = nullptr;
    HWND m_status = nullptr; // the static of identifier -1
    UiThreadQueue m_queue;
    std::function<void(int)> m_command;
    FileChooser m_fileChooser;
    std::function<void()> m_refusalSound;
    HWND m_focusBeforeDisable = nullptr;
    int m_progressPercent = -1; // the percentage last announced; -1: none yet
    std::atomic<bool> m_autoConnect{false};
    std::atomic<bool> m_recoveryMode{false};
};

// The executable's file name without its extension (the caption of message boxes).
std::string ExecutableName();
