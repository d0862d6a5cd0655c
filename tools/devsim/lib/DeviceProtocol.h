#pragma once
#include "DeviceState.h"
#include "FaultRules.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kendral::devsim {

class TraceReplay;

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// A dialogue the device finished by acknowledging the tool's last "END".
struct CompletedDialogue {
    std::string command;            // "SWV", "VDF", "VSF", "VBD", "VVR", "UWS", "DSW", "FSW",
                                    // "VWU" or "DBW"
    std::string part;               // "ui", "dsp", "gps", "sound", "db"; a query's command
                                    // in lower case
    bool write = false;             // an image, sound or DB write
    std::vector<std::uint8_t> data; // a write's bytes as received
};

struct ProtocolTiming {
    std::chrono::milliseconds probeInterval{20}; // probe byte while idle
    std::chrono::milliseconds silence{300};      // the tool's silence that ends a dialogue
    std::chrono::milliseconds lineCheck{10};     // how often the line speed is looked at
    std::chrono::milliseconds synWait{80};       // for "SYN" while the line stays at 4800
                                                 // after the probe answer; then it probes
    int eraseBusyBytes = 2;                      // bytes other than ACK while erasing
    std::chrono::milliseconds eraseInterval{5};  // between two erase bytes
};

// The device's side of every dialogue as a state machine over bytes and time. It does
// no I/O: the owner feeds it the bytes received and the line speed, calls Advance when
// NextWake has come, and sends what TakeDue returns. Not thread-safe; the owner locks.
class DeviceProtocol {
  public:
    DeviceProtocol(DeviceState state, ProtocolTiming timing, TimePoint now);

    // From now on the device plays the device's side of a wire trace instead of its own
    // behaviour (TraceReplay.h); `report` receives each divergence report. Throws
    // std::invalid_argument for a trace that cannot be replayed.
    void SetReplay(const std::string& traceText, bool loose,
                   std::function<void(const std::string&)> report, TimePoint now);
    bool Replaying() const { return m_replay != nullptr; }

    void Feed(const std::uint8_t* data, std::size_t n, TimePoint now);
    void SetLineSpeed(std::uint32_t baud, TimePoint now);
    void Advance(TimePoint now);

    // When Advance must run next (time-outs, probes, delayed answers).
    TimePoint NextWake() const;
    // The bytes due for sending by `now`, in order.
    std::vector<std::uint8_t> TakeDue(TimePoint now);
    bool HasPendingOutput() const { return !m_out.empty(); }

    // Idle: only probe bytes are sent, which may be dropped when the line is full.
    bool Idle() const;
    bool InDialogue() const;
    bool HangUpRequested() const { return m_mode == Mode::HungUp; }

    void SetPlugged(bool plugged, TimePoint now);
    bool Plugged() const { return m_mode != Mode::Unplugged; }

    const DeviceState& State() const { return m_state; }
    void SetState(const DeviceState& state) { m_state = state; }
    void SetVersionOnWrite(const std::string& part, int version);
    // True: a completed write leaves the versions and the DB stamp as they were (a
    // device that does not take the update); a version set by SetVersionOnWrite still
    // counts.
    void SetKeepVersions(bool keep) { m_keepVersions = keep; }
    FaultRules& Faults() { return m_faults; }

    std::vector<CompletedDialogue> TakeCompleted();
    std::vector<std::string> TakeLog();

    std::uint32_t LineSpeed() const { return m_baud; }

  private:
    enum class Mode { Unplugged, Probing, ProbeAnswer, Dialogue, HungUp };
    enum class Expect {
        None,     // the device is working (erase) or idle
        Syn,      // "SYN" that opens the dialogue
        Command,  // the three-letter command
        Command2, // "DSW" after "FSW"
        QueryAck, // ACK after "DAT"
        QueryEcho,
        CmdAck,   // ACK after the write command's answer
        SoundSyn, // the tool's "SYN" after the device answered "VWU" with "SYN"
        Value,    // block count, DB control word, DB stamp, packet count
        Verdict,  // ACK or NAK after the echo of a value
        Number,   // block number
        Block,    // data block or DB packet with its checksum
        Clr,
        EraseEnd, // "END" after the erase
        End,      // the final "END"
    };
    enum class Kind { Query, Image, Sound, Db };
    enum class Value { Count, Word, Stamp };
    // Left: the device is out of the dialogue (hang-up, or back to rest); the caller
    // does nothing more.
    enum class Outcome { Normal, Other, Silent, Left };
    struct Answered {
        Outcome outcome;
        std::vector<std::uint8_t> sent;
    };
    struct Segment {
        TimePoint due;
        std::vector<std::uint8_t> bytes;
    };

