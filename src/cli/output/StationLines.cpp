/*
 * Turns the events of a station run into one console line per port and, when a report stream was
 * given, one JSON line per finished device. OnPort stores which line of m_progress belongs to a
 * station line, and the other handlers look that up through Shown before they touch m_progress.
 * OnPort therefore has to come first for a line. m_lock guards both that table and the writes to
 * the report.
 */
#include "cli/output/StationLines.h"

#include "station/JsonValues.h"

#include <algorithm>

namespace kendral::cli {

namespace station = kendral::station;

namespace {

// The width of the port in a line's label.
constexpr std::size_t kPortWidth = 10;

} // namespace

std::string LabelOf(const std::string& port, const PortInfo& identity) {
    std::string label = port;
    // Short names are padded to ten characters so that the serials line up: ttyUSB0 gets three
    // spaces, then the two before the serial. The maximum keeps resize from cutting a longer name.
    label.resize(std::max(kPortWidth, port.size()), ' ');
    if (!identity.serial.empty()) {
        label += "  " + identity.serial;
    }
    return label;
}

std::string WouldGet(const station::StationRecord& r) {
    std::string what;
    for (const station::FileRun& run : r.runs) {
        std::string parts;
        for (std::size_t i = 0; i < dl::kPartCount; ++i) {
            if (run.download.outcome.parts[i].state == dl::PartState::kWouldWrite) {
                parts += (parts.empty() ? "" : ", ") +
                         std::string(dl::PartName(static_cast<dl::Part>(i)));
            }
        }
        if (!parts.empty()) {
            what += (what.empty() ? "" : "; ") + parts + " from " + run.name;
        }
    }
    return what;
}

std::size_t StationLines::Shown(std::size_t line) {
    std::lock_guard lock(m_lock);
    return m_lines[line];
}

void StationLines::OnPort(std::size_t line, const std::string& port, const PortInfo& identity) {
    const std::size_t shown = m_progress.AddLine(LabelOf(port, identity), "waiting");
    std::lock_guard lock(m_lock);
    if (m_lines.size() <= line) {
        m_lines.resize(line + 1);
    }
    m_lines[line] = shown;
}

void StationLines::OnActivity(std::size_t line, station::Activity activity) {
    if (activity == station::Activity::kReadingVersions) {
        m_progress.Restart(Shown(line));
    }
    m_progress.SetState(Shown(line), station::ActivityText(activity));
}

void StationLines::OnArrived(std::size_t line, const station::Arrival& a) {
    m_progress.SetLabel(Shown(line), LabelOf(a.port, a.identity) + "  " + a.model);
}

void StationLines::OnFile(std::size_t line, std::size_t /*file*/) {
    m_progress.Restart(Shown(line));
}

void StationLines::OnPlan(std::size_t line, const dl::Plan& plan) {
    // The Sink lives for this one call, so whatever must last from one event to the next has to be
    // kept by m_progress.
    MultiProgress::Sink(m_progress, Shown(line)).OnPlan(plan);
}

void StationLines::OnEvent(std::size_t line, const dl::Event& e) {
    MultiProgress::Sink(m_progress, Shown(line)).OnEvent(e);
}

void StationLines::OnFinished(std::size_t line, const station::StationRecord& r,
                              const station::StationTotals& /*totals*/) {
    std::string state;
    switch (r.result) {
    case station::StationResult::kFailed:
        state = "failed: " + r.sentence;
        break;
    case station::StationResult::kCurrent:
        state = "already current";
        break;
    case station::StationResult::kNoPackage:
        state = r.sentence;
        break;
    case station::StationResult::kUpdated:
        if (m_dryRun) {
            state = "would be updated (dry run): " + WouldGet(r);
        } else {
            state = "done";
            if (m_severalFiles) {
                const std::vector<std::string> written = r.Written();
                // With a.bin and b.bin written, the state becomes "done: a.bin, b.bin".
                for (std::size_t i = 0; i < written.size(); ++i) {
                    state += (i == 0 ? ": " : ", ") + written[i];
                }
            }
        }
        break;
    }
    m_progress.SetState(Shown(line), state);
    if (m_report != nullptr) {
        // Held for the whole record, so that devices finishing on different threads cannot mix
        // their JSON lines.
        std::lock_guard lock(m_lock);
        *m_report << station::JsonText(station::StationRecordJson(r, m_dryRun), -1) << std::endl;
    }
}

void StationLines::OnUnplugged(std::size_t line) {
    m_progress.SetState(Shown(line), "unplugged");
}

} // namespace kendral::cli
