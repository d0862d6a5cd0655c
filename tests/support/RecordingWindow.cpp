/*
 * Stands in for the dialog's window: each operation changes the stored control state and appends
 * an event under m_lock, then passes the event to the test's hook after the lock is released.
 * Clicks and sent commands run the handler on a separate user-interface thread, fed through a
 * queue with its own lock. Handlers, hooks and WaitFor predicates are called without m_lock,
 * because they call back into the window and that mutex is not recursive. Answers to message boxes
 * and file dialogs come from queues filled beforehand, so nothing waits for a user.
 */
#include "support/RecordingWindow.h"

#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"

using kendral::app::CFWUpdateManagerDlg;

namespace mb = kendral::app::mb;
namespace ctl = kendral::app::ctl;

RecordingWindow::RecordingWindow() {
    m_ui = std::thread([this] { UiLoop(); });
    std::unique_lock lock(m_queueLock);
    // Waits until UiLoop has stored its thread id. OnUiThread reads m_uiId without a lock, which
    // works because the id does not change after this point.
    m_queueWake.wait(lock, [this] { return m_uiId != std::thread::id(); });
}

RecordingWindow::~RecordingWindow() {
    Stop();
}

void RecordingWindow::Attach(CFWUpdateManagerDlg& dlg) {
    // The handler keeps a reference to the dialog, so the dialog must stay alive as long as
    // commands can still arrive.
    SetCommandHandler([&dlg](int id) { dlg.OnCommand(id); });
}

void RecordingWindow::SetCommandHandler(std::function<void(int)> handler) {
    std::lock_guard lock(m_lock);
    m_handler = std::move(handler);
}

void RecordingWindow::UiLoop() {
    std::unique_lock lock(m_queueLock);
    m_uiId = std::this_thread::get_id();
    m_queueWake.notify_all();
    for (;;) {
        // Stopping does not drop queued work: the loop ends only once the queue is empty, so
        // callers already waiting in RunOnUiThread are released.
        m_queueWake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) {
            return; // stopping and nothing left
        }
        Task* task = m_queue.front();
        m_queue.pop_front();
        // The task runs without the queue lock, so other threads can queue work meanwhile. The
        // Task lives on the stack of the waiting caller, and once done is set and the lock
        // released it may be gone, so it is not touched after that.
        lock.unlock();
        task->fn();
        lock.lock();
        task->done = true;
        m_queueWake.notify_all();
    }
}

bool RecordingWindow::OnUiThread() const {
    return std::this_thread::get_id() == m_uiId;
}

void RecordingWindow::RunOnUiThread(const std::function<void()>& fn) {
    // Queueing from the user-interface thread would wait for itself forever, so the call is made
    // directly.
    if (OnUiThread()) {
        fn();
        return;
    }
    Task task{fn};
    std::unique_lock lock(m_queueLock);
    if (m_stopping) {
        return;
    }
    m_queue.push_back(&task);
    // The same condition variable serves the loop and the callers waiting for their tasks. Waking
    // a single waiter could reach a caller instead of the loop, hence notify_all.
    m_queueWake.notify_all();
    m_queueWake.wait(lock, [&] { return task.done; });
}

// May be called repeatedly. On the user-interface thread it only sets the flag, since a thread
// cannot join itself; a later call from another thread, such as the destructor's, then does the
// join.
void RecordingWindow::Stop() {
    {
        std::lock_guard lock(m_queueLock);
        if (m_stopping && !m_ui.joinable()) {
            return;
        }
        m_stopping = true;
    }
    m_queueWake.notify_all();
    if (m_ui.joinable() && !OnUiThread()) {
        m_ui.join();
    }
}

void RecordingWindow::Click(int id) {
    RunOnUiThread([this, id] {
        std::function<void(int)> handler;
        {
            Operation op(*this);
            if (id == ctl::kAutoConnect || id == ctl::kRecoveryMode) { // automatic check boxes
                // A box that was never set counts as unchecked, so its first click stores and
                // records true.
                const bool now = !m_checked[id];
                m_checked[id] = now;
                op.Record(Event{Event::Kind::Check, id, {}, now});
            }
            handler = m_handler;
        }
        // The inner scope has ended the Operation, so the hook has already seen the toggle and
        // m_lock is free for the window calls the handler makes. The handler was copied before the
        // hook ran, so a hook that replaces it affects the next click, not this one.
        if (handler) {
            handler(id);
        }
    });
}

