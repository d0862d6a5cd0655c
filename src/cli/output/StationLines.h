#pragma once
// The console's face of the station engine: one line per port on standard error (the
// port, the USB serial number, the model and the state or the bar of the part being
// written) and, with a report file, one JSON line per device dealt with.
#include "cli/output/MultiProgress.h"
#include "cli/ports/PortInfo.h"
#include "station/Station.h"

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace kendral::cli {

// The port's part of a line's label: the port and, when known, the USB serial number.
std::string LabelOf(const std::string& port, const PortInfo& identity);

// What a dry run would write into a device: "UI, DSP from a.bin; GPS DB from db.bin".
std::string WouldGet(const kendral::station::StationRecord& r);

// One line per port (MultiProgress) and, when `report` is given, the report's lines.
// `severalFiles`: a device that is done says which files it got.
class StationLines : public kendral::station::StationEvents {
  public:
    StationLines(MultiProgress& progress, std::ostream* report, bool dryRun, bool severalFiles)
        : m_progress(progress), m_report(report), m_dryRun(dryRun), m_severalFiles(severalFiles) {}

    void OnPort(std::size_t line, const std::string& port, const PortInfo& identity) override;
    void OnActivity(std::size_t line, kendral::station::Activity activity) override;
    void OnArrived(std::size_t line, const kendral::station::Arrival& a) override;
    void OnFile(std::size_t line, std::size_t file) override;
    void OnPlan(std::size_t line, const dl::Plan& plan) override;
    void OnEvent(std::size_t line, const dl::Event& e) override;
    void OnFinished(std::size_t line, const kendral::station::StationRecord& r,
                    const kendral::station::StationTotals& totals) override;
    void OnUnplugged(std::size_t line) override;

  private:
    std::size_t Shown(std::size_t line);

    MultiProgress& m_progress;
    std::ostream* m_report;
    const bool m_dryRun;
    const bool m_severalFiles;
    std::mutex m_lock;
    std::vector<std::size_t> m_lines; // the progress line of each station line
};

} // namespace kendral::cli
