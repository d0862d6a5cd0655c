// kendral-cli download: the "Start Download" button on a console. It runs the same
// action as the window (read versions, re-parse the package, the download worker) and
// shows what the window shows: the status label, the progress bar (with percent, bytes
// per second and time left), each message box, and the versions read after success.
// Around it: the choice of the port, the check of the versions read back, and a stop
// on signals that waits for a second one.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/ConsoleWindow.h"
#include "cli/DeviceSearch.h"
#include "cli/PortOptions.h"
#include "cli/StopSignal.h"
#include "cli/VersionsOutput.h"
#include "cli/WireTrace.h"
#include "download/DownloadTexts.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <unistd.h>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes one step of the progress bar stands for while the status label names a part:
// a block of an image, of the sound data, or a DB packet. A rough measure: the steps
// of the handshakes count as well.
std::uint32_t BytesPerStep(const std::string& status) {
    if (status == "Sound data") {
        return 1024;
    }
    if (status == "GPS DB") {
        return 128;
    }
    if (status.empty()) {
        return 0;
    }
    return 512;
}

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

// The console window with a progress display: every operation goes to the console
// window (state, commands for the user-interface thread); the status label, the
// progress bar and the message boxes are shown on the progress stream as they change.
class DownloadConsole : public DialogWindow {
  public:
    DownloadConsole(ConsoleWindow& inner, std::ostream& out, bool interactive)
        : m_inner(inner), m_out(out), m_interactive(interactive) {}

