// kendral-cli watch: "auto connect" on the console. The connection watcher runs until
// the command is interrupted; each change of the connection state is printed, with
// the device's model and versions when it shows up.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/ConsoleWindow.h"
#include "cli/PortOptions.h"
#include "cli/StopSignal.h"

#include <iostream>
#include <mutex>
#include <string>

namespace cli {

namespace {

// The console window that prints one line for each change of the connection state.
class WatchWindow : public ConsoleWindow {
  public:
    explicit WatchWindow(std::ostream& out) : ConsoleWindow(std::cerr, false), m_out(out) {}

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
    std::mutex m_printLock;
    std::string m_lastState;
};

} // namespace

int RunWatch(const std::vector<std::string>& args) {
    PortOptions ports;
    for (std::size_t i = 0; i < args.size();) {
        std::string error;
        if (ports.Take(args, i, error)) {
            if (!error.empty()) {
                std::cerr << "kendral-cli watch: " << error << "\n";
                return kExitUsage;
            }
            continue;
        }
        const std::string& a = args[i++];
        if (a == "--help" || a == "-h") {
            std::cout << help::kWatch;
            return kExitConnected;
        }
        std::cerr << "kendral-cli watch: unknown option '" << a
                  << "' (see kendral-cli watch --help)\n";
        return kExitUsage;
    }

    // The stop request is set up before any thread starts (threads inherit the
    // signal mask) and waited for below: no work runs in a handler.
    bool interrupted = true;
    {
        StopSignal stop;
        WatchWindow window(std::cout);
        CFWUpdateManagerDlg dlg(window);
        window.SetCommandHandler([&dlg](int id) { dlg.OnCommand(id); });
        dlg.m_serial.SetPortLister(ports.MakeLister());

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

} // namespace cli
