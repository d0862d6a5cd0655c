// kendral-cli download: "Start Download" on a console. The device's versions and the
// package are read as the window reads them when the button is clicked; then the
// download engine runs on the command's own line and its events draw the progress. The
// result is the window's message, once, and a sentence that says where and why a failed
// run broke off. Around it: the choice of the port, a dry run, the check of the versions
// read back, and a stop on signals that waits for a second one.
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/DeviceDownload.h"
#include "cli/DeviceSearch.h"
#include "cli/InterruptGuard.h"
#include "cli/MultiProgress.h"
#include "cli/OutcomeReport.h"
#include "cli/PortOptions.h"
#include "cli/ProgressLine.h"
#include "cli/StopSignal.h"
#include "cli/VersionsOutput.h"
#include "cli/WireTrace.h"
#include "download/Download.h"
#include "download/PackageFile.h"
#include "download/TransferLog.h"
#include "serial/CSerialPort.h"
#include "serial/PortLister.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

using dl::Part;

// Turns the parsed options into one download, or with --all into one per answering device, and
// reports the result. RunDownload settles the ports and creates the StopSignal before threads
// start, then searches, calls DownloadOn and reports; RunDownloadAll does the same with a thread
// and a line per device. A signal reaches the work in two ways: a flag that the search watches and
// a stop token that the download gets. Progress and explanations go to stderr, results or JSON to
// stdout, and the DeviceDownload supplies the exit code unless a stop overrides it.
struct DownloadOptions {
    PortOptions ports;
    WireTrace trace;
    RunChoices run;
    bool json = false;
    bool all = false;
};

// Declared ahead because RunDownload hands over to it. The caller passes its own StopSignal, which
// has to exist before the threads of the runs start.
int RunDownloadAll(DownloadOptions& o, StopSignal& signals);

// Why the transfer log cannot be written where --log puts it (the current directory),
// or nothing. Looked at without creating the file: a run that writes no GPS DB leaves
// no log behind.
std::string LogProblem() {
    const char* file = TransferLog::kFileName;
    std::error_code ec;
    // This overload reports trouble in ec instead of throwing. A lookup that fails counts as no
    // file, and the check of the directory below decides.
    if (std::filesystem::exists(file, ec)) {
        // Opened for appending as the log does, and closed again untouched.
        const int fd = ::open(file, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return std::string(file) + " cannot be opened (" + std::strerror(errno) + ")";
        }
        ::close(fd);
        return {};
    }
    // Creating a file takes both write and search permission on the directory, so both are asked
    // for.
    if (::access(".", W_OK | X_OK) != 0) {
        return std::string("the current directory is not writable (") + std::strerror(errno) + ")";
    }
    return {};
}

// --log: one warning when the transfer log cannot be written; the download goes on,
// as the window's does.
void WarnIfNoLog(const RunChoices& run) {
    // A dry run writes no GPS database and therefore no log, so a warning would be about nothing.
    if (!run.log || run.dryRun) {
        return;
    }
    if (const std::string problem = LogProblem(); !problem.empty()) {
        std::cerr << "kendral-cli: warning: --log: the transfer log cannot be written: " << problem
                  << "; the download goes on without the transfer log.\n";
    }
}

