#pragma once
#include <optional>
#include <string>

namespace kendral::cli {

// What the system tells about a serial port.
struct PortInfo {
    std::string name;         // as Open takes it: ttyUSB0, pts/4
    std::string path;         // /dev/...
    std::string kind;         // "USB", "pseudo-terminal", "serial"
    std::string vendorId;     // USB idVendor, hex
    std::string productId;    // USB idProduct, hex
    std::string manufacturer; // USB strings, where the adapter has them
    std::string product;
    std::string serial;
    bool canOpen = false;
    std::string problem;     // why not, in words a user can act on
    std::string problemCode; // the same as a fixed code: "no_such_port", "no_permission", ...
    // The program that holds a busy port, when the system tells.
    long holderPid = 0;
    std::string holderProgram;
    std::string holderEvidence; // "open", "lock file /run/lock/LCK..ttyUSB0"
    // A USB adapter's latency timer, where it has one: how long it holds received
    // bytes back, whether this user may change it, and its driver (for the udev rule).
    std::optional<int> latencyTimerMs;
    bool latencyChangeable = false;
    std::string latencyDriver;
};

// What the latency timer means for the device's dialogues, in words a user can act on
// ("latency timer 16 ms: high, ..." with the udev rule that sets it); empty for a port
// without a timer.
std::string LatencyNote(const PortInfo& info);

// Reads the port's USB identity from sysfs (below sysClassTty) and tries to open it
// for exclusive use as the tool does, closing it again at once.
PortInfo DescribePort(const std::string& name, const std::string& sysClassTty = "/sys/class/tty");

// Whether the system has a port of that name at all (without opening it).
bool PortExists(const std::string& name);

// The identity alone (name, path, kind, USB ids and strings), without opening the port.
PortInfo IdentifyPort(const std::string& name, const std::string& sysClassTty = "/sys/class/tty");

// What to do about a port this user may not open, from its node's mode and group: a
// group to join only when that group may read and write the node and is not root;
// otherwise the udev rule (`ports --udev-rule`) and where its template is installed.
std::string NoPermissionAdvice(const std::string& path, unsigned mode, unsigned gid,
                               const std::string& group);

// The udev rule's template as this program's install holds it: the data folder of the
// prefix the program runs from (/usr/share/kendral/udev/60-kendral-serial.rules for
// /usr/bin/kendral-cli).
std::string InstalledRuleFile();

// What the port is, in words: "USB 0403:6001 FTDI FT232R USB UART, serial A9K2",
// "pseudo-terminal".
std::string PortIdentity(const PortInfo& info);

} // namespace kendral::cli
