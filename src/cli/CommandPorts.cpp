// kendral-cli ports: the ports that discovery searches, what they are and whether
// they can be used.
#include "cli/CommandHelp.h"
#include "cli/Commands.h"
#include "cli/PortInfo.h"
#include "cli/PortOptions.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace cli {

namespace {

// The text is put together from whichever parts are filled in, so a port without details gets just
// its kind. The vendor id decides for both ids: when it is empty, the product id is left out too.
// For example, kind "usb", ids "1234" and "5678" and serial "A1", with no manufacturer or product,
// give "usb 1234:5678 serial A1".
std::string Identity(const PortInfo& p) {
    std::string s = p.kind;
    if (!p.vendorId.empty()) {
        s += " " + p.vendorId + ":" + p.productId;
    }
    for (const std::string* part : {&p.manufacturer, &p.product}) {
        if (!part->empty()) {
            s += " " + *part;
        }
    }
    if (!p.serial.empty()) {
        s += " serial " + p.serial;
    }
    return s;
}

} // namespace

int RunPorts(const std::vector<std::string>& args) {
    PortOptions options;
    bool json = false;
    // The loop header does not advance i. After Take accepts an argument the loop goes straight
    // on, so Take has to move i past what it used; otherwise args[i++] below moves it.
    for (std::size_t i = 0; i < args.size();) {
        std::string error;
        if (options.Take(args, i, error)) {
            if (!error.empty()) {
                std::cerr << "kendral-cli ports: " << error << "\n";
                return kExitUsage;
            }
            continue;
        }
        const std::string& a = args[i++];
        if (a == "--json") {
            json = true;
        } else if (a == "--help" || a == "-h") {
            std::cout << help::kPorts;
            return kExitConnected;
        } else {
            std::cerr << "kendral-cli ports: unknown option '" << a
                      << "' (see kendral-cli ports --help)\n";
            return kExitUsage;
        }
    }

    // The ports are described once, up front, so that the listing and the exit code rest on the
    // same findings.
    std::vector<PortInfo> ports;
    for (const std::string& name : options.MakeLister()->ListPorts()) {
        ports.push_back(DescribePort(name));
    }
    // Stays false for an empty list, so finding no port ends with kExitNotConnected, just as
    // finding none that can be opened does.
    bool anyUsable = false;
    for (const PortInfo& p : ports) {
        anyUsable = anyUsable || p.canOpen;
    }

    if (json) {
        // Made an array explicitly: a default json value would print as null instead of [] when
        // there is no port.
        nlohmann::json out = nlohmann::json::array();
        for (const PortInfo& p : ports) {
            // The latency timer is optional and becomes null when it has no value. The holder is
            // null when both pid and program are missing; either one is enough for the object, so
            // a pid of 0 can stand beside a program name.
            out.push_back({{"name", p.name},
                           {"path", p.path},
                           {"kind", p.kind},
                           {"vendor_id", p.vendorId},
                           {"product_id", p.productId},
                           {"manufacturer", p.manufacturer},
                           {"product", p.product},
                           {"serial", p.serial},
                           {"can_open", p.canOpen},
                           {"problem", p.problem},
                           {"latency_timer_ms", p.latencyTimerMs ? nlohmann::json(*p.latencyTimerMs)
                                                                 : nlohmann::json(nullptr)},
                           {"latency_changeable", p.latencyChangeable},
                           {"latency_note", LatencyNote(p)},
                           {"holder", p.holderPid == 0 && p.holderProgram.empty()
                                          ? nlohmann::json(nullptr)
                                          : nlohmann::json{{"pid", p.holderPid},
                                                           {"program", p.holderProgram},
                                                           {"evidence", p.holderEvidence}}}});
        }
        std::cout << out.dump(2) << "\n";
    } else if (ports.empty()) {
        std::cout << "No serial port found. Plug the device in (it shows up as ttyUSB* or "
                     "ttyACM*), or name a port with --port.\n";
    } else {
        // With "ttyUSB0" (7) and "ttyUSB10" (8) the width is 8: the names are padded by 3 and 2
        // spaces, and the indent of 10 puts the following lines under the identity.
        std::size_t width = 0;
        for (const PortInfo& p : ports) {
            width = std::max(width, p.name.size());
        }
        const std::string indent(width + 2, ' ');
        for (const PortInfo& p : ports) {
            std::cout << p.name << std::string(width - p.name.size() + 2, ' ') << Identity(p)
                      << "\n"
                      << indent << (p.canOpen ? std::string("can be opened") : p.problem) << "\n";
            std::istringstream note(LatencyNote(p));
            for (std::string line; std::getline(note, line);) {
                std::cout << indent << line << "\n";
            }
        }
    }
    return anyUsable ? kExitConnected : kExitNotConnected;
}

} // namespace cli
