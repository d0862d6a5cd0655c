/*
 * Forks a child that takes hold of something and then blocks until it is released. Two pipes join
 * the processes: one brings the child's report to the parent, and closing the other tells the
 * child to end.
 */
#include "ChildProcess.h"

#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Closes every descriptor above stderr but `keep` (sorted, ascending).
void CloseAllBut(int keepLow, int keepHigh) {
    ::close_range(3, static_cast<unsigned>(keepLow) - 1, 0);
    ::close_range(static_cast<unsigned>(keepLow) + 1, static_cast<unsigned>(keepHigh) - 1, 0);
    ::close_range(static_cast<unsigned>(keepHigh) + 1, ~0U, 0);
}

} // namespace

ChildProcess::ChildProcess(const std::function<void(int report)>& hold) {
    int report[2];
    int control[2];
    if (::pipe(report) != 0 || ::pipe(control) != 0) {
        throw std::runtime_error("pipe");
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(report[0]);
        ::close(control[1]);
        // With pipes 3, 4 and 5, 6 the child keeps 4 and 5. It also drops inherited control ends
        // of earlier children, which would otherwise miss their end of file.
        CloseAllBut(std::min(report[1], control[0]), std::max(report[1], control[0]));
        hold(report[1]);
        ::close(report[1]);
        char c = 0;
        while (::read(control[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(control[0]);
    m_control = control[1];
    char buf[128] = {};
    // Blocks until the child writes or closes its end, so the hold is in place when the
    // constructor returns. No report gives an empty string.
    const ssize_t n = ::read(report[0], buf, sizeof buf - 1);
    ::close(report[0]);
    m_report = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    while (!m_report.empty() && m_report.back() == '\n') {
        m_report.pop_back();
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid), m_control(other.m_control), m_report(std::move(other.m_report)) {
    // The moved-from object must not release the child.
    other.m_control = -1;
}

ChildProcess::~ChildProcess() {
    Release();
}

void ChildProcess::Release() {
    // Closing comes first: it ends the child's read, and waiting before it would never return.
    // Afterwards the child's descriptors are closed too.
    if (m_control >= 0) {
        ::close(m_control);
        m_control = -1;
        ::waitpid(m_pid, nullptr, 0);
    }
}

ChildProcess ChildProcess::Opening(const std::string& devicePath) {
    return ChildProcess([devicePath](int report) {
        const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY);
        const char* line = fd >= 0 ? "open\n" : "failed\n";
        [[maybe_unused]] const ssize_t n = ::write(report, line, std::strlen(line));
    });
}
