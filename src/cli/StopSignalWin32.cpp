// The stop request on Windows: the console's Ctrl-C, Ctrl-Break and close events set
// an event of this process, which Wait sleeps on.
#include "cli/StopSignal.h"

#include <ctime>
#include <windows.h>

namespace cli {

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
    // The event's state says which kind of stop: interruption or termination.
    ::SetEvent(e);
    ::CloseHandle(e);
    (void)type;
    return TRUE;
}

} // namespace

struct StopSignal::State {
    HANDLE event = nullptr;
};

StopSignal::StopSignal() : m_state(std::make_unique<State>()) {
    m_state->event = ::CreateEventA(nullptr, TRUE, FALSE, EventName().c_str());
    ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

StopSignal::~StopSignal() {
    ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    if (m_state->event) {
        ::CloseHandle(m_state->event);
    }
}

bool StopSignal::Wait() {
    if (m_state->event) {
        ::WaitForSingleObject(m_state->event, INFINITE);
    } else {
        ::Sleep(INFINITE); // no event: Ctrl-C ends the process the default way
    }
    return true;
}

std::string LocalClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

} // namespace cli
