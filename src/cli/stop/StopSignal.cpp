// The stop requests on Linux: the signals are blocked in every thread and read from a
// signalfd; an eventfd wakes the reader when it is cancelled.
#include "cli/stop/StopSignal.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kendral::cli {

struct StopSignal::State {
    sigset_t stop;
    sigset_t previous;
    int signals = -1;
    int wake = -1;
};

StopSignal::StopSignal() : m_state(std::make_unique<State>()) {
    sigemptyset(&m_state->stop);
    sigaddset(&m_state->stop, SIGINT);
    sigaddset(&m_state->stop, SIGTERM);
    sigaddset(&m_state->stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &m_state->stop, &m_state->previous);
    m_state->signals = ::signalfd(-1, &m_state->stop, SFD_CLOEXEC | SFD_NONBLOCK);
    m_state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_state->signals < 0) {
        // Nothing could take them: the signals keep their default action.
        pthread_sigmask(SIG_SETMASK, &m_state->previous, nullptr);
    }
}

StopSignal::~StopSignal() {
    // Signals that came after the last Next are dropped rather than delivered when the
    // mask is lifted: the command has already answered the stop request.
    if (m_state->signals >= 0) {
        signalfd_siginfo info{};
        while (::read(m_state->signals, &info, sizeof info) == sizeof info) {
        }
        ::close(m_state->signals);
    }
    if (m_state->wake >= 0) {
        ::close(m_state->wake);
    }
    pthread_sigmask(SIG_SETMASK, &m_state->previous, nullptr);
}

StopSignal::Kind StopSignal::Next() {
    for (;;) {
        pollfd fds[2] = {{m_state->signals, POLLIN, 0}, {m_state->wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Kind::Cancelled; // no way to wait: nothing more will come
        }
        if (fds[1].revents != 0) {
            return Kind::Cancelled; // the count stays set: every later call returns too
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(m_state->signals, &info, sizeof info) == sizeof info) {
                return info.ssi_signo == SIGINT ? Kind::Interrupt : Kind::Terminate;
            }
        } else if (fds[0].revents != 0) {
            return Kind::Cancelled;
        }
    }
}

void StopSignal::Cancel() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_state->wake, &one, sizeof one);
}

bool StopSignal::Wait() {
    return Next() == Kind::Interrupt;
}

std::string LocalClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

} // namespace kendral::cli
