#pragma once
// The stop signals of a command that talks to the device, taken on a thread of their
// own. While no write dialogue is open, the first stop ends the command at once and
// nothing more goes on the wire; while one is open, the first only warns and a second
// one soon after ends the write at its next step.
#include "cli/output/ProgressLine.h"
#include "cli/stop/StopSignal.h"
#include "download/Download.h"
#include "serial/ForwardingLink.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kendral::cli {

namespace dl = kendral::download;

// How long after a first stop signal a second one stops the download.
constexpr auto kSecondSignalWithin = std::chrono::seconds(5);

// A line that a stop can cut. Once cut, no port opens, nothing is written or read, and
// every wait ends at once (the line's clock jumps over it), so that the version read,
// the search and the engine's discovery end in a moment without a byte more on the
// wire. Closing still reaches the port. The cut may come from any thread.
class StoppableLine : public kendral::ForwardingLink {
  public:
    explicit StoppableLine(kendral::SerialLink& inner) : ForwardingLink(inner) {}

    void Cut() { m_cut = true; }
    bool IsCut() const { return m_cut.load(); }

    int Open(const char* portName, std::uint32_t baudRate) override {
        return IsCut() ? PORT_NOT_OPEN : ForwardingLink::Open(portName, baudRate);
    }
    int ReadByte(std::uint8_t& b) override {
        return IsCut() ? PORT_NOT_OPEN : ForwardingLink::ReadByte(b);
    }
    int ReadBlock(std::uint8_t* buf, int n) override {
        return IsCut() ? PORT_NOT_OPEN : ForwardingLink::ReadBlock(buf, n);
    }
    int WriteByte(int value) override {
        return IsCut() ? PORT_WRITE_ERROR : ForwardingLink::WriteByte(value);
    }
    int WriteBlock(const std::uint8_t* buf, int n) override {
        return IsCut() ? PORT_WRITE_ERROR : ForwardingLink::WriteBlock(buf, n);
    }
    void Purge() override {
        if (!IsCut()) {
            ForwardingLink::Purge();
        }
    }
    std::uint32_t Tick() const override { return ForwardingLink::Tick() + m_skipped.load(); }
    void Pause(std::uint32_t ms) override {
        if (IsCut()) {
            m_skipped += ms;
        } else {
            ForwardingLink::Pause(ms);
        }
    }
    bool IdlePause(std::uint32_t ms, std::stop_token stop) override {
        if (IsCut()) {
            m_skipped += ms;
            return false;
        }
        return ForwardingLink::IdlePause(ms, std::move(stop));
    }

  private:
    std::atomic<bool> m_cut{false};
    std::atomic<std::uint32_t> m_skipped{0};
};

// The stop of one run on one line. It follows the engine's events to know whether a
// write dialogue is open: from the "SYN" echo that precedes the write command to the
// answer to the "END" that closes the write (or the next part, or the end of the run).
// The events pass on to `progress`.
class RunStop : public dl::DownloadEvents {
  public:
    RunStop(kendral::SerialLink& inner, dl::DownloadEvents& progress)
        : m_line(inner), m_progress(progress) {}
    RunStop(const RunStop&) = delete;
    RunStop& operator=(const RunStop&) = delete;

    // The line to run on, and the engine's stop token.
    kendral::SerialLink& Line() { return m_line; }
    std::stop_token Token() const { return m_stop.get_token(); }

    void OnPlan(const dl::Plan& plan) override { m_progress.OnPlan(plan); }
    void OnEvent(const dl::Event& e) override {
        {
            std::lock_guard lock(m_lock);
            switch (e.step) {
            case dl::Step::kSynEchoed:
                m_open = true;
                break;
            case dl::Step::kPartStart:
            case dl::Step::kEndAnswered:
            case dl::Step::kSkipped:
            case dl::Step::kImagesDone:
                CloseLocked();
                break;
            default:
                break;
            }
        }
        m_progress.OnEvent(e);
    }
    // The run ended: no dialogue is open any more.
    void RunEnded() {
        std::lock_guard lock(m_lock);
        CloseLocked();
    }

