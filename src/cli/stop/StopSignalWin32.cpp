// The stop requests on Windows: the console's Ctrl-C, Ctrl-Break and close events set
// an event of this process, which Next sleeps on beside the event of Cancel.
#include "cli/stop/StopSignal.h"

#include <ctime>
#include <windows.h>

namespace kendral::cli {

namespace {

// The event is found by its name, so that the console handler needs no shared state.
std::string EventName() {
    return "Local\\kendral-cli-stop-" + std::to_string(::GetCurrentProcessId());
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
    const HANDLE e = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, EventName().c_str());
    if (!e) {
        return FALSE;
    }
    ::SetEvent(e);
    ::CloseHandle(e);
    (void)type;
    return TRUE;
}

} // namespace

struct StopSignal::State {
    HANDLE event = nullptr;  // auto-reset: one wake per console event
    HANDLE cancel = nullptr; // manual-reset: stays set
};

StopSignal::StopSignal() : m_state(std::make_unique<State>()) {
    m_state->event = ::CreateEventA(nullptr, FALSE, FALSE, EventName().c_str());
    m_state->cancel = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

StopSignal::~StopSignal() {
    ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    for (HANDLE h : {m_state->event, m_state->cancel}) {
        if (h) {
            ::CloseHandle(h);
        }
    }
}

StopSignal::Kind StopSignal::Next() {
    if (!m_state->event || !m_state->cancel) {
        if (m_state->cancel) {
            ::WaitForSingleObject(m_state->cancel, INFINITE);
        } else {
            ::Sleep(INFINITE); // nothing to wait on: Ctrl-C ends the process the default way
        }
        return Kind::Cancelled;
    }
    const HANDLE handles[2] = {m_state->cancel, m_state->event};
    const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    // A console event cannot tell Ctrl-C from the others here: all count as Ctrl-C.
    return r == WAIT_OBJECT_0 + 1 ? Kind::Interrupt : Kind::Cancelled;
}

void StopSignal::Cancel() {
    if (m_state->cancel) {
        ::SetEvent(m_state->cancel);
    }
}

bool StopSignal::Wait() {
    return Next() == Kind::Interrupt;
}

std::string LocalClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

} // namespace kendral::cli
