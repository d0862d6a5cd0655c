// kendral-cli download: "Start Download" on a console. The device's versions and the
// package are read as the window reads them when the button is clicked; then the
// download engine runs on the command's own line and its events draw the progress:
// each part with its bar, the rate of the bytes the device acknowledged and the time
// left. The result is the window's message, once, and a sentence that says where and
// why a failed run broke off. Around it: the choice of the port, a dry run, the check
// of the versions read back, and a stop on signals that waits for a second one.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "app/DownloadInputFromDialog.h"
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/ConsoleWindow.h"
#include "cli/DeviceSearch.h"
#include "cli/PortOptions.h"
#include "cli/StopSignal.h"
#include "cli/VersionsOutput.h"
#include "cli/WireTrace.h"
#include "download/Download.h"
#include "protocol/Wire.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;
namespace dl = kendral::download;
using dl::Part;
using dl::PartState;

std::string HumanRate(double bytesPerSecond) {
    char buf[32];
    if (bytesPerSecond >= 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB/s", bytesPerSecond / 1024);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f B/s", bytesPerSecond);
    }
    return buf;
}

std::string HumanTime(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// The key of a part in the JSON.
const char* KeyOf(Part part) {
    constexpr const char* kKeys[] = {"ui", "dsp", "gps", "sound", "db"};
    return kKeys[static_cast<std::size_t>(part)];
}

// The progress of a run on standard error, from the engine's events: one line per part
// with its bar (units acknowledged of the part's units), percent, the rate of the bytes
// acknowledged, the time left for the part and for the parts known to come. Redrawn in
// place on a terminal; elsewhere a line at each new part and every tenth of its bar.
class ProgressLine : public dl::DownloadEvents {
  public:
    ProgressLine(std::ostream& out, bool interactive) : m_out(out), m_interactive(interactive) {}

    // A line of its own between progress lines (any thread).
    void Note(const std::string& text) {
        std::lock_guard lock(m_lock);
        EndLineLocked();
        m_out << text << std::endl;
    }
    void EndLine() {
        std::lock_guard lock(m_lock);
        EndLineLocked();
    }

    void OnPlan(const dl::Plan& plan) override {
        std::lock_guard lock(m_lock);
        for (const std::uint32_t blocks : plan.imageBlocks) {
            m_runBytesLeft += std::uint64_t{blocks} * 512;
        }
    }

    void OnEvent(const dl::Event& e) override {
        std::lock_guard lock(m_lock);
        switch (e.step) {
        case dl::Step::kPartStart:
            m_part = e.part;
            m_units = e.units;
            m_unitBytes = e.unitBytes;
            m_acked = 0;
            m_partStart = Clock::now();
            if (e.part == Part::kSound || e.part == Part::kGpsDb) {
                m_runBytesLeft += std::uint64_t{e.units} * e.unitBytes; // decided just now
            }
            m_lastDecile = -1;
            Draw(true);
            break;
        case dl::Step::kUnitAcked:
            m_acked = e.index + 1;
            m_runAcked += m_unitBytes;
            m_runBytesLeft -= std::min<std::uint64_t>(m_runBytesLeft, m_unitBytes);
            if (!m_runStart) {
                m_runStart = Clock::now();
            }
            Draw(false);
            break;
        default:
            break;
        }
    }

  private:
    void EndLineLocked() {
        if (m_lineOpen) {
            m_out << std::endl;
            m_lineOpen = false;
        }
    }

    void Draw(bool newPart) {
        const int percent = m_units > 0 ? static_cast<int>(100ULL * m_acked / m_units) : 100;
        if (!m_interactive && !newPart && percent / 10 == m_lastDecile) {
            return;
        }
        m_lastDecile = percent / 10;
        const auto now = Clock::now();
        if (m_interactive && !newPart && m_acked != m_units &&
            now - m_lastDraw < std::chrono::milliseconds(100)) {
            return;
        }
        m_lastDraw = now;

        constexpr std::uint32_t kWidth = 30;
        const std::uint32_t filled = m_units > 0 ? kWidth * m_acked / m_units : kWidth;
        std::string line = dl::PartName(m_part);
        line.resize(std::max<std::size_t>(line.size(), 11), ' ');
        line += "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3d%%", percent);
        line += pct;
        const double seconds = std::chrono::duration<double>(now - m_partStart).count();
        const std::uint64_t partBytes = std::uint64_t{m_acked} * m_unitBytes;
        if (partBytes > 0 && seconds > 0.2) {
            const double rate = static_cast<double>(partBytes) / seconds;
            const double partLeft =
                static_cast<double>(std::uint64_t{m_units - m_acked} * m_unitBytes) / rate;
            const double runSeconds = std::chrono::duration<double>(now - *m_runStart).count();
            const double runRate =
                runSeconds > 0 ? static_cast<double>(m_runAcked) / runSeconds : rate;
            line += "  " + HumanRate(rate) + "  " + HumanTime(partLeft) + " left";
            if (runRate > 0 && m_runBytesLeft > std::uint64_t{m_units - m_acked} * m_unitBytes) {
                line += " (all: " + HumanTime(static_cast<double>(m_runBytesLeft) / runRate) + ")";
            }
        }
        if (m_interactive) {
            line.resize(std::max<std::size_t>(line.size(), m_lastWidth), ' ');
            m_lastWidth = line.size();
            m_out << "\r" << line << std::flush;
            m_lineOpen = true;
        } else {
            m_out << line << std::endl;
        }
    }

    std::ostream& m_out;
    const bool m_interactive;
    std::mutex m_lock;
    Part m_part = Part::kUi;
    std::uint32_t m_units = 0;
    std::uint32_t m_unitBytes = 0;
    std::uint32_t m_acked = 0;
    std::uint64_t m_runAcked = 0;
    std::uint64_t m_runBytesLeft = 0;
    Clock::time_point m_partStart = Clock::now();
    std::optional<Clock::time_point> m_runStart;
    Clock::time_point m_lastDraw{};
    int m_lastDecile = -1;
    std::size_t m_lastWidth = 0;
    bool m_lineOpen = false;
};

