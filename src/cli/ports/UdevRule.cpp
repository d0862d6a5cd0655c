/*
 * Turns the USB ids of serial ports into udev rules and prints them as text that can go straight
 * into a rules file. The ports where the device answers are taken first, and all the given ports
 * only when none does. Each port is identified, its ids are checked and put into the template, and
 * ports that yield the same rule are merged into one entry. Rules and their instructions go to
 * out, warnings and errors to err, so a pipe carries nothing but the rules file.
 */
#include "cli/ports/UdevRule.h"

#include "UdevRuleTemplate.h"
#include "cli/commands/Commands.h"
#include "cli/ports/DeviceSearch.h"
#include "cli/ports/PortInfo.h"

#include <algorithm>
#include <cctype>

namespace kendral::cli {

namespace {

// Four hexadecimal digits in lower case, or nothing.
std::optional<std::string> UsbId(const std::string& id) {
    // The length is exact: "12AB" gives "12ab", while "0x12AB", "2ab" and the empty id of a port
    // without USB data give nothing.
    if (id.size() != 4) {
        return std::nullopt;
    }
    std::string lower;
    for (const char c : id) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// Replaces the first occurrence only; a text without it stays as it is.
void Replace(std::string& text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    if (at != std::string::npos) {
        text.replace(at, what.size(), with);
    }
}

} // namespace

std::optional<std::string> UdevRuleFor(const std::string& vendorId, const std::string& productId) {
    const auto vendor = UsbId(vendorId);
    const auto product = UsbId(productId);
    if (!vendor || !product) {
        return std::nullopt;
    }
    std::string rule = udev::kRuleTemplate;
    // The vendor id holds only hexadecimal digits by now, so it cannot form a "PPPP" that the next
    // replacement would take for the placeholder.
    Replace(rule, "VVVV", *vendor);
    Replace(rule, "PPPP", *product);
    return rule;
}

int PrintUdevRules(kendral::SerialLink& link, const std::vector<std::string>& ports,
                   std::ostream& out, std::ostream& err, const std::string& sysClassTty) {
    const std::vector<std::string> found = FindDevices(link, ports);
    const bool answered = !found.empty();
    for (const std::string& name : found) {
        // This only warns: the port stays in the list, and the loop below passes over it because
        // its ids make no rule.
        if (IdentifyPort(name, sysClassTty).vendorId.empty()) {
            err << "kendral-cli: the device answered on " << name
                << ", which is not a USB port the system tells the ids of: a udev rule names "
                   "the USB device\n";
        }
    }
    struct Found {
        std::string rule;
        std::string ports;
    };
    std::vector<Found> rules; // one per kind of device, in the order of the ports
    for (const std::string& name : answered ? found : ports) {
        const PortInfo p = IdentifyPort(name, sysClassTty);
        const auto rule = UdevRuleFor(p.vendorId, p.productId);
        if (!rule) {
            continue;
        }
        std::string what = name + " (USB " + p.vendorId + ":" + p.productId;
        for (const std::string* part : {&p.manufacturer, &p.product}) {
            if (!part->empty()) {
                what += " " + *part;
            }
        }
        what += ")";
        // Rules are compared as finished text, with ids in lower case, so ports reporting
        // 12AB:0034 and 12ab:0034 share one rule and their descriptions are joined by a comma.
        const auto same = std::find_if(rules.begin(), rules.end(),
                                       [&](const Found& f) { return f.rule == *rule; });
        if (same != rules.end()) {
            same->ports += ", " + what;
        } else {
            rules.push_back({*rule, what});
        }
    }
    // Nothing has been written to out at this point; the message depends on whether the device
    // answered on a port without usable ids or did not answer at all.
    if (rules.empty()) {
        if (answered) {
            err << "kendral-cli: no USB serial port to write a udev rule for\n";
        } else {
            err << "kendral-cli: the device did not answer on any port (\"kendral-cli ports\" "
                   "tells why), and no USB serial port was found to write a udev rule for: "
                   "plug the device in, or name its port with --port\n";
        }
        return kExitNotConnected;
    }
    if (!answered) {
        err << "kendral-cli: the device did not answer on any port (\"kendral-cli ports\" tells "
               "why); the rules below are for the USB serial ports found: check that it is the "
               "device before installing one\n";
    }

    const std::string file = std::string("/etc/udev/rules.d/") + udev::kRuleFile;
    // Every line of these instructions starts with "#", which udev reads as a comment, so they can
    // stay in the installed file.
    out << "# udev rule" << (rules.size() > 1 ? "s" : "") << " for "
        << (answered ? "the GPS device" : "the USB serial port (the device did not answer)")
        << ": it lets the user logged in at the machine\n"
        << "# use the port and tells ModemManager to leave it alone. Put it into " << file << ",\n"
        << "# for example: kendral-cli ports --udev-rule | sudo tee " << file << "\n"
        << "# then: sudo udevadm control --reload-rules && sudo udevadm trigger, and plug "
           "the device in again.\n";
    for (const Found& f : rules) {
        out << "# " << f.ports << "\n" << f.rule << "\n";
    }
    // Rules made for ports where the device did not answer also end here, with the warning above
    // as the only difference in outcome.
    return kExitConnected;
}

} // namespace kendral::cli
