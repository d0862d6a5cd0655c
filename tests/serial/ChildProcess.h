#pragma once
// Another program for the tests of the serial layer: a child process that takes hold
// of something (a port, a pseudo-terminal) and keeps it until the test lets it go.
// It starts with none of the test's descriptors, as a program of its own would.
#include <functional>
#include <string>
#include <sys/types.h>

class ChildProcess {
  public:
    // Runs `hold` in the child; it may write one line about it to the fd it gets.
    explicit ChildProcess(const std::function<void(int report)>& hold);
    ~ChildProcess(); // lets it go and waits for its end
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    // A child with the device open, as a terminal program has it; reports "open".
    static ChildProcess Opening(const std::string& devicePath);

    pid_t Pid() const { return m_pid; }
    const std::string& Report() const { return m_report; }
    void Release();

  private:
    pid_t m_pid = -1;
    int m_control = -1;
    std::string m_report;
};
