#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kendral::devsim {

// The device's side of a wire trace written by kendral-cli --trace, played back: each
// time the tool has sent what the record says it sent, the device sends what the
// recorded device sent, after the recorded delay and at the recorded line speed.
//
// Where the tool's bytes differ from the record, the replay reports the first
// divergence (the byte's offset in what the tool sent, the trace's line, the step, what
// was expected and what came) and goes silent; loose, it waits instead for the tool's
// next discovery and matches the dialogue that follows it again.
//
// Like DeviceProtocol it does no I/O: its owner feeds it bytes, line speed and time and
// sends what TakeOutput returns.
class TraceReplay {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // Throws std::invalid_argument with a sentence for a trace that cannot be replayed
    // (another format or version, a malformed line).
    TraceReplay(const std::string& traceText, bool loose, std::chrono::milliseconds probeInterval,
                TimePoint now);

    void Feed(const std::uint8_t* data, std::size_t n, TimePoint now);
    void SetLineSpeed(std::uint32_t baud, TimePoint now);
    void Advance(TimePoint now);
    // When Advance must run next (TimePoint::max() while it waits for the tool).
    TimePoint NextWake() const;

    // What is to be sent now, in order.
    std::vector<std::uint8_t> TakeOutput();
    // Readable lines for the device's log; the divergence reports among them.
    std::vector<std::string> TakeLog();
    // The divergence reports since the last call.
    std::vector<std::string> TakeReports();

    // The record is past a probe answer: the tool talks to the device at its working
    // speed.
    bool InDialogue() const;
    bool Finished() const { return m_pos >= m_steps.size(); }
    // Divergences met so far.
    int Divergences() const { return m_divergences; }

  private:
    struct Step {
        bool fromTool = false; // bytes the tool sent, else bytes it received
        std::vector<std::uint8_t> bytes;
        std::chrono::milliseconds delay{0}; // to the tool: after the step before it
        std::uint32_t baud = 0;             // the line speed the record had
        int line = 0;                       // in the trace
        std::size_t toolOffset = 0;         // from the tool: the offset of its first byte
        std::string where;                  // the step as the record shows it
    };

    void Run(TimePoint now);
    void Diverge(std::uint8_t came, bool traceEnded, TimePoint now);
    std::size_t ResyncPoint(std::size_t from) const;
    bool IsProbeStep(const Step& s) const;

    std::vector<Step> m_steps;
    const bool m_loose;
    const std::chrono::milliseconds m_probeInterval;

    std::size_t m_pos = 0;  // the step the replay is at
    std::size_t m_done = 0; // bytes of a step from the tool matched so far
    std::vector<std::uint8_t> m_received;
    std::size_t m_toolOffset = 0; // bytes the tool has sent that were matched
    std::uint32_t m_baud = 0;
    TimePoint m_ready;      // the step before the current one ended
    TimePoint m_speedSince; // the line got its speed
    bool m_stopped = false; // diverged, strict: silent from now on
    bool m_resyncing = false;
    int m_divergences = 0;
    // A probe step sent while the tool has not answered: the device keeps announcing
    // itself as a device at rest does (the tool's opening the port drops what came
    // before).
    std::vector<std::uint8_t> m_repeat;
    TimePoint m_nextRepeat;

    std::vector<std::uint8_t> m_out;
    std::vector<std::string> m_log;
    std::vector<std::string> m_reports;
};

} // namespace kendral::devsim
