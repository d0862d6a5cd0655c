#pragma once
#include "download/Download.h"
#include "download/PackageFile.h"

#include <cstdint>
#include <stop_token>

namespace kendral::download {

// How one part's write ended.
enum class WriteResult {
    kCompleted,     // the END exchange was reached (its answer went into the outcome)
    kBrokenOff,     // a step failed (recorded with Broke); the run ends with the failure text
    kFileIncorrect, // an image or sound trailer without "DRSW"
};

// The working state of one run: its input, the line, the package file, the layout read
// from the package header, the events and the outcome as it forms.
class DownloadRun {
  public:
    DownloadRun(const DownloadInput& input, SerialLink& link, DownloadEvents& events,
                std::stop_token stop)
        : m_input(input), m_link(link), m_events(events), m_stop(std::move(stop)) {}

    const DownloadInput& Input() const { return m_input; }
    SerialLink& Port() { return m_link; }
    PackageFile& File() { return m_file; }
    Layout& PackageLayout() { return m_outcome.layout; }
    DownloadOutcome& Outcome() { return m_outcome; }

    // "Recovery Mode" as it is now: asked at each decision that depends on it.
    bool Recovery() const { return m_input.recovery && m_input.recovery(); }

    // Every loop of a transfer stops at its next step once this is true.
    bool StopRequested() const { return m_stop.stop_requested(); }

    // ---- events ----
    void Emit(Step step, Part part, std::uint32_t index = 0) {
        Event e;
        e.step = step;
        e.part = part;
        e.index = index;
        m_events.OnEvent(e);
    }
    void Emit(const Event& e) { m_events.OnEvent(e); }
    void EmitPlan(const Plan& plan) { m_events.OnPlan(plan); }
    void PartStart(Part part, std::uint32_t units, std::uint32_t unitBytes) {
        PartResult& r = m_outcome.Of(part);
        r.units = units;
        r.unitBytes = unitBytes;
        Event e;
        e.step = Step::kPartStart;
        e.part = part;
        e.units = units;
        e.unitBytes = unitBytes;
        m_events.OnEvent(e);
    }
    void UnitAcked(Part part, std::uint32_t index) {
        m_outcome.Of(part).unitsAcked = index + 1;
        Emit(Step::kUnitAcked, part, index);
    }

    // ---- outcome ----
    // A write broke off at `step`: the first break is the one the outcome reports. When
    // the line hung up, the device left: what the step saw (silence, a refusal cut
    // short, no device) is not why it broke off.
    WriteResult Broke(Part part, Step step, Reason reason, std::uint32_t index = 0,
                      std::vector<std::uint8_t> answer = {}) {
        if (LineFailure(reason) && m_link.DeviceLeft()) {
            reason = Reason::kDeviceGone;
            answer.clear();
        }
        Fail(part);
        if (!m_outcome.broke) {
            m_outcome.broke =
                Break{part, step, index, m_outcome.Of(part).units, reason, std::move(answer)};
        }
        return WriteResult::kBrokenOff;
    }
    // The answer to the "END" that closes a write. A missing or refused ACK makes the
    // run a failure, and a later acknowledged "END" does not make it a success again:
    // the part written before is not known to be in the device.
    void RecordEnd(Part part, bool acknowledged, bool answered, std::uint8_t answer) {
        Event e;
        e.step = Step::kEndAnswered;
        e.part = part;
        e.flag = acknowledged;
        m_events.OnEvent(e);
        if (acknowledged) {
            m_outcome.Of(part).state = PartState::kWritten;
            return;
        }
        Broke(part, Step::kEndAnswered, answered ? Reason::kWrongAnswer : Reason::kSilent, 0,
              answered ? std::vector<std::uint8_t>{answer} : std::vector<std::uint8_t>{});
    }
    void Fail(Part part) {
        m_failed = true;
        m_outcome.Of(part).state = PartState::kFailed;
    }
    bool Failed() const { return m_failed; }

    // The GPS DB step's refusals, decided before any traffic of the DB write.
    void SetModelMismatch() {
        Fail(Part::kGpsDb);
        m_modelMismatch = true;
    }
    void SetInvalidDb() {
        Fail(Part::kGpsDb);
        m_invalidDb = true;
    }
    bool ModelMismatch() const { return m_modelMismatch; }
    bool InvalidDb() const { return m_invalidDb; }

    // The UI image tag, read by the driver from the UI trailer.
    std::array<std::uint8_t, 3> m_uiTag{};

  private:
    // The reasons that come from the line, which a hang-up explains.
    static bool LineFailure(Reason reason) {
        switch (reason) {
        case Reason::kNoDevice:
        case Reason::kSilent:
        case Reason::kRefused:
        case Reason::kWrongAnswer:
        case Reason::kDeviceLeft:
        case Reason::kTimeLimit:
            return true;
        default:
            return false;
        }
    }

    const DownloadInput& m_input;
    SerialLink& m_link;
    DownloadEvents& m_events;
    std::stop_token m_stop;
    PackageFile m_file;
    DownloadOutcome m_outcome;
    bool m_failed = false;
    bool m_modelMismatch = false;
    bool m_invalidDb = false;
};

// Writes one image (blocks of 512 bytes) or the sound data (blocks of 1024): one
// complete dialogue from discovery to "END". The driver has read the layout and, for
// the UI image, its tag.
WriteResult WriteImage(DownloadRun& run, Part part);
WriteResult WriteSoundData(DownloadRun& run);
// The last step: decides whether the device may and should receive the package's GPS
// database (model, DB kind, stamps, recovery) and writes it. Called only when the
// layout's DB length is not 0. The line is left open for the end step.
void WriteGpsDb(DownloadRun& run);

} // namespace kendral::download
