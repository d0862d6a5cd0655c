#pragma once
// A service bench: every device that is plugged into one of the watched ports is
// updated, each by a run of its own, several at once. Each port has a connection
// watcher (device/ConnectionWatch.h) whose "dealing with" a device is "Start Download"
// on it (DownloadOn).
//
// The rule of the bench: a device that has been dealt with (updated, found current,
// or failed) is not touched again until it has left. It has left when its port is no
// longer listed (the USB adapter was pulled), or when kStationPassesToLeave passes in a
// row (about two seconds) heard no probe from it. A device that failed is therefore
// tried again only after it has been plugged in again.
#include "cli/DeviceDownload.h"
#include "cli/MultiProgress.h"
#include "cli/PortInfo.h"
#include "download/PackageFile.h"
#include "serial/PortLister.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kendral::cli {

// Passes in a row without a probe after which a device that was dealt with has left.
inline constexpr int kStationPassesToLeave = 3;

// What became of one device.
enum class StationResult {
    kUpdated, // written and checked (a dry run: something would be written)
    kCurrent, // nothing to write: the device already had every part
    kFailed,
};
const char* StationResultName(StationResult result);

// One device dealt with: one line of the report.
struct StationRecord {
    std::string port;
    PortInfo identity; // the USB vendor, product and serial, where the port has them
    std::chrono::system_clock::time_point started;
    double seconds = 0;
    DeviceDownload download;
    StationResult result = StationResult::kFailed;
    std::string failure; // the sentence of a failed run; empty otherwise
};

// The report's line of a device (docs/console.md).
nlohmann::json StationRecordJson(const StationRecord& r, bool dryRun);

struct StationTotals {
    int updated = 0;
    int current = 0;
    int failed = 0;
};

class Station {
  public:
    // `ports` lists the ports to watch (read again before every pass); `progress`
    // shows one line per port; `dealt` hears each record, on the port's thread.
    Station(RunChoices choices, dl::PackageBytes bytes, std::shared_ptr<PortLister> ports,
            MultiProgress& progress, std::function<void(const StationRecord&)> dealt);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Watches until `watch` is requested, then waits for the runs in progress; `write`
    // stops the writes in progress (the engine's stop).
    void Run(std::stop_token watch, std::stop_token write);

    // Runs in progress now.
    int Busy() const { return m_busy.load(); }
    StationTotals Totals() const;

  private:
    class PortWatch;
    bool Listed(const std::string& port);
    void Deal(std::size_t line, const std::string& port, StationRecord& record,
              std::stop_token write, kendral::SerialLink& link);
    void Left(std::size_t line);

    RunChoices m_choices;
    dl::PackageBytes m_bytes;
    std::shared_ptr<PortLister> m_ports;
    MultiProgress& m_progress;
    std::function<void(const StationRecord&)> m_dealt;
    std::atomic<int> m_busy{0};

    mutable std::mutex m_lock; // guards what follows
    std::vector<std::string> m_listed;
    std::vector<std::string> m_watched;
    std::vector<bool> m_occupied; // a device was seen on the line and has not left
    StationTotals m_totals;
    std::vector<std::thread> m_threads;
};

} // namespace kendral::cli
