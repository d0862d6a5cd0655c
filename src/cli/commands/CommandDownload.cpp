// kendral-cli download: "Start Download" on a console. The device's versions and the
// package are read as the window reads them when the button is clicked; then the
// download engine runs on the command's own line and its events draw the progress. The
// result is the window's message, once, and a sentence that says where and why a failed
// run broke off. Around it: the choice of the port, a dry run, the check of the versions
// read back, and a stop on signals that waits for a second one.
#include "cli/commands/CommandHelp.h"
#include "cli/commands/Commands.h"
#include "cli/commands/PortOptions.h"
#include "cli/commands/WriteOptions.h"
#include "cli/output/JsonSchema.h"
#include "cli/output/MultiProgress.h"
#include "cli/output/OutputDetail.h"
#include "cli/output/ProgressLine.h"
#include "cli/output/WireTrace.h"
#include "cli/ports/DeviceSearch.h"
#include "cli/ports/PortInfo.h"
#include "cli/stop/InterruptGuard.h"
#include "cli/stop/StopSignal.h"
#include "download/Download.h"
#include "download/PackageFile.h"
#include "package/PackageCheck.h"
#include "serial/CSerialPort.h"
#include "serial/PortLister.h"
#include "station/DeviceDownload.h"
#include "station/OutcomeReport.h"
#include "station/VersionsOutput.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <thread>
#include <unistd.h>

using kendral::CSerialPort;

