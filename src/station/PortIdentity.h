#pragma once
// What the system tells about a serial port without opening it: its path, its kind and,
// for a USB adapter, the vendor, product and serial number (what tells one device of a
// bench from another) and its latency timer.
#include <optional>
#include <string>

namespace kendral::station {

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

// Whether the system has a port of that name at all (without opening it).
bool PortExists(const std::string& name);

// The identity alone (name, path, kind, USB ids and strings), without opening the port.
PortInfo IdentifyPort(const std::string& name, const std::string& sysClassTty = "/sys/class/tty");

// What the port is, in words: "USB 0403:6001 FTDI FT232R USB UART, serial A9K2",
// "pseudo-terminal".
std::string PortIdentity(const PortInfo& info);

} // namespace kendral::station
