// kendral-cli watch: "auto connect" on the console. The connection watcher engine runs
// until the command is interrupted; each change of the connection state is printed,
// with the device's model and versions when it shows up.
#include "cli/commands/CommandHelp.h"
#include "cli/commands/Commands.h"
#include "cli/commands/PortOptions.h"
#include "cli/output/WireTrace.h"
#include "cli/ports/DeviceSearch.h"
#include "cli/stop/StopSignal.h"
#include "device/ConnectionWatch.h"
#include "serial/CSerialPort.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

using kendral::CSerialPort;

namespace kendral::cli {

namespace {

namespace device = kendral::device;

struct WatchOptions {
    PortOptions ports;
    WireTrace trace;
    bool quiet = false;
    bool verbose = false;
};

// The text of the connection state, as the window shows it.
const char* StateText(device::WatchState state) {
    switch (state) {
    case device::WatchState::kSearching:
        return "Searching....";
    case device::WatchState::kConnected:
        return "Connected!";
    case device::WatchState::kDisconnected:
        break;
    }
    return "Disconnected!";
}

// One line on `out` for each change of the connection state (with the model and the
// versions read on the line below it); the port where the device showed up on `log`. Verbose: every
// pass on `log` too.
class WatchPrinter : public device::WatchHost {
  public:
    WatchPrinter(std::ostream& out, std::ostream& log, const WatchOptions& o)
        : m_out(out), m_log(log), m_quiet(o.quiet), m_verbose(o.verbose) {}

    void OnWatch(const device::WatchEvent& e) override {
        const std::string state = StateText(e.state);
        std::string line = LocalClock() + "  " + state;
        if (e.state != device::WatchState::kSearching && e.versions) {
            const device::DeviceVersions& v = *e.versions;
            // Below the state, in its column: the longest model name with its versions
            // stays within 80 columns.
            line += "\n" + std::string(LocalClock().size() + 2, ' ') + "Model: " + v.modelText +
                    "  Version(ui.dsp.gps,db): " + v.uiText + v.dspText + v.gpsText + v.dbText;
        }
        if (m_verbose) {
            m_log << LocalClock() << "  pass: " << state
                  << (e.port.empty() ? std::string() : " on " + e.port)
                  << (e.read ? " (versions read)" : "") << std::endl;
        }
        if (line.substr(line.find("  ")) == m_last) {
            return;
        }
        m_last = line.substr(line.find("  "));
        if (!m_quiet && e.state != device::WatchState::kSearching && e.port != m_lastPort) {
            m_log << "kendral-cli: port " << PortSummary(e.port) << std::endl;
        }
        m_lastPort = e.port;
        m_out << line << std::endl;
    }

  private:
    std::ostream& m_out;
    std::ostream& m_log;
    const bool m_quiet;
    const bool m_verbose;
    std::string m_last;
    std::string m_lastPort;
};

int RunWatch(WatchOptions& o) {
    std::string error;
    if (!o.ports.Resolve(error)) {
        std::cerr << "kendral-cli watch: " << error << "\n";
        return kExitUsage;
    }

    // The stop request is set up before any thread starts (threads inherit the
    // signal mask) and waited for below: no work runs in a handler.
    StopSignal signals;
    CSerialPort port;
    if (!o.trace.Install(port, "watch", error)) {
        std::cerr << "kendral-cli watch: " << error << "\n";
        return kExitUsage;
    }
    PrintMissingPorts(std::cerr, o.ports.Missing(), MissingPort::kWatchedFor);
    kendral::SerialLink& line = o.trace.Line(port);
    line.SetPortLister(o.ports.MakeLister());

    if (!o.quiet) {
        std::cout << "Watching for the device; Ctrl-C ends." << std::endl;
    }
    WatchPrinter printer(std::cout, std::cerr, o);
    std::stop_source stop;
    std::thread watcher([&] { device::RunConnectionWatch(line, printer, stop.get_token()); });
    // The first stop signal ends the watch at once: nothing is written to the device.
    const bool interrupted = signals.Wait();
    stop.request_stop();
    watcher.join();
    if (!o.quiet) {
        std::cout << "Stopped (" << (interrupted ? "interrupted" : "terminated") << ")."
                  << std::endl;
    }
    return kExitInterrupted;
}

} // namespace

Runner SetUpWatch(CLI::App& command) {
    auto o = std::make_shared<WatchOptions>();
    command.footer(help::kWatch);
    o->ports.AddTo(command);
    command.add_flag("-q,--quiet", o->quiet,
                     "print only the changes of the connection state: no\n"
                     "greeting, no port line, no line at the end");
    command.add_flag("-v,--verbose", o->verbose,
                     "also print every pass of the watcher on standard error");
    o->trace.AddTo(command);
    return [o] { return RunWatch(*o); };
}

} // namespace kendral::cli
