// The stop request on Linux: the signals are blocked in every thread and taken by
// sigwait.
#include "cli/StopSignal.h"

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace cli {

struct StopSignal::State {
    sigset_t stop;
    sigset_t previous;
};

StopSignal::StopSignal() : m_state(std::make_unique<State>()) {
    sigemptyset(&m_state->stop);
    sigaddset(&m_state->stop, SIGINT);
    sigaddset(&m_state->stop, SIGTERM);
    sigaddset(&m_state->stop, SIGHUP);
    // A blocked signal stays pending, so one that arrives before Wait is called is not lost.
    pthread_sigmask(SIG_BLOCK, &m_state->stop, &m_state->previous);
}

StopSignal::~StopSignal() {
    // This restores the mask of the calling thread only, so destroy the object on the thread that
    // built it.
    pthread_sigmask(SIG_SETMASK, &m_state->previous, nullptr);
}

bool StopSignal::Wait() {
    int signal = 0;
    // sigwait returns an error number instead of setting errno; signal holds a value only after 0.
    while (sigwait(&m_state->stop, &signal) != 0) {
    }
    return signal == SIGINT;
}

std::string LocalClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

} // namespace cli
