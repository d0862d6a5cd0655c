#pragma once
#include "serial/SerialLink.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kendral::cli {

// The udev rule for a USB device, the line of packaging/udev's template with the
// device's ids (lower case); nothing unless both are four hexadecimal digits.
std::optional<std::string> UdevRuleFor(const std::string& vendorId, const std::string& productId);

// kendral-cli ports --udev-rule: a rule for each kind of USB device (vendor and product
// ids from sysfs below sysClassTty) on the ports where the device answers, with where
// to put it, on out. When the device answers on none of them, the rules are for the
// USB serial ports among them, with a warning. Returns the exit code: 1 when there is
// no USB device to write a rule for.
int PrintUdevRules(kendral::SerialLink& link, const std::vector<std::string>& ports,
                   std::ostream& out, std::ostream& err,
                   const std::string& sysClassTty = "/sys/class/tty");

} // namespace kendral::cli
