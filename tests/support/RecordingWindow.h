#pragma once
// A DialogWindow for tests: it records every window operation and runs commands on a
// stand-in user-interface thread of its own.
#include "app/DialogWindow.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kendral::app {
class CFWUpdateManagerDlg;
}

class RecordingWindow : public DialogWindow {
  public:
    // One recorded operation, in the order the operations were made.
    struct Event {
        enum class Kind {
            Text,          // id, text
            Enable,        // id, flag
            Check,         // id, flag
            ProgressRange, // value = lower, value2 = upper
            ProgressPos,   // value
            CloseCommand,  // flag
            MessageBox,    // text, value = style
            Command,       // id (SendCommand)
            ChooseFile,    // text = filter
            EndProcess,    // value = exit code
        };
        Kind kind;
        int id = 0;
        std::string text;
        bool flag = false;
        int value = 0;
        int value2 = 0;
        bool onUiThread = false; // made on the stand-in user-interface thread
    };

    RecordingWindow();
    ~RecordingWindow() override; // stops the user-interface thread

    // Where commands go: the dialog's OnCommand (or any handler).
    void Attach(kendral::app::CFWUpdateManagerDlg& dlg);
    void SetCommandHandler(std::function<void(int)> handler);

    // ---- the user-interface thread ----
    // Runs fn on the user-interface thread and waits for it (at once when called there).
    void RunOnUiThread(const std::function<void()>& fn);
    // A click: a check box toggles first, then the control's command runs on the
    // user-interface thread. Waits for the handler to return.
    void Click(int id);
    bool OnUiThread() const;
    // Stops the user-interface thread; commands sent afterwards return without running.
    void Stop();

    // ---- scripting ----
    // Answers of the next message boxes, in order; kIdOk when none is left.
    void QueueMessageBoxAnswer(int answer);
    // Results of the next file dialogs, in order; cancelled when none is left.
    void QueueChosenFile(std::optional<std::string> path);
    // Runs on the thread of each operation once it is recorded, outside the window's
    // lock and one call at a time: a test acts at an exact point of a run (it may call
    // the window and the dialog from there).
    void SetEventHook(std::function<void(const Event&)> hook);

    // ---- what was recorded ----
    std::string Text(int id) const; // "" when never set
    bool HasText(int id) const;
    bool Enabled(int id) const; // controls start enabled
    bool Checked(int id) const;
    int ProgressLower() const;
    int ProgressUpper() const;
    int ProgressPos() const;
    bool CloseCommandEnabled() const; // starts enabled
    struct Message {
        std::string text;
        unsigned style;
    };
    std::vector<Message> Messages() const;
    std::vector<int> Commands() const;         // ids sent with SendCommand
    std::optional<int> EndProcessCode() const; // set when "Close" ended the process
    std::vector<Event> Events() const;
    std::size_t EventCount() const;
    void ClearEvents();

    // Waits (on a condition variable, up to timeout) until pred holds; pred is checked
    // again after each recorded operation and may use the accessors above.
    bool WaitFor(const std::function<bool(const RecordingWindow&)>& pred,
                 std::chrono::milliseconds timeout) const;
    bool WaitForText(int id, const std::string& text, std::chrono::milliseconds timeout) const;

    // ---- DialogWindow ----
    void SetDlgItemText(int id, const std::string& text) override;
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

  private:
    void Record(Event e); // with m_lock held
    // One recording operation: holds m_lock, and passes what it recorded to the hook
    // once the lock is released.
    class Operation {
      public:
        explicit Operation(RecordingWindow& window) : m_window(window), m_lock(window.m_lock) {}
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;
        void Record(Event e);

      private:
        RecordingWindow& m_window;
        std::unique_lock<std::mutex> m_lock;
        std::vector<Event> m_recorded;
    };
    void UiLoop();

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::map<int, std::string> m_texts;
    std::map<int, bool> m_enabled;
    std::map<int, bool> m_checked;
    int m_progressLower = 0;
    int m_progressUpper = 100;
    int m_progressPos = 0;
    bool m_closeEnabled = true;
    std::vector<Message> m_messages;
    std::vector<int> m_commands;
    std::optional<int> m_endCode;
    std::vector<Event> m_events;
    std::deque<int> m_answers;
    std::deque<std::optional<std::string>> m_files;
    std::function<void(int)> m_handler;
    std::function<void(const Event&)> m_hook;
    std::recursive_mutex m_hookLock; // one hook call at a time
    std::uint64_t m_version = 0;     // counts recorded operations, for WaitFor

    // The user-interface thread and its queue of work.
    struct Task {
        std::function<void()> fn;
        bool done = false;
    };
    std::mutex m_queueLock;
    std::condition_variable m_queueWake;
    std::deque<Task*> m_queue;
    bool m_stopping = false;
    std::thread::id m_uiId;
    std::thread m_ui;
};
