// kendral-cli versions: the "Read Version" action and what the "Current Version"
// group shows afterwards.
#include "app/CFWUpdateManagerDlg.h"
#include "app/ControlIds.h"
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/ConsoleWindow.h"
#include "cli/DeviceSearch.h"
#include "cli/PortOptions.h"
#include "cli/VersionsOutput.h"
#include "cli/WireTrace.h"
#include "serial/PortLister.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

namespace cli {

namespace {

struct VersionsOptions {
    PortOptions ports;
    WireTrace trace;
    bool json = false;
    bool verbose = false;
    bool all = false;
};

// --all: the device on every port where it answers, each read by a dialog of its own.
int RunVersionsAll(const VersionsOptions& o) {
    if (o.trace.Given()) {
        std::cerr << "kendral-cli versions: --trace writes one line's traffic; it does not go "
                     "with --all\n";
        return kExitUsage;
    }
    const std::vector<std::string> candidates = o.ports.Ports();
    std::vector<std::string> found;
    {
        ConsoleWindow window(std::cerr, false);
        CFWUpdateManagerDlg search(window);
        found = FindDevices(search.Link(), candidates);
    }
    nlohmann::json devices = nlohmann::json::array();
    for (const std::string& port : found) {
        ConsoleWindow window(std::cerr, o.verbose);
        CFWUpdateManagerDlg dlg(window);
        window.SetCommandHandler([&dlg](int id) { dlg.OnCommand(id); });
        dlg.Link().SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{port}));
        dlg.OnBnClickedReadVersion();
        const bool connected = window.Text(ctl::kConnectionState) == "Connected!";
        std::cerr << "kendral-cli: port " << PortSummary(port) << "\n";
        if (o.json) {
            devices.push_back(VersionsJson(dlg, window, connected ? port : std::string()));
        } else {
            std::cout << port << ":\n";
            PrintVersions(std::cout, window, "  ");
        }
    }
    if (found.empty()) {
        const std::vector<NoAnswer> reasons = WhyNoAnswer(candidates, std::string());
        PrintNoAnswer(std::cerr, reasons);
        if (o.json) {
            std::cout << nlohmann::json{{"devices", devices}, {"no_answer", NoAnswerJson(reasons)}}
                             .dump(2)
                      << "\n";
        } else {
            std::cout << "Disconnected!\n";
        }
        return kExitNotConnected;
    }
    if (o.json) {
        std::cout << nlohmann::json{{"devices", devices}}.dump(2) << "\n";
    }
    return kExitConnected;
}

int RunVersions(VersionsOptions& o) {
    std::string error;
    if (!o.ports.Resolve(error)) {
        std::cerr << "kendral-cli versions: " << error << "\n";
        return kExitUsage;
    }
    if (o.all) {
        return RunVersionsAll(o);
    }

    ConsoleWindow window(std::cerr, o.verbose);
    CFWUpdateManagerDlg dlg(window);
    window.SetCommandHandler([&dlg](int id) { dlg.OnCommand(id); });
    if (!o.trace.Install(dlg, "versions", error)) {
        std::cerr << "kendral-cli versions: " << error << "\n";
        return kExitUsage;
    }
    dlg.Link().SetPortLister(o.ports.MakeLister());

    // Auto connect is off here: the click reads the versions at once, on this thread.
    dlg.OnBnClickedReadVersion();

    const bool connected = window.Text(ctl::kConnectionState) == "Connected!";
    const std::string port = dlg.Link().m_currentPort;
    std::vector<NoAnswer> reasons;
    if (connected) {
        std::cerr << "kendral-cli: port " << PortSummary(port) << "\n";
    } else {
        reasons = WhyNoAnswer(dlg.Link().m_portNames, port);
        PrintNoAnswer(std::cerr, reasons);
    }

    if (o.json) {
        nlohmann::json out = VersionsJson(dlg, window, connected ? port : std::string());
        if (!connected) {
            out["no_answer"] = NoAnswerJson(reasons);
        }
        std::cout << out.dump(2) << "\n";
    } else {
        PrintVersions(std::cout, window, "");
    }
    return connected ? kExitConnected : kExitNotConnected;
}

} // namespace

Runner SetUpVersions(CLI::App& command) {
    auto o = std::make_shared<VersionsOptions>();
    command.footer(help::kVersions);
    o->ports.AddTo(command);
    command.add_flag("-a,--all", o->all,
                     "every device that answers (each port searched, as\n"
                     "\"ports\" lists them, and those named), one after the other");
    command.add_flag("-j,--json", o->json, "print one JSON object (below)");
    command.add_flag("-v,--verbose", o->verbose,
                     "print each change of the display on standard error\nwhile reading");
    o->trace.AddTo(command);
    return [o] { return RunVersions(*o); };
}

} // namespace cli
