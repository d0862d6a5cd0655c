#pragma once
#include <memory>
#include <string>

namespace kendral::cli {

// The requests to stop a command: Ctrl-C (and on Linux SIGTERM and SIGHUP). Construct
// it before any thread starts, so that no other thread takes the signals; they are
// then taken one by one by Next (or Wait) on a thread of the caller's choice, and no
// work runs in a signal handler.
class StopSignal {
  public:
    enum class Kind {
        Interrupt, // Ctrl-C (SIGINT)
        Terminate, // SIGTERM, SIGHUP, the console being closed
        Cancelled, // Cancel was called: no more signals are waited for
    };

    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Waits for the next signal, or for Cancel. Once cancelled, returns Cancelled at
    // once every time.
    Kind Next();
    // Ends the wait of Next on another thread; may be called from any thread.
    void Cancel();

    // Waits for a signal; true when it was an interruption (Ctrl-C), false when the
    // command was told to terminate.
    bool Wait();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The local time of day as HH:MM:SS.
std::string LocalClock();

} // namespace kendral::cli
