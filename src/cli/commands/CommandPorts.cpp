// kendral-cli ports: the ports that discovery searches, what they are and whether
// they can be used.
#include "cli/commands/CommandHelp.h"
#include "cli/commands/Commands.h"
#include "cli/commands/PortOptions.h"
#include "cli/output/JsonSchema.h"
#include "cli/ports/DeviceSearch.h"
#include "cli/ports/PortInfo.h"
#include "cli/ports/UdevRule.h"
#include "serial/CSerialPort.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

using kendral::CSerialPort;

namespace kendral::cli {

namespace {

// SetUpPorts binds the parser to these members, and RunPorts takes them by plain reference because
// resolving the ports needs to change them.
struct PortsOptions {
    PortOptions ports;
    bool json = false;
    bool udevRule = false;
};

int RunPorts(PortsOptions& options) {
    std::string error;
    // Resolving comes before any use of the port list. When it fails, nothing is described or
    // opened, and the text in error is reported as a usage error, in JSON form if that was asked
    // for.
    if (!options.ports.Resolve(error)) {
        return UsageError(options.json, "ports", error);
    }
    const bool json = options.json;
    const std::vector<std::string> missing = options.ports.Missing();
    PrintMissingPorts(std::cerr, missing);
    // This branch returns before any port is described. It need not look at the JSON flag, because
    // the parser refuses the two options together.
    if (options.udevRule) {
        CSerialPort link;
        return PrintUdevRules(link, options.ports.Ports(), std::cout, std::cerr);
    }

    std::vector<PortInfo> ports;
    for (const std::string& name : options.ports.Ports()) {
        ports.push_back(DescribePort(name));
    }
    // Decides both the JSON error and the exit code. It stays false for an empty list, so finding
    // no port counts as a failure too.
    bool anyUsable = false;
    for (const PortInfo& p : ports) {
        anyUsable = anyUsable || p.canOpen;
    }

    if (json) {
        nlohmann::json out = JsonDocument("ports");
        out["ports"] = nlohmann::json::array();
        out["missing_ports"] = missing;
        // One port that opens is enough for null: with one busy and one free port there is no
        // error. Otherwise the code tells an empty list from a list in which nothing opens.
        out["error"] = anyUsable       ? nlohmann::json(nullptr)
                       : ports.empty() ? JsonError("no_port", "no serial port was found")
                                       : JsonError("no_usable_port", "no port can be opened");
        // The holder is null only when both the process id and the program name are missing. A
        // name known without an id still gives an object, with "pid" 0.
        for (const PortInfo& p : ports) {
            out["ports"].push_back(
                {{"name", p.name},
                 {"path", p.path},
                 {"kind", p.kind},
                 {"vendor_id", TextOrNull(p.vendorId)},
                 {"product_id", TextOrNull(p.productId)},
                 {"manufacturer", TextOrNull(p.manufacturer)},
                 {"product", TextOrNull(p.product)},
                 {"serial", TextOrNull(p.serial)},
                 {"can_open", p.canOpen},
                 {"problem",
                  p.problemCode.empty() ? nlohmann::json(nullptr) : nlohmann::json(p.problemCode)},
                 {"problem_text", p.problem},
                 {"latency_timer_ms",
                  p.latencyTimerMs ? nlohmann::json(*p.latencyTimerMs) : nlohmann::json(nullptr)},
                 {"latency_changeable", p.latencyChangeable},
                 {"latency_note", LatencyNote(p)},
                 {"holder", p.holderPid == 0 && p.holderProgram.empty()
                                ? nlohmann::json(nullptr)
                                : nlohmann::json{{"pid", p.holderPid},
                                                 {"program", p.holderProgram},
                                                 {"evidence", p.holderEvidence}}}});
        }
        std::cout << JsonText(out) << "\n";
    } else if (ports.empty()) {
        std::cout << "No serial port found. Plug the device in (it shows up as " << help::kShowsUpAs
                  << "), or name a port with --port.\n";
    } else {
        // Aligns the second column. For ttyUSB0 and pts/4 the width is 7, pts/4 gets 7 - 5 + 2 = 4
        // spaces, and the details of both start after 9 columns, the length of the indent.
        std::size_t width = 0;
        for (const PortInfo& p : ports) {
            width = std::max(width, p.name.size());
        }
        const std::string indent(width + 2, ' ');
        for (const PortInfo& p : ports) {
            std::cout << p.name << std::string(width - p.name.size() + 2, ' ') << PortIdentity(p)
                      << "\n"
                      << indent << (p.canOpen ? std::string("can be opened") : p.problem) << "\n";
            // The note may have several lines, and each gets the indent. An empty note makes the
            // loop end at once, so no blank line is printed.
            std::istringstream note(LatencyNote(p));
            for (std::string line; std::getline(note, line);) {
                std::cout << indent << line << "\n";
            }
        }
    }
    return anyUsable ? kExitConnected : kExitNotConnected;
}

} // namespace

Runner SetUpPorts(CLI::App& command) {
    auto o = std::make_shared<PortsOptions>();
    command.footer(help::kPorts);
    o->ports.AddTo(command);
    CLI::Option* json = command.add_flag("-j,--json", o->json, "print a JSON array of the ports");
    command
        .add_flag("--udev-rule", o->udevRule,
                  "print a udev rule for the device found on these ports\n(below)")
        ->excludes(json);
    // The runner's copy of the pointer keeps the options alive after set-up, and RunPorts can
    // still modify them through it.
    return [o] { return RunPorts(*o); };
}

} // namespace kendral::cli
