// kendral-cli station: a service bench, the console's face of the station engine
// (station/Station.h). The ports the window searches, and the named ones, are watched;
// each device plugged in is updated with the files its model takes, several at once,
// and each one dealt with is told on the console and, with --report, appended to a
// file as one JSON line.
#include "cli/commands/CommandHelp.h"
#include "cli/commands/Commands.h"
#include "cli/commands/PortOptions.h"
#include "cli/commands/WriteOptions.h"
#include "cli/output/JsonSchema.h"
#include "cli/output/MultiProgress.h"
#include "cli/output/OutputDetail.h"
#include "cli/output/ProgressLine.h"
#include "cli/output/StationLines.h"
#include "cli/ports/DeviceSearch.h"
#include "cli/stop/InterruptGuard.h"
#include "cli/stop/StopSignal.h"
#include "download/PackageFile.h"
#include "package/PackageCheck.h"
#include "station/Station.h"

#include <CLI/CLI.hpp>
#include <algorithm>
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

using kendral::station::Bench;
using kendral::station::StationTotals;

struct StationOptions {
    PortOptions ports;
    RunChoices run;
    std::vector<std::string> files;
    std::string report;
};

// "a.bin, then db.bin"
std::string FileList(const Bench& bench, const std::vector<std::size_t>& files) {
    std::string list;
    for (const std::size_t i : files) {
        list += (list.empty() ? "" : ", then ") + bench.Files()[i].file;
    }
    return list;
}

// The plan, model by model: what each model of the table gets.
void PrintBenchPlan(std::ostream& out, const Bench& bench) {
    out << "kendral-cli: station: the plan, model by model:\n";
    std::size_t width = 0;
    for (const auto& p : bench.Plan()) {
        width = std::max(width, p.name.size());
    }
    for (const auto& p : bench.Plan()) {
        out << "  " << p.name << std::string(width - p.name.size() + 2, ' ')
            << (p.files.empty() ? "no package" : FileList(bench, p.files)) << "\n";
    }
    for (std::size_t i = 0; i < bench.Files().size(); ++i) {
        const auto plan = bench.Plan();
        if (std::none_of(plan.begin(), plan.end(), [&](const auto& p) {
                return std::find(p.files.begin(), p.files.end(), i) != p.files.end();
            })) {
            out << "kendral-cli: warning: " << bench.Files()[i].file
                << " is for no model of the table; no device gets it\n";
        }
    }
}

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
    // Every file is checked before any port is touched, and read once, for every device.
    for (const std::string& file : o.files) {
        if (const std::optional<std::string> sentence = PackageRefusal(file)) {
            std::cerr << "kendral-cli station: " << *sentence << ".\n";
            return kExitPackageUnreadable;
        }
    }
    std::string refusal;
    const std::optional<Bench> bench = Bench::Open(o.files, refusal);
    if (!bench) {
        // Checked just before: a file went away or changed since; or two files for one
        // model.
        std::cerr << "kendral-cli station: " << refusal << "; no device was touched.\n";
        return kExitPackageUnreadable;
    }
    PrintMissingPorts(std::cerr, o.ports.Missing(), MissingPort::kWatchedFor);
    o.run.file = o.files.front();
    WarnIfNoLog(o.run);
    PrintBenchPlan(std::cerr, *bench);

    ProgressLine notes(std::cerr, false);
    MultiProgress progress(std::cerr, StandardErrorStyle(Detail::kNormal), {});
    const MultiProgress::NotesAbove warnings(notes, progress);
    StationLines face(progress, report.is_open() ? &report : nullptr, o.run.dryRun,
                      o.files.size() > 1);
    kendral::station::Station station(*bench, o.run, o.ports.MakeSearchLister(), face);

    std::stop_source watch;
    std::stop_source write;
    // The first signal ends the watch: no new device is begun, and the station ends at
    // once when nothing is being written; the writes in progress go on unless a second
    // signal follows (download's safe stop).
    class StationStop : public StopTarget {
      public:
        StationStop(kendral::station::Station& station, std::stop_source& watch,
                    std::stop_source& write)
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
        kendral::station::Station& m_station;
        std::stop_source& m_watch;
        std::stop_source& m_write;
    } stops(station, watch, write);
    InterruptGuard guard(signals, stops, notes);

    std::string named;
    for (const std::string& file : o.files) {
        named += (named.empty() ? "" : ", ") + file;
    }
    std::cerr << "kendral-cli: station: every device plugged in is updated with "
              << (o.files.size() > 1 ? "the files its model takes" : named)
              << (o.run.dryRun ? " (dry run: nothing is written)" : "") << "; Ctrl-C ends."
              << std::endl;
    station.Run(watch.get_token(), write.get_token());

    const StationTotals t = station.Totals();
    std::cout << "Summary: " << t.updated << (o.run.dryRun ? " to update, " : " updated, ")
              << t.failed << " failed, " << t.current << " skipped (already current), "
              << t.noPackage << " without a package" << std::endl;
    return t.failed == 0 ? kExitConnected : kExitNotConnected;
}

} // namespace

Runner SetUpStation(CLI::App& command) {
    auto o = std::make_shared<StationOptions>();
    command.footer(help::kStation);
    AddWriteOptions(command, o->run, o->ports,
                    "read each device and the files and tell what each\n"
                    "would get; write nothing",
                    "each run", &o->files);
    command.add_option("--report", o->report, "append one JSON line per device dealt with to FILE")
        ->type_name("FILE");
    return [o] { return RunStation(*o); };
}

} // namespace kendral::cli
