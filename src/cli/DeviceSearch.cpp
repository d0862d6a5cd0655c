/*
 * Finds the ports where a device can be heard, and explains the silence of the others. The search
 * probes one port after another over a single link and returns the names in the order given. When
 * a read fails, the ports searched and the port of the last announcement, if any, are turned into
 * a list of reasons, which can then be printed as aligned text or as JSON. Nothing is kept between
 * calls; port details are looked up afresh each time.
 */
#include "cli/DeviceSearch.h"

#include "cli/PortInfo.h"
#include "protocol/Exchange.h"
#include "serial/PortLister.h"

#include <algorithm>
#include <memory>

namespace cli {

namespace {

// Listening reads per port: as many as a write's discovery makes.
constexpr std::int32_t kSearchTries = kendral::protocol::kWriteProbeTries;

constexpr const char* kAnnouncedOnly = "the device announced itself here but did not answer the "
                                       "queries: unplug it, plug it in again and retry";

} // namespace

std::vector<std::string> FindDevices(kendral::SerialLink& link,
                                     const std::vector<std::string>& ports,
                                     const std::atomic<bool>* stop) {
    // The stop flag is optional and is looked at between ports, so a probe already running is
    // finished first. After a stop, the ports found so far are still returned.
    std::vector<std::string> found;
    for (const std::string& name : ports) {
        if (stop != nullptr && stop->load()) {
            break;
        }
        if (kendral::protocol::HearDevice(link, name, kSearchTries)) {
            found.push_back(name);
        }
    }
    return found;
}

std::string PortSummary(const std::string& name) {
    return name + " (" + PortIdentity(IdentifyPort(name)) + ")";
}

nlohmann::json PortSummaryJson(const std::string& name) {
    const PortInfo p = IdentifyPort(name);
    return {{"name", p.name},
            {"kind", p.kind},
            {"vendor_id", p.vendorId},
            {"product_id", p.productId},
            {"serial", p.serial}};
}

std::vector<NoAnswer> WhyNoAnswer(const std::vector<std::string>& ports,
                                  const std::string& announcedOn) {
    std::vector<NoAnswer> reasons;
    for (const std::string& name : ports) {
        // An announcement outranks the port's own state: the device was heard here, so the port is
        // not examined and the advice is to replug.
        if (name == announcedOn) {
            reasons.push_back({name, kAnnouncedOnly});
            continue;
        }
        const PortInfo p = DescribePort(name);
        reasons.push_back({name, p.canOpen ? "nothing answered: no device announced itself "
                                             "on this port"
                                           : p.problem});
    }
    // The announcing port may be missing from the list; it is then put first. With ports {A, B}
    // and an announcement on C, the reasons come out as C, A, B.
    if (!announcedOn.empty() && std::find(ports.begin(), ports.end(), announcedOn) == ports.end()) {
        reasons.insert(reasons.begin(), {announcedOn, kAnnouncedOnly});
    }
    return reasons;
}

void PrintNoAnswer(std::ostream& out, const std::vector<NoAnswer>& reasons) {
    if (reasons.empty()) {
        out << "kendral-cli: the device did not answer: no serial port was found. Plug the "
               "device in (it shows up as ttyUSB* or ttyACM*), or name its port with --port.\n";
        return;
    }
    out << "kendral-cli: the device did not answer on "
        << (reasons.size() == 1 ? "the port searched" : "any of the ports searched") << ":\n";
    // The longest name sets the column, so the subtraction below cannot go under zero and the
    // reasons line up two spaces after it.
    std::size_t width = 0;
    for (const NoAnswer& r : reasons) {
        width = std::max(width, r.port.size());
    }
    for (const NoAnswer& r : reasons) {
        out << "  " << r.port << std::string(width - r.port.size() + 2, ' ') << r.reason << "\n";
    }
}

nlohmann::json NoAnswerJson(const std::vector<NoAnswer>& reasons) {
    // An explicit array, so that no reasons give [] and not null.
    nlohmann::json out = nlohmann::json::array();
    for (const NoAnswer& r : reasons) {
        out.push_back({{"name", r.port}, {"reason", r.reason}});
    }
    return out;
}

} // namespace cli
