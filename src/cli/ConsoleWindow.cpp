/*
 * Keeps a dialog's texts, check marks and messages for a console and passes commands to one
 * handler. One lock guards this state, and operations on the controls end in Changed(), which
 * raises a counter and wakes the waiting threads. A command from another thread is queued, and its
 * sender sleeps until PumpUntil, called on the thread that built the window, has run it. The
 * handler and done() are called with the lock released, because they may call back into the window
 * and the lock is not recursive.
 */
#include "cli/ConsoleWindow.h"

#include "app/ControlIds.h"

#include <cstdlib>

ConsoleWindow::ConsoleWindow(std::ostream& log, bool verbose)
    : m_log(log), m_verbose(verbose), m_uiThread(std::this_thread::get_id()) {}

void ConsoleWindow::SetCommandHandler(std::function<void(int)> handler) {
    std::lock_guard lock(m_lock);
    m_handler = std::move(handler);
}

void ConsoleWindow::SetQuietMessages(bool quiet) {
    std::lock_guard lock(m_lock);
    m_quietMessages = quiet;
}

std::string ConsoleWindow::ControlName(int id) {
    switch (id) {
    case ctl::kConnectionState:
        return "connection";
    case ctl::kDeviceModel:
        return "model";
    case ctl::kDeviceUi:
        return "ui";
    case ctl::kDeviceDsp:
        return "dsp";
    case ctl::kDeviceGps:
        return "gps";
    case ctl::kDeviceDb:
        return "db";
    case ctl::kFileName:
        return "file";
    case ctl::kFileModel:
        return "file model";
    case ctl::kFileUi:
        return "file ui";
    case ctl::kFileDsp:
        return "file dsp";
    case ctl::kFileGps:
        return "file gps";
    case ctl::kFileDb:
        return "file db";
    case ctl::kStatus:
        return "status";
    case ctl::kOpen:
        return "Open";
    case ctl::kStartDownload:
        return "Start Download";
    case ctl::kReadVersion:
        return "Read Version";
    case ctl::kClose:
        return "Close";
    case ctl::kAutoConnect:
        return "auto connect";
    case ctl::kRecoveryMode:
        return "Recovery Mode";
    default:
        return "control " + std::to_string(id);
    }
}

void ConsoleWindow::Changed() {
    ++m_version;
    m_wake.notify_all();
}

std::string ConsoleWindow::Text(int id) const {
    std::lock_guard lock(m_lock);
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

bool ConsoleWindow::Checked(int id) const {
    std::lock_guard lock(m_lock);
    const auto it = m_checked.find(id);
    return it != m_checked.end() && it->second;
}

void ConsoleWindow::SetDlgItemText(int id, const std::string& text) {
    std::lock_guard lock(m_lock);
    m_texts[id] = text;
    if (m_verbose) {
        m_log << ControlName(id) << ": " << text << std::endl;
    }
    Changed();
}

void ConsoleWindow::EnableWindow(int id, bool enable) {
    std::lock_guard lock(m_lock);
    (void)id;
    (void)enable;
    Changed();
}

bool ConsoleWindow::GetCheck(int id) {
    std::lock_guard lock(m_lock);
    // Indexing adds an unchecked entry for an id not seen yet, where Checked only looks it up.
    return m_checked[id];
}

void ConsoleWindow::SetCheck(int id, bool checked) {
    std::lock_guard lock(m_lock);
    m_checked[id] = checked;
    Changed();
}

void ConsoleWindow::SetProgressRange(int lower, int upper) {
    std::lock_guard lock(m_lock);
    (void)lower;
    m_progressUpper = upper;
    Changed();
}

void ConsoleWindow::SetProgressPos(int pos) {
    std::lock_guard lock(m_lock);
    if (m_verbose) {
        // The position is printed, not kept. The upper end is 100 until SetProgressRange sets
        // another: with 20 set, position 5 prints "progress: 5/20".
        m_log << "progress: " << pos << "/" << m_progressUpper << std::endl;
    }
    Changed();
}

void ConsoleWindow::EnableCloseCommand(bool enable) {
    std::lock_guard lock(m_lock);
    (void)enable;
    Changed();
}

std::vector<std::string> ConsoleWindow::Messages() const {
    std::lock_guard lock(m_lock);
    return m_messages;
}

int ConsoleWindow::MessageBox(const std::string& text, unsigned style) {
    std::lock_guard lock(m_lock);
    (void)style;
    // Kept even when quiet, so Messages() is complete. OK is returned at once, without waiting for
    // an answer.
    m_messages.push_back(text);
    if (!m_quietMessages) {
        m_log << "message: " << text << std::endl;
    }
    Changed();
    return mb::kIdOk;
}

void ConsoleWindow::SendCommand(int id) {
    // Queuing here would deadlock: the thread would wait for a pump that it has to run itself.
    if (std::this_thread::get_id() == m_uiThread) {
        std::function<void(int)> handler;
        {
            std::lock_guard lock(m_lock);
            handler = m_handler;
        }
        if (handler) {
            handler(id);
        }
        return;
    }
    // The task lives on the sender's stack and the queue holds its address, so the sender must not
    // return before `done` is set.
    Task task{id};
    std::unique_lock lock(m_lock);
    m_queue.push_back(&task);
    Changed();
    m_wake.wait(lock, [&] { return task.done; });
}

void ConsoleWindow::PumpUntil(const std::function<bool()>& done) {
    std::unique_lock lock(m_lock);
    for (;;) {
        while (!m_queue.empty()) {
            Task* task = m_queue.front();
            m_queue.pop_front();
            const auto handler = m_handler;
            lock.unlock();
            if (handler) {
                handler(task->id);
            }
            lock.lock();
            // Set under the lock; the task must not be touched once the lock is released, as its
            // sender may have returned.
            task->done = true;
            Changed();
        }
        // Taken before done() runs unlocked: if the version goes from 7 to 8 during that test, the
        // wait below ends at once instead of sleeping through the change.
        const std::uint64_t seen = m_version;
        lock.unlock();
        if (done()) {
            return;
        }
        lock.lock();
        m_wake.wait(lock, [&] { return m_version != seen || !m_queue.empty(); });
    }
}

std::optional<std::string> ConsoleWindow::ChooseFile(const std::string& filter) {
    (void)filter;
    return std::nullopt;
}

void ConsoleWindow::EndProcess(int exitCode) {
    // std::exit skips the destructors of local objects, so the log is flushed first.
    m_log.flush();
    std::exit(exitCode);
}