    // Whether a write dialogue is open; with the lock taken (Lock).
    bool WriteOpenLocked() const { return m_open; }
    // Stops the run at once when no write dialogue is open; false (and nothing done)
    // when one is. Call with the lock of every run of the command taken (Lock).
    bool StopIfIdleLocked() {
        if (m_open) {
            return false;
        }
        CutLocked();
        return true;
    }
    // Stops the run: at once when no write dialogue is open, otherwise at the write's
    // next step, after which nothing more opens.
    void Stop() {
        std::lock_guard lock(m_lock);
        m_stop.request_stop();
        if (!m_open) {
            CutLocked();
        }
    }
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(m_lock); }

    // True once a stop reached this run.
    bool Stopped() const { return m_stop.stop_requested(); }
    // True when the stop came while no write dialogue was open: nothing was written
    // after it.
    bool StoppedIdle() const { return m_stoppedIdle.load(); }

  private:
    void CloseLocked() {
        m_open = false;
        if (m_stop.stop_requested()) {
            m_line.Cut(); // a stopped write ends its dialogue: no other opens
        }
    }
    void CutLocked() {
        if (!m_line.IsCut()) {
            m_stoppedIdle = true;
        }
        m_line.Cut();
        m_stop.request_stop();
    }

    StoppableLine m_line;
    dl::DownloadEvents& m_progress;
    std::stop_source m_stop;
    mutable std::mutex m_lock;
    bool m_open = false;
    std::atomic<bool> m_stoppedIdle{false};
};

// What the stop signals stop.
class StopTarget {
  public:
    virtual ~StopTarget() = default;
    // The first signal: stops at once when no write dialogue is open; false, and
    // nothing stopped, when one is.
    virtual bool StopIfIdle() = 0;
    // A second signal: every write stops at its next step, and nothing more begins.
    virtual void StopAll() = 0;
};

// The runs a stop applies to: one, or one per device. A run added after a stop is
// stopped as it comes.
class StopRule : public StopTarget {
  public:
    void Add(RunStop& run) {
        std::lock_guard lock(m_lock);
        m_runs.push_back(&run);
        if (m_stopped) {
            run.Stop();
        }
    }
    // The first signal: stops every run at once when none has a write dialogue open.
    bool StopIfIdle() override {
        std::lock_guard lock(m_lock);
        std::vector<std::unique_lock<std::mutex>> locks;
        for (RunStop* run : m_runs) {
            locks.push_back(run->Lock());
            if (run->WriteOpenLocked()) {
                return false;
            }
        }
        for (RunStop* run : m_runs) {
            run->StopIfIdleLocked();
        }
        m_stopped = true;
        return true;
    }
    // A second signal: every run stops at once, or at its write's next step.
    void StopAll() override {
        std::lock_guard lock(m_lock);
        for (RunStop* run : m_runs) {
            run->Stop();
        }
        m_stopped = true;
    }
    bool Stopped() const {
        std::lock_guard lock(m_lock);
        return m_stopped;
    }
    // Forgets every run (a stop that comes later still counts, for the runs added then).
    void Clear() {
        std::lock_guard lock(m_lock);
        m_runs.clear();
    }

  private:
    mutable std::mutex m_lock;
    std::vector<RunStop*> m_runs;
    bool m_stopped = false;
};

// Takes the runs out of a rule when it goes out of scope, so that a signal never
// reaches a run that is gone: declare it after the runs it covers.
class StopRuleScope {
  public:
    explicit StopRuleScope(StopRule& rule) : m_rule(rule) {}
    ~StopRuleScope() { m_rule.Clear(); }
    StopRuleScope(const StopRuleScope&) = delete;
    StopRuleScope& operator=(const StopRuleScope&) = delete;

  private:
    StopRule& m_rule;
};

// Takes the stop signals on a thread of its own while the command runs, with the rule
// above: at once while no write dialogue is open; otherwise the first one warns and a
// second one within kSecondSignalWithin stops the writes at their next step.
class InterruptGuard {
  public:
    InterruptGuard(StopSignal& signals, StopTarget& rule, ProgressLine& progress)
        : m_signals(signals), m_rule(rule), m_progress(progress), m_thread([this] { Run(); }) {}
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
            if (m_rule.StopIfIdle()) {
                m_stopped = true;
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (warned && now - *warned <= kSecondSignalWithin) {
                m_stopped = true;
                m_rule.StopAll();
                m_progress.Note("kendral-cli: stopping at the next block.");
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
    StopTarget& m_rule;
    ProgressLine& m_progress;
    std::atomic<bool> m_stopped{false};
    std::thread m_thread;
};

} // namespace kendral::cli
