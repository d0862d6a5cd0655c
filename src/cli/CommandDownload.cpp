// kendral-cli download: "Start Download" on a console. The device's versions and the
// package are read as the window reads them when the button is clicked; then the
// download engine runs on the command's own line and its events draw the progress:
// each part with its bar, the rate of the bytes the device acknowledged and the time
// left. The result is the window's message, once, and a sentence that says where and
// why a failed run broke off. Around it: the choice of the port, a dry run, the check
// of the versions read back, and a stop on signals that waits for a second one.
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/DeviceSearch.h"
#include "cli/PackageReading.h"
#include "cli/PortOptions.h"
#include "cli/StopSignal.h"
#include "cli/VersionsOutput.h"
#include "cli/WireTrace.h"
#include "download/Download.h"
#include "download/PackageFile.h"
#include "protocol/Wire.h"
#include "serial/CSerialPort.h"
#include "serial/PortLister.h"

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

// The progress of one run, from the engine's events: the part, its units acknowledged
// of its units, the rate of the bytes acknowledged, the time left for the part and for
// the parts known to come. Not synchronised: its owner locks.
class PartMeter {
  public:
    void OnPlan(const dl::Plan& plan) {
        for (const std::uint32_t blocks : plan.imageBlocks) {
            m_runBytesLeft += std::uint64_t{blocks} * 512;
        }
    }
    // True when the event changes what the meter shows.
    bool OnEvent(const dl::Event& e) {
        switch (e.step) {
        case dl::Step::kPartStart:
            m_started = true;
            m_part = e.part;
            m_units = e.units;
            m_unitBytes = e.unitBytes;
            m_acked = 0;
            m_partStart = Clock::now();
            if (e.part == Part::kSound || e.part == Part::kGpsDb) {
                m_runBytesLeft += std::uint64_t{e.units} * e.unitBytes; // decided just now
            }
            return true;
        case dl::Step::kUnitAcked:
            m_acked = e.index + 1;
            m_runAcked += m_unitBytes;
            m_runBytesLeft -= std::min<std::uint64_t>(m_runBytesLeft, m_unitBytes);
            if (!m_runStart) {
                m_runStart = Clock::now();
            }
            return true;
        default:
            return false;
        }
    }

    bool Started() const { return m_started; }
    int Percent() const { return m_units > 0 ? static_cast<int>(100ULL * m_acked / m_units) : 100; }
    bool PartDone() const { return m_acked == m_units; }

    // "UI image   [#######.......]  40%  10.2 KiB/s  0:12 left (all: 1:03)"
    std::string Text() const {
        constexpr std::uint32_t kWidth = 30;
        const std::uint32_t filled = m_units > 0 ? kWidth * m_acked / m_units : kWidth;
        std::string line = dl::PartName(m_part);
        line.resize(std::max<std::size_t>(line.size(), 11), ' ');
        line += "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3d%%", Percent());
        line += pct;
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - m_partStart).count();
        const std::uint64_t partBytes = std::uint64_t{m_acked} * m_unitBytes;
        if (partBytes > 0 && seconds > 0.2) {
            const double rate = static_cast<double>(partBytes) / seconds;
            const std::uint64_t partLeft = std::uint64_t{m_units - m_acked} * m_unitBytes;
            line += "  " + HumanRate(rate) + "  " +
                    HumanTime(static_cast<double>(partLeft) / rate) + " left";
            const double runSeconds = std::chrono::duration<double>(now - *m_runStart).count();
            const double runRate =
                runSeconds > 0 ? static_cast<double>(m_runAcked) / runSeconds : rate;
            if (runRate > 0 && m_runBytesLeft > partLeft) {
                line += " (all: " + HumanTime(static_cast<double>(m_runBytesLeft) / runRate) + ")";
            }
        }
        return line;
    }

  private:
    bool m_started = false;
    Part m_part = Part::kUi;
    std::uint32_t m_units = 0;
    std::uint32_t m_unitBytes = 0;
    std::uint32_t m_acked = 0;
    std::uint64_t m_runAcked = 0;
    std::uint64_t m_runBytesLeft = 0;
    Clock::time_point m_partStart = Clock::now();
    std::optional<Clock::time_point> m_runStart;
};