// Runs the command and returns its exit code. Mistakes in the options end it before a device is
// contacted. After that the order matters: search, choice of one port, download, and then the
// report, which depends on whether the run was dry, stopped, broken or completed.
int RunDownload(DownloadOptions& o) {
    std::string error;
    if (!o.ports.Resolve(error)) {
        std::cerr << "kendral-cli download: " << error << "\n";
        return kExitUsage;
    }

    WarnIfNoLog(o.run);
    // Before any thread starts, so that none of them takes the signals.
    StopSignal signals;
    // Branches off before the progress line, port and trace are set up, because the run over
    // several devices creates a line of its own for each thread.
    if (o.all) {
        return RunDownloadAll(o, signals);
    }
    // The terminal check is on stderr, where the progress is drawn, so redirecting stdout to a
    // file does not change the display.
    ProgressLine progress(std::cerr, ::isatty(STDERR_FILENO) == 1);
    CSerialPort port;
    if (!o.trace.Install(port, "download " + o.run.file, error)) {
        std::cerr << "kendral-cli download: " << error << "\n";
        return kExitUsage;
    }
    // Search and download both use this line instead of the port directly, so whatever --trace has
    // set up applies to both.
    kendral::SerialLink& line = o.trace.Line(port);
    std::stop_source stop;
    // Atomic because the guard's callback sets it while the search, which gets its address, may be
    // reading it. The download does not look at it; it gets the token of the stop source.
    std::atomic<bool> stopRequested{false};
    // Declared after the objects its callback and its notes use, so it is destroyed before them.
    InterruptGuard guard(
        signals,
        [&] {
            stopRequested = true;
            stop.request_stop();
        },
        progress);

    // Only for a stop during the search, before DownloadOn is called. That is why port and
    // incomplete_part can be null here without looking at any result.
    const auto stoppedBeforeWriting = [&] {
        progress.Note("kendral-cli: stopped before anything was written; the device is as it "
                      "was.");
        if (o.json) {
            std::cout << nlohmann::json{{"completed", false},
                                        {"port", nullptr},
                                        {"messages", nlohmann::json::array()},
                                        {"interrupted", true},
                                        {"incomplete_part", nullptr}}
                             .dump(2)
                      << "\n";
        }
        return kExitInterrupted;
    };

    // The port: where several may be used, every one is listened on before anything is
    // written (without answering the probe: the version read meets the device at rest).
    // One port, named or the only one there is, is the version read's to find.
    const std::vector<std::string> candidates = o.ports.Ports();
    // A single candidate is taken over without listening, so one entry in found does not prove
    // that a device answered. With three candidates of which one answers, found also has one
    // entry, but that one was heard.
    const std::vector<std::string> found =
        candidates.size() > 1 ? FindDevices(line, candidates, &stopRequested) : candidates;
    // Has to come before found is counted: a search that was cut short may have missed devices,
    // and its list must not decide which port is written.
    if (guard.Stopped()) {
        return stoppedBeforeWriting();
    }
    // With two or more devices the command refuses to choose. It names them on stderr and, with
    // --json, lists them under "devices".
    if (found.size() > 1) {
        std::cerr << "kendral-cli download: the device answered on more than one port; nothing "
                     "was written. Name the one to write with --port, or write them all with "
                     "--all:\n";
        nlohmann::json devices = nlohmann::json::array();
        for (const std::string& name : found) {
            std::cerr << "  " << PortSummary(name) << "\n";
            devices.push_back(PortSummaryJson(name));
        }
        if (o.json) {
            std::cout << nlohmann::json{{"completed", false},
                                        {"port", nullptr},
                                        {"messages", nlohmann::json::array()},
                                        {"devices", devices}}
                             .dump(2)
                      << "\n";
        }
        return kExitSeveralDevices;
    }
    // The line gets a lister that knows just the chosen port, so the download goes to the device
    // that was found and not to another one.
    if (found.size() == 1) {
        progress.Note("kendral-cli: port " + PortSummary(found.front()));
        line.SetPortLister(
            std::make_shared<FixedPortLister>(std::vector<std::string>{found.front()}));
    } else {
        // Nothing answered: the download goes on as the window's would, and fails its way.
        line.SetPortLister(o.ports.MakeLister());
    }

    // The nullptr stands where --all passes the package bytes it has already read; nothing has
    // been read at this point.
    const DeviceDownload d = DownloadOn(line, o.run, progress, stop.get_token(), nullptr);
    // Ends the progress line first, so that the reports below start on a line of their own.
    progress.EndLine();
    const bool completed = d.outcome.Completed();
    nlohmann::json out = DeviceJson(d, o.run.dryRun);
    int exitCode = d.ExitCode(o.run.dryRun);

    // No port means that the version read found no device, though the search may have heard one.
    // With three candidates, found holding one and announcedOn empty, found.front() counts as
    // announced. With one candidate nobody listened, so announcedOn is used even when it is empty.
    if (d.port.empty()) {
        // A device heard by the search announced itself, whatever the version read met.
        const std::string announced =
            !d.announcedOn.empty() || candidates.size() < 2 || found.empty() ? d.announcedOn
                                                                             : found.front();
        const std::vector<NoAnswer> reasons = WhyNoAnswer(candidates, announced);
        PrintNoAnswer(std::cerr, reasons);
        out["no_answer"] = NoAnswerJson(reasons);
    }

    // A dry run ends here with its plan or its message, because the reports below speak of parts
    // that were written.
    if (o.run.dryRun) {
        if (o.json) {
            std::cout << out.dump(2) << "\n";
        } else if (completed) {
            PrintPlan(std::cout, d.outcome);
            if (d.outcome.NothingToWrite()) {
                std::cout << "nothing to write: the device already has every part of this "
                             "package\n";
            }
        } else {
            std::cout << dl::MessageOf(d.outcome.end) << "\n";
        }
        return exitCode;
    }

    // A stop overrides the exit code of the download, even of a completed one. The text then
    // depends on how far it got: completed, no part begun (no incomplete part), or broken off
    // within a part, which is named.
    if (guard.Stopped()) {
        exitCode = kExitInterrupted;
        const std::optional<Part> incomplete = completed ? std::nullopt : IncompletePart(d.outcome);
        const char* part = incomplete ? dl::PartName(*incomplete) : nullptr;
        out["interrupted"] = true;
        out["incomplete_part"] = incomplete ? nlohmann::json(KeyOf(*incomplete)) : nullptr;
        if (completed) {
            std::cerr << "kendral-cli: stopped after every part had been written; the versions "
                         "were not read again (kendral-cli versions reads them).\n";
        } else if (part == nullptr) {
            std::cerr << "kendral-cli: stopped before anything was written; the device is as "
                         "it was.\n";
        } else {
            // Suggests --recovery because it writes the parts regardless of their versions; a
            // version that matches would otherwise let the part be skipped. The port is repeated
            // when one was settled. More than one cannot occur here, as that case returned
            // earlier.
            std::cerr << "kendral-cli: download stopped: the " << part
                      << " on the device is incomplete, and the device may not work until it "
                         "is written again. Run the download again with --recovery:\n"
                      << "  kendral-cli download --recovery"
                      << (found.size() == 1 ? " --port " + found.front() : std::string()) << " "
                      << o.run.file << "\n";
        }
    } else if (completed || d.outcome.broke) {
        // Called for a completed or a broken run. An end that is neither is left to the messages
        // printed below.
        TellEnd(std::cerr, "kendral-cli: ", d);
    }

    if (o.json) {
        std::cout << out.dump(2) << "\n";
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
int RunDownloadAll(DownloadOptions& o, StopSignal& signals) {
    // Rejected before the guard and the search are set up, because a trace belongs to a single
    // line and the runs below have one each.
    if (o.trace.Given()) {
        std::cerr << "kendral-cli download: --trace writes one line's traffic; it does not go "
                     "with --all\n";
        return kExitUsage;
    }
    const bool interactive = ::isatty(STDERR_FILENO) == 1;
    // The guard needs somewhere to write its notes before the search, but MultiProgress cannot be
    // built until the devices are known. This plain line, with its interactive flag off, fills the
    // gap.
    ProgressLine notes(std::cerr, false);
    // One source serves the runs together: a single request reaches each thread through its token.
    std::stop_source stop;
    std::atomic<bool> stopRequested{false};
    InterruptGuard guard(
        signals,
        [&] {
            stopRequested = true;
            stop.request_stop();
        },
        notes);

    const std::vector<std::string> candidates = o.ports.Ports();
    std::vector<std::string> found;
    {
        // The search line lives in this block alone, so it is gone before the threads create their
        // own lines on the same ports.
        CSerialPort search;
        found = FindDevices(search, candidates, &stopRequested);
    }
    if (guard.Stopped()) {
        return kExitInterrupted;
    }
    // The single download goes on to its version read when nothing answers; here there is no port
    // to start a thread for, so the run ends with the reasons per candidate. The code below relies
    // on found not being empty.
    if (found.empty()) {
        const std::vector<NoAnswer> reasons = WhyNoAnswer(candidates, std::string());
        PrintNoAnswer(std::cerr, reasons);
        if (o.json) {
            std::cout << nlohmann::json{{"completed", false},
                                        {"devices", nlohmann::json::array()},
                                        {"no_answer", NoAnswerJson(reasons)}}
                             .dump(2)
                      << "\n";
        } else {
            std::cout << "Disconnected!\n";
        }
        return kExitNotConnected;
    }
    std::error_code ec;
    // Read once and before any thread starts, so the devices are written from the same bytes even
    // if the file changes during the run.
    const dl::PackageBytes bytes =
        dl::ReadPackageBytes(std::filesystem::absolute(o.run.file, ec).string());
    // An unreadable file ends the run with the same exit code as a missing device.
    if (!bytes) {
        std::cout << dl::MessageOf(dl::End::kFileOpenFailed) << "\n";
        return kExitNotConnected;
    }

    std::vector<std::string> labels;
    for (const std::string& port : found) {
        std::cerr << "kendral-cli: port " << PortSummary(port) << "\n";
        labels.push_back(port);
    }
    // Dereferencing the result of max_element needs at least one label, which the check for an
    // empty found ensures. Labels of 7 and 8 characters give width 8, and the shorter one gets one
    // space. The names in found stay unpadded, as they are used to open the ports.
    const std::size_t width =
        std::max_element(labels.begin(), labels.end(), [](const auto& a, const auto& b) {
            return a.size() < b.size();
        })->size();
    for (std::string& label : labels) {
        label.resize(width, ' ');
    }
    MultiProgress progress(std::cerr, interactive, labels);

    // Sized before the threads start and not resized afterwards. Each thread writes its own
    // element and the summary reads them after the joins, so no lock is needed.
    std::vector<DeviceDownload> results(found.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // The index is captured by value because the loop goes on changing its own. The rest is
        // captured by reference and has to live until the joins below.
        runs.emplace_back([&, i] {
            CSerialPort line;
            line.SetPortLister(
                std::make_shared<FixedPortLister>(std::vector<std::string>{found[i]}));
            MultiProgress::Sink sink(progress, i);
            results[i] = DownloadOn(line, o.run, sink, stop.get_token(), bytes,
                                    [&](const std::string& s) { progress.SetState(i, s); });
            const DeviceDownload& d = results[i];
            // Picks the last state shown for this device. A completed dry run of a Sirra ends as
            // "Sirra: decided"; without a model it is just "decided". A broken run names the part
            // it failed in.
            std::string end = dl::MessageOf(d.outcome.end);
            if (o.run.dryRun && d.outcome.Completed()) {
                end = "decided";
            } else if (d.outcome.broke) {
                end = std::string("failed in the ") + dl::PartName(d.outcome.broke->part);
            }
            progress.SetState(i, (d.model.empty() ? std::string() : d.model + ": ") + end);
        });
    }
    // Everything below reads results without a lock, so the threads must have ended first.
    for (std::thread& t : runs) {
        t.join();
    }

    // The summary: each device, and why each one that failed did.
    int exitCode = kExitConnected;
    nlohmann::json devices = nlohmann::json::array();
    for (std::size_t i = 0; i < found.size(); ++i) {
        const DeviceDownload& d = results[i];
        nlohmann::json j = DeviceJson(d, o.run.dryRun);
        // Set from the search result, so the entry names its port even when the download reported
        // none.
        j["port"] = found[i];
        j["model"] = d.model;
        devices.push_back(j);
        const int code = d.ExitCode(o.run.dryRun);
        // The first failure in the order of the ports decides, not the first in time: with
        // success, code A and code B the command returns A. A stop replaces it below.
        if (code != kExitConnected && exitCode == kExitConnected) {
            exitCode = code;
        }
        if (!o.run.dryRun) {
            TellEnd(std::cerr, "kendral-cli: " + found[i] + ": ", d);
        }
    }
    if (guard.Stopped()) {
        exitCode = kExitInterrupted;
    }
    if (o.json) {
        // True when no device failed and nothing was stopped, since either would have changed
        // exitCode.
        std::cout << nlohmann::json{{"completed", exitCode == kExitConnected}, {"devices", devices}}
                         .dump(2)
                  << "\n";
        return exitCode;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const DeviceDownload& d = results[i];
        std::cout << labels[i] << "  " << (d.model.empty() ? "?" : d.model) << "  ";
        if (o.run.dryRun && d.outcome.Completed()) {
            std::cout << "\n";
            PrintPlan(std::cout, d.outcome);
        } else {
            // Completed is asked first, then a break, which is told with its reason. Any other end
            // has no broken part to describe and shows its plain message.
            std::cout << (d.outcome.Completed() ? dl::MessageOf(d.outcome.end)
                          : d.outcome.broke     ? "failed: " + ErrorSentence(*d.outcome.broke)
                                                : std::string(dl::MessageOf(d.outcome.end)))
                      << "\n";
        }
    }
    return exitCode;
}

} // namespace

// Binds the options and returns the function that runs the command. CLI11 writes the fields while
// parsing, after this function has returned, so they live in a shared object that the returned
// lambda keeps alive. The Runner must not be called before parsing is done.
Runner SetUpDownload(CLI::App& command) {
    auto o = std::make_shared<DownloadOptions>();
    command.footer(help::kDownload);
    command.add_option("FILE", o->run.file, "the package file")->type_name("")->required();
    o->ports.AddTo(command);
    command.add_flag("-r,--recovery", o->run.recovery,
                     "check \"Recovery Mode\": write every part, also those\n"
                     "whose versions match the device's");
    command.add_flag("-n,--dry-run", o->run.dryRun,
                     "read the device and the package and print, for each\n"
                     "part, the versions and \"write\" or \"skip\"; write nothing");
    command.add_flag("--log", o->run.log,
                     "write the transfer log test_log.txt (current directory)\n"
                     "for the GPS database of this run");
    command.add_flag("-a,--all", o->all,
                     "write every device that answers, side by side (each\n"
                     "port searched, as \"ports\" lists them, and those named)");
    command.add_flag("-j,--json", o->json, "print one JSON object at the end (below)");
    o->trace.AddTo(command);
    return [o] { return RunDownload(*o); };
}

} // namespace cli
