#pragma once
#include <memory>
#include <string>

namespace cli {

// The request to end a command that runs until it is stopped: Ctrl-C (and on Linux
// SIGTERM and SIGHUP). Construct it before any thread starts, so that no other thread
// takes the signal; no work runs in a signal handler.
class StopSignal {
  public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Waits for the request; true when it was an interruption (Ctrl-C), false when
    // the command was told to terminate.
    bool Wait();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The local time of day as HH:MM:SS.
std::string LocalClock();

} // namespace cli