void RecordingWindow::Record(Event e) {
    e.onUiThread = OnUiThread();
    m_events.push_back(std::move(e));
    // A separate counter, because m_events shrinks in ClearEvents and its size could not tell
    // WaitFor reliably that something new happened.
    ++m_version;
    m_changed.notify_all();
}

// Takes the events and a copy of the hook while the lock is still held, then unlocks before
// calling. A hook that performs a window operation comes back here on the same thread, which the
// recursive m_hookLock allows.
RecordingWindow::Operation::~Operation() {
    std::vector<Event> events = std::move(m_recorded);
    std::function<void(const Event&)> hook = m_window.m_hook;
    m_lock.unlock();
    if (hook) {
        std::lock_guard one(m_window.m_hookLock);
        for (const Event& e : events) {
            hook(e);
        }
    }
}

void RecordingWindow::Operation::Record(Event e) {
    m_window.Record(std::move(e));
    if (m_window.m_hook) {
        // Copies the stored event rather than the argument, which has been moved from; the stored
        // one also has onUiThread filled in.
        m_recorded.push_back(m_window.m_events.back());
    }
}

void RecordingWindow::SetEventHook(std::function<void(const Event&)> hook) {
    std::lock_guard lock(m_lock);
    m_hook = std::move(hook);
}

void RecordingWindow::QueueMessageBoxAnswer(int answer) {
    std::lock_guard lock(m_lock);
    m_answers.push_back(answer);
}

void RecordingWindow::QueueChosenFile(std::optional<std::string> path) {
    std::lock_guard lock(m_lock);
    m_files.push_back(std::move(path));
}

std::string RecordingWindow::Text(int id) const {
    std::lock_guard lock(m_lock);
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

// Tells a text set to "" from one never set; Text returns "" for both.
bool RecordingWindow::HasText(int id) const {
    std::lock_guard lock(m_lock);
    return m_texts.count(id) != 0;
}

bool RecordingWindow::Enabled(int id) const {
    std::lock_guard lock(m_lock);
    const auto it = m_enabled.find(id);
    return it == m_enabled.end() || it->second;
}

bool RecordingWindow::Checked(int id) const {
    std::lock_guard lock(m_lock);
    const auto it = m_checked.find(id);
    return it != m_checked.end() && it->second;
}

int RecordingWindow::ProgressLower() const {
    std::lock_guard lock(m_lock);
    return m_progressLower;
}

int RecordingWindow::ProgressUpper() const {
    std::lock_guard lock(m_lock);
    return m_progressUpper;
}

int RecordingWindow::ProgressPos() const {
    std::lock_guard lock(m_lock);
    return m_progressPos;
}

bool RecordingWindow::CloseCommandEnabled() const {
    std::lock_guard lock(m_lock);
    return m_closeEnabled;
}

std::vector<RecordingWindow::Message> RecordingWindow::Messages() const {
    std::lock_guard lock(m_lock);
    return m_messages;
}

std::vector<int> RecordingWindow::Commands() const {
    std::lock_guard lock(m_lock);
    return m_commands;
}

std::optional<int> RecordingWindow::EndProcessCode() const {
    std::lock_guard lock(m_lock);
    return m_endCode;
}

std::vector<RecordingWindow::Event> RecordingWindow::Events() const {
    std::lock_guard lock(m_lock);
    return m_events;
}

std::size_t RecordingWindow::EventCount() const {
    std::lock_guard lock(m_lock);
    return m_events.size();
}

// Clears only the event list. Messages, commands and control states stay, and threads in WaitFor
// are not woken.
void RecordingWindow::ClearEvents() {
    std::lock_guard lock(m_lock);
    m_events.clear();
}

bool RecordingWindow::WaitFor(const std::function<bool(const RecordingWindow&)>& pred,
                              std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(m_lock);
            // The version is read before pred is checked, so an operation made between the check
            // and the wait is not missed: if seen is 7 and the version becomes 8 meanwhile, the
            // wait returns at once and pred is checked again.
            seen = m_version;
        }
        if (pred(*this)) {
            return true;
        }
        std::unique_lock lock(m_lock);
        if (!m_changed.wait_until(lock, deadline, [&] { return m_version != seen; })) {
            lock.unlock();
            // The time is up without a new operation; pred gets one last check, since it may
            // depend on something other than recorded operations.
            return pred(*this);
        }
    }
}