    std::vector<std::string> Messages() const {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    // The status texts that named a part, in order: the parts the worker began to write.
    std::vector<std::string> PartsBegun() const {
        std::lock_guard lock(m_lock);
        return m_parts;
    }
    // True once the end step of a completed download showed its full bar (a range of
    // 0 to 1 at 1), whether or not its message box was shown.
    bool EndedWell() const {
        std::lock_guard lock(m_lock);
        return m_endedWell;
    }
    // A line of its own on the progress stream, between progress lines.
    void Note(const std::string& text) {
        std::lock_guard lock(m_lock);
        if (m_lineOpen) {
            m_out << std::endl;
            m_lineOpen = false;
        }
        m_out << text << std::endl;
    }
    // Ends the progress line (an interactive line is redrawn in place).
    void EndLine() {
        std::lock_guard lock(m_lock);
        if (m_lineOpen) {
            m_out << std::endl;
            m_lineOpen = false;
        }
    }

    void SetDlgItemText(int id, const std::string& text) override {
        m_inner.SetDlgItemText(id, text);
        if (id != ctl::kStatus) {
            return;
        }
        std::lock_guard lock(m_lock);
        m_status = text;
        if (!text.empty()) {
            m_parts.push_back(text);
        }
        m_phaseStart = Clock::now();
        m_phaseBytes = 0;
        m_newPart = true; // drawn at the part's first position, in its own range
    }
    void EnableWindow(int id, bool enable) override { m_inner.EnableWindow(id, enable); }
    bool GetCheck(int id) override { return m_inner.GetCheck(id); }
    void SetCheck(int id, bool checked) override { m_inner.SetCheck(id, checked); }
    void SetProgressRange(int lower, int upper) override {
        m_inner.SetProgressRange(lower, upper);
        std::lock_guard lock(m_lock);
        m_lower = lower;
        m_upper = upper;
        m_endedWell = m_endedWell || (m_status.empty() && lower == 0 && upper == 1);
    }
    void SetProgressPos(int pos) override {
        m_inner.SetProgressPos(pos);
        std::lock_guard lock(m_lock);
        if (pos == m_pos + 1) {
            m_phaseBytes += BytesPerStep(m_status);
        }
        m_pos = pos;
        if (!m_status.empty()) {
            Draw(m_newPart);
            m_newPart = false;
        }
    }
    void EnableCloseCommand(bool enable) override { m_inner.EnableCloseCommand(enable); }
    int MessageBox(const std::string& text, unsigned style) override {
        {
            std::lock_guard lock(m_lock);
            if (m_lineOpen) {
                m_out << std::endl;
                m_lineOpen = false;
            }
            m_messages.push_back(text);
        }
        return m_inner.MessageBox(text, style);
    }
    void SendCommand(int id) override { m_inner.SendCommand(id); }
    std::optional<std::string> ChooseFile(const std::string& filter) override {
        return m_inner.ChooseFile(filter);
    }
    void EndProcess(int exitCode) override { m_inner.EndProcess(exitCode); }

  private:
    // One line: status, bar, percent, rate, time left. Redrawn in place on a terminal;
    // elsewhere a line at each new part and every tenth of the bar.
    void Draw(bool newPart) {
        const int span = m_upper - m_lower;
        const int done = std::clamp(m_pos - m_lower, 0, span > 0 ? span : 0);
        const int percent = span > 0 ? static_cast<int>(100LL * done / span) : 0;
        if (!m_interactive && !newPart && percent / 10 == m_lastDecile) {
            return;
        }
        m_lastDecile = percent / 10;
        const auto now = Clock::now();
        if (m_interactive && !newPart && now - m_lastDraw < std::chrono::milliseconds(100) &&
            done != span) {
            return;
        }
        m_lastDraw = now;

        constexpr int kWidth = 30;
        const int filled = span > 0 ? kWidth * done / span : 0;
        std::string line = m_status;
        line.resize(std::max<std::size_t>(line.size(), 11), ' ');
        line += "[" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] ";
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3d%%", percent);
        line += pct;
        const double seconds = std::chrono::duration<double>(now - m_phaseStart).count();
        if (m_phaseBytes > 0 && seconds > 0.2) {
            const double rate = static_cast<double>(m_phaseBytes) / seconds;
            const double left = static_cast<double>(span - done) * BytesPerStep(m_status) / rate;
            line += "  " + HumanRate(rate) + "  " + HumanTime(left) + " left";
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

    ConsoleWindow& m_inner;
    std::ostream& m_out;
    const bool m_interactive;

    mutable std::mutex m_lock;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_parts;
    bool m_endedWell = false;
    std::string m_status;
    int m_lower = 0;
    int m_upper = 100;
    int m_pos = 0;
    std::uint64_t m_phaseBytes = 0;
    Clock::time_point m_phaseStart = Clock::now();
    Clock::time_point m_lastDraw{};
    int m_lastDecile = -1;
    std::size_t m_lastWidth = 0;
    bool m_lineOpen = false;
    bool m_newPart = false;
};

// The parts a download writes: the status label's text while it is written, its key
// in the JSON, and its name in a sentence.
struct PartText {
    const char* status;
    const char* key;
    const char* name;
};
constexpr PartText kParts[] = {
    {dltext::kStatusUi, "ui", "UI image"},        {dltext::kStatusDsp, "dsp", "DSP image"},
    {dltext::kStatusGps, "gps", "GPS image"},     {dltext::kStatusSound, "sound", "sound data"},
    {dltext::kStatusGpsDb, "db", "GPS database"},
};

const PartText* PartOf(const std::string& status) {
    for (const PartText& p : kParts) {
        if (status == p.status) {
            return &p;
        }
    }
    return nullptr;
}

// How long after a first stop signal a second one stops the download.
constexpr auto kSecondSignalWithin = std::chrono::seconds(5);

// Takes the stop signals on a thread of its own while the command runs. The first one
// only warns; a second one soon after sets the dialog's stop request, at which every
// transfer loop ends at its next step as the failure path does.
class InterruptGuard {
  public:
    InterruptGuard(StopSignal& signals, CFWUpdateManagerDlg& dlg, DownloadConsole& window)
        : m_signals(signals), m_dlg(dlg), m_window(window), m_thread([this] { Run(); }) {}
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
                m_dlg.m_stopRequested = true;
                m_dlg.m_stopSource.request_stop();
                m_window.Note("kendral-cli: stopping at the next block.");
                return;
            }
            warned = now;
            m_window.Note("kendral-cli: stopping now may leave the device without working "
                          "software, so the download goes on. To stop it anyway, interrupt "
                          "again within " +
                          std::to_string(kSecondSignalWithin.count()) +
                          " seconds (then run the download again with --recovery).");
        }
    }

    StopSignal& m_signals;
    CFWUpdateManagerDlg& m_dlg;
    DownloadConsole& m_window;
    std::atomic<bool> m_stopped{false};
    std::thread m_thread;
};

// A part written whose version the device does not show after the download.
struct Mismatch {
    const PartText* part;
    std::string device;
    std::string package;
};

// Compares the versions read after a completed download with the package's, for each
// part written that the version read shows: the images' versions and, on a model whose
// database stamp is shown, the stamp as displayed.
std::vector<Mismatch> CheckVersions(CFWUpdateManagerDlg& dlg, const ConsoleWindow& console,
                                    const std::vector<std::string>& written) {
    const auto device = dlg.GetDeviceVersions();
    // The stamp as shown, without the comma that joins it to the versions.
    const auto stamp = [&](int id) {
        std::string text = dlg.m_deviceModel != 0 ? console.Text(id) : std::string();
        return !text.empty() && text.front() == ',' ? text.substr(1) : text;
    };
    const struct {
        const char* status;
        std::string device;
        std::string package;
    } checks[] = {
        {dltext::kStatusUi, device.ui, dlg.m_fileUiVersion},
        {dltext::kStatusDsp, device.dsp, dlg.m_fileDspVersion},
        {dltext::kStatusGps, device.gps, dlg.m_fileGpsVersion},
        // A model code the tool does not know (0) shows no stamp: nothing to compare.
        {dltext::kStatusGpsDb, stamp(ctl::kDeviceDb), stamp(ctl::kFileDb)},
    };
    std::vector<Mismatch> mismatches;
    for (const auto& c : checks) {
        if (std::find(written.begin(), written.end(), c.status) != written.end() &&
            c.device != c.package) {
            mismatches.push_back({PartOf(c.status), c.device, c.package});
        }
    }
    return mismatches;
}

