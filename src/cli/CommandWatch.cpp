// kendral-cli watch: "auto connect" on the console. The connection watcher runs until
// the command is interrupted; each change of the connection state is printed, with
// the device's model and versions when it shows up.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/ConsoleWindow.h"
#include "cli/DeviceSearch.h"
#include "cli/PortOptions.h"
#include "cli/StopSignal.h"
#include "cli/WireTrace.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace cli {

namespace {

// The console window that prints one line for each change of the connection state,
// and on the log stream the port where the device has shown up.
class WatchWindow : public ConsoleWindow {
  public:
    WatchWindow(std::ostream& out, std::ostream& log)
        : ConsoleWindow(log, false), m_out(out), m_log(log) {}

    // Where the device answered last; asked on the watcher's thread, which found it.
    void SetPortSource(std::function<std::string()> port) { m_port = std::move(port); }

    void SetDlgItemText(int id, const std::string& text) override {
        ConsoleWindow::SetDlgItemText(id, text);
        if (id != ctl::kConnectionState) {
            return;
        }
        std::lock_guard lock(m_printLock);
        if (text == m_lastState) {
            return;
        }
        m_lastState = text;
        if (text == "Connected!" && m_port) {
            m_log << "kendral-cli: port " << PortSummary(m_port()) << std::endl;
        }
        m_out << Clock() << "  " << text;
        if (text == "Connected!" || text == "Disconnected!") {
            // The version read has just ended: its texts are all in place.
            m_out << "  Model: " << Text(ctl::kDeviceModel)
                  << "  Version(ui.dsp.gps,db): " << Text(ctl::kDeviceUi) << Text(ctl::kDeviceDsp)
                  << Text(ctl::kDeviceGps) << Text(ctl::kDeviceDb);
        }
        m_out << std::endl;
    }

  private:
    static std::string Clock() { return LocalClock(); }

    std::ostream& m_out;
    std::ostream& m_log;
    std::function<std::string()> m_port;
    std::mutex m_printLock;
    std::string m_lastState;
};

struct WatchOptions {
    PortOptions ports;
    WireTrace trace;
};

int RunWatch(WatchOptions& o) {
    std::string error;
    if (!o.ports.Resolve(error)) {
        std::cerr << "kendral-cli watch: " << error << "\n";
        return kExitUsage;
    }

    // The stop request is set up before any thread starts (threads inherit the
    // signal mask) and waited for below: no work runs in a handler.
    bool interrupted = true;
    {
        StopSignal stop;
        WatchWindow window(std::cout, std::cerr);
        CFWUpdateManagerDlg dlg(window);
        window.SetCommandHandler([&dlg](int id) { dlg.OnCommand(id); });
        if (!o.trace.Install(dlg.Link(), "watch", error)) {
            std::cerr << "kendral-cli watch: " << error << "\n";
            return kExitUsage;
        }
        dlg.SetLink(o.trace.Line(dlg.Link()));
        dlg.Link().SetPortLister(o.ports.MakeLister());
        window.SetPortSource([&dlg] { return dlg.Link().m_currentPort; });

        std::cout << "Watching for the device; Ctrl-C ends." << std::endl;
        // Auto connect stays on for the whole watch, so the watcher never asks this
        // thread for a last "Read Version": it is stopped and joined instead.
        window.SetCheck(ctl::kAutoConnect, true);
        dlg.OnBnClickedAutoConnect();

        interrupted = stop.Wait();
        dlg.Shutdown();
    }
    std::cout << "Stopped (" << (interrupted ? "interrupted" : "terminated") << ")." << std::endl;
    return kExitConnected;
}

} // namespace

Runner SetUpWatch(CLI::App& command) {
    auto o = std::make_shared<WatchOptions>();
    command.footer(help::kWatch);
    o->ports.AddTo(command);
    o->trace.AddTo(command);
    return [o] { return RunWatch(*o); };
}

} // namespace cli