namespace kendral::cli {

using namespace kendral::station;

namespace {

using dl::Part;

struct DownloadOptions {
    PortOptions ports;
    WireTrace trace;
    RunChoices run;
    OutputDetail detail;
    bool json = false;
    bool all = false;
};

int RunDownloadAll(DownloadOptions& o, StopSignal& signals, nlohmann::json& out);

// The object `download --json` prints, the same keys in every case (docs/console.md):
// the ports where the device answered the search, the named ports that do not exist,
// why no device answered, each device's result, and the error.
nlohmann::json DownloadDocument(const DownloadOptions& o, const std::vector<std::string>& missing) {
    nlohmann::json out = DeviceSearchDocument("download", missing);
    out["file"] = o.run.file;
    out["dry_run"] = o.run.dryRun;
    out["completed"] = false;
    out["interrupted"] = false;
    return out;
}

// The package is checked before any port is touched: a file that cannot be opened ends
// the command with the file and the system's reason.
bool PackageOpens(const DownloadOptions& o, nlohmann::json& out) {
    const std::optional<std::string> sentence = PackageRefusal(o.run.file);
    if (!sentence) {
        return true;
    }
    std::cerr << "kendral-cli download: " << *sentence << ".\n";
    if (o.json) {
        out["error"] = JsonError(kPackageUnreadableCode, *sentence);
        std::cout << JsonText(out) << "\n";
    }
    return false;
}

int RunDownload(DownloadOptions& o) {
    std::string error;
    if (!o.ports.Resolve(error) || !o.detail.Check(error)) {
        return UsageError(o.json, "download", error);
    }
    if (o.all && o.trace.Given()) {
        return UsageError(o.json, "download",
                          "--trace writes one line's traffic; it does not go with --all");
    }
    const std::vector<std::string> missing = o.ports.Missing();
    nlohmann::json doc = DownloadDocument(o, missing);
    if (!PackageOpens(o, doc)) {
        return kExitPackageUnreadable;
    }
    PrintMissingPorts(std::cerr, missing);

    WarnIfNoLog(o.run);
    // Before any thread starts, so that none of them takes the signals.
    StopSignal signals;
    if (o.all) {
        return RunDownloadAll(o, signals, doc);
    }
    ProgressLine progress(std::cerr, StandardErrorStyle(o.detail.Level()));
    CSerialPort port;
    if (!o.trace.Install(port, "download", error)) {
        return UsageError(o.json, "download", error);
    }
    RunStop run(o.trace.Line(port), progress);
    StopRule stops;
    stops.Add(run);
    InterruptGuard guard(signals, stops, progress);
    kendral::SerialLink& line = run.Line();

    const auto stoppedBeforeWriting = [&] {
        progress.Note("kendral-cli: stopped before anything was written; the device is as it "
                      "was.");
        if (o.json) {
            doc["interrupted"] = true;
            doc["error"] =
                JsonError(ReasonCode(dl::Reason::kStopped), "stopped before anything was written");
            std::cout << JsonText(doc) << "\n";
        }
        return kExitInterrupted;
    };

    // The port: where several may be used, all of them are listened on together before
    // anything is written (without answering the probe until it is known to have come on
    // one port alone; that one is answered, and the version read goes on from that
    // discovery). One port, named or the only one there is, is the version read's to find.
    const std::vector<std::string> candidates = o.ports.Ports();
    const std::vector<std::string> found =
        candidates.size() > 1 ? FindTheDevice(line, candidates).heard : candidates;
    if (stops.Stopped()) {
        return stoppedBeforeWriting();
    }
    doc["answered"] = AnsweredJson(found);
    if (found.size() > 1) {
        PrintSeveralDevices(std::cerr, "download", "write", found);
        if (o.json) {
            doc["error"] = SeveralDevicesError("write");
            std::cout << JsonText(doc) << "\n";
        }
        return kExitSeveralDevices;
    }
    if (found.size() == 1) {
        // A port that does not exist has been said already ("no such port"): it has no
        // line of its own.
        if (PortExists(found.front())) {
            progress.Info("kendral-cli: port " + PortSummary(found.front()));
        }
        line.SetPortLister(
            std::make_shared<FixedPortLister>(std::vector<std::string>{found.front()}));
    } else {
        // Nothing answered: the download goes on as the window's would, and fails its way.
        line.SetPortLister(o.ports.MakeLister());
    }

    const DeviceDownload d = DownloadOn(line, o.run, run, run.Token(), nullptr);
    run.RunEnded();
    progress.EndLine();
    const bool completed = d.outcome.Completed();
    nlohmann::json& out = doc;
    // A single port was not searched first: it answered when the version read met the
    // device there. The ports' identities stay as read before the run: a device that
    // left during it has taken its USB identity out of sysfs.
    if (candidates.size() <= 1 && d.port.empty()) {
        out["answered"] = nlohmann::json::array();
    }
    out["devices"].push_back(DeviceJson(d, o.run.dryRun));
    // Completed means that the device shows what was written: a run whose check after
    // writing failed is no success, though its parts were written (the device's own
    // entry keeps that).
    out["completed"] = completed && (o.run.dryRun || d.Verified());
    out["error"] = ErrorJson(d);
    int exitCode = ExitCodeOf(d, o.run.dryRun);

    if (stops.Stopped()) {
        // A stop while no write dialogue was open ended the run at once; one during a
        // write ended it at the write's next step.
        exitCode = kExitInterrupted;
        const std::optional<Part> incomplete = IncompletePart(d.outcome);
        const Part part = incomplete.value_or(Part::kUi);
        out["interrupted"] = true;
        out["incomplete_part"] = incomplete ? nlohmann::json(KeyOf(part)) : nullptr;
        if (incomplete) {
            std::cerr << "kendral-cli: download stopped: the " << dl::PartName(part)
                      << " on the device is incomplete, and the device may not work until it "
                         "is written again. Run the download again with --recovery:\n"
                      << "  kendral-cli download --recovery"
                      << (found.size() == 1 ? " --port " + found.front() : std::string()) << " "
                      << o.run.file << "\n";
        } else {
            std::cerr << "kendral-cli: " << StopSentence(d, o.run.dryRun) << ".\n";
        }
        if (o.json) {
            std::cout << JsonText(out) << "\n";
        }
        return exitCode;
    }

    if (d.port.empty()) {
        // A device heard by the search announced itself, whatever the version read met.
        const std::string announced =
            !d.announcedOn.empty() || candidates.size() < 2 || found.empty() ? d.announcedOn
                                                                             : found.front();
        const std::vector<NoAnswer> reasons = WhyNoAnswer(candidates, announced);
        PrintNoAnswer(std::cerr, reasons);
        out["no_answer"] = NoAnswerJson(reasons);
    }

    if (o.run.dryRun) {
        if (o.json) {
            std::cout << JsonText(out) << "\n";
        } else if (completed) {
            PrintPlan(std::cout, d.outcome);
            if (d.outcome.NothingToWrite()) {
                std::cout << "nothing to write: the device already has every part of this "
                             "package\n";
            }
        } else {
            std::cout << dl::MessageOf(d.outcome.end) << "\n";
        }
        if (!completed) {
            TellEnd(std::cerr, "kendral-cli: ", d);
        }
        return exitCode;
    }

    TellEnd(std::cerr, "kendral-cli: ", d,
            o.trace.Given()
                ? std::string()
                : AgainWithTrace(found.size() == 1 ? found.front() : std::string(), o.run.file));

    if (o.json) {
        std::cout << JsonText(out) << "\n";
    } else {
        for (const std::string& m : d.messages) {
            std::cout << m << "\n";
        }
        if (completed) {
            std::cout << "Versions after the download:\n";
            PrintVersions(std::cout, d.after ? *d.after : d.before, "  ");
        }
    }
    return exitCode;
}

// --all: every device that answers, each on its own port and thread with a dialog of
// its own, the package read once and shared.
int RunDownloadAll(DownloadOptions& o, StopSignal& signals, nlohmann::json& out) {
    const ProgressStyle style = StandardErrorStyle(o.detail.Level());
    ProgressLine notes(std::cerr, false);
    StopRule stops;
    InterruptGuard guard(signals, stops, notes);

    const std::vector<std::string> candidates = o.ports.Ports();
    std::vector<std::string> found;
    {
        CSerialPort search;
        RunStop searchStop(search, notes);
        stops.Add(searchStop);
        const StopRuleScope searching(stops);
        found = FindDevices(searchStop.Line(), candidates);
    }
    out["answered"] = AnsweredJson(found);
    if (stops.Stopped()) {
        notes.Note("kendral-cli: stopped before anything was written; the devices are as they "
                   "were.");
        if (o.json) {
            out["interrupted"] = true;
            out["error"] =
                JsonError(ReasonCode(dl::Reason::kStopped), "stopped before anything was written");
            std::cout << JsonText(out) << "\n";
        }
        return kExitInterrupted;
    }
    if (found.empty()) {
        const std::vector<NoAnswer> reasons = WhyNoAnswer(candidates, std::string());
        PrintNoAnswer(std::cerr, reasons);
        if (o.json) {
            out["no_answer"] = NoAnswerJson(reasons);
            out["error"] = JsonError("no_answer", "the device did not answer");
            std::cout << JsonText(out) << "\n";
        } else {
            std::cout << "Disconnected!\n";
        }
        return kExitNotConnected;
    }
    std::error_code ec;
    const dl::PackageBytes bytes =
        dl::ReadPackageBytes(std::filesystem::absolute(o.run.file, ec).string());
    if (!bytes) {
        // Checked before the search: the file went away or changed since.
        const std::string why = WhyPackageCannotOpen(o.run.file).value_or("cannot be read");
        const std::string sentence = PackageUnreadable(o.run.file, why);
        std::cerr << "kendral-cli download: " << sentence << ".\n";
        if (o.json) {
            out["error"] = JsonError(kPackageUnreadableCode, sentence);
            std::cout << JsonText(out) << "\n";
        } else {
            std::cout << dl::MessageOf(dl::End::kFileOpenFailed) << "\n";
        }
        return kExitPackageUnreadable;
    }

    std::vector<std::string> labels;
    for (const std::string& port : found) {
        if (!o.detail.Quiet()) {
            notes.Info("kendral-cli: port " + PortSummary(port));
        }
        labels.push_back(port);
    }
    const std::size_t width =
        std::max_element(labels.begin(), labels.end(), [](const auto& a, const auto& b) {
            return a.size() < b.size();
        })->size();
    for (std::string& label : labels) {
        label.resize(width, ' ');
    }
    MultiProgress progress(std::cerr, style, labels);
    const MultiProgress::NotesAbove warnings(notes, progress);

    // Each device's port, progress and stop, made before any run starts.
    struct Device {
        Device(MultiProgress& progress, std::size_t i) : sink(progress, i), stop(port, sink) {}
        CSerialPort port;
        MultiProgress::Sink sink;
        RunStop stop;
    };
    std::vector<std::unique_ptr<Device>> each;
    const StopRuleScope writing(stops);
    for (std::size_t i = 0; i < found.size(); ++i) {
        each.push_back(std::make_unique<Device>(progress, i));
        stops.Add(each.back()->stop);
    }
    std::vector<DeviceDownload> results(found.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < found.size(); ++i) {
        runs.emplace_back([&, i] {
            RunStop& run = each[i]->stop;
            kendral::SerialLink& line = run.Line();
            line.SetPortLister(
                std::make_shared<FixedPortLister>(std::vector<std::string>{found[i]}));
            results[i] = DownloadOn(line, o.run, run, run.Token(), bytes,
                                    [&](const std::string& s) { progress.SetState(i, s); });
            run.RunEnded();
            const DeviceDownload& d = results[i];
            std::string end = dl::MessageOf(d.outcome.end);
            if (run.Stopped()) {
                end = "stopped";
            } else if (o.run.dryRun && d.outcome.Completed()) {
                end = "decided";
            } else if (d.outcome.broke) {
                end = std::string("failed in the ") + dl::PartName(d.outcome.broke->part);
            }
            progress.SetState(i, (d.model.empty() ? std::string() : d.model + ": ") + end);
        });
    }
    for (std::thread& t : runs) {
        t.join();
    }

    // The summary: each device, and why each one that failed did.
    int exitCode = kExitConnected;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const DeviceDownload& d = results[i];
        nlohmann::json j = DeviceJson(d, o.run.dryRun);
        j["port"] = found[i];
        const int code = ExitCodeOf(d, o.run.dryRun);
        if (code != kExitConnected) {
            ++failed;
            if (exitCode == kExitConnected) {
                exitCode = code;
            }
        }
        if (each[i]->stop.Stopped()) {
            j["interrupted"] = true;
            const std::optional<Part> incomplete = IncompletePart(d.outcome);
            j["incomplete_part"] =
                incomplete ? nlohmann::json(KeyOf(incomplete.value_or(Part::kUi))) : nullptr;
            std::cerr << "kendral-cli: " << found[i] << ": " << StopSentence(d, o.run.dryRun)
                      << ".\n";
        } else if (!o.run.dryRun || !d.outcome.Completed()) {
            TellEnd(std::cerr, "kendral-cli: " + found[i] + ": ", d,
                    AgainWithTrace(found[i], o.run.file));
        }
        out["devices"].push_back(j);
    }
    if (stops.Stopped()) {
        exitCode = kExitInterrupted;
        out["interrupted"] = true;
    }
    if (o.json) {
        out["completed"] = exitCode == kExitConnected;
        if (failed > 0) {
            out["error"] = JsonError(
                "devices_failed", std::to_string(failed) + " of " + std::to_string(found.size()) +
                                      " devices failed or do not show the versions written");
        } else if (stops.Stopped()) {
            out["error"] = JsonError(ReasonCode(dl::Reason::kStopped), "stopped");
        }
        std::cout << JsonText(out) << "\n";
        return exitCode;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const DeviceDownload& d = results[i];
        std::cout << labels[i] << "  " << (d.model.empty() ? "?" : d.model) << "  ";
        if (each[i]->stop.Stopped()) {
            std::cout << StopSentence(d, o.run.dryRun) << "\n";
        } else if (o.run.dryRun && d.outcome.Completed()) {
            std::cout << "\n";
            PrintPlan(std::cout, d.outcome);
        } else if (d.outcome.Completed() && !d.Verified()) {
            // Written, but the check after writing did not find it on the device.
            std::cout << "written, not confirmed: "
                      << CheckErrorJson(d)["message"].get<std::string>() << "\n";
        } else {
            std::cout << (d.outcome.Completed() ? std::string(dl::MessageOf(d.outcome.end))
                                                : "failed: " + FailureSentence(d))
                      << "\n";
        }
    }
    return exitCode;
}

} // namespace

Runner SetUpDownload(CLI::App& command) {
    auto o = std::make_shared<DownloadOptions>();
    command.footer(help::kDownload);
    AddWriteOptions(command, o->run, o->ports,
                    "read the device and the package and print, for each\n"
                    "part, the versions and \"write\" or \"skip\"; write nothing",
                    "this run");
    command.add_flag("-a,--all", o->all,
                     "write every device that answers, side by side (each\n"
                     "port searched, as \"ports\" lists them, and those named)");
    command.add_flag("-j,--json", o->json, "print one JSON object at the end (below)");
    o->detail.AddTo(command, "no progress: only the result (and why it failed)",
                    "each step of the write dialogues as a line, and\n"
                    "each part's bytes, time and rate");
    o->trace.AddTo(command);
    return [o] { return RunDownload(*o); };
}

} // namespace kendral::cli