// The progress of a run on standard error: one line, redrawn in place on a terminal;
// elsewhere a line at each new part and every tenth of its bar.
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
        m_meter.OnPlan(plan);
    }
    void OnEvent(const dl::Event& e) override {
        std::lock_guard lock(m_lock);
        if (m_meter.OnEvent(e)) {
            Draw(e.step == dl::Step::kPartStart);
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
        const int decile = m_meter.Percent() / 10;
        if (newPart) {
            m_lastDecile = -1;
        }
        if (!m_interactive && !newPart && decile == m_lastDecile) {
            return;
        }
        m_lastDecile = decile;
        const auto now = Clock::now();
        if (m_interactive && !newPart && !m_meter.PartDone() &&
            now - m_lastDraw < std::chrono::milliseconds(100)) {
            return;
        }
        m_lastDraw = now;
        std::string line = m_meter.Text();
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
    PartMeter m_meter;
    Clock::time_point m_lastDraw{};
    int m_lastDecile = -1;
    std::size_t m_lastWidth = 0;
    bool m_lineOpen = false;
};

// The progress of several runs side by side: on a terminal one line per device (its
// port and model first), redrawn together; elsewhere one line per event that changes
// a device's line (a new part, a tenth of a part's bar).
class MultiProgress {
  public:
    MultiProgress(std::ostream& out, bool interactive, std::vector<std::string> labels)
        : m_out(out), m_interactive(interactive), m_labels(std::move(labels)),
          m_meters(m_labels.size()), m_states(m_labels.size()), m_lastDecile(m_labels.size(), -1) {
        if (m_interactive) {
            for (const std::string& label : m_labels) {
                m_out << label << "  waiting\n";
            }
            m_out << std::flush;
        }
    }

    // The events of the run of device i.
    class Sink : public dl::DownloadEvents {
      public:
        Sink(MultiProgress& all, std::size_t i) : m_all(all), m_i(i) {}
        void OnPlan(const dl::Plan& plan) override {
            std::lock_guard lock(m_all.m_lock);
            m_all.m_meters[m_i].OnPlan(plan);
        }
        void OnEvent(const dl::Event& e) override { m_all.Event(m_i, e); }

      private:
        MultiProgress& m_all;
        std::size_t m_i;
    };

    // What device i is doing when it is not writing ("reading versions", "completed").
    void SetState(std::size_t i, const std::string& state) {
        std::lock_guard lock(m_lock);
        m_states[i] = state;
        if (m_interactive) {
            Redraw(true);
        } else {
            m_out << m_labels[i] << "  " << state << std::endl;
        }
    }

  private:
    void Event(std::size_t i, const dl::Event& e) {
        std::lock_guard lock(m_lock);
        PartMeter& meter = m_meters[i];
        if (!meter.OnEvent(e)) {
            return;
        }
        m_states[i].clear();
        const bool newPart = e.step == dl::Step::kPartStart;
        if (m_interactive) {
            Redraw(newPart || meter.PartDone());
            return;
        }
        const int decile = meter.Percent() / 10;
        if (newPart || decile != m_lastDecile[i]) {
            m_lastDecile[i] = decile;
            m_out << m_labels[i] << "  " << meter.Text() << std::endl;
        }
    }

    void Redraw(bool now) {
        const auto at = Clock::now();
        if (!now && at - m_lastDraw < std::chrono::milliseconds(100)) {
            return;
        }
        m_lastDraw = at;
        m_out << "\x1b[" << m_labels.size() << "A";
        for (std::size_t i = 0; i < m_labels.size(); ++i) {
            const std::string text =
                !m_states[i].empty() || !m_meters[i].Started() ? m_states[i] : m_meters[i].Text();
            m_out << "\r\x1b[K" << m_labels[i] << "  " << text << "\n";
        }
        m_out << std::flush;
    }

    std::ostream& m_out;
    const bool m_interactive;
    std::vector<std::string> m_labels;
    std::mutex m_lock;
    std::vector<PartMeter> m_meters;
    std::vector<std::string> m_states;
    std::vector<int> m_lastDecile;
    Clock::time_point m_lastDraw{};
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
std::vector<Mismatch> CheckVersions(const kendral::device::DeviceVersions& device,
                                    const PackageInspection& package, const PackageShown& shown,
                                    const dl::DownloadOutcome& outcome) {
    // The stamp as shown, without the comma that joins it to the versions.
    const auto stamp = [&](const std::string& text) {
        if (device.model == kendral::models::kUnknown) {
            return std::string(); // a model code the tool does not know shows no stamp
        }
        return !text.empty() && text.front() == ',' ? text.substr(1) : text;
    };
    const struct {
        Part part;
        std::string device;
        std::string package;
    } checks[] = {
        {Part::kUi, device.ui.value_or(""), package.uiVersion.value_or("")},
        {Part::kDsp, device.dsp.value_or(""), package.dspVersion.value_or("")},
        {Part::kGps, device.gps.value_or(""), package.gpsVersion.value_or("")},
        {Part::kGpsDb, stamp(device.dbText), stamp(shown.Text(PackageField::Db))},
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
    bool all = false;
};

// What happened on one device.
struct DeviceDownload {
    std::string port;  // where the device answered; empty when it did not
    std::string model; // as the version read shows it
    std::string announcedOn;
    kendral::device::DeviceVersions before; // the version read before the download
    dl::DownloadOutcome outcome;
    std::vector<std::string> messages;                    // the window's message boxes, in order
    std::optional<kendral::device::DeviceVersions> after; // read again after completion
    std::vector<Mismatch> mismatches;

    bool ReadBack() const { return after && after->connected; }
    bool Verified() const { return ReadBack() && mismatches.empty(); }
    int ExitCode(bool dryRun) const {
        if (!outcome.Completed()) {
            return kExitNotConnected;
        }
        return dryRun || Verified() ? kExitConnected : kExitNotVerified;
    }
};

// "Start Download" on `line`, whose port lister names the port(s) to use: the versions
// and the package as the click reads them, then the engine, then (after a completed
// run) the versions again and their check.
DeviceDownload DownloadOn(kendral::SerialLink& line, const DownloadOptions& o,
                          dl::DownloadEvents& events, std::stop_token stop,
                          const dl::PackageBytes& bytes,
                          const std::function<void(const std::string&)>& state = {}) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(o.file, ec);
    const std::string path = ec ? o.file : absolute.string();

    DeviceDownload d;
    if (state) {
        state("reading the versions");
    }
    d.before = kendral::device::ReadDeviceVersions(line);
    const PackageInspection package = InspectPackageIn(path, InspectionRules::Reparse);
    const PackageShown shown = ShownOf(package);
    d.port = d.before.connected ? line.m_currentPort : std::string();
    d.announcedOn = line.m_currentPort;
    d.model = d.before.modelText;

    dl::DownloadInput input = DownloadInputOf(path, package, d.before);
    input.recovery = [recovery = o.recovery] { return recovery; };
    input.log = o.log;
    input.dryRun = o.dryRun;
    input.packageBytes = bytes;
    d.outcome = dl::RunDownload(input, line, events, stop);
    line.Close();
    d.messages = shown.messages;
    if (!o.dryRun) {
        d.messages.emplace_back(dl::MessageOf(d.outcome.end));
    }
    if (d.outcome.Completed() && !o.dryRun && !stop.stop_requested()) {
        // The versions again, as the window reads them after "Download completed!".
        if (state) {
            state("reading the versions again");
        }
        d.after = kendral::device::ReadDeviceVersions(line);
        if (d.after->connected) {
            d.mismatches = CheckVersions(*d.after, package, shown, d.outcome);
        }
    }
    return d;
}

nlohmann::json MismatchesJson(const std::vector<Mismatch>& mismatches) {
    nlohmann::json list = nlohmann::json::array();
    for (const Mismatch& m : mismatches) {
        list.push_back({{"part", KeyOf(m.part)}, {"device", m.device}, {"package", m.package}});
    }
    return list;
}

nlohmann::json DeviceJson(const DeviceDownload& d, bool dryRun) {
    nlohmann::json out = {
        {"completed", d.outcome.Completed()},
        {"port", d.port.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.port)},
        {"messages", d.messages},
        {"end", dl::MessageOf(d.outcome.end)},
        {"parts", PartsJson(d.outcome)},
        {"error", ErrorJson(d.outcome.broke)}};
    if (dryRun) {
        out["dry_run"] = true;
    } else if (d.outcome.Completed() && d.after) {
        out["device_after"] = VersionsJson(*d.after, d.port);
        out["verified"] = d.Verified();
        out["mismatches"] = MismatchesJson(d.mismatches);
    }
    return out;
}

// What to say on standard error about a completed run's check, or a failed run's break;
// `who` starts each sentence ("kendral-cli: " or the device's label).
void TellEnd(std::ostream& err, const std::string& who, const DeviceDownload& d) {
    if (d.outcome.Completed()) {
        if (d.outcome.NothingToWrite()) {
            err << who
                << "nothing to write: the device already has every part of this "
                   "package.\n";
        }
        if (!d.after) {
            return;
        }
        if (!d.ReadBack()) {
            err << who
                << "the versions could not be read after the download, so the parts "
                   "written are not confirmed: run kendral-cli versions.\n";
        } else if (!d.mismatches.empty()) {
            err << who << "the device does not show the versions written:";
            const char* sep = " ";
            for (const Mismatch& m : d.mismatches) {
                err << sep << dl::PartName(m.part) << " " << m.device << " (the package has "
                    << m.package << ")";
                sep = ", ";
            }
            err << ". The device may not have taken the update: run the download again with "
                   "--recovery.\n";
        }
    } else if (d.outcome.broke) {
        err << who << ErrorSentence(*d.outcome.broke) << ".\n";
    } else {
        err << who << dl::MessageOf(d.outcome.end) << "\n";
    }
}

int RunDownloadAll(DownloadOptions& o, StopSignal& signals);

int RunDownload(DownloadOptions& o) {
    std::string error;
    if (!o.ports.Resolve(error)) {
        std::cerr << "kendral-cli download: " << error << "\n";
        return kExitUsage;
    }

    // Before any thread starts, so that none of them takes the signals.
    StopSignal signals;
    if (o.all) {
        return RunDownloadAll(o, signals);
    }
    ProgressLine progress(std::cerr, ::isatty(STDERR_FILENO) == 1);
    CSerialPort port;
    if (!o.trace.Install(port, "download " + o.file, error)) {
        std::cerr << "kendral-cli download: " << error << "\n";
        return kExitUsage;
    }
    kendral::SerialLink& line = o.trace.Line(port);
    std::stop_source stop;
    std::atomic<bool> stopRequested{false};
    InterruptGuard guard(
        signals,
        [&] {
            stopRequested = true;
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
    const std::vector<std::string> found = FindDevices(line, candidates, &stopRequested);
    if (guard.Stopped()) {
        return stoppedBeforeWriting();
    }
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
    if (found.size() == 1) {
        progress.Note("kendral-cli: port " + PortSummary(found.front()));
        line.SetPortLister(
            std::make_shared<FixedPortLister>(std::vector<std::string>{found.front()}));
    } else {
        // Nothing answered: the download goes on as the window's would, and fails its way.
        line.SetPortLister(o.ports.MakeLister());
    }

    const DeviceDownload d = DownloadOn(line, o, progress, stop.get_token(), nullptr);
    progress.EndLine();
    const bool completed = d.outcome.Completed();
    nlohmann::json out = DeviceJson(d, o.dryRun);
    int exitCode = d.ExitCode(o.dryRun);

    if (d.port.empty()) {
        const std::vector<NoAnswer> reasons = WhyNoAnswer(candidates, d.announcedOn);
        PrintNoAnswer(std::cerr, reasons);
        out["no_answer"] = NoAnswerJson(reasons);
    }

    if (o.dryRun) {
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
            std::cerr << "kendral-cli: download stopped: the " << part
                      << " on the device is incomplete, and the device may not work until it "
                         "is written again. Run the download again with --recovery:\n"
                      << "  kendral-cli download --recovery"
                      << (found.size() == 1 ? " --port " + found.front() : std::string()) << " "
                      << o.file << "\n";
        }
    } else if (completed || d.outcome.broke) {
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
    if (o.trace.Given()) {
        std::cerr << "kendral-cli download: --trace writes one line's traffic; it does not go "
                     "with --all\n";
        return kExitUsage;
    }
    const bool interactive = ::isatty(STDERR_FILENO) == 1;
    ProgressLine notes(std::cerr, false);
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
        CSerialPort search;
        found = FindDevices(search, candidates, &stopRequested);
    }
    if (guard.Stopped()) {
        return kExitInterrupted;
    }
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
    const dl::PackageBytes bytes =
        dl::ReadPackageBytes(std::filesystem::absolute(o.file, ec).string());
    if (!bytes) {
        std::cout << dl::MessageOf(dl::End::kFileOpenFailed) << "\n";
        return kExitNotConnected;
    }

    std::vector<std::string> labels;
    for (const std::string& port : found) {
        std::cerr << "kendral-cli: port " << PortSummary(port) << "\n";
        labels.push_back(port);
    }
    const std::size_t width =
        std::max_element(labels.begin(), labels.end(), [](const auto& a, const auto& b) {
            return a.size() < b.size();
        })->size();
    for (std::string& label : labels) {
        label.resize(width, ' ');
    }
    MultiProgress progress(std::cerr, interactive, labels);

    std::vector<DeviceDownload> results(found.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < found.size(); ++i) {
        runs.emplace_back([&, i] {
            CSerialPort line;
            line.SetPortLister(
                std::make_shared<FixedPortLister>(std::vector<std::string>{found[i]}));
            MultiProgress::Sink sink(progress, i);
            results[i] = DownloadOn(line, o, sink, stop.get_token(), bytes,
                                    [&](const std::string& s) { progress.SetState(i, s); });
            const DeviceDownload& d = results[i];
            std::string end = dl::MessageOf(d.outcome.end);
            if (o.dryRun && d.outcome.Completed()) {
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
    nlohmann::json devices = nlohmann::json::array();
    for (std::size_t i = 0; i < found.size(); ++i) {
        const DeviceDownload& d = results[i];
        nlohmann::json j = DeviceJson(d, o.dryRun);
        j["port"] = found[i];
        j["model"] = d.model;
        devices.push_back(j);
        const int code = d.ExitCode(o.dryRun);
        if (code != kExitConnected && exitCode == kExitConnected) {
            exitCode = code;
        }
        if (!o.dryRun) {
            TellEnd(std::cerr, "kendral-cli: " + found[i] + ": ", d);
        }
    }
    if (guard.Stopped()) {
        exitCode = kExitInterrupted;
    }
    if (o.json) {
        std::cout << nlohmann::json{{"completed", exitCode == kExitConnected}, {"devices", devices}}
                         .dump(2)
                  << "\n";
        return exitCode;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const DeviceDownload& d = results[i];
        std::cout << labels[i] << "  " << (d.model.empty() ? "?" : d.model) << "  ";
        if (o.dryRun && d.outcome.Completed()) {
            std::cout << "\n";
            PrintPlan(std::cout, d.outcome);
        } else {
            std::cout << (d.outcome.Completed() ? dl::MessageOf(d.outcome.end)
                          : d.outcome.broke     ? "failed: " + ErrorSentence(*d.outcome.broke)
                                                : std::string(dl::MessageOf(d.outcome.end)))
                      << "\n";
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
    command.add_flag("-a,--all", o->all,
                     "write every device that answers, side by side (each\n"
                     "port searched, as \"ports\" lists them, and those named)");
    command.add_flag("-j,--json", o->json, "print one JSON object at the end (below)");
    o->trace.AddTo(command);
    return [o] { return RunDownload(*o); };
}

} // namespace cli
