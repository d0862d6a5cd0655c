#pragma once
#include "app/DialogWindow.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

// The dialog's window on a console. It keeps the state of the controls, prints what
// changes to a log stream (texts and progress only when verbose; message boxes
// unless quiet) and runs commands on the thread that created it, the console's
// user-interface thread: at once when sent from that thread, otherwise queued until
// that thread pumps (PumpUntil) while the sender waits.
class ConsoleWindow : public DialogWindow {
  public:
    ConsoleWindow(std::ostream& log, bool verbose);

    void SetCommandHandler(std::function<void(int)> handler);
    // Message boxes are not printed (a caller that shows them itself).
    void SetQuietMessages(bool quiet);

    std::string Text(int id) const;
    // The texts of the message boxes shown so far, in order.
    std::vector<std::string> Messages() const;
    bool Checked(int id) const;

    // Runs the commands that other threads send until done() holds or the dialog ends.
    // done() is checked again after every window operation.
    void PumpUntil(const std::function<bool()>& done);

    // Readable name of a control for the log ("connection", "model", ...).
    static std::string ControlName(int id);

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
    void Changed(); // with m_lock held

    std::ostream& m_log;
    bool m_verbose;
    bool m_quietMessages = false;
    std::thread::id m_uiThread;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::uint64_t m_version = 0;
    std::map<int, std::string> m_texts;
    std::map<int, bool> m_checked;
    std::vector<std::string> m_messages;
    int m_progressUpper = 100;
    std::function<void(int)> m_handler;
    struct Task {
        int id;
        bool done = false;
    };
    std::deque<Task*> m_queue;
};