struct DownloadOptions {
    PortOptions ports;
    WireTrace trace;
    std::string file;
    bool json = false;
    bool recovery = false;
    bool log = false;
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
    DownloadConsole window(console, std::cerr, ::isatty(STDERR_FILENO) == 1);
    CFWUpdateManagerDlg dlg(window);
    console.SetCommandHandler([&dlg](int id) { dlg.OnCommand(id); });
    if (!o.trace.Install(dlg, "download " + o.file, error)) {
        std::cerr << "kendral-cli download: " << error << "\n";
        return kExitUsage;
    }
    InterruptGuard guard(signals, dlg, window);

    const auto stoppedBeforeWriting = [&] {
        window.Note("kendral-cli: stopped before anything was written; the device is as it "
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
        window.Note("kendral-cli: port " + PortSummary(found.front()));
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
    window.SetCheck(ctl::kRecoveryMode, o.recovery);

    // The click: versions, re-parse, the worker. Then this thread serves the window
    // (the worker's "Read Version" after success) until the worker has ended.
    dlg.OnCommand(ctl::kStartDownload);
    const bool answered = console.Text(ctl::kConnectionState) == "Connected!";
    const std::string port = answered ? dlg.Link().m_currentPort : std::string();
    const std::string announcedOn = dlg.Link().m_currentPort;
    std::atomic<bool> ended{false};
    std::thread joiner([&] {
        if (dlg.m_downloadThread.joinable()) {
            dlg.m_downloadThread.join();
        }
        ended = true;
        console.EnableCloseCommand(true); // wakes the pump
    });
    console.PumpUntil([&] { return ended.load(); });
    joiner.join();
    window.EndLine();

    const std::vector<std::string> messages = window.Messages();
    const bool completed =
        std::find(messages.begin(), messages.end(), dltext::kCompleted) != messages.end();
    const std::vector<std::string> begun = window.PartsBegun();
    nlohmann::json out = {{"completed", completed},
                          {"port", port.empty() ? nlohmann::json(nullptr) : nlohmann::json(port)},
                          {"messages", messages}};
    int exitCode = completed ? kExitConnected : kExitNotConnected;

    if (!answered) {
        const std::vector<NoAnswer> reasons = WhyNoAnswer(candidates, announcedOn);
        PrintNoAnswer(std::cerr, reasons);
        out["no_answer"] = NoAnswerJson(reasons);
    }

    if (guard.Stopped()) {
        exitCode = kExitInterrupted;
        const PartText* part = begun.empty() || window.EndedWell() ? nullptr : PartOf(begun.back());
        out["interrupted"] = true;
        out["incomplete_part"] = part != nullptr ? nlohmann::json(part->key) : nullptr;
        if (window.EndedWell()) {
            std::cerr << "kendral-cli: stopped after every part had been written; the versions "
                         "were not read again (kendral-cli versions reads them).\n";
        } else if (part == nullptr) {
            std::cerr << "kendral-cli: stopped before anything was written; the device is as "
                         "it was.\n";
        } else {
            std::cerr << "kendral-cli: download stopped: the " << part->name
                      << " on the device is incomplete, and the device may not work until it "
                         "is written again. Run the download again with --recovery:\n"
                      << "  kendral-cli download --recovery"
                      << (found.size() == 1 ? " --port " + found.front() : std::string()) << " "
                      << o.file << "\n";
        }
    } else if (completed) {
        const bool readBack = console.Text(ctl::kConnectionState) == "Connected!";
        const std::vector<Mismatch> mismatches =
            readBack ? CheckVersions(dlg, console, begun) : std::vector<Mismatch>{};
        nlohmann::json list = nlohmann::json::array();
        for (const Mismatch& m : mismatches) {
            list.push_back({{"part", m.part->key}, {"device", m.device}, {"package", m.package}});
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
                std::cerr << sep << m.part->name << " " << m.device << " (the package has "
                          << m.package << ")";
                sep = ", ";
            }
            std::cerr << ". The device may not have taken the update: run the download again "
                         "with --recovery.\n";
        }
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
    command.add_flag("--log", o->log,
                     "write the transfer log test_log.txt (current directory)\n"
                     "for the GPS database of this run");
    command.add_flag("-j,--json", o->json, "print one JSON object at the end (below)");
    o->trace.AddTo(command);
    return [o] { return RunDownload(*o); };
}

} // namespace cli
