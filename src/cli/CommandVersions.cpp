// kendral-cli versions: the "Read Version" action and what the "Current Version"
// group shows afterwards.
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/DeviceSearch.h"
#include "cli/PortOptions.h"
#include "cli/VersionsOutput.h"
#include "cli/WireTrace.h"
#include "serial/CSerialPort.h"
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

const char* FieldName(kendral::device::VersionField field) {
    switch (field) {
    case kendral::device::VersionField::kModel:
        return "model";
    case kendral::device::VersionField::kUi:
        return "ui";
    case kendral::device::VersionField::kDsp:
        return "dsp";
    case kendral::device::VersionField::kGps:
        return "gps";
    // Leaves the switch for the return below, which also covers a value outside the enumerators,
    // so that no path ends without a name.
    case kendral::device::VersionField::kDb:
        break;
    }
    return "db";
}

// The version read on `line`, whose port lister names the ports to search; with
// --verbose each text on standard error as the group shows it.
kendral::device::DeviceVersions Read(kendral::SerialLink& line, bool verbose) {
    if (!verbose) {
        return kendral::device::ReadDeviceVersions(line);
    }
    // The callback gets the versions gathered up to this item, and their model goes into
    // ShownTexts with the text. One item can yield several shown fields, hence the loop.
    return kendral::device::ReadDeviceVersions(
        line, [](kendral::device::VersionItem item, const std::string& text,
                 const kendral::device::DeviceVersions& sofar) {
            for (const auto& shown : kendral::device::ShownTexts(item, text, sofar.model)) {
                std::cerr << FieldName(shown.field) << ": " << shown.text << "\n";
            }
        });
}

// --all: the device on every port where it answers, one after the other.
int RunVersionsAll(const VersionsOptions& o) {
    // Checked before the search begins, so that a refused combination of options does not open a
    // line to any device first.
    if (o.trace.Given()) {
        std::cerr << "kendral-cli versions: --trace writes one line's traffic; it does not go "
                     "with --all\n";
        return kExitUsage;
    }
    const std::vector<std::string> candidates = o.ports.Ports();
    CSerialPort line;
    // The search of all candidates ends before the first version read begins. Both use the same
    // link, one port at a time.
    const std::vector<std::string> found = FindDevices(line, candidates);
    nlohmann::json devices = nlohmann::json::array();
    for (const std::string& port : found) {
        // A lister with this one port keeps the version read on the device being handled; the next
        // turn replaces it with the next port's.
        line.SetPortLister(std::make_shared<FixedPortLister>(std::vector<std::string>{port}));
        const kendral::device::DeviceVersions v = Read(line, o.verbose);
        std::cerr << "kendral-cli: port " << PortSummary(port) << "\n";
        if (o.json) {
            // The device heard in the search may no longer answer by the time its versions are
            // read; the port is then given as an empty string.
            devices.push_back(VersionsJson(v, v.connected ? port : std::string()));
        } else {
            std::cout << port << ":\n";
            PrintVersions(std::cout, v, "  ");
        }
    }
    // With --json, standard output still gets a complete object, with an empty device list and the
    // reasons; the readable reasons go to standard error. No single port stands out here, so
    // WhyNoAnswer gets an empty announced port.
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
    // The text form was printed device by device, but the JSON is held back until here so that the
    // output is one document.
    if (o.json) {
        std::cout << nlohmann::json{{"devices", devices}}.dump(2) << "\n";
    }
    return kExitConnected;
}

int RunVersions(VersionsOptions& o) {
    std::string error;
    // Comes before the branch because both the search of all ports and the single read take their
    // ports from these options.
    if (!o.ports.Resolve(error)) {
        std::cerr << "kendral-cli versions: " << error << "\n";
        return kExitUsage;
    }
    if (o.all) {
        return RunVersionsAll(o);
    }

    CSerialPort port;
    if (!o.trace.Install(port, "versions", error)) {
        std::cerr << "kendral-cli versions: " << error << "\n";
        return kExitUsage;
    }
    // The read goes through the link that the trace hands back, which is why Install has to
    // succeed first and why the lister is set on this link and not on port.
    kendral::SerialLink& line = o.trace.Line(port);
    line.SetPortLister(o.ports.MakeLister());
    const kendral::device::DeviceVersions v = Read(line, o.verbose);

    // Taken after the read and used either way: on success it is the device's port, on failure
    // WhyNoAnswer treats it as the port where the device announced itself.
    const std::string name = line.m_currentPort;
    std::vector<NoAnswer> reasons;
    if (v.connected) {
        std::cerr << "kendral-cli: port " << PortSummary(name) << "\n";
    } else {
        reasons = WhyNoAnswer(line.m_portNames, name);
        PrintNoAnswer(std::cerr, reasons);
    }

    if (o.json) {
        nlohmann::json out = VersionsJson(v, v.connected ? name : std::string());
        if (!v.connected) {
            out["no_answer"] = NoAnswerJson(reasons);
        }
        std::cout << out.dump(2) << "\n";
    } else {
        PrintVersions(std::cout, v, "");
    }
    return v.connected ? kExitConnected : kExitNotConnected;
}

} // namespace

Runner SetUpVersions(CLI::App& command) {
    // The parser's flags are bound to fields of this object and filled in after this function has
    // returned. The returned runner shares ownership, so the options live until the command runs.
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