bool RecordingWindow::WaitForText(int id, const std::string& text,
                                  std::chrono::milliseconds timeout) const {
    return WaitFor([&](const RecordingWindow& w) { return w.Text(id) == text; }, timeout);
}

void RecordingWindow::SetDlgItemText(int id, const std::string& text) {
    Operation op(*this);
    m_texts[id] = text;
    op.Record(Event{Event::Kind::Text, id, text});
}

void RecordingWindow::EnableWindow(int id, bool enable) {
    Operation op(*this);
    m_enabled[id] = enable;
    op.Record(Event{Event::Kind::Enable, id, {}, enable});
}

bool RecordingWindow::GetCheck(int id) {
    std::lock_guard lock(m_lock);
    return m_checked[id];
}

void RecordingWindow::SetCheck(int id, bool checked) {
    Operation op(*this);
    m_checked[id] = checked;
    op.Record(Event{Event::Kind::Check, id, {}, checked});
}

void RecordingWindow::SetProgressRange(int lower, int upper) {
    Operation op(*this);
    m_progressLower = lower;
    m_progressUpper = upper;
    op.Record(Event{Event::Kind::ProgressRange, 0, {}, false, lower, upper});
}

void RecordingWindow::SetProgressPos(int pos) {
    Operation op(*this);
    m_progressPos = pos;
    op.Record(Event{Event::Kind::ProgressPos, 0, {}, false, pos});
}

void RecordingWindow::EnableCloseCommand(bool enable) {
    Operation op(*this);
    m_closeEnabled = enable;
    op.Record(Event{Event::Kind::CloseCommand, 0, {}, enable});
}

int RecordingWindow::MessageBox(const std::string& text, unsigned style) {
    Operation op(*this);
    m_messages.push_back(Message{text, style});
    op.Record(Event{Event::Kind::MessageBox, 0, text, false, static_cast<int>(style)});
    // The answer is taken before op is destroyed, and so before the hook runs. An answer queued
    // from the hook for this event therefore serves the next message box.
    if (m_answers.empty()) {
        return mb::kIdOk;
    }
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

// Recorded even without a handler or after Stop. From another thread the call blocks until the
// handler has returned, which also keeps the captured references valid. The scope ends first so
// that m_lock is not held during the handler.
void RecordingWindow::SendCommand(int id) {
    std::function<void(int)> handler;
    {
        Operation op(*this);
        m_commands.push_back(id);
        op.Record(Event{Event::Kind::Command, id, {}});
        handler = m_handler;
    }
    if (handler) {
        RunOnUiThread([&] { handler(id); });
    }
}

std::optional<std::string> RecordingWindow::ChooseFile(const std::string& filter) {
    Operation op(*this);
    op.Record(Event{Event::Kind::ChooseFile, 0, filter});
    // An empty queue and a queued nullopt both count as cancelling; the latter lets a test cancel
    // one dialog and choose a file in the next.
    if (m_files.empty()) {
        return std::nullopt;
    }
    auto path = m_files.front();
    m_files.pop_front();
    return path;
}

// Only stores the code and records the event; the test process keeps running and the call returns
// to the dialog.
void RecordingWindow::EndProcess(int exitCode) {
    Operation op(*this);
    m_endCode = exitCode;
    op.Record(Event{Event::Kind::EndProcess, 0, {}, false, exitCode});
}
