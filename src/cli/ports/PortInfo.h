#pragma once
// What the console tells about a port beyond its identity (station/PortIdentity.h):
// whether it can be opened, and what to do about it.
#include "station/PortIdentity.h"

#include <string>

namespace kendral::cli {

using kendral::station::IdentifyPort;
using kendral::station::PortExists;
using kendral::station::PortIdentity;
using kendral::station::PortInfo;

// What the latency timer means for the device's dialogues, in words a user can act on
// ("latency timer 16 ms: high, ..." with the udev rule that sets it); empty for a port
// without a timer.
std::string LatencyNote(const PortInfo& info);

// Reads the port's USB identity from sysfs (below sysClassTty) and tries to open it
// for exclusive use as the tool does, closing it again at once.
PortInfo DescribePort(const std::string& name, const std::string& sysClassTty = "/sys/class/tty");

// What to do about a port this user may not open, from its node's mode and group: a
// group to join only when that group may read and write the node and is not root;
// otherwise the udev rule (`ports --udev-rule`) and where its template is installed.
std::string NoPermissionAdvice(const std::string& path, unsigned mode, unsigned gid,
                               const std::string& group);

// The udev rule's template as this program's install holds it: the data folder of the
// prefix the program runs from (/usr/share/kendral/udev/60-kendral-serial.rules for
// /usr/bin/kendral-cli).
std::string InstalledRuleFile();

} // namespace kendral::cli
