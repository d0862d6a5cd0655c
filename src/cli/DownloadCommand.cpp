// kendral-cli download: the "Start Download" button on a console. It runs the same
// action as the window (read versions, re-parse the package, the download worker) and
// shows what the window shows: the status label, the progress bar (with percent, bytes
// per second and time left), each message box, and the versions read after success.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/ConsoleWindow.h"
#include "cli/PortOptions.h"
#include "download/DownloadTexts.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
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

// The versions object of "kendral-cli versions".
nlohmann::json VersionsJson(CFWUpdateManagerDlg& dlg, ConsoleWindow& window) {
    const auto device = dlg.GetDeviceVersions();
    return {
        {"connection", window.Text(ctl::kConnectionState)},
        {"display",
         {{"model", window.Text(ctl::kDeviceModel)},
          {"ui", window.Text(ctl::kDeviceUi)},
          {"dsp", window.Text(ctl::kDeviceDsp)},
          {"gps", window.Text(ctl::kDeviceGps)},
          {"db", window.Text(ctl::kDeviceDb)}}},
        {"device",
         {{"model_code", static_cast<int>(dlg.m_deviceModel.load())},
          {"ui", device.ui},
          {"dsp", device.dsp},
          {"gps", device.gps}}},
    };
}

} // namespace

int RunDownload(const std::vector<std::string>& args) {
    PortOptions ports;
    bool json = false;
    bool recovery = false;
    bool log = false;
    std::string file;
    for (std::size_t i = 0; i < args.size();) {
        std::string error;
        if (ports.Take(args, i, error)) {
            if (!error.empty()) {
                std::cerr << "kendral-cli download: " << error << "\n";
                return kExitUsage;
            }
            continue;
        }
        const std::string& a = args[i++];
        if (a == "--json") {
            json = true;
        } else if (a == "--recovery") {
            recovery = true;
        } else if (a == "--log") {
            log = true;
        } else if (a == "--help" || a == "-h") {
            std::cout << help::kDownload;
            return kExitConnected;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "kendral-cli download: unknown option '" << a
                      << "' (see kendral-cli download --help)\n";
            return kExitUsage;
        } else if (file.empty()) {
            file = a;
        } else {
            std::cerr << "kendral-cli download: one package file only ('" << a << "')\n";
            return kExitUsage;
        }
    }
    if (file.empty()) {
        std::cerr << "kendral-cli download: which package file? (see kendral-cli download "
                     "--help)\n";
        return kExitUsage;
    }

    ConsoleWindow console(std::cerr, false);
    DownloadConsole window(console, std::cerr, ::isatty(STDERR_FILENO) == 1);
    CFWUpdateManagerDlg dlg(window);
    console.SetCommandHandler([&dlg](int id) { dlg.OnCommand(id); });
    dlg.m_serial.SetPortLister(ports.MakeLister());

    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(file, ec);
    dlg.m_filePath = ec ? file : path.string();
    dlg.m_fileName = std::filesystem::path(file).filename().string();
    dlg.m_bLogEnabled = log ? 1 : 0;
    window.SetCheck(ctl::kRecoveryMode, recovery);

    // The click: versions, re-parse, the worker. Then this thread serves the window
    // (the worker's "Read Version" after success) until the worker has ended.
    dlg.OnCommand(ctl::kStartDownload);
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
    bool completed = false;
    for (const std::string& m : messages) {
        completed = completed || m == dltext::kCompleted;
    }

    if (json) {
        nlohmann::json out = {{"completed", completed}, {"messages", messages}};
        if (completed) {
            out["device_after"] = VersionsJson(dlg, console);
        }
        std::cout << out.dump(2) << "\n";
    } else {
        for (const std::string& m : messages) {
            std::cout << m << "\n";
        }
        if (completed) {
            std::cout << "Versions after the download:\n"
                      << "  Connection: " << console.Text(ctl::kConnectionState) << "\n"
                      << "  Model: " << console.Text(ctl::kDeviceModel) << "\n"
                      << "  Version(ui.dsp.gps,db): " << console.Text(ctl::kDeviceUi)
                      << console.Text(ctl::kDeviceDsp) << console.Text(ctl::kDeviceGps)
                      << console.Text(ctl::kDeviceDb) << "\n";
        }
    }
    return completed ? kExitConnected : kExitNotConnected;
}

} // namespace cli
