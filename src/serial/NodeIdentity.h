#pragma once
#include <cstdint>
#include <string>

namespace kendral {

// What tells the device behind a port's name from another one that takes the name after
// it (USB names such as ttyUSB0 are given again at once): the node the name leads to,
// links followed, and on Linux the USB device behind a tty, as sysfs shows it. Two
// identities are the same device only when every field is equal.
struct NodeIdentity {
    bool exists = false;
    std::uint64_t device = 0; // the file system of the node
    std::uint64_t inode = 0;
    std::uint64_t rdev = 0; // the character device's number
    // "bus B device D serial S" of the USB device above the tty; empty when there is
    // none (a pseudo-terminal, a built-in port).
    std::string usb;

    bool operator==(const NodeIdentity&) const = default;
};

// The identity of the node at `path` (/dev/ttyUSB0); `exists` false when there is none.
NodeIdentity IdentifyNode(const std::string& path,
                          const std::string& sysClassTty = "/sys/class/tty");

// "bus B device D serial S" of the USB device above the tty `name` (ttyUSB0) in sysfs:
// the first parent of its device with a busnum and a devnum. Empty when there is none.
std::string UsbDeviceOf(const std::string& name, const std::string& sysClassTty);

} // namespace kendral
