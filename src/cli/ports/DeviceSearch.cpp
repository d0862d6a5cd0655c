/*
 * Words the outcome of a device search both as console text and as JSON. WhyNoAnswer builds the
 * list of reasons that PrintNoAnswer and NoAnswerJson render, and SeveralDevicesSentence serves
 * both forms of the several-devices error. Port details are looked up by name when a function is
 * called, through IdentifyPort or DescribePort, so they show the port as it is then, which can
 * differ from what the search met.
 */
#include "cli/ports/DeviceSearch.h"

#include "cli/commands/CommandHelp.h"
#include "cli/output/JsonSchema.h"
#include "cli/ports/PortInfo.h"

#include <algorithm>
#include <memory>

namespace kendral::cli {

namespace {

constexpr const char* kAnnouncedOnlyCode = "announced_only";
constexpr const char* kAnnouncedOnly = "the device announced itself here but did not answer the "
                                       "queries: unplug it, plug it in again and retry";

// What `versions` and `download` say when the device answered on several ports.
std::string SeveralDevicesSentence(const std::string& verb) {
    // Only "write" gives "written"; another verb gives "read" here, while the advice after it uses
    // the verb unchanged.
    return "the device answered on more than one port, so nothing was " +
           std::string(verb == "write" ? "written" : "read") + ": name the one to " + verb +
           " with --port, or " + verb + " them all with --all";
}

} // namespace

std::string PortSummary(const std::string& name) {
    return name + " (" + PortIdentity(IdentifyPort(name)) + ")";
}

nlohmann::json PortSummaryJson(const std::string& name) {
    const PortInfo p = IdentifyPort(name);
    return {{"name", p.name},
            {"kind", p.kind},
            {"vendor_id", TextOrNull(p.vendorId)},
            {"product_id", TextOrNull(p.productId)},
            {"serial", TextOrNull(p.serial)}};
}

std::vector<NoAnswer> WhyNoAnswer(const std::vector<std::string>& ports,
                                  const std::string& announcedOn) {
    std::vector<NoAnswer> reasons;
    for (const std::string& name : ports) {
        // The device was heard on this port, so DescribePort is not asked: a port that opens would
        // be reported as "nothing answered", which is untrue here.
        if (name == announcedOn) {
            reasons.push_back({name, kAnnouncedOnlyCode, kAnnouncedOnly});
            continue;
        }
        const PortInfo p = DescribePort(name);
        // A port that opens now shows no obstacle of its own, so the silence itself is the reason;
        // otherwise the code and words of DescribePort are passed on.
        if (p.canOpen) {
            reasons.push_back({name, "nothing_answered",
                               "nothing answered: no device announced itself on this port"});
        } else {
            reasons.push_back({name, p.problemCode, p.problem});
        }
    }
    // The announcing port may be missing from the ports searched; it then goes to the front. With
    // ports {ttyUSB0} and announcedOn ttyACM0 the list has two entries, ttyACM0 first. An empty
    // announcedOn means no announcement and must not become a nameless entry.
    if (!announcedOn.empty() && std::find(ports.begin(), ports.end(), announcedOn) == ports.end()) {
        reasons.insert(reasons.begin(), {announcedOn, kAnnouncedOnlyCode, kAnnouncedOnly});
    }
    return reasons;
}

void PrintNoAnswer(std::ostream& out, const std::vector<NoAnswer>& reasons) {
    if (reasons.empty()) {
        out << "kendral-cli: the device did not answer: no serial port was found. Plug the "
               "device in (it shows up as "
            << help::kShowsUpAs << "), or name its port with --port.\n";
        return;
    }
    out << "kendral-cli: the device did not answer on "
        << (reasons.size() == 1 ? "the port searched" : "any of the ports searched") << ":\n";
    std::size_t width = 0;
    for (const NoAnswer& r : reasons) {
        width = std::max(width, r.port.size());
    }
    for (const NoAnswer& r : reasons) {
        // Lines the reasons up in one column: with ttyS0 and ttyUSB0 the width is 7, so ttyS0 is
        // followed by 7 - 5 + 2 = 4 spaces. The width is the longest name, so the subtraction
        // cannot go below zero.
        out << "  " << r.port << std::string(width - r.port.size() + 2, ' ') << r.reason << "\n";
    }
}

nlohmann::json NoAnswerJson(const std::vector<NoAnswer>& reasons) {
    nlohmann::json out = nlohmann::json::array();
    for (const NoAnswer& r : reasons) {
        out.push_back({{"name", r.port}, {"reason", r.code}, {"message", r.reason}});
    }
    return out;
}

void PrintMissingPorts(std::ostream& out, const std::vector<std::string>& missing,
                       MissingPort fate) {
    for (const std::string& name : missing) {
        out << "kendral-cli: no such port: " << IdentifyPort(name).path
            << (fate == MissingPort::kLeftOut ? " does not exist; it is left out\n"
                                              : " does not exist yet; it is watched for\n");
    }
}

void PrintSeveralDevices(std::ostream& out, const std::string& command, const std::string& verb,
                         const std::vector<std::string>& found) {
    out << "kendral-cli " << command << ": " << SeveralDevicesSentence(verb) << ":\n";
    for (const std::string& name : found) {
        out << "  " << PortSummary(name) << "\n";
    }
}

nlohmann::json AnsweredJson(const std::vector<std::string>& found) {
    nlohmann::json out = nlohmann::json::array();
    for (const std::string& name : found) {
        out.push_back(PortSummaryJson(name));
    }
    return out;
}

nlohmann::json SeveralDevicesError(const std::string& verb) {
    return JsonError("several_devices", SeveralDevicesSentence(verb));
}

} // namespace kendral::cli
