#pragma once
// The stop signals of a download command, taken on a thread of their own.
#include "cli/ProgressLine.h"
#include "cli/StopSignal.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace cli {

// How long after a first stop signal a second one stops the download.
constexpr auto kSecondSignalWithin = std::chrono::seconds(5);

// Takes the stop signals on a thread of its own while the command runs. The first one
// only warns; a second one soon after asks the run to stop, at which every transfer
// loop ends at its next step as the failure path does. `first`, when given, hears the
// first signal and says whether a write is in progress: when none is, the run stops at
// once, without the warning.
class InterruptGuard {
  public:
    InterruptGuard(StopSignal& signals, std::function<void()> stop, ProgressLine& progress,
                   std::function<bool()> first = {})
        : m_signals(signals), m_stop(std::move(stop)), m_progress(progress),
          m_first(std::move(first)), m_thread([this] { Run(); }) {}
    ~InterruptGuard() {
        m_signals.Cancel();
        m_thread.join();
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    bool Stopped() const { return m_stopped.load(); }

  private:
    void Run() {
        std::optional<std::chrono::steady_clock::time_point> warned;
        for (;;) {
            if (m_signals.Next() == StopSignal::Kind::Cancelled) {
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (warned && now - *warned <= kSecondSignalWithin) {
                m_stopped = true;
                m_stop();
                m_progress.Note("kendral-cli: stopping at the next block.");
                return;
            }
            if (!warned && m_first && !m_first()) {
                m_stopped = true;
                m_stop();
                return;
            }
            warned = now;
            m_progress.Note("kendral-cli: stopping now may leave the device without working "
                            "software, so the download goes on. To stop it anyway, interrupt "
                            "again within " +
                            std::to_string(kSecondSignalWithin.count()) +
                            " seconds (then run the download again with --recovery).");
        }
    }

    StopSignal& m_signals;
    std::function<void()> m_stop;
    ProgressLine& m_progress;
    std::function<bool()> m_first;
    std::atomic<bool> m_stopped{false};
    std::thread m_thread;
};

} // namespace cli