// How long after a first stop signal a second one stops the download.
constexpr auto kSecondSignalWithin = std::chrono::seconds(5);

// Takes the stop signals on a thread of its own while the command runs. The first one
// only warns; a second one soon after asks the run to stop, at which every transfer
// loop ends at its next step as the failure path does.
class InterruptGuard {
  public:
    InterruptGuard(StopSignal& signals, std::function<void()> stop, ProgressLine& progress)
        : m_signals(signals), m_stop(std::move(stop)), m_progress(progress),
          m_thread([this] { Run(); }) {}
    ~InterruptGuard() {
        m_signals.Cancel();
        m_thread.join();
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    bool Stopped() const { return m_stopped.load(); }

  private:
    void Run() {
        std::optional<std::chrono::steady_clock::time_point> warned;
        for (;;) {
            if (m_signals.Next() == StopSignal::Kind::Cancelled) {
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (warned && now - *warned <= kSecondSignalWithin) {
                m_stopped = true;
                m_stop();
                m_progress.Note("kendral-cli: stopping at the next block.");
                return;
            }
            warned = now;
            m_progress.Note("kendral-cli: stopping now may leave the device without working "
                            "software, so the download goes on. To stop it anyway, interrupt "
                            "again within " +
                            std::to_string(kSecondSignalWithin.count()) +
                            " seconds (then run the download again with --recovery).");
        }
    }

    StopSignal& m_signals;
    std::function<void()> m_stop;
    ProgressLine& m_progress;
    std::atomic<bool> m_stopped{false};
    std::thread m_thread;
};

// A part written whose version the device does not show after the download.
struct Mismatch {
    Part part;
    std::string device;
    std::string package;
};

// Compares the versions read after a completed download with the package's, for each
// part written that the version read shows: the images' versions and, on a model whose
// database stamp is shown, the stamp as displayed.
std::vector<Mismatch> CheckVersions(CFWUpdateManagerDlg& dlg, const ConsoleWindow& console,
                                    const dl::DownloadOutcome& outcome) {
    const auto device = dlg.GetDeviceVersions();
    // The stamp as shown, without the comma that joins it to the versions.
    const auto stamp = [&](int id) {
        std::string text = dlg.m_deviceModel != 0 ? console.Text(id) : std::string();
        return !text.empty() && text.front() == ',' ? text.substr(1) : text;
    };
    const struct {
        Part part;
        std::string device;
        std::string package;
    } checks[] = {
        {Part::kUi, device.ui, dlg.m_fileUiVersion},
        {Part::kDsp, device.dsp, dlg.m_fileDspVersion},
        {Part::kGps, device.gps, dlg.m_fileGpsVersion},
        // A model code the tool does not know (0) shows no stamp: nothing to compare.
        {Part::kGpsDb, stamp(ctl::kDeviceDb), stamp(ctl::kFileDb)},
    };
    std::vector<Mismatch> mismatches;
    for (const auto& c : checks) {
        if (outcome.Of(c.part).state == PartState::kWritten && c.device != c.package) {
            mismatches.push_back({c.part, c.device, c.package});
        }
    }
    return mismatches;
}

std::string Hex(std::uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// True when the device may have taken part of the write before it broke off: the
// device accepted the write command (or, for the GPS DB, began its erase).
bool DeviceTouched(const dl::Break& b) {
    using dl::Step;
    switch (b.step) {
    case Step::kPartStart:
    case Step::kTrailerRead:
    case Step::kDataLoaded:
    case Step::kTagChecked:
    case Step::kFound:
    case Step::kLineOpen:
    case Step::kSynSent:
    case Step::kSynEchoed:
    case Step::kCommandSent:
        return false;
    case Step::kCommandAccepted:
    case Step::kReady:
    case Step::kControlSent:
    case Step::kControlAgreed:
    case Step::kCountSent:
    case Step::kCountAgreed:
        return b.part != Part::kGpsDb;
    default:
        return true;
    }
}

// One sentence: what failed, where, and what to do.
std::string ErrorSentence(const dl::Break& b) {
    using dl::Reason;
    using dl::Step;
    std::string where;
    const std::string unit = b.part == Part::kGpsDb ? "packet" : "block";
    const std::string ofUnits =
        " " + std::to_string(b.index + 1) + " of " + std::to_string(b.units);
    switch (b.step) {
    case Step::kUnitAcked:
        where = unit + ofUnits;
        break;
    case Step::kNumberAcked:
        where = "the number of block" + ofUnits;
        break;
    default:
        where = std::string("the ") + dl::StepName(b.step);
        break;
    }
    std::string why;
    switch (b.reason) {
    case Reason::kRefused:
        why =
            "refused " + std::to_string(kendral::protocol::kMaxTries) + " times (" +
            (b.answer == kendral::protocol::kNak ? std::string("NAK") : "answer " + Hex(b.answer)) +
            ")";
        break;
    case Reason::kSilent:
        why = "not answered in time";
        break;
    case Reason::kWrongAnswer:
        why = "answered wrongly (" + Hex(b.answer) + ")";
        break;
    case Reason::kNoDevice:
        why = "not reached: the device did not announce itself";
        break;
    case Reason::kDeviceLeft:
        why = "not finished: the device left the dialogue";
        break;
    case Reason::kTimeLimit:
        why = "not finished within the tool's limit";
        break;
    case Reason::kStopped:
        why = "not reached: stopped";
        break;
    case Reason::kFileChanged:
        why = "not sent: the package file changed during the download";
        break;
    case Reason::kFileError:
        why = "not sent: the package file could not be read";
        break;
    case Reason::kBadTrailer:
        why = "not sent: the package's GPS DB trailer is not valid";
        break;
    case Reason::kNotNamed:
        why = "not sent: the image's trailer tag does not name it";
        break;
    case Reason::kNone:
        break;
    }
    std::string what = std::string(dl::PartName(b.part)) + ": " + where + " " + why;
    const std::string name = dl::PartName(b.part);
    if (b.reason == Reason::kFileChanged || b.reason == Reason::kFileError ||
        b.reason == Reason::kBadTrailer || b.reason == Reason::kNotNamed) {
        return what + "; check the package file and run again";
    }
    if (DeviceTouched(b)) {
        return what + "; the device may hold a partial " + name +
               ": reconnect it and run again with --recovery";
    }
    return what + "; the device's " + name + " is as it was: reconnect it and run again";
}

nlohmann::json ErrorJson(const std::optional<dl::Break>& b) {
    if (!b) {
        return nullptr;
    }
    return {{"part", KeyOf(b->part)}, {"step", dl::StepName(b->step)},       {"index", b->index},
            {"units", b->units},      {"reason", dl::ReasonName(b->reason)}, {"answer", b->answer}};
}

nlohmann::json PartsJson(const dl::DownloadOutcome& outcome) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < dl::kPartCount; ++i) {
        const dl::PartResult& p = outcome.parts[i];
        if (p.state == PartState::kAbsent) {
            continue;
        }
        list.push_back({{"part", KeyOf(static_cast<Part>(i))},
                        {"result", dl::PartStateName(p.state)},
                        {"device", p.deviceVersion},
                        {"package", p.packageVersion},
                        {"units", p.units},
                        {"unit_bytes", p.unitBytes},
                        {"acked", p.unitsAcked}});
    }
    return list;
}

// The plan of a dry run: one line per part of the package.
void PrintPlan(std::ostream& out, const dl::DownloadOutcome& outcome) {
    out << "part        device     package    action\n";
    for (std::size_t i = 0; i < dl::kPartCount; ++i) {
        const dl::PartResult& p = outcome.parts[i];
        if (p.state == PartState::kAbsent) {
            continue;
        }
        char line[128];
        std::snprintf(line, sizeof line, "%-11s %-10s %-10s %s\n",
                      dl::PartName(static_cast<Part>(i)),
                      p.deviceVersion.empty() ? "-" : p.deviceVersion.c_str(),
                      p.packageVersion.empty() ? "-" : p.packageVersion.c_str(),
                      p.state == PartState::kWouldWrite ? "write" : "skip");
        out << line;
    }
}

// The part that a stopped run left incomplete: the one it broke off in, when the
// device may hold part of it.
std::optional<Part> IncompletePart(const dl::DownloadOutcome& outcome) {
    if (outcome.broke && DeviceTouched(*outcome.broke)) {
        return outcome.broke->part;
    }
    return std::nullopt;
}

struct DownloadOptions {
    PortOptions ports;
    WireTrace trace;
    std::string file;
    bool json = false;
    bool recovery = false;
    bool log = false;
    bool dryRun = false;
};

int RunDownload(DownloadOptions& o) {
    std::string error;
    if (!o.ports.Resolve(error)) {
        std::cerr << "kendral-cli download: " << error << "\n";
        return kExitUsage;
    }

    // Before any thread starts, so that none of them takes the signals.
    StopSignal signals;
    ConsoleWindow console(std::cerr, false);
    console.SetQuietMessages(true); // the result is printed once, at the end
    ProgressLine progress(std::cerr, ::isatty(STDERR_FILENO) == 1);
    // The dialog reads the device's versions and the package as "Start Download" does.
    CFWUpdateManagerDlg dlg(console);
    console.SetCommandHandler([&dlg](int id) { dlg.OnCommand(id); });
    if (!o.trace.Install(dlg, "download " + o.file, error)) {
        std::cerr << "kendral-cli download: " << error << "\n";
        return kExitUsage;
    }
    std::stop_source stop;
    InterruptGuard guard(
        signals,
        [&] {
            dlg.m_stopRequested = true;
            stop.request_stop();
        },
        progress);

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

    // The port: every port that may be used is listened on before anything is written.
    const std::vector<std::string> candidates = o.ports.Ports();
    const std::vector<std::string> found =
        FindDevices(dlg.Link(), candidates, &dlg.m_stopRequested);
    if (guard.Stopped()) {
        return stoppedBeforeWriting();
    }
    if (found.size() > 1) {
        std::cerr << "kendral-cli download: the device answered on more than one port; nothing "
                     "was written. Name the one to write with --port:\n";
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
    if (found.size() == 1) {
        progress.Note("kendral-cli: port " + PortSummary(found.front()));
        dlg.Link().SetPortLister(
            std::make_shared<FixedPortLister>(std::vector<std::string>{found.front()}));
    } else {
        // Nothing answered: the download goes on as the window's would, and fails its way.
        dlg.Link().SetPortLister(o.ports.MakeLister());
    }

    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(o.file, ec);
    dlg.m_filePath = ec ? o.file : path.string();
    dlg.m_fileName = std::filesystem::path(o.file).filename().string();
    dlg.m_bLogEnabled = o.log ? 1 : 0;
    console.SetCheck(ctl::kRecoveryMode, o.recovery);

    // What the click reads before its worker starts: the versions, then the package.
    dlg.ReadDeviceVersions();
    dlg.ReparsePackage();
    const bool answered = console.Text(ctl::kConnectionState) == "Connected!";
    const std::string port = answered ? dlg.Link().m_currentPort : std::string();
    const std::string announcedOn = dlg.Link().m_currentPort;

    dl::DownloadInput input = DownloadInputFrom(dlg);
    input.dryRun = o.dryRun;
    dl::DownloadOutcome outcome;
    {
        std::lock_guard serial(dlg.m_serialLock);
        outcome = dl::RunDownload(input, dlg.Link(), progress, stop.get_token());
        dlg.Link().Close();
    }
    progress.EndLine();
    const bool completed = outcome.Completed();

    std::vector<std::string> messages = console.Messages();
    if (!o.dryRun) {
        messages.emplace_back(dl::MessageOf(outcome.end));
    }
    nlohmann::json out = {{"completed", completed},
                          {"port", port.empty() ? nlohmann::json(nullptr) : nlohmann::json(port)},
                          {"messages", messages},
                          {"end", dl::MessageOf(outcome.end)},
                          {"parts", PartsJson(outcome)},
                          {"error", ErrorJson(outcome.broke)}};
    int exitCode = completed ? kExitConnected : kExitNotConnected;

    if (!answered) {
        const std::vector<NoAnswer> reasons = WhyNoAnswer(candidates, announcedOn);
        PrintNoAnswer(std::cerr, reasons);
        out["no_answer"] = NoAnswerJson(reasons);
    }

    if (o.dryRun) {
        out["dry_run"] = true;
        if (o.json) {
            std::cout << out.dump(2) << "\n";
        } else if (completed) {
            PrintPlan(std::cout, outcome);
            if (outcome.NothingToWrite()) {
                std::cout << "nothing to write: the device already has every part of this "
                             "package\n";
            }
        } else {
            std::cout << dl::MessageOf(outcome.end) << "\n";
        }
        return exitCode;
    }

    if (guard.Stopped()) {
        exitCode = kExitInterrupted;
        const std::optional<Part> incomplete = completed ? std::nullopt : IncompletePart(outcome);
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
            std::cerr << "kendral-cli: download stopped: the " << part
                      << " on the device is incomplete, and the device may not work until it "
                         "is written again. Run the download again with --recovery:\n"
                      << "  kendral-cli download --recovery"
                      << (found.size() == 1 ? " --port " + found.front() : std::string()) << " "
                      << o.file << "\n";
        }
    } else if (completed) {
        if (outcome.NothingToWrite()) {
            std::cerr << "kendral-cli: nothing to write: the device already has every part of "
                         "this package.\n";
        }
        // The versions again, as the window reads them after "Download completed!".
        dlg.ReadDeviceVersions();
        const bool readBack = console.Text(ctl::kConnectionState) == "Connected!";
        const std::vector<Mismatch> mismatches =
            readBack ? CheckVersions(dlg, console, outcome) : std::vector<Mismatch>{};
        nlohmann::json list = nlohmann::json::array();
        for (const Mismatch& m : mismatches) {
            list.push_back({{"part", KeyOf(m.part)}, {"device", m.device}, {"package", m.package}});
        }
        out["device_after"] = VersionsJson(dlg, console, port);
        out["verified"] = readBack && mismatches.empty();
        out["mismatches"] = list;
        if (!readBack) {
            exitCode = kExitNotVerified;
            std::cerr << "kendral-cli: the versions could not be read after the download, so "
                         "the parts written are not confirmed: run kendral-cli versions.\n";
        } else if (!mismatches.empty()) {
            exitCode = kExitNotVerified;
            std::cerr << "kendral-cli: the device does not show the versions written:";
            const char* sep = " ";
            for (const Mismatch& m : mismatches) {
                std::cerr << sep << dl::PartName(m.part) << " " << m.device << " (the package has "
                          << m.package << ")";
                sep = ", ";
            }
            std::cerr << ". The device may not have taken the update: run the download again "
                         "with --recovery.\n";
        }
    } else if (outcome.broke) {
        std::cerr << "kendral-cli: " << ErrorSentence(*outcome.broke) << ".\n";
    }

    if (o.json) {
        std::cout << out.dump(2) << "\n";
    } else {
        for (const std::string& m : messages) {
            std::cout << m << "\n";
        }
        if (completed) {
            std::cout << "Versions after the download:\n";
            PrintVersions(std::cout, console, "  ");
        }
    }
    return exitCode;
}

} // namespace

Runner SetUpDownload(CLI::App& command) {
    auto o = std::make_shared<DownloadOptions>();
    command.footer(help::kDownload);
    command.add_option("FILE", o->file, "the package file")->type_name("")->required();
    o->ports.AddTo(command);
    command.add_flag("-r,--recovery", o->recovery,
                     "check \"Recovery Mode\": write every part, also those\n"
                     "whose versions match the device's");
    command.add_flag("-n,--dry-run", o->dryRun,
                     "read the device and the package and print, for each\n"
                     "part, the versions and \"write\" or \"skip\"; write nothing");
    command.add_flag("--log", o->log,
                     "write the transfer log test_log.txt (current directory)\n"
                     "for the GPS database of this run");
    command.add_flag("-j,--json", o->json, "print one JSON object at the end (below)");
    o->trace.AddTo(command);
    return [o] { return RunDownload(*o); };
}

} // namespace cli