    void OnByte(std::uint8_t b, TimePoint now);
    void OnFrame(std::vector<std::uint8_t> frame, TimePoint now);
    void OnCommand(const std::string& cmd, TimePoint now);
    void OnValue(std::vector<std::uint8_t> frame, TimePoint now);
    void OnValueAgreed(TimePoint now);
    void OnNumber(const std::vector<std::uint8_t>& frame, TimePoint now);
    void OnBlock(const std::vector<std::uint8_t>& frame, TimePoint now);
    void OnFinalEnd(const std::vector<std::uint8_t>& frame, TimePoint now);
    void EraseStep(TimePoint now);
    void StartDialogue(TimePoint now);
    void StartBlocks(TimePoint now);
    void BeginValue(Value v, TimePoint now);
    void ExpectBytes(Expect e, std::size_t n, TimePoint now);
    void EndDialogue(const std::string& why, TimePoint now);
    void Abandon(const std::string& why, TimePoint now);
    void Complete(TimePoint now);

    Answered Answer(std::string_view step, int index, std::vector<std::uint8_t> normal,
                    TimePoint now, std::string_view alias = {});
    void Send(std::vector<std::uint8_t> bytes, TimePoint due, bool quiet = false);
    int ToolTimeoutMs(std::string_view step) const;
    std::vector<std::uint8_t> QueryData() const;
    std::size_t ValueSize() const;
    TimePoint SilenceDeadline() const;
    bool WaitingAtProbeSpeed() const;
    void Log(const std::string& line, TimePoint now);
    void FlushGarbage(TimePoint now);
    // Sends and logs what the replay has for the line now.
    void TakeFromReplay(TimePoint now);

    DeviceState m_state;
    ProtocolTiming m_timing;
    FaultRules m_faults;
    std::map<std::string, int> m_versionOnWrite;
    bool m_keepVersions = false;
    TimePoint m_start;

    Mode m_mode = Mode::Probing;
    TimePoint m_nextProbe;
    int m_feCount = 0;
    std::uint32_t m_baud = 0;
    bool m_probeAnySpeed = false; // back to rest by a fault: probes at the working speed too

    // The dialogue in progress.
    Expect m_expect = Expect::None;
    std::size_t m_need = 0;
    std::vector<std::uint8_t> m_rx;
    Kind m_kind = Kind::Query;
    std::string m_command;
    std::string m_part;
    std::vector<std::uint8_t> m_sentData; // query data as the tool should echo them
    Value m_value = Value::Count;
    std::vector<std::uint8_t> m_valueBytes; // the value the tool sent last
    std::vector<std::uint8_t> m_dbStampBytes;
    std::uint32_t m_blockCount = 0;
    std::uint32_t m_index = 0;
    std::size_t m_blockSize = 0;
    std::vector<std::uint8_t> m_received;
    bool m_sawFast = false;
    TimePoint m_waitStart;
    TimePoint m_lastRx;
    TimePoint m_lastTxDue;
    TimePoint m_lastAdvance;
    bool m_erasing = false;
    int m_eraseLeft = 0;
    TimePoint m_nextErase;

    std::deque<Segment> m_out;
    std::vector<std::uint8_t> m_garbage;
    std::vector<CompletedDialogue> m_completed;
    std::vector<std::string> m_log;

    std::shared_ptr<TraceReplay> m_replay; // set: the device replays a trace
    std::function<void(const std::string&)> m_replayReport;
};

} // namespace kendral::devsim
