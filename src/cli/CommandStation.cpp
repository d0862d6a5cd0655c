// kendral-cli station: a service bench. The ports the window searches, and the named
// ones, are watched; each device plugged in is updated with the package, several at
// once, and each one dealt with is told on the console and, with --report, appended
// to a file as one JSON line. The rule of the bench (when a device has left) is in
// cli/Station.h.
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/DeviceSearch.h"
#include "cli/InterruptGuard.h"
#include "cli/JsonSchema.h"
#include "cli/MultiProgress.h"
#include "cli/OutputDetail.h"
#include "cli/PortOptions.h"
#include "cli/ProgressLine.h"
#include "cli/Station.h"
#include "cli/StopSignal.h"
#include "cli/WriteOptions.h"
#include "download/PackageFile.h"
#include "package/PackageCheck.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unistd.h>

namespace kendral::cli {

namespace {

struct StationOptions {
    PortOptions ports;
    RunChoices run;
    std::string report;
};

int RunStation(StationOptions& o) {
    std::string error;
    if (!o.ports.Resolve(error)) {
        std::cerr << "kendral-cli station: " << error << "\n";
        return kExitUsage;
    }
    // Before any thread starts, so that none of them takes the signals.
    StopSignal signals;

    std::ofstream report;
    if (!o.report.empty()) {
        report.open(o.report, std::ios::app);
        if (!report) {
            std::cerr << "kendral-cli station: --report " << o.report
                      << ": the file cannot be written\n";
            return kExitUsage;
        }
    }
    // The package is checked before any port is touched, and read once, for every device.
    if (const std::optional<std::string> sentence = PackageRefusal(o.run.file)) {
        std::cerr << "kendral-cli station: " << *sentence << ".\n";
        return kExitPackageUnreadable;
    }
    PrintMissingPorts(std::cerr, o.ports.Missing(), MissingPort::kWatchedFor);
    WarnIfNoLog(o.run);
    std::error_code ec;
    const dl::PackageBytes bytes =
        dl::ReadPackageBytes(std::filesystem::absolute(o.run.file, ec).string());
    if (!bytes) {
        // Checked just before: the file went away or changed since.
        const std::string why = WhyPackageCannotOpen(o.run.file).value_or("cannot be read");
        std::cerr << "kendral-cli station: " << PackageUnreadable(o.run.file, why) << ".\n";
        std::cout << dl::MessageOf(dl::End::kFileOpenFailed) << "\n";
        return kExitPackageUnreadable;
    }

    ProgressLine notes(std::cerr, false);
    MultiProgress progress(std::cerr, StandardErrorStyle(Detail::kNormal), {});
    const MultiProgress::NotesAbove warnings(notes, progress);
    std::mutex reportLock;
    Station station(o.run, bytes, o.ports.MakeSearchLister(), progress,
                    [&](const StationRecord& r) {
                        if (!report.is_open()) {
                            return;
                        }
                        std::lock_guard lock(reportLock);
                        report << JsonText(StationRecordJson(r, o.run.dryRun), -1) << std::endl;
                    });

    std::stop_source watch;
    std::stop_source write;
    // The first signal ends the watch: no new device is begun, and the station ends at
    // once when nothing is being written; the writes in progress go on unless a second
    // signal follows (download's safe stop).
    class StationStop : public StopTarget {
      public:
        StationStop(Station& station, std::stop_source& watch, std::stop_source& write)
            : m_station(station), m_watch(watch), m_write(write) {}
        bool StopIfIdle() override {
            m_watch.request_stop();
            if (m_station.Busy() > 0) {
                return false;
            }
            m_write.request_stop();
            return true;
        }
        void StopAll() override {
            m_watch.request_stop();
            m_write.request_stop();
        }

      private:
        Station& m_station;
        std::stop_source& m_watch;
        std::stop_source& m_write;
    } stops(station, watch, write);
    InterruptGuard guard(signals, stops, notes);

    std::cerr << "kendral-cli: station: every device plugged in is updated with " << o.run.file
              << (o.run.dryRun ? " (dry run: nothing is written)" : "") << "; Ctrl-C ends."
              << std::endl;
    station.Run(watch.get_token(), write.get_token());

    const StationTotals t = station.Totals();
    std::cout << "Summary: " << t.updated << (o.run.dryRun ? " to update, " : " updated, ")
              << t.failed << " failed, " << t.current << " skipped (already current)" << std::endl;
    return t.failed == 0 ? kExitConnected : kExitNotConnected;
}

} // namespace

Runner SetUpStation(CLI::App& command) {
    auto o = std::make_shared<StationOptions>();
    command.footer(help::kStation);
    AddWriteOptions(command, o->run, o->ports,
                    "read each device and the package and decide what would\n"
                    "be written; write nothing",
                    "each run");
    command.add_option("--report", o->report, "append one JSON line per device dealt with to FILE")
        ->type_name("FILE");
    return [o] { return RunStation(*o); };
}

} // namespace kendral::cli
